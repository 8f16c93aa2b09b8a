/*
 * Runs a small helper program through QProcessWrapper, first as a local process and then through a
 * real server process, and expects the behaviour of QProcess in both cases. The remote tests call
 * activateRemote(), which creates the shared server when it is first needed and switches the
 * client on; cleanup() switches it off again, so the mode does not leak into the next test. The
 * helper's options decide what it prints, how it exits and how it reacts to SIGTERM, and the tests
 * read the outcome from output, exit code, state and signals. Differences between the two modes,
 * such as the pid after a failed detached start, are pinned down too.
 */
#include "remotetest.h"

#include "remote/qprocesswrapper.h"
#include "remote/remoteclient.h"

#include <QFile>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QThread>
#include <QTemporaryDir>

using namespace Korvex;

namespace {

// The program started by the tests; its arguments script its behaviour, for instance --out prints
// a line and --exit sets the exit code.
QString fixture()
{
    return OrvanTest::binaryPath(QStringLiteral("tests/installer/remote/remote_processfixture"));
}

// Upper bound in milliseconds for a single wait. The waits return as soon as their event arrives,
// so a passing run does not take this long.
const int kWait = 60000;

} // namespace

// QtTest calls the slots in the order of their declaration, so the local tests run before a server
// exists.
class tst_QProcessWrapper : public QObject
{
    Q_OBJECT

    QScopedPointer<RemoteTest::DebugServer> m_server;

    // A real server process; the client is switched on for the caller.
    bool activateRemote()
    {
        // Starting a server is slow compared with a test, so one is kept for all remote tests.
        if (!m_server) {
            m_server.reset(new RemoteTest::DebugServer(QStringLiteral("process-")));
            if (!m_server->startForClient())
                return false;
        }
        return RemoteClient::instance()->setActive(true);
    }

private slots:
    void initTestCase();
    void cleanup();
    void cleanupTestCase();
    void outputAndExitCode_data();
    void outputAndExitCode();
    void signalsAreForwarded();
    void mergedChannelsAndWrite();
    void workingDirectoryAndEnvironment();
    void failedStart();
    void cancelEndsPolitely();
    void cancelKillsStubbornProgram();
    void cancelOnIdleProcess();
    void startDetached();
    void remoteRunRelaysOutputAndExitCode();
    void remoteQuickProgramIsWaitedFor();
    void remoteSignalsAndReadInSlot();
    void remoteWriteAndSettings();
    void remoteCancel();
    void remoteStartDetached();
    void remoteFailedStart();
};

void tst_QProcessWrapper::cleanup()
{
    // The client is one instance for the whole program, and a process started while it is active
    // runs on the server.
    RemoteClient::instance()->setActive(false);
}

void tst_QProcessWrapper::cleanupTestCase()
{
    // Runs while m_server still exists, as that member goes away with the test object, so the
    // client is shut down before its server.
    RemoteClient::shutdown();
}

void tst_QProcessWrapper::initTestCase()
{
    // A failure here makes QtTest skip the tests, and the message names the path that was looked
    // for.
    QVERIFY2(QFile::exists(fixture()), qPrintable(fixture()));
}

void tst_QProcessWrapper::outputAndExitCode_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("out");
    QTest::addColumn<QByteArray>("err");
    QTest::addColumn<int>("exitCode");
    QTest::newRow("success") << QStringList{"--out", "hello world"} << QByteArray("hello world\n")
                             << QByteArray() << 0;
    QTest::newRow("failure code") << QStringList{"--err", "bad", "--exit", "3"} << QByteArray()
                                  << QByteArray("bad\n") << 3;
    // 255 is the highest exit code that Unix passes on to the parent, which keeps eight bits of
    // it.
    QTest::newRow("both channels") << QStringList{"--out", "o", "--err", "e", "--exit", "255"}
                                   << QByteArray("o\n") << QByteArray("e\n") << 255;
}

void tst_QProcessWrapper::outputAndExitCode()
{
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, out);
    QFETCH(QByteArray, err);
    QFETCH(int, exitCode);

    QProcessWrapper process;
    process.start(fixture(), arguments);
    QVERIFY(process.waitForStarted(kWait));
    QVERIFY(process.waitForFinished(kWait));
    QCOMPARE(process.state(), QProcess::NotRunning);
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), exitCode);
    // Read after the end on purpose: output that arrived while the program ran must remain
    // readable, with the two channels apart.
    QCOMPARE(process.readAllStandardOutput(), out);
    QCOMPARE(process.readAllStandardError(), err);
}

