#pragma once
// Waiting in a Qt test without a fixed sleep: the event loop runs until a condition holds.
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QProcess>
#include <QThread>

namespace testutil {

// Spins the calling thread's event loop until pred holds or timeoutMs has passed; pred's last
// value.
template <typename Pred>
bool waitUntil(Pred pred, int timeoutMs = 10000)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!pred() && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
    return pred();
}

// Waits up to timeoutMs for the process to end; true also when it has ended already.
// QProcess::waitForFinished alone says false at once for a process whose end the event loop
// has already seen (a wait above that ran the loop while reading its last line).
inline bool waitForEnd(QProcess& process, int timeoutMs)
{
    return process.state() == QProcess::NotRunning || process.waitForFinished(timeoutMs);
}

}  // namespace testutil
