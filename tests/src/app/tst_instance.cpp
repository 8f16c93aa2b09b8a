#include "common/orvantest.h"
#include "src/logcapture.h"

#include "core/constants.h"
#include "core/instancemessages.h"
#include "core/launcherstore.h"
#include "core/settings.h"
#include "ui/windowutils.h"
#include "web/protocolreceiver.h"

#include "registry/registry.h"

#include <QDataStream>
#include <QDir>
#include <QElapsedTimer>
#include <QLocalSocket>
#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QUrlQuery>

#include <memory>

#include <sys/stat.h>
#include <unistd.h>

class tst_Instance : public QObject
{
    Q_OBJECT

private:
    // How long a launcher may take to start or end: under the sanitizers,
    // beside the other tests, a start has been seen to take over 20 s.
    static constexpr int startLimitMs = 60000;

    QList<QProcess *> m_processes;

    QProcess *start(const QString &program, const QStringList &args)
    {
        auto *process = new QProcess(this);
        process->setProgram(program);
        process->setArguments(args);
        process->setProcessChannelMode(QProcess::SeparateChannels);
        process->start();
        m_processes.append(process);
        return process;
    }
    static QString launcher() { return OrvanTest::binaryPath(QStringLiteral("src/orvanlauncher")); }
    static QString fixture(const QString &name) { return OrvanTest::binaryPath(QStringLiteral("tests/src/") + name); }
    static QString logFolder()
    {
        return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + "/Telvar/Orvan/Launcher";
    }
    static QStringList logFiles()
    {
        QStringList files;
        for (const QFileInfo &info : QDir(logFolder()).entryInfoList({ "launcherlog*.txt" }, QDir::Files, QDir::Time))
            files.append(info.filePath());
        return files;
    }
    static QByteArray allLogs()
    {
        QByteArray all;
        for (const QString &file : logFiles())
            all += OrvanTest::readFile(file);
        return all;
    }
    // Waits until some log holds text (the program writes each line at once).
    static bool waitForLog(const QByteArray &text, int ms = startLimitMs)
    {
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < ms) {
            if (allLogs().contains(text))
                return true;
            QTest::qWait(50);
        }
        return false;
    }
    static QByteArray waitForLine(QProcess *process, const QByteArray &prefix, int ms = startLimitMs)
    {
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < ms) {
            while (process->canReadLine()) {
                const QByteArray line = process->readLine().trimmed();
                if (line.startsWith(prefix))
                    return line;
            }
            if (!process->waitForReadyRead(100) && process->state() == QProcess::NotRunning)
                break;
        }
        return QByteArray();
    }

    // A loaded machine can keep the running launcher from answering within
    // the shipped 200 ms; a second start that is to find it waits longer.
    static auto patientSecondStart()
    {
        qputenv("ORVAN_ARE_YOU_ME_TIMEOUT_MS", "10000");
        return qScopeGuard([] { qunsetenv("ORVAN_ARE_YOU_ME_TIMEOUT_MS"); });
    }