void tst_QProcessWrapper::signalsAreForwarded()
{
    QProcessWrapper process;
    QSignalSpy started(&process, &QProcessWrapper::started);
    QSignalSpy finished(&process, &QProcessWrapper::finished);
    // The spies are connected before start(), or the change to Starting would be missed.
    QSignalSpy states(&process, &QProcessWrapper::stateChanged);
    QSignalSpy stdOut(&process, &QProcessWrapper::readyReadStandardOutput);
    QByteArray collected;
    // Output is read in the slot, as the Execute operation does.
    connect(&process, &QProcessWrapper::readyReadStandardOutput, this,
            [&] { collected += process.readAllStandardOutput(); });

    process.start(fixture(), {"--out", "line", "--exit", "5"});
    // This wait turns the event loop and calls no waitFor function, so the signals have to come by
    // themselves.
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, kWait);
    QCOMPARE(started.count(), 1);
    // Output may arrive in several pieces, so the number of signals is open; the collected text is
    // what has to be exact.
    QVERIFY(stdOut.count() >= 1);
    QCOMPARE(collected, QByteArray("line\n"));
    QCOMPARE(finished.first().at(0).toInt(), 5);
    QCOMPARE(finished.first().at(1).value<QProcess::ExitStatus>(), QProcess::NormalExit);
    QCOMPARE(states.first().first().value<QProcess::ProcessState>(), QProcess::Starting);
    QCOMPARE(states.last().first().value<QProcess::ProcessState>(), QProcess::NotRunning);
}

void tst_QProcessWrapper::mergedChannelsAndWrite()
{
    QProcessWrapper process;
    // Sends the error output into the standard channel, so readAll() at the end finds "first" as
    // well as the echoed line.
    process.setProcessChannelMode(QProcess::MergedChannels);
    QSignalSpy written(&process, &QProcessWrapper::bytesWritten);
    process.start(fixture(), {"--err", "first", "--cat"});
    QVERIFY(process.waitForStarted(kWait));
    // Six letters and the line end make 7 bytes. The return value says that they were accepted;
    // bytesWritten reports that they were passed on, which needs the event loop.
    QCOMPARE(process.write("echoed\n"), qint64(7));
    QTRY_VERIFY_WITH_TIMEOUT(!written.isEmpty(), kWait);
    // --cat reads until its input ends; without closing the channel the program would not finish.
    process.closeWriteChannel();
    QVERIFY(process.waitForFinished(kWait));
    QCOMPARE(process.readAll(), QByteArray("first\nechoed\n"));
}

void tst_QProcessWrapper::workingDirectoryAndEnvironment()
{
    QTemporaryDir dir;
    QProcessWrapper process;
    process.setWorkingDirectory(dir.path());
    // The list replaces the inherited environment and does not add to it, so HOME is reported as
    // unset below.
    process.setEnvironment({QStringLiteral("KORVEX_WRAPPER_TEST=set here")});
    process.start(fixture(), {"--pwd", "--env", "KORVEX_WRAPPER_TEST", "--env", "HOME"});
    QVERIFY(process.waitForFinished(kWait));
    const QList<QByteArray> lines = process.readAllStandardOutput().split('\n');
    // The program reports its directory with symbolic links resolved, while the temporary path may
    // contain some.
    QCOMPARE(QString::fromLocal8Bit(lines.value(0)), QFileInfo(dir.path()).canonicalFilePath());
    QCOMPARE(lines.value(1), QByteArray("set here"));
    QCOMPARE(lines.value(2), QByteArray("<unset>"));
}

void tst_QProcessWrapper::failedStart()
{
    QProcessWrapper process;
    QSignalSpy errors(&process, &QProcessWrapper::error);
    process.start(QStringLiteral("/nonexistent/program"), {});
    QVERIFY(!process.waitForStarted(kWait));
    // The error has to be signalled exactly once, although both start() and the wait deal with the
    // failure.
    QTRY_COMPARE_WITH_TIMEOUT(errors.count(), 1, kWait);
    QCOMPARE(errors.first().first().value<QProcess::ProcessError>(), QProcess::FailedToStart);
    QCOMPARE(process.state(), QProcess::NotRunning);
    QVERIFY(!process.errorString().isEmpty());
}

void tst_QProcessWrapper::cancelEndsPolitely()
{
    QProcessWrapper process;
    process.start(fixture(), {"--term-exit", "7", "--wait"});
    QVERIFY(process.waitForStarted(kWait));
    // The handler is in place once the program says it waits.
    QByteArray out;
    // Each read takes the data away, so the pieces are added up; "waiting" could be split between
    // two of them.
    QTRY_VERIFY_WITH_TIMEOUT((out += process.readAllStandardOutput()).contains("waiting"), kWait);
    process.cancel();
    // No wait in between: cancel() itself returns after the program has ended.
    QCOMPARE(process.state(), QProcess::NotRunning);
    // Ended by its own SIGTERM handler, not killed.
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 7);
}

