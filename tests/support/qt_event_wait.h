#pragma once
// Waiting in a Qt test without a fixed sleep: the event loop runs until a condition holds.
#include <QCoreApplication>
#include <QDeadlineTimer>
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

}  // namespace testutil
