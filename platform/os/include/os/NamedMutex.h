#pragma once
// A mutex named across the processes of one user: a lock file in the user's runtime folder.
// The lock holds the owner's process id, so a lock left behind by a process that died is
// found stale and taken over.
#include <QLockFile>
#include <QString>

namespace osplat {

// The user's private runtime folder ($XDG_RUNTIME_DIR, else a folder of the user's own under
// the temporary folder, created with owner-only access).
QString runtimeFolder();

// A name made safe for a file name: anything but letters, digits, '.', '-' and '_' becomes '_'.
QString safeFileName(const QString& name);

class NamedMutex
{
public:
    enum State { Owned, HeldElsewhere, Failed };

    explicit NamedMutex(const QString& name);
    ~NamedMutex();
    NamedMutex(const NamedMutex&) = delete;
    NamedMutex& operator=(const NamedMutex&) = delete;

    // Takes the mutex when nobody (alive) holds it.
    State tryAcquire();
    // Waits up to timeoutMs for the holder to release it, then owns it; false on time-out.
    bool waitAcquire(int timeoutMs);
    void release();
    bool isOwned() const { return m_lock.isLocked(); }

    QString path() const { return m_path; }
    // The process id of the holder, 0 when unknown.
    qint64 holderPid() const;

private:
    QString m_path;
    QLockFile m_lock;
};

}  // namespace osplat
