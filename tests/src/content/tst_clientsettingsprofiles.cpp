#include "common/orvantest.h"
#include "src/logcapture.h"
#include "src/plantedlink.h"

#include "content/clientsettingsprofiles.h"
#include "core/editionconfig.h"
#include "core/fileutils.h"
#include "core/launchermessagebox.h"
#include "core/settings.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QStandardPaths>

using Result = ClientSettingsProfileResult;

class tst_ClientSettingsProfiles : public QObject
{
    Q_OBJECT

private:
    QString m_world;                                  // everything the tests touch
    QString m_root;                                   // the client settings root
    QList<LauncherMessageBox::Request> m_boxes;       // every box asked
    QMessageBox::StandardButton m_answer = QMessageBox::No;

    QString root(const QString &relative) const { return m_root + QLatin1Char('/') + relative; }
    static QString profile(const QString &key, const QString &name) { return settingsProfileFolder(key, name); }

    // Every path and file content below the test world.
    QStringList snapshot() const
    {
        QStringList entries;
        QDirIterator it(m_world, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            entries.append(path + QLatin1Char('=')
                           + (it.fileInfo().isFile() ? QString::fromLatin1(OrvanTest::readFile(path)) : QString()));
        }
        entries.sort();
        return entries;
    }

private slots:
    void initTestCase()
    {
        // The server list as the command line extends it: "-x" adds keys
        // that stand for no real server, among them unsafe ones.
        Settings *settings = Settings::instance();
        const QJsonObject servers{
            { "sol", QJsonObject{ { "displayName", "Solvane" }, { "server", "solvane.orvan-online.cn" } } },
            { "tess", QJsonObject{ { "displayName", "Tess" }, { "server", "tess-cluster.orvan-online.cn" } } },
            { "odd", QJsonObject{ { "displayName", "Odd" }, { "server", "Odd\\Host:1/Up Down" } } },
            { "upper", QJsonObject{ { "displayName", "Upper" }, { "server", "UP.ORVAN-ONLINE.CN" } } },
        };
        settings->loadServerList(QJsonObject{
                { "servers", servers },
                { "order", QJsonArray{ "sol", "tess", "odd", "upper", "listed", "..", ".", "/../../victim",
                                       "a\\b", "a:b" } } });
        EditionConfig::reload();
    }

    void init()
    {
        m_world = QDir::temp().filePath(QString::fromLatin1(QTest::currentTestFunction()));
        QDir(m_world).removeRecursively();
        m_root = m_world + QLatin1String("/root/Telvar/Orvan");
        QVERIFY(QDir().mkpath(m_root));
        setClientSettingsRootFolder(m_root);
        Settings::instance()->setSharedCacheFolder(QStringLiteral("/x/Shared Cache/"));
        m_boxes.clear();
        m_answer = QMessageBox::No;
        LauncherMessageBox::setAnswerer([this](const LauncherMessageBox::Request &request) {
            m_boxes.append(request);
            return request.icon == QMessageBox::Question ? m_answer : QMessageBox::Ok;
        });
    }

    void cleanupTestCase() { LauncherMessageBox::setAnswerer({}); }

    void rootFolders()
    {
        setClientSettingsRootFolder(QString());
        QCOMPARE(clientSettingsRootFolder(),
                 QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + "/Telvar/Orvan");
        QCOMPARE(clientSettingsRootFolderForMac(),
                 QDir::homePath() + "/Library/Application Support/Orvan Online/p_drive/Local Settings/"
                                    "Application Data/Telvar/Orvan");
        qputenv("USER", "player");
        QCOMPARE(clientSettingsRootFolderForWine(),
                 Settings::instance()->wineEnvFolder()
                         + "/drive_c/users/player/Local Settings/Application Data/Telvar/Orvan");
    }

    void cacheName_data()
    {
        QTest::addColumn<QString>("cache");
        QTest::addColumn<QString>("name");
        QTest::newRow("unix") << "/x/Shared Cache/" << "_x_shared_cache_";
        QTest::newRow("windows") << "D:\\Games\\Shared Cache\\" << "d_games_shared_cache_";
        QTest::newRow("drive") << "C:/Cache/" << "c_cache_";
    }
    void cacheName()
    {
        QFETCH(QString, cache);
        QFETCH(QString, name);
        Settings::instance()->setSharedCacheFolder(cache);
        QCOMPARE(settingsFolderNameForCache(), name);
    }

