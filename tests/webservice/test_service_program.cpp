// The local meeting service as a program, as the demo starts it: it ends cleanly (status 0) on
// SIGTERM, SIGINT and SIGHUP (its terminal closed), also while it waits for a file it was given,
// keeps serving when its standard output is closed or nobody reads it, and refuses a data set
// with a field of the wrong kind at start, naming the field, one that is not UTF-8 text without a
// byte-order mark, naming which, one it would misread or that is too large, saying why, and a
// file that does not come whole in time (a named pipe nobody writes); its TLS certificate chain
// and key are read under the same bounds, and their refusals name the file and why. A data set
// served instead of refused fails its test by name within a bound, never hangs it.
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>

#include "test_util.h"

namespace {

// Waits for the machine: a program starting (Qt, the data set, its key) under a busy machine.
constexpr int kStartMs = 30000;
// The program's promise of a clean end after its stop signal is prompt; this bound only keeps a
// hang from stalling the suite.
constexpr int kEndMs = 30000;
// How long the program waits for a data set file to come whole (the service's default).
constexpr int kDataSetWaitMs = 10000;

std::string programPath()
{
    return testutil::binaryDir() + "/bin/meetingservice";
}

// A run of the program that is to end at start (a data set refused, a port it cannot take),
// within the bound: one that serves instead is killed then, and the test fails by name.
testutil::ProcessResult runToItsEnd(const std::vector<std::string>& args, int boundMs = kStartMs)
{
    const testutil::ProcessResult result = testutil::runProcess(args, std::nullopt, boundMs);
    EXPECT_FALSE(result.timedOut) << "it did not end within " << boundMs << " ms; it wrote: " << result.out << result.err;
    return result;
}

// One of the demo data set's keys as a member of a JSON object ("name":"-----BEGIN ..."): a data
// set the program takes needs keys that read.
std::string demoKey(const char* name)
{
    const QString field = QString::fromLatin1(name);
    const QJsonObject demo =
        QJsonDocument::fromJson(QByteArray::fromStdString(testutil::readFile(testutil::sourceDir() + "/tools/meetingservice/demo-data.json")))
            .object();
    EXPECT_TRUE(demo.value(field).toString().startsWith(QStringLiteral("-----BEGIN "))) << name;
    const QByteArray member = QJsonDocument(QJsonObject{{field, demo.value(field)}}).toJson(QJsonDocument::Compact);
    return member.mid(1, member.size() - 2).toStdString();
}

// Both of them, the members of a data set the program takes.
std::string demoKeys()
{
    return demoKey("service_private_key") + "," + demoKey("client_public_key");
}

// A port free a moment ago on 127.0.0.1.
int freePort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    int port = -1;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0
        && ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0)
        port = ntohs(address.sin_port);
    ::close(fd);
    return port;
}

// How the program's standard output is given.
enum class Output { Pipe, ClosedPipe, None };

struct Program {
    pid_t pid = -1;
    int out = -1;  // the read end of its standard output, for Output::Pipe
};

Program start(const std::vector<std::string>& args, Output output)
{
    int pipeFds[2] = {-1, -1};
    if (output != Output::None && ::pipe2(pipeFds, O_CLOEXEC) != 0)
        return Program();
    // A pipe nobody reads: its read end is gone before the program writes its first line.
    if (output == Output::ClosedPipe) {
        ::close(pipeFds[0]);
        pipeFds[0] = -1;
    }
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (output == Output::None)
            ::close(STDOUT_FILENO);
        else
            ::dup2(pipeFds[1], STDOUT_FILENO);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    if (pipeFds[1] >= 0)
        ::close(pipeFds[1]);
    return Program{pid, pipeFds[0]};
}

