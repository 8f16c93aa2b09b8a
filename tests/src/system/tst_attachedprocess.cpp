/*
 * Runs a small helper program that exits, crashes or sleeps as its arguments tell it, and checks
 * how AttachedProcess reports the end. The process reaches it in one of two ways: as a QProcess
 * the test has started, which also yields an exit code and status, or as a bare process id, whose
 * end reads as 0. The ends arrive through the event loop, so the tests connect a spy after
 * construction and then wait. The last test goes through a ServerManager, whose count of running
 * clients must follow both the end and the deletion of an attached process.
 */
#include "common/orvantest.h"
#include "content/servermanager.h"
#include "system/attachedprocess.h"

#include "src/contentfixture.h"
#include "src/logcapture.h"

#include <QSignalSpy>

namespace {

QString fixture()
{
    return OrvanTest::binaryPath("tests/src/processfixture");
}

// Waiting for the start makes processId() valid by the time the caller reads it. A program that
// cannot be started gives null, which callers check; otherwise the caller owns the result.
QProcess *startFixture(const QStringList &arguments)
{
    auto *process = new QProcess;
    process->start(fixture(), arguments);
    if (!process->waitForStarted()) {
        delete process;
        return nullptr;
    }
    return process;
}

} // namespace

class TestAttachedProcess : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs no test function when a check fails here, so a helper that was not built shows
    // up once, by its path. The loaded servers are needed by serverCountsItsClients(), which looks
    // up "sol".
    void initTestCase()
    {
        ContentFixture::useLoopbackEdition();
        ContentFixture::loadServers(QDir::temp().filePath("cache/"));
        QVERIFY2(QFileInfo(fixture()).isExecutable(), qPrintable(fixture()));
    }

    // Runs after every data row, failed ones too, so the switch set for the "polled id" row cannot
    // leak into a later test.
    void cleanup() { qunsetenv("ORVAN_NO_PIDFD"); }

    void startedClient_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<int>("exitStatus");
        QTest::newRow("exit 7") << QStringList{ "exit", "7" } << 7 << 0;
        QTest::newRow("exit 0") << QStringList{ "exit", "0" } << 0 << 0;
        // An exit code of -1 means that the code is not compared, as it says nothing after a
        // crash. The status 1 is QProcess::CrashExit, the 0 above it NormalExit.
        QTest::newRow("crash") << QStringList{ "crash" } << -1 << 1;
    }
    void startedClient()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, exitCode);
        QFETCH(int, exitStatus);
        QProcess *started = startFixture(arguments);
        QVERIFY(started);
        // Read before the process is handed over: QProcess gives 0 as its id once it has noticed
        // the end.
        const qint64 pid = started->processId();
        AttachedProcess process(started);
        QCOMPARE(process.processId(), pid);
        QSignalSpy finished(&process, &AttachedProcess::finished);
        QVERIFY(finished.wait(10000));
        QCOMPARE(finished.count(), 1);
        QCOMPARE(finished.first().at(0).value<AttachedProcess *>(), &process);
        if (exitCode >= 0)
            QCOMPARE(finished.first().at(1).toInt(), exitCode);
        QCOMPARE(process.exitStatus(), exitStatus);
    }

    void reattachedClient_data()
    {
        QTest::addColumn<bool>("withoutDescriptor");
        QTest::newRow("process descriptor") << false;
        QTest::newRow("polled id") << true;
    }
    void reattachedClient()
    {
        QFETCH(bool, withoutDescriptor);
        if (withoutDescriptor)
            qputenv("ORVAN_NO_PIDFD", "1");
        // The sleeper ends with 5; a re-attached end always reads as 0.
        QScopedPointer<QProcess> sleeper(startFixture({ "sleep", "300", "5" }));
        QVERIFY(sleeper);
        // Has to exist before the AttachedProcess, whose message about attaching is expected in
        // the log.
        LogCapture log;
        AttachedProcess process(sleeper->processId());
        QCOMPARE(process.processId(), sleeper->processId());
        QVERIFY(log.contains("Attaching process " + QString::number(sleeper->processId())));
        QSignalSpy finished(&process, &AttachedProcess::finished);
        QVERIFY(finished.wait(10000));
        QCOMPARE(finished.first().at(1).toInt(), 0);
        QCOMPARE(process.exitStatus(), 0);
        // Reaped or not, the ended process stays signalled: still once.
        QTest::qWait(400);
        QCOMPARE(finished.count(), 1);
    }

    void goneClientEndsOnce()
    {
        QScopedPointer<QProcess> ended(startFixture({ "exit", "0" }));
        QVERIFY(ended);
        // Taken before the wait below, after which the QProcess no longer knows its id. By then
        // the child has been reaped too, so the id attached to belongs to a process that is gone.
        const qint64 pid = ended->processId();
        QVERIFY(ended->waitForFinished());
        AttachedProcess process(pid);
        QSignalSpy finished(&process, &AttachedProcess::finished);
        // From the event loop, so that the caller can connect first.
        QCOMPARE(finished.count(), 0);
        QVERIFY(finished.wait(2000));
        QTest::qWait(100);
        QCOMPARE(finished.count(), 1);
        QCOMPARE(finished.first().at(1).toInt(), 0);
    }

    void serverCountsItsClients()
    {
        ServerManager *server = Settings::instance()->serverManager("sol");
        QVERIFY(server);
        QScopedPointer<QProcess> sleeper(startFixture({ "sleep", "300" }));
        QVERIFY(sleeper);
        QSignalSpy started(server, &ServerManager::processStarted);
        QScopedPointer<AttachedProcess> process(server->attachProcess(sleeper->processId(), "player"));
        QCOMPARE(started.count(), 1);
        QCOMPARE(started.first().at(1).value<AttachedProcess *>(), process.data());
        QCOMPARE(process->property("server").toString(), QStringLiteral("sol"));
        QCOMPARE(process->property("username").toString(), QStringLiteral("player"));
        // attachProcess() was given a name but no user id, and the property stays unset rather
        // than holding a made-up number.
        QVERIFY(!process->property("userId").isValid());
        QVERIFY(server->hasRunningProcesses());
        QVERIFY(Settings::instance()->hasRunningClients());
        QSignalSpy finished(process.data(), &AttachedProcess::finished);
        QVERIFY(finished.wait(10000));
        // The AttachedProcess object still exists here, so it is the end of the process that
        // lowers the count, not the destructor.
        QVERIFY(!server->hasRunningProcesses());

        // One deleted before its end no longer counts either.
        QScopedPointer<QProcess> other(startFixture({ "sleep", "2000" }));
        QVERIFY(other);
        AttachedProcess *attached = server->attachProcess(other->processId(), "player");
        QVERIFY(server->hasRunningProcesses());
        // The client is still asleep at this point, so no end can have been reported: the count
        // must fall through the deletion alone.
        delete attached;
        QVERIFY(!server->hasRunningProcesses());
        // Deleting the AttachedProcess leaves the helper to its own QProcess. It is ended here
        // because a QProcess destroyed while its program runs prints a warning.
        other->kill();
        other->waitForFinished();
    }
};

ORVAN_TEST_MAIN(TestAttachedProcess)
#include "tst_attachedprocess.moc"
