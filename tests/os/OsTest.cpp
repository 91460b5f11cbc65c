#include <os/CrashHandler.h>
#include <os/LaunchPipe.h>
#include <os/NamedMutex.h>
#include <os/ProcessStart.h>

#include "test_util.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QProcess>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

#include "qt_event_wait.h"

#include <sys/resource.h>
#include <sys/stat.h>
#include <algorithm>
#include <cerrno>
#include <iostream>
#include <memory>
#include <unistd.h>

namespace {

std::string probePath()
{
    return testutil::binaryDir() + "/bin/os_probe";
}

using testutil::waitUntil;

// The names the tests give their locks and sockets: not the client's own, so that even a runtime
// folder shared by mistake would not let them reach a client the user runs.
const QString kTestMutex = QStringLiteral("os-test-instance");
const QString kTestSocket = QStringLiteral("os-test-launch");
// Waits for the machine: a probe starting or ending, a connection, the server's event loop
// reading what was written. Each ends on its event; the bound is for a hang.
constexpr int kMachineMs = 30000;

// Every test gets its own runtime folder, so locks and sockets never meet a real client's.
class OsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_runtime.isValid());
        QFile::setPermissions(m_runtime.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        m_oldRuntime = qgetenv("XDG_RUNTIME_DIR");
        qputenv("XDG_RUNTIME_DIR", m_runtime.path().toLocal8Bit());
        // A runtime folder shared with the user's would let a test meet the user's client.
        ASSERT_EQ(QFileInfo(osplat::runtimeFolder()).canonicalFilePath(), QFileInfo(m_runtime.path()).canonicalFilePath());
    }
    void TearDown() override { qputenv("XDG_RUNTIME_DIR", m_oldRuntime); }

    QTemporaryDir m_runtime;
    QByteArray m_oldRuntime;
};

TEST_F(OsTest, MutexIsHeldAcrossProcessesAndFreedWhenTheHolderEnds)
{
    QProcess holder;
    holder.start(QString::fromStdString(probePath()), {"hold", kTestMutex});
    ASSERT_TRUE(holder.waitForStarted());
    ASSERT_TRUE(holder.waitForReadyRead(kMachineMs));
    EXPECT_EQ(holder.readLine().trimmed(), QByteArray("owned"));

    osplat::NamedMutex mine(kTestMutex);
    EXPECT_TRUE(mine.path().startsWith(m_runtime.path()));
    EXPECT_EQ(mine.tryAcquire(), osplat::NamedMutex::HeldElsewhere);
    EXPECT_EQ(mine.holderPid(), holder.processId());

    holder.closeWriteChannel();
    ASSERT_TRUE(holder.waitForFinished(kMachineMs));
    EXPECT_TRUE(mine.waitAcquire(kMachineMs));
    EXPECT_TRUE(mine.isOwned());
}

TEST_F(OsTest, LockLeftByADeadProcessIsTakenOver)
{
    QProcess holder;
    holder.start(QString::fromStdString(probePath()), {"hold", "stale-check"});
    ASSERT_TRUE(holder.waitForReadyRead(kMachineMs));
    osplat::NamedMutex mine("stale-check");
    const QString lockPath = mine.path();
    const QByteArray lockBytes = [&] {
        QFile f(lockPath);
        f.open(QIODevice::ReadOnly);
        return f.readAll();
    }();
    holder.closeWriteChannel();
    ASSERT_TRUE(holder.waitForFinished(kMachineMs));
    // Put the dead holder's lock back, as a crash would have left it.
    QFile f(lockPath);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(lockBytes);
    f.close();
    EXPECT_EQ(mine.tryAcquire(), osplat::NamedMutex::Owned);
}

TEST_F(OsTest, MessageBlockIsZeroPaddedAndCut)
{
    const QByteArray block = osplat::launchMessageBlock("id=1");
    ASSERT_EQ(block.size(), 256);
    EXPECT_EQ(block.left(5), QByteArray("id=1\0", 5));
    EXPECT_EQ(block.count('\0'), 252);
    const QByteArray longBlock = osplat::launchMessageBlock(QByteArray(300, 'x'));
    ASSERT_EQ(longBlock.size(), 256);
    EXPECT_EQ(longBlock.count('x'), 255);
    EXPECT_EQ(longBlock.at(255), '\0');
    // At the limit the text is kept whole; one byte past, that byte goes.
    for (const int length : {255, 256}) {
        SCOPED_TRACE(length);
        const QByteArray edge = osplat::launchMessageBlock(QByteArray(length, 'y'));
        ASSERT_EQ(edge.size(), 256);
        EXPECT_EQ(edge.count('y'), 255);
        EXPECT_EQ(edge.at(255), '\0');
    }
}

