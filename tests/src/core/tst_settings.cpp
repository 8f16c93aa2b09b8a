/*
 * Checks Settings against a registry store and an edition file that are set back before each test.
 * A test first plants stored values or writes an edition, then constructs a Settings as a fresh
 * start of the program would, and compares its getters with what the store holds afterwards. The
 * order matters: the constructor reads the store, initializeFromArgs() adds the command line, and
 * initialize() or the loading of the server list builds on both. Telemetry is read from the
 * logger's queue and log lines from a LogCapture.
 */
#include "common/orvantest.h"
#include "src/logcapture.h"

#include "content/servermanager.h"
#include "core/editionconfig.h"
#include "core/launchermessagebox.h"
#include "core/launcherstore.h"
#include "core/onlinestate.h"
#include "core/settings.h"
#include "orvan_launcher/launcher.pb.h"
#include "telemetry/eventlogger.h"

#include "registry/platformsettings.h"
#include "registry/registry.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QHostInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>

#include <memory>

using Platform::Registry;

class tst_Settings : public QObject
{
    Q_OBJECT

private:
    // The edition file that the environment variable names. initTestCase() sets it once, and
    // writeEdition() overwrites the file for each test.
    QString m_editionFile;

    // Replaces the whole file, so values of an earlier call do not carry over, and reloads it, as
    // the process would otherwise go on with the old ones. The object is taken by value because a
    // default may be added to it.
    void writeEdition(QJsonObject values)
    {
        // The telemetry sender starts with the first event: keep it on loopback.
        if (!values.contains(QStringLiteral("telemetryGatewayHost")))
            values.insert(QStringLiteral("telemetryGatewayHost"), QStringLiteral("127.0.0.1:9"));
        OrvanTest::writeFile(m_editionFile, QJsonDocument(values).toJson());
        EditionConfig::reload();
    }
    // Stands for a new start of the program: each call reads the store again, which tests use to
    // see what lasts from one start to the next.
    static std::unique_ptr<Settings> makeSettings() { return std::make_unique<Settings>(nullptr); }
    // Takes the events out of the queue, so a second call gives only those added since. The names
    // are those of the protobuf messages, for example "Started".
    static QStringList eventNames()
    {
        QStringList names;
        for (const EventLogger::EventQueueEntry &event : EventLogger::instance()->takeQueuedEvents())
            names.append(QString::fromStdString(event.message->GetDescriptor()->name()));
        return names;
    }

private slots:
    void initTestCase()
    {
        m_editionFile = QDir::temp().filePath(QStringLiteral("edition.json"));
        // Set before the first init(), whose writeEdition() loads the edition for the first time.
        qputenv("ORVAN_EDITION_CONFIG", QFile::encodeName(m_editionFile));
        // Keeps the machine's own network state out of the tests; startUpSteps() expects to begin
        // online.
        qputenv("ORVAN_FORCE_ONLINE", "1");
    }

    // Runs before each data row as well, so no row sees what another one stored.
    void init()
    {
        Registry::removeKey(QStringLiteral("HKEY_CURRENT_USER\\Software\\Telvar"));
        Registry::removeKey(QStringLiteral("HKEY_CURRENT_USER\\Software\\Classes\\orvanonline"));
        writeEdition(QJsonObject());
        // Events still queued from an earlier test would show up in the next eventNames().
        EventLogger::instance()->takeQueuedEvents();
        // The answerer of uncreatableCacheFolderAsks() refers to locals of that test, so it must
        // not outlive it.
        LauncherMessageBox::setAnswerer({});
    }

    // The first half reads the defaults of a Settings that found nothing stored; the second half
    // checks what initialize() writes. The shared cache folder is the one value that stays empty
    // until then.
    void emptyStoreGivesTheDefaults()
    {
        auto settings = makeSettings();
        QCOMPARE(settings->launcherType(), 0);
        QVERIFY(settings->runClientsWithDx12());
        QVERIFY(settings->useProxy());
        QVERIFY(settings->enableHighDpiScaling());
        QVERIFY(!settings->shouldDownloadEverything());
        QVERIFY(!settings->runClientsWithLogging());
        QVERIFY(!settings->shouldMinimizeToTray());
        QVERIFY(!settings->ignoreCertErrors());
        QVERIFY(!settings->enableHardwareRendering());
        QCOMPARE(settings->resManThreadCount(), 0);
        QCOMPARE(settings->language(), QStringLiteral("zh"));
        QCOMPARE(settings->launcherTier(), QStringLiteral("release"));
        QVERIFY(settings->sharedCacheFolder().isEmpty());

        settings->initialize();
        auto store = launcherStore();
        // These twelve are also what the web page gets, so the size of the object below has to
        // match this list.
        const QStringList saved{ "LauncherType", "LauncherShouldDownloadEverything", "LauncherRunClientsWithLogging",
                                 "LauncherRunClientsWithDx12", "LauncherShouldMinimizeToTray", "LauncherTestServers",
                                 "LauncherLanguage", "LauncherIgnoreCertErrors", "LauncherEnableHighDpiScaling",
                                 "LauncherEnableHardwareRendering", "LauncherUseProxy", "ResManThreadCount" };
        for (const QString &key : saved)
            QVERIFY2(store->contains(key), qPrintable(key));
        // A number is stored as a DWORD and a list as a multi-string, even when the list is empty.
        QCOMPARE(store->valueType(QStringLiteral("LauncherType")), Platform::RegistryType::DWord);
        QCOMPARE(store->valueType(QStringLiteral("LauncherTestServers")), Platform::RegistryType::MultiString);
        QCOMPARE(store->value(QStringLiteral("LauncherRunClientsWithDx12")).toBool(), true);

        // The shared cache defaults to the folder beside the program's folder.
        const QString expected = QDir::cleanPath(QCoreApplication::applicationDirPath() + "/../SharedCache") + "/";
        // For a program in /opt/x/bin this gives /opt/x/SharedCache/. cleanPath() resolves the
        // ".." and drops a final slash, so the slash is added afterwards.
        QCOMPARE(settings->sharedCacheFolder(), expected);
        QVERIFY(QDir::isAbsolutePath(settings->sharedCacheFolder()));
        QVERIFY(QFileInfo(expected).isDir());
        // The store holds the platform's separators, while the getter gives forward slashes.
        QCOMPARE(sharedCacheStore()->value(QStringLiteral("CACHEFOLDER")).toString(), QDir::toNativeSeparators(expected));

        const QJsonObject web = settings->marshalSettingsToWeb();
        QCOMPARE(web.size(), 12);
        QCOMPARE(web.value("LauncherLanguage").toString(), QStringLiteral("zh"));
        // The fallback of -1 tells a missing value from a stored 0.
        QCOMPARE(web.value("LauncherType").toInt(-1), 0);
        QCOMPARE(web.value("LauncherRunClientsWithDx12").toBool(), true);
        QVERIFY(web.value("LauncherTestServers").isArray());
        QCOMPARE(web.value("LauncherTestServers").toArray().size(), 0);
    }

