#include "telemetry/filelogger.h"

#include "core/fileutils.h"
#include "core/settings.h"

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
    QDir dir;
    dir.mkpath(folder);
    dir.setPath(folder);
    // Oldest first; four older files stay beside the new one.
    QStringList old = dir.entryList({ QStringLiteral("launcherlog*.txt") }, QDir::Files, QDir::Time | QDir::Reversed);
    while (old.size() > 4)
        QFile::remove(dir.filePath(old.takeFirst()));
    // Line feeds only: the file is read on this system. A new file: a link
    // at its name is replaced, never written through.
    return openNewFile(m_file, name, QIODevice::WriteOnly | QIODevice::Unbuffered);
}

void FileLogger::flush()
{
    if (m_file.isOpen())
        m_file.flush();
}

void FileLogger::outputMessage(const QDateTime &timestamp, const QString &level, const QString &channel,
                               const QString &msg, int repeated)
{
    if (!m_file.isOpen())
        return;
    QTextStream out(&m_file);
    out << timestamp.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzzZ")) << '\t' << channel << '\t' << level
        << '\t' << msg;
    if (repeated > 0)
        out << " (Repeated " << repeated << " times)";
    out << '\n';
}
