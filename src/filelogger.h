#ifndef LAUNCHER_FILELOGGER_H
#define LAUNCHER_FILELOGGER_H

#include <QDateTime>
#include <QFile>
#include <QObject>
#include <QString>

// The launcher log file "<log folder>/launcherlog-<local time>.txt", one
// line per message: UTC time, channel, level and text, tab-separated.
class FileLogger : public QObject
{
    Q_OBJECT
public:
    static FileLogger *instance();

    // Opens a new file in the launcher log folder; false when there is none
    // or it cannot be opened.
    bool openLogFile();
    QString fileName() const { return m_file.fileName(); }
    void flush();

public slots:
    void onLog(const QDateTime &timestamp, int type, const QString &channel, const QString &msg);

private:
    FileLogger() = default;
    QFile m_file;
};

#endif // LAUNCHER_FILELOGGER_H
