#include "foundation/runningprocesses.h"

#include "process/processhandle.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>

#include <algorithm>
#include <limits>
#include <vector>

#include <cerrno>
#include <csignal>
#include <dirent.h>
#include <unistd.h>

namespace {

QByteArray procPath(quint32 pid, const char *entry)
{
    return "/proc/" + QByteArray::number(pid) + '/' + entry;
}

// The executable of the process, empty when it cannot be read (another
// user's process, a kernel thread, a zombie, a process that is gone).
QString imagePath(quint32 pid)
{
    char buffer[4096];
    const ssize_t length = ::readlink(procPath(pid, "exe").constData(), buffer, sizeof buffer);
    if (length <= 0 || size_t(length) >= sizeof buffer)
        return QString();
    return QFile::decodeName(QByteArray(buffer, int(length)));
}

} // namespace

namespace Korvex {

QList<Lumet::ProcessInfo> listRunningProcesses()
{
    QList<Lumet::ProcessInfo> result;
    DIR *proc = ::opendir("/proc");
    if (!proc)
        return result;
    std::vector<quint32> ids;
    while (const struct dirent *entry = ::readdir(proc)) {
        bool isId = false;
        const quint32 id = QByteArray(entry->d_name).toUInt(&isId);
        if (isId && id > 0)
            ids.push_back(id);
    }
    ::closedir(proc);
    std::sort(ids.begin(), ids.end());

    for (quint32 id : ids) {
        const QString name = imagePath(id);
        if (!name.isEmpty())
            result.append(Lumet::ProcessInfo{ id, name });
    }
    return result;
}

bool closeOrTerminateProcess(const Lumet::ProcessInfo &process, int milliseconds)
{
    if (process.id == 0 || process.id > quint32(std::numeric_limits<pid_t>::max()))
        return false;
    Platform::ProcessHandle handle(process.id);
    if (!handle.isUsable())
        return false;
    // The id may have passed to another program since the list was taken;
    // that one is left alone. The handle keeps the id from passing on again.
    if (!process.name.isEmpty() && imagePath(process.id) != process.name)
        return false;

    if (!handle.signal(SIGTERM))
        return false;
    if (handle.waitForEnd(QDeadlineTimer(milliseconds)))
        return false;
    return handle.signal(SIGKILL);
}

int countProcessesWithPath(const QList<Lumet::ProcessInfo> &processes, const QString &path)
{
    if (path.isEmpty())
        return 0;
    const QString lowerPath = path.toLower();
    const QString nativePath = QDir::toNativeSeparators(lowerPath);
    int count = 0;
    for (const Lumet::ProcessInfo &process : processes) {
        const QString name = process.name.toLower();
        if (name.isEmpty())
            continue;
        if (name == nativePath || name == lowerPath) {
            ++count;
            continue;
        }
        // Either separator ends a folder, whichever system named the path.
        const int separator = qMax(name.lastIndexOf(QLatin1Char('/')),
                                   name.lastIndexOf(QLatin1Char('\\')));
        const QString fileName = name.mid(separator + 1);
        const QString baseName = fileName.left(fileName.indexOf(QLatin1Char('.')));
        if (fileName == lowerPath || baseName == lowerPath)
            ++count;
    }
    return count;
}

} // namespace Korvex
