#ifndef LAUNCHER_LOGGING_H
#define LAUNCHER_LOGGING_H

#include <QDateTime>
#include <QList>
#include <QString>
#include <QtGlobal>

struct LogEntry
{
    QDateTime timestamp;
    int type = 0;
    QString channel;
    QString msg;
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

#endif // LAUNCHER_LOGGING_H
