#pragma once
// The small bar the room shows while a recording runs: whether it records or is paused, the
// pause, continue and stop buttons, and the time recorded so far. The recording manager drives
// it; the room window connects its buttons to the manager.
#include "RoomToolbars.h"

#include <QElapsedTimer>

#include <functional>

class QLabel;
class QPushButton;
class QTimerEvent;
class QToolButton;

class RecordToolbar : public ToolbarBase
{
    Q_OBJECT
public:
    // How often the shown time is brought up to date; the time itself is read from the clock.
    static constexpr int kClockTickMs = 1000;
    // Milliseconds of a monotonic clock, which the recorded time is measured with. Tests set
    // their own before a recording starts; an empty function brings back the system's.
    using Clock = std::function<qint64()>;
    void setClock(Clock clock);

    explicit RecordToolbar(QWidget* parent);
    ~RecordToolbar() override;

    // on: shown, the clock runs from where it stands. Off: clock stopped and back to "00:00:00",
    // the bar hidden. Either way the bar leaves its paused state.
    void setRecording(bool on);
    // The paused bar freezes its clock and offers continue in place of pause.
    void setPaused(bool paused);
    bool isPaused() const { return m_paused; }
    int clockTimerId() const { return m_timerId; }
    // The whole seconds recorded: the time since the recording started, its pauses left out.
    int elapsedSeconds() const;
    QString clockText() const;

    // "hh:mm:ss" of a count of seconds; the hours go on counting past 23 (24:00:00, 100:00:00).
    static QString formatElapsed(int seconds);

    QPushButton* recordingTip = nullptr;
    QLabel* recordPauseTip = nullptr;
    QToolButton* pauseRecord_min = nullptr;
    QToolButton* restoreRecord_min = nullptr;
    QToolButton* stopRecord_min = nullptr;

public slots:
    void slot_click_pauseRecord();
    void slot_click_restoreRecord();
    // Leaves the paused look only: hiding the bar is for whoever ends the recording.
    void slot_click_stopRecord();

protected:
    void timerEvent(QTimerEvent* event) override;

private:
    qint64 recordedMs() const;
    void showRecordedTime();

    QLabel* m_clock = nullptr;
    int m_timerId = 0;
    bool m_paused = false;
    // The time is the sum of the spans recorded, read from a monotonic clock rather than counted
    // in ticks: a tick that comes late (the GUI thread busy) stands for the whole time it was
    // late, and a pause begun between two ticks keeps the part of a second before it.
    QElapsedTimer m_systemClock;
    Clock m_now;
    qint64 m_closedSpansMs = 0;
    qint64 m_spanStartMs = -1;  // the running span's start, -1 while none runs
};
