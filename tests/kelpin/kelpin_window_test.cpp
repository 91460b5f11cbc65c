// The converter program's window, worker and command line, driven in-process against the test
// converter of fake_converter.h.
#include "Kelpin.h"
#include "KelpinArgs.h"
#include "RecordingLock.h"
#include "StopSignals.h"
#include "fake_converter.h"
#include "scripted_prompts.h"
#include "stderr_capture.h"

#include "qt_event_wait.h"
#include "test_util.h"
#include "url_catcher.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QUrl>
#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <utility>
#include <vector>

#include <chrono>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

using testutil::waitUntil;

QString writeRecording(const QString& dir, const QString& name, const QByteArray& behaviour)
{
    const QString path = dir + "/" + name;
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
    f.write(behaviour + "\n");
    return path;
}

QByteArray fileBytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

class KelpinWindow : public ::testing::Test {
protected:
    void SetUp() override
    {
        fakeconv::reset();
        ASSERT_TRUE(tmp.isValid());
        dir = tmp.path();
    }

    std::unique_ptr<Kelpin> makeWindow(const QStringList& args)
    {
        auto w = std::make_unique<Kelpin>(fakeconv::functions(), &prompts);
        w->setArguments(kelpin::parseArguments(QStringList{"Kelpin"} + args));
        return w;
    }

    // Runs a progress-only batch to its end.
    std::unique_ptr<Kelpin> runBatch(const QStringList& files, const QStringList& more = {})
    {
        auto w = makeWindow(QStringList{"--multiKpx=" + files.join('&'), "--progress-only=true"} + more);
        QSignalSpy ended(w.get(), &Kelpin::sig_batch_ended);
        w->showStartPage();
        EXPECT_TRUE(waitUntil([&] { return ended.count() == 1; }));
        return w;
    }

    QTemporaryDir tmp;
    QString dir;
    ScriptedPrompts prompts;
    UrlCatcher desktop{QStringLiteral("file")};
};

TEST(KelpinArgs, KeyValuePairs)
{
    const auto map = kelpin::parseArguments({"Kelpin", "--multiKpx=/r/a=b.kpx&/r/c.kpx", "--progress-only=TRUE",
                                             "plain", "=novalue", "--addTimeStamp=", "--cmd=t2m"});
    EXPECT_EQ(map.value("--multiKpx"), "/r/a=b.kpx&/r/c.kpx");
    EXPECT_TRUE(kelpin::isTrue(map.value("--progress-only")));
    EXPECT_TRUE(map.contains("--addTimeStamp"));
    EXPECT_EQ(map.value("--addTimeStamp"), "");
    EXPECT_EQ(map.value("--cmd"), "t2m");
    EXPECT_FALSE(map.contains("plain"));
    EXPECT_FALSE(map.contains(""));
    EXPECT_EQ(map.size(), 4);
    EXPECT_FALSE(kelpin::isTrue("yes"));
    EXPECT_FALSE(kelpin::isTrue(""));
}

