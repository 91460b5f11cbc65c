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
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

#include "qt_event_wait.h"

#include <sys/stat.h>
#include <iostream>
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
    ASSERT_TRUE(holder.waitForReadyRead(5000));
    EXPECT_EQ(holder.readLine().trimmed(), QByteArray("owned"));

    osplat::NamedMutex mine(kTestMutex);
    EXPECT_TRUE(mine.path().startsWith(m_runtime.path()));
    EXPECT_EQ(mine.tryAcquire(), osplat::NamedMutex::HeldElsewhere);
    EXPECT_EQ(mine.holderPid(), holder.processId());

    holder.closeWriteChannel();
    ASSERT_TRUE(holder.waitForFinished(5000));
    EXPECT_TRUE(mine.waitAcquire(5000));
    EXPECT_TRUE(mine.isOwned());
}

TEST_F(OsTest, LockLeftByADeadProcessIsTakenOver)
{
    QProcess holder;
    holder.start(QString::fromStdString(probePath()), {"hold", "stale-check"});
    ASSERT_TRUE(holder.waitForReadyRead(5000));
    osplat::NamedMutex mine("stale-check");
    const QString lockPath = mine.path();
    const QByteArray lockBytes = [&] {
        QFile f(lockPath);
        f.open(QIODevice::ReadOnly);
        return f.readAll();
    }();
    holder.closeWriteChannel();
    ASSERT_TRUE(holder.waitForFinished(5000));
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
    server.setReadTimeoutMs(200);
    ASSERT_TRUE(server.listen()) << server.errorString().toStdString();
    EXPECT_TRUE(server.path().startsWith(m_runtime.path()));
    EXPECT_EQ(QFileInfo(server.path()).permissions() & (QFile::ReadOther | QFile::WriteOther | QFile::ReadGroup | QFile::WriteGroup), 0);
    QSignalSpy messages(&server, &osplat::LaunchPipeServer::messageReceived);
    QSignalSpy rejected(&server, &osplat::LaunchPipeServer::connectionRejected);

    for (const PipeCase& c : cases) {
        SCOPED_TRACE(c.name);
        messages.clear();
        rejected.clear();
        QLocalSocket client;
        client.connectToServer(server.path());
        ASSERT_TRUE(client.waitForConnected(2000));
        if (!c.bytes.isEmpty()) {
            client.write(c.bytes);
            client.waitForBytesWritten(2000);
        }
        if (c.closeAfter)
            client.disconnectFromServer();
        ASSERT_TRUE(waitUntil([&] { return messages.size() + rejected.size() > 0; }, 3000));
        ASSERT_EQ(messages.size(), c.delivered ? 1 : 0);
        if (c.delivered) {
            EXPECT_EQ(messages.at(0).at(0).toByteArray(), c.text);
        }
        client.abort();

        // The server still serves the next launcher.
        messages.clear();
        ASSERT_EQ(osplat::sendLaunchMessage(kTestSocket, "id=7"), osplat::SendOk);
        ASSERT_TRUE(waitUntil([&] { return messages.size() == 1; }, 3000));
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
    ASSERT_TRUE(client.waitForConnected(2000));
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
    ASSERT_TRUE(waitUntil([&] { return rejected.size() > 0 || messages.size() > 0; }));
    EXPECT_EQ(messages.size(), 0);
    ASSERT_EQ(rejected.size(), 1);
    EXPECT_EQ(rejected.at(0).at(0).toString(), QString("peer of another user"));
    ASSERT_TRUE(waitUntil([&] { return other.state() == QProcess::NotRunning; }));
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
    ASSERT_TRUE(waitUntil([&] { return QFileInfo(out).size() > 0 && testutil::readFile(out.toStdString()).find(dir.path()) != std::string::npos; }));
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
