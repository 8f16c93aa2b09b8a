#ifndef KORVEX_ABSTRACTTASK_H
#define KORVEX_ABSTRACTTASK_H

#include "metadata/authenticatormetatype.h"

#include <QAuthenticator>
#include <QException>
#include <QFuture>
#include <QFutureInterface>
#include <QThreadPool>
#include <QHash>
#include <QMetaType>
#include <QNetworkProxy>
#include <QObject>
#include <QSharedPointer>
#include <QString>
#include <QVariant>

namespace Korvex {

enum TaskRole {
    Checksum = 0,
    TaskItem = 1,
    SourceFile = 2,
    TargetFile = 3,
    PackageName = 4,
    ChecksumMismatch = 5,
    Authenticator = 13,
    UserRole = 1000
};

// A cheap-to-copy table of task values by role.
class AbstractTaskData
{
public:
    AbstractTaskData() = default;
    virtual ~AbstractTaskData() = default;

    QVariant value(int role) const { return m_data.value(role); }
    void insert(int role, const QVariant &value) { m_data.insert(role, value); }

private:
    QHash<int, QVariant> m_data; // implicitly shared: copies are cheap
};

class FileTaskItem : public AbstractTaskData
{
public:
    FileTaskItem() = default;
    explicit FileTaskItem(const QString &source) { insert(SourceFile, source); }
    FileTaskItem(const QString &source, const QString &target)
    {
        insert(SourceFile, source);
        insert(TargetFile, target);
    }

    QString source() const { return value(SourceFile).toString(); }
    QString target() const { return value(TargetFile).toString(); }
};

class FileTaskResult : public AbstractTaskData
{
public:
    FileTaskResult() = default;
    FileTaskResult(const QString &target, const QByteArray &checksum, const FileTaskItem &item,
                   bool checksumMismatch)
    {
        insert(TargetFile, target);
        insert(Checksum, checksum);
        insert(TaskItem, QVariant::fromValue(item));
        insert(ChecksumMismatch, checksumMismatch);
    }

    QString target() const { return value(TargetFile).toString(); }
    QByteArray checkSum() const { return value(Checksum).toByteArray(); }
    FileTaskItem taskItem() const { return value(TaskItem).value<FileTaskItem>(); }
    bool checksumMismatch() const { return value(ChecksumMismatch).toBool(); }
};

class TaskException : public QException
{
public:
    TaskException() = default;
    explicit TaskException(const QString &message) : m_message(message) {}
    ~TaskException() override = default;

    void raise() const override { throw *this; }
    TaskException *clone() const override { return new TaskException(*this); }
    QString message() const { return m_message; }

private:
    QString m_message;
};

class AuthenticationRequiredException : public TaskException
{
public:
    enum Type { Proxy = 0, Server = 1 };

    AuthenticationRequiredException(Type type, const QString &message)
        : TaskException(message), m_type(type) {}

    void raise() const override { throw *this; }
    AuthenticationRequiredException *clone() const override
    {
        return new AuthenticationRequiredException(*this);
    }

    Type type() const { return m_type; }
    QNetworkProxy proxy() const { return m_proxy; }
    void setProxy(const QNetworkProxy &proxy) { m_proxy = proxy; }
    FileTaskItem taskItem() const { return m_fileTaskItem; }
    void setFileTaskItem(const FileTaskItem &item) { m_fileTaskItem = item; }

private:
    Type m_type;
    QNetworkProxy m_proxy;
    FileTaskItem m_fileTaskItem;
};

// The body a thread of the global pool runs; results go through the future.
template<typename T>
class AbstractTask : public QObject
{
public:
    AbstractTask() = default;
    ~AbstractTask() override = default;

    virtual void doTask(QFutureInterface<T> &futureInterface) = 0;

private:
    Q_DISABLE_COPY(AbstractTask)
};

enum class TaskOwnership { Caller, Pool };

// Runs the task on the global thread pool; the future counts as started at
// once, so waiting on it right away waits for the task. With Pool ownership
// the task is deleted when it is done and the caller need not keep it.
// Whatever the task throws ends in the future: a QException as itself, a
// standard exception as a TaskException with its text, anything else as a
// QUnhandledException.
template<typename T>
QFuture<T> runTask(AbstractTask<T> *task, TaskOwnership ownership = TaskOwnership::Caller)
{
    QFutureInterface<T> fi;
    fi.reportStarted();
    QFuture<T> future = fi.future();
    QThreadPool::globalInstance()->start([task, fi, ownership]() mutable {
        try {
            task->doTask(fi);
        } catch (const QException &e) {
            fi.reportException(e);
        } catch (const std::exception &e) {
            fi.reportException(TaskException(QString::fromLatin1(e.what())));
        } catch (...) {
            fi.reportException(QUnhandledException());
        }
        if (ownership == TaskOwnership::Pool)
            delete task;
        fi.reportFinished();
    });
    return future;
}

} // namespace Korvex

Q_DECLARE_METATYPE(Korvex::FileTaskItem)
Q_DECLARE_METATYPE(Korvex::FileTaskResult)
Q_DECLARE_METATYPE(Korvex::TaskException)

#endif // KORVEX_ABSTRACTTASK_H
