/*
 * Runs a job asynchronously and reports its end through finished(). start() only queues
 * delayedStart(), which calls the subclass's doStart(); the subclass can end the job with
 * emitFinishedWithCode(), or cancel() ends it through doCancel(). Both paths store the error
 * before the signal goes out, and onFinished() then stops the timer and schedules the deletion.
 */
#include "metadata/job.h"

#include <QDebug>
#include <QEventLoop>
#include <QTimer>

class Job::Private
{
public:
    int error = NoError;
    QString errorString;
    int capabilities = 0;
    bool autoDelete = true;
    quint64 total = 100;
    quint64 processed = 0;
    int timeout = -1;
    QTimer timer;
};

Job::Job(QObject *parent)
    : QObject(parent)
    , d(new Private)
{
    qRegisterMetaType<Job *>("Job*");
    d->timer.setSingleShot(false);
    connect(&d->timer, &QTimer::timeout, this, &Job::cancel);
    connect(this, &Job::finished, this, &Job::onFinished);
}

Job::~Job() = default;

int Job::error() const
{
    return d->error;
}

QString Job::errorString() const
{
    return d->errorString;
}

bool Job::autoDelete() const
{
    return d->autoDelete;
}

void Job::setAutoDelete(bool autoDelete)
{
    d->autoDelete = autoDelete;
}

int Job::timeout() const
{
    return d->timeout;
}

void Job::setTimeout(int milliseconds)
{
    d->timeout = milliseconds;
}

int Job::capabilities() const
{
    return d->capabilities;
}

quint64 Job::totalAmount() const
{
    return d->total;
}

quint64 Job::processedAmount() const
{
    return d->processed;
}

void Job::start()
{
    // Queued, so that start() followed by waitForFinished() works even for a job that finishes
    // inside doStart(): the call is delivered by the loop that is already listening.
    QMetaObject::invokeMethod(this, "delayedStart", Qt::QueuedConnection);
}

void Job::delayedStart()
{
    doStart();
    emit started(this);
}

void Job::cancel()
{
    if (!isCancelable()) {
        qDebug() << "The current job cannot be canceled, missing \"Cancelable\" capability.";
        return;
    }
    doCancel();
    // An error that doCancel() has set itself is kept.
    if (d->error == NoError) {
        d->error = Canceled;
        d->errorString = tr("Canceled");
    }
    emit finished(this);
}

void Job::onFinished()
{
    d->timer.stop();
    // This slot runs while finished() is being emitted, so the job must not be destroyed at once.
    if (d->autoDelete)
        deleteLater();
}

void Job::waitForFinished()
{
    QEventLoop loop;
    connect(this, &Job::finished, &loop, &QEventLoop::quit);
    // The timer is armed only here, so a timeout has no effect on a job nobody waits for. A
    // negative value, the default, means no limit.
    if (d->timeout < 0)
        d->timer.stop();
    else
        d->timer.start(d->timeout);
    loop.exec();
}

void Job::setCapabilities(int capabilities)
{
    d->capabilities = capabilities;
}

void Job::setError(int error)
{
    d->error = error;
}

void Job::setErrorString(const QString &errorString)
{
    d->errorString = errorString;
}

void Job::emitFinishedWithCode(int code, const QString &text)
{
    d->error = code;
    d->errorString = text;
    emit finished(this);
}

void Job::setProcessed(quint64 amount)
{
    if (d->processed == amount)
        return;
    d->processed = amount;
    emit progress(this, d->processed, d->total);
}

void Job::setTotal(quint64 total)
{
    d->total = total;
    emit totalProgress(total);
}