TEST(KelpinArgs, RecordingListKeepsNamesWithAmpersands)
{
    QTemporaryDir tmp;
    const QString d = tmp.path();
    const QString a = writeRecording(d, "a.kpx", "ok");
    const QString ab = writeRecording(d, "a.kpx&b.kpx", "ok");
    const QString amp = writeRecording(d, "x & y.kpx", "ok");
    QDir().mkdir(d + "/f&g");
    const QString inFolder = writeRecording(d + "/f&g", "h.kpx", "ok");
    struct Case {
        const char* name;
        QString list;
        QStringList files;
    };
    const std::vector<Case> cases = {
        {"plain", a + "&" + amp, {a, amp}},
        {"name with ampersand", amp + "&" + a, {amp, a}},
        {"longest existing name wins", a + "&" + ab, {a, ab}},
        {"folder with ampersand", inFolder + "&" + a, {inFolder, a}},
        {"empty entries stay", "&" + a + "&&", {"", a, "", ""}},
        {"missing stays one entry", d + "/none.kpx&" + a, {d + "/none.kpx", a}},
        {"missing with ampersands stays whole", d + "/f&g/no&ne.kpx&" + a + "&rel&&" + d + "/x&y",
         {d + "/f&g/no&ne.kpx", a, "rel", "", d + "/x&y"}},
        {"single", a, {a}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(kelpin::splitRecordingList(c.list), c.files);
    }
}

TEST_F(KelpinWindow, ConvertsBatchListsEachAndOpensFolder)
{
    const QString a = writeRecording(dir, "a.kpx", "ok");
    const QString b = writeRecording(dir, "b.x.kpx", "ok");
    auto w = runBatch({a, b}, {"--addTimeStamp=True"});

    EXPECT_EQ(w->done(), 2);
    EXPECT_EQ(w->failed(), 0);
    EXPECT_EQ(fileBytes(dir + "/trans.txt"), QByteArray("a.kpx\nb.x.kpx\n"));
    EXPECT_EQ(fileBytes(dir + "/a.mp4"), QByteArray("converted"));
    EXPECT_EQ(fileBytes(dir + "/b.x.mp4"), QByteArray("converted"));
    EXPECT_TRUE(prompts.warnings.isEmpty()) << prompts.warnings.join('|').toStdString();
    ASSERT_EQ(desktop.urls.size(), 1);
    EXPECT_EQ(desktop.urls.first(), QUrl::fromLocalFile(QFileInfo(dir).absoluteFilePath()));

    const auto calls = fakeconv::calls();
    ASSERT_EQ(calls.size(), 2u);
    for (const auto& c : calls) {
        EXPECT_FALSE(c.audioOnly) << "an MP4 of the meeting's sound alone";
        EXPECT_TRUE(c.timestamp);
        EXPECT_TRUE(c.mixSoleVideo);
        EXPECT_TRUE(c.scaleScreenv);
        EXPECT_FALSE(c.videoCrop);
        EXPECT_TRUE(c.destroyed);
        EXPECT_FALSE(c.cancelled);
    }
    EXPECT_EQ(calls[1].output, QFile::encodeName(dir + "/b.x.mp4").toStdString());
    auto* sucTip = w->findChild<QLabel*>("label_sucTip");
    ASSERT_TRUE(sucTip);
    EXPECT_EQ(sucTip->text(), "2/2");
}

TEST_F(KelpinWindow, FullProgressShowsAsHundred)
{
    const QString a = writeRecording(dir, "a.kpx", "ok");
    auto w = runBatch({a});
    auto* bar = w->findChild<QProgressBar*>("progressBar_3");
    auto* percent = w->findChild<QLabel*>("label_percent");
    ASSERT_TRUE(bar && percent);
    EXPECT_EQ(bar->value(), 100);
    EXPECT_EQ(percent->text(), "100%");
}

// What the progress page put on the screen: the count and the percentage beside it, as painted,
// in order and without repeats; painted texts are what the user saw, whatever the labels hold
// later.
class PaintedProgress : public QObject
{
public:
    explicit PaintedProgress(QWidget* window)
        : count_(window->findChild<QLabel*>("label_sucTip")), percent_(window->findChild<QLabel*>("label_percent"))
    {
        if (count_ && percent_) {
            count_->installEventFilter(this);
            percent_->installEventFilter(this);
        }
    }
    bool valid() const { return count_ && percent_; }
    bool eventFilter(QObject*, QEvent* e) override
    {
        if (e->type() == QEvent::Paint) {
            const std::pair<std::string, std::string> now(count_->text().toStdString(), percent_->text().toStdString());
            if (shown.empty() || shown.back() != now)
                shown.push_back(now);
        }
        return false;
    }
    std::string describe() const
    {
        std::string out;
        for (const auto& p : shown)
            out += " [" + p.first + " " + p.second + "]";
        return out;
    }
    std::vector<std::pair<std::string, std::string>> shown;  // (count, percentage)

private:
    QLabel* count_;
    QLabel* percent_;
};

// The count of converted recordings moves on when a recording's conversion has ended, and the
// bar is full only then: never 100% beside a count that has not moved. At the batch's end the
// window holds the whole count at 100% (1/1 for one recording).
TEST_F(KelpinWindow, TheCountMovesOnWithTheFullBarWhenARecordingIsConverted)
{
    for (int n : {1, 2}) {
        SCOPED_TRACE(std::to_string(n) + " recordings");
        fakeconv::reset();
        QStringList files;
        for (int i = 0; i < n; ++i)
            files << writeRecording(dir, QString("count%1_%2.kpx").arg(n).arg(i), "ok");
        auto w = makeWindow({"--multiKpx=" + files.join('&'), "--progress-only=true"});
        PaintedProgress painted(w.get());
        ASSERT_TRUE(painted.valid());
        std::vector<std::pair<std::string, std::string>> atEnd;
        std::pair<std::string, std::string> labelsAtEnd;
        QObject::connect(w.get(), &Kelpin::sig_batch_ended, [&] {
            atEnd = painted.shown;
            labelsAtEnd = {w->findChild<QLabel*>("label_sucTip")->text().toStdString(),
                           w->findChild<QLabel*>("label_percent")->text().toStdString()};
        });
        QSignalSpy ended(w.get(), &Kelpin::sig_batch_ended);
        w->showStartPage();
        ASSERT_TRUE(waitUntil([&] { return ended.count() == 1; }));
        EXPECT_EQ(w->done(), n);

        const std::string whole = std::to_string(n) + "/" + std::to_string(n);
        EXPECT_EQ(labelsAtEnd, std::make_pair(whole, std::string("100%")));
        ASSERT_FALSE(atEnd.empty()) << "nothing was painted";
        for (size_t i = 1; i < atEnd.size(); ++i) {
            if (atEnd[i].second == "100%") {
                EXPECT_NE(atEnd[i].first, atEnd[i - 1].first)
                    << "100% beside a count that did not move:" << painted.describe();
            }
        }
    }
}

// A progress-only program ends with its batch: it paints the batch's final count and 100% (a
// quit straight at the batch's end would drop that paint, and the window's last picture would be
// the count before it), shows them for a moment (a second, or the time a test sets) and then
// quits the application's event loop, the window still up, with nothing asked.
TEST_F(KelpinWindow, AProgressOnlyProgramShowsItsFinalCountThenQuits)
{
    const struct {
        int n;
        int finalCountMs;  // 0: the program's own
    } cases[] = {{1, 0}, {2, 300}};
    for (const auto& c : cases) {
        const int n = c.n;
        SCOPED_TRACE(std::to_string(n) + " recordings");
        fakeconv::reset();
        QStringList files;
        for (int i = 0; i < n; ++i)
            files << writeRecording(dir, QString("final%1_%2.kpx").arg(n).arg(i), "ok");
        auto w = makeWindow({"--multiKpx=" + files.join('&'), "--progress-only=true"});
        if (c.finalCountMs > 0)
            w->setFinalCountMs(c.finalCountMs);
        const int shownMs = c.finalCountMs > 0 ? c.finalCountMs : 1000;
        PaintedProgress painted(w.get());
        ASSERT_TRUE(painted.valid());
        QElapsedTimer sinceEnd;
        QObject::connect(w.get(), &Kelpin::sig_batch_ended, [&] { sinceEnd.start(); });
        // A wait for the machine; an exit code of its own tells it from the quit.
        const int kTimedOut = 7;
        QTimer guard;
        guard.setSingleShot(true);
        QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(kTimedOut); });
        guard.start(60000);
        w->showStartPage();
        // The program's own loop, as main runs it.
        EXPECT_EQ(QApplication::exec(), 0) << "the batch's end did not quit";
        ASSERT_TRUE(sinceEnd.isValid()) << "the batch did not end";
        EXPECT_GE(sinceEnd.elapsed(), shownMs) << "the final count was not shown for its time";
        EXPECT_EQ(w->done(), n);
        const std::string whole = std::to_string(n) + "/" + std::to_string(n);
        ASSERT_FALSE(painted.shown.empty()) << "nothing was painted";
        EXPECT_EQ(painted.shown.back(), std::make_pair(whole, std::string("100%"))) << painted.describe();
        EXPECT_TRUE(w->isVisible()) << "the window was closed before the program quit";
        EXPECT_TRUE(prompts.questions.isEmpty()) << "asked: " << prompts.questions.join('|').toStdString();
    }
}