    void startUpSteps()
    {
        // Starts before the Settings is made, so that lines from the constructor are counted too.
        LogCapture log;
        auto settings = makeSettings();
        settings->initialize();
        // No catalogue beside this program: a warning, and the own texts stay.
        QCOMPARE(log.countOfType(QtWarningMsg, QStringLiteral("Loading translations from")), 1);
        QVERIFY(log.contains(QStringLiteral("\"orvanlauncher_zh\" failed!")));
        QVERIFY(log.contains(QStringLiteral("Network configuration manager is online")));
        QVERIFY(settings->isOnline());
        QCOMPARE(log.count(QStringLiteral("Qt version: " QT_VERSION_STR)), 1);
        // Current folder and cache on one volume: one line.
        QCOMPARE(log.count(QStringLiteral("Space available on")), 1);
        // The forced state reaches the Settings that exists already, and each change is logged
        // once.
        OnlineState::setForcedState(0);
        QVERIFY(!settings->isOnline());
        QCOMPARE(log.count(QStringLiteral("Network connection lost")), 1);
        OnlineState::setForcedState(1);
        QCOMPARE(log.count(QStringLiteral("Network connection established")), 1);
    }

    // Everything is planted before the constructor runs, as that is where the values are read.
    void storedValuesAreRead()
    {
        auto store = launcherStore();
        store->setValue(QStringLiteral("LauncherType"), 1);
        store->setValue(QStringLiteral("LauncherRunClientsWithDx12"), false);
        store->setValue(QStringLiteral("LauncherTestServers"), QStringList{ "pts" });
        store->setValue(QStringLiteral("ResManThreadCount"), 3);
        store->setValue(QStringLiteral("InstallerProvider"), QStringLiteral("halvik"));
        store->setValue(QStringLiteral("LauncherRunClientsWithDx9"), true);
        // Stored without a final slash; the getter adds it, and saveSettings() further down writes
        // the path back with it.
        sharedCacheStore()->setValue(QStringLiteral("CACHEFOLDER"), QDir::toNativeSeparators("/games/Cache"));

        auto settings = makeSettings();
        QCOMPARE(settings->launcherType(), 1);
        QCOMPARE(settings->launcherTier(), QStringLiteral("beta"));
        QVERIFY(!settings->runClientsWithDx12());
        QCOMPARE(settings->enabledTestServers(), QStringList{ "pts" });
        QCOMPARE(settings->installerProvider(), QStringLiteral("halvik"));
        QCOMPARE(settings->sharedCacheFolder(), QStringLiteral("/games/Cache/"));
        // A count the client does not know maps to the default choice.
        QCOMPARE(settings->resManThreadCountIndex(), 0);
        // There is no choice 7, so the call changes nothing and the stored count of 3 stays.
        // Choice 4 is known and stands for 16.
        settings->setResManThreadCountIndex(7);
        QCOMPARE(settings->resManThreadCount(), 3);
        settings->setResManThreadCountIndex(4);
        QCOMPARE(settings->resManThreadCount(), 16);

        // The obsolete value goes once; the marker stays.
        QVERIFY(!store->contains(QStringLiteral("LauncherRunClientsWithDx9")));
        QCOMPARE(store->value(QStringLiteral("LauncherHasResetDx9")).toBool(), true);
        // Planted again to show that the marker stops a second removal: the next start leaves the
        // value alone.
        store->setValue(QStringLiteral("LauncherRunClientsWithDx9"), true);
        // The object is destroyed at once; the work of its constructor is what counts here.
        makeSettings();
        QVERIFY(store->contains(QStringLiteral("LauncherRunClientsWithDx9")));

        settings->saveSettings();
        QCOMPARE(sharedCacheStore()->value(QStringLiteral("CACHEFOLDER")).toString(),
                 QDir::toNativeSeparators(QStringLiteral("/games/Cache/")));
    }