struct PipeCase {
    const char* name;
    QByteArray bytes;     // written as they stand
    bool closeAfter;      // the client closes after writing
    bool delivered;
    QByteArray text;      // the delivered text
};

// The read time-out for the client that stays silent and open, which only the time-out ends:
// short, so that the case is quick. A client that writes and closes at once is read within the
// socket's own time-out, which the others keep: a short one could run out before a loaded
// machine had read what the client wrote.
constexpr int kSilentClientTimeoutMs = 200;

// What one raw client does to the server, and that a good message still gets through after it.
TEST_F(OsTest, LaunchServerSurvivesEveryKindOfClient)
{
    const std::vector<PipeCase> cases = {
        {"good", osplat::launchMessageBlock("id=123456&name=guest"), true, true, "id=123456&name=guest"},
        {"no NUL in a full block", QByteArray(256, 'a'), true, true, QByteArray(256, 'a')},
        {"short block then close", QByteArray("uninstall=true"), true, true, "uninstall=true"},
        {"oversized", QByteArray(400, 'b'), true, false, {}},
        {"one byte past a full block", QByteArray(257, 'c'), true, false, {}},
        {"silent then close", QByteArray(), true, false, {}},
        {"silent and open", QByteArray(), false, false, {}},
        {"garbage", QByteArray("\xff\xfe\x01&&==", 7) + QByteArray(249, '\0'), true, true, QByteArray("\xff\xfe\x01&&==", 7)},
    };
    osplat::LaunchPipeServer server(kTestSocket);
    ASSERT_EQ(server.readTimeoutMs(), osplat::kLaunchReadTimeoutMs);
    ASSERT_TRUE(server.listen()) << server.errorString().toStdString();
    EXPECT_TRUE(server.path().startsWith(m_runtime.path()));
    EXPECT_EQ(QFileInfo(server.path()).permissions() & (QFile::ReadOther | QFile::WriteOther | QFile::ReadGroup | QFile::WriteGroup), 0);
    QSignalSpy messages(&server, &osplat::LaunchPipeServer::messageReceived);
    QSignalSpy rejected(&server, &osplat::LaunchPipeServer::connectionRejected);

    for (const PipeCase& c : cases) {
        SCOPED_TRACE(c.name);
        messages.clear();
        rejected.clear();
        const int readTimeoutMs = c.closeAfter ? osplat::kLaunchReadTimeoutMs : kSilentClientTimeoutMs;
        server.setReadTimeoutMs(readTimeoutMs);
        QLocalSocket client;
        client.connectToServer(server.path());
        ASSERT_TRUE(client.waitForConnected(kMachineMs));
        if (!c.bytes.isEmpty()) {
            client.write(c.bytes);
            client.waitForBytesWritten(kMachineMs);
        }
        if (c.closeAfter)
            client.disconnectFromServer();
        ASSERT_TRUE(waitUntil([&] { return messages.size() + rejected.size() > 0; }, readTimeoutMs + kMachineMs));
        ASSERT_EQ(messages.size(), c.delivered ? 1 : 0);
        if (c.delivered) {
            EXPECT_EQ(messages.at(0).at(0).toByteArray(), c.text);
        }
        client.abort();

        // The server still serves the next launcher.
        server.setReadTimeoutMs(osplat::kLaunchReadTimeoutMs);
        messages.clear();
        ASSERT_EQ(osplat::sendLaunchMessage(kTestSocket, "id=7"), osplat::SendOk);
        ASSERT_TRUE(waitUntil([&] { return messages.size() == 1; }, kMachineMs));
        EXPECT_EQ(messages.at(0).at(0).toByteArray(), QByteArray("id=7"));
    }
}