// Whether the program answers a request on the port within the bound; its status line's code.
int askStatus(int port, int boundMs)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(boundMs);
    while (std::chrono::steady_clock::now() < until) {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(uint16_t(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
            const std::string request = "GET /ovk2api/v1/room/get_invite_types HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
            ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
            std::string in;
            char chunk[4096];
            pollfd p{fd, POLLIN, 0};
            while (in.size() < 12 && ::poll(&p, 1, 5000) > 0) {
                const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
                if (n <= 0)
                    break;
                in.append(chunk, size_t(n));
            }
            ::close(fd);
            if (in.size() >= 12 && in.compare(0, 9, "HTTP/1.1 ") == 0)
                return std::stoi(in.substr(9, 3));
        } else {
            ::close(fd);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return 0;
}

// The program's end: its exit status, 128 + n when signal n ended it, -1 when it did not end
// within the bound (it is killed then).
int waitEnd(pid_t pid, int boundMs)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(boundMs);
    int status = 0;
    while (std::chrono::steady_clock::now() < until) {
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    return -1;
}

}  // namespace

TEST(ServiceProgram, EndsCleanlyOnEachStopSignal)
{
    ASSERT_EQ(::access(programPath().c_str(), X_OK), 0) << "not built: " << programPath();
    const struct {
        const char* name;
        int signal;
    } cases[] = {{"SIGTERM", SIGTERM}, {"SIGINT", SIGINT}, {"SIGHUP, its terminal closed", SIGHUP}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int port = freePort();
        ASSERT_GT(port, 0);
        Program program = start({programPath(), "--port", std::to_string(port)}, Output::Pipe);
        ASSERT_GT(program.pid, 0);
        EXPECT_EQ(askStatus(port, kStartMs), 200) << "it serves";
        ::kill(program.pid, c.signal);
        EXPECT_EQ(waitEnd(program.pid, kEndMs), 0);
        ::close(program.out);
    }
}

TEST(ServiceProgram, KeepsServingWithoutAStandardOutput)
{
    ASSERT_EQ(::access(programPath().c_str(), X_OK), 0) << "not built: " << programPath();
    const struct {
        const char* name;
        Output output;
    } cases[] = {{"a pipe nobody reads", Output::ClosedPipe}, {"no standard output at all", Output::None}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int port = freePort();
        ASSERT_GT(port, 0);
        Program program = start({programPath(), "--port", std::to_string(port)}, c.output);
        ASSERT_GT(program.pid, 0);
        EXPECT_EQ(askStatus(port, kStartMs), 200) << "it serves after writing where nobody reads";
        EXPECT_EQ(::waitpid(program.pid, nullptr, WNOHANG), 0) << "it still runs";
        EXPECT_EQ(askStatus(port, kStartMs), 200) << "and serves again";
        ::kill(program.pid, SIGTERM);
        EXPECT_EQ(waitEnd(program.pid, kEndMs), 0);
    }
}

TEST(ServiceProgram, RefusesADataSetWithAFieldOfTheWrongKindNamingIt)
{
    ASSERT_EQ(::access(programPath().c_str(), X_OK), 0) << "not built: " << programPath();
    testutil::TempDir folder("service-program");
    const std::string path = folder.file("data.json");
    ASSERT_TRUE(testutil::writeFile(
        path, R"({"users":[{"email":"demo@talvane.test","password":1234,"user_id":1001}],"rooms":[{"room_id":"800100","password":""}]})"));
    const testutil::ProcessResult result = runToItsEnd({programPath(), "--port", "0", "--data", path});
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_NE(result.err.find("\"users[0].password\""), std::string::npos) << result.err;
    EXPECT_EQ(result.out.find("listening"), std::string::npos) << "it did not start: " << result.out;
}

// A data set that names a room, an account's address or a user id twice, has an account without
// a password, has no service key that reads, or is larger than 16 MiB is refused at start, and
// the message says why. The service would serve the first room of an id, make a second account of
// a user id the owner of the first's rooms, sign in with an empty password, and turn down every
// right password where it has no key to read it.
TEST(ServiceProgram, RefusesADataSetItWouldMisreadSayingWhy)
{
    ASSERT_EQ(::access(programPath().c_str(), X_OK), 0) << "not built: " << programPath();
    const std::string keys = demoKeys();
    const std::string room = R"({"room_id":"800200","name":"Board","password":"board42","owner_id":"1002"})";
    const std::string openRoom = R"({"room_id":"800200","name":"Board","password":""})";
    const std::string user = R"({"email":"host@talvane.test","password":"host1234","user_id":1002})";
    const std::string otherUser = R"({"email":"demo@talvane.test","password":"demo1234","user_id":"1002"})";
    const auto dataOf = [](const std::string& keys, const std::string& users, const std::string& rooms) {
        return "{" + keys + R"(,"users":[)" + users + R"(],"rooms":[)" + rooms + "]}";
    };
    const std::string clientKey = demoKey("client_public_key");
    struct Case {
        const char* name;
        std::string data;
        const char* reason;
    };
    const Case cases[] = {
        {"a room twice", dataOf(keys, user, openRoom + "," + room), "\"rooms[1].room_id\" names \"800200\""},
        {"an address twice", dataOf(keys, user + "," + user, room), "\"users[1].email\" names \"host@talvane.test\""},
        {"a user id twice, as a number and as a text", dataOf(keys, user + "," + otherUser, room),
         "\"users[1].user_id\" names \"1002\" as \"users[0].user_id\""},
        {"an account without a password", dataOf(keys, R"({"email":"host@talvane.test","user_id":1002})", room), "\"users[0].password\" is missing"},
        {"no service key", dataOf(clientKey, user, room), "\"service_private_key\" is missing"},
        {"a service key that is no key",
         dataOf(R"("service_private_key":"-----BEGIN RSA PRIVATE KEY-----\nbm90IGEga2V5\n-----END RSA PRIVATE KEY-----\n",)" + clientKey, user, room),
         "\"service_private_key\" is no key"},
        {"a file past 16 MiB", dataOf(keys, user, room) + std::string(16 * 1024 * 1024, ' '), "larger than 16 MiB"},
    };
    testutil::TempDir folder("service-program");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = folder.file("data.json");
        ASSERT_TRUE(testutil::writeFile(path, c.data));
        const testutil::ProcessResult result = runToItsEnd({programPath(), "--port", "0", "--data", path});
        EXPECT_EQ(result.exitCode, 2);
        EXPECT_NE(result.err.find(c.reason), std::string::npos) << result.err;
        EXPECT_EQ(result.out.find("listening"), std::string::npos) << "it did not start: " << result.out;
    }
}

