#include "common/orvantest.h"
#include "content/winemanager.h"
#include "core/launcherstore.h"

#include "src/contentfixture.h"
#include "src/downloadfixture.h"
#include "src/logcapture.h"
#include "src/plantedlink.h"
#include "src/testcertificate.h"

#include <QSignalSpy>

// The Wine runtime's cycle against the loopback content server: version
// choice, the files through the Wine index, the copy into {cache}/wine and
// the prefix's registry settings written through the regedit stand-in.
class TestWineManager : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    // Its root lies in m_dir, so m_dir must be declared first: members are built in the order of
    // declaration and destroyed in reverse.
    FaultyContentServer m_server{ m_dir.filePath("root") };
    // Ends with a slash. Paths joined with "/wine" thus hold two slashes, which is the same file
    // to the system but counts where paths are compared as text.
    QString m_cache;
    QString m_record;
    QByteArray m_regedit;
    const QByteArray m_font = QByteArray(1500, 'F');

    QString binaries() const { return m_server.root() + "/orvan/binaries/"; }

    // Stores data under its MD5, in a folder named by the first two digits, and returns the index
    // line that leads to it. For the font the line is the name, "xx/xxxx...", the MD5, 1500, 1500
    // and 0; both size fields are equal because the file is served as it is.
    QByteArray publishFile(const QString &name, const QByteArray &data)
    {
        const QString md5 = ContentFixture::md5(data);
        OrvanTest::writeFile(binaries() + md5.left(2) + "/" + md5, data);
        return (name + "," + md5.left(2) + "/" + md5 + "," + md5 + "," + QString::number(data.size()) + ","
                + QString::number(data.size()) + ",0\n")
                .toUtf8();
    }

    // Versions listed in order, each with an index of regedit and the font.
    void publish(const QByteArray &info)
    {
        OrvanTest::writeFile(binaries() + "wine_win_release.json", info);
        const QByteArray index = publishFile("app:/bin/regedit", m_regedit)
                + publishFile("app:/telvaradditions/fonts/ARIAL.TTF", m_font);
        // The empty branch filters nothing, so every version the manager can read from info gets
        // an index. For a body without versions the loop does nothing.
        for (const QString &version : WineManager::versionsFromInfo(info, QString())) {
            // A version such as "../../x" would put the index outside the binaries folder. It
            // stays in the list, where the manager has to refuse it.
            if (!version.contains('/'))
                OrvanTest::writeFile(binaries() + WineManager::wineIndexName(version), index);
        }
    }

    // Runs one cycle; the endUpdate value, or -1 unless exactly one came.
    static int cycle(WineManager &wine)
    {
        // Watches before refresh(), so that an end signalled during the call is counted too. That
        // is also why the spy is checked before waiting: wait() sees only new signals.
        QSignalSpy ended(&wine, &WineManager::endUpdate);
        wine.refresh();
        if (ended.isEmpty() && !ended.wait(30000))
            return -1;
        // Leaves time for a second endUpdate, which would make the result -1.
        QTest::qWait(100);
        return ended.size() == 1 ? ended.first().at(0).toInt() : -1;
    }

    QList<QJsonObject> regeditRuns() const
    {
        QList<QJsonObject> runs;
        // No record file means that regedit was not run, which is a valid result and not an error.
        if (!QFileInfo::exists(m_record))
            return runs;
        for (const QByteArray &line : OrvanTest::readFile(m_record).split('\n')) {
            if (!line.isEmpty())
                runs << QJsonDocument::fromJson(line).object();
        }
        return runs;
    }

