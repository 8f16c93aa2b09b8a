#ifndef LAUNCHER_FILELOGGER_H
#define LAUNCHER_FILELOGGER_H

#include "telemetry/loggerbase.h"

#include <QFile>

// The launcher log file "<log folder>/launcherlog-<local time>.txt", one
// line per message: UTC time, channel, level and text, tab-separated. At
// most four older files are kept.
class FileLogger : public LoggerBase
{
    Q_OBJECT
public:
    static FileLogger *instance();

    // Opens a new file in the launcher log folder; false when there is none
    // or it cannot be opened.
    bool openLogFile();
    QString fileName() const { return m_file.fileName(); }
    void flush();

    void outputMessage(const QDateTime &timestamp, const QString &level, const QString &channel, const QString &msg,
                       int repeated) override;

private:
    FileLogger() = default;
    QFile m_file;
};

#endif // LAUNCHER_FILELOGGER_H
