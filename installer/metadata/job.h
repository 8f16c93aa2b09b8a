#ifndef KORVEX_JOB_H
#define KORVEX_JOB_H

#include <QObject>
#include <QScopedPointer>
#include <QString>

// Error codes shared by every job.
enum JobError {
    NoError = 0,
    Canceled = 1,
    UrlError = 150276,
    DownloadError = 150278,
    UpdatesXmlError = 150279,
    UnzipError = 150281,
    IgnoredError = 150282
};

// Base of the installer's asynchronous jobs. A job runs on the event loop of
// the thread it lives in and ends by emitting finished(); the outcome is read
// from error() and errorString() afterwards.
class Job : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(Job)
    Q_PROPERTY(int timeout READ timeout WRITE setTimeout)
    Q_PROPERTY(bool autoDelete READ autoDelete WRITE setAutoDelete)

public:
    enum Capability { Cancelable = 0x1 };

    explicit Job(QObject *parent = nullptr);
    ~Job() override;

    int error() const;
    QString errorString() const;

    bool autoDelete() const;
    void setAutoDelete(bool autoDelete);

    int timeout() const;
    void setTimeout(int milliseconds);

    int capabilities() const;
    bool isCancelable() const { return capabilities() & Cancelable; }

    quint64 totalAmount() const;
    quint64 processedAmount() const;

    // Spins a local event loop until the job has finished. With a timeout
    // set, the job is canceled every timeout milliseconds until it ends.
    void waitForFinished();

Q_SIGNALS:
    void started(Job *job);
    void finished(Job *job);
    void infoMessage(Job *job, const QString &message);
    void progress(Job *job, quint64 processed, quint64 total);
    void totalProgress(quint64 total);

public Q_SLOTS:
    void start();
    void cancel();

protected:
    virtual void doStart() = 0;
    virtual void doCancel() = 0;

    void setCapabilities(int capabilities);
    void setError(int error);
    void setErrorString(const QString &errorString);
    void emitFinishedWithCode(int code, const QString &text);
    void setProcessed(quint64 amount);
    void setTotal(quint64 total);

private Q_SLOTS:
    void onFinished();
    void delayedStart();

private:
    class Private;
    QScopedPointer<Private> d;
};

Q_DECLARE_METATYPE(Job *)

#endif // KORVEX_JOB_H
