/*
 * The signal handler writes one byte to a process-wide socket pair, whose other end wakes the Qt
 * event loop to emit stopRequested(), so only one instance at a time can be installed.
 */
#include "StopSignals.h"

#include <QSocketNotifier>

#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int g_pipe[2] = {-1, -1};

// Only write() is safe here; the main thread's notifier does the rest.
void onStopSignal(int)
{
    const char c = 1;
    const ssize_t n = ::write(g_pipe[1], &c, 1);
    (void)n;
}

}  // namespace

StopSignals::StopSignals(QObject* parent) : QObject(parent)
{
    if (g_pipe[0] >= 0 || ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_pipe) != 0)
        return;
    notifier_ = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &StopSignals::drain);
    struct sigaction sa = {};
    sa.sa_handler = onStopSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    for (int sig : {SIGTERM, SIGINT, SIGHUP})
        sigaction(sig, &sa, nullptr);
}

StopSignals::~StopSignals()
{
    if (!notifier_)
        return;
    // Default handling comes back before the pair is closed, so that a late signal does not write
    // to a closed or reused descriptor.
    for (int sig : {SIGTERM, SIGINT, SIGHUP})
        std::signal(sig, SIG_DFL);
    delete notifier_;
    notifier_ = nullptr;
    ::close(g_pipe[0]);
    ::close(g_pipe[1]);
    g_pipe[0] = g_pipe[1] = -1;
}

void StopSignals::drain()
{
    // One read takes up to 16 waiting bytes, so signals that arrive close together can end in a
    // single stopRequested().
    char buf[16];
    const ssize_t n = ::read(g_pipe[0], buf, sizeof(buf));
    if (n > 0)
        emit stopRequested();
}
