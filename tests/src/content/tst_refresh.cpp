#include "common/orvantest.h"
#include "content/copier.h"
#include "content/downloadqueue.h"
#include "content/servermanager.h"
#include "core/launcherstore.h"
#include "core/scheduler.h"
#include "system/attachedprocess.h"
#include "orvan_launcher/launcher.pb.h"

#include "src/contentfixture.h"
#include "src/downloadfixture.h"
#include "src/logcapture.h"
#include "src/plantedlink.h"
#include "src/testcertificate.h"

#include <QScopeGuard>
#include <QSignalSpy>

#include <cerrno>
#include <memory>

// One server's refresh against the loopback content server over TLS: the
// build information, the binary index (public or protected), the binaries,
// the prefetch resources, the copy and the background full download.
class TestRefresh : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    FaultyContentServer m_server{ m_dir.filePath("root") };
    QString m_cache;
    ServerManager *m_sol = nullptr;
    QByteArray m_index;
    QMap<QString, QByteArray> m_clientFiles; // client path to contents
    QStringList m_prefetchPaths;             // server paths of the prefetch resources
    QStringList m_fullPaths;                 // and of the full index's own
    qint64 m_binaryBytes = 0;
    qint64 m_prefetchBytes = 0;

    QString root() const { return m_server.root(); }

    // A line of an index for data stored under the server folder base.
    QByteArray publishFile(const QString &name, const QByteArray &data, const QString &base)
    {
        const QString md5 = ContentFixture::md5(data);
        const QString cachePath = md5.left(2) + "/" + md5;
        OrvanTest::writeFile(root() + base + cachePath, data);
        return (name + "," + cachePath + "," + md5 + "," + QString::number(data.size()) + ","
                + QString::number(data.size()) + ",0\n")
                .toUtf8();
    }

    // Build 1001: the client, start.ini, the prefetch index of three
    // resources and a full index with one more.
    void publishBuild(const QByteArray &buildInfo = R"({"build":"1001"})")
    {
        OrvanTest::writeFile(root() + "/version/orvanclient_SOL.json", buildInfo);
        QByteArray prefetch;
        m_prefetchPaths.clear();
        m_prefetchBytes = 0;
        for (int i = 0; i < 3; ++i) {
            const QByteArray data = QByteArray(3000 + i, char('p' + i));
            prefetch += publishFile(QStringLiteral("res:/prefetch%1.dat").arg(i), data, "/orvan/resources/");
            const QString md5 = ContentFixture::md5(data);
            m_prefetchPaths << "/orvan/resources/" + md5.left(2) + "/" + md5;
            m_prefetchBytes += data.size();
        }
        const QByteArray extra(5000, 'f');
        const QByteArray full = prefetch + publishFile("res:/full.dat", extra, "/orvan/resources/");
        const QString md5 = ContentFixture::md5(extra);
        m_fullPaths = QStringList{ "/orvan/resources/" + md5.left(2) + "/" + md5 };

        m_clientFiles = { { "bin64/orvanclient.exe", QByteArray(4000, 'c') },
                          { "start.ini", "[main]\nbuild=1001\n" },
                          { "resfileindex_prefetch.txt", prefetch },
                          { "resfileindex.txt", full } };
        m_index.clear();
        m_binaryBytes = 0;
        for (auto it = m_clientFiles.begin(); it != m_clientFiles.end(); ++it) {
            m_index += publishFile("app:/" + it.key(), it.value(), "/orvan/binaries/");
            m_binaryBytes += it.value().size();
        }
        OrvanTest::writeFile(root() + "/version/orvanonline_1001.txt", m_index);
        OrvanTest::writeFile(root() + "/orvanonline_1001", m_index);
    }

    // Refreshes and waits for the end; false unless exactly one end came.
    bool refresh(int timeout = 30000, ServerManager *server = nullptr)
    {
        if (!server)
            server = m_sol;
        QSignalSpy ended(server, &ServerManager::updateEnded);
        QSignalSpy failed(server, &ServerManager::updateFailed);
        server->refresh();
        QElapsedTimer clock;
        clock.start();
        while (ended.size() + failed.size() == 0 && clock.elapsed() < timeout)
            QTest::qWait(20);
        QTest::qWait(100);
        return ended.size() + failed.size() == 1;
    }

    void checkClientFolder() const
    {
        for (auto it = m_clientFiles.begin(); it != m_clientFiles.end(); ++it)
            QCOMPARE(ContentFixture::md5(OrvanTest::readFile(m_cache + "sol/" + it.key())),
                     ContentFixture::md5(it.value()));
    }

    static QList<QVariantList> ofFirst(const QSignalSpy &spy)
    {
        QList<QVariantList> list;
        for (const QVariantList &args : spy)
            list << args.mid(1);
        return list;
    }

    // A fresh server state: no cache, nothing downloaded, not ready.
    void reset()
    {
        QDir(m_cache).removeRecursively();
        m_server.setFaults({});
        m_server.clearRequests();
        m_sol->resetLastDownloadedBuild();
        m_sol->m_stagingBuild.clear();
        m_sol->m_currentBuild.clear();
        m_sol->m_ready = false;
        m_sol->m_binariesIndex.clear();
        m_sol->m_installedBinariesIndex.clear();
        m_sol->m_installedPrefetchIndex.clear();
        m_sol->setToken(QString());
        Settings::instance()->setShouldDownloadEverything(false);
        ContentFixture::takeEvents<orvan_launcher::ClientUpdateStarted>();
    }

