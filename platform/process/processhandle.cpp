/*
 * Signals and watches processes through a pidfd when the kernel gives one, and through the plain
 * id otherwise. ProcessHandle picks the route at construction, and signal() and waitForEnd() then
 * branch on whether m_fd is open. ProcessWaitNotifier owns one such handle and turns the process's
 * end into activated(), from a socket notifier on the descriptor or from a timer that calls
 * hasProcessEnded(). It starts disabled, so nothing is reported before setEnabled(true).
 */
#include "process/processhandle.h"
#include "testswitches/testswitches.h"

#include <QByteArray>
#include <QFile>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>

#include <limits>

#include <cerrno>
#include <csignal>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace Platform {

bool hasProcessEnded(quint32 pid)
{
    // EPERM also makes kill() fail, yet it means the process exists, so ESRCH is the error that
    // settles it.
    if (::kill(pid_t(pid), 0) != 0 && errno == ESRCH)
        return true;
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return true;
    // "pid (name) S ...": the state follows the last parenthesis.
    const QByteArray line = stat.readAll();
    // The name may itself contain parentheses: in "42 (a) b) Z 1" the last one is at 8 and the
    // state at 10.
    const int close = line.lastIndexOf(')');
    if (close < 0 || close + 2 >= line.size())
        return false;
    const char state = line.at(close + 2);
    return state == 'Z' || state == 'X';
}

ProcessHandle::ProcessHandle(quint32 pid)
    : m_pid(pid)
    , m_fd(-1)
{
    // kill() takes 0 as the caller's process group and negative numbers as other groups, so 0 and
    // ids that would not fit pid_t are refused.
    if (pid == 0 || pid > quint32(std::numeric_limits<pid_t>::max()))
        return;
    // ORVAN_NO_PIDFD stands for a kernel without process descriptors.
    if (TestSwitches::noProcessDescriptors()) {
        errno = ENOSYS;
    } else {
        m_fd = int(::syscall(SYS_pidfd_open, pid_t(pid), 0u));
    }
    // Falling back to the id is for ENOSYS alone; after another error, such as ESRCH, the handle
    // stays unusable.
    m_usable = m_fd >= 0 || errno == ENOSYS;
    if (m_usable)
        m_usable = signal(0);
}

ProcessHandle::~ProcessHandle()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

bool ProcessHandle::signal(int number)
{
    if (m_fd >= 0)
        return ::syscall(SYS_pidfd_send_signal, m_fd, number, nullptr, 0u) == 0;
    return ::kill(pid_t(m_pid), number) == 0;
}

bool ProcessHandle::waitForEnd(QDeadlineTimer deadline)
{
    if (m_fd < 0) {
        while (!hasProcessEnded(m_pid)) {
            if (deadline.hasExpired())
                return false;
            QThread::msleep(10);
        }
        return true;
    }
    while (true) {
        struct pollfd entry = { m_fd, POLLIN, 0 };
        const qint64 remaining = deadline.remainingTime();
        // A deadline without end gives -1, which poll() takes as no timeout; the cap keeps long
        // times within int.
        const int timeout = remaining < 0 ? -1 : int(qMin<qint64>(remaining, 1 << 30));
        const int result = ::poll(&entry, 1, timeout);
        if (result > 0)
            return true;
        // After an interruption by a signal the loop polls again with the remaining time computed
        // anew.
        if (result == 0 || errno != EINTR)
            return false;
    }
}

// ---- the wait notifier ------------------------------------------------------

ProcessWaitNotifier::ProcessWaitNotifier(qint64 pid, QObject *parent)
    : QObject(parent)
{
    if (pid <= 0 || pid > std::numeric_limits<pid_t>::max())
        return;
    m_handle = new ProcessHandle(quint32(pid));
    // Signal 0 fails for another user's process although it runs; the
    // descriptor can still be waited on.
    m_valid = m_handle->descriptor() >= 0 || m_handle->isUsable();
    if (!m_valid)
        return;
    if (m_handle->descriptor() >= 0) {
        m_notifier = new QSocketNotifier(m_handle->descriptor(), QSocketNotifier::Read, this);
        m_notifier->setEnabled(false);
        connect(m_notifier, &QSocketNotifier::activated, this, &ProcessWaitNotifier::activated);
    } else {
        m_timer = new QTimer(this);
        m_timer->setInterval(250);
        connect(m_timer, &QTimer::timeout, this, &ProcessWaitNotifier::poll);
    }
}

ProcessWaitNotifier::~ProcessWaitNotifier()
{
    // The notifier must go before the handle closes the descriptor it watches; the timer is a
    // child object and Qt deletes it.
    delete m_notifier;
    m_notifier = nullptr;
    delete m_handle;
}

qint64 ProcessWaitNotifier::handle() const
{
    if (!m_valid)
        return 0;
    return m_handle->descriptor() >= 0 ? m_handle->descriptor() : qint64(m_handle->pid());
}

void ProcessWaitNotifier::setEnabled(bool enabled)
{
    if (!m_valid)
        return;
    m_enabled = enabled;
    if (m_notifier)
        m_notifier->setEnabled(enabled);
    if (m_timer) {
        if (enabled)
            m_timer->start();
        else
            m_timer->stop();
    }
}

void ProcessWaitNotifier::poll()
{
    if (m_enabled && hasProcessEnded(m_handle->pid()))
        emit activated();
}

} // namespace Platform
