#include "AppUtils.h"
#include "SigninSupport.h"
#include "SingleInstance.h"
#include "test_util.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <os/LaunchPipe.h>
#include <os/NamedMutex.h>

namespace {

QString probe(const char* name)
{
    return QString::fromStdString(testutil::binaryDir()) + "/bin/" + name;
}

// The single instance's mutex and launch socket for this run of the tests: names of its own, so
// that the probes never meet a client the user runs (the program's own names are
// "zorv::ovk::Talvane3.0.0" and "Talvane") nor another run of these tests.
QString testMutex()
{
    return QStringLiteral("talvane-test-%1-instance").arg(QCoreApplication::applicationPid());
}

QString testSocket()
{
    return QStringLiteral("talvane-test-%1-launch").arg(QCoreApplication::applicationPid());
}

QStringList probeArgs(int answer)
{
    return {QString::number(answer), testMutex(), testSocket()};
}

// Waits for the machine: a probe starting and printing, ending once told to.
constexpr int kProbeMs = 30000;
// A whole client program starting up, or ending with its teardown.
constexpr int kClientProgramMs = 60000;

// Reads the child's lines until one equals line.
bool waitLine(QProcess& p, const QByteArray& line, QByteArray* seen = nullptr, int timeoutMs = kProbeMs)
{
    // Everything the process printed so far is kept with it: one read can take several lines,
    // and a line taken by an earlier wait still counts for a later one.
    QByteArray all = p.property("printedSoFar").toByteArray();
    const bool ok = waitUntil(
        [&] {
            all += p.readAllStandardOutput();
            p.setProperty("printedSoFar", all);
            return all.split('\n').contains(line);
        },
        timeoutMs);
    if (seen)
        *seen = all;
    return ok;
}

TEST(SingleInstance, SecondCopyKeptOrHandedOverAcrossProcesses)
{
    QProcess first;
    first.start(probe("signin_probe"), probeArgs(0));
    ASSERT_TRUE(waitLine(first, "serving"));

    // The user keeps the running copy: the new one ends at once, the first goes on.
    QProcess kept;
    kept.start(probe("signin_probe"), probeArgs(0));
    ASSERT_TRUE(waitForEnd(kept, kProbeMs));
    EXPECT_EQ(kept.exitCode(), 1);
    EXPECT_TRUE(kept.readAllStandardOutput().contains("result 1"));
    EXPECT_EQ(first.state(), QProcess::Running);

    // The user replaces it: the first copy is told to quit, and the new one takes over the
    // mutex and the launch socket.
    QProcess second;
    second.start(probe("signin_probe"), probeArgs(1));
    QByteArray seen;
    // Reading its last line may already have seen it end.
    ASSERT_TRUE(waitLine(first, "quit by uninstall", &seen)) << seen.toStdString();
    ASSERT_TRUE(waitForEnd(first, kProbeMs));
    EXPECT_EQ(first.exitCode(), 0);
    ASSERT_TRUE(waitLine(second, "serving", &seen)) << seen.toStdString();
    EXPECT_TRUE(seen.contains("result 0"));

    ASSERT_EQ(osplat::sendLaunchMessage(testSocket(), "uninstall=true"), osplat::SendOk);
    ASSERT_TRUE(waitForEnd(second, kProbeMs));
    EXPECT_EQ(second.exitCode(), 0);
}

// Letting go of the single instance frees its lock at once, without ending the process: this
// copy no longer owns it and another holder can take it.
TEST(SingleInstance, ReleasingFreesTheLockForAnotherHolder)
{
    const SingleInstanceOptions before = singleInstanceOptions();
    SingleInstanceOptions options;
    options.mutexName = testMutex() + QStringLiteral("-release");
    options.pipeName = testSocket() + QStringLiteral("-release");
    options.ask = [](const QString&) { return 0; };
    setSingleInstanceOptions(options);
    ASSERT_EQ(checkSingleInstance(), 0);
    EXPECT_TRUE(ownsSingleInstance());
    {
        osplat::NamedMutex other(options.mutexName);
        EXPECT_EQ(other.tryAcquire(), osplat::NamedMutex::HeldElsewhere) << "held while owned";
    }
    releaseSingleInstance();
    EXPECT_FALSE(ownsSingleInstance());
    osplat::NamedMutex other(options.mutexName);
    EXPECT_EQ(other.tryAcquire(), osplat::NamedMutex::Owned);
    other.release();
    setSingleInstanceOptions(before);
}

TEST(SingleInstance, RunningCopyWithoutSocketLeavesTheNewOneBesideIt)
{
    QProcess holder;
    holder.start(probe("os_probe"), {"hold", testMutex()});
    ASSERT_TRUE(waitLine(holder, "owned"));
    QProcess next;
    next.start(probe("signin_probe"), probeArgs(1));
    ASSERT_TRUE(waitForEnd(next, kProbeMs));
    const QByteArray out = next.readAllStandardOutput();
    EXPECT_TRUE(out.contains("connect the namedPipe failed!")) << out.toStdString();
    EXPECT_TRUE(out.contains("result 0"));
    EXPECT_TRUE(out.contains("beside"));
    holder.closeWriteChannel();
    EXPECT_TRUE(waitForEnd(holder, kProbeMs));
}

// The client program in a folder of its own, with its own runtime folder.
class ClientProgram : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const QString bin = QString::fromStdString(testutil::binaryDir()) + "/bin";
        ASSERT_TRUE(QFile::copy(bin + "/talvane", m_dir.path() + "/talvane"));
        QFile::setPermissions(m_dir.path() + "/talvane", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QDir().mkpath(m_dir.path() + "/custom/qss");
        for (const char* f : {"custom/stringVars.json", "custom/setting.ini", "custom/qss/loginframe.qss"})
            ASSERT_TRUE(QFile::copy(bin + "/" + f, m_dir.path() + "/" + f)) << f;
        QFile::setPermissions(m_runtime.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_RUNTIME_DIR", m_runtime.path());
        env.insert("QT_QPA_PLATFORM", "offscreen");
        m_client.setProcessEnvironment(env);
        m_client.setWorkingDirectory(m_dir.path());
    }
    void TearDown() override
    {
        if (m_client.state() != QProcess::NotRunning) {
            m_client.kill();
            waitForEnd(m_client, 5000);
        }
    }

    // The run's log files, oldest first (their names are the moments they were opened).
    QStringList logs() const
    {
        return QDir(m_dir.path() + "/custom/logs").entryList({"*.txt"}, QDir::Files, QDir::Name);
    }
    QByteArray allLogs() const
    {
        QByteArray all;
        for (const QString& name : logs())
            all += log(name);
        return all;
    }
    QByteArray log(const QString& name) const
    {
        QFile f(m_dir.path() + "/custom/logs/" + name);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    // Sends through the child's launch socket (its runtime folder is not ours).
    osplat::SendResult sendToClient(const QByteArray& text)
    {
        const QByteArray ours = qgetenv("XDG_RUNTIME_DIR");
        qputenv("XDG_RUNTIME_DIR", m_runtime.path().toLocal8Bit());
        osplat::SendResult r = osplat::SendNoServer;
        const QString socket = SingleInstanceOptions().pipeName;
        waitUntil([&] { return (r = osplat::sendLaunchMessage(socket, text, 200)) == osplat::SendOk; },
                  kClientProgramMs);
        qputenv("XDG_RUNTIME_DIR", ours);
        return r;
    }

    QTemporaryDir m_dir;
    QTemporaryDir m_runtime;
    QProcess m_client;
};

// Told to quit from its command line, the client ends cleanly; its last log line is written
// after the run's file is closed, into the file of that moment: the run's own when the run
// started in the same second, a new one otherwise.
TEST_F(ClientProgram, QuitsCleanlyAndWritesTheLastLineLast)
{
    m_client.start(m_dir.path() + "/talvane", {"uninstall=true"});
    ASSERT_TRUE(waitForEnd(m_client, kClientProgramMs));
    EXPECT_EQ(m_client.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(m_client.exitCode(), 0);
    ASSERT_GE(logs().size(), 1);
    ASSERT_LE(logs().size(), 2) << logs().join(",").toStdString();
    const QByteArray text = log(logs().last());
    EXPECT_TRUE(text.trimmed().endsWith("program end.")) << text.toStdString();
    EXPECT_EQ(allLogs().count("program end."), 1);
    EXPECT_FALSE(QFile::exists(m_dir.path() + "/core.dmp"));
}

// Arguments after the program's own go to the launch dispatch even when none of them is a pair:
// signed out, the join page opens with nothing filled in and says that the room number is
// missing. A quit through the launch socket while that tip is open, before the event loop ever
// ran, still ends the client.
TEST_F(ClientProgram, ArgumentsWithoutParametersOpenTheJoinPage)
{
    m_client.start(m_dir.path() + "/talvane", {"foo", "a=b=c"});
    ASSERT_TRUE(m_client.waitForStarted());
    ASSERT_TRUE(waitUntil([&] { return allLogs().contains("enter join page"); }, kClientProgramMs))
        << allLogs().toStdString();
    ASSERT_EQ(sendToClient("uninstall=true"), osplat::SendOk);
    ASSERT_TRUE(waitForEnd(m_client, kClientProgramMs)) << allLogs().toStdString();
    EXPECT_EQ(m_client.exitCode(), 0);
    EXPECT_FALSE(allLogs().contains("show the sign-in frame")) << allLogs().toStdString();
}

// The whole program with a user who signs in and picks "quit" in the lobby's account menu: the
// menu is not freed while it delivers its own click, the program ends normally with 0, the engine
// is released, the run's log is closed before its last line, which (the run ending in a later
// second) opens a file of its own, and the single-instance lock is free again.
TEST_F(ClientProgram, QuitFromTheAccountMenuEndsWithZeroAndFreesTheLock)
{
    ASSERT_TRUE(QFile::copy(probe("quit_probe"), m_dir.path() + "/quit_probe"));
    QFile::setPermissions(m_dir.path() + "/quit_probe", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // The whole data folder, pictures included, as beside the program.
    ASSERT_TRUE(copyDirectory(QString::fromStdString(testutil::binaryDir()) + "/bin/custom", m_dir.path() + "/custom", true));
    // Only this run's log counts: none left from a client started beside the build.
    QDir(m_dir.path() + "/custom/logs").removeRecursively();
    {
        QSettings settings(m_dir.path() + "/custom/setting.ini", QSettings::IniFormat);
        settings.setValue("setting/init_site", testService().baseUrl().toString());
    }
    // Started from another folder than the program's: plugins come from beside the program only.
    // Qt lists only folders that exist: both have one.
    QTemporaryDir elsewhere;
    ASSERT_TRUE(QDir().mkpath(elsewhere.path() + "/plugins"));
    ASSERT_TRUE(QDir().mkpath(m_dir.path() + "/plugins"));
    m_client.setWorkingDirectory(elsewhere.path());
    // The service answers on this thread: the wait keeps its event loop running.
    m_client.start(m_dir.path() + "/quit_probe", {"demo@talvane.test", "demo1234"});
    ASSERT_TRUE(m_client.waitForStarted());
    ASSERT_TRUE(waitUntil([&] { return m_client.state() == QProcess::NotRunning; }, kClientProgramMs));
    const QByteArray out = m_client.readAllStandardOutput();
    const QByteArray err = m_client.readAllStandardError();
    EXPECT_EQ(m_client.exitStatus(), QProcess::NormalExit) << err.right(2000).toStdString();
    EXPECT_EQ(m_client.exitCode(), 0) << out.toStdString() << err.right(2000).toStdString();
    EXPECT_TRUE(out.contains("library path " + QFileInfo(m_dir.path()).canonicalFilePath().toUtf8() + "/plugins\n"))
        << out.toStdString();
    EXPECT_FALSE(out.contains("library path " + QFileInfo(elsewhere.path()).canonicalFilePath().toUtf8() + "/plugins"))
        << out.toStdString();
    EXPECT_TRUE(out.contains("lobby shown")) << out.toStdString();
    EXPECT_TRUE(out.contains("quit picked")) << out.toStdString();
    EXPECT_TRUE(out.contains("engine released")) << out.toStdString();
    EXPECT_FALSE(QFile::exists(m_dir.path() + "/core.dmp"));
    ASSERT_EQ(logs().size(), 2) << logs().join(",").toStdString();
    const QByteArray run = log(logs()[0]);
    EXPECT_TRUE(run.contains("loginframe::uninit")) << run.toStdString();
    EXPECT_FALSE(run.contains("program end.")) << run.toStdString();
    const QByteArray last = log(logs()[1]);
    EXPECT_EQ(last.count("\n["), 1) << "only the last line: " << last.toStdString();
    EXPECT_TRUE(last.trimmed().endsWith("program end.")) << last.toStdString();

    // The lock is free: a copy started in the same runtime folder, under the program's own
    // names, is the one instance.
    QProcess next;
    QProcessEnvironment env = m_client.processEnvironment();
    next.setProcessEnvironment(env);
    const SingleInstanceOptions program;
    next.start(probe("signin_probe"), {"0", program.mutexName, program.pipeName});
    QByteArray seen;
    EXPECT_TRUE(waitLine(next, "result 0", &seen)) << seen.toStdString();
    EXPECT_TRUE(waitLine(next, "serving", &seen)) << seen.toStdString();
    next.kill();
    waitForEnd(next, 5000);
}

}  // namespace
