#include "foundation/runningprocesses.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QThread>

#include <algorithm>
#include <limits>
#include <vector>

#include <cerrno>
#include <csignal>
#include <dirent.h>
#include <poll.h>
#include <sys/syscall.h>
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

// True once the process is gone or only its exit status is left.
bool hasEnded(quint32 pid)
{
    if (::kill(pid_t(pid), 0) != 0 && errno == ESRCH)
        return true;
    QFile stat(QString::fromLatin1(procPath(pid, "stat")));
    if (!stat.open(QIODevice::ReadOnly))
        return true;
    // "pid (name) S ...": the state follows the last parenthesis.
    const QByteArray line = stat.readAll();
    const int close = line.lastIndexOf(')');
    if (close < 0 || close + 2 >= line.size())
        return false;
    const char state = line.at(close + 2);
    return state == 'Z' || state == 'X';
}

// One handle on the process, so that signals cannot reach another program
// that got its id in the meantime. Falls back to plain ids on kernels
// without process handles.
class ProcessHandle
{
public:
    explicit ProcessHandle(quint32 pid)
        : m_pid(pid)
        , m_fd(int(::syscall(SYS_pidfd_open, pid_t(pid), 0u)))
    {
        m_usable = m_fd >= 0 || errno == ENOSYS;
        if (m_usable)
            m_usable = signal(0);
    }
    ~ProcessHandle()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Q_DISABLE_COPY(ProcessHandle)

    bool isUsable() const { return m_usable; }

    bool signal(int number)
    {
        if (m_fd >= 0)
            return ::syscall(SYS_pidfd_send_signal, m_fd, number, nullptr, 0u) == 0;
        return ::kill(pid_t(m_pid), number) == 0;
    }

    // Waits until the process ends or the deadline passes.
    bool waitForEnd(QDeadlineTimer deadline)
    {
        if (m_fd < 0) {
            while (!hasEnded(m_pid)) {
                if (deadline.hasExpired())
                    return false;
                QThread::msleep(10);
            }
            return true;
        }
        while (true) {
            struct pollfd entry = { m_fd, POLLIN, 0 };
            const qint64 remaining = deadline.remainingTime();
            const int timeout = remaining < 0 ? -1 : int(qMin<qint64>(remaining, 1 << 30));
            const int result = ::poll(&entry, 1, timeout);
            if (result > 0)
                return true;
            if (result == 0 || errno != EINTR)
                return false;
        }
    }

private:
    quint32 m_pid;
    int m_fd;
    bool m_usable = false;
};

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
    ProcessHandle handle(process.id);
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
