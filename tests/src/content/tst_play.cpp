/*
 * Starts a small test client through ServerManager::play and checks its arguments, the signals,
 * the log and the files left behind. seedCache puts the client into the shared cache and hands the
 * server an index that lists it; play copies it into the client folder and starts it, and the
 * client writes what it was given to the JSON file named by ORVAN_CLIENT_RECORD. The server object
 * is shared by the tests, so init empties the cache, clears both indexes and marks the server
 * ready. Tests that change other state put it back themselves.
 */
#include "common/orvantest.h"
#include "content/index.h"
#include "content/servermanager.h"
#include "steam/steam_api.h"
#include "system/attachedprocess.h"

#include "src/contentfixture.h"
#include "src/logcapture.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>

namespace {

// The client's name in the index; play places it at bin64/orvanclient.exe below the client folder.
const QString clientName = QStringLiteral("app:/bin64/orvanclient.exe");

} // namespace

// The server "sol" of the settings, with its client "orvanclient.exe" in the
// shared cache under ResFiles and listed by the binary index.
class TestPlay : public QObject
{
    Q_OBJECT

    QString m_cache;
    // Written by the client itself and removed by init, so its presence proves that the client ran
    // in this test.
    QString m_record;
    // The contents that seedCache stores and hashes; unstartableProgramEnds swaps them for a
    // while.
    QByteArray m_client;
    ServerManager *m_server = nullptr;

    // m_cache ends in a slash, so this is the folder "sol" inside the cache.
    QString clientFolder() const { return m_cache + "sol"; }

    // The index lists the client and a data file; their contents lie in the
    // cache without an executable bit, as a download leaves them.
    void seedCache(bool withClient = true)
    {
        // Exactly 18 bytes, 7 and 11 for the two lines; the index line below states that size as a
        // literal, so the two must change together.
        const QByteArray data = "[main]\nbuild=1001\n";
        if (withClient) {
            OrvanTest::writeFile(m_cache + "ResFiles/ab/orvanclient", m_client);
            QFile::setPermissions(m_cache + "ResFiles/ab/orvanclient", QFile::ReadOwner | QFile::WriteOwner);
        }
        OrvanTest::writeFile(m_cache + "ResFiles/cd/start", data);
        // The fields are name, path below ResFiles, md5, two sizes and a last number. The client
        // is listed even when withClient is false, which is how copyFailures gets an entry without
        // a source file. Checksum and size follow m_client as it is now, so a changed client still
        // matches its entry.
        const QByteArray index = clientName.toUtf8() + ",ab/orvanclient," + ContentFixture::md5(m_client).toUtf8()
                + "," + QByteArray::number(m_client.size()) + "," + QByteArray::number(m_client.size())
                + ",0\napp:/start.ini,cd/start," + ContentFixture::md5(data).toUtf8() + ",18,18,0\n";
        m_server->m_binariesIndex = parseIndex(index, "test index", "TestPlay");
        QVERIFY(m_server->m_binariesIndex);
    }

    // A missing or unreadable record gives an empty object, so the comparisons fail with a
    // message.
    QJsonObject recorded() const
    {
        return QJsonDocument::fromJson(OrvanTest::readFile(m_record)).object();
    }

    // Plays and waits for the client to end; the process object is returned
    // for its properties (owned by the caller).
    AttachedProcess *playAndWait(const QString &token, const QString &profile, const QString &user, int userId,
                                 const QString &refreshToken)
    {
        // Set up before play, because processStarted is emitted while play runs and the count is
        // read as soon as it returns.
        QSignalSpy started(m_server, &ServerManager::processStarted);
        m_server->play(token, profile, user, userId, refreshToken, QString());
        if (started.count() != 1)
            return nullptr;
        auto *process = started.first().at(1).value<AttachedProcess *>();
        // The end is reported from the event loop, even for a program that cannot be executed, so
        // a spy attached after play still catches it.
        QSignalSpy finished(process, &AttachedProcess::finished);
        // The caller gets a null pointer both when no single start was seen and when the client
        // has not ended within 20 seconds, and has to check for it before using the process.
        if (!finished.wait(20000))
            return nullptr;
        return process;
    }

private slots:
    void initTestCase()
    {
        // QSignalSpy can only record arguments of registered types, and playAndWait takes the
        // process out of the recorded signal.
        qRegisterMetaType<AttachedProcess *>();
        ContentFixture::useLoopbackEdition();
        m_cache = QDir::temp().filePath("cache/");
        ContentFixture::loadServers(m_cache);
        Settings *settings = Settings::instance();
        // The uneven blanks are deliberate: the clients must get exactly "-a" and "-b", with no
        // empty arguments between them.
        settings->initializeFromArgs(QStringList{ "orvanlauncher", "--client-args", "  -a   -b " });
        settings->setRunClientsWithDx12(true);
        settings->setRunClientsWithLogging(false);
        m_server = settings->serverManager("sol");
        QVERIFY(m_server);
        m_record = QDir::temp().filePath("client-record.json");
        m_client = OrvanTest::readFile(OrvanTest::binaryPath("tests/src/orvanclient.exe"));
        // "<missing>" is what readFile gives for a file that is not there; without the client no
        // test could start anything.
        QVERIFY(m_client != "<missing>");
    }