private slots:
    void initTestCase()
    {
        qputenv("ORVAN_FORCE_ONLINE", "1");
        // The offscreen screen is smaller than the window, so a first start
        // would ask about turning high-DPI scaling off and wait for an
        // answer; the launchers these tests start must not wait on anyone.
        QVERIFY(Platform::Registry::setValue(launcherStorePath, QStringLiteral("LauncherEnableHighDpiScaling"),
                                             false));
    }

    void cleanup()
    {
        for (QProcess *process : qAsConst(m_processes)) {
            if (process->state() != QProcess::NotRunning) {
                process->kill();
                process->waitForFinished(5000);
            }
            delete process;
        }
        m_processes.clear();
        for (const QString &file : logFiles())
            QFile::remove(file);
    }

    void messageIds()
    {
        QCOMPARE(registerInstanceMessage(QStringLiteral("ORVANLAUNCHER_ARE_YOU_ME")), Launcher::areYouMeMessage);
        QCOMPARE(registerInstanceMessage(QStringLiteral("orvanlauncher_are_you_me")), Launcher::areYouMeMessage);
        QVERIFY(Launcher::areYouMeMessage != Launcher::restoreMainWindowMessage);
        QVERIFY(Launcher::areYouMeMessage >= 0xC000u && Launcher::areYouMeMessage <= 0xFFFFu);
        // Nothing else runs: nobody to restore, and no wait beyond the limit.
        QElapsedTimer timer;
        timer.start();
        QVERIFY(!restoreRunningLauncher());
        QVERIFY(timer.elapsed() < 5000);
    }

    void receiverGetsForwardedLinks()
    {
        ProtocolReceiver receiver;
        QVERIFY(receiver.startServer());
        // Owner-only socket in the runtime folder.
        const QFileInfo socket(launcherSocketPath(Launcher::protocolServerName));
        QVERIFY(socket.exists());
        QCOMPARE(socket.permissions() & (QFile::ReadOther | QFile::WriteOther | QFile::ReadGroup | QFile::WriteGroup),
                 QFile::Permissions());
        QSignalSpy received(&receiver, &ProtocolReceiver::readMessage);
        LogCapture log;
        Settings sender(nullptr);
        sender.sendProtocolMessage(Settings::protocolLinkFromArguments({ "prog", "orvanonline://x?code=1&state=2" }));
        QTRY_COMPARE(received.count(), 1);
        QCOMPARE(received.first().first().toString(), QStringLiteral("code=1&state=2"));
        QTest::qWait(100);
        QCOMPARE(received.count(), 1);
        QVERIFY(log.contains(QStringLiteral("ProtocolReceiver read:")));
        QVERIFY(!log.contains(QStringLiteral("code=1")));
    }

    void staleSocketStaysWithoutTheLock()
    {
        // Without the single-instance lock the file may be another launcher's.
        const QString path = launcherSocketPath(Launcher::protocolServerName);
        OrvanTest::writeFile(path, "stale");
        LogCapture log;
        ProtocolReceiver receiver;
        QVERIFY(!receiver.startServer());
        QVERIFY(log.contains(QStringLiteral("Unable to start the protocol receiver server:")));
        QCOMPARE(OrvanTest::readFile(path), QByteArray("stale"));
        QFile::remove(path);
    }

    // The lock and the sockets live in the user's private runtime folder:
    // the session's, else the launcher's own name in the temporary folder,
    // which never depends on USER. Which folders are refused on the way is
    // the shared helper's test.
    void runtimeFolderIsPrivate_data()
    {
        QTest::addColumn<bool>("session");
        QTest::newRow("session folder") << true;
        QTest::newRow("no session folder") << false;
    }
    void runtimeFolderIsPrivate()
    {
        QFETCH(bool, session);
        const QByteArray sessionFolder = qgetenv("XDG_RUNTIME_DIR");
        const QByteArray user = qgetenv("USER");
        const QString primary =
            QDir::tempPath() + QStringLiteral("/orvan-runtime-%1").arg(::geteuid());
        const auto cleanUp = [&] {
            qputenv("XDG_RUNTIME_DIR", sessionFolder);
            qputenv("USER", user);
            QDir(primary).removeRecursively();
        };
        cleanUp();
        const auto restore = qScopeGuard(cleanUp);
        if (!session)
            qunsetenv("XDG_RUNTIME_DIR");
        const QString expected =
            session ? QDir::cleanPath(QFile::decodeName(sessionFolder)) : primary;
        for (const QByteArray &userName : { QByteArray("victim"), QByteArray() }) {
            if (userName.isEmpty())
                qunsetenv("USER");
            else
                qputenv("USER", userName);
            const QString folder = launcherRuntimeFolder();
            QCOMPARE(folder, expected);
            struct stat info;
            QCOMPARE(::lstat(QFile::encodeName(folder).constData(), &info), 0);
            QVERIFY2(S_ISDIR(info.st_mode), qPrintable(folder));
            QCOMPARE(info.st_uid, ::geteuid());
            QCOMPARE(info.st_mode & 07777, mode_t(0700));
            // Every launcher of the user finds the same folder again, and
            // the lock and the sockets are in it.
            QCOMPARE(launcherRuntimeFolder(), folder);
            QVERIFY(singleInstanceLockPath().startsWith(folder + QLatin1Char('/')));
            QVERIFY(launcherSocketPath(Launcher::protocolServerName)
                        .startsWith(folder + QLatin1Char('/')));
        }
    }

    void receiverDoesNotWaitForSilentPeers()
    {
        qputenv("ORVAN_PROTOCOL_READ_TIMEOUT_MS", "500");
        ProtocolReceiver receiver;
        QVERIFY(receiver.startServer());
        QSignalSpy received(&receiver, &ProtocolReceiver::readMessage);

        QLocalSocket silent;
        silent.connectToServer(launcherSocketPath(Launcher::protocolServerName));
        QVERIFY(silent.waitForConnected(2000));
        // A message sent in two parts while the silent one waits.
        QByteArray message;
        {
            QDataStream out(&message, QIODevice::WriteOnly);
            out.setVersion(QDataStream::Qt_5_12);
            out << QStringLiteral("code=7");
        }
        QLocalSocket split;
        split.connectToServer(launcherSocketPath(Launcher::protocolServerName));
        QVERIFY(split.waitForConnected(2000));
        split.write(message.left(5));
        split.flush();
        // The event loop keeps running while both are pending.
        bool timerRan = false;
        QTimer::singleShot(50, [&] { timerRan = true; });
        QTRY_VERIFY_WITH_TIMEOUT(timerRan, 200);
        split.write(message.mid(5));
        split.flush();
        QTRY_COMPARE(received.count(), 1);
        QCOMPARE(received.first().first().toString(), QStringLiteral("code=7"));
        // Bytes that are no string (an odd byte count) are dropped at once.
        QLocalSocket corrupt;
        corrupt.connectToServer(launcherSocketPath(Launcher::protocolServerName));
        QVERIFY(corrupt.waitForConnected(2000));
        corrupt.write(QByteArray::fromHex("00000003414243"));
        corrupt.flush();
        QTRY_COMPARE_WITH_TIMEOUT(corrupt.state(), QLocalSocket::UnconnectedState, 5000);
        // The silent peer is dropped at the limit without a message.
        QTRY_COMPARE_WITH_TIMEOUT(silent.state(), QLocalSocket::UnconnectedState, 5000);
        QCOMPARE(received.count(), 1);
        qunsetenv("ORVAN_PROTOCOL_READ_TIMEOUT_MS");
    }

    void secondLauncherEndsWithTwo()
    {
        // The first run after an installation that recorded its journey.
        QVERIFY(Platform::Registry::setValue(launcherStorePath, QStringLiteral("InstallerJourneyId"),
                                             QStringLiteral("{6f1c2a9e-8d47-4b53-a0e1-3c5d7f9b2e14}")));
        // Without the web UI: only the instance handling is under test.
        QProcess *first = start(launcher(), { QStringLiteral("--disable-web-gui") });
        QVERIFY2(waitForLog("Has SingleLauncherInstanceMutex"), allLogs().constData());
        const QByteArray firstLog = allLogs();
        QVERIFY(firstLog.contains("Journey Id: {6f1c2a9e-8d47-4b53-a0e1-3c5d7f9b2e14}, base64: bxwqno1HS1Og4Txdf5suFA=="));
        const int installed = firstLog.indexOf("Queueing orvan_launcher.Installed :");
        QVERIFY(installed >= 0);
        QVERIFY(firstLog.indexOf("Queueing orvan_launcher.Started :") > installed);
        QVERIFY(firstLog.contains("Global QThreadPool thread-counts: ideal"));
        // The catalogue built beside the program loads.
        QVERIFY(firstLog.contains("Installing translator from \"orvanlauncher_zh\""));
        QVERIFY(!firstLog.contains("failed!"));
        QVERIFY(firstLog.indexOf("Creating main window") > firstLog.indexOf("Journey Id:"));
        // The store after one start: the saved settings and the cache folder.
        auto store = launcherStore();
        for (const char *key : { "LauncherType", "LauncherRunClientsWithDx12", "LauncherTestServers",
                                 "LauncherLanguage", "ResManThreadCount", "FirstRunTimestamp", "MachineHash" })
            QVERIFY2(store->contains(QLatin1String(key)), key);
        const QString cache = sharedCacheStore()->value(QStringLiteral("CACHEFOLDER")).toString();
        QVERIFY(cache.endsWith(QLatin1String("/SharedCache/")));
        QVERIFY(QDir::isAbsolutePath(cache));

        const auto patient = patientSecondStart();
        QProcess *second = start(launcher(), {});
        QVERIFY(second->waitForFinished(startLimitMs));
        QCOMPARE(second->exitStatus(), QProcess::NormalExit);
        QCOMPARE(second->exitCode(), 2);
        const QByteArray logs = allLogs();
        QVERIFY(logs.contains("Does not have SingleLauncherInstanceMutex"));
        QVERIFY(logs.contains("Found duplicate process"));
        QCOMPARE(logs.count("Has SingleLauncherInstanceMutex"), 1);
        QCOMPARE(first->state(), QProcess::Running);
        // The command of the link scheme names the program that started last.
        QVERIFY(logs.contains("Registering protocol handler"));
    }

    void linkReachesTheRunningLauncher()
    {
        QProcess *harness = start(fixture(QStringLiteral("instanceharness")), {});
        QVERIFY(!waitForLine(harness, "ready").isEmpty());
        const auto patient = patientSecondStart();
        QProcess *second = start(launcher(), { QStringLiteral("orvanonline://x?code=1&state=2") });
        QVERIFY(second->waitForFinished(startLimitMs));
        QCOMPARE(second->exitCode(), 2);
        QCOMPARE(waitForLine(harness, "restored"), QByteArray("restored"));
        QCOMPARE(waitForLine(harness, "message:"), QByteArray("message:code=1&state=2"));
        QVERIFY(waitForLine(harness, "message:", 500).isEmpty());
        const QByteArray logs = allLogs();
        QVERIFY(logs.contains("Found duplicate process"));
        QVERIFY(logs.contains("Sending"));
        QVERIFY(!logs.contains("code=1"));
    }

    void linkWithoutAReceiverIsLost()
    {
        // A running launcher without its link server (the native server list).
        QProcess *first = start(launcher(), { QStringLiteral("--disable-web-gui") });
        QVERIFY(waitForLog("Has SingleLauncherInstanceMutex"));
        QProcess *second = start(launcher(), { QStringLiteral("orvanonline://x?code=1") });
        QVERIFY(second->waitForFinished(startLimitMs));
        QCOMPARE(second->exitCode(), 2);
        const QByteArray logs = allLogs();
        QVERIFY(logs.contains("Found duplicate process"));
        QVERIFY(logs.contains("Unable to send protocol to main process server."));
        QVERIFY(!logs.contains("code=1"));
        QCOMPARE(first->state(), QProcess::Running);
    }

    // As a user starts it: the first cycle's checks go to refused ports, and
    // neither server is selected, so the cycle ends inside the end of the
    // launcher's own version download. Exit and verification still follow.
    void optionsAfterTheFirstRefresh_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("verifies");
        QTest::addColumn<bool>("exits");
        QTest::newRow("-e") << QStringList{ "-d", "-e" } << false << true;
        QTest::newRow("-v") << QStringList{ "-d", "-v" } << true << false;
        // -dev is -d -e -v.
        QTest::newRow("-dev") << QStringList{ "-dev" } << true << true;
    }
    void optionsAfterTheFirstRefresh()
    {
        QFETCH(QStringList, arguments);
        QFETCH(bool, verifies);
        QFETCH(bool, exits);
        QProcess *launcherProcess = start(launcher(), arguments);
        if (exits) {
            QVERIFY2(launcherProcess->waitForFinished(startLimitMs), allLogs().constData());
            QCOMPARE(launcherProcess->exitStatus(), QProcess::NormalExit);
            QCOMPARE(launcherProcess->exitCode(), 0);
        } else {
            QVERIFY2(waitForLog("Scheduling refresh after"), allLogs().constData());
            QCOMPARE(launcherProcess->state(), QProcess::Running);
        }
        const QByteArray logs = allLogs();
        const int done = logs.indexOf("refreshServers done");
        QVERIFY2(done > 0, logs.constData());
        const int checking = logs.indexOf("Checking version at");
        QVERIFY(checking >= 0 && checking < logs.indexOf("Skipping refresh for"));
        QVERIFY(logs.indexOf("Waiting for background tasks", done) > done);
        const int verifying = logs.indexOf("Verifying and purging after refresh", done);
        QCOMPARE(verifying > done, verifies);
        const int exiting = logs.indexOf("Exiting after refresh", done);
        QCOMPARE(exiting > done, exits);
        if (verifies && exits)
            QVERIFY(exiting > verifying);
    }

    void unknownOptionEndsBeforeTheWindow()
    {
        QProcess *bogus = start(launcher(), { QStringLiteral("--bogus") });
        QVERIFY(bogus->waitForFinished(startLimitMs));
        QVERIFY(bogus->exitCode() != 0);
        QVERIFY(bogus->readAllStandardError().contains("Unknown option 'bogus'."));
        QVERIFY(!allLogs().contains("Creating main window"));
    }

    void shutdownEndsWithTheLoopsCode()
    {
        const QString stamp = QDir::temp().filePath(QStringLiteral("loop-exit"));
        QProcess *fixtureProcess = start(fixture(QStringLiteral("shutdownfixture")), { QStringLiteral("5"), stamp });
        QVERIFY(fixtureProcess->waitForFinished(60000));
        QElapsedTimer now;
        now.start();
        const qint64 ended = now.msecsSinceReference();
        QCOMPARE(fixtureProcess->exitStatus(), QProcess::NormalExit);
        QCOMPARE(fixtureProcess->exitCode(), 5);
        const qint64 loopExit = OrvanTest::readFile(stamp).toLongLong();
        QVERIFY(loopExit > 0);
        QVERIFY2(ended - loopExit >= 200, qPrintable(QString::number(ended - loopExit)));
        const QByteArray out = fixtureProcess->readAllStandardOutput();
        QVERIFY(!out.contains("DESTROYED"));
        QVERIFY(!out.contains("EXIT HANDLER"));
    }
};

ORVAN_TEST_GUI_MAIN(tst_Instance)
#include "tst_instance.moc"