TEST_F(OsTest, TwoLaunchersInARowGiveTwoMessagesInOrder)
{
    osplat::LaunchPipeServer server(kTestSocket);
    ASSERT_TRUE(server.listen());
    QSignalSpy messages(&server, &osplat::LaunchPipeServer::messageReceived);
    EXPECT_EQ(osplat::sendLaunchMessage(kTestSocket, "id=1"), osplat::SendOk);
    EXPECT_EQ(osplat::sendLaunchMessage(kTestSocket, "id=2"), osplat::SendOk);
    ASSERT_TRUE(waitUntil([&] { return messages.size() == 2; }));
    EXPECT_EQ(messages.at(0).at(0).toByteArray(), QByteArray("id=1"));
    EXPECT_EQ(messages.at(1).at(0).toByteArray(), QByteArray("id=2"));
}

TEST_F(OsTest, LiveServerKeepsItsSocketAndADeadOnesFileIsReplaced)
{
    osplat::LaunchPipeServer first(kTestSocket);
    ASSERT_TRUE(first.listen());
    osplat::LaunchPipeServer second(kTestSocket);
    EXPECT_FALSE(second.listen());
    EXPECT_FALSE(second.errorString().isEmpty());
    QSignalSpy messages(&first, &osplat::LaunchPipeServer::messageReceived);
    ASSERT_EQ(osplat::sendLaunchMessage(kTestSocket, "id=1"), osplat::SendOk);
    ASSERT_TRUE(waitUntil([&] { return messages.size() == 1; }));

    // A socket file nobody listens on, as a killed client leaves it.
    first.close();
    QFile stale(first.path());
    ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
    stale.close();
    EXPECT_TRUE(second.listen()) << second.errorString().toStdString();
}

// The soft limit on this process's descriptors, lowered for a while and put back.
class DescriptorLimit
{
public:
    explicit DescriptorLimit(rlim_t soft)
    {
        getrlimit(RLIMIT_NOFILE, &m_old);
        rlimit lowered = m_old;
        lowered.rlim_cur = soft;
        m_ok = setrlimit(RLIMIT_NOFILE, &lowered) == 0;
    }
    ~DescriptorLimit() { restore(); }
    bool ok() const { return m_ok; }
    void restore()
    {
        if (m_ok)
            setrlimit(RLIMIT_NOFILE, &m_old);
        m_ok = false;
    }

private:
    rlimit m_old {};
    bool m_ok = false;
};

int openDescriptors()
{
    // Less the one that lists them.
    return int(QDir("/proc/self/fd").entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System).size()) - 1;
}

// The probe's answer to one command; empty when it gave none in time.
QByteArray ask(QProcess& probe, const QByteArray& command, int timeoutMs)
{
    probe.write(command + "\n");
    if (!waitUntil([&] { return probe.canReadLine(); }, timeoutMs))
        return QByteArray();
    return probe.readLine().trimmed();
}

// A client allowed 256 descriptors, and 1,000 idle connections from another process: the server
// keeps at most 32 of them open (the oldest goes for the newest), so its descriptors last and a
// launcher's message still arrives; the ones it keeps are closed once idle for 2 s.
TEST_F(OsTest, ThousandIdleConnectionsLeaveTheServerServing)
{
    EXPECT_EQ(osplat::kLaunchMaxConnections, 32);
    EXPECT_EQ(osplat::kLaunchReadTimeoutMs, 2000);
    osplat::LaunchPipeServer server(kTestSocket);
    EXPECT_EQ(server.readTimeoutMs(), 2000);
    ASSERT_TRUE(server.listen()) << server.errorString().toStdString();
    QSignalSpy messages(&server, &osplat::LaunchPipeServer::messageReceived);
    QSignalSpy again(&server, &osplat::LaunchPipeServer::listeningAgain);
    QProcess flood;
    flood.start(QString::fromStdString(probePath()), {"flood", server.path()});
    ASSERT_TRUE(flood.waitForStarted());

    DescriptorLimit limit(256);
    ASSERT_TRUE(limit.ok());
    ASSERT_LT(openDescriptors(), 256 - 64) << "the test itself needs room under the limit";
    int most = 0;
    const auto track = [&] {
        most = std::max(most, server.openConnections());
        return false;
    };
    flood.write("connect 1000\n");
    // Generous for the machine: 1,000 connects and accepts.
    ASSERT_TRUE(waitUntil([&] { return track() || flood.canReadLine(); }, 60000));
    EXPECT_EQ(flood.readLine().trimmed(), QByteArray("connected 1000"));
    EXPECT_LE(most, 32);
    EXPECT_GT(most, 0);
    EXPECT_TRUE(server.isListening());

    ASSERT_EQ(osplat::sendLaunchMessage(kTestSocket, "id=5"), osplat::SendOk);
    ASSERT_TRUE(waitUntil([&] { return track() || messages.size() == 1; }, kMachineMs));
    EXPECT_EQ(messages.at(0).at(0).toByteArray(), QByteArray("id=5"));

    // Idle for 2 s, the connections still open are closed; the wait past that is for the machine.
    ASSERT_TRUE(waitUntil([&] { return track() || server.openConnections() == 0; },
                          osplat::kLaunchReadTimeoutMs + kMachineMs));
    EXPECT_LE(most, 32);
    EXPECT_EQ(ask(flood, "count", kMachineMs), QByteArray("open 0"));
    // It never stopped listening on the way.
    EXPECT_EQ(again.size(), 0);
    limit.restore();
    flood.closeWriteChannel();
    EXPECT_TRUE(testutil::waitForEnd(flood, kMachineMs));
}

