#pragma once
// The moment of the last activity somewhere, read as its age. Its owner chooses the clock
// (milliseconds of a monotonic clock; a test sets one it moves by hand) and reads the age; a
// tracking widget handed the value restarts it at each move, so the move is dated on the
// owner's clock at the moment it comes.
#include <QtGlobal>

#include <functional>
#include <utility>

class TrackTime
{
public:
    using Clock = std::function<qint64()>;

    explicit TrackTime(Clock clock) : m_clock(std::move(clock)) { restart(); }

    // Takes another clock and dates the activity now on it.
    void setClock(Clock clock)
    {
        m_clock = std::move(clock);
        restart();
    }
    void restart() { m_stampMs = m_clock(); }
    // Milliseconds since the activity.
    qint64 elapsed() const { return m_clock() - m_stampMs; }
    // The activity dated ms earlier than it is.
    void setBack(qint64 ms) { m_stampMs -= ms; }
    // The activity dated ms before other's (both on one clock).
    void setBefore(const TrackTime& other, qint64 ms) { m_stampMs = other.m_stampMs - ms; }

private:
    Clock m_clock;
    qint64 m_stampMs = 0;
};
