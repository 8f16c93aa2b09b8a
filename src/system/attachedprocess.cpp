#include "system/attachedprocess.h"

#include "process/processhandle.h"

#include <QDebug>
#include <QMetaObject>

AttachedProcess::AttachedProcess(QProcess *process)
    : QObject(nullptr)
    , m_process(process)
{
    if (m_process) {
        m_process->setParent(nullptr);
        connect(m_process, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), this,
                [this](int exitCode, QProcess::ExitStatus) { onFinished(exitCode); });
        // A program that cannot be executed never finishes: report its end
        // (exit code -1) so that it does not count as running for good.
        connect(m_process, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
            if (error == QProcess::FailedToStart) {
                qWarning().noquote() << "Process failed to start:" << m_process->errorString();
                onFinished(-1);
            }
        });
    }
}

AttachedProcess::AttachedProcess(qint64 processId)
    : QObject(nullptr)
    , m_processId(processId)
{
    m_notifier = new Platform::ProcessWaitNotifier(processId);
    qDebug() << "Attaching process" << processId << m_notifier->handle();
    if (!m_notifier->isValid()) {
        // Gone already (or never ours to watch): waiting would keep it
        // counted as running until the launcher restarts, so report the end
        // once the caller has connected.
        delete m_notifier;
        m_notifier = nullptr;
        m_reported = true;
        QMetaObject::invokeMethod(this, [this] { emit finished(this, 0); }, Qt::QueuedConnection);
        return;
    }
    connect(m_notifier, &Platform::ProcessWaitNotifier::activated, this,
            &AttachedProcess::onProcessNotifierActivated);
    m_notifier->setEnabled(true);
}

AttachedProcess::~AttachedProcess()
{
    delete m_notifier;
    delete m_process;
}

qint64 AttachedProcess::processId() const
{
    return m_process ? m_process->processId() : m_processId;
}

int AttachedProcess::exitStatus() const
{
    return m_process ? int(m_process->exitStatus()) : 0;
}

void AttachedProcess::onProcessNotifierActivated()
{
    if (!m_notifier || m_reported)
        return;
    m_notifier->setEnabled(false);
    m_notifier->deleteLater();
    m_notifier = nullptr;
    m_reported = true;
    emit finished(this, 0);
}

void AttachedProcess::onFinished(int exitCode)
{
    emit finished(this, exitCode);
}