    void corruptStoreStartsWithTheDefaults()
    {
        // The hive files of the store; overwrite the user's with garbage.
        launcherStore()->setValue(QStringLiteral("LauncherType"), 1);
        const QString root = Registry::rootFolder();
        bool corrupted = false;
        for (const QFileInfo &hive : QDir(root).entryInfoList(QDir::Files)) {
            // Lock files belong to the store's access control and hold no values, so they are left
            // as they are.
            if (hive.fileName().contains(QLatin1String("lock"), Qt::CaseInsensitive))
                continue;
            // The length is passed because the text begins with a zero byte, which would otherwise
            // end it at once.
            OrvanTest::writeFile(hive.filePath(), QByteArray("\x00\xff not a hive {{{", 18));
            corrupted = true;
        }
        // With no hive file found, the rest would pass without having tested anything.
        QVERIFY(corrupted);
        auto settings = makeSettings();
        QCOMPARE(settings->launcherType(), 0);
        QVERIFY(settings->runClientsWithDx12());
        QVERIFY(settings->isFirstRun());
    }

    // Both answers end with a usable path text in the store. They differ in whose folder it is.
    void uncreatableCacheFolderAsks_data()
    {
        QTest::addColumn<int>("answer");
        QTest::newRow("yes reverts to the default") << int(QMessageBox::Yes);
        QTest::newRow("no keeps the folder") << int(QMessageBox::No);
    }
    void uncreatableCacheFolderAsks()
    {
        QFETCH(int, answer);
        // A file where a parent folder would have to be.
        const QString blocker = QDir::temp().filePath(QStringLiteral("blocker"));
        OrvanTest::writeFile(blocker, "x");
        sharedCacheStore()->setValue(QStringLiteral("CACHEFOLDER"), blocker + "/cache");
        QStringList asked;
        // Takes the place of the dialog: it keeps the text for the checks below and returns the
        // row's answer without waiting for anyone.
        LauncherMessageBox::setAnswerer([&](const LauncherMessageBox::Request &request) {
            asked.append(request.text);
            return QMessageBox::StandardButton(answer);
        });
        auto settings = makeSettings();
        settings->initialize();
        QCOMPARE(asked.size(), 1);
        QVERIFY(asked.first().contains(QStringLiteral("does not exist and cannot be created")));
        QVERIFY(asked.first().contains(settings->defaultSharedCacheFolder()));
        // "No" keeps the chosen folder even though it cannot be made; it just gains its final
        // slash. "Yes" puts the default in the setting and in the store.
        const QString expected = answer == QMessageBox::Yes ? settings->defaultSharedCacheFolder() : blocker + "/cache/";
        QCOMPARE(settings->sharedCacheFolder(), expected);
        QCOMPARE(sharedCacheStore()->value(QStringLiteral("CACHEFOLDER")).toString(), QDir::toNativeSeparators(expected));
    }

    // Passes a mix of good values, an unknown key and a value of the wrong type. What is known and
    // well-typed is taken; the rest leaves no trace in the store.
    void settingsFromTheWeb()
    {
        auto settings = makeSettings();
        LogCapture log;
        QSignalSpy serverList(settings.get(), &Settings::serverListChanged);
        // Counted to show that it is not emitted here: the server list reports its change, but
        // values that come from the web page do not raise settingsChanged.
        QSignalSpy saved(settings.get(), &Settings::settingsChanged);
        settings->receiveSettingsFromWeb(QJsonObject{
                { "LauncherShouldMinimizeToTray", true },
                { "LauncherLanguage", "fr" },
                { "ResManThreadCount", 8 },
                { "LauncherTestServers", QJsonArray{ "pts" } },
                { "SomethingElse", "planted" },
                { "LauncherUseProxy", "yes" },
        });
        auto store = launcherStore();
        QVERIFY(settings->shouldMinimizeToTray());
        QCOMPARE(settings->resManThreadCount(), 8);
        // A language the launcher does not offer stays in the store only.
        QCOMPARE(store->value(QStringLiteral("LauncherLanguage")).toString(), QStringLiteral("fr"));
        QCOMPARE(settings->language(), QStringLiteral("zh"));
        // Values absent from the object read false, also those defaulting to true.
        QVERIFY(!settings->runClientsWithDx12());
        QVERIFY(!settings->enableHighDpiScaling());
        // Only the saved settings are written, each in its own type.
        QVERIFY(!store->contains(QStringLiteral("SomethingElse")));
        // "yes" is a string where a boolean belongs, so nothing is written for it.
        QVERIFY(!store->contains(QStringLiteral("LauncherUseProxy")));
        QCOMPARE(store->valueType(QStringLiteral("ResManThreadCount")), Platform::RegistryType::DWord);
        QCOMPARE(serverList.count(), 1);
        QCOMPARE(saved.count(), 0);
        QVERIFY(log.contains(QStringLiteral("LauncherShouldMinimizeToTray")));
    }