    void serverFolder_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("folder");
        QTest::newRow("suffix cut") << "sol" << "_x_shared_cache_sol_solvane";
        QTest::newRow("cluster host") << "tess" << "_x_shared_cache_tess_tess-cluster";
        QTest::newRow("separators, colon, case") << "odd" << "_x_shared_cache_odd_odd_host1_up down";
        QTest::newRow("suffix compared by case") << "upper" << "_x_shared_cache_upper_up.orvan-online.cn";
        QTest::newRow("no such server") << "Nokey" << "_x_shared_cache_Nokey_nokey";
    }
    void serverFolder()
    {
        QFETCH(QString, key);
        QFETCH(QString, folder);
        QCOMPARE(clientSettingsFolderForServer(key).absolutePath(), root(folder));
        QCOMPARE(clientSettingsFolderForServer(key, QStringLiteral("/R")).absolutePath(), "/R/" + folder);
        QCOMPARE(settingsProfileFolder(key, QStringLiteral("p"), QStringLiteral("/R")),
                 "/R/" + folder + "/settings_p");
    }

    void relativeRootIsMadeAbsolute()
    {
        QCOMPARE(clientSettingsFolderForServer(QStringLiteral("sol"), QStringLiteral("rel")).absolutePath(),
                 QDir::current().absoluteFilePath(QStringLiteral("rel/_x_shared_cache_sol_solvane")));
    }

    void listsProfileFoldersOnly()
    {
        const QString server = clientSettingsFolderForServer(QStringLiteral("sol")).absolutePath();
        for (const char *folder : { "settings_Alpha", "settings_beta", "Settings_Gamma", "other", ".settings_h" })
            QVERIFY(QDir().mkpath(server + '/' + folder));
        OrvanTest::writeFile(server + "/settings_x.txt", "file");
        // Sorted by folder name, letter case counting: "Settings_" first.
        QCOMPARE(listSettingsProfiles(QStringLiteral("sol")), (QStringList{ "Gamma", "Alpha", "beta" }));
        QCOMPARE(listSettingsProfiles(QStringLiteral("tess")), QStringList());
        QCOMPARE(listSettingsProfiles(QStringLiteral("sol"), m_world + "/elsewhere"), QStringList());
    }

    void createRenameDelete()
    {
        QCOMPARE(createSettingsProfile(nullptr, "sol", "main", QString(), QString()), Result::Success);
        QVERIFY(QFileInfo(profile("sol", "main")).isDir());
        OrvanTest::writeFile(profile("sol", "main") + "/game.ini", "v=1");
        const QStringList before = snapshot();

        QCOMPARE(createSettingsProfile(nullptr, "sol", "main", QString(), QString()), Result::AlreadyExists);
        QCOMPARE(createSettingsProfile(nullptr, "sol", "main", "tess", "x"), Result::AlreadyExists);
        QCOMPARE(createSettingsProfile(nullptr, "sol", "copy", "tess", "missing"), Result::InvalidBaseProfile);
        QCOMPARE(snapshot(), before);

        // A base key without a base name makes an empty profile.
        QCOMPARE(createSettingsProfile(nullptr, "sol", "plain", "tess", QString()), Result::Success);
        QCOMPARE(listSettingsProfiles("sol"), (QStringList{ "main", "plain" }));

        QCOMPARE(renameSettingsProfile(nullptr, "sol", "plain", "main"), Result::AlreadyExists);
        QCOMPARE(renameSettingsProfile(nullptr, "sol", "missing", "new"), Result::FolderOperationFailed);
        QCOMPARE(renameSettingsProfile(nullptr, "sol", "plain", "renamed"), Result::Success);
        QCOMPARE(listSettingsProfiles("sol"), (QStringList{ "main", "renamed" }));

        QCOMPARE(deleteSettingsProfile(nullptr, "sol", "missing"), Result::Success);
        QCOMPARE(deleteSettingsProfile(nullptr, "sol", "main"), Result::Success);
        QVERIFY(!QFileInfo::exists(profile("sol", "main")));
        QCOMPARE(listSettingsProfiles("sol"), QStringList{ "renamed" });
        QVERIFY(m_boxes.isEmpty());
    }

    void createFromBaseCopiesItsFiles()
    {
        OrvanTest::writeFile(profile("sol", "base") + "/game.ini", "v=1");
        OrvanTest::writeFile(profile("sol", "base") + "/keys/bind.cfg", "jump=space");
        QCOMPARE(createSettingsProfile(nullptr, "tess", "fromsol", "sol", "base"), Result::Success);
        QCOMPARE(OrvanTest::readFile(profile("tess", "fromsol") + "/game.ini"), QByteArray("v=1"));
        QCOMPARE(OrvanTest::readFile(profile("tess", "fromsol") + "/keys/bind.cfg"), QByteArray("jump=space"));

        // A base without files copies nothing and makes no folder.
        QVERIFY(QDir().mkpath(profile("sol", "hollow") + "/empty"));
        QCOMPARE(createSettingsProfile(nullptr, "tess", "fromhollow", "sol", "hollow"), Result::Success);
        QVERIFY(!QFileInfo::exists(profile("tess", "fromhollow")));
        QVERIFY(m_boxes.isEmpty());
    }

    // Names and keys come from the web page and the command line: nothing
    // that is not one folder-name part of a listed server touches the disk.
    void unsafeNamesAndKeysAreRefused_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("name");
        QTest::newRow("name ..") << "sol" << "..";
        QTest::newRow("name .") << "sol" << ".";
        QTest::newRow("name with /") << "sol" << "x/../../victim";
        QTest::newRow("name with \\") << "sol" << "a\\b";
        QTest::newRow("name with :") << "sol" << "a:b";
        QTest::newRow("key ..") << ".." << "p";
        QTest::newRow("key .") << "." << "p";
        QTest::newRow("key with /") << "/../../victim" << "p";
        QTest::newRow("key with \\") << "a\\b" << "p";
        QTest::newRow("key with :") << "a:b" << "p";
        QTest::newRow("key not listed") << "nokey" << "p";
    }
    void unsafeNamesAndKeysAreRefused()
    {
        QFETCH(QString, key);
        QFETCH(QString, name);
        OrvanTest::writeFile(profile("sol", "keep") + "/game.ini", "v=1");
        OrvanTest::writeFile(m_world + "/root/victim/precious", "mine");
        const QString source = profile("sol", "keep");
        const QStringList before = snapshot();

        QCOMPARE(createSettingsProfile(nullptr, key, name, QString(), QString()), Result::FolderOperationFailed);
        QCOMPARE(createSettingsProfile(nullptr, key, name, "sol", "keep"), Result::FolderOperationFailed);
        QCOMPARE(createSettingsProfile(nullptr, "sol", "fresh", key, name), Result::InvalidBaseProfile);
        QCOMPARE(renameSettingsProfile(nullptr, key, name, "other"), Result::FolderOperationFailed);
        QCOMPARE(renameSettingsProfile(nullptr, key, "keep", name), Result::FolderOperationFailed);
        QCOMPARE(deleteSettingsProfile(nullptr, key, name), Result::DeleteFailed);
        QCOMPARE(copySettingsProfileBetweenServers(nullptr, key, name, "tess", "t"), Result::CopyFailed);
        QCOMPARE(copySettingsProfileBetweenServers(nullptr, "sol", "keep", key, name), Result::CopyFailed);
        QVERIFY(!copySettingsProfileFiles(nullptr, source, key, name));
        QVERIFY(!copyOldClientSettings(nullptr, "old", name, key));
        if (key != QLatin1String("sol"))
            QCOMPARE(listSettingsProfiles(key), QStringList());

        QCOMPARE(snapshot(), before);
        QVERIFY(m_boxes.isEmpty());
    }

    void copyIntoNonEmptyProfileAsks_data()
    {
        QTest::addColumn<int>("answer");
        QTest::newRow("no") << int(QMessageBox::No);
        QTest::newRow("yes") << int(QMessageBox::Yes);
    }
    void copyIntoNonEmptyProfileAsks()
    {
        QFETCH(int, answer);
        m_answer = QMessageBox::StandardButton(answer);
        OrvanTest::writeFile(profile("tess", "src") + "/game.ini", "new");
        OrvanTest::writeFile(profile("tess", "src") + "/.hidden", "not carried");
        QVERIFY(QDir().mkpath(profile("tess", "src") + "/emptysub"));
        OrvanTest::writeFile(profile("sol", "dst") + "/game.ini", "old");
        OrvanTest::writeFile(profile("sol", "dst") + "/own.ini", "stays");
        const QStringList before = snapshot();

        const Result result = copySettingsProfileBetweenServers(nullptr, "tess", "src", "sol", "dst");

        QCOMPARE(m_boxes.size(), 1);
        QCOMPARE(m_boxes.at(0).icon, QMessageBox::Question);
        QCOMPARE(m_boxes.at(0).title, QStringLiteral("Please confirm"));
        QCOMPARE(m_boxes.at(0).text, QStringLiteral("Destination folder for profile 'dst' for Solvane is not empty. "
                                                    "Do you want to overwrite existing files?"));
        QCOMPARE(m_boxes.at(0).buttons, QMessageBox::Yes | QMessageBox::No);
        QCOMPARE(m_boxes.at(0).defaultButton, QMessageBox::NoButton);
        if (m_answer == QMessageBox::No) {
            QCOMPARE(result, Result::CopyFailed);
            QCOMPARE(snapshot(), before);
            return;
        }
        QCOMPARE(result, Result::Success);
        QCOMPARE(OrvanTest::readFile(profile("sol", "dst") + "/game.ini"), QByteArray("new"));
        QCOMPARE(OrvanTest::readFile(profile("sol", "dst") + "/own.ini"), QByteArray("stays"));
        QVERIFY(!QFileInfo::exists(profile("sol", "dst") + "/.hidden"));
        QVERIFY(!QFileInfo::exists(profile("sol", "dst") + "/emptysub"));
    }

    void failedFileStopsTheCopyOnce()
    {
        const QString source = profile("tess", "src");
        for (const char *file : { "a.ini", "b.ini", "c.ini", "d.ini" })
            OrvanTest::writeFile(source + '/' + file, file);
        QFileInfoList files;
        scanFolder(files, QDir(source));
        QCOMPARE(files.size(), 4);
        // The third file's place is taken by a folder that holds something.
        const QString destination = profile("sol", "dst");
        const QString blocked = destination + '/' + files.at(2).fileName();
        OrvanTest::writeFile(blocked + "/inside", "x");
        m_answer = QMessageBox::Yes;

        LogCapture log;
        QCOMPARE(copySettingsProfileBetweenServers(nullptr, "tess", "src", "sol", "dst"), Result::CopyFailed);

        const QString message = QStringLiteral("Could not copy %1 to %2").arg(files.at(2).absoluteFilePath(), blocked);
        QCOMPARE(m_boxes.size(), 2);
        QCOMPARE(m_boxes.at(1).icon, QMessageBox::Critical);
        QCOMPARE(m_boxes.at(1).title, QStringLiteral("Error"));
        QCOMPARE(m_boxes.at(1).text, message);
        QCOMPARE(m_boxes.at(1).buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
        QCOMPARE(log.count(QStringLiteral("ExceptionLogger::logException")), 1);
        QCOMPARE(log.count(QStringLiteral("\"CopyFailed\"")), 1);
        QVERIFY(log.contains(message));
        for (int i = 0; i < 2; ++i)
            QVERIFY(QFileInfo(destination + '/' + files.at(i).fileName()).isFile());
        QVERIFY(!QFileInfo::exists(destination + '/' + files.at(3).fileName()));
    }

    // A link or another name of a player's file at a copied file's name is
    // replaced: the player's file is neither written nor made.
    void copyReplacesPlantedName_data() { PlantedLink::addKindRows(); }
    void copyReplacesPlantedName()
    {
        QFETCH(QString, kind);
        OrvanTest::writeFile(profile("tess", "src") + "/game.ini", "new");
        const QString player = m_world + "/player/letter.txt";
        QVERIFY(PlantedLink::plant(profile("sol", "dst") + "/game.ini", player, kind));
        m_answer = QMessageBox::Yes;
        QCOMPARE(copySettingsProfileBetweenServers(nullptr, "tess", "src", "sol", "dst"), Result::Success);
        QVERIFY(PlantedLink::playerUntouched(player, kind));
        QVERIFY(PlantedLink::holds(profile("sol", "dst") + "/game.ini", "new"));
    }

    // The source's own path below itself does not move files elsewhere.
    void nestedFilesKeepTheirPlace()
    {
        const QString source = profile("tess", "src");
        OrvanTest::writeFile(source + source + "/deep.ini", "deep");
        QCOMPARE(copySettingsProfileBetweenServers(nullptr, "tess", "src", "sol", "dst"), Result::Success);
        QCOMPARE(OrvanTest::readFile(profile("sol", "dst") + source + "/deep.ini"), QByteArray("deep"));
    }

    void oldClientSettings()
    {
        OrvanTest::writeFile(root("_X_Shared_Cache_sol_solvane/settings/a.ini"), "current cache");
        OrvanTest::writeFile(root("old_cache_sol_solvane/settings/a.ini"), "old");
        OrvanTest::writeFile(root("old_cache_sol_solvane/settings/sub/b.ini"), "old b");
        OrvanTest::writeFile(root("another_sol_solvane/settings"), "a file named settings counts");
        QVERIFY(QDir().mkpath(root("nosettings_sol_solvane/other")));
        QCOMPARE(oldClientSettingsFolders(), (QStringList{ "another_sol_solvane", "old_cache_sol_solvane" }));

        QVERIFY(copyOldClientSettings(nullptr, "old_cache_sol_solvane", "migrated", "sol"));
        QCOMPARE(OrvanTest::readFile(profile("sol", "migrated") + "/a.ini"), QByteArray("old"));
        QCOMPARE(OrvanTest::readFile(profile("sol", "migrated") + "/sub/b.ini"), QByteArray("old b"));
        QCOMPARE(listSettingsProfiles("sol"), QStringList{ "migrated" });
    }
};

ORVAN_TEST_MAIN(tst_ClientSettingsProfiles)
#include "tst_clientsettingsprofiles.moc"
