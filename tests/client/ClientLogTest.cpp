/*
 * Runs the client's log against real files in a temporary application folder. The fixture makes
 * logMessageHandler Qt's message handler and gives the log a clock that stands still until a test
 * moves it, so file names and ages are known beforehand. Texts go in through the LOG_LINE macros,
 * qWarning() or writeLog() and are read back from currentLogFilePath(). The handler, the open file
 * and the clock belong to the whole process, so each test has to put them back. The function name
 * test at the end needs none of this and only compares strings.
 */
#include "ClientLog.h"
#include "ClientTestSupport.h"
#include "LogLine.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <gtest/gtest.h>

#include <ovkengine/ovk_test_control.h>

#include <sys/stat.h>
#include <utime.h>

namespace {

const QDateTime kStart(QDate(2020, 3, 5), QTime(9, 15, 2));

// A file that cannot be opened reads as empty text, so a test that looks for something absent must
// first check that the text is not empty.
QString readText(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// There is no Q_OBJECT here, so Qt reports the class name of the base; that is why the expected
// line has QObject(0x...) while the function part says LoggingObject::say.
class LoggingObject : public QObject
{
public:
    void say(const QString& what) { LOG_LINE << "object says" << what; }
};

// Not a QObject, so its log line carries the bare address with no class name.
struct PlainObject {
    void say() { LOG_LINE << "plain says"; }
};

void freeFunctionSays()
{
    LOG_LINE_FN << "free says";
}

// Runs with the client's log as the process's message handler, on a fixed clock.
class ClientLogTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Closes a file an earlier test may have left open, so the next text opens one in this
        // test's folder.
        closeLogFile();
        // The lambda reads the member at each call, so a test moves time just by assigning to now.
        // It holds this, which is why TearDown() has to remove it before the fixture is gone.
        setLogClock([this] { return now; });
        previous = qInstallMessageHandler(logMessageHandler);
    }
    void TearDown() override
    {
        // The handler goes first: a text written after closeLogFile() opens a new file, so a late
        // message could undo the closing.
        qInstallMessageHandler(previous);
        closeLogFile();
        setLogClock(nullptr);
    }
    QString logFolder() const { return QDir::cleanPath(app.path("custom/logs")) + "/"; }

    // Made before SetUp() and destroyed after TearDown(), so the folder is there for as long as
    // the log can write to it.
    TempAppDir app;
    QDateTime now = kStart;
    QtMessageHandler previous = nullptr;
};

void setModified(const QString& path, const QDateTime& when)
{
    struct utimbuf times;
    times.actime = times.modtime = time_t(when.toSecsSinceEpoch());
    // ASSERT_EQ leaves only this helper; the calling test is marked as failed but goes on.
    ASSERT_EQ(utime(QFile::encodeName(path).constData(), &times), 0);
}

}  // namespace

TEST_F(ClientLogTest, OneFilePerStartNamedByTheClock)
{
    // The engine's call log outlives a single test; emptied here, it must hold exactly the one
    // setLogParams call that openLogFile() makes.
    vexo::ovk::test::clearCallLog();
    ASSERT_TRUE(openLogFile());
    EXPECT_EQ(QFileInfo(currentLogFilePath()).absoluteFilePath(),
              QFileInfo(logFolder() + "2020-03-05_091502.txt").absoluteFilePath());
    // The engine's own log goes into the same folder, named by the same moment.
    const auto calls = vexo::ovk::test::callsNamed("IOVKEngine::setLogParams");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_NE(calls[0].args.find("ovk_demo_2020-03-05_091502.log"), std::string::npos) << calls[0].args;
    EXPECT_NE(calls[0].args.find("custom/logs/"), std::string::npos) << calls[0].args;

    LoggingObject object;
    object.say("hello");
    PlainObject plain;
    plain.say();
    freeFunctionSays();
    qWarning("a bare warning");

    const QString text = readText(currentLogFilePath());
    const QString date = "\"[^\"]+\"";
    const QString time = "\"\\d\\d:\\d\\d:\\d\\d\"";
    // Without the multiline option ^ matches only at the very start, so this must be the file's
    // first entry, and even that one begins with a line break. The other two patterns may match
    // anywhere.
    const QRegularExpression objectLine("^\\n\\[ " + date + " : " + time
                                        + " : LoggingObject::say : \\d+ : QObject\\(0x[0-9a-f]+\\) \\]\\n object says \"hello\"");
    const QRegularExpression plainLine("\\n\\[ " + date + " : " + time
                                       + " : PlainObject::say : \\d+ : 0x[0-9a-f]+ \\]\\n plain says");
    // A free function has no object to name, so the last field stays empty and the bracket follows
    // its colon.
    const QRegularExpression freeLine("\\n\\[ " + date + " : " + time + " : freeFunctionSays : \\d+ : \\]\\n free says");
    EXPECT_TRUE(objectLine.match(text).hasMatch()) << text.toStdString();
    EXPECT_TRUE(plainLine.match(text).hasMatch()) << text.toStdString();
    EXPECT_TRUE(freeLine.match(text).hasMatch()) << text.toStdString();
    // A message without the prefix is written as it is, with no line break added.
    EXPECT_TRUE(text.endsWith("free says" "a bare warning")) << text.toStdString();
}

TEST_F(ClientLogTest, StartingTwiceInOneSecondContinuesTheFile)
{
    ASSERT_TRUE(openLogFile());
    // The clock has not moved, so the second start arrives at the same file name and must add to
    // the file instead of emptying it.
    writeLog("first run");
    closeLogFile();
    ASSERT_TRUE(openLogFile());
    writeLog(" second run");
    EXPECT_EQ(readText(currentLogFilePath()), QString("first run second run"));

    // A line written after the file was closed opens a new one, named by its own moment.
    closeLogFile();
    now = kStart.addSecs(3);
    writeLog("program end.");
    EXPECT_TRUE(currentLogFilePath().endsWith("2020-03-05_091505.txt"));
    EXPECT_EQ(readText(currentLogFilePath()), QString("program end."));
}