// JSON text is UTF-8 without a byte-order mark: a data set with one, or with bytes that are no
// UTF-8, is refused at start, and the message says which of the two it was.
TEST(ServiceProgram, RefusesADataSetThatIsNotUtf8TextNamingWhy)
{
    ASSERT_EQ(::access(programPath().c_str(), X_OK), 0) << "not built: " << programPath();
    // The keys come after the name, whose first place the cases take.
    const std::string sound = R"({"users":[],"rooms":[{"room_id":"800100","name":"NAME","password":""}],)" + demoKeys() + "}";
    const auto withName = [&](const std::string& name) { return sound.substr(0, sound.find("NAME")) + name + sound.substr(sound.find("NAME") + 4); };
    struct Case {
        const char* name;
        std::string data;
        const char* reason;  // empty: the data set is taken
    };
    const Case cases[] = {
        {"a byte-order mark before the object", "\xEF\xBB\xBF" + sound, "byte-order mark"},
        {"a room name in Latin-1", withName("Caf\xE9"), "not UTF-8"},
        {"a room name cut in the middle of a character", withName("\xE4\xB8"), "not UTF-8"},
        {"a room name in UTF-8", withName("\xE4\xB8\xAD\xE6\x96\x87"), ""},
    };
    testutil::TempDir folder("service-program");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = folder.file("data.json");
        ASSERT_TRUE(testutil::writeFile(path, c.data));
        if (!*c.reason) {
            const testutil::ProcessResult result = runToItsEnd({programPath(), "--port", "65536", "--data", path});
            EXPECT_EQ(result.exitCode, 1) << "the data set was taken; only the port was refused: " << result.err;
            continue;
        }
        const testutil::ProcessResult result = runToItsEnd({programPath(), "--port", "0", "--data", path});
        EXPECT_EQ(result.exitCode, 2);
        EXPECT_NE(result.err.find(c.reason), std::string::npos) << result.err;
        EXPECT_EQ(result.out.find("listening"), std::string::npos) << "it did not start: " << result.out;
    }
}

