/*
 * Receives Qt's log lines once the handler is installed, keeps the recent ones in memory and
 * passes each on through the router. The viewer and file sinks listen to the router's signal,
 * while error reports read the history directly. initializeLogging sets up this chain; the history
 * has its own mutex because lines may arrive on any thread.
 */
#include "telemetry/logging.h"

#include "telemetry/filelogger.h"
#include "telemetry/qskivloglogger.h"
#include "telemetry/router.h"
#include "telemetry/skivlog.h"

#include <QCoreApplication>

#include <QMutex>
#include <QMutexLocker>

Q_LOGGING_CATEGORY(lcDownload, "download")
Q_LOGGING_CATEGORY(lcEvents, "events")
Q_LOGGING_CATEGORY(lcWeb, "web")
Q_LOGGING_CATEGORY(lcWine, "wine")

namespace {

constexpr int historyLimit = 1000;

struct History
{
    QMutex mutex;
    QList<LogEntry> entries;
};

History &history()
{
    // Never deleted, so lines logged during process exit still find it.
    static History *h = new History;
    return *h;
}

} // namespace

void logMessageHandler(QtMsgType type, const QMessageLogContext &context, const QString &msg)
{
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const QString channel = context.category ? QString::fromLatin1(context.category) : QString();
    {
        History &h = history();
        QMutexLocker locker(&h.mutex);
        if (h.entries.size() > historyLimit)
            h.entries.removeFirst();
        h.entries.append(LogEntry{ now, int(type), channel, msg });
    }
    // Emitted after the lock is released: a sink called directly may log again, and re-entering
    // the handler with the mutex held would deadlock.
    emit Router::instance()->log(now, int(type), channel, msg);
}

void initializeLogging()
{
    // Made before the handler can run, so the router belongs to this thread.
    Router::instance();
    qInstallMessageHandler(logMessageHandler);
    // A viewer already running gets the lines from here on; this returns at once.
    QSkivlogLogger::instance()->connectToViewer();
    QObject::connect(Router::instance(), &Router::log, SkivlogWrapper::instance(), &SkivlogWrapper::onLog);
    FileLogger *file = FileLogger::instance();
    if (file->openLogFile())
        QObject::connect(Router::instance(), &Router::log, file, &LoggerBase::onLog);
}

QList<LogEntry> recentLogEntries(int count)
{
    History &h = history();
    QMutexLocker locker(&h.mutex);
    QList<LogEntry> result;
    // Walks back from the newest entry; a count of 0 or less gives an empty list.
    for (int i = h.entries.size() - 1; i >= 0 && result.size() < count; --i)
        result.append(h.entries.at(i));
    return result;
}

QString logLevelName(int type)
{
    switch (type) {
    case QtDebugMsg: return QStringLiteral("debug");
    case QtWarningMsg: return QStringLiteral("warning");
    case QtCriticalMsg: return QStringLiteral("error");
    case QtFatalMsg: return QStringLiteral("fatal");
    case QtInfoMsg: return QStringLiteral("info");
    default: return QString();
    }
}

void flushLog()
{
    FileLogger::instance()->flush();
}
