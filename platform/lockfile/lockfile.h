#ifndef PLATFORM_LOCKFILE_H
#define PLATFORM_LOCKFILE_H

#include <QCoreApplication>
#include <QScopedPointer>
#include <QString>

class LockFilePrivate;

// An exclusive lock on a file, held through an open handle, that excludes
// other processes (not other objects of this process' threads). The file
// holds the locking process' id in decimal digits.
//
// The kernel lets go of the lock when the process ends, however it ends; a
// file left behind that way is locked again normally. unlock() removes the
// file. Destroying the object does not unlock: a lock still held then stays
// held until the process ends.
class LockFile
{
    Q_DISABLE_COPY(LockFile)
    Q_DECLARE_TR_FUNCTIONS(LockFile)

public:
    explicit LockFile(const QString &fileName);
    ~LockFile();

    // True when the lock is held afterwards (also when it was held already).
    bool lock();
    // True when no lock is held afterwards.
    bool unlock();
    // The reason of the last failed lock() or unlock().
    QString errorString() const;

private:
    QScopedPointer<LockFilePrivate> d;
};

#endif // PLATFORM_LOCKFILE_H
