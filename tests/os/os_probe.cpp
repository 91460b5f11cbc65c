// The other process of the operating-system layer's tests.
//   os_probe hold <mutex name>          takes the mutex, prints "owned" or "held", then waits
//                                       for its standard input to close
//   os_probe crash <dump file> <kind>   installs the crash dump and dies: segv, abort or fpe
//   os_probe write <file> <args...>     writes its arguments, one a line, and its working
//                                       folder into file
//   os_probe send-as <uid> <socket> <text>  becomes user uid, connects to the local socket and
//                                       writes text as one 256-byte block; exit 0 when written
#include <os/CrashHandler.h>
#include <os/NamedMutex.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

namespace {

int crashNow(const char* kind)
{
    if (std::strcmp(kind, "abort") == 0)
        std::abort();
    if (std::strcmp(kind, "fpe") == 0)
        std::raise(SIGFPE);
    volatile int* p = nullptr;
    *p = 1;
    return 0;
}

}  // namespace

int main(int argc, char* argv[])
{
    if (argc < 3)
        return 2;
    const std::string mode = argv[1];
    if (mode == "send-as" && argc >= 5) {
        const uid_t uid = uid_t(std::stoul(argv[2]));
        if (setgid(uid) != 0 || setuid(uid) != 0)
            return 5;
        const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr {};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, argv[3], sizeof(addr.sun_path) - 1);
        if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0)
            return 6;
        char block[256] = {};
        std::strncpy(block, argv[4], sizeof(block) - 1);
        const bool ok = write(fd, block, sizeof(block)) == ssize_t(sizeof(block));
        // Wait for the server's side to end the connection.
        char c;
        while (read(fd, &c, 1) > 0) {
        }
        close(fd);
        return ok ? 0 : 7;
    }
    if (mode == "crash" && argc >= 4) {
        if (!osplat::installCrashDumpHandler(argv[2]))
            return 3;
        return crashNow(argv[3]);
    }
    QCoreApplication app(argc, argv);
    if (mode == "hold") {
        osplat::NamedMutex mutex(QString::fromLocal8Bit(argv[2]));
        const auto state = mutex.tryAcquire();
        std::cout << (state == osplat::NamedMutex::Owned ? "owned" : "held") << std::endl;
        std::string line;
        while (std::getline(std::cin, line)) {
        }
        return 0;
    }
    if (mode == "write") {
        QFile out(QString::fromLocal8Bit(argv[2]));
        if (!out.open(QIODevice::WriteOnly))
            return 4;
        for (int i = 3; i < argc; ++i)
            out.write(QByteArray(argv[i]) + '\n');
        out.write(QDir::currentPath().toLocal8Bit() + '\n');
        return 0;
    }
    return 2;
}