// A data set named by a pipe nobody writes is refused once it has not come whole in 10 s, and the
// message says so; the program does not wait in its open for ever, silent and never listening.
TEST(ServiceProgram, RefusesADataSetThatDoesNotComeWholeInTimeSayingWhy)
{
    ASSERT_EQ(::access(programPath().c_str(), X_OK), 0) << "not built: " << programPath();
    testutil::TempDir folder("service-program");
    const std::string path = folder.file("nobody-writes");
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0) << std::strerror(errno);
    const testutil::ProcessResult result = runToItsEnd({programPath(), "--port", "0", "--data", path}, kStartMs + kDataSetWaitMs);
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_NE(result.err.find(path + " did not come whole within 10 s"), std::string::npos) << result.err;
    EXPECT_EQ(result.out.find("listening"), std::string::npos) << "it did not start: " << result.out;
}

namespace {

// A self-signed certificate for 127.0.0.1 and its key, made with the openssl command line.
bool makeCertificate(const std::string& certPath, const std::string& keyPath)
{
    const testutil::ProcessResult made = testutil::runProcess({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", keyPath,
                                                               "-out", certPath, "-days", "1", "-subj", "/CN=127.0.0.1"},
                                                              std::nullopt, kStartMs);
    EXPECT_EQ(made.exitCode, 0) << made.err;
    return made.exitCode == 0;
}

// Opens the named pipe for writing once the program has opened it for reading: the program then
// waits for its data. -1 when it did not within the bound.
int openOnceRead(const std::string& fifo, int boundMs)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(boundMs);
    while (std::chrono::steady_clock::now() < until) {
        const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0)
            return fd;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return -1;
}

}  // namespace

