/*
 * Loads the saved choices into members, writes them back as one map, and derives the language, the
 * endpoints and the server list from them. The constructor reads the stores; initialize() then
 * sets up translation, online state and cache folder and saves the outcome. initializeFromArgs()
 * lays the command line over this and must run before loadServerList(), which merges main, extra
 * and stored test servers. Whatever changes one of these inputs calls updateEnabledServers() to
 * rebuild the cached list. Settings from the web page are filtered into the store first and then
 * read back from it.
 */
#include "core/settings.h"

#include "core/browserbreakoutfilter.h"
#include "core/constants.h"
#include "core/editionconfig.h"
#include "core/fileutils.h"
#include "core/formatting.h"
#include "core/instancemessages.h"
#include "core/journeyevents.h"
#include "core/launchermessagebox.h"
#include "core/launcherstore.h"
#include "core/onlinestate.h"
#include "core/serverregistry.h"
#include "core/testswitches.h"
#include "system/machinehash.h"
#include "system/operatingsysteminformation.h"
#include "system/processinfo.h"
#include "system/videodrivers.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDataStream>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QHostInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLocale>
#include <QNetworkProxyFactory>
#include <QSet>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QStandardPaths>
#include <QStorageInfo>
#include <QSysInfo>
#include <QTranslator>
#include <QUuid>

// Q_INIT_RESOURCE declares a function of the global namespace, so it has to be used outside any
// namespace; this wrapper therefore stands before the unnamed one.
static void initLauncherResources()
{
    Q_INIT_RESOURCE(launcher);
}

namespace {

// These strings are both the names in the store and the keys exchanged with the web page, so
// changing one changes both sides and leaves the value saved under the old name unread.
const QString keyLauncherType = QStringLiteral("LauncherType");
const QString keyDownloadEverything = QStringLiteral("LauncherShouldDownloadEverything");
const QString keyRunWithLogging = QStringLiteral("LauncherRunClientsWithLogging");
const QString keyRunWithDx12 = QStringLiteral("LauncherRunClientsWithDx12");
const QString keyMinimizeToTray = QStringLiteral("LauncherShouldMinimizeToTray");
const QString keyTestServers = QStringLiteral("LauncherTestServers");
const QString keyLanguage = QStringLiteral("LauncherLanguage");
const QString keyIgnoreCertErrors = QStringLiteral("LauncherIgnoreCertErrors");
const QString keyHighDpi = QStringLiteral("LauncherEnableHighDpiScaling");
const QString keyHardwareRendering = QStringLiteral("LauncherEnableHardwareRendering");
const QString keyUseProxy = QStringLiteral("LauncherUseProxy");
const QString keyResManThreadCount = QStringLiteral("ResManThreadCount");
const QString keyCacheFolder = QStringLiteral("CACHEFOLDER");
const QString keyFirstRun = QStringLiteral("FirstRunTimestamp");
const QString keyJourneyId = QStringLiteral("InstallerJourneyId");
const QString keyFirstClientLaunch = QStringLiteral("FirstClientLaunchTimestamp");
const QString keyMachineHash = QStringLiteral("MachineHash");
const QString keyDeviceId = QStringLiteral("SarnikDeviceId");
const QString keyResizeDone = QStringLiteral("UIVersion6ResizeDone");
const QString defaultLanguage = QStringLiteral("zh");
const QString linkScheme = QStringLiteral("orvanonline://");

// The boolean saved settings in the order the web reload reads them.
const QStringList booleanKeys{ keyDownloadEverything, keyRunWithLogging, keyRunWithDx12, keyMinimizeToTray,
                               keyIgnoreCertErrors, keyHighDpi, keyHardwareRendering, keyUseProxy };

// An empty folder stays empty because callers take that to mean "not set"; a slash added to it
// would name the root folder. "/data/cache" becomes "/data/cache/", and a second call changes
// nothing.
QString withTrailingSlash(QString folder)
{
    if (!folder.isEmpty() && !folder.endsWith(QLatin1Char('/')))
        folder.append(QLatin1Char('/'));
    return folder;
}

// Drops scheme, port and path. QUrl reads a bare host name as a path and finds no host in it,
// which is why isTrustedHost() puts a scheme before the fixed hosts.
QString hostOf(const QString &url)
{
    return QUrl(url).host(QUrl::FullyDecoded);
}

// Arguments as the log may show them: a link without its query.
QStringList loggableArguments(const QStringList &arguments)
{
    QStringList result;
    for (const QString &argument : arguments) {
        // Letter case is ignored here although protocolLinkFromArguments() wants an exact match: a
        // link that is not used because of its spelling must still lose its query and fragment
        // before it is logged.
        if (argument.startsWith(linkScheme, Qt::CaseInsensitive)) {
            QUrl url(argument, QUrl::TolerantMode);
            url.setQuery(QString());
            url.setFragment(QString());
            result.append(url.toString());
        } else {
            result.append(argument);
        }
    }
    return result;
}

} // namespace