private slots:
    void initTestCase()
    {
        qRegisterMetaType<ServerManager *>();
        QVERIFY(makeTrustedCertificate(m_dir.path()));
        QDir().mkpath(root());
        QVERIFY(m_server.start({ "--cert", m_dir.filePath("gateway.pem"), "--key", m_dir.filePath("gateway.key") }));
        const QString host = QStringLiteral("127.0.0.1:%1").arg(m_server.port());
        ContentFixture::useLoopbackEdition(QJsonObject{
                { "contentHost", host },
                { "indexHost", host },
                { "versionFilesBaseUrl", "https://" + host + "/version/" },
                { "protectedIndexRetryMs", 50 },
        });
        m_cache = QDir::temp().filePath("cache/");
        ContentFixture::loadServers(m_cache);
        m_sol = Settings::instance()->serverManager("sol");
        QVERIFY(m_sol);
        m_sol->setEnabled(true);
        m_sol->setActive(true);
    }

    void init()
    {
        reset();
        publishBuild();
    }

    // What the web page's profile request does: one server active, and
    // that one refreshed.
    void activatingAServerRefreshesIt()
    {
        ServerManager *luna = Settings::instance()->serverManager("luna");
        QVERIFY(luna);
        luna->setActive(true);
        m_sol->setActive(false);
        QSignalSpy ended(m_sol, &ServerManager::updateEnded);
        QSignalSpy lunaEnded(luna, &ServerManager::updateEnded);
        Settings::instance()->activateServer("sol");
        QVERIFY(m_sol->isActive());
        QVERIFY(!luna->isActive());
        QTRY_COMPARE_WITH_TIMEOUT(ended.size(), 1, 30000);
        QCOMPARE(ended.first().at(1).toBool(), true);
        QVERIFY(m_sol->isReady());
        QCOMPARE(lunaEnded.size(), 0);
    }

    // Refreshes asked for while one runs (the main window's cycle, every
    // selection of the server in the page) join it: one look at the build
    // information, one end that each of them hears.
    void refreshesJoinTheRunningOne()
    {
        QVERIFY(refresh());
        m_server.clearRequests();
        QSignalSpy ended(m_sol, &ServerManager::updateEnded);
        QSignalSpy started(m_sol, &ServerManager::updateStarted);
        LogCapture log;
        m_sol->refresh();
        QVERIFY(m_sol->isRefreshing());
        for (int i = 0; i < 5; ++i)
            Settings::instance()->activateServer("sol");
        m_sol->refresh();
        QTRY_COMPARE_WITH_TIMEOUT(ended.size(), 1, 30000);
        QTest::qWait(200);
        QCOMPARE(ended.size(), 1);
        QCOMPARE(started.size(), 0);
        QCOMPARE(m_server.requestPaths(), QStringList{ "/version/orvanclient_SOL.json" });
        QCOMPARE(log.count("joins the one running"), 6);
        QVERIFY(!m_sol->isRefreshing());
        // Once it has ended, the next one runs anew.
        QVERIFY(refresh());
        QCOMPARE(m_server.requestCount("/version/orvanclient_SOL.json"), 2);
    }

    void playDuringALookAtAnUnchangedBuild_data()
    {
        QTest::addColumn<bool>("fileMissing");
        QTest::newRow("client folder whole") << false;
        QTest::newRow("a client file missing") << true;
    }
    // While a refresh only looks at the build information, the installed
    // build stays playable: Play copies nothing and starts the client. With
    // a client file gone from the cache and the folder, one update fetches
    // it, announced once.
    void playDuringALookAtAnUnchangedBuild()
    {
        QFETCH(bool, fileMissing);
        QVERIFY(refresh());
        if (fileMissing) {
            QFile::remove(m_cache + "ResFiles/" + m_index.split(',').at(1));
            QFile::remove(m_cache + "sol/bin64/orvanclient.exe");
        }
        ContentFixture::takeEvents<orvan_launcher::ClientUpdateStarted>();
        QSignalSpy failed(m_sol, &ServerManager::updateFailed);
        QSignalSpy lost(m_sol, &ServerManager::readyLost);
        QSignalSpy launched(m_sol, &ServerManager::processStarted);
        QSignalSpy refused(m_sol, &ServerManager::processFailedToStart);
        QSignalSpy started(m_sol, &ServerManager::updateStarted);
        QSignalSpy ended(m_sol, &ServerManager::updateEnded);
        m_sol->refresh();
        QVERIFY(m_sol->isRefreshing());
        QVERIFY(m_sol->isReady());
        m_sol->play(QString(), QString(), "alice", 42, QString(), QString());
        QCOMPARE(launched.size(), fileMissing ? 0 : 1);
        QCOMPARE(refused.size(), fileMissing ? 1 : 0);
        QCOMPARE(started.size(), fileMissing ? 1 : 0);
        std::unique_ptr<AttachedProcess> client(fileMissing ? nullptr
                                                            : launched.first().at(1).value<AttachedProcess *>());
        QTRY_COMPARE_WITH_TIMEOUT(ended.size(), 1, 30000);
        QCOMPARE(ended.first().at(1).toBool(), fileMissing);
        QCOMPARE(started.size(), fileMissing ? 1 : 0);
        QCOMPARE(ContentFixture::takeEvents<orvan_launcher::ClientUpdateStarted>().size(), fileMissing ? 1 : 0);
        QCOMPARE(failed.size(), 0);
        QCOMPARE(lost.size(), 0);
        QVERIFY(m_sol->isReady());
        if (fileMissing)
            checkClientFolder();
    }

    // What takes Play away, and how the page hears it: a new build while it
    // is fetched, and so an update that fails (updateStarted), a reset
    // build (readyLost). A look
    // at the build information that fails changes nothing on disk: the
    // installed build stays playable.
    void unplayableIsTold_data()
    {
        QTest::addColumn<QString>("cause");
        QTest::addColumn<bool>("readyAfter");
        QTest::addColumn<int>("startedCount");
        QTest::addColumn<int>("lostCount");
        QTest::newRow("new build") << "build" << true << 1 << 0;
        QTest::newRow("build information fails") << "information" << true << 0 << 0;
        QTest::newRow("update fails") << "update" << false << 1 << 0;
        QTest::newRow("reset build") << "reset" << false << 0 << 1;
    }
    void unplayableIsTold()
    {
        QFETCH(QString, cause);
        QFETCH(bool, readyAfter);
        QFETCH(int, startedCount);
        QFETCH(int, lostCount);
        QVERIFY(refresh());
        QSignalSpy lost(m_sol, &ServerManager::readyLost);
        QSignalSpy started(m_sol, &ServerManager::updateStarted);
        QSignalSpy failed(m_sol, &ServerManager::updateFailed);
        if (cause == "build" || cause == "update") {
            // The new build's index is not there: the update fails.
            OrvanTest::writeFile(root() + "/version/orvanclient_SOL.json", R"({"build":"1002"})");
            if (cause == "build")
                OrvanTest::writeFile(root() + "/version/orvanonline_1002.txt", m_index);
            else
                QFile::remove(root() + "/version/orvanonline_1002.txt");
            QVERIFY(refresh());
        } else if (cause == "information") {
            m_server.setFaults(QJsonObject{ { "/version/orvanclient_SOL.json",
                                              QJsonObject{ { "mode", "status" }, { "code", 500 } } } });
            QVERIFY(refresh());
            QCOMPARE(failed.size(), 1);
            QCOMPARE(failed.first().at(1).toInt(), 2);
            QVERIFY(!m_sol->isRefreshing());
        } else {
            m_sol->resetCurrentBuild();
        }
        QCOMPARE(m_sol->isReady(), readyAfter);
        QCOMPARE(started.size(), startedCount);
        QCOMPARE(lost.size(), lostCount);
        QCOMPARE(failed.size(), cause == "information" || cause == "update" ? 1 : 0);
        // Told once: a server that is not ready loses nothing more.
        if (!readyAfter) {
            m_sol->resetCurrentBuild();
            QCOMPARE(lost.size(), lostCount);
        }
    }

    // Others may write in the shared cache: a link or another name of a
    // player's file at the game's index or at a client file is replaced by
    // what the refresh writes there, and the player's file is neither
    // written nor made.
    void plantedNamesAreReplaced_data()
    {
        QTest::addColumn<QString>("planted");
        QTest::addColumn<QString>("kind");
        for (const char *name : { "index_sol.txt", "sol/start.ini" }) {
            for (const char *kind : PlantedLink::kinds)
                QTest::addRow("%s, %s", name, kind) << name << kind;
        }
    }
    void plantedNamesAreReplaced()
    {
        QFETCH(QString, planted);
        QFETCH(QString, kind);
        const QString player = m_dir.filePath("player/letter.txt");
        QFile::remove(player);
        QVERIFY(PlantedLink::plant(m_cache + planted, player, kind));
        QVERIFY(refresh());
        QVERIFY(m_sol->isReady());
        QVERIFY(PlantedLink::playerUntouched(player, kind));
        QVERIFY(PlantedLink::holds(m_cache + "index_sol.txt", m_index));
        QVERIFY(PlantedLink::holds(m_cache + "sol/start.ini", m_clientFiles.value("start.ini")));
        checkClientFolder();
    }

    // A new build is fetched, copied and made ready; the same build again
    // costs one request.
    void freshInstall()
    {
        QSignalSpy progress(m_sol, &ServerManager::updateProgress);
        QSignalSpy ended(m_sol, &ServerManager::updateEnded);
        QSignalSpy ready(m_sol, &ServerManager::ready);
        QSignalSpy started(m_sol, &ServerManager::updateStarted);
        QSignalSpy version(m_sol, &ServerManager::versionUpdated);
        const quint64 before = m_sol->bytesDownloaded();
        QVERIFY(refresh());
        QCOMPARE(ended.size(), 1);
        QCOMPARE(ended.first().at(1).toBool(), true);
        QCOMPARE(ready.size(), 1);
        QCOMPARE(started.size(), 1);
        QCOMPARE(version.first().at(1).toString(), QStringLiteral("1001"));
        QCOMPARE(ofFirst(progress).last(), QVariantList({ 1.0f, "Ready" }));
        QVERIFY(ofFirst(progress).contains(QVariantList({ 0.0f, "Copying files" })));
        for (const QVariantList &args : ofFirst(progress))
            QVERIFY2(args.first().toFloat() >= 0.0f && args.first().toFloat() <= 1.0f, qPrintable(args.last().toString()));
        QVERIFY(m_sol->isReady());
        QCOMPARE(OrvanTest::readFile(m_cache + "index_sol.txt"), m_index);
        checkClientFolder();
        for (const QString &path : m_prefetchPaths)
            QVERIFY(QFileInfo::exists(m_cache + "ResFiles/" + path.section('/', 3)));
        QCOMPARE(launcherStore()->value("LauncherLastDownloaded/sol").toString(), QStringLiteral("1001"));
        QVERIFY(m_sol->installedBinariesIndex());
        QVERIFY(m_sol->installedPrefetchIndex());

        const quint64 fetched = m_sol->bytesDownloaded() - before;
        QCOMPARE(fetched, quint64(m_binaryBytes + m_prefetchBytes));
        QCOMPARE(ContentFixture::takeEvents<orvan_launcher::ClientUpdateStarted>().size(), 1);

        // The same build again: one request, nothing changed.
        m_server.clearRequests();
        ended.clear();
        LogCapture log;
        QVERIFY(refresh());
        QCOMPARE(m_server.requestPaths(), QStringList{ "/version/orvanclient_SOL.json" });
        QVERIFY(log.contains("sol: Build is unchanged"));
        QCOMPARE(ended.size(), 1);
        QCOMPARE(ended.first().at(1).toBool(), false);
        QVERIFY(m_sol->isReady());
        // bytes keep counting from start, never reset
        QCOMPARE(m_sol->bytesDownloaded(), before + fetched);
    }

    // The telemetry of a good refresh: started, then completed with the
    // bytes of the files.
    void updateEvents()
    {
        EventLogger::instance()->takeQueuedEvents();
        const quint64 before = m_sol->bytesDownloaded();
        QVERIFY(refresh());
        QStringList order;
        quint64 reported = 0;
        for (const EventLogger::EventQueueEntry &entry : EventLogger::instance()->takeQueuedEvents()) {
            if (dynamic_cast<const orvan_launcher::ClientUpdateStarted *>(entry.message.get()))
                order << "started";
            if (const auto *done = dynamic_cast<const orvan_launcher::ClientUpdateCompleted *>(entry.message.get())) {
                order << "completed";
                QCOMPARE(QString::fromStdString(done->target_version()), QStringLiteral("1001"));
                reported = done->bytes_downloaded();
            }
        }
        QCOMPARE(order, QStringList({ "started", "completed" }));
        QCOMPARE(reported, before + quint64(m_binaryBytes + m_prefetchBytes));
    }

    // A second refresh of an installed build: without the client folder the
    // build counts as never downloaded and the folder is filled again; with
    // the build downloaded already but an older one in the folder, or the
    // build's marker in a folder that lacks files (a copy cut short), the
    // index is fetched and the folder brought in line from the cache.
    void rerun_data()
    {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QString>("logged");
        QTest::newRow("client folder gone") << "gone" << "different from last downloaded \"\" - downloading";
        QTest::newRow("older build in the folder") << "older" << "same as last downloaded";
        QTest::newRow("a client file missing") << "missing" << "sol: Client folder is not in line with build 1001";
    }
    void rerun()
    {
        QFETCH(QString, setup);
        QFETCH(QString, logged);
        QVERIFY(refresh());
        if (setup == "gone") {
            QVERIFY(QDir(m_cache + "sol").removeRecursively());
        } else if (setup == "missing") {
            QVERIFY(QFile::remove(m_cache + "sol/bin64/orvanclient.exe"));
            m_sol->m_stagingBuild = m_sol->getStagingFolderBuild();
            m_sol->m_ready = false;
        } else {
            // As the launcher finds it at its next start.
            OrvanTest::writeFile(m_cache + "sol/start.ini", "[main]\nbuild=1000\n");
            m_sol->m_stagingBuild = m_sol->getStagingFolderBuild();
            m_sol->m_ready = false;
        }
        m_server.clearRequests();
        QSignalSpy ended(m_sol, &ServerManager::updateEnded);
        LogCapture log;
        QVERIFY(refresh());
        QCOMPARE(ended.size(), 1);
        QCOMPARE(ended.first().at(1).toBool(), true);
        QVERIFY(log.contains(logged));
        QCOMPARE(m_server.requestCount("/version/orvanonline_1001.txt"), 1);
        // The shared cache holds every file already.
        QCOMPARE(m_server.requests().filter("/orvan/").size(), 0);
        QVERIFY(!log.contains("sol: Build is unchanged"));
        checkClientFolder();
        QVERIFY(m_sol->isReady());
    }

    void failures_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QJsonObject>("fault");
        QTest::addColumn<QByteArray>("buildInfo");
        QTest::addColumn<int>("error");
        QTest::addColumn<int>("notification");
        QTest::addColumn<QString>("report");
        QTest::addColumn<QString>("message");
        const QString unknownVersion = "Launcher could not determine server version for Sol, and will try again in "
                                       "a few minutes. If you repeatedly encounter this issue, please contact "
                                       "customer support.";
        const QString unavailable = "The game client file manifest for Sol is unavailable. The launcher will retry "
                                    "acquiring the file in a few minutes.\n\nIf you repeatedly encounter this "
                                    "issue, please contact customer support.";
        const QJsonObject none;
        const QByteArray good = R"({"build":"1001"})";
        QTest::newRow("build information 500")
                << "/version/orvanclient_SOL.json" << QJsonObject{ { "mode", "status" }, { "code", 500 } } << good
                << 2 << 1 << "DownloadError" << unknownVersion;
        QTest::newRow("no build") << "" << none << QByteArray(R"({"protected":false})") << 2 << 1 << "RuntimeError"
                                  << unknownVersion;
        QTest::newRow("build that is a path") << "" << none << QByteArray(R"({"build":"../../x"})") << 2 << 1
                                              << "RuntimeError" << unknownVersion;
        QTest::newRow("index 404") << "/version/orvanonline_1001.txt"
                                   << QJsonObject{ { "mode", "status" }, { "code", 404 } } << good << 2 << 3
                                   << "RuntimeError" << unavailable;
        QTest::newRow("index 401") << "/version/orvanonline_1001.txt"
                                   << QJsonObject{ { "mode", "status" }, { "code", 401 } } << good << 9 << 2 << ""
                                   << "Authentication is required to download Sol game client";
        QTest::newRow("index cut mid-line")
                << "/version/orvanonline_1001.txt" << QJsonObject{ { "mode", "cut" } } << good << 1 << 4
                << "RuntimeError"
                << "An unknown error occurred while getting the game client file manifest for Sol. The launcher "
                   "will retry acquiring the file in a few minutes.\n\nIf you repeatedly encounter this issue, "
                   "please contact customer support.";
        QTest::newRow("index with an unsafe path") << "unsafe" << none << good << 2 << 3 << "InvalidIndex"
                                                   << unavailable;
        // One byte of the index flipped: a comma that is none.
        QTest::newRow("index with a line that does not parse") << "malformed" << none << good << 2 << 3
                                                               << "InvalidIndex" << unavailable;
        QTest::newRow("client folder cannot be written")
                << "copy" << none << good << 3 << 13 << "-"
                << "Some files could not be written to disk. Please make sure that your drive has sufficient space, "
                   "and that you have permissions to write into the shared cache folder.\n\nFolder permissions can "
                   "be verified from the settings menu under Shared Cache.\n\n"
                        + QDir::toNativeSeparators(m_cache + "sol/bin64") + " could not be written: "
                        + qt_error_string(EEXIST);
        // An entry that is not the client's: the copy refuses the index.
        QTest::newRow("index with a stray entry")
                << "stray" << none << good << 1 << 12 << "-"
                << "An unexpected error occurred: the server's index of the Sol game client for build 1001 is "
                   "damaged. The launcher will try again in a few minutes.\n\nPlease contact customer support if "
                   "you encounter this issue repeatedly.";
        QTest::newRow("a binary missing on the server")
                << "binary" << none << good << 2 << 14 << "-"
                << "Some files could not be downloaded. The launcher will retry. You can verify the integrity of "
                   "your game client from the settings menu under Shared Cache.\n\nPlease contact customer support "
                   "if you encounter this issue repeatedly.";
    }
    // Each failure: its code, notification, report and message; the
    // installed index is never replaced by a refused one.
    void failures()
    {
        QFETCH(QString, path);
        QFETCH(QJsonObject, fault);
        QFETCH(QByteArray, buildInfo);
        QFETCH(int, error);
        QFETCH(int, notification);
        QFETCH(QString, report);
        QFETCH(QString, message);
        publishBuild(buildInfo);
        const QByteArray installed = "app:/old.txt,aa/old,0123456789abcdef0123456789abcdef,1,1,0\n";
        OrvanTest::writeFile(m_cache + "index_sol.txt", installed);
        if (path == "unsafe")
            OrvanTest::writeFile(root() + "/version/orvanonline_1001.txt",
                                 "app:/evil.txt,../../outside,0123456789abcdef0123456789abcdef,1,1,0\n");
        else if (path == "binary")
            QFile::remove(root() + "/orvan/binaries/" + m_index.split(',').at(1));
        else if (path == "stray")
            OrvanTest::writeFile(root() + "/version/orvanonline_1001.txt",
                                 m_index + "res:/stray" + m_index.left(m_index.indexOf('\n') + 1).mid(m_index.indexOf(',')));
        else if (path == "malformed")
            OrvanTest::writeFile(root() + "/version/orvanonline_1001.txt",
                                 QByteArray(m_index).replace(m_index.indexOf(','), 1, ";"));
        else if (path == "copy") // a file where a folder must be
            OrvanTest::writeFile(m_cache + "sol/bin64", "in the way");
        else if (!path.isEmpty())
            m_server.setFaults(QJsonObject{ { path, fault } });

        QSignalSpy failed(m_sol, &ServerManager::updateFailed);
        QSignalSpy progress(m_sol, &ServerManager::updateProgress);
        QSignalSpy ended(m_sol, &ServerManager::updateEnded);
        LogCapture log;
        QVERIFY(refresh());
        QCOMPARE(ended.size(), 0);
        QCOMPARE(failed.size(), 1);
        QCOMPARE(failed.first().at(1).toInt(), error);
        QCOMPARE(failed.first().at(2).toString(), message);
        QCOMPARE(ofFirst(progress).last(), QVariantList({ 0.0f, message }));
        QVERIFY(log.contains(QStringLiteral("notification_code: %1").arg(notification)));
        QVERIFY(log.contains("orvan_launcher.ClientUpdateFailed"));
        if (report.isEmpty())
            QCOMPARE(log.count("ExceptionLogger::logException"), 0);
        else if (report != "-") // the download's own reports
            QVERIFY(ContentFixture::reports(log, report) >= 1);
        QVERIFY(!m_sol->isReady());
        if (path != "binary" && path != "copy" && path != "stray")
            QCOMPARE(OrvanTest::readFile(m_cache + "index_sol.txt"), installed);
        QVERIFY(!QFileInfo::exists(m_cache + "../outside"));
    }

    // Without a token a protected server is retried four times, then
    // refused; with one the index comes from the index host with the
    // encoded token and device identifier.
    void protectedServer()
    {
        publishBuild(R"({"build":"1001","protected":true})");
        QSignalSpy failed(m_sol, &ServerManager::updateFailed);
        LogCapture log;
        QVERIFY(refresh());
        QCOMPARE(log.count("Missing token for protected server \"Sol\" - retrying"), 4);
        QCOMPARE(failed.size(), 1);
        QCOMPARE(failed.first().at(1).toInt(), 8);
        QCOMPARE(failed.first().at(2).toString(), QStringLiteral("Authentication is required to download Sol game client"));
        QVERIFY(log.contains("notification_code: 2"));
        QCOMPARE(m_server.requestCount("/orvanonline_1001"), 0);

        // A new build announced later counts from 0 again.
        m_sol->setToken("a+b/c=");
        Settings::instance()->setSarnikDeviceId("dev ice");
        QVERIFY(refresh());
        QVERIFY(m_sol->isReady());
        QVERIFY(m_server.requestPaths().contains(
                "/orvanonline_1001?server=sol&token=a%2Bb%2Fc%3D&deviceId=dev%20ice"));
        QVERIFY(!log.contains("a+b/c="));
    }

    // An enabled server that is not active ends at once without work; one
    // that is not enabled is skipped silently.
    void skipped_data()
    {
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<bool>("active");
        QTest::addColumn<int>("ends");
        QTest::newRow("enabled, not active") << true << false << 1;
        QTest::newRow("active, not enabled") << false << true << 0;
    }
    void skipped()
    {
        QFETCH(bool, enabled);
        QFETCH(bool, active);
        QFETCH(int, ends);
        m_sol->setEnabled(enabled);
        m_sol->setActive(active);
        QSignalSpy ended(m_sol, &ServerManager::updateEnded);
        QSignalSpy progress(m_sol, &ServerManager::updateProgress);
        LogCapture log;
        m_sol->refresh();
        QTest::qWait(200);
        m_sol->setEnabled(true);
        m_sol->setActive(true);
        QVERIFY(log.contains("Skipping refresh for \"Sol\" , server not enabled"));
        QCOMPARE(ended.size(), ends);
        if (ends)
            QCOMPARE(ended.first().at(1).toBool(), false);
        QCOMPARE(progress.size(), 0);
        QVERIFY(m_server.requests().isEmpty());
    }

    // A build-information or index slot handed a task of another class
    // reports it and still ends the refresh, so that the main window's
    // cycle moves on.
    void unexpectedTask_data()
    {
        QTest::addColumn<bool>("index");
        QTest::newRow("build information") << false;
        QTest::newRow("binary index") << true;
    }
    void unexpectedTask()
    {
        QFETCH(bool, index);
        QSignalSpy failed(m_sol, &ServerManager::updateFailed);
        LogCapture log;
        auto *task = new Copier(QSharedPointer<Index>(), "sol", m_sol->clientFolder());
        if (index)
            m_sol->onBinariesIndexDownloadFinished(task);
        else
            m_sol->onPatchInfoDownloadFinished(task);
        QVERIFY(log.contains("Task is not of the expected type"));
        QCOMPARE(failed.size(), 1);
        QCOMPARE(failed.first().at(1).toInt(), 1);
        QVERIFY(log.contains("notification_code: 12"));
        QTest::qWait(0);
    }

    void weights_data()
    {
        QTest::addColumn<int>("stage");
        QTest::addColumn<float>("percentage");
        QTest::addColumn<float>("value");
        QTest::newRow("binaries at the end") << 0 << 1.0f << 0.2f;
        QTest::newRow("prefetch half way") << 1 << 0.5f << 0.5f;
        QTest::newRow("copy at the start") << 2 << 0.0f << 0.8f;
        QTest::newRow("copy done") << 2 << 1.0f << 1.0f;
        QTest::newRow("full download, unweighted") << 4 << 0.3f << 0.3f;
    }
    void weights()
    {
        QFETCH(int, stage);
        QFETCH(float, percentage);
        QFETCH(float, value);
        QSignalSpy progress(m_sol, &ServerManager::updateProgress);
        m_sol->m_stage = ServerManager::UpdateStage(stage);
        m_sol->onProgressUpdate(percentage, "step");
        QCOMPARE(progress.size(), 1);
        QVERIFY(qAbs(progress.first().at(1).toFloat() - value) < 1e-6f);
        QCOMPARE(progress.first().at(2).toString(), QStringLiteral("step"));
    }

    // Asked for everything, the full resource index is fetched as
    // background work once the server is ready, and progress ends at
    // "Ready" again.
    void fullDownload()
    {
        Settings::instance()->setShouldDownloadEverything(true);
        QSignalSpy progress(m_sol, &ServerManager::updateProgress);
        QVERIFY(refresh());
        QVERIFY(m_sol->isReady());
        QTRY_VERIFY_WITH_TIMEOUT(!m_sol->m_fullDownloadStarted, 30000);
        Scheduler::instance()->waitUntilIdle();
        QVERIFY(m_sol->fullResourceIndex());
        for (const QString &path : m_fullPaths)
            QVERIFY(QFileInfo::exists(m_cache + "ResFiles/" + path.section('/', 3)));
        QCOMPARE(ofFirst(progress).last(), QVariantList({ 1.0f, "Ready" }));
        QCOMPARE(ofFirst(progress).count(QVariantList({ 1.0f, "Ready" })), 2);
    }

    // A file the server keeps getting wrong is fetched at most its retry
    // count in one refresh, which then fails as a download does.
    void failingFileFetchedAtMostItsRetries_data()
    {
        QTest::addColumn<QJsonObject>("fault");
        QTest::addColumn<int>("fetches");
        QTest::addColumn<bool>("foundByTheCopy");
        const QJsonObject wrong{ { "mode", "wrong" } };
        const QJsonObject missing{ { "mode", "status" }, { "code", 404 } };
        QTest::newRow("wrong body") << wrong << 4 << false;
        QTest::newRow("404") << missing << 1 << false;
        QTest::newRow("500") << QJsonObject{ { "mode", "status" }, { "code", 500 } } << 11 << false;
        QTest::newRow("cut in half") << QJsonObject{ { "mode", "cut" } } << 11 << false;
        QTest::newRow("never ending") << QJsonObject{ { "mode", "endless" } } << 4 << false;
        QTest::newRow("gzip bomb") << QJsonObject{ { "mode", "gzipbomb" } } << 4 << false;
        // The build unchanged, the cache file gone: the copy's miss starts
        // the only download of the file in this refresh.
        QTest::newRow("found by the copy, wrong body") << wrong << 4 << true;
        QTest::newRow("found by the copy, 404") << missing << 1 << true;
    }
    void failingFileFetchedAtMostItsRetries()
    {
        QFETCH(QJsonObject, fault);
        QFETCH(int, fetches);
        QFETCH(bool, foundByTheCopy);
        const QString cachePath = m_index.split(',').at(1);
        const QString path = "/orvan/binaries/" + cachePath;
        if (foundByTheCopy) {
            QVERIFY(refresh());
            QVERIFY(QFile::remove(m_cache + "ResFiles/" + cachePath));
            QVERIFY(QFile::remove(m_cache + "sol/bin64/orvanclient.exe"));
            m_sol->m_stagingBuild = m_sol->getStagingFolderBuild();
            m_sol->m_ready = false;
            m_server.clearRequests();
        }
        m_server.setFaults(QJsonObject{ { path, fault } });
        QSignalSpy failed(m_sol, &ServerManager::updateFailed);
        // Eleven attempts take their while in a sanitizer build.
        QVERIFY(refresh(180000));
        QCOMPARE(failed.size(), 1);
        QCOMPARE(failed.first().at(1).toInt(), 2);
        QCOMPARE(m_server.requestCount(path), fetches);
        QVERIFY(!m_sol->isReady());
    }

    // Servers of one build share its files and their addresses: what one
    // gave up on since the launcher's refresh cycle began, another does not
    // fetch again before the next cycle, in the cycle or after it. Play and
    // the next cycle try it again.
    void sharedFailingFileFetchedOncePerCycle()
    {
        ServerManager *luna = Settings::instance()->serverManager("luna");
        QVERIFY(luna);
        luna->setEnabled(true);
        luna->setActive(true);
        auto restore = qScopeGuard([luna] {
            DownloadQueue::endRefreshCycles();
            luna->setActive(false);
        });
        OrvanTest::writeFile(root() + "/version/orvanclient_LUNA.json", R"({"build":"1001"})");
        const QString path = "/orvan/binaries/" + m_index.split(',').at(1);
        m_server.setFaults(QJsonObject{ { path, QJsonObject{ { "mode", "wrong" } } } });
        QSignalSpy lunaFailed(luna, &ServerManager::updateFailed);
        DownloadQueue::beginRefreshCycle();
        QVERIFY(refresh(60000));
        QCOMPARE(m_server.requestCount(path), 4);
        // The next server of the cycle, and the page's own refresh of it.
        for (int i = 1; i <= 2; ++i) {
            QVERIFY(refresh(60000, luna));
            QCOMPARE(lunaFailed.size(), i);
            QCOMPARE(lunaFailed.last().at(1).toInt(), 2);
            QCOMPARE(m_server.requestCount(path), 4);
        }
        DownloadQueue::forgetGivenUpFiles();
        QVERIFY(refresh(60000, luna));
        QCOMPARE(m_server.requestCount(path), 8);
        DownloadQueue::beginRefreshCycle();
        QVERIFY(refresh(60000));
        QCOMPARE(m_server.requestCount(path), 12);
        QVERIFY(!luna->isReady());
        QVERIFY(!m_sol->isReady());
    }

    // A cache file gone while its client file is missing too, the build
    // unchanged: the refresh fetches it again and ends ready.
    void refreshFetchesWhatTheCopyMisses_data()
    {
        QTest::addColumn<QString>("setup");
        QTest::newRow("deleted") << "deleted";
        QTest::newRow("a link to a wrong file") << "file link";
        QTest::newRow("its folder a link") << "folder link";
    }
    void refreshFetchesWhatTheCopyMisses()
    {
        QFETCH(QString, setup);
        QVERIFY(refresh());
        const QString cachePath = m_index.split(',').at(1);
        const QString cached = m_cache + "ResFiles/" + cachePath;
        QVERIFY(QFile::remove(cached));
        const QString outside = m_dir.filePath("outside");
        QDir(outside).removeRecursively();
        const QString wrong = outside + "/" + cachePath.section('/', 1);
        OrvanTest::writeFile(wrong, QByteArray(4000, 'w'));
        if (setup == "file link") {
            QVERIFY(QFile::link(wrong, cached));
        } else if (setup == "folder link") {
            const QString folder = QFileInfo(cached).path();
            QVERIFY(QDir(folder).removeRecursively());
            QVERIFY(QFile::link(outside, folder));
        }
        QVERIFY(QFile::remove(m_cache + "sol/bin64/orvanclient.exe"));
        m_sol->m_stagingBuild = m_sol->getStagingFolderBuild();
        m_sol->m_ready = false;
        m_server.clearRequests();
        QSignalSpy ended(m_sol, &ServerManager::updateEnded);
        QSignalSpy failed(m_sol, &ServerManager::updateFailed);
        QVERIFY(refresh());
        QCOMPARE(failed.size(), 0);
        QCOMPARE(ended.size(), 1);
        QVERIFY(m_sol->isReady());
        QCOMPARE(m_server.requestCount("/orvan/binaries/" + cachePath), 1);
        QVERIFY(!QFileInfo(cached).isSymLink());
        QVERIFY(!QFileInfo(QFileInfo(cached).path()).isSymLink());
        checkClientFolder();
        QCOMPARE(OrvanTest::readFile(wrong), QByteArray(4000, 'w'));
        QCOMPARE(QDir(outside).entryList(QDir::Files).size(), 1);
    }

    // Play that finds a client file missing from the cache goes on with the
    // refresh chain's binaries download and ends ready again.
    void playFetchesMissingFiles()
    {
        QVERIFY(refresh());
        const QString cachePath = m_index.split(',').at(1);
        QFile::remove(m_cache + "ResFiles/" + cachePath);
        QFile::remove(m_cache + "sol/bin64/orvanclient.exe");
        m_server.clearRequests();
        QSignalSpy ended(m_sol, &ServerManager::updateEnded);
        QSignalSpy started(m_sol, &ServerManager::updateStarted);
        QSignalSpy refused(m_sol, &ServerManager::processFailedToStart);
        m_sol->play(QString(), QString(), "alice", 42, QString(), QString());
        QCOMPARE(refused.size(), 1);
        QCOMPARE(started.size(), 1);
        QVERIFY(!m_sol->isReady());
        QTRY_COMPARE_WITH_TIMEOUT(ended.size(), 1, 30000);
        QCOMPARE(ended.first().at(1).toBool(), true);
        QVERIFY(m_sol->isReady());
        QCOMPARE(m_server.requestCount("/orvan/binaries/" + cachePath), 1);
        checkClientFolder();
    }
};

ORVAN_TEST_MAIN(TestRefresh)
#include "tst_refresh.moc"