private slots:
    void initTestCase()
    {
        // The server is started with the two files made here, so this must come first.
        QVERIFY(makeTrustedCertificate(m_dir.path()));
        QDir().mkpath(m_server.root());
        QVERIFY(m_server.start({ "--cert", m_dir.filePath("gateway.pem"), "--key", m_dir.filePath("gateway.key") }));
        // The port is known only once the server has started, so the edition is written after it.
        ContentFixture::useLoopbackEdition(
                QJsonObject{ { "contentHost", QStringLiteral("127.0.0.1:%1").arg(m_server.port()) } });
        m_cache = QDir::temp().filePath("cache/");
        m_record = m_dir.filePath("regedit.jsonl");
        qputenv("ORVAN_REGEDIT_RECORD", QFile::encodeName(m_record));
        m_regedit = OrvanTest::readFile(OrvanTest::binaryPath("tests/src/regeditfixture"));
        // readFile() gives this text for a file that is not there. Without the check it would be
        // published as the program.
        QVERIFY(m_regedit != "<missing>");
    }

    void init()
    {
        Settings *settings = Settings::instance();
        settings->setSharedCacheFolder(m_cache);
        settings->setWineVersion(QString());
        settings->setWineBranch(QString());
        settings->setWineDebug("-all");
        settings->setWineVideoMemorySize(0);
        QDir(m_cache).removeRecursively();
        QFile::remove(m_record);
        // A version left by an earlier test would make the cycle skip its work.
        launcherStore()->remove("LauncherLastDownloaded/wine");
        m_server.setFaults({});
        m_server.clearRequests();
        // The middle entry has no version and must be passed over without spoiling the list.
        publish(R"([{"version":"2.0"},{"other":1},{"version":"1.9"}])");
    }

    void indexName() { QCOMPARE(WineManager::wineIndexName("7.2"), QStringLiteral("wine__7.2.txt")); }

    // The published list holds 2.0 and 1.9. A configured version that is not listed gives way to
    // 2.0 with a warning. The branch "1." leaves only 1.9, while a branch that fits no version is
    // ignored rather than leaving nothing to install.
    void versionChoice_data()
    {
        QTest::addColumn<QString>("configured");
        QTest::addColumn<QString>("branch");
        QTest::addColumn<QString>("chosen");
        QTest::addColumn<bool>("unsupported");
        QTest::newRow("latest") << "latest" << "" << "2.0" << false;
        QTest::newRow("listed") << "1.9" << "" << "1.9" << false;
        QTest::newRow("no longer listed") << "1.5" << "" << "2.0" << true;
        QTest::newRow("branch filter") << "latest" << "1." << "1.9" << false;
        QTest::newRow("branch nobody has") << "latest" << "staging" << "2.0" << false;
    }
    void versionChoice()
    {
        QFETCH(QString, configured);
        QFETCH(QString, branch);
        QFETCH(QString, chosen);
        QFETCH(bool, unsupported);
        Settings::instance()->setWineVersion(configured);
        Settings::instance()->setWineBranch(branch);
        WineManager wine;
        LogCapture log;
        QCOMPARE(cycle(wine), 0);
        QCOMPARE(wine.targetVersion(), chosen);
        QCOMPARE(log.contains("Wine version " + configured + " is no longer supported, switching to latest version."),
                 unsupported);
        // The choice must also show in what is fetched: the index of the chosen version, once.
        QCOMPARE(m_server.requestCount("/orvan/binaries/wine__" + chosen + ".txt"), 1);
    }

    // A whole cycle: files copied, prefix set up through regedit, the
    // version saved; the same version again does nothing.
    void fullCycle()
    {
        WineManager wine;
        QSignalSpy startUpdate(&wine, &WineManager::startUpdate);
        QSignalSpy progress(&wine, &WineManager::progressUpdate);
        QCOMPARE(cycle(wine), 0);
        QCOMPARE(startUpdate.size(), 1);
        QVERIFY(wine.isUpToDate());
        QCOMPARE(launcherStore()->value("LauncherLastDownloaded/wine").toString(), QStringLiteral("2.0"));
        QCOMPARE(OrvanTest::readFile(m_cache + "/wine/bin/regedit"), m_regedit);
        // The manager stops at 0.99 even when it is done, so no progress value may pass that. The
        // small margin in the loop allows for float rounding.
        QCOMPARE(progress.last(), QVariantList({ 0.99f, "Wine: Up to date" }));
        for (const QVariantList &args : progress)
            QVERIFY(args.first().toFloat() <= 0.99f + 1e-6f);

        // The video memory size is 0 here, so the file has no Direct3D section. An older value in
        // the prefix is removed by a regedit run of its own instead.
        QCOMPARE(OrvanTest::readFile(m_cache + "/wine/settings.reg"),
                 QByteArray("REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\Wine\\Mac Driver]\n\"RetinaMode\"=\"n\"\n"));
        const QList<QJsonObject> runs = regeditRuns();
        // The order counts: the first run deletes the Direct3D key, the second imports the
        // settings file.
        QCOMPARE(runs.size(), 2);
        QCOMPARE(runs.at(0).value("arguments").toVariant().toStringList(),
                 QStringList({ "/D", "HKEY_CURRENT_USER\\Software\\Wine\\Direct3D" }));
        QCOMPARE(runs.at(1).value("arguments").toVariant().toStringList(),
                 QStringList{ m_cache + "/wine/settings.reg" });
        const QJsonObject environment = runs.at(0).value("environment").toObject();
        // Compared as text, so the double slash from m_cache is part of the expected value.
        QCOMPARE(environment.value("WINEPREFIX").toString(), m_cache + "/wineenv");
        QCOMPARE(environment.value("WINEDLLOVERRIDES").toString(), QStringLiteral("mscoree,mshtml="));
        QCOMPARE(environment.value("WINEDEBUG").toString(), QStringLiteral("-all"));
        QCOMPARE(environment.value("DYLD_FALLBACK_LIBRARY_PATH").toString(), QStringLiteral("/usr/X11/lib"));
        // The font was published under telvaradditions and has to end up in the prefix's Windows
        // font folder as well.
        QCOMPARE(OrvanTest::readFile(m_cache + "/wineenv/drive_c/windows/Fonts/ARIAL.TTF"), m_font);

        LogCapture log;
        // Forgets the first cycle's requests. The second may fetch only the version list, which it
        // needs to see that 2.0 is still the current one.
        m_server.clearRequests();
        QCOMPARE(cycle(wine), 0);
        QVERIFY(log.contains("Skipping wine update because version 2.0 has not changed"));
        QCOMPARE(m_server.requestPaths(), QStringList{ "/orvan/binaries/wine_win_release.json" });
    }

    // A video memory size is written as its Direct3D section, without the
    // key's deletion.
    void videoMemory()
    {
        Settings::instance()->setWineVideoMemorySize(2048);
        Settings::instance()->setWineRetinaMode(true);
        WineManager wine;
        const QString path = m_dir.filePath("settings.reg");
        // Called directly and not through a cycle, so the file is written but regedit does not
        // run.
        wine.writeSettingsReg(path);
        // init() does not reset the retina mode. It is put back before the comparison, because a
        // failed QCOMPARE leaves the function at once.
        Settings::instance()->setWineRetinaMode(false);
        QCOMPARE(OrvanTest::readFile(path),
                 QByteArray("REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\Wine\\Direct3D]\n\"VideoMemorySize\"=\"2048\"\n"
                            "[HKEY_CURRENT_USER\\Software\\Wine\\Mac Driver]\n\"RetinaMode\"=\"y\"\n"));
        QVERIFY(regeditRuns().isEmpty());
    }

    // The settings file lies in the shared cache, which others may write
    // in: a link or another name of a player's file at its name is
    // replaced, and the player's file is neither written nor made.
    void settingsFileReplacesPlantedName_data()
    {
        PlantedLink::addKindRows();
    }
    void settingsFileReplacesPlantedName()
    {
        QFETCH(QString, kind);
        const QString player = m_dir.filePath("player/letter.txt");
        // Rows share this path, so a file left by the previous one is removed first.
        QFile::remove(player);
        const QString path = m_cache + "wine/settings.reg";
        QVERIFY(PlantedLink::plant(path, player, kind));
        Settings::instance()->setWineVideoMemorySize(2048);
        WineManager wine;
        wine.writeSettingsReg(path);
        QVERIFY(PlantedLink::playerUntouched(player, kind));
        QVERIFY(PlantedLink::holds(
                path, "REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\Wine\\Direct3D]\n\"VideoMemorySize\"=\"2048\"\n"
                      "[HKEY_CURRENT_USER\\Software\\Wine\\Mac Driver]\n\"RetinaMode\"=\"n\"\n"));
    }

    // The saved version is downloaded and copied again when the Wine folder
    // is gone; the staging parts of the prefix are purged before the copy.
    void missingFolderCopiesAgain()
    {
        // The stored version equals the one published, which alone would end the cycle early. The
        // missing wine folder has to outweigh it.
        launcherStore()->setValue("LauncherLastDownloaded/wine", "2.0");
        OrvanTest::writeFile(m_cache + "/wineenv/user.reg", "old");
        OrvanTest::writeFile(m_cache + "/wineenv/drive_c/Program Files/x", "old");
        // The purge takes the registry file and Program Files but must leave the users folder,
        // where a player's own files may lie.
        OrvanTest::writeFile(m_cache + "/wineenv/drive_c/users/keep", "mine");
        WineManager wine;
        QCOMPARE(wine.lastDownloadedVersion(), QStringLiteral("2.0"));
        QCOMPARE(cycle(wine), 0);
        QCOMPARE(OrvanTest::readFile(m_cache + "/wine/bin/regedit"), m_regedit);
        QVERIFY(!QFileInfo::exists(m_cache + "/wineenv/user.reg"));
        QVERIFY(!QFileInfo::exists(m_cache + "/wineenv/drive_c/Program Files"));
        QCOMPARE(OrvanTest::readFile(m_cache + "/wineenv/drive_c/users/keep"), QByteArray("mine"));
    }

    void failures_data()
    {
        QTest::addColumn<QByteArray>("info");
        // Either a request path that the server is to answer with an error, or one of two words
        // that failures() handles itself: "unsafe" for a bad index and "file" for a missing font.
        QTest::addColumn<QString>("faultPath");
        QTest::addColumn<int>("error");
        QTest::addColumn<QString>("logged");
        QTest::newRow("no versions") << QByteArray("[]") << "" << 2 << "No Wine versions found";
        QTest::newRow("not an array") << QByteArray(R"({"version":"2.0"})") << "" << 2 << "No Wine versions found";
        // Code 1 stands for a list that could not be fetched. A list that arrives but holds
        // nothing usable gives 2, as in the rows above, with the same log text.
        QTest::newRow("info answers 500") << QByteArray("[]") << "/orvan/binaries/wine_win_release.json" << 1
                                          << "No Wine versions found";
        QTest::newRow("index missing") << QByteArray(R"([{"version":"2.0"}])") << "/orvan/binaries/wine__2.0.txt"
                                       << 2 << "ExceptionLogger::logException \"DownloadError\"";
        QTest::newRow("version that is a path") << QByteArray(R"([{"version":"../../x"}])") << "" << 2
                                                << "Refusing Wine version";
        QTest::newRow("index with an unsafe path") << QByteArray(R"([{"version":"2.0"}])") << "unsafe" << 2
                                                   << "ExceptionLogger::logException \"InvalidIndex\"";
        // No log text is expected here, so only the code and the untouched state are checked.
        QTest::newRow("a file missing") << QByteArray(R"([{"version":"2.0"}])") << "file" << 2 << "";
    }
    // Failures end the cycle with their code and leave the saved version.
    void failures()
    {
        QFETCH(QByteArray, info);
        QFETCH(QString, faultPath);
        QFETCH(int, error);
        QFETCH(QString, logged);
        // Replaces the list from init(). The 2.0 index written there stays on disk, so the row
        // with a missing index needs a 404 from the server.
        publish(info);
        if (faultPath == "unsafe")
            OrvanTest::writeFile(binaries() + "wine__2.0.txt",
                                 "app:/bin/regedit,../../outside," + ContentFixture::md5(m_regedit).toUtf8() + ",1,1,0\n");
        else if (faultPath == "file")
            QFile::remove(binaries() + ContentFixture::md5(m_font).left(2) + "/" + ContentFixture::md5(m_font));
        else if (!faultPath.isEmpty())
            m_server.setFaults(QJsonObject{
                    { faultPath, QJsonObject{ { "mode", "status" }, { "code", faultPath.endsWith(".json") ? 500 : 404 } } } });
        WineManager wine;
        LogCapture log;
        QCOMPARE(cycle(wine), error);
        if (!logged.isEmpty())
            QVERIFY(log.contains(logged));
        QVERIFY(!wine.isUpToDate());
        // init() removed the key, so its absence shows that the failed cycle stored nothing and
        // the next one will try again.
        QVERIFY(!launcherStore()->contains("LauncherLastDownloaded/wine"));
        QVERIFY(regeditRuns().isEmpty());
    }

    // Without a shared cache folder the prefix steps touch nothing: the
    // paths would be the file system's root.
    void noCacheFolder()
    {
        Settings::instance()->setSharedCacheFolder(QString());
        WineManager wine;
        // Must be empty and not "/wine", which would be a folder at the root of the file system.
        QCOMPARE(WineManager::wineFolder(), QString());
        LogCapture log;
        wine.purgeStagingFolders();
        wine.prepareEnv();
        QVERIFY(log.contains("No shared cache folder, nothing to purge"));
        QVERIFY(!log.contains("Removing"));
        QVERIFY(regeditRuns().isEmpty());
    }
};

ORVAN_TEST_MAIN(TestWineManager)
#include "tst_winemanager.moc"
