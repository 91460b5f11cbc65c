// The record toolbar on its own: its clock (also past a day), its paused look and its buttons.
#include "RecordToolbar.h"
#include "RoomTestSupport.h"

#include <QLabel>
#include <QPushButton>
#include <QToolButton>

namespace {

void tickTimes(RecordToolbar& bar, int n)
{
    for (int i = 0; i < n; ++i)
        tick(&bar, bar.clockTimerId());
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
    QWidget parent;
    RecordToolbar bar(&parent);
    parent.show();
    EXPECT_TRUE(bar.isHidden());
    EXPECT_TRUE(bar.clockText().isEmpty()) << "nothing before the first tick";
    bar.setRecording(true);
    EXPECT_FALSE(bar.isHidden());
    tickTimes(bar, 59);
    EXPECT_EQ(bar.clockText(), "00:00:59");
    tickTimes(bar, 1);
    EXPECT_EQ(bar.clockText(), "00:01:00");

    bar.setPaused(true);
    tickTimes(bar, 5);
    EXPECT_EQ(bar.clockText(), "00:01:00");
    bar.setPaused(false);
    tickTimes(bar, 1);
    EXPECT_EQ(bar.clockText(), "00:01:01");

    // Another timer's tick is not the clock's.
    QTimerEvent other(bar.clockTimerId() + 1000);
    QCoreApplication::sendEvent(&bar, &other);
    EXPECT_EQ(bar.elapsedSeconds(), 61);

    bar.setRecording(false);
    EXPECT_TRUE(bar.isHidden());
    EXPECT_EQ(bar.clockTimerId(), 0);
    EXPECT_EQ(bar.clockText(), "00:00:00");
    EXPECT_EQ(bar.elapsedSeconds(), 0);
}

TEST(RecordToolbar, ClockGoesPastADayTickByTick)
{
    QWidget parent;
    RecordToolbar bar(&parent);
    bar.setRecording(true);
    tickTimes(bar, 86399);
    EXPECT_EQ(bar.clockText(), "23:59:59");
    tickTimes(bar, 1);
    EXPECT_EQ(bar.clockText(), "24:00:00");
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

TEST(RecordToolbar, StartingTwiceKeepsOneClock)
{
    QWidget parent;
    RecordToolbar bar(&parent);
    bar.setRecording(true);
    const int first = bar.clockTimerId();
    ASSERT_NE(first, 0);
    tickTimes(bar, 3);
    bar.setRecording(true);
    EXPECT_EQ(bar.clockTimerId(), first);
    EXPECT_EQ(bar.elapsedSeconds(), 3);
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