    // Leaves no cache at all, so a test that needs files calls seedCache first; missingProgram
    // relies on there being none.
    void init()
    {
        QDir(m_cache).removeRecursively();
        QFile::remove(m_record);
        m_server->m_binariesIndex.clear();
        m_server->m_installedBinariesIndex.clear();
        // play refuses a server that is not ready, and several tests leave it so.
        m_server->m_ready = true;
        // The client inherits this process's environment and finds the record's path there.
        qputenv("ORVAN_CLIENT_RECORD", QFile::encodeName(m_record));
        // Set by playStartsTheClient; left in place they would give later clients its output and
        // its exit code of 7.
        for (const char *name : { "ORVAN_CLIENT_STDERR", "ORVAN_CLIENT_STDOUT", "ORVAN_CLIENT_EXIT" })
            qunsetenv(name);
    }

    // The client folder is filled from the cache, the program made
    // executable and started with the request's arguments, its console
    // lines logged; the tokens never reach the log.
    void playStartsTheClient()
    {
        seedCache();
        // Two lines with a prefix that is recognized, one without and an empty one, to see how
        // each is sorted into the log below.
        qputenv("ORVAN_CLIENT_STDERR", "fixme:d3d stub\nplain line\n\nerr:module failed\n");
        qputenv("ORVAN_CLIENT_STDOUT", "client says hello\n");
        // Not 0, so that the exit code checked below must really come from the client.
        qputenv("ORVAN_CLIENT_EXIT", "7");
        QSignalSpy requested(m_server, &ServerManager::processRequested);
        LogCapture log;
        QScopedPointer<AttachedProcess> process(
                playAndWait("tok-T-secret", "p1", "alice", 42, "tok-R-secret"));
        QVERIFY(process);
        QCOMPARE(requested.count(), 1);
        QVERIFY(m_server->isReady());

        // The whole list is compared, so the order counts as well as the values.
        QStringList expected{ "/noconsole", "/server:sol.example", "/triPlatform=dx12", "/ssoToken=tok-T-secret",
                              "/refreshToken=tok-R-secret", "/settingsprofile=p1" };
        const QByteArray hash = Settings::instance()->machineHash();
        // A machine may yield no hash; the argument is then left out, not sent empty.
        if (!hash.isEmpty())
            expected << "/machineHash=" + QString::fromLatin1(hash.toHex());
        expected << "/language=" + Settings::instance()->language() << "-a" << "-b";
        const QJsonObject record = recorded();
        QCOMPARE(record.value("arguments").toVariant().toStringList(), expected);
        QCOMPARE(record.value("workingFolder").toString(), clientFolder());
        // The launcher's own environment, unchanged.
        QCOMPARE(record.value("environment").toObject().value("ORVAN_CLIENT_RECORD").toString(), m_record);
        // The cached file has no executable bit, so the bit must have been set on the copy.
        QVERIFY(QFileInfo(clientFolder() + "/bin64/orvanclient.exe").isExecutable());
        QCOMPARE(OrvanTest::readFile(clientFolder() + "/start.ini"), QByteArray("[main]\nbuild=1001\n"));

        QCOMPARE(process->property("server").toString(), QStringLiteral("sol"));
        QCOMPARE(process->property("username").toString(), QStringLiteral("alice"));
        QCOMPARE(process->property("userId").toInt(), 42);
        QCOMPARE(process->process()->exitCode(), 7);
        QVERIFY(!m_server->hasRunningProcesses());

        // The token values are unlike anything else that is logged, so a plain search of the text
        // is enough to find a leak.
        QVERIFY(!log.contains("tok-T-secret"));
        QVERIFY(!log.contains("tok-R-secret"));
        // The arguments are still logged, with the token values cut out and the harmless ones
        // kept.
        QVERIFY(log.contains("/ssoToken= /refreshToken= /settingsprofile=p1"));
        // Returns the one entry with this text. With none or several it returns a fatal entry
        // without a category, which matches none of the comparisons below, so each of them also
        // checks that the line was logged once.
        const auto only = [&log](const QString &text) {
            const QList<LogCapture::Entry> lines = log.entriesEqualTo(text);
            return lines.size() == 1 ? lines.first() : LogCapture::Entry{ QtFatalMsg, QString(), QString() };
        };
        QCOMPARE(only("fixme:d3d stub").category, QStringLiteral("wine"));
        QCOMPARE(only("fixme:d3d stub").type, QtDebugMsg);
        QCOMPARE(only("err:module failed").category, QStringLiteral("wine"));
        QCOMPARE(only("err:module failed").type, QtCriticalMsg);
        QCOMPARE(only("plain line").category, QStringLiteral("default"));
        QCOMPARE(only("client says hello").category, QStringLiteral("default"));
        QVERIFY(log.contains("orvan_launcher.ClientLaunched"));
        // The launch event carries the user id given to play.
        QVERIFY(log.contains("sequential: 42"));
    }

