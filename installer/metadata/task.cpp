/*
 * Guards the life of one long-running operation: run(), stop(), pause() and resume() check the
 * capabilities and state flags, call the matching do* operation and emit a signal for the outcome.
 * The subclass reports back through reportDone(), which settles the flags, or reportError(), which
 * records the error and leaves the flags as they are. run() turns away a task that has finished or
 * been stopped. With auto-delete on, as it is by default, stopping, finishing and reporting an
 * error all schedule the object's deletion.
 */
#include "metadata/task.h"

#include <QDebug>

namespace Lumet {

Task::Task(const QString &name, int capabilities, QObject *parent)
    : QObject(parent)
    , m_capabilities(capabilities)
    , m_name(name)
{
}

Task::~Task() = default;

QString Task::name() const { return m_name; }
int Task::capabilities() const { return m_capabilities; }
int Task::error() const { return m_error; }
QString Task::errorString() const { return m_errorString; }
bool Task::isRunning() const { return m_started; }
bool Task::isFinished() const { return m_finished; }
bool Task::isPaused() const { return m_paused; }
bool Task::isStopped() const { return m_stopped; }
int Task::progressPercent() const { return m_progressPercent; }
QString Task::progressText() const { return m_progressText; }
bool Task::autoDelete() const { return m_autoDelete; }
void Task::setAutoDelete(bool autoDelete) { m_autoDelete = autoDelete; }

void Task::run()
{
    if (m_started) {
        qDebug() << "Trying to start an already started task";
        return;
    }
    if (m_finished || m_stopped) {
        qDebug() << "Trying to start a finished or canceled task";
        return;
    }
    m_stopped = false;
    // The flags are set before started() so that its slots already see a running task. doRun()
    // comes last because it may do the whole job before it returns.
    m_started = true;
    m_finished = false;
    emit started();
    reportProgress(0, tr("%1 started").arg(m_name));
    doRun();
}

void Task::stop()
{
    if (!(m_capabilities & Stoppable)) {
        reportError(CannotStopError, tr("%1 cannot be stopped").arg(m_name));
        return;
    }
    if (!m_started) {
        qDebug() << "Trying to stop an unstarted task";
        return;
    }
    if (m_finished || m_stopped) {
        qDebug() << "Trying to stop a finished or canceled task";
        return;
    }
    // If the subclass refuses, m_started stays set and the task still counts as running.
    m_stopped = doStop();
    if (!m_stopped) {
        reportError(CannotStopError, tr("Cannot stop task %1").arg(m_name));
        return;
    }
    m_started = false;
    m_finished = false;
    emit stopped();
    if (m_autoDelete)
        deleteLater();
}

void Task::pause()
{
    if (!(m_capabilities & Pausable)) {
        reportError(CannotPauseError, tr("%1 cannot be paused").arg(m_name));
        return;
    }
    if (!m_started) {
        qDebug() << "Trying to pause an unstarted task";
        return;
    }
    if (m_finished || m_stopped) {
        qDebug() << "Trying to pause a finished or canceled task";
        return;
    }
    m_paused = doPause();
    if (!m_paused) {
        reportError(CannotPauseError, tr("Cannot pause task %1").arg(m_name));
        return;
    }
    // A paused task still counts as started, so stop() accepts it and run() refuses it.
    m_started = true;
    m_finished = false;
    m_stopped = false;
    emit paused();
}

void Task::resume()
{
    // No capability check is needed here: m_paused is set only by pause(), which has made that
    // check.
    if (!m_paused) {
        qDebug() << "Trying to resume an unpaused task";
        return;
    }
    if (!doResume()) {
        reportError(CannotResumeError, tr("Cannot resume task %1").arg(m_name));
        return;
    }
    m_started = true;
    m_finished = false;
    m_paused = false;
    m_stopped = false;
    emit resumed();
}

void Task::reportProgress(int percent, const QString &text)
{
    // A repeated percentage is dropped together with its text, so new text gets through only when
    // the number changes too.
    if (m_progressPercent == percent)
        return;
    m_progressPercent = percent;
    m_progressText = text;
    emit progressValue(m_progressPercent);
    emit progressText(m_progressText);
}

void Task::reportError(int code, const QString &text)
{
    m_error = code;
    m_errorString = text;
    emit error(code, text);
    // deleteLater() leaves the deletion to the event loop, so the callers up the stack can still
    // use the object while they return.
    if (m_autoDelete)
        deleteLater();
}

void Task::reportError(const QString &text)
{
    reportError(UserDefinedError, text);
}

void Task::reportDone()
{
    // A task that has reported 100 itself keeps its own final text, as UpdateFinder does with its
    // count of updates.
    if (m_progressPercent != 100) {
        m_progressPercent = 100;
        m_progressText = tr("%1 done").arg(m_name);
        emit progressValue(m_progressPercent);
        emit progressText(m_progressText);
    }
    m_finished = true;
    m_started = false;
    m_paused = false;
    m_stopped = false;
    // Errors reported on the way have been emitted already; a task that reaches its end still
    // finishes with NoError.
    m_error = NoError;
    m_errorString.clear();
    emit finished();
    if (m_autoDelete)
        deleteLater();
}

} // namespace Lumet
