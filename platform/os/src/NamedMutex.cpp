#include "os/NamedMutex.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <unistd.h>

namespace osplat {

namespace {

// A folder of our own: made when missing, owned by this user and closed to everyone else. A
// folder of the same name that another user made first is not used.
bool ownPrivateFolder(const QString& folder)
{
    QDir().mkpath(folder);
    const QFileInfo info(folder);
    if (!info.isDir() || info.isSymLink() || info.ownerId() != getuid())
        return false;
    QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QFile::Permissions others = QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther |
                                      QFile::WriteOther | QFile::ExeOther;
    return (QFileInfo(folder).permissions() & others) == 0;
}

}  // namespace

QString runtimeFolder()
{
    const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (!runtime.isEmpty())
        return runtime;
    const QString shared = QDir::tempPath() + QStringLiteral("/talvane-") + QString::number(getuid());
    if (ownPrivateFolder(shared))
        return shared;
    const QString home = QDir::homePath() + QStringLiteral("/.talvane-run");
    ownPrivateFolder(home);
    return home;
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