    // Optional arguments are left out when their values are empty.
    void arguments_data()
    {
        QTest::addColumn<QString>("token");
        QTest::addColumn<QString>("profile");
        QTest::addColumn<QString>("refreshToken");
        QTest::addColumn<QString>("ticket");
        QTest::addColumn<bool>("dx12");
        QTest::addColumn<bool>("steam");
        QTest::addColumn<QStringList>("head");
        QTest::newRow("from the server list") << "" << "" << "" << "" << false << false
                                              << QStringList{ "/noconsole", "/server:sol.example" };
        QTest::newRow("sdk ticket") << "" << "" << "" << "zk" << true << false
                                    << QStringList{ "/noconsole", "/server:sol.example", "/triPlatform=dx12",
                                                    "/zevkitTicket=zk" };
        // Shows the order of the optional arguments: the profile, then the Steam mark, then the
        // ticket.
        QTest::newRow("started from Steam")
                << "" << "p2" << "" << "zk" << false << true
                << QStringList{ "/noconsole", "/server:sol.example", "/settingsprofile=p2", "/steamUser",
                                "/zevkitTicket=zk" };
    }
    void arguments()
    {
        QFETCH(QString, token);
        QFETCH(QString, profile);
        QFETCH(QString, refreshToken);
        QFETCH(QString, ticket);
        QFETCH(bool, dx12);
        QFETCH(bool, steam);
        QFETCH(QStringList, head);
        const QString answers = qEnvironmentVariable("HOME") + QStringLiteral("/steam.json");
        OrvanTest::writeFile(answers, steam ? "{\"running\":true}" : "{}");
        // Names the file with the answers for this row and has to be set before SteamAPI_Init.
        qputenv("ORVAN_STEAM_ANSWERS", QFile::encodeName(answers));
        SteamAPI_Init();
        Settings::instance()->setRunClientsWithDx12(dx12);
        // Called directly, without starting a client, since only the list matters here.
        QStringList arguments = m_server->clientArguments(token, profile, refreshToken, ticket);
        // All settings are put back before the first comparison: a failing QCOMPARE leaves the
        // function, and the next row would start with this row's Steam and DX12 state.
        Settings::instance()->setRunClientsWithDx12(true);
        SteamAPI_Shutdown();
        qunsetenv("ORVAN_STEAM_ANSWERS");
        QCOMPARE(arguments.mid(0, head.size()), head);
        QStringList tail{ "/language=" + Settings::instance()->language(), "-a", "-b" };
        QCOMPARE(arguments.mid(arguments.size() - 3), tail);
        // What lies between the expected head and the three arguments of the tail. With a head of
        // 2 and 6 arguments in all, that is 6 - 2 - 3 = 1, the machine hash.
        const QStringList middle = arguments.mid(head.size(), arguments.size() - head.size() - 3);
        // Nothing but the machine hash (lower-case hex) between them.
        QVERIFY(middle.size() <= 1);
        if (!middle.isEmpty())
            QVERIFY(QRegularExpression("^/machineHash=[0-9a-f]+$").match(middle.first()).hasMatch());
    }