// Past 32 open connections the one open longest is closed for the newest; the others stay.
TEST_F(OsTest, PastThirtyTwoConnectionsTheOldestGoes)
{
    osplat::LaunchPipeServer server(kTestSocket);
    server.setReadTimeoutMs(60000);  // no connection here is dropped for its silence
    ASSERT_TRUE(server.listen());
    QSignalSpy rejected(&server, &osplat::LaunchPipeServer::connectionRejected);
    std::vector<std::unique_ptr<QLocalSocket>> clients;
    for (int i = 0; i < 34; ++i) {
        SCOPED_TRACE(i);
        clients.push_back(std::make_unique<QLocalSocket>());
        clients.back()->connectToServer(server.path());
        ASSERT_TRUE(clients.back()->waitForConnected(kMachineMs));
        // Taken one after the other, so that their order is the order of arrival.
        ASSERT_TRUE(waitUntil([&] { return server.openConnections() == std::min(i + 1, 32) && rejected.size() == std::max(0, i + 1 - 32); }, kMachineMs));
    }
    ASSERT_EQ(rejected.size(), 2);
    EXPECT_EQ(rejected.at(0).at(0).toString(), QString("more than 32 connections open"));
    // The first two are closed by the server; the 32 after them are still open.
    ASSERT_TRUE(waitUntil([&] {
        return clients[0]->state() == QLocalSocket::UnconnectedState && clients[1]->state() == QLocalSocket::UnconnectedState;
    }, kMachineMs));
    QTest::qWait(200);
    for (size_t i = 2; i < clients.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(clients[i]->state(), QLocalSocket::ConnectedState);
    }
}