// The TLS certificate chain and key are read as the data set is: a named pipe nobody writes is
// refused once it has not come whole in 10 s, a file past 16 MiB (/dev/zero) without being read
// whole, and the message names the file and why, as it does for a file that cannot be opened or
// holds no certificate or key in PEM; the program does not wait silent for ever nor grow without
// bound. A certificate and its key that read are taken (the port is what is refused then).
TEST(ServiceProgram, RefusesTlsFilesItCannotReadNamingTheFileAndWhy)
{
    ASSERT_EQ(::access(programPath().c_str(), X_OK), 0) << "not built: " << programPath();
    testutil::TempDir folder("service-program-tls");
    const std::string cert = folder.file("cert.pem");
    const std::string key = folder.file("key.pem");
    ASSERT_TRUE(makeCertificate(cert, key));
    const std::string certFifo = folder.file("cert-nobody-writes");
    const std::string keyFifo = folder.file("key-nobody-writes");
    ASSERT_EQ(::mkfifo(certFifo.c_str(), 0600), 0) << std::strerror(errno);
    ASSERT_EQ(::mkfifo(keyFifo.c_str(), 0600), 0) << std::strerror(errno);
    const std::string missing = folder.file("no-such.pem");
    struct Case {
        const char* name;
        std::vector<std::string> options;
        int exitCode;
        std::string says;
    };
    const Case cases[] = {
        {"a certificate pipe nobody writes", {"--tls-cert", certFifo, "--tls-key", key}, 2,
         "can not read the TLS certificate chain: " + certFifo + " did not come whole within 10 s"},
        {"a key pipe nobody writes", {"--tls-cert", cert, "--tls-key", keyFifo}, 2,
         "can not read the TLS key: " + keyFifo + " did not come whole within 10 s"},
        {"a key that never ends", {"--tls-cert", cert, "--tls-key", "/dev/zero"}, 2,
         "can not read the TLS key: /dev/zero is larger than 16 MiB"},
        {"a certificate that never ends", {"--tls-cert", "/dev/zero", "--tls-key", key}, 2,
         "can not read the TLS certificate chain: /dev/zero is larger than 16 MiB"},
        {"a key that is not there", {"--tls-cert", cert, "--tls-key", missing}, 2, "can not read the TLS key: can not open " + missing},
        {"a key as the certificate", {"--tls-cert", key, "--tls-key", key}, 2, key + " holds no certificate in PEM"},
        {"the certificate as the key", {"--tls-cert", cert, "--tls-key", cert}, 2, cert + " holds no RSA private key in PEM"},
        {"a certificate without its key", {"--tls-cert", cert}, 2, "--tls-cert and --tls-key go together"},
        {"a certificate and its key", {"--tls-cert", cert, "--tls-key", key}, 1, "can not listen on 127.0.0.1:65536"},
    };
    // Side by side: two of them wait their 10 s.
    std::vector<std::future<testutil::ProcessResult>> runs;
    for (const Case& c : cases) {
        std::vector<std::string> args = {programPath(), "--port", "65536"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        runs.push_back(std::async(std::launch::async, [args] { return runToItsEnd(args, kStartMs + kDataSetWaitMs); }));
    }
    for (size_t i = 0; i < runs.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        const testutil::ProcessResult result = runs[i].get();
        EXPECT_FALSE(result.timedOut);
        EXPECT_EQ(result.exitCode, c.exitCode) << result.err;
        EXPECT_NE(result.err.find(c.says), std::string::npos) << result.err;
        EXPECT_EQ(result.out.find("listening"), std::string::npos) << "it did not start: " << result.out;
    }
}

// A stop signal while the program waits for a file it was given (a named pipe whose writer gives
// nothing yet) ends it cleanly, status 0, as at any other time; nothing is read or refused.
TEST(ServiceProgram, EndsCleanlyOnAStopSignalWhileItWaitsForAFile)
{
    ASSERT_EQ(::access(programPath().c_str(), X_OK), 0) << "not built: " << programPath();
    testutil::TempDir folder("service-program-stop");
    const std::string cert = folder.file("cert.pem");
    const std::string key = folder.file("key.pem");
    ASSERT_TRUE(makeCertificate(cert, key));
    const std::string fifo = folder.file("slow-writer");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0) << std::strerror(errno);
    struct Case {
        const char* name;
        std::vector<std::string> options;
        int signal;
    };
    const Case cases[] = {
        {"SIGTERM, waiting for its data set", {"--data", fifo}, SIGTERM},
        {"SIGINT, waiting for its certificate chain", {"--tls-cert", fifo, "--tls-key", key}, SIGINT},
        {"SIGHUP, waiting for its TLS key", {"--tls-cert", cert, "--tls-key", fifo}, SIGHUP},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = {programPath(), "--port", "0"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        Program program = start(args, Output::Pipe);
        ASSERT_GT(program.pid, 0);
        // The writer stays open, giving nothing: the program waits in its read.
        const int writer = openOnceRead(fifo, kStartMs);
        EXPECT_GE(writer, 0) << "it opened the pipe";
        ::kill(program.pid, c.signal);
        EXPECT_EQ(waitEnd(program.pid, kEndMs), 0) << "a clean end before its 10 s wait ran out (status 2 then)";
        if (writer >= 0)
            ::close(writer);
        ::close(program.out);
    }
}