    // Web content may choose between release and beta, but turning off certificate checks is
    // refused and the development type needs --dev. The last two rows show that types are
    // otherwise taken.
    void webCannotLowerTheGuards_data()
    {
        QTest::addColumn<QJsonObject>("fromWeb");
        QTest::addColumn<bool>("devMode");
        QTest::addColumn<bool>("ignoreCertErrors");
        QTest::addColumn<int>("launcherType");
        QTest::newRow("certificate errors on is refused") << QJsonObject{ { "LauncherIgnoreCertErrors", true } } << false << false << 0;
        QTest::newRow("development type is refused") << QJsonObject{ { "LauncherType", 2 } } << false << false << 0;
        QTest::newRow("development type for --dev") << QJsonObject{ { "LauncherType", 2 } } << true << false << 2;
        QTest::newRow("beta is taken") << QJsonObject{ { "LauncherType", 1 } } << false << false << 1;
    }
    void webCannotLowerTheGuards()
    {
        QFETCH(QJsonObject, fromWeb);
        QFETCH(bool, devMode);
        QFETCH(bool, ignoreCertErrors);
        QFETCH(int, launcherType);
        auto settings = makeSettings();
        QStringList args{ "orvanlauncher" };
        if (devMode)
            args << "--dev";
        // The command line comes first, because whether the development type is allowed has to be
        // known when the web values arrive.
        settings->initializeFromArgs(args);
        settings->receiveSettingsFromWeb(fromWeb);
        QCOMPARE(settings->ignoreCertErrors(), ignoreCertErrors);
        QCOMPARE(settings->launcherType(), launcherType);
        // The store is checked as well as the getter, so that a refused value does not come back
        // with the next start. It may be absent altogether, hence the default.
        QCOMPARE(launcherStore()->value(QStringLiteral("LauncherIgnoreCertErrors"), false).toBool(), ignoreCertErrors);
    }

    // A stored language that the launcher offers is used as it is. "en" is not one of them, so
    // detection goes on and ends at "zh", with a log line for each way.
    void languageDetection()
    {
        auto settings = makeSettings();
        LogCapture log;
        QCOMPARE(settings->detectLanguage(QStringLiteral("zh")), QStringLiteral("zh"));
        QVERIFY(log.contains(QStringLiteral("Language selected based on stored settings: ")));
        QCOMPARE(settings->detectLanguage(QStringLiteral("en")), QStringLiteral("zh"));
        QVERIFY(log.contains(QStringLiteral("Valid language not found in settings.")));
    }

