// The record toolbar on its own: its clock (also past a day), its paused look and its buttons.
// The clock reads the test's own monotonic time, which the tests move by hand.
#include "RecordToolbar.h"
#include "RoomTestSupport.h"

#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>

#include <chrono>
#include <thread>
#include <vector>

namespace {

// n seconds pass, each ending with a tick of the clock's timer.
void tickSeconds(RecordToolbar& bar, qint64& now, int n)
{
    for (int i = 0; i < n; ++i) {
        now += 1000;
        tick(&bar, bar.clockTimerId());
    }
}

}  // namespace

TEST(RecordToolbar, ClockTextCountsHoursPastADay)
{
    struct Case {
        int seconds;
        const char* text;
    } cases[] = {{0, "00:00:00"},      {59, "00:00:59"},       {60, "00:01:00"},   {3599, "00:59:59"},
                 {3600, "01:00:00"},   {86399, "23:59:59"},    {86400, "24:00:00"}, {90061, "25:01:01"},
                 {360000, "100:00:00"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.seconds);
        EXPECT_EQ(RecordToolbar::formatElapsed(c.seconds), QString(c.text));
    }
}

TEST(RecordToolbar, ClockRunsWhileRecordingFreezesWhilePausedAndResetsOnStop)
{
    qint64 now = 100000;
    QWidget parent;
    RecordToolbar bar(&parent);
    bar.setClock([&now]() { return now; });
    parent.show();
    EXPECT_TRUE(bar.isHidden());
    EXPECT_TRUE(bar.clockText().isEmpty()) << "nothing before the first tick";
    bar.setRecording(true);
    EXPECT_FALSE(bar.isHidden());
    tickSeconds(bar, now, 59);
    EXPECT_EQ(bar.clockText(), "00:00:59");
    tickSeconds(bar, now, 1);
    EXPECT_EQ(bar.clockText(), "00:01:00");

    bar.setPaused(true);
    tickSeconds(bar, now, 5);
    EXPECT_EQ(bar.clockText(), "00:01:00");
    bar.setPaused(false);
    tickSeconds(bar, now, 1);
    EXPECT_EQ(bar.clockText(), "00:01:01");

    // Another timer's tick is not the clock's.
    now += 1000;
    QTimerEvent other(bar.clockTimerId() + 1000);
    QCoreApplication::sendEvent(&bar, &other);
    EXPECT_EQ(bar.clockText(), "00:01:01");

    bar.setRecording(false);
    EXPECT_TRUE(bar.isHidden());
    EXPECT_EQ(bar.clockTimerId(), 0);
    EXPECT_EQ(bar.clockText(), "00:00:00");
    EXPECT_EQ(bar.elapsedSeconds(), 0);
    now += 5000;
    EXPECT_EQ(bar.elapsedSeconds(), 0) << "no time is recorded between recordings";

    // The next recording starts from nothing, not even a part of a second of the last one.
    bar.setRecording(true);
    now += 59999;
    bar.setPaused(true);
    EXPECT_EQ(bar.clockText(), "00:00:59");
    bar.setRecording(false);
}

