#ifndef LAUNCHER_EVENTLOGGER_H
#define LAUNCHER_EVENTLOGGER_H

#include <QDateTime>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QVariantList>
#include <QVector>


// The launcher's telemetry: one call per event, each only appending to the
// sender's queue; nothing reports failure to its caller.
class EventLogger : public QObject
{
    Q_OBJECT
public:
    struct QueuedEvent
    {
        QString name;
        QVariantList arguments;
    };

    static EventLogger *instance();

    void launcherInstalled(qint64 firstRunSeconds);
    void launcherStarted(const QDateTime &startTime, bool updating);
    void clientInitiallyLaunched(const QString &server, qint64 seconds);

    // Blocks until the sender is done when its shutdown has been started.
    void waitForFinished();

    // The events queued and not yet sent, oldest first.
    QVector<QueuedEvent> queuedEvents() const;
    // Empties the queue and returns what it held (tests; the sender).
    QVector<QueuedEvent> takeQueuedEvents();

private:
    EventLogger();
    void enqueue(const QString &name, const QVariantList &arguments);

    mutable QMutex m_mutex;
    QVector<QueuedEvent> m_queue;
    bool m_shutdownStarted = false;
};

#endif // LAUNCHER_EVENTLOGGER_H