// A batch started by hand (开始转码) ends on its final count too: the progress page shows the
// whole count and 100% for a moment (a second, or the time a test sets) before the choosing page
// comes back, so that the end does not look like an abort where no folder opens. A batch of
// failures shows its count as well (the bar where the failed conversion left it).
TEST_F(KelpinWindow, ABatchStartedByHandShowsItsFinalCountBeforeTheChoosingPage)
{
    const struct {
        const char* name;
        const char* behaviour;
        int finalCountMs;  // 0: the program's own
        const char* count;
        const char* percent;
    } cases[] = {{"converted", "ok", 0, "1/1", "100%"}, {"failed", "fail", 300, "0/1", "40%"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fakeconv::reset();
        const QString rec = writeRecording(dir, QString("byhand_%1.kpx").arg(c.name), c.behaviour);
        auto w = makeWindow({});
        if (c.finalCountMs > 0)
            w->setFinalCountMs(c.finalCountMs);
        const int shownMs = c.finalCountMs > 0 ? c.finalCountMs : 1000;
        w->showStartPage();
        auto* stack = w->findChild<QStackedWidget*>("stackedWidget");
        auto* edit = w->findChild<QLineEdit*>("lineEdit_sourceFile");
        auto* convert = w->findChild<QPushButton*>("btn_convert");
        ASSERT_TRUE(stack && edit && convert);
        PaintedProgress painted(w.get());
        ASSERT_TRUE(painted.valid());
        int pageAtEnd = -1;
        QElapsedTimer sinceEnd;
        QObject::connect(w.get(), &Kelpin::sig_batch_ended, [&] {
            pageAtEnd = stack->currentIndex();
            sinceEnd.start();
        });
        edit->setText(rec);
        convert->click();
        // Waits for the machine.
        ASSERT_TRUE(waitUntil([&] { return sinceEnd.isValid(); }, 60000)) << "the batch did not end";
        EXPECT_EQ(pageAtEnd, 1) << "the choosing page came back with the batch's end";
        ASSERT_TRUE(waitUntil([&] { return stack->currentIndex() == 0; }, 60000)) << "the choosing page never came back";
        EXPECT_GE(sinceEnd.elapsed(), shownMs) << "the final count was not shown for its time";
        ASSERT_FALSE(painted.shown.empty()) << "nothing was painted";
        EXPECT_EQ(painted.shown.back(), std::make_pair(std::string(c.count), std::string(c.percent)))
            << painted.describe();
        EXPECT_TRUE(w->outputDir().isEmpty()) << "the next batch derives its folder again";
        EXPECT_TRUE(w->isVisible());
    }
}

// A second batch started by hand after the first's final count converts on its progress page:
// the first's count does not come back to take the page away, and a close while it converts asks
// first, as any close during a conversion does.
TEST_F(KelpinWindow, ASecondBatchByHandKeepsItsProgressPageAndAsksBeforeAClose)
{
    const QString first = writeRecording(dir, "first.kpx", "ok");
    const QString second = writeRecording(dir, "second.kpx", "hang");
    auto w = makeWindow({});
    const int countMs = 100;
    w->setFinalCountMs(countMs);
    w->showStartPage();
    auto* stack = w->findChild<QStackedWidget*>("stackedWidget");
    auto* edit = w->findChild<QLineEdit*>("lineEdit_sourceFile");
    auto* convert = w->findChild<QPushButton*>("btn_convert");
    ASSERT_TRUE(stack && edit && convert);
    QSignalSpy ended(w.get(), &Kelpin::sig_batch_ended);
    edit->setText(first);
    convert->click();
    ASSERT_TRUE(waitUntil([&] { return ended.count() == 1 && stack->currentIndex() == 0; }, 60000));

    QSignalSpy progress(w->worker(), &CTrans::sig_progress_value);
    edit->setText(second);
    convert->click();
    ASSERT_TRUE(waitUntil([&] { return progress.count() > 0; }, 60000)) << "the second batch did not start";
    // Five times the count's moment: a count that came again would have taken the page by then.
    QTest::qWait(5 * countMs);
    EXPECT_EQ(stack->currentIndex(), 1) << "the second batch lost its progress page";
    EXPECT_FALSE(w->outputDir().isEmpty()) << "the second batch lost its folder";
    prompts.answer = false;
    EXPECT_FALSE(w->close()) << "closed without a question while converting";
    EXPECT_EQ(prompts.questions, QStringList{"是否终止此次转换"});
}

// While the window shows a batch's final count nothing converts any more: closing it asks
// nothing and quits the program then, not once the count's time is over.
TEST_F(KelpinWindow, ClosingOnTheFinalCountAsksNothingAndQuits)
{
    const QString a = writeRecording(dir, "a.kpx", "ok");
    auto w = makeWindow({"--multiKpx=" + a, "--progress-only=true"});
    w->setFinalCountMs(120000);
    bool closed = false;
    QObject::connect(w.get(), &Kelpin::sig_batch_ended, w.get(),
                     [&] { QTimer::singleShot(0, w.get(), [&] { closed = w->close(); }); });
    // A wait for the machine; an exit code of its own tells it from the quit.
    const int kTimedOut = 7;
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(kTimedOut); });
    guard.start(60000);
    w->showStartPage();
    EXPECT_EQ(QApplication::exec(), 0) << "closing the window did not quit";
    EXPECT_TRUE(closed);
    EXPECT_TRUE(prompts.questions.isEmpty()) << "asked: " << prompts.questions.join('|').toStdString();
}