    // Refused with the truth: an update under way, or a build that has not
    // been found ready (the first look at it, or a failed refresh).
    void notReadyRefuses_data()
    {
        QTest::addColumn<bool>("updating");
        QTest::addColumn<QString>("message");
        QTest::newRow("update under way") << true
                                          << "We are currently patching the game client. Please try again once the "
                                             "installation is complete.";
        QTest::newRow("not found ready") << false
                                         << "The game client for Sol is not ready to play yet. Please try again "
                                            "once the launcher shows it as ready.";
    }
    void notReadyRefuses()
    {
        QFETCH(bool, updating);
        QFETCH(QString, message);
        // With the files and the index in place, the refusal can only come from the server's
        // state.
        seedCache();
        m_server->m_ready = false;
        m_server->m_updating = updating;
        QSignalSpy failed(m_server, &ServerManager::updateFailed);
        QSignalSpy refused(m_server, &ServerManager::processFailedToStart);
        QSignalSpy requested(m_server, &ServerManager::processRequested);
        LogCapture log;
        m_server->play("T", "p1", "alice", 42, "R", QString());
        QCOMPARE(failed.count(), 1);
        // init does not touch this flag, so it is cleared here for the tests that follow.
        m_server->m_updating = false;
        QCOMPARE(failed.first().at(1).toInt(), 3);
        QCOMPARE(failed.first().at(2).toString(), message);
        QCOMPARE(refused.count(), 1);
        QCOMPARE(refused.first().at(0).toString(), QStringLiteral("alice"));
        // The second argument is the one copyFailures calls requeue: the request may be tried
        // again later.
        QCOMPARE(refused.first().at(1).toBool(), true);
        QCOMPARE(requested.count(), 0);
        // The refusal comes before the copy, so not even the client folder is made.
        QVERIFY(!QFileInfo::exists(clientFolder()));
        QVERIFY(log.contains("notification_code: 15"));
        QVERIFY(!log.contains("ClientUpdateFailed"));
    }

    // Without any binary index the client starts unverified; a missing
    // program is reported and leaves the server ready.
    void missingProgram()
    {
        QSignalSpy error(m_server, &ServerManager::showErrorMessage);
        QSignalSpy started(m_server, &ServerManager::processStarted);
        QSignalSpy refused(m_server, &ServerManager::processFailedToStart);
        LogCapture log;
        // Nothing is seeded: both indexes are empty, so play skips the copy and goes straight to
        // looking for the program.
        m_server->play(QString(), QString(), QString(), -1, QString(), QString());
        QVERIFY(log.contains("play called before index was parsed - can't verify binaries for Sol"));
        const QString program = clientFolder() + "/bin64/orvanclient.exe";
        QCOMPARE(error.count(), 1);
        QCOMPARE(error.first(), QVariantList({ "Client launch failure", "Could not find file " + program, 10 }));
        QVERIFY(log.contains(program + " not found, cannot launch client. Staging folder was " + clientFolder()));
        QVERIFY(log.contains("notification_code: 11"));
        QCOMPARE(started.count(), 0);
        // This failure is told by the error message alone, not by a refusal of the request.
        QCOMPARE(refused.count(), 0);
        QVERIFY(m_server->isReady());
    }

    // The installed index stands in when no index was downloaded this run.
    void installedIndexIsUsed()
    {
        seedCache();
        // Moves the index over, so that the installed one is the only source left for the copy.
        m_server->m_installedBinariesIndex = m_server->m_binariesIndex;
        m_server->m_binariesIndex.clear();
        QScopedPointer<AttachedProcess> process(playAndWait(QString(), QString(), QString(), -1, QString()));
        QVERIFY(process);
        QCOMPARE(process->property("userId").toInt(), -1);
        QVERIFY(QFileInfo::exists(m_record));
    }

    // A program that cannot be executed ends at once and does not stay
    // counted as running (which would turn every later copy into a check).
    void unstartableProgramEnds()
    {
        // Changed before seedCache, so that checksum and size agree with these bytes: the copy
        // succeeds and only the start fails.
        m_client = "not a program";
        seedCache();
        // Restored at once, as init does not read the client again and a failing check below would
        // leave the wrong bytes for later tests.
        m_client = OrvanTest::readFile(OrvanTest::binaryPath("tests/src/orvanclient.exe"));
        QScopedPointer<AttachedProcess> process(playAndWait(QString(), QString(), "alice", 42, QString()));
        // Even this program must be announced by processStarted and then report its end.
        QVERIFY(process);
        QVERIFY(!m_server->hasRunningProcesses());
        QVERIFY(!QFileInfo::exists(m_record));
    }

