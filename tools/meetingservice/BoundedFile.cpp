#include "BoundedFile.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>

#include <QDeadlineTimer>
#include <QFile>

namespace meetingservice {

FileRead readBoundedFile(const QString& path, int waitMs, QByteArray& out, QString& error, int stopFd)
{
    // Opened without waiting and read under one bound: a named pipe nobody writes would hold a
    // blocking open, or a writer that never ends its data a read, for ever. A pipe that is written
    // and closed in time reads as a file does.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        // The path is a value, never read for place markers.
        error = QStringLiteral("can not open %1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno)));
        return FileRead::Failed;
    }
    const QDeadlineTimer deadline(qMax(0, waitMs), Qt::PreciseTimer);
    // Read up to one byte past the bound, whatever the file claims its size is (a pipe or a
    // device claims none): a larger file is refused without ever being held whole.
    QByteArray bytes;
    char chunk[64 * 1024];
    FileRead result = FileRead::Failed;
    for (;;) {
        pollfd ready[2] = {{fd, POLLIN, 0}, {stopFd, POLLIN, 0}};
        const int polled = ::poll(ready, stopFd < 0 ? 1 : 2,
                                  int(qMin<qint64>(deadline.remainingTime(), std::numeric_limits<int>::max())));
        // Without a stop descriptor the second entry is not polled, and its revents stay 0.
        if (polled > 0 && ready[1].revents != 0) {
            result = FileRead::Stopped;
            break;
        }
        if (polled == 0) {
            error = QStringLiteral("%1 did not come whole within %2 s: nobody writes it, or its writer does not end it")
                        .arg(path, QString::number(waitMs / 1000.0));
            break;
        }
        const ssize_t n = polled < 0 ? -1 : ::read(fd, chunk, size_t(qMin<qint64>(sizeof chunk, kMaxStartFileBytes + 1 - bytes.size())));
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (n < 0) {
            error = QStringLiteral("can not read %1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno)));
            break;
        }
        if (n == 0) {
            result = FileRead::Whole;
            break;
        }
        bytes.append(chunk, int(n));
        if (bytes.size() > kMaxStartFileBytes) {
            error = QStringLiteral("%1 is larger than %2 MiB, the most the service reads of a file")
                        .arg(path, QString::number(kMaxStartFileBytes / (1024 * 1024)));
            break;
        }
    }
    ::close(fd);
    if (result == FileRead::Whole)
        out = bytes;
    return result;
}

}  // namespace meetingservice
