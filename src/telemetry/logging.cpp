#include "telemetry/logging.h"

#include "telemetry/filelogger.h"
#include "telemetry/qskivloglogger.h"
#include "telemetry/router.h"
#include "telemetry/skivlog.h"

#include <QCoreApplication>

#include <cmath>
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
    emit Router::instance()->log(now, int(type), channel, msg);
}

void initializeLogging()
{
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

QString formatSize(float bytes)
{
    float value = bytes;
    const char *unit = "B";
    if (bytes < 1024.0f) {
    } else if (bytes < 1048576.0f) {
        value = bytes * (1.0f / 1024.0f);
        unit = "KB";
    } else if (bytes < 1073741824.0f) {
        value = bytes * (1.0f / 1048576.0f);
        unit = "MB";
    } else {
        value = bytes * (1.0f / 1073741824.0f);
        unit = "GB";
    }
    return QStringLiteral("%1 %2").arg(double(value), 0, 'f', 2).arg(QCoreApplication::translate("formatSize", unit));
}

QString formatSize(double bytes)
{
    return formatSize(float(bytes));
}

QString formatSize(qint64 bytes)
{
    return formatSize(float(bytes));
}

QString formatDuration(int seconds)
{
    if (seconds <= 0)
        return QString();
    if (seconds < 60)
        return QCoreApplication::translate("formatDuration", "\u2248 %1s").arg(seconds);
    if (seconds < 3600) {
        return QCoreApplication::translate("formatDuration", "\u2248 %1m %2s")
                .arg(seconds / 60)
                .arg(seconds % 60, 2, 10, QLatin1Char('0'));
    }
    return QCoreApplication::translate("formatDuration", "\u2248 %1h %2m %3s")
            .arg(seconds / 3600)
            .arg((seconds / 60) % 60, 2, 10, QLatin1Char('0'))
            .arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

QString formatTimeRemaining(const TransferProgress &progress)
{
    if (!progress.timer.isValid())
        return QString();
    return formatTimeRemaining(progress.timer.elapsed(), progress.done, progress.total);
}

QString formatTimeRemaining(qint64 elapsedMs, qint64 done, qint64 total)
{
    const qint64 elapsedSeconds = elapsedMs / 1000;
    if (done == 0 || elapsedSeconds == 0)
        return QString();
    const double remaining = double(elapsedSeconds) / double(done) * double(total - done);
    return formatDuration(int(std::lround(remaining)));
}
