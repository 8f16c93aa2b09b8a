/*
 * Writes log messages to the file that openLogFile() creates; until that has succeeded, onLog()
 * drops what it is given.
 */
#include "src/filelogger.h"

#include "src/logging.h"
#include "src/settings.h"

#include <QDir>
#include <QTextStream>

FileLogger *FileLogger::instance()
{
    static FileLogger *logger = new FileLogger;
    return logger;
}

bool FileLogger::openLogFile()
{
    const QString folder = Settings::launcherLogFolder();
    if (folder.isEmpty())
        return false;
    const QString name = QStringLiteral("%1/launcherlog-%2.txt")
            .arg(folder, QDateTime::currentDateTime().toString(QStringLiteral("yyyy.MM.dd-HH.mm.ss.zzz")));
    // The result is not checked here: a folder that could not be made shows as a failed open()
    // below.
    QDir().mkpath(folder);
    m_file.setFileName(name);
    return m_file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text | QIODevice::Unbuffered);
}

void FileLogger::flush()
{
    if (m_file.isOpen())
        m_file.flush();
}

void FileLogger::onLog(const QDateTime &timestamp, int type, const QString &channel, const QString &msg)
{
    if (!m_file.isOpen())
        return;
    // The stream's destructor flushes its text into the unbuffered m_file, so the line has left
    // the process when onLog() returns.
    QTextStream out(&m_file);
    out << timestamp.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzzZ")) << '\t' << channel << '\t'
        << logLevelName(type) << '\t' << msg << '\n';
}