void tst_QProcessWrapper::cancelKillsStubbornProgram()
{
    QProcessWrapper process;
    process.start(fixture(), {"--ignore-term", "--wait"});
    QVERIFY(process.waitForStarted(kWait));
    QByteArray out;
    QTRY_VERIFY_WITH_TIMEOUT((out += process.readAllStandardOutput()).contains("waiting"), kWait);
    process.cancel(); // waits its 10 s, then kills
    QVERIFY(process.waitForFinished(kWait));
    // A program ended by SIGKILL has no exit code of its own, and QProcess reports it as a crash.
    // Together with the polite case this shows that the kill is the second step.
    QCOMPARE(process.exitStatus(), QProcess::CrashExit);
}

void tst_QProcessWrapper::cancelOnIdleProcess()
{
    QProcessWrapper process;
    QSignalSpy errors(&process, &QProcessWrapper::error);
    // Nothing was started, so there is nothing to end: the call must return without an error
    // signal.
    process.cancel();
    QCOMPARE(process.state(), QProcess::NotRunning);
    QVERIFY(errors.isEmpty());
}

void tst_QProcessWrapper::startDetached()
{
    QTemporaryDir dir;
    const QString pidFile = dir.filePath(QStringLiteral("pid"));
    qint64 pid = -1;
    QVERIFY(QProcessWrapper::startDetached(fixture(), {"--pidfile", pidFile}, dir.path(), &pid));
    QVERIFY(pid > 0);
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(pidFile), kWait);
    QFile file(pidFile);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // The program writes down its own pid; the match shows that the caller gets the pid of the
    // program and not of a process in between.
    QCOMPARE(file.readAll().toLongLong(), pid);

    // A failed local start leaves the caller's variable alone, so 12345 survives. The remote one
    // below writes -1.
    qint64 untouched = 12345;
    QVERIFY(!QProcessWrapper::startDetached(QStringLiteral("/nonexistent/program"), {},
                                            dir.path(), &untouched));
    QCOMPARE(untouched, qint64(12345));
}

void tst_QProcessWrapper::remoteRunRelaysOutputAndExitCode()
{
    QVERIFY(activateRemote());
    QProcessWrapper process;
    process.start(fixture(), {"--ppid", "--out", "remote line", "--err", "oops", "--exit", "4"});
    // Without this check a run that fell back to a local process could pass most of what follows.
    QVERIFY(process.isConnectedToServer());
    QVERIFY(process.waitForStarted(kWait));
    QVERIFY(process.waitForFinished(kWait));
    QCOMPARE(process.state(), QProcess::NotRunning);
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 4);
    // The program ran as a child of the server.
    const QList<QByteArray> lines = process.readAllStandardOutput().split('\n');
    // --ppid prints the parent's pid as the first line, which pushes the --out text to the second.
    QCOMPARE(lines.value(0).toLongLong(), m_server->pid());
    QCOMPARE(lines.value(1), QByteArray("remote line"));
    QCOMPARE(process.readAllStandardError(), QByteArray("oops\n"));
}

// The server delivers its process's events between commands: a program
// that started and ended before the client waits still counts as started
// and finished once, as it would for a local process.
void tst_QProcessWrapper::remoteQuickProgramIsWaitedFor()
{
    QVERIFY(activateRemote());
    QProcessWrapper process;
    process.start(fixture(), {"--exit", "3"});
    QVERIFY(process.isConnectedToServer());
    // Sleeping does not turn the client's event loop, so the program starts and ends on the server
    // while the client has noticed nothing.
    QThread::msleep(1500);
    QVERIFY(process.waitForStarted(kWait));
    QVERIFY(process.waitForFinished(kWait));
    QCOMPARE(process.exitCode(), 3);
    // Nothing runs any more: a second wait answers as QProcess does.
    QVERIFY(!process.waitForFinished(100));
}

