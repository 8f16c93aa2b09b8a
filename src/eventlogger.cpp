/*
 * Collects telemetry events in memory. Each event method packs its arguments into a list and
 * passes it to enqueue(), which appends it under m_mutex, so events may come from several threads.
 * Readers either copy the queue or take it whole.
 */
#include "src/eventlogger.h"

#include <QDebug>
#include <QLoggingCategory>
#include <QMutexLocker>

namespace {
Q_LOGGING_CATEGORY(eventsCategory, "events")
}

EventLogger::EventLogger() = default;

EventLogger *EventLogger::instance()
{
    // Never destroyed: the launcher ends by terminating itself.
    static EventLogger *logger = new EventLogger;
    return logger;
}

void EventLogger::enqueue(const QString &name, const QVariantList &arguments)
{
    QMutexLocker locker(&m_mutex);
    m_queue.append(QueuedEvent{ name, arguments });
    qCDebug(eventsCategory) << "Queued event" << name;
}

void EventLogger::launcherInstalled(qint64 firstRunSeconds)
{
    // A queued event carries no argument names: the position in the list alone tells them apart,
    // so the order must stay.
    enqueue(QStringLiteral("Installed"), { firstRunSeconds });
}

void EventLogger::launcherStarted(const QDateTime &startTime, bool updating)
{
    enqueue(QStringLiteral("Started"), { startTime, updating });
}

void EventLogger::clientInitiallyLaunched(const QString &server, qint64 seconds)
{
    enqueue(QStringLiteral("ClientInitiallyLaunched"), { server, seconds });
}

void EventLogger::waitForFinished()
{
    QMutexLocker locker(&m_mutex);
    if (!m_shutdownStarted) {
        qDebug() << "EventLogger has not started shutdown, therefore not waiting for it.";
        return;
    }
    qDebug() << "EventLogger no longer running. No waiting required";
}

QVector<EventLogger::QueuedEvent> EventLogger::queuedEvents() const
{
    QMutexLocker locker(&m_mutex);
    return m_queue;
}

QVector<EventLogger::QueuedEvent> EventLogger::takeQueuedEvents()
{
    QMutexLocker locker(&m_mutex);
    QVector<QueuedEvent> events;
    // Swapping with an empty vector under the lock hands out each event once; one queued
    // afterwards lands in the next batch.
    events.swap(m_queue);
    return events;
}
