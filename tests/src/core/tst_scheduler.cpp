/*
 * Hands fake tasks to the one shared Scheduler and checks which of them starts, pauses or resumes,
 * and when. A test emits the scheduler's schedule signal, lets the event loop deliver it through
 * settle(), and ends a task by calling finish(), whose signal makes the scheduler choose the next.
 * The tasks are locals while the scheduler outlives them, so each test brings all its tasks to
 * their end before it returns.
 */
#include "common/orvantest.h"
#include "core/scheduler.h"

#include "src/contentfixture.h"
#include "src/logcapture.h"

#include <QTimer>

namespace {

// Records what the scheduler does to it into a shared journal.
class FakeTask : public Task
{
    Q_OBJECT
public:
    // With finishesAtOnce the task ends by itself soon after its start; otherwise it runs until
    // the test calls finish().
    FakeTask(const QString &name, QStringList *journal, bool finishesAtOnce = false)
        : m_journal(journal)
        , m_finishesAtOnce(finishesAtOnce)
    {
        // Kept as a dynamic property, which can be read by code that knows the task only as a
        // QObject.
        setProperty("name", name);
    }
    QString name() const { return property("name").toString(); }
    bool started = false;
    int pauses = 0;
    int resumes = 0;

    void go() override
    {
        started = true;
        m_journal->append(name());
        // Ends from the event loop and not from within go(), so that go() has returned before the
        // scheduler hears of the end.
        if (m_finishesAtOnce)
            QTimer::singleShot(0, this, &FakeTask::finish);
    }
    void cancel() override {}
    void pause() override
    {
        ++pauses;
        m_journal->append(name() + ":pause");
    }
    void resume() override
    {
        ++resumes;
        m_journal->append(name() + ":resume");
    }
    void finish() { emit finished(this); }

private:
    // Not owned. The tests declare the journal before the tasks, so it outlives them.
    QStringList *m_journal;
    bool m_finishesAtOnce;
};

// One pass is not enough, as delivering a task or its end may queue further events. Twenty passes
// carry a short chain of tasks through, but they do not wait for timers that are due later.
void settle()
{
    for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents();
}

} // namespace

