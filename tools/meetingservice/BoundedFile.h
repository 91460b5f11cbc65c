#pragma once
// Files the service reads at start (its data set, its TLS certificate chain and key) are read
// under one bound of time and one of size: a named pipe nobody writes, or a device that never
// ends (/dev/zero), neither holds the program silent for ever nor grows it without bound.
#include <QByteArray>
#include <QString>

namespace meetingservice {

// The largest file the service reads at start, a whole number of MiB (the demo's data set is a
// few kilobytes): a larger one is refused, never read whole into memory.
constexpr qint64 kMaxStartFileBytes = 16 * 1024 * 1024;

enum class FileRead {
    Whole,    // the file came whole within its bounds
    Failed,   // it did not: the error names the file and why
    Stopped,  // stopFd became readable first (the program was told to stop)
};

// Reads the file at path whole into out, waiting at most waitMs for it in all and taking at most
// kMaxStartFileBytes of it; error is set only when it fails. While it waits, a readable stopFd
// (when not -1) ends the read at once.
FileRead readBoundedFile(const QString& path, int waitMs, QByteArray& out, QString& error, int stopFd = -1);

}  // namespace meetingservice