// What the converter's progress reports show: the percentage as reported, 99% at most until the
// recording's MP4 is complete (a report of 100 never shows as 0), and an error (a negative
// report carrying its code) as 0%, never a negative percentage.
TEST_F(KelpinWindow, ProgressReportsShowAsTheBarAndThePercentage)
{
    struct Case {
        int reported;
        int emitted;  // what the worker passes on
        int shown;    // the bar and the percentage beside it
    };
    const std::vector<Case> cases = {{0, 0, 0}, {42, 42, 42}, {99, 99, 99}, {100, 100, 99}, {-1007, 0, 0}, {150, 100, 99}};
    auto w = makeWindow({});
    auto* bar = w->findChild<QProgressBar*>("progressBar_3");
    auto* percent = w->findChild<QLabel*>("label_percent");
    ASSERT_TRUE(bar && percent);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reported);
        QSignalSpy spy(w->worker(), &CTrans::sig_progress_value);
        CTrans::TransferStatus(w->worker(), c.reported);
        ASSERT_EQ(spy.count(), 1);
        EXPECT_EQ(spy.at(0).at(0).toInt(), c.emitted);
        ASSERT_TRUE(waitUntil([&] { return bar->value() == c.shown; }));
        EXPECT_EQ(percent->text(), QString("%1%").arg(c.shown));
        EXPECT_EQ(w->findChild<QStackedWidget*>("stackedWidget")->currentIndex(), 1);
    }
    // Without its worker a report goes nowhere.
    CTrans::TransferStatus(nullptr, 50);
}

// The text each error code of one file shows.
TEST(KelpinErrors, EachCodeHasItsText)
{
    const std::vector<std::pair<int, const char*>> texts = {
        {1, "指定文件不存在，请检查后重试"},
        {2, "文件名或路径不能包含中文字符"},
        {3, "转码失败"},
        {4, "该录制文件正在转码中，请等待转码结束"},
    };
    for (const auto& t : texts) {
        SCOPED_TRACE(t.first);
        EXPECT_EQ(Kelpin::errorText(t.first), QString::fromUtf8(t.second));
    }
}

TEST_F(KelpinWindow, FailedRecordingsAreNotListed)
{
    struct Case {
        const char* behaviour;
        int code;
    };
    const std::vector<Case> cases = {{"fail", 3}, {"early", 3}, {"nocreate", 3}, {"noop", 3}, {"nooutput", 3}, {"missing", 1}};
    QStringList files;
    for (const Case& c : cases) {
        const QString name = QString("%1.kpx").arg(c.behaviour);
        files << (QString(c.behaviour) == "missing" ? dir + "/" + name : writeRecording(dir, name, c.behaviour));
    }
    // An older conversion that the failing run never touched stays.
    ASSERT_TRUE(testutil::writeFile((dir + "/early.mp4").toStdString(), "older"));
    files << writeRecording(dir, "good.kpx", "ok");
    auto w = runBatch(files);

    EXPECT_EQ(w->done(), 1);
    EXPECT_EQ(w->failed(), int(cases.size()));
    EXPECT_EQ(fileBytes(dir + "/trans.txt"), QByteArray("good.kpx\n"));
    QStringList expected;
    for (const Case& c : cases)
        expected << "error:" + Kelpin::errorText(c.code);
    EXPECT_EQ(prompts.warnings, expected);
    EXPECT_FALSE(QFile::exists(dir + "/fail.mp4")) << "a partial output stays behind";
    EXPECT_EQ(fileBytes(dir + "/early.mp4"), QByteArray("older"));
    EXPECT_EQ(desktop.urls.size(), 1);
}