class TestScheduler : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // The edition is put in place before the servers are loaded.
        ContentFixture::useLoopbackEdition();
        ContentFixture::loadServers(QDir::tempPath() + "/cache/");
    }

    // The key stays in the shared scheduler, so one row's priority would otherwise reach the next
    // test.
    void cleanup() { Scheduler::instance()->setPriorityKey(QString()); }

    // In each row the expected order is the reverse of the scheduled one, so a scheduler that
    // simply takes the first to arrive fails them all.
    void pickOrder_data()
    {
        QTest::addColumn<QString>("priority");
        QTest::addColumn<QStringList>("scheduled");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("priority key before an enabled server")
                << "launcher" << QStringList{ "luna", "launcher" } << QStringList{ "launcher", "luna" };
        QTest::newRow("earlier-listed server first") << "" << QStringList{ "luna", "sol" } << QStringList{ "sol", "luna" };
        QTest::newRow("enabled servers before other keys")
                << "" << QStringList{ "wine", "terra", "luna" } << QStringList{ "luna", "terra", "wine" };
        QTest::newRow("launcher before wine") << "" << QStringList{ "wine", "launcher" }
                                              << QStringList{ "launcher", "wine" };
        // Nothing is scheduled under the priority key here, and that must not hold up the other
        // queues.
        QTest::newRow("empty priority queue is passed over")
                << "launcher" << QStringList{ "wine", "sol" } << QStringList{ "sol", "wine" };
    }
    void pickOrder()
    {
        QFETCH(QString, priority);
        QFETCH(QStringList, scheduled);
        QFETCH(QStringList, expected);
        QStringList journal;
        Scheduler *scheduler = Scheduler::instance();
        scheduler->setPriorityKey(priority);

        // A running task holds the others back until all are queued.
        FakeTask blocker("blocker", &journal);
        emit scheduler->schedule("blocker", &blocker);
        settle();
        QCOMPARE(journal, QStringList{ "blocker" });
        // Keeps the tasks alive until the end of the test; the vector may grow while the scheduler
        // holds pointers to them.
        std::vector<std::unique_ptr<FakeTask>> tasks;
        for (const QString &key : scheduled) {
            tasks.emplace_back(new FakeTask(key, &journal, true));
            emit scheduler->schedule(key, tasks.back().get());
        }
        settle();
        QCOMPARE(journal, QStringList{ "blocker" });
        // This end starts the first choice. The others end by themselves, and each end brings on
        // the next.
        blocker.finish();
        settle();
        QCOMPARE(journal, QStringList{ "blocker" } + expected);
    }

    // Tasks under one key run one at a time in the order they were scheduled.
    void keyedWorkWaitsForTheRunningTask()
    {
        LogCapture log;
        QStringList journal;
        Scheduler *scheduler = Scheduler::instance();
        FakeTask first("first task", &journal);
        FakeTask second("second task", &journal);
        FakeTask third("third task", &journal);
        emit scheduler->schedule("sol", &first);
        // Queued: nothing starts before the event loop runs.
        QVERIFY(!first.started);
        settle();
        QVERIFY(first.started);
        emit scheduler->schedule("sol", &second);
        emit scheduler->schedule("sol", &third);
        settle();
        QVERIFY(!second.started);
        QVERIFY(log.contains("\"first task\" is still running"));
        // Keyed work is no background work: the scheduler is not busy, but
        // has keyed work.
        QVERIFY(!scheduler->isBusy());
        QVERIFY(scheduler->hasKeyedWork());
        // No settle() from here on: the next task starts within the call to finish().
        first.finish();
        QVERIFY(second.started);
        QVERIFY(!third.started);
        second.finish();
        // A task that waits counts as much as one that runs.
        QVERIFY(scheduler->hasKeyedWork());
        third.finish();
        QVERIFY(!scheduler->hasKeyedWork());
        QCOMPARE(journal, (QStringList{ "first task", "second task", "third task" }));
        QVERIFY(log.contains("Finished task \"third task\""));
    }

    // Each arrival pauses the running background task again: keyed, bg2 and keyed2 make three
    // pauses. Only one resume follows, when the last keyed task has ended.
    void backgroundWorkIsPausedAndResumed()
    {
        QStringList journal;
        Scheduler *scheduler = Scheduler::instance();
        FakeTask bg1("bg1", &journal);
        FakeTask bg2("bg2", &journal);
        FakeTask keyed("keyed", &journal);
        FakeTask keyed2("keyed2", &journal);

        emit scheduler->schedule("background", &bg1);
        settle();
        QVERIFY(bg1.started);
        QVERIFY(scheduler->isBusy());

        emit scheduler->schedule("sol", &keyed);
        settle();
        QVERIFY(keyed.started);
        QCOMPARE(bg1.pauses, 1);

        // Even more background work pauses the current one, and waits.
        emit scheduler->schedule("background", &bg2);
        settle();
        QCOMPARE(bg1.pauses, 2);
        QVERIFY(!bg2.started);

        emit scheduler->schedule("luna", &keyed2);
        settle();
        QCOMPARE(bg1.pauses, 3);
        // Keyed work still waits, so it goes on with keyed2 and the background task stays paused.
        keyed.finish();
        QVERIFY(keyed2.started);
        QCOMPARE(bg1.resumes, 0);
        keyed2.finish();
        QCOMPARE(bg1.resumes, 1);
        QVERIFY(!bg2.started);

        // bg2 has waited all along: it starts when bg1 ends, not when bg1 is resumed.
        bg1.finish();
        QVERIFY(bg2.started);
        QVERIFY(scheduler->isBusy());
        bg2.finish();
        QVERIFY(!scheduler->isBusy());
    }

    // The end of a background task leaves the running keyed task alone. keyed2 then goes before
    // bg2, although bg2 was scheduled first.
    void backgroundEndingUnderKeyedWorkStartsNothing()
    {
        QStringList journal;
        Scheduler *scheduler = Scheduler::instance();
        FakeTask bg1("bg1", &journal);
        FakeTask bg2("bg2", &journal);
        FakeTask keyed("keyed", &journal);
        FakeTask keyed2("keyed2", &journal);
        emit scheduler->schedule("background", &bg1);
        settle();
        emit scheduler->schedule("sol", &keyed);
        emit scheduler->schedule("background", &bg2);
        emit scheduler->schedule("sol", &keyed2);
        settle();
        QVERIFY(keyed.started);

        bg1.finish();
        QVERIFY(!keyed2.started);
        QVERIFY(!bg2.started);
        // Still busy, because bg2 waits in the queue.
        QVERIFY(scheduler->isBusy());

        keyed.finish();
        QVERIFY(keyed2.started);
        QVERIFY(!bg2.started);
        keyed2.finish();
        QVERIFY(bg2.started);
        bg2.finish();
        QVERIFY(!scheduler->isBusy());
    }

    // The wait is for background work only. If it counted keyed work too, the call from the slot
    // below would never return, since the scheduler hears of that end only after the slot.
    void waitUntilIdle()
    {
        QStringList journal;
        Scheduler *scheduler = Scheduler::instance();
        FakeTask keyed("keyed", &journal);
        // The creator's own slot runs inside the task's end, before the
        // scheduler hears of it, as the refresh cycle's last step may.
        bool waitedInside = false;
        // Connected before the task is scheduled: direct connections are called in the order they
        // were made, so this slot runs ahead of the scheduler's.
        connect(&keyed, &Task::finished, this, [&] {
            QVERIFY(scheduler->hasKeyedWork());
            scheduler->waitUntilIdle();
            waitedInside = true;
        });
        emit scheduler->schedule("sol", &keyed);
        settle();
        QVERIFY(keyed.started);
        // Keyed work alone: returns at once.
        scheduler->waitUntilIdle();
        QVERIFY(!waitedInside);
        keyed.finish();
        QVERIFY(waitedInside);
        QVERIFY(!scheduler->hasKeyedWork());

        FakeTask keyed2("keyed2", &journal);
        FakeTask bg("bg", &journal);
        emit scheduler->schedule("sol", &keyed2);
        emit scheduler->schedule("background", &bg);
        settle();
        QVERIFY(scheduler->isBusy());
        // Both timers fire inside the wait, which therefore has to run the event loop. keyed2 ends
        // first and lets bg start, and bg ends about 50 ms after the timers were set.
        QTimer::singleShot(0, &keyed2, &FakeTask::finish);
        QTimer::singleShot(50, &bg, &FakeTask::finish);
        scheduler->waitUntilIdle();
        QVERIFY(bg.started);
        QVERIFY(!scheduler->isBusy());
    }
};

ORVAN_TEST_MAIN(TestScheduler)
#include "tst_scheduler.moc"
