#ifndef KORVEX_SINGLEINSTANCEGUARD_H
#define KORVEX_SINGLEINSTANCEGUARD_H

#include "lockfile/lockfile.h"

#include <QFlags>
#include <QString>

// Tells whether another instance of this program runs, by a lock file that
// only one instance can hold and by the processes running this executable.
// The lock, once taken, is kept until the guard goes.
class SingleInstanceGuard
{
    Q_DISABLE_COPY(SingleInstanceGuard)

public:
    enum Condition {
        LockFileCheck = 0x1, // the lock file cannot be locked
        ProcessCheck = 0x2   // more than one process runs this executable
    };
    Q_DECLARE_FLAGS(Conditions, Condition)

    explicit SingleInstanceGuard(const QString &lockFileName);
    ~SingleInstanceGuard();

    // With ProcessCheck only the processes are looked at; otherwise, with
    // LockFileCheck, the lock is taken (and kept) when it can be.
    bool anotherInstanceRunning(Conditions conditions);

    // Where a lock file of this name lives: in the user's private runtime
    // folder (Platform::privateRuntimeFolder, named "korvex-runtime-" and
    // the user id in the temporary folder), so that the lock of another
    // user never stands in this user's way.
    static QString lockFilePath(const QString &fileName);

private:
    LockFile m_lockFile;
};

Q_DECLARE_OPERATORS_FOR_FLAGS(SingleInstanceGuard::Conditions)

#endif // KORVEX_SINGLEINSTANCEGUARD_H
