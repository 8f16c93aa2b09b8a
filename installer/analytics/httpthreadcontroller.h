#ifndef KORVEX_HTTPTHREADCONTROLLER_H
#define KORVEX_HTTPTHREADCONTROLLER_H

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QSharedPointer>
#include <QString>
#include <QThread>

#include <atomic>

QT_BEGIN_NAMESPACE
class QNetworkAccessManager;
QT_END_NAMESPACE

namespace Korvex {

// Performs the telemetry posts. Lives in the controller's thread; every slot
// call arrives queued from whichever thread raised the event.
class HttpThreadWorker : public QObject
{
    Q_OBJECT

public:
    HttpThreadWorker();
    ~HttpThreadWorker() override;

    // True while a post that was begun has not finished. Safe from any thread.
    bool hasPending() const;

public Q_SLOTS:
    void process(const QByteArray &data, const QString &url, const QString &contentType);

private:
    QSharedPointer<QNetworkAccessManager> m_manager;
    std::atomic<int> m_sent{0};
    std::atomic<int> m_finished{0};
};

// Owns the telemetry thread and its worker. Posts are handed over by the
// postTelemetry signal and never waited for, except by waitForPending.
class HttpThreadController : public QObject
{
    Q_OBJECT

public:
    explicit HttpThreadController(QObject *parent = nullptr);
    // Ends the thread; posts still queued or in flight are dropped.
    ~HttpThreadController() override;

    // A short grace period for the last posts of a run: sleeps 10 ms, then
    // the given time once more when a post is still unfinished. A fixed
    // sleep that processes no events.
    void waitForPending(int milliseconds);

    HttpThreadWorker *worker() const { return m_worker; }

Q_SIGNALS:
    void postTelemetry(const QByteArray &, const QString &, const QString &);

private:
    QThread m_thread;
    QPointer<HttpThreadWorker> m_worker;
};

} // namespace Korvex

#endif // KORVEX_HTTPTHREADCONTROLLER_H
