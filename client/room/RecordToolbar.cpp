/*
 * Shows the state of a recording and measures its time, leaving the recording itself to others.
 * The time is kept as the closed spans plus the one now running: setRecording() starts or resets
 * it, and setPaused() closes a span or opens the next. The timer only refreshes the label, yet its
 * id also serves as the sign that a recording runs, so setPaused() opens a span only while that id
 * is not 0.
 */
#include "RecordToolbar.h"

#include "AppUtils.h"
#include "LogLine.h"

#include <QBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTimerEvent>
#include <QToolButton>

namespace {

constexpr int kClockWidth = 60;
constexpr int kClockHeight = 20;
constexpr int kButtonIconSide = 16;
constexpr int kPauseTipMargin = 6;
const char kZeroClock[] = "00:00:00";

}  // namespace

RecordToolbar::RecordToolbar(QWidget* parent)
    : ToolbarBase(parent)
{
    m_systemClock.start();
    // The null function selects the fallback, which reads m_systemClock and therefore needs it
    // started first.
    setClock(nullptr);
    // addToolButton() appends to this layout, so it has to exist before the first button is made.
    layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    setLayout(layout);
    recordingTip = new QPushButton(QStringLiteral("录制中..."), this);
    recordingTip->setObjectName("recordingTip");
    recordingTip->setCheckable(false);
    layout->addWidget(recordingTip);
    recordPauseTip = new QLabel(QStringLiteral("录制已暂停"), this);
    recordPauseTip->setObjectName("recordPauseTip");
    recordPauseTip->setAlignment(Qt::AlignCenter);
    // The label has no padding of its own: it keeps the distance the recording tip's has.
    recordPauseTip->setContentsMargins(kPauseTipMargin, 0, kPauseTipMargin, 0);
    recordPauseTip->hide();
    layout->addWidget(recordPauseTip);
    pauseRecord_min = addToolButton("pauseRecord_min", QStringLiteral("暂停"), tr("Pause Record"));
    restoreRecord_min = addToolButton("restoreRecord_min", QStringLiteral("继续"), tr("Restore Record"));
    stopRecord_min = addToolButton("stopRecord_min", QStringLiteral("停止"), tr("Stop Record"));
    pauseRecord_min->setIcon(imageIcon("toolbar/pause.png"));
    restoreRecord_min->setIcon(imageIcon("toolbar/resume.png"));
    stopRecord_min->setIcon(imageIcon("toolbar/stop.png"));
    for (QToolButton* b : {pauseRecord_min, restoreRecord_min, stopRecord_min}) {
        b->setIconSize(QSize(kButtonIconSide, kButtonIconSide));
        b->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        b->setCursor(Qt::PointingHandCursor);
    }
    restoreRecord_min->hide();
    m_clock = new QLabel(this);
    m_clock->setObjectName("recordClock");
    // Wide enough for hh:mm:ss; a recording of 100 hours and more widens it.
    m_clock->setMinimumWidth(kClockWidth);
    m_clock->setFixedHeight(kClockHeight);
    m_clock->setAlignment(Qt::AlignCenter);
    m_clock->setStyleSheet("color: white;background-color:rgba(35, 35, 35, 90);");
    layout->addWidget(m_clock);

    // The bar's own looks first; the room window connects the buttons to the recording after.
    connect(pauseRecord_min, &QToolButton::clicked, this, &RecordToolbar::slot_click_pauseRecord);
    connect(restoreRecord_min, &QToolButton::clicked, this, &RecordToolbar::slot_click_restoreRecord);
    connect(stopRecord_min, &QToolButton::clicked, this, &RecordToolbar::slot_click_stopRecord);
    hide();
}

RecordToolbar::~RecordToolbar()
{
    if (m_timerId != 0)
        killTimer(m_timerId);
}

QString RecordToolbar::formatElapsed(int seconds)
{
    // For example 3725 seconds give 3725 / 3600 = 1, 62 % 60 = 2 and 3725 % 60 = 5, hence
    // "01:02:05"; a negative count shows as zero.
    const int s = qMax(0, seconds);
    return QString("%1:%2:%3")
        .arg(s / 3600, 2, 10, QChar('0'))
        .arg((s / 60) % 60, 2, 10, QChar('0'))
        .arg(s % 60, 2, 10, QChar('0'));
}

QString RecordToolbar::clockText() const
{
    return m_clock->text();
}

void RecordToolbar::setClock(Clock clock)
{
    // A running span's start was read from the clock in use then. Swapping clocks in the middle of
    // a span would subtract readings that have no common origin.
    m_now = clock ? std::move(clock) : Clock([this]() { return m_systemClock.elapsed(); });
}

qint64 RecordToolbar::recordedMs() const
{
    // With 4000 ms in closed spans, a span begun at 10000 and the clock now at 12500, this gives
    // 6500 ms, which elapsedSeconds() cuts to 6.
    return m_closedSpansMs + (m_spanStartMs < 0 ? 0 : m_now() - m_spanStartMs);
}

int RecordToolbar::elapsedSeconds() const
{
    return static_cast<int>(recordedMs() / 1000);
}

void RecordToolbar::showRecordedTime()
{
    m_clock->setText(formatElapsed(elapsedSeconds()));
}

void RecordToolbar::setRecording(bool on)
{
    if (on) {
        show();
        // One clock only, however often a recording says it started.
        if (m_timerId == 0)
            m_timerId = startTimer(kClockTickMs, Qt::CoarseTimer);
    } else {
        if (m_timerId != 0)
            killTimer(m_timerId);
        // The id is cleared before the setPaused(false) below, which would otherwise open a new
        // span on a stopped recording.
        m_timerId = 0;
        m_clock->setText(kZeroClock);
        m_closedSpansMs = 0;
        m_spanStartMs = -1;
        hide();
    }
    // When switching on, the timer id is already set, so this call opens the first span. A
    // repeated start finds a span running and leaves its beginning alone.
    setPaused(false);
}

void RecordToolbar::setPaused(bool paused)
{
    m_paused = paused;
    if (paused && m_spanStartMs >= 0) {
        // The sum is taken while the span is still open; resetting the start first would lose that
        // span. A second pause finds no open span and adds nothing.
        m_closedSpansMs = recordedMs();
        m_spanStartMs = -1;
        // Frozen at the time recorded, not at the last tick's.
        showRecordedTime();
    } else if (!paused && m_timerId != 0 && m_spanStartMs < 0) {
        m_spanStartMs = m_now();
    }
    recordingTip->setVisible(!paused);
    recordPauseTip->setVisible(paused);
    restoreRecord_min->setVisible(paused);
    pauseRecord_min->setVisible(!paused);
    stopRecord_min->setVisible(true);
    if (!paused)
        recordingTip->setText(QStringLiteral("录制中..."));
}

void RecordToolbar::slot_click_pauseRecord()
{
    setPaused(true);
}

void RecordToolbar::slot_click_restoreRecord()
{
    setPaused(false);
}

void RecordToolbar::slot_click_stopRecord()
{
    // The timer and the recorded time stay until setRecording(false) clears them.
    setPaused(false);
}

void RecordToolbar::timerEvent(QTimerEvent* event)
{
    // Frozen while paused: setPaused() has already written the exact time.
    if (m_paused || event->timerId() != m_timerId || m_timerId == 0)
        return;
    showRecordedTime();
    // Draws the new time at once instead of waiting for the next paint event.
    m_clock->repaint();
    LOG_LINE << "recording time:" << m_clock->text();
}