// Each read names its own default, so an empty store on a first run still gives a complete set of
// values.
Settings::Settings(QObject *parent)
    : QObject(parent)
{
    initLauncherResources();
    // The names come before the writableLocation() call below, because Qt builds
    // AppLocalDataLocation from the organisation and application names.
    QCoreApplication::setOrganizationName(QStringLiteral("Telvar"));
    QCoreApplication::setOrganizationDomain(QStringLiteral("telvargames"));
    QCoreApplication::setApplicationName(QStringLiteral("Orvan"));

    auto store = launcherStore();
    qDebug() << "Settings path: " << store->fileName();

    // Happens once per store: while the marker is missing, the old value is removed and the marker
    // written. Later starts find the marker and leave the value alone.
    if (!store->value(QStringLiteral("LauncherHasResetDx9"), false).toBool()) {
        store->remove(QStringLiteral("LauncherRunClientsWithDx9"));
        store->setValue(QStringLiteral("LauncherHasResetDx9"), true);
    }

    // In memory the folder has forward slashes and one at its end; saveSettings() converts the
    // separators back. A missing value gives an empty string, which initialize() replaces with the
    // default folder.
    m_sharedCacheFolder = withTrailingSlash(QDir::fromNativeSeparators(sharedCacheStore()->value(keyCacheFolder).toString()));

    m_launcherType = store->value(keyLauncherType, 0).toInt();
    // The result can differ from the stored code, since an unsupported one is replaced; the next
    // saveSettings() then stores the replacement.
    m_language = detectLanguage(store->value(keyLanguage, QString()).toString());
    m_clientLogsFolder = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation)
            + QStringLiteral("/ClientLogs");
    m_runClientsWithLogging = store->value(keyRunWithLogging, false).toBool();
    m_runClientsWithDx12 = store->value(keyRunWithDx12, true).toBool();
    m_useProxy = store->value(keyUseProxy, true).toBool();
    // The member only records the choice; this call applies it to the whole process.
    QNetworkProxyFactory::setUseSystemConfiguration(m_useProxy);
    m_shouldDownloadEverything = store->value(keyDownloadEverything, false).toBool();
    m_shouldMinimizeToTray = store->value(keyMinimizeToTray, false).toBool();
    m_ignoreCertErrors = store->value(keyIgnoreCertErrors, false).toBool();
    m_enableHighDpiScaling = store->value(keyHighDpi, true).toBool();
    m_enableHardwareRendering = store->value(keyHardwareRendering, false).toBool();
    m_enabledTestServers = store->value(keyTestServers, QStringList()).toStringList();
    // No server list has been loaded yet, so the enabled list is still empty after this;
    // loadServerList() fills it.
    updateEnabledServers();

    // The position is the launcher type, 0 to 2, and launcherTier() looks the name up by it, so
    // the order must not change.
    m_tierNames = QStringList{ QStringLiteral("release"), QStringLiteral("beta"), QStringLiteral("dev") };
    m_resManThreadCount = store->value(keyResManThreadCount, 0).toInt();

    m_machineHash = computeMachineHash();
    m_installerProvider = store->value(QStringLiteral("InstallerProvider")).toString();

    // Taken here and kept, because logStartup() later writes the timestamp whose absence marks a
    // first run.
    m_firstRun = !store->contains(keyFirstRun);
    // The id left by the installer counts for the first run only; any other start gets a new
    // random one. Both are kept as the 16 raw bytes of the UUID, not as text.
    if (m_firstRun && store->contains(keyJourneyId))
        m_installerJourneyId = QUuid::fromString(store->value(keyJourneyId).toString()).toRfc4122();
    else
        m_installerJourneyId = QUuid::createUuid().toRfc4122();
}

browserBreakoutFilter *Settings::browserBreakoutFilter() const
{
    // Made on the first call. The word "class" is needed because inside Settings the plain name
    // means this method, which hides the type.
    if (!m_browserBreakoutFilter)
        m_browserBreakoutFilter = new class browserBreakoutFilter(const_cast<Settings *>(this));
    return m_browserBreakoutFilter;
}

Settings::~Settings()
{
    // The translator is created without a parent, so no other object deletes it.
    if (m_translator) {
        QCoreApplication::removeTranslator(m_translator);
        delete m_translator;
    }
}

Settings *Settings::instance()
{
    // Built on the first call and never deleted, so the pointer stays valid until the process ends
    // and the destructor does not run for this object.
    static Settings *settings = new Settings(nullptr);
    return settings;
}

// ---- start-up ---------------------------------------------------------------

void Settings::initialize()
{
    // Comes first so that the question about the cache folder further down already appears in the
    // user's language.
    setupTranslator();

    // Test runs against loopback servers name their own root certificate;
    // nothing else changes what TLS trusts.
    const QString testCaFile = Launcher::TestSwitches::testCaFile();
    if (!testCaFile.isEmpty()) {
        QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
        // Adds to the default certificates instead of replacing them. Only configurations taken
        // from the default afterwards include the addition, so this has to precede the network
        // traffic it is meant for.
        configuration.addCaCertificates(QSslCertificate::fromPath(testCaFile));
        QSslConfiguration::setDefaultConfiguration(configuration);
        qDebug() << "Trusting the test root certificates of" << testCaFile;
    }

    qDebug() << "Creating network configuration manager";
    m_onlineState = new OnlineState(this);
    qDebug() << (m_onlineState->isOnline() ? "Network configuration manager is online"
                                           : "Network configuration manager is offline");
    // Connected before updateConfigurations(), so that a change found by that update is logged
    // too.
    connect(m_onlineState, &OnlineState::onlineStateChanged, this, &Settings::onOnlineStateChanged);
    m_onlineState->updateConfigurations();

    const QString defaultFolder = defaultSharedCacheFolder();
    // An empty folder is no error and goes straight to the default below. A folder that is set but
    // missing is first created without asking; the user is asked only when that fails.
    if (!m_sharedCacheFolder.isEmpty() && !QFileInfo::exists(m_sharedCacheFolder)) {
        const QString absolute = QDir(m_sharedCacheFolder).absolutePath();
        if (!QDir().mkpath(absolute)) {
            const QMessageBox::StandardButton answer = LauncherMessageBox::question(
                    nullptr, tr("Warning"),
                    tr("The directory %1 that is set as the shared cache location does not exist and cannot be "
                       "created. Do you want to revert to the default value (%2)?")
                            .arg(QDir::toNativeSeparators(absolute), defaultFolder),
                    QMessageBox::Yes | QMessageBox::No, QMessageBox::NoButton);
            // After No the configured path stays and is saved again below, so the question returns
            // at the next start as long as the folder can neither be found nor created.
            if (answer == QMessageBox::Yes)
                m_sharedCacheFolder.clear();
        }
    }
    if (m_sharedCacheFolder.isEmpty())
        m_sharedCacheFolder = defaultFolder;

    // Stores what was settled above, such as the detected language and the cache folder, so that
    // the next start finds them.
    saveSettings();
    registerProtocolHandler();

    qDebug() << "Run clients with logging:" << m_runClientsWithLogging;
    qDebug() << "Run clients with DX12:" << m_runClientsWithDx12;
    qDebug() << "Download everything:" << m_shouldDownloadEverything;
    qDebug() << "Language:" << m_language;
    qDebug() << "Ignore certification errors:" << m_ignoreCertErrors;
    qDebug() << "Qt version:" << QT_VERSION_STR;
    qDebug() << "Current folder:" << QDir::currentPath();
    qDebug() << "Cache folder:" << m_sharedCacheFolder;
    qDebug() << "Application dir:" << QCoreApplication::applicationDirPath();
    qDebug() << "Client logs folder:" << m_clientLogsFolder;
    qDebug() << "Base url for binaries:" << binariesBaseUrl();
    qDebug() << "Base url for resources:" << resourcesBaseUrl();

    const QStorageInfo current(QDir::currentPath());
    qDebug() << "Space available on" << current.rootPath() << ":" << formatSize(current.bytesAvailable());
    const QStorageInfo cache(m_sharedCacheFolder);
    // When both folders lie on one volume, the second line would only repeat the first.
    if (cache.rootPath() != current.rootPath())
        qDebug() << "Space available on" << cache.rootPath() << ":" << formatSize(cache.bytesAvailable());
}