    void copyFailures_data()
    {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<int>("error");
        QTest::addColumn<bool>("requeue");
        QTest::addColumn<bool>("readyAfter");
        QTest::addColumn<int>("notification");
        QTest::addColumn<QString>("message");
        // An error of 0 marks the case that is no failure: an update starts to fetch the file, the
        // server stops being ready and the request may be queued again.
        QTest::newRow("source missing from the cache")
                << "missing" << 0 << true << false << 6 << "We found game files that needed an update.";
        // Nothing is wrong with the installed build here, so the server stays ready.
        QTest::newRow("clients running")
                << "running" << 4 << false << true << 5
                << "Files cannot be copied for Sol while there are game clients running. Please shut down all "
                   "instances of the Orvan client to apply the latest patch.";
        QTest::newRow("copy fails") << "blocked" << 6 << false << false << 7
                                    << "Could not copy files for Sol. Please make sure that your drive has "
                                       "sufficient space, and that you have permissions to write into the shared "
                                       "cache folder.\n\nFolder permissions can be verified from the settings menu "
                                       "under Shared Cache.";
    }
    void copyFailures()
    {
        QFETCH(QString, setup);
        QFETCH(int, error);
        QFETCH(bool, requeue);
        QFETCH(bool, readyAfter);
        QFETCH(int, notification);
        QFETCH(QString, message);
        seedCache(setup != "missing");
        QScopedPointer<AttachedProcess> running;
        // The test's own process serves as the running client, as it is sure to be alive for the
        // whole test; the scoped pointer drops it at the end.
        if (setup == "running")
            running.reset(m_server->attachProcess(QCoreApplication::applicationPid(), "bob"));
        // Makes a folder with a file inside where the program has to go, so the copy cannot write
        // it.
        if (setup == "blocked")
            OrvanTest::writeFile(clientFolder() + "/bin64/orvanclient.exe/inside", "x");

        // The spies exist before play, since its outcome is checked straight after the call
        // without waiting for events.
        QSignalSpy failed(m_server, &ServerManager::updateFailed);
        QSignalSpy progress(m_server, &ServerManager::updateProgress);
        QSignalSpy refused(m_server, &ServerManager::processFailedToStart);
        QSignalSpy notice(m_server, &ServerManager::showUiNotification);
        QSignalSpy updateStarted(m_server, &ServerManager::updateStarted);
        QSignalSpy started(m_server, &ServerManager::processStarted);
        LogCapture log;
        m_server->play("T", "p1", "alice", 42, "R", QString());

        QCOMPARE(started.count(), 0);
        QCOMPARE(refused.count(), 1);
        QCOMPARE(refused.first(), QVariantList({ "alice", requeue }));
        QCOMPARE(m_server->isReady(), readyAfter);
        QVERIFY(log.contains(QStringLiteral("notification_code: %1").arg(notification)));
        // The missing file is told as a notice and by the start of an update; the other two cases
        // go through updateFailed and show no notice.
        if (error == 0) {
            QCOMPARE(failed.count(), 0);
            QCOMPARE(notice.count(), 1);
            QCOMPARE(notice.first(), QVariantList({ QString(), message, 0 }));
            QCOMPARE(updateStarted.count(), 1);
            QVERIFY(log.contains(message));
        } else {
            QCOMPARE(failed.count(), 1);
            QCOMPARE(failed.first().at(1).toInt(), error);
            QCOMPARE(failed.first().at(2).toString(), message);
            // The page sees the same text as the failure, with the progress set back to 0.
            QCOMPARE(progress.count(), 1);
            QCOMPARE(progress.first().at(1).toFloat(), 0.0f);
            QCOMPARE(progress.first().at(2).toString(), message);
            QVERIFY(log.contains("orvan_launcher.ClientUpdateFailed"));
            QCOMPARE(notice.count(), 0);
        }
        // While a client runs nothing is touched.
        if (setup == "running")
            QVERIFY(!QFileInfo::exists(clientFolder() + "/bin64/orvanclient.exe"));
    }
};

ORVAN_TEST_MAIN(TestPlay)
#include "tst_play.moc"