    // The rows give the arguments without the program's name, which commandLine() puts in front.
    void commandLine_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QStringList>("extraServers");
        QTest::addColumn<bool>("webGuiDisabled");
        QTest::addColumn<bool>("exitAfterRefresh");
        QTest::newRow("nothing") << QStringList{} << QStringList{} << false << false;
        QTest::newRow("two servers") << QStringList{ "--extra-test-servers", "a,b" } << QStringList{ "a", "b" } << false << false;
        // Two commas in a row leave an empty name in the middle, while the empty value in the next
        // row gives no names at all.
        QTest::newRow("empty part kept") << QStringList{ "-x", "a,,b" } << QStringList{ "a", "", "b" } << false << false;
        QTest::newRow("empty value") << QStringList{ "--extra-test-servers=" } << QStringList{} << false << false;
        // With one dash the parser reads d, e and v as three separate options, so this is not the
        // same as --dev. Together they turn off the web GUI and set exit and verify after refresh.
        QTest::newRow("-dev is three letters") << QStringList{ "-dev" } << QStringList{} << true << true;
        // The arguments here leave each of the checked options off, although one of them begins
        // with two dashes.
        QTest::newRow("link is positional") << QStringList{ "orvanonline://x?code=1", "/fulldump", "--disable-guard" }
                                            << QStringList{} << false << false;
    }
    void commandLine()
    {
        QFETCH(QStringList, args);
        QFETCH(QStringList, extraServers);
        QFETCH(bool, webGuiDisabled);
        QFETCH(bool, exitAfterRefresh);
        auto settings = makeSettings();
        LogCapture log;
        settings->initializeFromArgs(QStringList{ "orvanlauncher" } + args);
        QCOMPARE(settings->extraTestServers(), extraServers);
        QCOMPARE(settings->disableWebGui(), webGuiDisabled);
        QCOMPARE(settings->exitAfterRefresh(), exitAfterRefresh);
        // Shares the column of the exit option, as in these rows the two are either both set or
        // both not.
        QCOMPARE(settings->verifyAfterRefresh(), exitAfterRefresh);
        // A start with no arguments beyond the program's name logs no line about them.
        QCOMPARE(log.contains(QStringLiteral("Command line arguments:")), !args.isEmpty());
        // A link's query can carry a sign-in code: never logged.
        QVERIFY(!log.contains(QStringLiteral("code=1")));
    }

    // One call with short and long options together. The value of -c keeps its space and stays one
    // string.
    void valuesOfTheCommandLine()
    {
        auto settings = makeSettings();
        // The values for -f and -i are passed although they are not allowed here, to show that
        // they are ignored instead of failing the whole command line.
        settings->initializeFromArgs(QStringList{ "orvanlauncher", "-c", "/a /b", "-p", "pts", "-u", "-s", "--du",
                                                  "-f", "99", "-i", "7" });
        QCOMPARE(settings->clientArgs(), QStringLiteral("/a /b"));
        QCOMPARE(settings->startupServer(), QStringLiteral("pts"));
        QVERIFY(settings->isUpdating());
        QVERIFY(settings->skipVersionCheck());
        QVERIFY(settings->debugZevkit());
        // Outside both directory domains and without --dev these are not given.
        QVERIFY(settings->forceVersion().isEmpty());
        QVERIFY(settings->staticUiVersion().isEmpty());
        // Release and beta; without permission the development type is not offered for choice.
        QCOMPARE(settings->launcherTypeDisplayNames().size(), 2);
    }

    // The development type is allowed by --dev or by the machine's domain. Without either, a
    // stored 2 falls back to 1, so the start is a beta one and not a release one.
    void developmentTypeNeedsPermission_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<bool>("onMakerDomain");
        QTest::addColumn<int>("type");
        QTest::newRow("outside both domains") << QStringList{} << false << 1;
        QTest::newRow("--dev") << QStringList{ "--dev" } << false << 2;
        QTest::newRow("on the maker's domain") << QStringList{} << true << 2;
    }
    void developmentTypeNeedsPermission()
    {
        QFETCH(QStringList, args);
        QFETCH(bool, onMakerDomain);
        QFETCH(int, type);
        // The machine's own host name is taken as the domain, so the check succeeds wherever the
        // test runs. It has to be in the edition before the Settings is made.
        if (onMakerDomain)
            writeEdition(QJsonObject{ { "makerDomain", QHostInfo::localHostName() } });
        // As an earlier start with permission would have left it.
        launcherStore()->setValue(QStringLiteral("LauncherType"), 2);
        auto settings = makeSettings();
        settings->initializeFromArgs(QStringList{ "orvanlauncher", "-f", "99" } + args);
        QCOMPARE(settings->launcherType(), type);
        // The fallback is written back, so the next start no longer finds the type that was
        // refused.
        QCOMPARE(launcherStore()->value(QStringLiteral("LauncherType")).toInt(), type);
        QCOMPARE(Settings::isOnMakerDomain(), onMakerDomain);
        // The forced version obeys the same permission: "99" is kept exactly when type 2 is.
        QCOMPARE(settings->forceVersion().isEmpty(), type != 2);
    }

    // An installer may leave its journey id in the store, with or without braces, and both give
    // the same 16 bytes in the order the digits are written. A text that is no uuid gives 16 zero
    // bytes, and only a missing record leads to a random id.
    void journeyAndFirstRun_data()
    {
        QTest::addColumn<QVariant>("installerJourney");
        QTest::addColumn<QByteArray>("expected"); // empty: a random one
        QTest::newRow("installer's journey")
                << QVariant("{6f1c2a9e-8d47-4b53-a0e1-3c5d7f9b2e14}")
                << QByteArray::fromHex("6f1c2a9e8d474b53a0e13c5d7f9b2e14");
        QTest::newRow("without braces")
                << QVariant("6f1c2a9e-8d47-4b53-a0e1-3c5d7f9b2e14")
                << QByteArray::fromHex("6f1c2a9e8d474b53a0e13c5d7f9b2e14");
        QTest::newRow("not a uuid") << QVariant("not-a-uuid") << QByteArray(16, '\0');
        QTest::newRow("no record") << QVariant() << QByteArray();
    }
    void journeyAndFirstRun()
    {
        QFETCH(QVariant, installerJourney);
        QFETCH(QByteArray, expected);
        // An invalid QVariant stands for no record, so nothing is stored at all.
        if (installerJourney.isValid())
            launcherStore()->setValue(QStringLiteral("InstallerJourneyId"), installerJourney);

        LogCapture log;
        auto first = makeSettings();
        QVERIFY(first->isFirstRun());
        const QByteArray journey = first->installerJourneyId();
        QCOMPARE(journey.size(), 16);
        // A random id cannot be foretold; for that row only its length has been checked.
        if (!expected.isEmpty())
            QCOMPARE(journey, expected);
        // Writes the time of the first run and queues both events, Installed before Started.
        first->logStartup(QDateTime::currentDateTime());
        QVERIFY(launcherStore()->contains(QStringLiteral("FirstRunTimestamp")));
        QCOMPARE(eventNames(), (QStringList{ "Installed", "Started" }));
        // The object keeps what it found at construction, even though the timestamp is now stored.
        // Only the next Settings sees the change.
        QVERIFY(first->isFirstRun());
        // The line is looked for in one row only, as its text is fixed to that id. The base64 form
        // holds the same 16 bytes.
        if (installerJourney.toString().startsWith('{')) {
            QVERIFY(log.contains(QStringLiteral(
                    "Journey Id: {6f1c2a9e-8d47-4b53-a0e1-3c5d7f9b2e14}, base64: bxwqno1HS1Og4Txdf5suFA==")));
        }

        // The next start: not a first run, a new random journey, no Installed.
        auto second = makeSettings();
        QVERIFY(!second->isFirstRun());
        // The installer's id counts for the first run only; a later start makes its own, and not
        // the zero one either.
        QVERIFY(second->installerJourneyId() != journey);
        QVERIFY(second->installerJourneyId() != QByteArray(16, '\0'));
        second->logStartup(QDateTime::currentDateTime());
        QCOMPARE(eventNames(), QStringList{ "Started" });
    }

    // Takes the three cases in turn: no record yet, the same hash again, and a different one.
    void machineHashRecord()
    {
        LogCapture log;
        auto settings = makeSettings();
        settings->storeMachineHash();
        QCOMPARE(log.count(QStringLiteral("Machine hash is being stored for the first time")), 1);
        const QByteArray hex = settings->machineHash().toHex();
        // The hash has 16 bytes, which makes 32 hex digits. The digits themselves are stored, as a
        // binary value.
        QCOMPARE(hex.size(), 32);
        QCOMPARE(launcherStore()->value(QStringLiteral("MachineHash")).toByteArray(), hex);
        QCOMPARE(launcherStore()->valueType(QStringLiteral("MachineHash")), Platform::RegistryType::Binary);
        settings->storeMachineHash();
        QCOMPARE(log.count(QStringLiteral("Machine hash is unchanged")), 1);
        // As if the store had come from another machine, with the right length. The real hash
        // replaces it, and the log gets a warning.
        launcherStore()->setValue(QStringLiteral("MachineHash"), QByteArray("0123456789abcdef0123456789abcdef"));
        settings->storeMachineHash();
        QCOMPARE(log.countOfType(QtWarningMsg, QStringLiteral("Machine hash has changed")), 1);
        QCOMPARE(launcherStore()->value(QStringLiteral("MachineHash")).toByteArray(), hex);
    }

    // Gathers the records that behave differently on the first call than on later ones.
    void firstRecords()
    {
        auto settings = makeSettings();
        settings->setFirstClientLaunchTimestamp(QStringLiteral("solvane"));
        // The first launch is already recorded, so this call adds no event and the name of the
        // first server stands.
        settings->setFirstClientLaunchTimestamp(QStringLiteral("ambrel"));
        const QList<EventLogger::EventQueueEntry> events = EventLogger::instance()->takeQueuedEvents();
        QCOMPARE(events.size(), 1);
        // Gives null for a message of another type, which the next check catches before the
        // pointer is used.
        const auto *launched = dynamic_cast<const orvan_launcher::ClientInitiallyLaunched *>(events.first().message.get());
        QVERIFY(launched);
        QCOMPARE(launched->target_server(), std::string("solvane"));
        QVERIFY(launcherStore()->contains(QStringLiteral("FirstClientLaunchTimestamp")));

        QSignalSpy allocated(settings.get(), &Settings::deviceIdAllocated);
        settings->setSarnikDeviceId(QStringLiteral("dev-1"));
        settings->setSarnikDeviceId(QStringLiteral("dev-1"));
        // The signal comes with each call, also when the id is the same as before.
        QCOMPARE(allocated.count(), 2);
        QCOMPARE(settings->sarnikDeviceId(), QStringLiteral("dev-1"));

        // Asking changes the answer: the first call says no and each object then says yes. An
        // extra call elsewhere would therefore use up the first one.
        QVERIFY(!settings->shouldRestoreWindowGeometry());
        QVERIFY(settings->shouldRestoreWindowGeometry());
    }

    // Uses the list that comes with the edition, with no test servers stored or named.
    void editionServerList()
    {
        auto settings = makeSettings();
        settings->initializeServers();
        QCOMPARE(settings->serverNames().size(), 5);
        QCOMPARE(settings->mainServers().size(), 2);
        // The first main server is the default, so the order of the list decides it.
        QCOMPARE(settings->defaultServerName(), settings->mainServers().first());
        // The main servers, in the list's order.
        QStringList mains;
        // Builds the expected list by walking all servers in order, because enabledServers() has
        // to follow that order and not the one of the main list.
        for (const QString &key : settings->serverNames()) {
            if (settings->isMainServer(key))
                mains.append(key);
        }
        QCOMPARE(settings->enabledServers(), mains);
        for (const QString &key : settings->serverNames()) {
            ServerManager *manager = settings->serverManager(key);
            QVERIFY(manager);
            QCOMPARE(manager->name(), key);
            QVERIFY(!manager->displayName().isEmpty());
            QCOMPARE(manager->isEnabled(), settings->isMainServer(key));
        }
        // A key that is not a server gives null and not a new manager.
        QVERIFY(!settings->serverManager(QStringLiteral("wine")));
    }

    // Test servers come from two places, the command line and the store. This follows both through
    // loading and then through a change of the choice.
    void serverListWithOptions()
    {
        // One main server and two test servers; "order" decides the order of the names.
        const QJsonObject list{
            { "order", QJsonArray{ "m1", "t1", "t2" } },
            { "main-servers", QJsonArray{ "m1" } },
            { "servers", QJsonObject{ { "m1", QJsonObject{ { "displayName", "Main" }, { "server", "m1.host" } } },
                                      { "t1", QJsonObject{ { "displayName", "Test 1" }, { "server", "t1.host" } } },
                                      { "t2", QJsonObject{ { "displayName", "Test 2" }, { "server", "t2.host" } } } } },
        };
        writeEdition(QJsonObject{ { "serverHostPattern", "%1.test.example" } });
        // "gone" is in no list any more, so it must drop out without an error.
        launcherStore()->setValue(QStringLiteral("LauncherTestServers"), QStringList{ "t2", "gone" });

        auto settings = makeSettings();
        // QA1 is unknown to the list and gets an entry of its own at the end; t1 is known and is
        // just enabled.
        settings->initializeFromArgs(QStringList{ "orvanlauncher", "-x", "QA1,t1" });
        settings->loadServerList(list);
        QCOMPARE(settings->serverNames(), (QStringList{ "m1", "t1", "t2", "QA1" }));
        // Extra servers first, then the stored ones that still exist.
        QCOMPARE(settings->enabledTestServers(), (QStringList{ "QA1", "t1", "t2" }));
        QCOMPARE(settings->enabledServers(), (QStringList{ "m1", "t1", "t2", "QA1" }));
        ServerManager *qa = settings->serverManager(QStringLiteral("QA1"));
        QVERIFY(qa);
        // Built from the key QA1: the first letter stays a capital and the others become small.
        // The host takes the key in small letters, so "%1.test.example" becomes qa1.test.example.
        QCOMPARE(qa->displayName(), QStringLiteral("Qa1"));
        QCOMPARE(qa->serverName(), QStringLiteral("qa1.test.example"));
        QVERIFY(qa->isEnabled());
        // An extra server the list knows keeps its own entry.
        QCOMPARE(settings->serverManager(QStringLiteral("t1"))->displayName(), QStringLiteral("Test 1"));

        QSignalSpy changed(settings.get(), &Settings::serverListChanged);
        // The new choice replaces the old one altogether, so t1 and the extra QA1 are no longer
        // enabled and "unknown" is dropped. A main server does not depend on the choice.
        settings->setEnabledTestServers(QStringList{ "t2", "unknown" });
        QCOMPARE(changed.count(), 1);
        QCOMPARE(settings->enabledTestServers(), QStringList{ "t2" });
        QVERIFY(!settings->serverManager(QStringLiteral("QA1"))->isEnabled());
        QVERIFY(settings->serverManager(QStringLiteral("m1"))->isEnabled());
    }

    void serverKeysThatAreNotPlainNames_data()
    {
        QTest::addColumn<QString>("key");
        QTest::newRow("parent") << "../escapee";
        QTest::newRow("dot dot") << "..";
        QTest::newRow("dot") << ".";
        QTest::newRow("sub-folder") << "a/b";
        QTest::newRow("backslash") << "a\\b";
        QTest::newRow("absolute") << "/tmp/x";
        QTest::newRow("drive") << "C:x";
        QTest::newRow("empty") << "";
        QTest::newRow("line feed") << "a\nb";
    }
    void serverKeysThatAreNotPlainNames()
    {
        // The key names the client folder and the cache's index file: a key
        // that is not a plain name gets no manager, so nothing is written
        // for it; the others load as ever.
        QFETCH(QString, key);
        const QJsonObject entry{ { "displayName", "Escapee" }, { "server", "e.host" } };
        // The bad key stands in all three parts of the list and is also passed as an extra server,
        // so each way in is covered by one run.
        const QJsonObject list{
            { "order", QJsonArray{ key, "m1" } },
            { "main-servers", QJsonArray{ key, "m1" } },
            { "servers", QJsonObject{ { key, entry }, { "m1", QJsonObject{ { "displayName", "Main" } } } } },
        };
        writeEdition(QJsonObject{ { "serverHostPattern", "%1.test.example" } });
        LogCapture log;
        auto settings = makeSettings();
        // The row with the empty key passes ",qa1", which still has to bring in qa1.
        settings->initializeFromArgs(QStringList{ "orvanlauncher", "-x", key + QStringLiteral(",qa1") });
        settings->loadServerList(list);
        QVERIFY(!settings->serverManager(key));
        // m1 moves up to the first place once the key ahead of it is left out, and so becomes the
        // default server too.
        QCOMPARE(settings->serverNames(), (QStringList{ "m1", "qa1" }));
        QCOMPARE(settings->mainServers(), QStringList{ "m1" });
        QCOMPARE(settings->enabledServers(), (QStringList{ "m1", "qa1" }));
        QCOMPARE(settings->defaultServerName(), QStringLiteral("m1"));
        QVERIFY(settings->serverManager(QStringLiteral("m1")));
        QVERIFY(settings->serverManager(QStringLiteral("qa1")));
        // One warning, although the key turns up in several places.
        QCOMPARE(log.countOfType(QtWarningMsg, QStringLiteral("is not a plain name; the server is left out")), 1);
    }

    // -k leaves the test servers out for this run only: the getter is empty, but the stored choice
    // stays for the next start.
    void skipTestServers()
    {
        launcherStore()->setValue(QStringLiteral("LauncherTestServers"), QStringList{ "pts" });
        auto settings = makeSettings();
        settings->initializeFromArgs(QStringList{ "orvanlauncher", "-k" });
        settings->initializeServers();
        QCOMPARE(settings->enabledTestServers(), QStringList());
        QCOMPARE(settings->enabledServers(), settings->mainServers());
        QCOMPARE(launcherStore()->value(QStringLiteral("LauncherTestServers")).toStringList(), QStringList{ "pts" });
    }

    // From text that does not parse, through JSON of the wrong shape, to no file at all. None may
    // bring the launcher down, and all end with an empty list.
    void badServerLists_data()
    {
        QTest::addColumn<QByteArray>("contents"); // "<none>": the file is missing
        QTest::addColumn<QString>("logged");
        QTest::newRow("not JSON") << QByteArray("{ this is not json") << QString();
        QTest::newRow("an array") << QByteArray("[1, 2, 3]") << QString();
        // An object as it should be, but with each member of the wrong type, so that the check of
        // the outer shape alone does not catch it.
        QTest::newRow("wrong member types") << QByteArray(R"({"order": 5, "main-servers": {}, "servers": []})") << QString();
        QTest::newRow("missing file") << QByteArray("<none>") << QStringLiteral("Couldn't open servers.json");
    }
    void badServerLists()
    {
        QFETCH(QByteArray, contents);
        QFETCH(QString, logged);
        const QString file = QDir::temp().filePath(QStringLiteral("servers.json"));
        // init() does not clear the temporary folder, so the file of the row before would still be
        // there for the missing-file row.
        QFile::remove(file);
        if (contents != "<none>")
            OrvanTest::writeFile(file, contents);
        writeEdition(QJsonObject{ { "serverList", file } });
        LogCapture log;
        auto settings = makeSettings();
        settings->initializeServers();
        QVERIFY(settings->serverNames().isEmpty());
        QVERIFY(settings->enabledServers().isEmpty());
        // With no server the default is a fixed text and not an empty string, so it cannot match a
        // real key.
        QCOMPARE(settings->defaultServerName(), QStringLiteral("error-no-server"));
        if (!logged.isEmpty())
            QCOMPARE(log.countOfType(QtWarningMsg, logged), 1);
        // The getters for the current server must cope with there being none: they give -1, an
        // empty text and 0.
        QCOMPARE(settings->currentServerDownloadSpeed(), -1.0f);
        QVERIFY(settings->currentServerBuild().isEmpty());
        QCOMPARE(settings->currentServerBytesDownloaded(), qint64(0));
    }

    // The hosts are given without a scheme and become https addresses. The base for the version
    // files is a whole address and keeps its own scheme.
    void endpoints()
    {
        writeEdition(QJsonObject{ { "contentHost", "127.0.0.1:8443" },
                                  { "versionFilesBaseUrl", "http://127.0.0.1:8080/v/" },
                                  { "launcherWebHost", "127.0.0.1:9443" } });
        auto settings = makeSettings();
        QCOMPARE(Settings::binariesBaseUrl(), QStringLiteral("https://127.0.0.1:8443/orvan/binaries/"));
        QCOMPARE(Settings::resourcesBaseUrl(), QStringLiteral("https://127.0.0.1:8443/orvan/resources/"));
        QCOMPARE(Settings::launcherIndexUrl("2430257"),
                 QStringLiteral("https://127.0.0.1:8443/orvan/binaries/orvanlauncher_2430257.txt"));
        QCOMPARE(Settings::guiVersionInfoUrl(), QStringLiteral("https://127.0.0.1:9443/version.json"));
        QCOMPARE(Settings::launcherApiUrl("6"), QStringLiteral("https://127.0.0.1:9443/6/"));
        // Type and language both go into the file name: 1 gives "beta", and the default language
        // gives "zh".
        settings->setLauncherType(1);
        QCOMPARE(settings->versionCheckUrl(), QStringLiteral("http://127.0.0.1:8080/v/orvanlauncher_win_beta_zh.json"));
        QCOMPARE(Settings::launcherVersion(), QStringLiteral("2430257"));
        const QStringList typeNames{ "release", "beta", "development", "unknown" };
        // Set directly, type 2 needs no --dev, unlike a value from the web page. A number past the
        // known ones, here 3, is named "unknown".
        for (int type = 0; type < 4; ++type) {
            settings->setLauncherType(type);
            QCOMPARE(settings->launcherTypeName(), typeNames.at(type));
        }
    }

    // A host is trusted when it is one of the fixed ones or lies below a trusted suffix, without
    // regard to case. The suffix has to end the name, so having it in the middle is not enough,
    // and the suffix alone does not count.
    void trustedHosts_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("trusted");
        QTest::newRow("content host") << "https://cdn.orvan-online.cn/x" << true;
        QTest::newRow("content host in capitals") << "https://CDN.ORVAN-ONLINE.CN/x" << true;
        QTest::newRow("fixed content host") << "https://static.telvargames.com/" << true;
        QTest::newRow("sub-domain of a suffix, capitals") << "https://A.B.TELVARGAMES.COM/" << true;
        QTest::newRow("bare suffix domain") << "https://telvargames.com/" << false;
        QTest::newRow("suffix in the middle") << "https://x.telvargames.com.evil.example/" << false;
        QTest::newRow("other host") << "https://example.org/" << false;
    }
    void trustedHosts()
    {
        QFETCH(QString, url);
        QFETCH(bool, trusted);
        QCOMPARE(Settings::isTrustedHost(QUrl(url)), trusted);
    }

    // First what is written to the registry for the link scheme, then how a link is found among
    // the arguments of a start.
    void protocolRegistrationAndLinks()
    {
        auto settings = makeSettings();
        settings->registerProtocolHandler();
        const QString key = QStringLiteral("HKEY_CURRENT_USER\\Software\\Classes\\orvanonline");
        // Asked for separately, as the value is meant to be empty and a missing one would also
        // read as an empty text.
        QVERIFY(Registry::contains(key, QStringLiteral("URL Protocol")));
        QCOMPARE(Registry::value(key, QStringLiteral("URL Protocol")).toString(), QString());
        // The stored command ends in a literal "%1". It is passed together with the path in one
        // arg() call, which replaces both in a single pass; with two calls the second could
        // replace a marker that the first had put in.
        QCOMPARE(Registry::value(key + QStringLiteral("\\shell\\open\\command"), QString()).toString(),
                 QStringLiteral("\"%1\" \"%2\"").arg(QDir::toNativeSeparators(QCoreApplication::applicationFilePath()),
                                                     QStringLiteral("%1")));
        // Also visible through the classes root, as the system reads it.
        QVERIFY(Registry::keyExists(QStringLiteral("HKEY_CLASSES_ROOT\\orvanonline\\shell\\open\\command")));

        QCOMPARE(Settings::protocolLinkFromArguments({ "prog", "orvanonline://x?code=1&state=2" }).query(),
                 QStringLiteral("code=1&state=2"));
        // The scheme is compared with regard to case, and a link without a query is as good as
        // none. Both give an empty URL, just like a start without a link.
        QVERIFY(Settings::protocolLinkFromArguments({ "prog", "OrvanOnline://x?code=1" }).isEmpty());
        QVERIFY(Settings::protocolLinkFromArguments({ "prog", "orvanonline://x" }).isEmpty());
        QVERIFY(Settings::protocolLinkFromArguments({ "prog" }).isEmpty());
    }
};

ORVAN_TEST_GUI_MAIN(tst_Settings)
#include "tst_settings.moc"