QString Settings::defaultSharedCacheFolder() const
{
    // Lies beside the program's folder, not inside it: for a program in /opt/orvan/bin the result
    // is /opt/orvan/SharedCache/.
    const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/../SharedCache");
    const QString absolute = QDir::cleanPath(QDir(dir).absolutePath());
    if (!QFileInfo::exists(absolute))
        QDir().mkpath(absolute);
    // isDir() stands in for checking the result of mkpath(): it is false when the folder could not
    // be made and also when a plain file has that name. Both cases lead to the edition's fallback.
    const QString folder = QFileInfo(absolute).isDir() ? absolute : EditionConfig::instance().sharedCacheFallback;
    return withTrailingSlash(QDir::fromNativeSeparators(folder));
}

void Settings::setupTranslator()
{
    // Runs again when the language changes. Without this step a switch to "en" would keep showing
    // the former language, because that case returns below without installing anything.
    if (m_translator) {
        QCoreApplication::removeTranslator(m_translator);
        delete m_translator;
        m_translator = nullptr;
    }
    // The texts in the source are English already, so there is no file to load.
    if (m_language.isEmpty() || m_language == QLatin1String("en"))
        return;
    const QString name = QStringLiteral("orvanlauncher_%1").arg(m_language);
    qDebug() << "Installing translator from" << name;
    m_translator = new QTranslator;
    const QString folder = QCoreApplication::applicationDirPath();
    // After a failed load the unused translator stays in m_translator; the next call or the
    // destructor deletes it. The program goes on with the untranslated texts.
    if (!m_translator->load(name, folder)) {
        qWarning() << "Loading translations from" << folder << name << "failed!";
        return;
    }
    if (!QCoreApplication::installTranslator(m_translator))
        qWarning() << "Installing translator from" << folder << name << "failed!";
}

void Settings::onOnlineStateChanged(bool isOnline)
{
    qDebug() << (isOnline ? "Network connection established" : "Network connection lost");
}

bool Settings::isOnline() const
{
    // Answers false until initialize() has created the state object.
    return m_onlineState && m_onlineState->isOnline();
}

// Does more than log: it stores the machine hash and the first-run time and raises the journey
// events. m_firstRun is not cleared, so a second call in the same process would report the
// installation again.
void Settings::logStartup(const QDateTime &startTime)
{
    qDebug() << "Orvan Launcher version" << Launcher::buildNumber;
    qDebug() << "Version type:" << launcherTier();
    qDebug() << "Running on" << QSysInfo::prettyProductName() << QSysInfo::kernelVersion();
    OperatingSystemInformation *os = OperatingSystemInformation::instance();
    qDebug() << "OS UUID:" << os->GetOperatingSystemUuid();
    qDebug() << "OS bitness:" << os->GetOperatingSystemBitnessName();
    qDebug() << "Installer Provider:" << m_installerProvider;

    const QString wine = runningWineVersion();
    if (wine != QLatin1String("none"))
        qDebug() << "Running under Wine:" << wine;

    const QList<VideoDriverInfo> drivers = listVideoDrivers();
    qDebug() << drivers.size() << "video drivers found";
    for (const VideoDriverInfo &driver : drivers) {
        qDebug() << "Video driver vendor:" << driver.vendor;
        qDebug() << "Video driver version:" << driver.versionText;
        qDebug() << "Video driver date:" << driver.date;
        if (driver.isAmdDynamicSwitchable)
            qDebug() << "Video driver is AMD dynamic switchable";
        else if (driver.isNvidiaOptimus)
            qDebug() << "Video driver is Nvidia Optimus";
    }

    qDebug() << "Process ID:" << QCoreApplication::applicationPid();
    const QStringList modules = loadedModules();
    if (!modules.isEmpty()) {
        qDebug() << "Modules loaded:";
        for (const QString &module : modules)
            qDebug() << module;
    }

    storeMachineHash();

    if (m_firstRun) {
        // The clock is read once so that the stored time and the reported one are the same.
        const qint64 now = QDateTime::currentSecsSinceEpoch();
        launcherStore()->setValue(keyFirstRun, now);
        // The timestamp above is written even without a handler, so a program that has no
        // telemetry sender uses up the first run and the event is not raised later.
        if (JourneyEvents *events = JourneyEvents::handler())
            events->launcherInstalled(now);
    }

    // Shows the same 16 bytes in two notations, so that the log can be matched with either.
    qDebug().noquote() << QStringLiteral("Journey Id: %1, base64: %2")
                                  .arg(QUuid::fromRfc4122(m_installerJourneyId).toString(),
                                       QString::fromLatin1(m_installerJourneyId.toBase64()));

    // Comes after launcherInstalled(), so on a first run the handler hears of the installation
    // before the start. m_updating is set by initializeFromArgs(), which therefore has to run
    // earlier.
    if (JourneyEvents *events = JourneyEvents::handler())
        events->launcherStarted(startTime, m_updating);
}

// ---- the saved settings ------------------------------------------------------

void Settings::saveSettings()
{
    QVariantMap map;
    fillMap(map);
    {
        // The inner block destroys the store object before settingsChanged() is emitted, so a
        // receiver that opens the store finds the writer closed.
        auto store = launcherStore();
        for (auto it = map.cbegin(); it != map.cend(); ++it)
            store->setValue(it.key(), it.value());
    }
    // The cache folder is missing from the map because it belongs to a different store. For the
    // same reason the web page does not receive it from marshalSettingsToWeb().
    sharedCacheStore()->setValue(keyCacheFolder, QDir::toNativeSeparators(m_sharedCacheFolder));
    emit settingsChanged();
}