void tst_QProcessWrapper::remoteSignalsAndReadInSlot()
{
    QVERIFY(activateRemote());
    QProcessWrapper process;
    QSignalSpy started(&process, &QProcessWrapper::started);
    QSignalSpy finished(&process, &QProcessWrapper::finished);
    QSignalSpy states(&process, &QProcessWrapper::stateChanged);
    QByteArray collected;
    // A slot that talks to the server while the poll emits must not block.
    connect(&process, &QProcessWrapper::readyReadStandardOutput, this,
            [&] { collected += process.readAllStandardOutput(); });
    process.start(fixture(), {"--out", "polled", "--exit", "9"});
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, kWait);
    QCOMPARE(started.count(), 1);
    QCOMPARE(finished.first().at(0).toInt(), 9);
    QCOMPARE(finished.first().at(1).value<QProcess::ExitStatus>(), QProcess::NormalExit);
    QCOMPARE(states.first().first().value<QProcess::ProcessState>(), QProcess::Starting);
    QCOMPARE(states.last().first().value<QProcess::ProcessState>(), QProcess::NotRunning);
    // Fetches what may have arrived after the last readyRead signal. If the slot has read
    // everything, this adds nothing.
    collected += process.readAllStandardOutput();
    QCOMPARE(collected, QByteArray("polled\n"));
}

void tst_QProcessWrapper::remoteWriteAndSettings()
{
    QVERIFY(activateRemote());
    QTemporaryDir dir;
    QProcessWrapper process;
    // Directory, environment and channel mode are set before start(), and the output below shows
    // that they reach the process on the server.
    process.setWorkingDirectory(dir.path());
    process.setEnvironment({QStringLiteral("KORVEX_WRAPPER_TEST=remote")});
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(fixture(), {"--pwd", "--env", "KORVEX_WRAPPER_TEST", "--err", "merged", "--cat"});
    QVERIFY(process.waitForStarted(kWait));
    // 18 characters and the line end, so 19 bytes: the count comes back through the server just as
    // a local write returns it.
    QCOMPARE(process.write("from the installer\n"), qint64(19));
    // The end of input has to reach the server's process too, or --cat would keep it running until
    // the wait gives up.
    process.closeWriteChannel();
    QVERIFY(process.waitForFinished(kWait));
    const QList<QByteArray> lines = process.readAll().split('\n');
    QCOMPARE(QString::fromLocal8Bit(lines.value(0)), QFileInfo(dir.path()).canonicalFilePath());
    QCOMPARE(lines.value(1), QByteArray("remote"));
    QCOMPARE(lines.value(2), QByteArray("merged"));
    QCOMPARE(lines.value(3), QByteArray("from the installer"));
}

void tst_QProcessWrapper::remoteCancel()
{
    QVERIFY(activateRemote());
    QProcessWrapper process;
    process.start(fixture(), {"--term-exit", "7", "--wait"});
    QVERIFY(process.waitForStarted(kWait));
    QByteArray out;
    QTRY_VERIFY_WITH_TIMEOUT((out += process.readAllStandardOutput()).contains("waiting"), kWait);
    // The server's process gets the same polite end as a local one: exit code 7 comes from its
    // SIGTERM handler, and the state is already NotRunning when the call returns.
    process.cancel();
    QCOMPARE(process.state(), QProcess::NotRunning);
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 7);
}

void tst_QProcessWrapper::remoteStartDetached()
{
    QVERIFY(activateRemote());
    QTemporaryDir dir;
    const QString pidFile = dir.filePath(QStringLiteral("pid"));
    qint64 pid = -1;
    QVERIFY(QProcessWrapper::startDetached(fixture(), {"--pidfile", pidFile}, dir.path(), &pid));
    QVERIFY(pid > 0);
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(pidFile), kWait);
    QFile file(pidFile);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // The pid crosses the connection as a result of the call and has to be that of the program,
    // not of the server.
    QCOMPARE(file.readAll().toLongLong(), pid);

    // A failed remote start answers false with the pid -1.
    qint64 failed = 12345;
    QVERIFY(!QProcessWrapper::startDetached(QStringLiteral("/nonexistent/program"), {},
                                            dir.path(), &failed));
    QCOMPARE(failed, qint64(-1));
}

void tst_QProcessWrapper::remoteFailedStart()
{
    QVERIFY(activateRemote());
    QProcessWrapper process;
    QSignalSpy errors(&process, &QProcessWrapper::error);
    process.start(QStringLiteral("/nonexistent/program"), {});
    QVERIFY(!process.waitForStarted(kWait));
    // The failure happens on the server, yet the client has to report it like a local one: one
    // FailedToStart signal, an error text and the state NotRunning.
    QTRY_COMPARE_WITH_TIMEOUT(errors.count(), 1, kWait);
    QCOMPARE(errors.first().first().value<QProcess::ProcessError>(), QProcess::FailedToStart);
    QVERIFY(!process.errorString().isEmpty());
    QCOMPARE(process.state(), QProcess::NotRunning);
}

ORVAN_TEST_MAIN(tst_QProcessWrapper)
#include "tst_qprocesswrapper.moc"