// A recording that another conversion holds (the meeting's end started one, and the user pressed
// convert meanwhile) is refused at once with its own error: the second run makes no converter,
// touches none of the first's files and lists nothing, while the first goes on to its end.
TEST_F(KelpinWindow, ASecondConversionOfARecordingBeingConvertedIsRefused)
{
    const QString a = writeRecording(dir, "a.kpx", "hang");
    auto first = makeWindow({"--multiKpx=" + a, "--progress-only=true"});
    QSignalSpy progress(first->worker(), &CTrans::sig_progress_value);
    first->showStartPage();
    ASSERT_TRUE(waitUntil([&] { return progress.count() > 0; }));
    EXPECT_TRUE(RecordingLock::isHeld(a));

    ScriptedPrompts secondPrompts;
    {
        Kelpin second(fakeconv::functions(), &secondPrompts);
        second.setArguments(kelpin::parseArguments({"Kelpin", "--multiKpx=" + a, "--progress-only=true"}));
        QSignalSpy ended(&second, &Kelpin::sig_batch_ended);
        second.showStartPage();
        ASSERT_TRUE(waitUntil([&] { return ended.count() == 1; }));
        EXPECT_EQ(second.failed(), 1);
        EXPECT_EQ(second.done(), 0);
        EXPECT_EQ(second.exitStatus(), 1);
    }
    EXPECT_EQ(secondPrompts.warnings, QStringList{"error:" + Kelpin::errorText(CTrans::kBeingConverted)});
    EXPECT_EQ(Kelpin::errorText(CTrans::kBeingConverted), QString::fromUtf8("该录制文件正在转码中，请等待转码结束"));
    EXPECT_EQ(fakeconv::calls().size(), 1u) << "the second run made a converter of its own";
    EXPECT_EQ(fileBytes(dir + "/a.mp4.part"), QByteArray("part")) << "the first run's working file was touched";
    EXPECT_TRUE(first->worker()->isConverting());
    EXPECT_FALSE(QFile::exists(dir + "/trans.txt"));

    first->stopAndQuit();
    EXPECT_FALSE(RecordingLock::isHeld(a)) << "the recording stays held after its conversion";
    // Free again: it converts.
    fakeconv::reset();
    ASSERT_TRUE(testutil::writeFile(a.toStdString(), "ok\n"));
    auto again = runBatch({a});
    EXPECT_EQ(again->done(), 1);
    EXPECT_EQ(fileBytes(dir + "/trans.txt"), QByteArray("a.kpx\n"));
}

// The lock is the recording's, whichever process holds it, and only while held: a short look
// (the meeting client asking) does not make a conversion refuse.
TEST(KelpinRecordingLock, HeldOnlyByOneAndOnlyWhileHeld)
{
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    const QString rec = writeRecording(tmp.path(), "r.kpx", "ok");
    RecordingLock one;
    EXPECT_FALSE(RecordingLock::isHeld(rec));
    ASSERT_EQ(one.acquire(rec, 0), RecordingLock::Result::Held);
    EXPECT_TRUE(one.held());
    EXPECT_TRUE(RecordingLock::isHeld(rec));
    RecordingLock two;
    EXPECT_EQ(two.acquire(rec, 100), RecordingLock::Result::Busy);
    EXPECT_FALSE(two.held());
    one.release();
    EXPECT_FALSE(RecordingLock::isHeld(rec));
    EXPECT_EQ(two.acquire(rec, 0), RecordingLock::Result::Held);
    two.release();
    EXPECT_EQ(one.acquire(tmp.path() + "/none.kpx", 0), RecordingLock::Result::Unopened);
    EXPECT_FALSE(one.held());
    // Taking another recording lets the first go.
    const QString other = writeRecording(tmp.path(), "o.kpx", "ok");
    ASSERT_EQ(one.acquire(rec, 0), RecordingLock::Result::Held);
    ASSERT_EQ(one.acquire(other, 0), RecordingLock::Result::Held);
    EXPECT_FALSE(RecordingLock::isHeld(rec));
    EXPECT_TRUE(RecordingLock::isHeld(other));
    one.release();

    // Someone asking holds a shared lock for an instant: a conversion that starts meanwhile
    // waits it out instead of refusing.
    const int asker = ::open(QFile::encodeName(rec).constData(), O_RDONLY);
    ASSERT_GE(asker, 0);
    ASSERT_EQ(::flock(asker, LOCK_SH | LOCK_NB), 0);
    std::thread letGo([asker] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ::close(asker);
    });
    // Generous for the machine: the asker lets go after 50 ms.
    EXPECT_EQ(one.acquire(rec, 5000), RecordingLock::Result::Held);
    letGo.join();
}

// A failed conversion removes nothing it did not make: an MP4 another run named meanwhile under
// the same name stays as that run left it.
TEST_F(KelpinWindow, AFailedConversionLeavesAnotherRunsMp4)
{
    const QString rec = writeRecording(dir, "rec.kpx", "other");
    auto w = runBatch({rec});
    EXPECT_EQ(w->failed(), 1);
    EXPECT_EQ(fileBytes(dir + "/rec.mp4"), QByteArray("another run's MP4"));
    EXPECT_FALSE(QFile::exists(dir + "/trans.txt"));
}

