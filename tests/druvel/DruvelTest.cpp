#include "LinkLauncher.h"

#include <os/LaunchPipe.h>
#include <os/NamedMutex.h>

#include "test_util.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

#include "qt_event_wait.h"

namespace {

using testutil::waitUntil;

// Waits for the machine: the launcher or the client it starts running to its end, or writing.
constexpr int kProgramMs = 60000;

const QString kPrefix = "talvanemeet://";  // 14 characters

TEST(DruvelText, LinkCuts)
{
    struct Case {
        const char* name;
        QString link;
        QString text;
    };
    const std::vector<Case> cases = {
        {"twenty characters", kPrefix + "abcdef", "abcde"},
        {"fifteen characters", kPrefix + "/", ""},
        {"prefix only", kPrefix, ""},
        {"shorter", "abc", ""},
        {"too long", kPrefix + QString(300, 'x'), QString(255 - 14 - 1, 'x')},
        {"at the limit", kPrefix + QString(240, 'x') + "/", QString(240, 'x')},
        {"one past the limit", kPrefix + QString(240, 'x') + "y/", QString(240, 'x')},
        // The link is read back line by line: its last line is the one that counts.
        {"over two lines", "junk\n" + kPrefix + "abcdef", "abcde"},
        {"with a closing line break", kPrefix + "abcdef\n", "abcde"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(druvel::linkText(c.link), c.text);
    }
}

TEST(DruvelText, OnlyLinkKeysPass)
{
    const druvel::Pairs pairs =
        druvel::linkPairs("id=1&uninstall=true&name=a b&x=y&pwd=s&&bad&a=b=c&isOpenVideo=true&sessionId=q&isOpenAudio=false");
    EXPECT_EQ(druvel::joinPairs(pairs), QString("id=1&name=a b&pwd=s&isOpenVideo=true&sessionId=q&isOpenAudio=false"));
    EXPECT_EQ(druvel::printable(pairs), QString("id=1&name=a b&pwd=<1 chars>&isOpenVideo=true&sessionId=<1 chars>&isOpenAudio=false"));
}

// The client's name is the last line of ProgramName.txt as it stands: blanks are part of it, and
// a name with a folder in it is taken as written (the launcher puts its own folder before it).
TEST(DruvelText, ProgramNameIsTheFilesLastLine)
{
    QTemporaryDir dir;
    const QString file = dir.path() + "/ProgramName.txt";
    struct Case {
        const char* name;
        QByteArray content;
        QString expected;
    };
    const std::vector<Case> cases = {
        {"with line break", "talvane\n", "talvane"},
        {"with a Windows line break", "talvane\r\n", "talvane"},
        {"last line wins", "old\ntalvane", "talvane"},
        {"blanks kept", " talvane \n", " talvane "},
        {"a folder in the name", "sub/talvane\n", "sub/talvane"},
        {"name at the limit", QByteArray(255, 'n') + "\n", QString(255, 'n')},
        {"name one past the limit", QByteArray(256, 'n') + "\n", QString(255, 'n')},
        {"empty", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(c.content);
        f.close();
        EXPECT_EQ(druvel::clientName(file), c.expected);
    }
    EXPECT_EQ(druvel::clientName(dir.path() + "/missing.txt"), QString());
}

TEST(DruvelText, RunningProcessIsFoundByItsFileName)
{
    const QString self = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
    EXPECT_TRUE(druvel::isProcessRunning(self));
    EXPECT_TRUE(druvel::isProcessRunning(self.toUpper()));
    EXPECT_FALSE(druvel::isProcessRunning("no-such-program-here"));
    EXPECT_FALSE(druvel::isProcessRunning(QString()));
}

// A program started from a file that has since been replaced (an update while it runs) still
// counts as running under its name: the kernel marks its file " (deleted)".
TEST(DruvelText, RunningProgramWhoseFileWasReplacedIsFound)
{
    QTemporaryDir dir;
    const QString name = "replaced_client";
    const QString file = dir.path() + "/" + name;
    ASSERT_TRUE(QFile::copy("/bin/sleep", file));
    QFile::setPermissions(file, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QProcess running;
    running.start(file, {"60"});
    ASSERT_TRUE(running.waitForStarted());
    ASSERT_TRUE(druvel::isProcessRunning(name));
    // Replaced as an update does it: the old file removed, a new one in its place, and with none.
    ASSERT_TRUE(QFile::remove(file));
    const QString exe = QFileInfo(QStringLiteral("/proc/%1/exe").arg(running.processId())).symLinkTarget();
    EXPECT_TRUE(exe.endsWith(" (deleted)")) << exe.toStdString();
    EXPECT_TRUE(druvel::isProcessRunning(name));
    EXPECT_TRUE(druvel::isProcessRunning(name.toUpper()));
    ASSERT_TRUE(QFile::copy("/bin/sleep", file));
    EXPECT_TRUE(druvel::isProcessRunning(name));
    EXPECT_FALSE(druvel::isProcessRunning(name + " (deleted)"));
    running.kill();
    ASSERT_TRUE(running.waitForFinished(kProgramMs));
    EXPECT_FALSE(druvel::isProcessRunning(name));
}

// The launcher copied into a folder of its own, with the runtime folder of the test.
class DruvelProgram : public ::testing::Test
{
protected:
    void SetUp() override
    {
        QFile::setPermissions(m_runtime.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        m_oldRuntime = qgetenv("XDG_RUNTIME_DIR");
        qputenv("XDG_RUNTIME_DIR", m_runtime.path().toLocal8Bit());
        // The launcher writes to the client's own socket name: only this folder keeps it from a
        // client the user runs.
        ASSERT_EQ(QFileInfo(osplat::runtimeFolder()).canonicalFilePath(), QFileInfo(m_runtime.path()).canonicalFilePath());
        const QString built = QString::fromStdString(testutil::binaryDir()) + "/bin/Druvel";
        ASSERT_TRUE(QFile::copy(built, path("Druvel")));
        QFile::setPermissions(path("Druvel"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    void TearDown() override { qputenv("XDG_RUNTIME_DIR", m_oldRuntime); }

    QString path(const QString& name) const { return m_dir.path() + "/" + name; }
    void write(const QString& name, const QByteArray& bytes, bool exec = false) const
    {
        QFile f(path(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
        f.close();
        if (exec)
            f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    QByteArray read(const QString& name) const
    {
        QFile f(path(name));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    // Runs the launcher (by default the copy) in the test's working folder while this thread
    // keeps serving its events; its standard output.
    QString run(const QStringList& args, const QString& program = QString())
    {
        QProcess p;
        p.setWorkingDirectory(m_cwd.path());
        p.start(program.isEmpty() ? path("Druvel") : program, args);
        EXPECT_TRUE(p.waitForStarted());
        EXPECT_TRUE(waitUntil([&] { return p.state() == QProcess::NotRunning; }, kProgramMs));
        EXPECT_EQ(p.exitCode(), 0);
        return QString::fromLocal8Bit(p.readAllStandardOutput());
    }

    QTemporaryDir m_dir;
    // The folder the launcher is started in, as a browser or desktop starts a link handler in
    // a folder of its own.
    QTemporaryDir m_cwd;
    QTemporaryDir m_runtime;
    QByteArray m_oldRuntime;
};

TEST_F(DruvelProgram, WithoutAClientItStartsOneWithAnArgumentPerPair)
{
    write("ProgramName.txt", "fake_client\n");
    write("fake_client",
          "#!/bin/sh\nfor a in \"$@\"; do echo \"arg:$a\"; done > \"$(dirname \"$0\")/started.tmp\"\n"
          "echo \"pwd-env:$TALVANE_LINK_PWD\" >> \"$(dirname \"$0\")/started.tmp\"\n"
          "echo \"cwd:$(pwd -P)\" >> \"$(dirname \"$0\")/started.tmp\"\n"
          "mv \"$(dirname \"$0\")/started.tmp\" \"$(dirname \"$0\")/started.txt\"\n",
          true);
    write("argv.txt", "left by an older launcher: pwd=old\n");
    const QString out = run({kPrefix + "id=123&name=a b;touch x&pwd=secret&uninstall=true/"});
    EXPECT_TRUE(out.contains(QStringLiteral("未找到fake_client"))) << out.toStdString();
    ASSERT_TRUE(waitUntil([&] { return QFile::exists(path("started.txt")); }, kProgramMs));
    // The client runs in the folder the launcher was started in.
    const QByteArray cwd = QFileInfo(m_cwd.path()).canonicalFilePath().toLocal8Bit();
    EXPECT_EQ(read("started.txt"),
              QByteArray("arg:id=123\narg:name=a b;touch x\npwd-env:secret\ncwd:") + cwd + "\n");
    EXPECT_FALSE(QFile::exists(path("x")));
    EXPECT_FALSE(QFile::exists(m_cwd.path() + "/x"));
    EXPECT_EQ(read("argv.txt"), QByteArray());
}

// Without ProgramName.txt there is no client to start: nothing starts (not even a window on the
// launcher's folder), and the scratch file is left empty.
TEST_F(DruvelProgram, WithoutProgramNameNothingStarts)
{
    const QString out = run({kPrefix + "id=1/"});
    EXPECT_TRUE(out.contains(QStringLiteral("未找到"))) << out.toStdString();
    EXPECT_EQ(QDir(m_dir.path()).entryList(QDir::Files, QDir::Name | QDir::IgnoreCase), (QStringList{"argv.txt", "Druvel"}));
    EXPECT_EQ(read("argv.txt"), QByteArray());
    EXPECT_TRUE(QDir(m_cwd.path()).entryList(QDir::Files).isEmpty());
}

// A client that cannot be started (its program is missing) is only told as not running: the
// failed start adds no line of its own.
TEST_F(DruvelProgram, AClientThatCannotStartIsToldOnceAsNotFound)
{
    write("ProgramName.txt", "ghost_client\n");
    const QString out = run({kPrefix + "id=1/"});
    EXPECT_EQ(out, QStringLiteral("未找到ghost_client\n"));
}

// A launcher under another file name still reads ProgramName.txt beside itself and starts the
// client named there; a ProgramName.txt and a program in the folder it was started in are never
// used.
TEST_F(DruvelProgram, ARenamedLauncherStillUsesItsOwnFolder)
{
    const QByteArray marker = "#!/bin/sh\necho started > \"$(dirname \"$0\")/$(basename \"$0\").ran\"\n";
    write("ProgramName.txt", "own_client\n");
    write("own_client", marker, true);
    ASSERT_TRUE(QFile::rename(path("Druvel"), path("LinkOpener")));
    QFile planted(m_cwd.path() + "/ProgramName.txt");
    ASSERT_TRUE(planted.open(QIODevice::WriteOnly));
    planted.write("planted_client\n");
    planted.close();
    QFile plantedProgram(m_cwd.path() + "/planted_client");
    ASSERT_TRUE(plantedProgram.open(QIODevice::WriteOnly));
    plantedProgram.write(marker);
    plantedProgram.close();
    plantedProgram.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    const QString out = run({kPrefix + "id=1/"}, path("LinkOpener"));
    EXPECT_TRUE(out.contains(QStringLiteral("未找到own_client"))) << out.toStdString();
    EXPECT_TRUE(waitUntil([&] { return QFile::exists(path("own_client.ran")); }, kProgramMs));
    EXPECT_FALSE(QFile::exists(m_cwd.path() + "/planted_client.ran"));
    EXPECT_FALSE(QFile::exists(m_cwd.path() + "/argv.txt"));
}

TEST_F(DruvelProgram, WithARunningClientItWritesToItsSocket)
{
    // This test program plays the running client.
    write("ProgramName.txt", QFileInfo(QCoreApplication::applicationFilePath()).fileName().toLocal8Bit());
    osplat::LaunchPipeServer server("Talvane");
    ASSERT_TRUE(server.listen());
    QSignalSpy spy(&server, &osplat::LaunchPipeServer::messageReceived);
    const QString out = run({kPrefix + "id=123456&name=guest&pwd=secret&uninstall=true/"});
    ASSERT_TRUE(waitUntil([&] { return spy.size() == 1; }));
    EXPECT_EQ(spy.at(0).at(0).toByteArray(), QByteArray("id=123456&name=guest&pwd=secret"));
    EXPECT_TRUE(out.contains(QStringLiteral("正在运行"))) << out.toStdString();
    EXPECT_TRUE(out.contains("put in id=123456&name=guest&pwd=<6 chars>")) << out.toStdString();
    EXPECT_FALSE(out.contains("secret"));

    // No argument: an empty message, which the client ignores; the scratch file, which no link
    // passes through then, is left as it is.
    write("argv.txt", "kept");
    spy.clear();
    const QString bare = run({});
    EXPECT_TRUE(bare.contains(QStringLiteral("未接收到参数")));
    ASSERT_TRUE(waitUntil([&] { return spy.size() == 1; }));
    EXPECT_EQ(spy.at(0).at(0).toByteArray(), QByteArray());
    EXPECT_EQ(read("argv.txt"), QByteArray("kept"));
}

// The launcher as built, in the build's bin/: it finds the client's program name beside itself.
// A stand-in runs under that name, so that the launcher hands the link over instead of starting
// the real client.
TEST_F(DruvelProgram, BuiltLauncherFindsTheClientBesideIt)
{
    const QString client = QStringLiteral(CLIENT_FILE_NAME);
    if (client.isEmpty())
        GTEST_SKIP() << "the client is not part of this build";
    const QString built = QString::fromStdString(testutil::binaryDir()) + "/bin/Druvel";
    ASSERT_TRUE(QFile::copy("/bin/sleep", path(client)));
    QFile::setPermissions(path(client), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QProcess standIn;
    standIn.start(path(client), {"60"});
    ASSERT_TRUE(standIn.waitForStarted());
    osplat::LaunchPipeServer server("Talvane");
    ASSERT_TRUE(server.listen());
    QSignalSpy spy(&server, &osplat::LaunchPipeServer::messageReceived);

    const QString out = run({kPrefix + "id=424242&name=guest/"}, built);
    EXPECT_TRUE(out.contains(client + QStringLiteral("正在运行"))) << out.toStdString();
    EXPECT_TRUE(waitUntil([&] { return spy.size() == 1; })) << out.toStdString();
    if (spy.size() == 1) {
        EXPECT_EQ(spy.at(0).at(0).toByteArray(), QByteArray("id=424242&name=guest"));
    }
    standIn.kill();
    standIn.waitForFinished(5000);
}

TEST_F(DruvelProgram, RunningClientWithoutSocket)
{
    write("ProgramName.txt", QFileInfo(QCoreApplication::applicationFilePath()).fileName().toLocal8Bit());
    const QString out = run({kPrefix + "id=1/"});
    EXPECT_TRUE(out.contains("connect the namedPipe failed!")) << out.toStdString();
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
