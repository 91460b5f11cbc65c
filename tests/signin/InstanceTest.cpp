#include "SigninSupport.h"
#include "test_util.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <os/LaunchPipe.h>

namespace {

QString probe(const char* name)
{
    return QString::fromStdString(testutil::binaryDir()) + "/bin/" + name;
}

// Reads the child's lines until one equals line.
bool waitLine(QProcess& p, const QByteArray& line, QByteArray* seen = nullptr, int timeoutMs = 10000)
{
    QByteArray all;
    const bool ok = waitUntil(
        [&] {
            all += p.readAllStandardOutput();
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
    first.start(probe("signin_probe"), {"0"});
    ASSERT_TRUE(waitLine(first, "serving"));

    // The user keeps the running copy: the new one ends at once, the first goes on.
    QProcess kept;
    kept.start(probe("signin_probe"), {"0"});
    ASSERT_TRUE(kept.waitForFinished(10000));
    EXPECT_EQ(kept.exitCode(), 1);
    EXPECT_TRUE(kept.readAllStandardOutput().contains("result 1"));
    EXPECT_EQ(first.state(), QProcess::Running);

    // The user replaces it: the first copy is told to quit, and the new one takes over the
    // mutex and the launch socket.
    QProcess second;
    second.start(probe("signin_probe"), {"1"});
    QByteArray seen;
    ASSERT_TRUE(waitLine(first, "quit by uninstall", &seen)) << seen.toStdString();
    ASSERT_TRUE(first.waitForFinished(10000));
    EXPECT_EQ(first.exitCode(), 0);
    ASSERT_TRUE(waitLine(second, "serving", &seen)) << seen.toStdString();
    EXPECT_TRUE(seen.contains("result 0"));

    ASSERT_EQ(osplat::sendLaunchMessage("Talvane", "uninstall=true"), osplat::SendOk);
    ASSERT_TRUE(second.waitForFinished(10000));
    EXPECT_EQ(second.exitCode(), 0);
}

TEST(SingleInstance, RunningCopyWithoutSocketLeavesTheNewOneBesideIt)
{
    QProcess holder;
    holder.start(probe("os_probe"), {"hold", "zorv::ovk::Talvane3.0.0"});
    ASSERT_TRUE(waitLine(holder, "owned"));
    QProcess next;
    next.start(probe("signin_probe"), {"1"});
    ASSERT_TRUE(next.waitForFinished(10000));
    const QByteArray out = next.readAllStandardOutput();
    EXPECT_TRUE(out.contains("connect the namedPipe failed!")) << out.toStdString();
    EXPECT_TRUE(out.contains("result 0"));
    EXPECT_TRUE(out.contains("beside"));
    holder.closeWriteChannel();
    EXPECT_TRUE(holder.waitForFinished(5000));
}

// The client program itself, told to quit from its command line: it ends cleanly, and its last
// log line lands in the run's own log file instead of opening a new one.
TEST(ClientProgram, QuitsCleanlyAndWritesTheLastLineIntoItsOwnLog)
{
    QTemporaryDir dir;
    const QString bin = QString::fromStdString(testutil::binaryDir()) + "/bin";
    ASSERT_TRUE(QFile::copy(bin + "/talvane", dir.path() + "/talvane"));
    QFile::setPermissions(dir.path() + "/talvane", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QDir().mkpath(dir.path() + "/custom/qss");
    for (const char* f : {"custom/stringVars.json", "custom/setting.ini", "custom/qss/loginframe.qss"})
        ASSERT_TRUE(QFile::copy(bin + "/" + f, dir.path() + "/" + f)) << f;
    QTemporaryDir runtime;
    QProcess client;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_RUNTIME_DIR", runtime.path());
    env.insert("QT_QPA_PLATFORM", "offscreen");
    client.setProcessEnvironment(env);
    client.setWorkingDirectory(dir.path());
    client.start(dir.path() + "/talvane", {"uninstall=true"});
    ASSERT_TRUE(client.waitForFinished(20000));
    EXPECT_EQ(client.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(client.exitCode(), 0);
    const QStringList logs = QDir(dir.path() + "/custom/logs").entryList({"*.txt"}, QDir::Files);
    ASSERT_EQ(logs.size(), 1) << logs.join(",").toStdString();
    QFile log(dir.path() + "/custom/logs/" + logs[0]);
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    const QByteArray text = log.readAll();
    EXPECT_TRUE(text.contains("program end.")) << text.toStdString();
    EXPECT_TRUE(text.trimmed().endsWith("program end."));
    EXPECT_FALSE(QFile::exists(dir.path() + "/core.dmp"));
}

}  // namespace
