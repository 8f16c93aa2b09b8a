#ifndef LAUNCHER_LOGGING_H
#define LAUNCHER_LOGGING_H

#include <QDateTime>
#include <QElapsedTimer>
#include <QList>
#include <QLoggingCategory>
#include <QString>
#include <QtGlobal>

struct LogEntry
{
    QDateTime timestamp;
    int type = 0;
    QString channel;
    QString msg;
};

// The launcher's own logging categories; every other line is "default".
Q_DECLARE_LOGGING_CATEGORY(lcDownload)
Q_DECLARE_LOGGING_CATEGORY(lcEvents)
Q_DECLARE_LOGGING_CATEGORY(lcWeb)
Q_DECLARE_LOGGING_CATEGORY(lcWine)

// A transfer as far as it got: started when timer started, done of total units.
struct TransferProgress
{
    QElapsedTimer timer;
    qint64 done = 0;
    qint64 total = 0;
};

// Installs the launcher's message handler and connects the log router to
// the log file. Called once, right after the application object exists.
void initializeLogging();
void logMessageHandler(QtMsgType type, const QMessageLogContext &context, const QString &msg);
// At most count entries, the most recent first.
QList<LogEntry> recentLogEntries(int count);
// "debug", "warning", "error", "fatal", "info"; empty for any other type.
QString logLevelName(int type);
// Writes out what the log file holds in its buffers (before the process ends itself).
void flushLog();

// "%1 %2": the count in the largest unit it reaches (B, KB, MB, GB), two decimals.
QString formatSize(float bytes);
QString formatSize(double bytes);
QString formatSize(qint64 bytes);
// "≈ 59s", "≈ 1m 00s", "≈ 1h 01m 01s"; empty for 0 or less.
QString formatDuration(int seconds);
// The time the rest will take at the speed so far; empty when not known.
QString formatTimeRemaining(const TransferProgress &progress);
QString formatTimeRemaining(qint64 elapsedMs, qint64 done, qint64 total);

#endif // LAUNCHER_LOGGING_H
