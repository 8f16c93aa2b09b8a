#ifndef LAUNCHER_ATTACHEDPROCESS_H
#define LAUNCHER_ATTACHEDPROCESS_H

#include <QObject>
#include <QProcess>

namespace Platform {
class ProcessWaitNotifier;
}

// One running game client: one the launcher started (over its QProcess) or
// one that already ran when the launcher started (over its process id).
// Both report the client's end once through finished(). The properties
// "server", "username" and "userId" say whom it was started for.
class AttachedProcess : public QObject
{
    Q_OBJECT
public:
    // Takes the started process over.
    explicit AttachedProcess(QProcess *process);
    // Watches a process that runs already. One that cannot be watched (it
    // has ended meanwhile) reports its end from the event loop.
    explicit AttachedProcess(qint64 processId);
    ~AttachedProcess() override;

    qint64 processId() const;
    // QProcess::NormalExit (0) or QProcess::CrashExit (1); 0 for a
    // re-attached process.
    int exitStatus() const;
    QProcess *process() const { return m_process; }

signals:
    // exitCode is the client's exit code, 0 for a re-attached process, -1
    // for one that could not be started.
    void finished(AttachedProcess *process, int exitCode);

protected slots:
    void onProcessNotifierActivated();
    void onFinished(int exitCode);

private:
    QProcess *m_process = nullptr;
    qint64 m_processId = 0;
    Platform::ProcessWaitNotifier *m_notifier = nullptr;
    bool m_reported = false;
};

#endif // LAUNCHER_ATTACHEDPROCESS_H