// The one list of settings to save: saveSettings() and marshalJsonForWeb() both use it. A setting
// added here is stored and sent to the page, but also needs a read in the constructor, and a type
// branch and a read in receiveSettingsFromWeb(), which otherwise ignores it as unknown.
void Settings::fillMap(QVariantMap &map) const
{
    map.insert(keyLauncherType, m_launcherType);
    map.insert(keyDownloadEverything, m_shouldDownloadEverything);
    map.insert(keyRunWithLogging, m_runClientsWithLogging);
    map.insert(keyRunWithDx12, m_runClientsWithDx12);
    map.insert(keyMinimizeToTray, m_shouldMinimizeToTray);
    map.insert(keyTestServers, m_enabledTestServers);
    map.insert(keyLanguage, m_language);
    map.insert(keyIgnoreCertErrors, m_ignoreCertErrors);
    map.insert(keyHighDpi, m_enableHighDpiScaling);
    map.insert(keyHardwareRendering, m_enableHardwareRendering);
    map.insert(keyUseProxy, m_useProxy);
    map.insert(keyResManThreadCount, m_resManThreadCount);
}

void Settings::marshalJsonForWeb(QVariantMap &map) const
{
    fillMap(map);
}

QJsonObject Settings::marshalSettingsToWeb() const
{
    QVariantMap map;
    marshalJsonForWeb(map);
    return QJsonObject::fromVariantMap(map);
}

// Checks each entry by itself, so a refused one does not stop the others. The members are then
// loaded from the store and not from the object, which lets settings that the page did not send
// keep their stored values.
void Settings::receiveSettingsFromWeb(const QJsonObject &settings)
{
    {
        auto store = launcherStore();
        for (auto it = settings.begin(); it != settings.end(); ++it) {
            const QString key = it.key();
            const QJsonValue value = it.value();
            qDebug() << key << value << value.type();
            // Only the saved settings, each in its own type: the page must not
            // plant other values in the store.
            QVariant converted;
            // JSON has a single number type, hence isDouble() for a whole number. toInt() gives 0
            // for a number with a fraction, so 2.5 is stored as 0.
            if (key == keyLauncherType || key == keyResManThreadCount) {
                if (value.isDouble())
                    converted = value.toInt();
            } else if (booleanKeys.contains(key)) {
                if (value.isBool())
                    converted = value.toBool();
            } else if (key == keyLanguage) {
                if (value.isString())
                    converted = value.toString();
            } else if (key == keyTestServers) {
                if (value.isArray()) {
                    QStringList servers;
                    // An element that is not a string turns into an empty one. Names are not
                    // checked here; setEnabledTestServers() keeps only those found in the server
                    // order.
                    for (const QJsonValue &server : value.toArray())
                        servers.append(server.toString());
                    converted = servers;
                }
            } else {
                qDebug() << "Ignoring unknown setting from the web:" << key;
                continue;
            }
            // Still invalid means that the name is known but the JSON type did not fit: the text
            // "true" for a boolean setting is refused, not converted.
            if (!converted.isValid()) {
                qDebug() << "Ignoring setting from the web with the wrong type:" << key;
                continue;
            }
            // A page may not switch certificate checks off, nor choose the
            // development branch for a user who may not have it.
            if (key == keyIgnoreCertErrors && converted.toBool()) {
                // Only switching on is refused; false passes, so the page can turn the option off
                // again.
                qDebug() << "Ignoring LauncherIgnoreCertErrors from the web";
                continue;
            }
            if (key == keyLauncherType && converted.toInt() == 2 && !isDevelopmentPermitted()) {
                qDebug() << "Ignoring development launcher type from the web";
                continue;
            }
            store->setValue(key, converted);
        }

        m_launcherType = store->value(keyLauncherType, 0).toInt();
        m_shouldDownloadEverything = store->value(keyDownloadEverything, false).toBool();
        m_runClientsWithLogging = store->value(keyRunWithLogging, false).toBool();
        m_runClientsWithDx12 = store->value(keyRunWithDx12, false).toBool();
        m_shouldMinimizeToTray = store->value(keyMinimizeToTray, false).toBool();
        m_ignoreCertErrors = store->value(keyIgnoreCertErrors, false).toBool();
        m_enableHighDpiScaling = store->value(keyHighDpi, false).toBool();
        m_enableHardwareRendering = store->value(keyHardwareRendering, false).toBool();
        m_useProxy = store->value(keyUseProxy, false).toBool();

        const QString language = store->value(keyLanguage).toString();
        // Goes straight to the default "zh" for an unsupported code; unlike detectLanguage(), it
        // does not try the system's languages first.
        m_language = Launcher::supportedLanguages().contains(language) ? language : defaultLanguage;
    }
    // Needs the new m_language, and runs after the block above has released the store.
    setupTranslator();
    // The setter is used instead of a plain assignment because it also drops unlisted names,
    // switches the managers and announces the new list.
    setEnabledTestServers(launcherStore()->value(keyTestServers, QStringList()).toStringList());
    m_resManThreadCount = launcherStore()->value(keyResManThreadCount, 0).toInt();
}

// Tries the stored code first, then the system's languages in the user's order of preference, then
// the default, so the result is never empty.
QString Settings::detectLanguage(const QString &stored) const
{
    const QMap<QString, QString> &languages = Launcher::supportedLanguages();
    if (!stored.isEmpty() && languages.contains(stored)) {
        qDebug() << "Language selected based on stored settings: " << stored;
        return stored;
    }
    qDebug() << "Valid language not found in settings.";
    for (const QString &entry : QLocale::system().uiLanguages()) {
        // Keeps only the part before the first hyphen: "de-AT" is looked up as "de", and a plain
        // "de" stays as it is.
        const QString code = entry.section(QLatin1Char('-'), 0, 0);
        qDebug() << "Checking system language " << code;
        if (languages.contains(code)) {
            qDebug() << "Language selected based on system locale: " << code;
            return code;
        }
        qDebug() << "Language not supported " << code;
    }
    qDebug() << "Valid language not found in system locale.";
    qDebug() << "Language selected based on default language: " << defaultLanguage;
    return defaultLanguage;
}