// A conversion that reports its end but named no MP4 made none: the older file under the name is
// not listed as this recording's conversion, and keeps its bytes.
TEST_F(KelpinWindow, AnEndWithoutANewMp4IsNoConversion)
{
    const QString rec = writeRecording(dir, "rec.kpx", "stale");
    ASSERT_TRUE(testutil::writeFile((dir + "/rec.mp4").toStdString(), "older"));
    auto w = runBatch({rec});
    EXPECT_EQ(w->done(), 0);
    EXPECT_EQ(w->failed(), 1);
    EXPECT_EQ(fileBytes(dir + "/rec.mp4"), QByteArray("older"));
    EXPECT_FALSE(QFile::exists(dir + "/trans.txt"));
}

// A batch over two folders with recordings of one name: each MP4 goes beside its own recording,
// and each folder's trans.txt lists its own. The folder shown at the end is the first's.
TEST_F(KelpinWindow, EachRecordingOfABatchConvertsBesideItself)
{
    ASSERT_TRUE(QDir(dir).mkdir("a"));
    ASSERT_TRUE(QDir(dir).mkdir("b"));
    const QString a = writeRecording(dir + "/a", "rec.kpx", "ok");
    const QString b = writeRecording(dir + "/b", "rec.kpx", "ok");
    ASSERT_TRUE(testutil::writeFile((dir + "/b/rec.mp4").toStdString(), "older"));
    auto w = runBatch({a, b});
    EXPECT_EQ(w->done(), 2);
    const auto calls = fakeconv::calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].output, QFile::encodeName(dir + "/a/rec.mp4").toStdString());
    EXPECT_EQ(calls[1].output, QFile::encodeName(dir + "/b/rec.mp4").toStdString());
    EXPECT_EQ(fileBytes(dir + "/a/rec.mp4"), QByteArray("converted"));
    EXPECT_EQ(fileBytes(dir + "/b/rec.mp4"), QByteArray("converted"));
    EXPECT_EQ(fileBytes(dir + "/a/trans.txt"), QByteArray("rec.kpx\n"));
    EXPECT_EQ(fileBytes(dir + "/b/trans.txt"), QByteArray("rec.kpx\n"));
    ASSERT_EQ(desktop.urls.size(), 1);
    EXPECT_EQ(desktop.urls.first(), QUrl::fromLocalFile(QFileInfo(dir + "/a").absoluteFilePath()));
}

TEST_F(KelpinWindow, NothingConvertedOpensNoFolder)
{
    auto w = runBatch({dir + "/gone.kpx", writeRecording(dir, "f.kpx", "fail")});
    EXPECT_EQ(w->failed(), 2);
    EXPECT_TRUE(desktop.urls.isEmpty());
    EXPECT_FALSE(QFile::exists(dir + "/trans.txt"));
}

TEST_F(KelpinWindow, EmptyFirstEntryFailsAndBatchGoesOn)
{
    // The batch's output folder is its first entry's: an empty one names the current folder,
    // which is the test's own here, not the build's that other runs share.
    const QString before = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(dir));
    const QString a = writeRecording(dir, "a.kpx", "ok");
    auto w = runBatch({"", a});
    QDir::setCurrent(before);
    EXPECT_EQ(w->failed(), 1);
    EXPECT_EQ(w->done(), 1);
    EXPECT_EQ(prompts.warnings, QStringList{"error:" + Kelpin::errorText(1)});
    EXPECT_EQ(fileBytes(dir + "/trans.txt"), QByteArray("a.kpx\n"));
    EXPECT_EQ(fileBytes(dir + "/a.mp4"), QByteArray("converted"));
}

TEST_F(KelpinWindow, PathsWithEqualsAmpersandAndChineseConvert)
{
    const QString folder = dir + QString::fromUtf8("/录制 a=1&b");
    ASSERT_TRUE(QDir().mkdir(folder));
    const QString one = writeRecording(folder, QString::fromUtf8("会议=1&2.kpx"), "ok");
    const QString two = writeRecording(folder, QString::fromUtf8("第二.kpx"), "ok");
    auto w = runBatch({one, two});

    EXPECT_EQ(w->done(), 2);
    EXPECT_TRUE(prompts.warnings.isEmpty()) << prompts.warnings.join('|').toStdString();
    EXPECT_EQ(fileBytes(folder + "/trans.txt"), QString::fromUtf8("会议=1&2.kpx\n第二.kpx\n").toLocal8Bit());
    const auto calls = fakeconv::calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].source, one.toUtf8().toStdString());
    EXPECT_EQ(calls[0].output, (folder + QString::fromUtf8("/会议=1&2.mp4")).toUtf8().toStdString());
    EXPECT_TRUE(QFile::exists(folder + QString::fromUtf8("/第二.mp4")));
}