TEST_F(ClientLogTest, RemovesFilesOlderThanSevenDaysOnly)
{
    QDir().mkpath(logFolder() + "sub");
    // The limit is 7 * 24 = 168 hours: a file of 169 hours goes, one of 167 stays. Age comes from
    // the modification time and not from the name, so "notes" is removed too. The 30-day-old file
    // in "sub" stays because subfolders are not entered.
    const struct { const char* name; int ageHours; bool kept; } files[] = {
        {"2020-02-20_100000.txt", 14 * 24, false},
        {"ovk_demo_2020-02-26_100000.log", 7 * 24 + 1, false},
        {"notes", 8 * 24, false},
        {"2020-02-27_100000.txt", 7 * 24 - 1, true},
        {"2020-03-05_091502.txt", 0, true},
        {"sub/old.txt", 30 * 24, true},
    };
    for (const auto& f : files) {
        app.write("custom/logs/" + QString(f.name), "x");
        setModified(logFolder() + f.name, kStart.addSecs(-3600 * f.ageHours));
    }
    // Set after the loop, because creating a file in a folder renews the folder's own modification
    // time.
    setModified(logFolder() + "sub", kStart.addDays(-30));

    removeOldLogs();
    for (const auto& f : files)
        EXPECT_EQ(QFile::exists(logFolder() + f.name), f.kept) << f.name;
    EXPECT_TRUE(QDir(logFolder() + "sub").exists());
}

TEST_F(ClientLogTest, UnwritableFolderDropsTextsWithoutFailing)
{
    // A plain file where the folder should be: the folder cannot be made.
    app.write("custom/logs", "in the way");
    EXPECT_FALSE(openLogFile());
    // With no file open each text tries to open one again; the failure must stay silent and leave
    // the plain file as it was.
    writeLog("dropped");
    LOG_LINE_FN << "also dropped";
    EXPECT_EQ(readText(app.path("custom/logs")), QString("in the way"));
    removeOldLogs();
}

// An address that signs its holder in reaches neither the log file nor the console, whoever
// quotes it (Qt itself does when it finds no browser for the administration page).
TEST_F(ClientLogTest, AddressSecretsReachNeitherTheFileNorTheConsole)
{
    const QString secret = "S3ss10nS3cr3t";
    // The hidden part ends at the quote or at the next &, so "&b=2" stays readable. The last row
    // has the word but no address around it and passes unchanged.
    const struct {
        QString line;
        QString shown;
    } cases[] = {
        {"Unable to detect a web browser to launch 'http://127.0.0.1:18080/my_admin?sso=" + secret + "'",
         "Unable to detect a web browser to launch 'http://127.0.0.1:18080/my_admin?sso=<hidden>'"},
        {"http://h/x?a=1&token=" + secret + "&b=2", "http://h/x?a=1&token=<hidden>&b=2"},
        {"http://h/cluster_admin?sso=" + secret, "http://h/cluster_admin?sso=<hidden>"},
        {"no address here, sso= alone", "no address here, sso= alone"},
    };
    ASSERT_TRUE(openLogFile());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line.toStdString());
        EXPECT_EQ(hideAddressSecrets(c.line), c.shown);
        // Captured for each row, so a failure shows which line let the secret through to the
        // console.
        testing::internal::CaptureStderr();
        qWarning().noquote() << c.line;
        const std::string console = testing::internal::GetCapturedStderr();
        EXPECT_EQ(console.find(secret.toStdString()), std::string::npos) << console;
    }
    const QString file = readText(currentLogFilePath());
    // Needed because an unreadable file also comes back empty, and the next check would then pass
    // without proving anything.
    EXPECT_FALSE(file.isEmpty());
    EXPECT_FALSE(file.contains(secret)) << file.toStdString();
}

TEST(LogLineFunctionName, ClassAndMethodOutOfTheSignature)
{
    // The signatures differ by compiler: GCC writes {anonymous}, Clang (anonymous namespace), and
    // both are dropped while a named namespace such as ns stays. A return type may hold spaces,
    // commas and :: of its own, operator() has brackets before its parameter list, and a lambda is
    // reported as the method around it.
    const struct { const char* pretty; const char* name; } cases[] = {
        {"void CRoomProfile::SetRoomID(const QString&)", "CRoomProfile::SetRoomID"},
        {"static CRoomProfile* CRoomProfile::Instance()", "CRoomProfile::Instance"},
        {"const QString& CRoomProfile::getSiteUrl() const", "CRoomProfile::getSiteUrl"},
        {"virtual void initworker::onInitResult(vexo::ovk::Result)", "initworker::onInitResult"},
        {"initworker::initworker(QObject*)", "initworker::initworker"},
        {"std::map<int, std::basic_string<char> > ns::A::f(int)", "ns::A::f"},
        {"void freeFunctionSays()", "freeFunctionSays"},
        {"CRoomProfile::UpdateParams(const ParamInfo&)::<lambda()>", "CRoomProfile::UpdateParams"},
        {"void Widget::operator()(int)", "Widget::operator()"},
        {"void {anonymous}::helper(int)", "helper"},
        {"void (anonymous namespace)::LoggingObject::say(const QString &)", "LoggingObject::say"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(logline::functionName(c.pretty), QString(c.name)) << c.pretty;
}
