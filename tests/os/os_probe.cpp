// The other process of the operating-system layer's tests.
//   os_probe hold <mutex name>          takes the mutex, prints "owned" or "held", then waits
//                                       for its standard input to close
//   os_probe crash <dump file> <kind>   installs the crash dump and dies: segv, abort or fpe
//   os_probe write <file> <args...>     writes its arguments, one a line, and its working
//                                       folder into file
//   os_probe send-as <uid> <socket> <text>  becomes user uid, connects to the local socket and
//                                       writes text as one 256-byte block; exit 0 when written
//   os_probe flood <socket>             opens idle connections to the local socket on command,
//                                       one command a line on its standard input:
//                                         connect <n>  opens n more and prints "connected <k>",
//                                                      k of them connected
//                                         count        prints "open <m>": how many of them the
//                                                      server has not closed yet
//                                       and ends when its standard input closes
#include <os/CrashHandler.h>
#include <os/NamedMutex.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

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

// The flood's side: plain descriptors, so that the probe's own limit is the only one in play.
int flood(const char* path)
{
    // As many descriptors as the system lets this process have: the server's limit is the one
    // under test.
    rlimit limit {};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
    std::vector<int> fds;
    std::string line;
    while (std::getline(std::cin, line)) {
        std::istringstream words(line);
        std::string command;
        words >> command;
        if (command == "connect") {
            int n = 0;
            words >> n;
            int connected = 0;
            for (int i = 0; i < n; ++i) {
                const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
                if (fd < 0)
                    break;
                // A full backlog makes connect wait for the server; bounded.
                timeval timeout {5, 0};
                setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof(timeout));
                sockaddr_un addr {};
                addr.sun_family = AF_UNIX;
                std::strncpy(addr.sun_path, path, sizeof(addr.sun_path) - 1);
                if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
                    close(fd);
                    continue;
                }
                fds.push_back(fd);
                ++connected;
            }
            std::cout << "connected " << connected << std::endl;
        } else if (command == "count") {
            int open = 0;
            for (const int fd : fds) {
                pollfd p {fd, POLLIN, 0};
                char c;
                // Closed by the server: readable, and reading gives the end of the stream.
                const bool closed = poll(&p, 1, 0) == 1 && (p.revents & (POLLHUP | POLLERR) ||
                                                            recv(fd, &c, 1, MSG_PEEK | MSG_DONTWAIT) <= 0);
                if (!closed)
                    ++open;
            }
            std::cout << "open " << open << std::endl;
        }
    }
    for (const int fd : fds)
        close(fd);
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
    if (mode == "flood")
        return flood(argv[2]);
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