TEST_F(KelpinWindow, ClosingStopsConversionAndRemovesPartialOutput)
{
    const QString a = writeRecording(dir, "a.kpx", "hang");
    const QString b = writeRecording(dir, "b.kpx", "ok");
    auto w = makeWindow({"--multiKpx=" + a + "&" + b, "--progress-only=true"});
    QSignalSpy progress(w->worker(), &CTrans::sig_progress_value);
    w->showStartPage();
    ASSERT_TRUE(waitUntil([&] { return progress.count() > 0; }));
    ASSERT_TRUE(QFile::exists(dir + "/a.mp4.part"));

    // Cancel keeps the conversion going.
    prompts.answer = false;
    EXPECT_FALSE(w->close());
    EXPECT_TRUE(w->isVisible());
    EXPECT_TRUE(w->worker()->isConverting());

    prompts.answer = true;
    EXPECT_TRUE(w->close());
    EXPECT_EQ(prompts.questions, QStringList({"是否终止此次转换", "是否终止此次转换"}));
    EXPECT_FALSE(w->worker()->isConverting());
    EXPECT_FALSE(QFile::exists(dir + "/a.mp4")) << "a cut-off MP4 stays behind";
    EXPECT_FALSE(QFile::exists(dir + "/a.mp4.part")) << "a cut-off MP4 stays behind";
    QCoreApplication::processEvents();
    const auto calls = fakeconv::calls();
    ASSERT_EQ(calls.size(), 1u) << "the next recording was started after the close";
    EXPECT_TRUE(calls[0].cancelled);
    EXPECT_TRUE(calls[0].destroyed);
    EXPECT_FALSE(QFile::exists(dir + "/trans.txt"));
    EXPECT_TRUE(prompts.warnings.isEmpty());
}

// A conversion that reports 100 but leaves an empty MP4 converted nothing: the recording counts
// as failed, is not listed, and the empty file, which the conversion made, goes.
TEST_F(KelpinWindow, AnEmptyOutputIsNoConversionAndGoes)
{
    const QString empty = writeRecording(dir, "empty.kpx", "empty");
    auto w = runBatch({empty});
    EXPECT_EQ(w->done(), 0);
    EXPECT_EQ(w->failed(), 1);
    EXPECT_EQ(prompts.warnings, QStringList{"error:" + Kelpin::errorText(3)});
    EXPECT_FALSE(QFile::exists(dir + "/empty.mp4")) << "the empty MP4 stays behind";
    EXPECT_FALSE(QFile::exists(dir + "/trans.txt"));
    EXPECT_TRUE(desktop.urls.isEmpty());

    // Any byte is more than nothing: a new MP4 that is not empty is a conversion.
    const QString byte = writeRecording(dir, "byte.kpx", "byte");
    auto second = runBatch({byte});
    EXPECT_EQ(second->done(), 1);
    EXPECT_EQ(second->failed(), 0);
    EXPECT_EQ(fileBytes(dir + "/byte.mp4"), QByteArray("x"));
    EXPECT_EQ(fileBytes(dir + "/trans.txt"), QByteArray("byte.kpx\n"));
}

// The error line on standard error gives the code the converter ended with as the code itself,
// not the negative progress that carried it.
TEST_F(KelpinWindow, TheErrorLineGivesTheConvertersCode)
{
    const QString rec = writeRecording(dir, "code.kpx", "code");
    StderrCapture err(dir + "/stderr.txt");
    auto w = runBatch({rec});
    const QString text = err.text();
    EXPECT_EQ(w->failed(), 1);
    EXPECT_EQ(w->worker()->converterError(), 1015);
    EXPECT_TRUE(text.contains("error 3: " + rec + " (the conversion ended with 1015)\n")) << text.toStdString();
    EXPECT_FALSE(text.contains("-1015")) << text.toStdString();
}

// The converter's own refusal of an output another conversion is writing reaches the user as
// the recording being converted, not as a failed conversion, whether the output is refused at
// once (its setOutputFile answers false and the transfer ends with the reason) or later in the
// conversion; the older MP4 keeps its bytes.
TEST_F(KelpinWindow, AnOutputAnotherConversionWritesIsToldAsBeingConverted)
{
    struct Case {
        const char* behaviour;
        const char* when;
    };
    const std::vector<Case> cases = {{"busy", "during the conversion"}, {"taken", "when the output is set"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.when);
        QTemporaryDir caseTmp;
        ASSERT_TRUE(caseTmp.isValid());
        const QString caseDir = caseTmp.path();
        prompts.warnings.clear();
        const QString rec = writeRecording(caseDir, "rec.kpx", c.behaviour);
        ASSERT_TRUE(testutil::writeFile((caseDir + "/rec.mp4").toStdString(), "older"));
        StderrCapture err(caseDir + "/stderr.txt");
        auto w = runBatch({rec});
        const QString text = err.text();
        EXPECT_EQ(w->failed(), 1);
        EXPECT_EQ(w->worker()->converterError(), 1022);
        EXPECT_EQ(prompts.warnings, QStringList{"error:" + Kelpin::errorText(CTrans::kBeingConverted)});
        EXPECT_TRUE(text.contains("error 4: " + rec + " (the conversion ended with 1022)\n")) << text.toStdString();
        EXPECT_EQ(fileBytes(caseDir + "/rec.mp4"), QByteArray("older"));
        EXPECT_FALSE(QFile::exists(caseDir + "/trans.txt"));
    }
}

// The program's exit status: 0 when every recording of its batches converted (or none ran), 1
// once one failed, whatever came after it.
TEST_F(KelpinWindow, TheExitStatusSaysWhetherEveryRecordingConverted)
{
    struct Case {
        const char* name;
        QStringList behaviours;  // "missing" names no file
        int status;
    };
    const std::vector<Case> cases = {
        {"all converted", {"ok", "ok"}, 0},
        {"the last failed", {"ok", "fail"}, 1},
        {"the first failed", {"early", "ok"}, 1},
        {"a missing recording", {"missing"}, 1},
        {"an empty output", {"empty"}, 1},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QStringList files;
        for (const QString& b : c.behaviours) {
            const QString name = QString("status%1_%2.kpx").arg(n++).arg(b);
            files << (b == "missing" ? dir + "/" + name : writeRecording(dir, name, b.toUtf8()));
        }
        auto w = runBatch(files);
        EXPECT_EQ(w->done() + w->failed(), files.size());
        EXPECT_EQ(w->exitStatus(), c.status);
    }
    auto idle = makeWindow({});
    idle->showStartPage();
    EXPECT_EQ(idle->exitStatus(), 0) << "a window that converted nothing";
}