// However the server stopped listening, it listens again by itself within its watch period
// (1 s; the tests wait longer for the machine), and launchers reach it.
TEST_F(OsTest, ServerThatStoppedListensAgain)
{
    EXPECT_EQ(osplat::kLaunchWatchMs, 1000);
    enum Stop { FileRemoved, FileReplaced, DescriptorsRanOut };
    struct Case {
        const char* name;
        Stop stop;
        const char* reason;
    };
    const std::vector<Case> cases = {
        {"socket file removed", FileRemoved, "socket file"},
        {"socket file replaced by a plain file", FileReplaced, "socket file"},
        {"no descriptor left for the next connection", DescriptorsRanOut, "server stopped"},
    };
    for (const auto& [name, stop, reason] : cases) {
        SCOPED_TRACE(name);
        osplat::LaunchPipeServer server(kTestSocket);
        ASSERT_TRUE(server.listen()) << server.errorString().toStdString();
        QSignalSpy again(&server, &osplat::LaunchPipeServer::listeningAgain);
        QSignalSpy messages(&server, &osplat::LaunchPipeServer::messageReceived);
        QSignalSpy rejected(&server, &osplat::LaunchPipeServer::connectionRejected);
        // A server that has run for a few checks and is well is left as it is: no connection of
        // its own to itself, no new socket.
        QTest::qWait(2 * osplat::kLaunchWatchMs + 500);
        EXPECT_EQ(again.size(), 0);
        EXPECT_EQ(rejected.size(), 0);
        switch (stop) {
        case FileRemoved:
            ASSERT_TRUE(QFile::remove(server.path()));
            break;
        case FileReplaced: {
            ASSERT_TRUE(QFile::remove(server.path()));
            QFile plain(server.path());
            ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
            plain.close();
            break;
        }
        case DescriptorsRanOut: {
            QProcess flood;
            flood.start(QString::fromStdString(probePath()), {"flood", server.path()});
            ASSERT_TRUE(flood.waitForStarted());
            {
                // Every descriptor up to a limit of 128 taken: the server's next accept fails,
                // and the local server closes itself on that.
                DescriptorLimit low(128);
                ASSERT_TRUE(low.ok());
                std::vector<int> spent;
                for (int fd = ::dup(0); fd >= 0; fd = ::dup(0))
                    spent.push_back(fd);
                const auto giveBack = qScopeGuard([&] {
                    for (const int fd : spent)
                        ::close(fd);
                });
                ASSERT_EQ(errno, EMFILE);
                flood.write("connect 3\n");
                // The listening socket's own descriptor, freed as the local server closes, is
                // enough to listen again.
                ASSERT_TRUE(waitUntil([&] { return again.size() > 0; }, osplat::kLaunchWatchMs + kMachineMs));
            }
            EXPECT_TRUE(waitUntil([&] { return flood.canReadLine(); }, kMachineMs));
            flood.closeWriteChannel();
            EXPECT_TRUE(testutil::waitForEnd(flood, kMachineMs));
            break;
        }
        }
        ASSERT_TRUE(waitUntil([&] { return again.size() > 0; }, osplat::kLaunchWatchMs + kMachineMs));
        EXPECT_EQ(again.size(), 1);
        EXPECT_TRUE(again.at(0).at(0).toString().contains(reason)) << again.at(0).at(0).toString().toStdString();
        EXPECT_TRUE(server.isListening());
        EXPECT_EQ(QFileInfo(server.path()).permissions() & (QFile::ReadOther | QFile::WriteOther | QFile::ReadGroup | QFile::WriteGroup), 0);
        ASSERT_EQ(osplat::sendLaunchMessage(kTestSocket, "id=8"), osplat::SendOk);
        ASSERT_TRUE(waitUntil([&] { return messages.size() == 1; }, kMachineMs));
        EXPECT_EQ(messages.at(0).at(0).toByteArray(), QByteArray("id=8"));
    }
}

// A live server that took the name over is left alone: its socket file stays and it keeps
// getting the launchers' messages.
TEST_F(OsTest, ServerLeavesANameTakenByAnotherLiveServer)
{
    osplat::LaunchPipeServer first(kTestSocket);
    ASSERT_TRUE(first.listen());
    ASSERT_TRUE(QFile::remove(first.path()));
    osplat::LaunchPipeServer second(kTestSocket);
    ASSERT_TRUE(second.listen()) << second.errorString().toStdString();
    QSignalSpy again(&first, &osplat::LaunchPipeServer::listeningAgain);
    QSignalSpy messages(&second, &osplat::LaunchPipeServer::messageReceived);
    QTest::qWait(3 * osplat::kLaunchWatchMs);
    EXPECT_EQ(again.size(), 0);
    ASSERT_EQ(osplat::sendLaunchMessage(kTestSocket, "id=9"), osplat::SendOk);
    ASSERT_TRUE(waitUntil([&] { return messages.size() == 1; }, kMachineMs));
    EXPECT_EQ(messages.at(0).at(0).toByteArray(), QByteArray("id=9"));
}

TEST_F(OsTest, NoServerMeansNoServerResult)
{
    EXPECT_FALSE(osplat::launchPipeAvailable(kTestSocket, 200));
    EXPECT_EQ(osplat::sendLaunchMessage(kTestSocket, "id=1", 200), osplat::SendNoServer);
}

TEST_F(OsTest, PeerOfTheSameUserIsAccepted)
{
    osplat::LaunchPipeServer server(kTestSocket);
    ASSERT_TRUE(server.listen());
    QLocalSocket client;
    client.connectToServer(server.path());
    ASSERT_TRUE(client.waitForConnected(kMachineMs));
    // The accepted side is inside the server; a socket connected to it from here stands for one.
    QLocalSocket unconnected;
    EXPECT_FALSE(osplat::LaunchPipeServer::peerIsSameUser(&unconnected));
    EXPECT_FALSE(osplat::LaunchPipeServer::peerIsSameUser(nullptr));
    EXPECT_TRUE(osplat::LaunchPipeServer::peerIsSameUser(&client));
}