void Settings::requestServerList()
{
    emit showServerList();
}

void Settings::requestLauncherRefresh()
{
    emit refreshLauncher();
}

QString Settings::launcherTier() const
{
    // value() returns an empty string for a type outside 0 to 2, where the index operator would
    // read past the list.
    return m_tierNames.value(m_launcherType);
}

QString Settings::launcherLogFolder()
{
    const QString location = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
    // An unknown location gives an empty result; with the suffix added, it would name a folder at
    // the root.
    return location.isEmpty() ? QString() : location + QStringLiteral("/Launcher");
}

// Takes effect at once but is not stored until saveSettings() is called.
void Settings::setUseProxy(bool use)
{
    m_useProxy = use;
    QNetworkProxyFactory::setUseSystemConfiguration(use);
}

// The reverse of setResManThreadCountIndex(): 8 threads give index 3. A stored count that is not
// offered, such as 6, shows as index 0 while the number itself stays unchanged.
int Settings::resManThreadCountIndex() const
{
    switch (m_resManThreadCount) {
    case 2: return 1;
    case 4: return 2;
    case 8: return 3;
    case 16: return 4;
    default: return 0;
    }
}

void Settings::setResManThreadCountIndex(int index)
{
    static const int counts[] = { 0, 2, 4, 8, 16 };
    // An index outside 0 to 4 changes nothing; -1, for example, is what a Qt combo box reports
    // when nothing is selected.
    if (index >= 0 && index < 5)
        m_resManThreadCount = counts[index];
}

// The order has to match counts[] in the setter and the switch in resManThreadCountIndex(), since
// only the position is passed between them.
QStringList Settings::resManThreadCountChoices() const
{
    return { tr("Default"), QStringLiteral("2"), QStringLiteral("4"), QStringLiteral("8"), QStringLiteral("16") };
}

QStringList Settings::launcherTypeDisplayNames() const
{
    // The position is the launcher type, so the optional entry has to stay last: leaving it out
    // then does not shift the others.
    QStringList names{ tr("Release"), tr("Beta") };
    if (isDevelopmentPermitted())
        names.append(tr("Development"));
    return names;
}

// ---- identity and first-use records -----------------------------------------

void Settings::setFirstClientLaunchTimestamp(const QString &server)
{
    // One key serves all servers, so only the very first client launch is recorded and reported;
    // the first launch of a second server returns here without an event.
    auto store = launcherStore();
    if (store->contains(keyFirstClientLaunch))
        return;
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    store->setValue(keyFirstClientLaunch, now);
    if (JourneyEvents *events = JourneyEvents::handler())
        events->clientInitiallyLaunched(server, now);
}

void Settings::storeMachineHash()
{
    const QByteArray hex = m_machineHash.toHex();
    auto store = launcherStore();
    // The comparison has to come before the write below, which replaces the old hash in either
    // case. A change is therefore warned about at one start, and the next one finds the new hash
    // unchanged.
    if (store->contains(keyMachineHash)) {
        if (store->value(keyMachineHash).toByteArray() == hex)
            qDebug() << "Machine hash is unchanged";
        else
            qWarning() << "Machine hash has changed";
    } else {
        qDebug() << "Machine hash is being stored for the first time";
    }
    store->setValue(keyMachineHash, hex);
    if (!m_machineHash.isEmpty())
        qDebug() << "Machine hash is" << hex;
    else
        qWarning() << "Empty machine hash";
}

QString Settings::sarnikDeviceId() const
{
    return launcherStore()->value(keyDeviceId).toString();
}

void Settings::setSarnikDeviceId(const QString &id)
{
    // Stored before the signal, so that a receiver calling sarnikDeviceId() already gets the new
    // id.
    launcherStore()->setValue(keyDeviceId, id);
    emit deviceIdAllocated(id);
}

// Asking changes the answer: the first call on a store writes the marker and returns false, and
// later ones return true, also after a restart. A caller that needs the answer twice must keep it.
bool Settings::shouldRestoreWindowGeometry()
{
    auto store = launcherStore();
    if (store->contains(keyResizeDone))
        return true;
    store->setValue(keyResizeDone, 1);
    return false;
}

// ---- command line -------------------------------------------------------------

void Settings::initializeFromArgs(const QCoreApplication &application)
{
    Q_UNUSED(application)
    initializeFromArgs(QCoreApplication::arguments());
}

