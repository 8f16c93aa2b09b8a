/*
 * Exercises the life cycle of Job: start, finish, cancel, timeout, self-deletion and progress. The
 * subclass either finishes inside doStart() or does nothing there, so a test decides how a job
 * ends. Jobs on the stack that reach their end must have auto-delete switched off first, because a
 * finished job otherwise deletes itself.
 */
#include "metadata/job.h"

#include "common/orvantest.h"

#include <QSignalSpy>

namespace {

// A job whose work is driven from outside, so each path can be taken.
class TestJob : public Job
{
    Q_OBJECT
public:
    using Job::Job;
    using Job::emitFinishedWithCode;
    using Job::setCapabilities;
    using Job::setProcessed;
    using Job::setTotal;

    // While false, doStart() returns without a result and the job stays unfinished until something
    // cancels it.
    bool finishAtOnce = false;
    int cancelCalls = 0;

protected:
    void doStart() override
    {
        if (finishAtOnce)
            emitFinishedWithCode(UrlError, QStringLiteral("empty"));
    }
    // Counts without emitting anything, so the error and the finished signal seen after a cancel
    // come from the base class.
    void doCancel() override { ++cancelCalls; }
};

} // namespace

class tst_Job : public QObject
{
    Q_OBJECT

private slots:
    void initialState()
    {
        TestJob job;
        QCOMPARE(job.totalAmount(), quint64(100));
        QCOMPARE(job.processedAmount(), quint64(0));
        QCOMPARE(job.error(), int(NoError));
        QCOMPARE(job.timeout(), -1);
        QVERIFY(job.autoDelete());
    }

    void cancelWithoutCapabilityDoesNothing()
    {
        TestJob job;
        QSignalSpy finished(&job, &Job::finished);
        // Besides silencing the message, this makes the test fail if the message never appears.
        QTest::ignoreMessage(QtDebugMsg,
                             "The current job cannot be canceled, missing \"Cancelable\" capability.");
        job.cancel();
        QCOMPARE(finished.count(), 0);
        QCOMPARE(job.error(), int(NoError));
        QCOMPARE(job.cancelCalls, 0);
    }

    void cancelKeepsAnEarlierError()
    {
        TestJob job;
        job.setAutoDelete(false);
        job.setCapabilities(Job::Cancelable);
        QSignalSpy finished(&job, &Job::finished);

        job.cancel();
        QCOMPARE(job.error(), int(Canceled));
        QCOMPARE(job.errorString(), QStringLiteral("Canceled"));
        QCOMPARE(finished.count(), 1);

        TestJob failed;
        failed.setAutoDelete(false);
        failed.setCapabilities(Job::Cancelable);
        QSignalSpy failedFinished(&failed, &Job::finished);
        failed.emitFinishedWithCode(DownloadError, QStringLiteral("broken"));
        failed.cancel();
        QCOMPARE(failed.error(), int(DownloadError));
        QCOMPARE(failed.errorString(), QStringLiteral("broken"));
        // Both the failure and the later cancel emit finished(), so listeners must cope with two;
        // the first error and its text stay in place.
        QCOMPARE(failedFinished.count(), 2);
    }

    void immediateFinishComesBeforeStarted()
    {
        TestJob job;
        job.setAutoDelete(false);
        job.finishAtOnce = true;
        QStringList order;
        connect(&job, &Job::started, this, [&] { order << QStringLiteral("started"); });
        connect(&job, &Job::finished, this, [&] { order << QStringLiteral("finished"); });
        job.start();
        QVERIFY(order.isEmpty()); // start() only queues the work
        QTRY_COMPARE_WITH_TIMEOUT(order.count(), 2, 10000);
        // The work finishes inside doStart(), and started() is emitted after that returns, so
        // listeners see the end before the start.
        QCOMPARE(order, (QStringList{ QStringLiteral("finished"), QStringLiteral("started") }));
        QCOMPARE(job.error(), int(UrlError));
    }

    void waitForFinishedTimesOut()
    {
        TestJob job;
        job.setAutoDelete(false);
        job.setCapabilities(Job::Cancelable);
        // This job never finishes by itself, so waitForFinished() can return only because the zero
        // timeout cancels it.
        job.setTimeout(0);
        job.start();
        job.waitForFinished();
        QCOMPARE(job.error(), int(Canceled));
        QVERIFY(job.cancelCalls >= 1);
    }

    void autoDeleteRemovesTheJob()
    {
        // Allocated on the heap because the job deletes itself; the QPointer turns null when that
        // happens.
        QPointer<TestJob> job = new TestJob;
        job->finishAtOnce = true;
        job->start();
        QTRY_VERIFY_WITH_TIMEOUT(job.isNull(), 10000);
    }

    void progressSignals()
    {
        TestJob job;
        QSignalSpy progress(&job, &Job::progress);
        QSignalSpy total(&job, &Job::totalProgress);
        // The processed amount is 0 already, and an unchanged value emits nothing.
        job.setProcessed(0);
        QCOMPARE(progress.count(), 0);
        job.setProcessed(10);
        QCOMPARE(progress.count(), 1);
        QCOMPARE(progress.at(0).at(1).toULongLong(), quint64(10));
        QCOMPARE(progress.at(0).at(2).toULongLong(), quint64(100));
        job.setTotal(100);
        job.setTotal(100);
        // setTotal() differs from setProcessed() here: it emits on every call, even though the
        // total was 100 from the start.
        QCOMPARE(total.count(), 2);
    }
};

ORVAN_TEST_MAIN(tst_Job)
#include "tst_job.moc"