// The file chooser: one recording chosen goes into the field, for the convert button; several
// are converted at once; none clears the field. Nothing else starts a conversion.
TEST_F(KelpinWindow, ChoosingOneRecordingFillsTheFieldAndSeveralStartTheBatch)
{
    const QString a = writeRecording(dir, "a.kpx", "ok");
    const QString b = writeRecording(dir, "b.kpx", "ok");
    auto w = makeWindow({});
    w->showStartPage();
    auto* stack = w->findChild<QStackedWidget*>("stackedWidget");
    auto* edit = w->findChild<QLineEdit*>("lineEdit_sourceFile");
    ASSERT_TRUE(stack && edit);

    prompts.chosen = QStringList{a};
    w->slot_chooseSouceFile();
    QCoreApplication::processEvents();
    EXPECT_EQ(prompts.choosings, 1);
    EXPECT_EQ(edit->text(), a);
    EXPECT_EQ(stack->currentIndex(), 0);
    EXPECT_TRUE(fakeconv::calls().empty()) << "one chosen recording started a conversion";

    prompts.chosen = QStringList();
    w->slot_chooseSouceFile();
    EXPECT_EQ(edit->text(), QString());
    EXPECT_TRUE(fakeconv::calls().empty());

    prompts.chosen = QStringList{a, b};
    QSignalSpy ended(w.get(), &Kelpin::sig_batch_ended);
    w->slot_chooseSouceFile();
    ASSERT_TRUE(waitUntil([&] { return ended.count() == 1; }));
    EXPECT_EQ(w->done(), 2);
    EXPECT_EQ(fakeconv::calls().size(), 2u);
    EXPECT_EQ(fileBytes(dir + "/trans.txt"), QByteArray("a.kpx\nb.kpx\n"));
}

TEST_F(KelpinWindow, SingleFilePageChecksTheName)
{
    auto w = makeWindow({});
    w->showStartPage();
    auto* stack = w->findChild<QStackedWidget*>("stackedWidget");
    auto* edit = w->findChild<QLineEdit*>("lineEdit_sourceFile");
    ASSERT_TRUE(stack && edit);
    EXPECT_EQ(stack->currentIndex(), 0);

    const QString notKpx = writeRecording(dir, "a.mp3", "ok");
    for (const QString& bad : {notKpx, dir + "/missing.kpx", QString()}) {
        edit->setText(bad);
        w->slot_convert_singleFile();
    }
    EXPECT_EQ(prompts.warnings.size(), 3);
    EXPECT_TRUE(fakeconv::calls().empty());

    const QString a = writeRecording(dir, "a.kpx", "ok");
    edit->setText(a);
    QSignalSpy ended(w.get(), &Kelpin::sig_batch_ended);
    w->setFinalCountMs(0);
    w->slot_convert_singleFile();
    ASSERT_TRUE(waitUntil([&] { return ended.count() == 1; }));
    EXPECT_TRUE(waitUntil([&] { return stack->currentIndex() == 0; })) << "a batch started by hand returns to the choosing page";
    EXPECT_TRUE(w->outputDir().isEmpty());
    EXPECT_EQ(fileBytes(dir + "/trans.txt"), QByteArray("a.kpx\n"));
    // From the choosing page the window closes without a question.
    EXPECT_TRUE(w->close());
    EXPECT_TRUE(prompts.questions.isEmpty());
}

TEST_F(KelpinWindow, ProgressOnlyWithoutFilesWaits)
{
    auto w = makeWindow({"--progress-only=true"});
    QSignalSpy ended(w.get(), &Kelpin::sig_batch_ended);
    w->showStartPage();
    QCoreApplication::processEvents();
    EXPECT_EQ(w->findChild<QStackedWidget*>("stackedWidget")->currentIndex(), 1);
    EXPECT_EQ(ended.count(), 0);
    EXPECT_TRUE(fakeconv::calls().empty());
}

TEST_F(KelpinWindow, WindowCarriesItsIcon)
{
    auto w = makeWindow({});
    const QImage icon(QStringLiteral(":/Kelpin/icon.ico"));
    ASSERT_FALSE(icon.isNull()) << "the icon is missing or cannot be read";
    EXPECT_EQ(icon.size(), QSize(32, 32));
    EXPECT_FALSE(w->windowIcon().isNull());
}

TEST(KelpinStopSignals, TerminationArrivesOnTheMainThread)
{
    StopSignals stop;
    ASSERT_TRUE(stop.installed());
    QSignalSpy spy(&stop, &StopSignals::stopRequested);
    // A hang-up (the terminal or session that started the program going away) too: at its
    // default it would end the program in the middle of a write.
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
        spy.clear();
        ASSERT_EQ(::raise(sig), 0);
        EXPECT_TRUE(waitUntil([&] { return spy.count() == 1; }, 5000)) << sig;
    }
}

}  // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

