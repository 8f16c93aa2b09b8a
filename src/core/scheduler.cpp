/*
 * Takes tasks in through the queued schedule signal, files them by key and starts the next one
 * when no keyed task is current. runNextTask() picks the queue, start() connects to the task's
 * finished signal and runs it, and onTaskFinished() clears the slot and picks again, which keeps
 * the chain going. Background work has a slot of its own, because a paused background task must be
 * remembered while a keyed task runs.
 */
#include "core/scheduler.h"

#include "core/settings.h"

#include <QCoreApplication>
#include <QDebug>
#include <QElapsedTimer>
#include <QEventLoop>

namespace {
const QString backgroundKey = QStringLiteral("background");

QString taskName(const Task *task)
{
    return task ? task->property("name").toString() : QString();
}
} // namespace

Scheduler *Scheduler::instance()
{
    static Scheduler *scheduler = new Scheduler;
    return scheduler;
}

Scheduler::Scheduler()
    : QObject(nullptr)
{
    // A queued connection stores its arguments by type name, so Task* must be registered or the
    // signal could not be delivered.
    qRegisterMetaType<Task *>("Task*");
    connect(this, &Scheduler::schedule, this, &Scheduler::onSchedule, Qt::QueuedConnection);
}

bool Scheduler::isBusy() const
{
    // A QPointer turns null when its task is deleted, so a destroyed task no longer counts as
    // running.
    return !m_currentBackgroundTask.isNull() || !m_backgroundQueue.isEmpty();
}

bool Scheduler::hasKeyedWork() const
{
    if (!m_currentTask.isNull())
        return true;
    for (const QQueue<Task *> &queue : m_queues) {
        if (!queue.isEmpty())
            return true;
    }
    return false;
}

void Scheduler::waitUntilIdle()
{
    QEventLoop loop;
    while (isBusy())
        loop.processEvents();
}

void Scheduler::onSchedule(const QString &key, Task *task)
{
    if (!task)
        return;
    qDebug() << "Scheduled task" << taskName(task);
    if (key == backgroundKey)
        m_backgroundQueue.enqueue(task);
    else
        m_queues[key].enqueue(task);

    // Also happens when the new task is background work; if no keyed work is running or waiting,
    // runNextTask() resumes the paused task straight away.
    if (m_currentBackgroundTask)
        m_currentBackgroundTask->pause();

    if (m_currentTask) {
        qDebug() << taskName(m_currentTask) << "is still running";
        return;
    }
    runNextTask();
}

void Scheduler::runNextTask()
{
    // Few queues hold work at once: the walk along the enabled servers, as
    // long as the server list, only decides between several of them.
    QQueue<Task *> *firstByKey = nullptr;
    int withWork = 0;
    for (auto queue = m_queues.begin(); queue != m_queues.end(); ++queue) {
        if (!queue->isEmpty()) {
            firstByKey = firstByKey ? firstByKey : &*queue;
            ++withWork;
        }
    }
    // With a single non-empty queue there is nothing to decide. Otherwise, with work under "b" and
    // "c", nothing waiting under the priority key and the enabled servers "c", "b", the next task
    // comes from "c".
    QQueue<Task *> *chosen = withWork == 1 ? firstByKey : nullptr;
    if (withWork > 1) {
        auto it = m_queues.find(m_priorityKey);
        if (it != m_queues.end() && !it->isEmpty())
            chosen = &*it;
    }
    if (withWork > 1 && !chosen) {
        const QStringList servers = Settings::instance()->enabledServers();
        for (const QString &server : servers) {
            auto found = m_queues.find(server);
            if (found != m_queues.end() && !found->isEmpty()) {
                chosen = &*found;
                break;
            }
        }
    }
    // No waiting key is the priority key or an enabled server: take the first in the map's order,
    // which is by name.
    if (!chosen)
        chosen = firstByKey;

    if (chosen) {
        Task *task = chosen->dequeue();
        // Set before start(): a task that finishes inside go() reaches onTaskFinished() at once,
        // which must find it here to clear the slot.
        m_currentTask = task;
        start(task);
        return;
    }
    if (m_currentBackgroundTask) {
        m_currentBackgroundTask->resume();
        return;
    }
    if (!m_backgroundQueue.isEmpty()) {
        Task *task = m_backgroundQueue.dequeue();
        m_currentBackgroundTask = task;
        start(task);
    }
}

void Scheduler::start(Task *task)
{
    // Read before go(), so that the last log line does not touch a task that may have ended by
    // then.
    const QString name = taskName(task);
    qDebug() << "Starting task" << name;
    connect(task, &Task::finished, this, &Scheduler::onTaskFinished, Qt::DirectConnection);
    QElapsedTimer timer;
    timer.start();
    task->go();
    qDebug() << name << "go:" << double(timer.elapsed()) / 1000.0;
}

void Scheduler::onTaskFinished(Task *task)
{
    qDebug() << "Finished task" << taskName(task);
    // A task ends once; a second emission must not start more work.
    disconnect(task, &Task::finished, this, &Scheduler::onTaskFinished);
    if (task == m_currentTask)
        m_currentTask = nullptr;
    if (task == m_currentBackgroundTask)
        m_currentBackgroundTask = nullptr;
    // A background task that ends while keyed work runs starts nothing: one
    // task at a time, and the keyed task's end picks the next.
    if (m_currentTask)
        return;
    runNextTask();
}
