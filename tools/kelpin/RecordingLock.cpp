#include "RecordingLock.h"

#include <QFile>

#include <cerrno>
#include <chrono>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

const int kRetryMs = 20;

int openForLock(const QString& recording)
{
    // Read-only is enough for flock, and a recording the user may only read still converts.
    return ::open(QFile::encodeName(recording).constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
}

}  // namespace

RecordingLock::~RecordingLock()
{
    release();
}

RecordingLock::Result RecordingLock::acquire(const QString& recording, int waitMs)
{
    release();
    const int fd = openForLock(recording);
    if (fd < 0)
        return Result::Unopened;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    for (;;) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            fd_ = fd;
            return Result::Held;
        }
        if (errno != EWOULDBLOCK && errno != EINTR) {
            // A file system without locks: nothing to coordinate with, and nothing to refuse.
            ::close(fd);
            return Result::Unopened;
        }
        if (std::chrono::steady_clock::now() >= until)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(kRetryMs));
    }
    ::close(fd);
    return Result::Busy;
}

void RecordingLock::release()
{
    if (fd_ < 0)
        return;
    ::close(fd_);
    fd_ = -1;
}

bool RecordingLock::isHeld(const QString& recording)
{
    const int fd = openForLock(recording);
    if (fd < 0)
        return false;
    // A shared lock: two who only ask never stand in each other's way.
    const bool held = ::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return held;
}