void Settings::initializeFromArgs(const QStringList &arguments)
{
    // Giving a value name makes an option that expects a value, as this helper does; flag() leaves
    // it out, so those options can only be tested with isSet().
    const auto value = [](const char *shortName, const char *longName, const char *description) {
        return QCommandLineOption({ QLatin1String(shortName), QLatin1String(longName) },
                                  QLatin1String(description), QLatin1String(longName), QString());
    };
    const auto flag = [](const char *shortName, const char *longName, const char *description) {
        return QCommandLineOption({ QLatin1String(shortName), QLatin1String(longName) },
                                  QLatin1String(description));
    };
    const QCommandLineOption skipVersionCheck = flag("s", "skip-version-check", "Skip version check");
    const QCommandLineOption verifyAfterRefresh =
            flag("v", "verify-after-refresh", "Verifies cache contents and purges extra files after refresh");
    const QCommandLineOption exitAfterRefresh =
            flag("e", "exit-after-refresh", "Exit as soon as the first refresh is done");
    const QCommandLineOption telemetry = flag("t", "telemetry", "Run with Telemetry");
    const QCommandLineOption skipTestServers = flag("k", "skip-test-servers", "Skip updates for any test servers");
    const QCommandLineOption extraTestServers = value("x", "extra-test-servers", "Additional test servers");
    const QCommandLineOption updating = flag("u", "updating", "Used by updater");
    const QCommandLineOption clientArgs = value("c", "client-args", "Arguments to be passed to the Orvan client");
    const QCommandLineOption disableWebGui = flag("d", "disable-web-gui", "Disable the web gui");
    const QCommandLineOption startupServer =
            value("p", "startup-server", "Server landing page to load on startup");
    const QCommandLineOption uiVersion =
            value("i", "ui-version", "Hardcode which UI version the launcher uses from the launcher URI");
    const QCommandLineOption forceVersion = value(
            "f", "force-version", "Force the launcher application to try and update to a specific version");
    const QCommandLineOption devMode =
            flag("dev", "dev-mode", "Allow users to choose the development branch outisde our domain");
    const QCommandLineOption debugZevkit = flag("du", "debug-zevkit", "Allow users to debug zevkit with test mode");
    const QCommandLineOption disableGuard = flag("dg", "disable-guard", "Disable the guard when run client");

    QCommandLineParser parser;
    parser.addOptions({ skipVersionCheck, verifyAfterRefresh, exitAfterRefresh, telemetry, skipTestServers,
                        extraTestServers, updating, clientArgs, disableWebGui, startupServer, uiVersion,
                        forceVersion, devMode, debugZevkit, disableGuard });
    parser.addHelpOption();
    // Prints the help or an error and ends the program by itself on a help request or an unknown
    // option, so the code below sees only arguments that were parsed.
    parser.process(arguments);

    // Kept for protocolLinkFromArguments(): a link is a positional argument, for which the parser
    // has no option.
    m_arguments = arguments;
    // The first element is the program itself, so a single one means there were no arguments.
    if (arguments.size() > 1)
        qInfo() << "Command line arguments:" << loggableArguments(arguments);

    m_forceVersion = parser.value(forceVersion);
    m_devMode = parser.isSet(devMode);
    m_skipVersionCheck = parser.isSet(skipVersionCheck);
    m_exitAfterRefresh = parser.isSet(exitAfterRefresh);
    m_verifyAfterRefresh = parser.isSet(verifyAfterRefresh);
    m_skipTestServers = parser.isSet(skipTestServers);
    // The skip option has just been read, and it decides whether the test servers count as
    // enabled.
    updateEnabledServers();
    m_disableWebGui = parser.isSet(disableWebGui);
    m_debugZevkit = parser.isSet(debugZevkit);
    m_disableGuard = parser.isSet(disableGuard);
    const QString extra = parser.value(extraTestServers);
    // Empty parts are kept, so "a,,b" gives three entries; loadServerList() puts each of them
    // through its name check.
    if (!extra.isEmpty())
        m_extraTestServers = extra.split(QLatin1Char(','), Qt::KeepEmptyParts, Qt::CaseSensitive);
    m_updating = parser.isSet(updating);
    m_clientArgs = parser.value(clientArgs);
    m_startupServer = parser.value(startupServer);
    m_uiVersion = parser.value(uiVersion);
    // The optional profiler is not present in this build: "telemetry" starts nothing.
    Q_UNUSED(telemetry)

    if (!isOnMakerDomain() && !isOnPartnerDomain() && !m_devMode && m_launcherType == 2) {
        // Type 2 may have been stored by a start that permitted it, for example with the dev-mode
        // option. Without permission it becomes 1, beta, and is stored so that the next start
        // begins there. This must follow the reading of m_devMode above.
        m_launcherType = 1;
        launcherStore()->setValue(keyLauncherType, 1);
    }
}

QString Settings::forceVersion() const
{
    // The option is parsed for everybody but takes effect only where development is permitted;
    // others get the same empty string as if it had not been given.
    return isDevelopmentPermitted() ? m_forceVersion : QString();
}

QString Settings::staticUiVersion() const
{
    return isDevelopmentPermitted() ? m_uiVersion : QString();
}

static bool isOnDomain(const QString &domain)
{
    // Has to come before the comparison: endsWith() is true for an empty string, so without this
    // test an edition that sets no domain would match any machine.
    if (domain.isEmpty())
        return false;
    // One match is enough. With the domain "corp.test", a machine named "pc1.corp.test" counts
    // even if the system reports no domain name.
    return QHostInfo::localDomainName() == domain || QHostInfo::localHostName().endsWith(domain);
}

bool Settings::isOnMakerDomain()
{
    return isOnDomain(EditionConfig::instance().makerDomain);
}

bool Settings::isOnPartnerDomain()
{
    return isOnDomain(EditionConfig::instance().partnerDomain);
}

bool Settings::isDevelopmentPermitted() const
{
    return isOnMakerDomain() || isOnPartnerDomain() || m_devMode;
}

// ---- endpoints --------------------------------------------------------------------

QString Settings::launcherVersion()
{
    return QString::number(Launcher::buildNumber);
}

QString Settings::launcherTypeName() const
{
    // Not interchangeable with launcherTier(): type 2 is "development" here but "dev" there, and
    // the name of the version file is built from the tier.
    switch (m_launcherType) {
    case 0: return QStringLiteral("release");
    case 1: return QStringLiteral("beta");
    case 2: return QStringLiteral("development");
    default: return QStringLiteral("unknown");
    }
}

QString Settings::binariesBaseUrl()
{
    // The slash at the end is part of the result, because launcherIndexUrl() appends the file name
    // directly.
    return QStringLiteral("https://") + EditionConfig::instance().contentHost + QStringLiteral("/orvan/binaries/");
}

QString Settings::resourcesBaseUrl()
{
    return QStringLiteral("https://") + EditionConfig::instance().contentHost + QStringLiteral("/orvan/resources/");
}

QString Settings::protectedIndexBaseUrl()
{
    return QStringLiteral("https://") + EditionConfig::instance().indexHost + QStringLiteral("/");
}

QString Settings::versionFilesBaseUrl()
{
    return EditionConfig::instance().versionFilesBaseUrl;
}

QString Settings::launcherIndexUrl(const QString &version)
{
    // Both values go into one arg() call, so a percent sign with a digit in the first is not taken
    // for a place marker when the second is filled in.
    return QStringLiteral("%1orvanlauncher_%2.txt").arg(binariesBaseUrl(), version);
}

QString Settings::versionCheckUrl() const
{
    // For the beta tier the file name is orvanlauncher_win_beta_zh.json. The launcher's language
    // plays no part in it; the ending is fixed.
    return QStringLiteral("%1orvanlauncher_win_%2.json").arg(versionFilesBaseUrl(), launcherTier() + QStringLiteral("_zh"));
}

QString Settings::guiVersionInfoUrl()
{
    return QStringLiteral("https://") + EditionConfig::instance().launcherWebHost + QStringLiteral("/version.json");
}

