#ifndef LAUNCHER_TASK_H
#define LAUNCHER_TASK_H

#include <QObject>
#include <QString>

// One piece of content work: started once by the scheduler, it works
// asynchronously and announces its end with finished(), its error code set.
// The creator names it (property "name"), schedules it and deletes it after
// finished(); nothing else owns it.
class Task : public QObject
{
    Q_OBJECT
public:
    // The error codes of all tasks; errorCode() holds one of them. The
    // server manager reports its failed updates with the same numbers, and
    // they reach telemetry as they are.
    enum Error {
        NoError = 0,
        // A single download without an HTTP status, or with one other than
        // 401 and 404.
        UnknownDownloadError = 1,
        // A single download answered 404.
        ContentNotFound = 2,
        // A download from an index: some files could not be downloaded (or
        // stayed corrupt).
        FilesNotDownloaded = ContentNotFound,
        // A download from an index: some files could not be written to disk.
        FilesNotWritten = 3,
        // The copier: files differ, but game clients of the server run.
        ClientsRunning = 4,
        // The copier: a source file is missing from the shared cache.
        SourceMissing = 5,
        // The copier: a file could not be copied.
        CopyFailed = 6,
        // A single download answered 401.
        AccessDenied = 9,
    };

    explicit Task(QObject *parent = nullptr);

    int errorCode() const { return m_errorCode; }
    QString errorString() const { return m_errorString; }
    bool hasError() const { return m_errorCode != NoError; }

public slots:
    virtual void go() = 0;
    virtual void cancel() = 0;
    virtual void pause() = 0;
    virtual void resume() = 0;

signals:
    void finished(Task *task);

protected:
    int m_errorCode = NoError;
    QString m_errorString;
};

Q_DECLARE_METATYPE(Task *)

#endif // LAUNCHER_TASK_H
