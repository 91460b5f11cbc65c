#pragma once
// The small bar the room shows while a recording runs: whether it records or is paused, the
// pause, continue and stop buttons, and the time recorded so far. The recording manager drives
// it; the room window connects its buttons to the manager.
#include "RoomToolbars.h"

class QLabel;
class QPushButton;
class QTimerEvent;
class QToolButton;

class RecordToolbar : public ToolbarBase
{
    Q_OBJECT
public:
    // Ticks of the recording clock.
    static constexpr int kClockTickMs = 1000;

    explicit RecordToolbar(QWidget* parent);
    ~RecordToolbar() override;

    // on: shown, the clock runs from where it stands. Off: clock stopped and back to "00:00:00",
    // the bar hidden. Either way the bar leaves its paused state.
    void setRecording(bool on);
    // The paused bar freezes its clock and offers continue in place of pause.
    void setPaused(bool paused);
    bool isPaused() const { return m_paused; }
    int clockTimerId() const { return m_timerId; }
    int elapsedSeconds() const { return m_elapsedSeconds; }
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
    QLabel* m_clock = nullptr;
    int m_timerId = 0;
    int m_elapsedSeconds = 0;
    bool m_paused = false;
};