QString Settings::launcherApiUrl(const QString &path)
{
    // Adds the slashes on both sides of path, so it should be passed without one at either end.
    return QStringLiteral("https://") + EditionConfig::instance().launcherWebHost + QLatin1Char('/') + path
            + QLatin1Char('/');
}

QString Settings::telemetryGatewayHost()
{
    return EditionConfig::instance().telemetryGatewayHost;
}

bool Settings::isTrustedHost(const QUrl &url)
{
    const QString host = url.host(QUrl::FullyDecoded);
    const EditionConfig &edition = EditionConfig::instance();
    // The first test wants the complete host name, taken from the endpoints in use and the
    // edition's fixed hosts. Only if that fails are the suffixes below tried.
    QStringList own{ hostOf(binariesBaseUrl()), hostOf(protectedIndexBaseUrl()), hostOf(resourcesBaseUrl()),
                     hostOf(versionFilesBaseUrl()) };
    for (const QString &fixed : edition.fixedContentHosts)
        own.append(hostOf(QStringLiteral("https://") + fixed));
    if (own.contains(host, Qt::CaseInsensitive))
        return true;
    for (const QString &suffix : edition.trustedDomainSuffixes) {
        // A plain text comparison: a suffix that begins with a dot matches only names below that
        // domain, while one without it would also match longer names that merely end alike.
        if (host.endsWith(suffix, Qt::CaseInsensitive))
            return true;
    }
    return false;
}

// ---- servers ------------------------------------------------------------------------

void Settings::initializeServers()
{
    QFile file(EditionConfig::instance().serverList);
    if (!file.open(QIODevice::ReadOnly)) {
        // Returning here means that no registry is created, so the methods further down give their
        // answers for the case without managers.
        qWarning() << "Couldn't open servers.json";
        return;
    }
    // Text that is not valid JSON gives an empty object, so the load goes on as with an empty
    // list; extra servers from the command line are still added.
    loadServerList(QJsonDocument::fromJson(file.readAll()).object());
}

// Each step needs the one before: main servers and extra servers are collected, the order is
// completed, stored test servers are checked against that order, and only then are managers made
// with their enabled state.
void Settings::loadServerList(const QJsonObject &object)
{
    QJsonObject servers = object.value(QStringLiteral("servers")).toObject();
    QJsonArray order = object.value(QStringLiteral("order")).toArray();
    const QJsonArray mainServers = object.value(QStringLiteral("main-servers")).toArray();

    // A key names the server's client folder and its files in the shared
    // cache: one that is not a plain name would reach past them, so its
    // server is left out altogether.
    QStringList refused;
    // The refused list serves the log alone: a bad key that occurs in several places is reported
    // once.
    const auto usable = [&refused](const QString &key) {
        if (isPlainName(key))
            return true;
        if (!refused.contains(key)) {
            refused.append(key);
            qWarning() << "Server key" << key << "is not a plain name; the server is left out";
        }
        return false;
    };

    for (const QJsonValue &server : mainServers) {
        if (!usable(server.toString()))
            continue;
        // Kept twice: the list preserves the order for defaultServerName(), the set answers
        // isMainServer() quickly.
        m_mainServers.append(server.toString());
        m_mainServerSet.insert(server.toString());
    }

    QStringList enabled;
    for (const QString &name : qAsConst(m_extraTestServers)) {
        if (!usable(name))
            continue;
        // Goes to the end of the order. A name that is listed already keeps its earlier place,
        // since the merge below ignores repeats.
        order.append(name);
        enabled.append(name);
        // A server that the file does not describe gets an entry built from its name: "FOO" is
        // displayed as "Foo", and its host is the edition's pattern filled with "foo".
        if (!servers.contains(name)) {
            const QString displayName = name.isEmpty() ? QString() : name.left(1).toUpper() + name.mid(1).toLower();
            servers.insert(name, QJsonObject{ { QStringLiteral("displayName"), displayName },
                                              { QStringLiteral("server"),
                                                EditionConfig::instance().serverHostPattern.arg(name.toLower()) } });
        }
    }
    // Sets beside the lists: a list of thousands of servers is read in one
    // pass, not one pass per server.
    QSet<QString> listed(m_serverOrder.cbegin(), m_serverOrder.cend());
    // The first occurrence wins: the order a, b with the extra servers a, c gives a, b, c. Servers
    // from an earlier load are in the set already, so a repeated load only appends new ones.
    for (const QJsonValue &entry : qAsConst(order)) {
        const QString key = entry.toString();
        if (usable(key) && !listed.contains(key)) {
            listed.insert(key);
            m_serverOrder.append(key);
        }
    }
    QSet<QString> enabledSet(enabled.cbegin(), enabled.cend());
    for (const QString &stored : qAsConst(m_enabledTestServers)) {
        // Drops stored names that are no longer in the list, and those already added as extra
        // servers.
        if (listed.contains(stored) && !enabledSet.contains(stored)) {
            enabled.append(stored);
            enabledSet.insert(stored);
        }
    }
    // Extra servers from the command line are part of this list now, so the next saveSettings()
    // stores them as well.
    m_enabledTestServers = enabled;
    updateEnabledServers();

    // A registry from an earlier load is kept with its managers; the loop below then adds only
    // what is missing.
    if (!m_servers)
        m_servers.reset(ServerRegistry::create());
    if (!m_servers) {
        qWarning() << "This program has no server managers";
        return;
    }
    for (auto it = servers.begin(); it != servers.end(); ++it) {
        // A key seen twice keeps its first manager.
        if (!usable(it.key()) || m_servers->contains(it.key()))
            continue;
        // A QJsonObject is walked in key order, so this is not the display order. A server that is
        // described but not in the order gets a manager too, yet does not show up in the lists
        // built from m_serverOrder.
        m_servers->add(it.key(), it.value().toObject(),
                       m_mainServerSet.contains(it.key()) || enabledSet.contains(it.key()));
    }
}

bool Settings::isMainServer(const QString &key) const
{
    return m_mainServerSet.contains(key);
}

QStringList Settings::enabledTestServers() const
{
    // The skip option hides the choice without clearing it, so a run with that option can save the
    // settings and the user's test servers survive.
    return m_skipTestServers ? QStringList() : m_enabledTestServers;
}

