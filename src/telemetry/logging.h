#ifndef LAUNCHER_LOGGING_H
#define LAUNCHER_LOGGING_H

#include <QDateTime>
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

#endif // LAUNCHER_LOGGING_H
