#ifndef LAUNCHER_SCHEDULER_H
#define LAUNCHER_SCHEDULER_H

#include <QMap>
#include <QObject>
#include <QPointer>
#include <QQueue>
#include <QString>

#include "core/task.h"

// Runs the launcher's tasks one at a time: one first-in-first-out queue per
// key (a server's key, "launcher", "wine"), served in the order priority key,
// enabled servers in list order, other keys by name; and one queue of
// background work that runs only while no keyed work waits and is paused
// whenever anything is scheduled. Lives on the GUI thread; never owns tasks.
class Scheduler : public QObject
{
    Q_OBJECT
public:
    static Scheduler *instance();

    void setPriorityKey(const QString &key) { m_priorityKey = key; }
    QString priorityKey() const { return m_priorityKey; }
    // Background work running or queued; keyed work does not count.
    bool isBusy() const;
    // Keyed work running or queued: the servers' downloads, unpacks, copies
    // and checks, the launcher's own downloads. What only a quiet cycle may
    // do (the automatic purge) asks this besides isBusy().
    bool hasKeyedWork() const;
    // Processes events until isBusy() is false. Keyed work is not waited
    // for: the caller may be inside the end of a keyed task itself.
    void waitUntilIdle();

signals:
    // The one way in: queued, so nothing starts before the event loop runs.
    void schedule(QString key, Task *task);

private slots:
    void onSchedule(const QString &key, Task *task);
    void onTaskFinished(Task *task);

private:
    Scheduler();
    void runNextTask();
    void start(Task *task);

    QMap<QString, QQueue<Task *>> m_queues;
    QQueue<Task *> m_backgroundQueue;
    QPointer<Task> m_currentTask;
    QPointer<Task> m_currentBackgroundTask;
    QString m_priorityKey;
};

#endif // LAUNCHER_SCHEDULER_H