void Settings::setEnabledTestServers(const QStringList &servers)
{
    m_enabledTestServers.clear();
    // Walking the server order and not the argument puts the result in display order, without
    // duplicates or unknown names.
    for (const QString &key : qAsConst(m_serverOrder)) {
        // A server without a manager cannot be switched, so it does not count as chosen; without a
        // registry the list ends up empty.
        if (!m_servers || !m_servers->contains(key))
            continue;
        if (servers.contains(key)) {
            m_servers->setEnabled(key, true);
            m_enabledTestServers.append(key);
        } else {
            // A main server stays enabled even when it is not among the chosen ones.
            m_servers->setEnabled(key, isMainServer(key));
        }
    }
    // Before the signal, so that receivers asking for enabledServers() get the new list.
    updateEnabledServers();
    emit serverListChanged();
}

// Kept up to date by everything that changes the list, the main servers,
// the chosen test servers or the skip option: the refresh cycle and the
// scheduler ask for it at every step.
void Settings::updateEnabledServers()
{
    // Taken through the method so that the skip option applies. With the order a, b, c, d, the
    // main server c and the test servers d, a, the result is a, c, d; with the option set it is c
    // alone.
    const QStringList tests = enabledTestServers();
    const QSet<QString> testSet(tests.cbegin(), tests.cend());
    m_enabledServers.clear();
    for (const QString &key : qAsConst(m_serverOrder)) {
        if (m_mainServerSet.contains(key) || testSet.contains(key))
            m_enabledServers.append(key);
    }
}

QStringList Settings::enabledServers() const
{
    return m_enabledServers;
}

QString Settings::defaultServerName() const
{
    // Without a main server the result is a placeholder and not an empty string, so a non-empty
    // name does not prove that a server exists.
    return m_mainServers.isEmpty() ? QStringLiteral("error-no-server") : m_mainServers.first();
}

ServerManager *Settings::serverManager(const QString &key) const
{
    // Null while there is no registry, so callers have to test the result.
    return m_servers ? m_servers->server(key) : nullptr;
}

bool Settings::hasRunningClients() const
{
    if (!m_servers)
        return false;
    // Asks about all servers in the order and not just the enabled ones, because a client may
    // still be running after its server was switched off.
    for (const QString &key : m_serverOrder) {
        if (m_servers->hasRunningProcesses(key))
            return true;
    }
    return false;
}

// Does not set m_currentServerName, on which the three methods below depend.
void Settings::activateServer(const QString &key)
{
    if (m_servers)
        m_servers->activate(key);
}

float Settings::currentServerDownloadSpeed() const
{
    // -1 is also the registry's answer for an unknown server, so callers need a single test, and 0
    // remains a real speed.
    return m_servers && !m_currentServerName.isEmpty() ? m_servers->downloadSpeed(m_currentServerName) : -1.0f;
}

QString Settings::currentServerBuild() const
{
    return m_servers && !m_currentServerName.isEmpty() ? m_servers->currentBuild(m_currentServerName) : QString();
}

qint64 Settings::currentServerBytesDownloaded() const
{
    return m_servers && !m_currentServerName.isEmpty() ? m_servers->bytesDownloaded(m_currentServerName) : 0;
}

QString Settings::wineEnvFolder() const
{
    // The default is worked out at each call, so it follows a change of the cache folder as long
    // as no folder of its own is set.
    return m_wineEnvFolder.isEmpty() ? m_sharedCacheFolder + QStringLiteral("/wineenv") : m_wineEnvFolder;
}

// ---- links between instances ----------------------------------------------------------

void Settings::registerProtocolHandler()
{
    qDebug() << "Registering protocol handler";
    // Written for the current user at each start, so after the program has moved, links lead to
    // the new place once it has been started there.
    Platform::Settings classes(QStringLiteral("HKEY_CURRENT_USER\\Software\\Classes\\orvanonline"));
    classes.setValue(QStringLiteral("URL Protocol"), QString());
    // The command must hold the literal text %1, which the system replaces with the link. It is
    // passed in as the second value because in the pattern it would be filled with the program's
    // path; the single arg() call does not fill it again.
    classes.setValue(QStringLiteral("shell/open/command/."),
                     QStringLiteral("\"%1\" \"%2\"").arg(QDir::toNativeSeparators(QCoreApplication::applicationFilePath()),
                                                         QStringLiteral("%1")));
}

QUrlQuery Settings::protocolLinkFromArguments() const
{
    // Uses the arguments given to initializeFromArgs(), or the application's own if that has not
    // run.
    return protocolLinkFromArguments(m_arguments.isEmpty() ? QCoreApplication::arguments() : m_arguments);
}

QUrlQuery Settings::protocolLinkFromArguments(const QStringList &arguments)
{
    // The first link wins. The result is empty both when there is no link and when the link has no
    // query, so a caller cannot tell these apart.
    for (const QString &argument : arguments) {
        if (argument.startsWith(linkScheme, Qt::CaseSensitive))
            return QUrlQuery(QUrl(argument, QUrl::TolerantMode));
    }
    return QUrlQuery();
}

void Settings::sendProtocolMessage(const QUrlQuery &query)
{
    auto *socket = new QLocalSocket(this);
    // deleteLater() waits for the event loop, because the socket is still running its own code
    // when it emits this signal.
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    connect(socket, &QLocalSocket::errorOccurred, this, &Settings::onProtocolSocketError);

    QByteArray message;
    {
        QDataStream out(&message, QIODevice::WriteOnly);
        // Fixes the format, so that two processes built with different Qt versions read the
        // message alike.
        out.setVersion(QDataStream::Qt_5_12);
        out << query.query();
    }
    // The query can carry a sign-in code: it never reaches the log.
    qDebug() << "Sending " << "to" << Launcher::protocolServerName;
    socket->connectToServer(launcherSocketPath(Launcher::protocolServerName), QIODevice::ReadWrite);
    socket->write(message);
    // Blocks the calling thread for up to 30 seconds, so that the message is handed over before
    // the connection is closed.
    socket->waitForBytesWritten(30000);
    socket->disconnectFromServer();
}

void Settings::onProtocolSocketError(QLocalSocket::LocalSocketError socketError)
{
    // The failure goes to the log only; sendProtocolMessage() returns nothing, so its caller does
    // not learn of it.
    qDebug() << "Unable to send protocol to main process server." << socketError;
}