// Only root can play another user here; elsewhere the socket's own permissions already keep
// other users out before any check.
TEST_F(OsTest, PeerOfAnotherUserIsRefused)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to connect as another user";
    osplat::LaunchPipeServer server(kTestSocket);
    ASSERT_TRUE(server.listen());
    // Open the folder and the socket to everyone, so that only the peer check stands in the way.
    QFile::setPermissions(m_runtime.path(), QFile::Permissions(0x7777));
    ::chmod(server.path().toLocal8Bit().constData(), 0777);
    QSignalSpy messages(&server, &osplat::LaunchPipeServer::messageReceived);
    QSignalSpy rejected(&server, &osplat::LaunchPipeServer::connectionRejected);
    QProcess other;
    other.start(QString::fromStdString(probePath()), {"send-as", "65534", server.path(), "uninstall=true"});
    ASSERT_TRUE(waitUntil([&] { return rejected.size() > 0 || messages.size() > 0; }, kMachineMs));
    EXPECT_EQ(messages.size(), 0);
    ASSERT_EQ(rejected.size(), 1);
    EXPECT_EQ(rejected.at(0).at(0).toString(), QString("peer of another user"));
    ASSERT_TRUE(waitUntil([&] { return other.state() == QProcess::NotRunning; }, kMachineMs));
}

struct CrashCase {
    const char* kind;
    int signal;
    const char* name;
};

TEST(CrashDump, FatalSignalWritesTheDumpAndStillDiesOfIt)
{
    const std::vector<CrashCase> cases = {{"segv", 11, "SIGSEGV"}, {"abort", 6, "SIGABRT"}, {"fpe", 8, "SIGFPE"}};
    for (const CrashCase& c : cases) {
        SCOPED_TRACE(c.kind);
        if (testutil::kAddressSanitizer && c.signal == 11) {
            std::cout << "[  SKIPPED ] the SIGSEGV case: AddressSanitizer handles that signal itself\n";
            continue;
        }
        testutil::TempDir dir("crash");
        const std::string dump = dir.file("core.dmp");
        const auto result = testutil::runProcess({probePath(), "crash", dump, c.kind});
        EXPECT_EQ(result.exitCode, 128 + c.signal);
        const std::string text = testutil::readFile(dump);
        EXPECT_NE(text.find("signal " + std::to_string(c.signal) + " " + c.name), std::string::npos) << text;
        EXPECT_NE(text.find("address 0x"), std::string::npos);
        EXPECT_NE(text.find("backtrace\n"), std::string::npos);
        EXPECT_NE(text.find("os_probe"), std::string::npos);  // the map names the program
        EXPECT_NE(text.find("memory map\n"), std::string::npos);
        struct stat st {};
        ASSERT_EQ(::stat(dump.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0077, 0u);
    }
}

TEST(CrashDump, RefusesAnUnusablePath)
{
    EXPECT_FALSE(osplat::installCrashDumpHandler(nullptr));
    EXPECT_FALSE(osplat::installCrashDumpHandler(""));
    EXPECT_FALSE(osplat::installCrashDumpHandler(std::string(2000, 'a').c_str()));
}

TEST(ProcessStart, ArgumentsReachTheProgramUnchangedWithoutAShell)
{
    testutil::TempDir dir("start");
    const QString out = QString::fromStdString(dir.file("args.txt"));
    const QStringList args = {out, "name=a b", "x;touch " + QString::fromStdString(dir.file("pwned")), "$(id)"};
    qint64 pid = 0;
    ASSERT_TRUE(osplat::startDetached(QString::fromStdString(probePath()), QStringList{"write"} + args,
                                      QString::fromStdString(dir.path()), {}, &pid));
    EXPECT_GT(pid, 0);
    ASSERT_TRUE(waitUntil([&] { return QFileInfo(out).size() > 0 && testutil::readFile(out.toStdString()).find(dir.path()) != std::string::npos; },
                          kMachineMs));
    const std::string text = testutil::readFile(out.toStdString());
    EXPECT_EQ(text, "name=a b\nx;touch " + dir.file("pwned") + "\n$(id)\n" + dir.path() + "\n");
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(dir.file("pwned"))));
    EXPECT_FALSE(osplat::startDetached(QString::fromStdString(dir.file("missing")), {}));
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
