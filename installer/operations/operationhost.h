#ifndef LUMET_OPERATIONHOST_H
#define LUMET_OPERATIONHOST_H

#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>

class QObject;

namespace Lumet {

// What an operation needs of the installer that runs it, and nothing more:
// the package manager core implements it, so operations can be built, linked
// and tested without the core.
class OperationHost
{
public:
    // The run states; the core's status enum takes its numbers from here.
    enum Status {
        Success = 0,
        Failure = 1,
        Running = 2,
        Canceled = 3,
        Unfinished = 4,
        ForceUpdate = 5
    };

    virtual ~OperationHost() = default;

    // Installer variables ("TargetDir", ...).
    virtual QString value(const QString &key, const QString &defaultValue = QString()) const = 0;
    virtual void setValue(const QString &key, const QString &value) = 0;

    virtual int status() const = 0;
    // Calls notify with each new status, queued to the thread of context when
    // that is another one, for as long as context lives.
    virtual void onStatusChanged(QObject *context, const std::function<void(int)> &notify) = 0;

    virtual bool isProcessRunning(const QString &name) const = 0;
    virtual bool isOfflineOnly() const = 0;
    // True in the updater and the package manager.
    virtual bool isMaintainer() const = 0;

    // Files an operation could not remove during the run; the host has them
    // removed afterwards.
    virtual void addFilesForDelayedDeletion(const QStringList &files) = 0;

    // Files that an operation removing a whole tree leaves in place: the
    // host removes them itself once everything else has gone (the running
    // maintenance tool and its data, so that a removal stopped half way can
    // be run again).
    virtual QStringList filesRemovedLast() const { return QStringList(); }

    // The host as an operation's "installer" value holds it: the object that
    // scripts know under that name, in its own pointer type.
    virtual QVariant toVariant() const = 0;
};

} // namespace Lumet

#endif // LUMET_OPERATIONHOST_H
