#include "os/NamedMutex.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <unistd.h>

namespace osplat {

QString runtimeFolder()
{
    QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (folder.isEmpty()) {
        folder = QDir::tempPath() + QStringLiteral("/talvane-") + QString::number(getuid());
        QDir().mkpath(folder);
        QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    return folder;
}

QString safeFileName(const QString& name)
{
    QString out = name;
    for (QChar& c : out) {
        const ushort u = c.unicode();
        const bool plain = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '.' ||
                           u == '-' || u == '_';
        if (!plain)
            c = QLatin1Char('_');
    }
    return out;
}

NamedMutex::NamedMutex(const QString& name)
    : m_path(runtimeFolder() + QLatin1Char('/') + safeFileName(name) + QStringLiteral(".lock"))
    , m_lock(m_path)
{
    // Stale only when the holder is gone, never by age: a client runs for days.
    m_lock.setStaleLockTime(0);
}

NamedMutex::~NamedMutex()
{
    release();
}

NamedMutex::State NamedMutex::tryAcquire()
{
    if (m_lock.isLocked())
        return Owned;
    if (m_lock.tryLock(0))
        return Owned;
    return m_lock.error() == QLockFile::LockFailedError ? HeldElsewhere : Failed;
}

bool NamedMutex::waitAcquire(int timeoutMs)
{
    if (m_lock.isLocked())
        return true;
    return m_lock.tryLock(timeoutMs);
}

void NamedMutex::release()
{
    if (m_lock.isLocked())
        m_lock.unlock();
}

qint64 NamedMutex::holderPid() const
{
    qint64 pid = 0;
    QString host;
    QString app;
    if (!m_lock.getLockInfo(&pid, &host, &app))
        return 0;
    return pid;
}

}  // namespace osplat