// The clock shows the time recorded, the running spans of a monotonic clock added up, not a
// count of its ticks: a pause begun late in a tick's second keeps that part of the second, one
// begun early adds nothing for the rest of it, and a tick that comes late (the GUI thread held
// for seconds) shows every second it was late. A second not yet whole is not shown. The clock
// reads 0 as the recording starts, as the bar's own does when it starts as the bar is made.
TEST(RecordToolbar, ClockShowsTheTimeRecordedWhateverItsTicks)
{
    enum Act { Tick, Pause, Continue };
    struct Event {
        qint64 atMs;  // from the recording's start
        Act act;
    };
    struct Case {
        const char* name;
        std::vector<Event> events;
        const char* shown;
    } cases[] = {
        // Recorded 1950 + 1900 + 1900 + 950 ms; four ticks came while recording.
        {"paused late in a second",
         {{1000, Tick}, {1950, Pause}, {3000, Tick}, {5050, Continue}, {6000, Tick}, {6950, Pause}, {8000, Tick},
          {10050, Continue}, {11000, Tick}, {11950, Pause}, {15050, Continue}, {16000, Tick}},
         "00:00:06"},
        // Recorded 1050 + 100 + 100 + 50 ms; four ticks came while recording.
        {"paused early in a second",
         {{1000, Tick}, {1050, Pause}, {3950, Continue}, {4000, Tick}, {4050, Pause}, {6950, Continue},
          {7000, Tick}, {7050, Pause}, {9950, Continue}, {10000, Tick}},
         "00:00:01"},
        // Each tick comes seconds late: one tick per stall.
        {"ticks held up by a busy thread", {{3000, Tick}, {6000, Tick}, {9500, Tick}, {12500, Tick}}, "00:00:12"},
        {"paused short of a minute", {{59999, Pause}}, "00:00:59"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        qint64 now = 0;
        const qint64 start = now;
        QWidget parent;
        RecordToolbar bar(&parent);
        bar.setClock([&now]() { return now; });
        bar.setRecording(true);
        for (const Event& e : c.events) {
            now = start + e.atMs;
            if (e.act == Tick)
                tick(&bar, bar.clockTimerId());
            else
                bar.setPaused(e.act == Pause);
        }
        EXPECT_EQ(bar.clockText().toStdString(), c.shown);
        bar.setRecording(false);
    }
}

// A pause shows the time recorded up to it, whatever the last tick showed.
TEST(RecordToolbar, APauseShowsTheTimeRecordedUpToIt)
{
    qint64 now = 100000;
    QWidget parent;
    RecordToolbar bar(&parent);
    bar.setClock([&now]() { return now; });
    bar.setRecording(true);
    tickSeconds(bar, now, 2);
    now += 1500;
    bar.setPaused(true);
    EXPECT_EQ(bar.clockText().toStdString(), "00:00:03");
    EXPECT_EQ(bar.elapsedSeconds(), 3);
    bar.setRecording(false);
}

TEST(RecordToolbar, ClockGoesPastADay)
{
    qint64 now = 100000;
    QWidget parent;
    RecordToolbar bar(&parent);
    bar.setClock([&now]() { return now; });
    bar.setRecording(true);
    now += 86399 * qint64(1000);
    tick(&bar, bar.clockTimerId());
    EXPECT_EQ(bar.clockText().toStdString(), "23:59:59");
    tickSeconds(bar, now, 1);
    EXPECT_EQ(bar.clockText().toStdString(), "24:00:00");
    bar.setRecording(false);
}

TEST(RecordToolbar, ClockShowsItsWholeTextAtAHundredHours)
{
    QWidget parent;
    RecordToolbar bar(&parent);
    parent.show();
    bar.setRecording(true);
    QLabel* clock = bar.findChild<QLabel*>("recordClock");
    ASSERT_NE(clock, nullptr);
    EXPECT_EQ(clock->height(), 20);
    EXPECT_GE(clock->sizeHint().width(), 60);
    for (const char* text : {"00:00:00", "100:00:00"}) {
        SCOPED_TRACE(text);
        clock->setText(text);
        bar.adjustSize();
        EXPECT_GE(clock->width(), clock->fontMetrics().horizontalAdvance(text));
    }
    bar.setRecording(false);
}

// Also when the first start's clock read 0: its running span is kept.
TEST(RecordToolbar, StartingTwiceKeepsOneClock)
{
    qint64 now = 0;
    QWidget parent;
    RecordToolbar bar(&parent);
    bar.setClock([&now]() { return now; });
    bar.setRecording(true);
    const int first = bar.clockTimerId();
    ASSERT_NE(first, 0);
    tickSeconds(bar, now, 3);
    bar.setRecording(true);
    EXPECT_EQ(bar.clockTimerId(), first);
    EXPECT_EQ(bar.elapsedSeconds(), 3);
    bar.setRecording(false);
}

// Without a clock set, the bar reads the system's monotonic time from its making on. Nothing else
// moves that clock: a real second and a little more has to pass.
TEST(RecordToolbar, ItsOwnClockIsTheSystemsMonotonicTime)
{
    QElapsedTimer outside;
    outside.start();
    QWidget parent;
    RecordToolbar bar(&parent);
    bar.setRecording(true);
    while (outside.elapsed() < 1100)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    bar.setPaused(true);
    const qint64 passedMs = outside.elapsed();
    EXPECT_GE(bar.elapsedSeconds(), 1);
    EXPECT_LE(bar.elapsedSeconds(), passedMs / 1000);
    EXPECT_EQ(bar.clockText(), RecordToolbar::formatElapsed(bar.elapsedSeconds()));
    bar.setRecording(false);
}

TEST(RecordToolbar, ButtonsShowThePausedOrRecordingLook)
{
    QWidget parent;
    RecordToolbar bar(&parent);
    parent.show();
    bar.setRecording(true);
    struct Look {
        const char* name;
        QAbstractButton* button;
        bool paused;
    } steps[] = {{"pause", bar.pauseRecord_min, true},
                 {"continue", bar.restoreRecord_min, false},
                 {"pause again", bar.pauseRecord_min, true},
                 {"stop", bar.stopRecord_min, false}};
    for (const Look& s : steps) {
        SCOPED_TRACE(s.name);
        ASSERT_TRUE(s.button->isVisible()) << "the button is offered";
        s.button->click();
        EXPECT_EQ(bar.isPaused(), s.paused);
        EXPECT_EQ(bar.recordingTip->isVisible(), !s.paused);
        EXPECT_EQ(bar.recordPauseTip->isVisible(), s.paused);
        EXPECT_EQ(bar.pauseRecord_min->isVisible(), !s.paused);
        EXPECT_EQ(bar.restoreRecord_min->isVisible(), s.paused);
        EXPECT_TRUE(bar.stopRecord_min->isVisible());
    }
    EXPECT_FALSE(bar.isHidden()) << "hiding on stop is for whoever ends the recording";
    EXPECT_EQ(bar.recordingTip->text(), QStringLiteral("录制中..."));
    EXPECT_FALSE(bar.recordingTip->isCheckable());
    for (QToolButton* b : {bar.pauseRecord_min, bar.restoreRecord_min, bar.stopRecord_min})
        EXPECT_EQ(b->cursor().shape(), Qt::PointingHandCursor);
}
