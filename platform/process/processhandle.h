#ifndef PLATFORM_PROCESSHANDLE_H
#define PLATFORM_PROCESSHANDLE_H

#include <QDeadlineTimer>
#include <QObject>
#include <QtGlobal>

class QSocketNotifier;
class QTimer;

// What the programs need of the system's process handles: a handle opened on
// a process id keeps signals and waits on the program that had the id when
// it was opened. Process file descriptors (pidfd) where the kernel has them,
// else the plain id (also when ORVAN_NO_PIDFD is set, for tests).
namespace Platform {

// True once the process is gone or only its exit status is left.
bool hasProcessEnded(quint32 pid);

class ProcessHandle
{
public:
    explicit ProcessHandle(quint32 pid);
    ~ProcessHandle();
    Q_DISABLE_COPY(ProcessHandle)

    // The process existed when the handle was opened and may be signalled.
    bool isUsable() const { return m_usable; }
    // The process file descriptor, -1 on kernels without one.
    int descriptor() const { return m_fd; }
    quint32 pid() const { return m_pid; }

    bool signal(int number);
    // Waits until the process ends or the deadline passes.
    bool waitForEnd(QDeadlineTimer deadline);

private:
    quint32 m_pid;
    int m_fd;
    bool m_usable = false;
};

// Tells the event loop once a process has ended, the way a wait notifier on
// a process handle does: activated() when the process is gone, and again
// while it stays gone and the notifier is enabled. A process that does not
// exist (or cannot be opened) gives an invalid notifier that never fires.
class ProcessWaitNotifier : public QObject
{
    Q_OBJECT
public:
    explicit ProcessWaitNotifier(qint64 pid, QObject *parent = nullptr);
    ~ProcessWaitNotifier() override;

    bool isValid() const { return m_valid; }
    // What stands for the system handle in log lines: the descriptor, or the
    // id when the process is polled; 0 when invalid.
    qint64 handle() const;
    bool isEnabled() const { return m_enabled; }
    void setEnabled(bool enabled);

signals:
    void activated();

private:
    void poll();

    ProcessHandle *m_handle = nullptr;
    QSocketNotifier *m_notifier = nullptr;
    QTimer *m_timer = nullptr;
    bool m_valid = false;
    bool m_enabled = false;
};

} // namespace Platform

#endif // PLATFORM_PROCESSHANDLE_H
