/*
 * Declares one QObject that holds the launcher's options in memory and hands them to the rest of
 * the program. Most getters and setters are inline and touch one member, so a setter by itself
 * emits no signal and writes nothing to disk; storing the values is the job of saveSettings().
 * Before initialize() and initializeFromArgs() have run, getters return the defaults written
 * beside the fields. The server lists, the registry of managers and the command-line flags live in
 * the same object, so start-up order decides what a reader sees. Other objects learn of changes
 * through the signals, which need an explicit emit.
 */
#ifndef LAUNCHER_SETTINGS_H
#define LAUNCHER_SETTINGS_H

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QLocalSocket>
#include <QMap>
#include <QObject>
#include <QSet>
#include <QSize>
#include <QStringList>
#include <QUrl>
#include <QUrlQuery>
#include <QVariantMap>

#include <memory>

// Forward declarations suffice here because the class holds these types only by pointer. Code that
// calls into one of them must include its header itself.
class QCoreApplication;
class QTranslator;
class OnlineState;
class ServerManager;
class ServerRegistry;
class WineManager;
// The class shares its exact name with a method of Settings. Inside Settings the method hides the
// type, so each use there has to be spelled "class browserBreakoutFilter" or it would not compile.
class browserBreakoutFilter;

// The launcher's process-wide hub of configuration: the persisted settings of
// the per-user store, the shared cache folder, the command line, the
// edition's service addresses and server list, and the machine and journey
// identity. Created on first use and never destroyed.
class Settings : public QObject
{
    Q_OBJECT
public:
    // Public beside instance(), so separate objects can exist. Each has its own copy of the
    // members and shares nothing with the program's object through them. A parent, if given,
    // deletes the object by the usual QObject rule, so such an object must be on the heap.
    explicit Settings(QObject *parent = nullptr);
    // The program's own object is never destroyed; others (tests) release
    // their server managers and translator here.
    ~Settings() override;

    static Settings *instance();

    // ---- start-up -------------------------------------------------------
    void initialize();
    // Parses the application's arguments; unknown options and help end the
    // process with the parser's text.
    void initializeFromArgs(const QCoreApplication &application);
    void initializeFromArgs(const QStringList &arguments);
    void logStartup(const QDateTime &startTime);
    QString defaultSharedCacheFolder() const;
    void setupTranslator();
    bool isOnline() const;

    // ---- the saved settings --------------------------------------------
    void saveSettings();
    void fillMap(QVariantMap &map) const;
    void marshalJsonForWeb(QVariantMap &map) const;
    QJsonObject marshalSettingsToWeb() const;
    void receiveSettingsFromWeb(const QJsonObject &settings);
    // Being const, this cannot update m_language; the caller has to keep the returned value.
    QString detectLanguage(const QString &stored) const;
    void requestServerList();
    void requestLauncherRefresh();

    QString sharedCacheFolder() const { return m_sharedCacheFolder; }
    // Assigns and nothing more: the folder is not checked or created here, and nothing is emitted.
    void setSharedCacheFolder(const QString &folder) { m_sharedCacheFolder = folder; }
    int launcherType() const { return m_launcherType; }
    // Accepts any int without a range check, so the caller must pass a valid type.
    void setLauncherType(int type) { m_launcherType = type; }
    QString launcherTier() const;
    QString language() const { return m_language; }
    static QString launcherLogFolder();
    QString clientLogsFolder() const { return m_clientLogsFolder; }
    bool useProxy() const { return m_useProxy; }
    void setUseProxy(bool use);
    bool shouldDownloadEverything() const { return m_shouldDownloadEverything; }
    void setShouldDownloadEverything(bool value) { m_shouldDownloadEverything = value; }
    bool runClientsWithLogging() const { return m_runClientsWithLogging; }
    void setRunClientsWithLogging(bool value) { m_runClientsWithLogging = value; }
    bool runClientsWithDx12() const { return m_runClientsWithDx12; }
    void setRunClientsWithDx12(bool value) { m_runClientsWithDx12 = value; }
    bool shouldMinimizeToTray() const { return m_shouldMinimizeToTray; }
    void setShouldMinimizeToTray(bool value) { m_shouldMinimizeToTray = value; }
    bool ignoreCertErrors() const { return m_ignoreCertErrors; }
    void setIgnoreCertErrors(bool value) { m_ignoreCertErrors = value; }
    bool enableHighDpiScaling() const { return m_enableHighDpiScaling; }
    void setEnableHighDpiScaling(bool value) { m_enableHighDpiScaling = value; }
    bool enableHardwareRendering() const { return m_enableHardwareRendering; }
    void setEnableHardwareRendering(bool value) { m_enableHardwareRendering = value; }
    // The thread count itself. The index methods that follow deal in positions instead, so the two
    // numbers must not be interchanged.
    int resManThreadCount() const { return m_resManThreadCount; }
    int resManThreadCountIndex() const;
    void setResManThreadCountIndex(int index);
    QStringList resManThreadCountChoices() const;
    QStringList launcherTypeDisplayNames() const;
    QString installerProvider() const { return m_installerProvider; }
    QByteArray installerJourneyId() const { return m_installerJourneyId; }
    QByteArray machineHash() const { return m_machineHash; }
    bool isFirstRun() const { return m_firstRun; }
    bool ticketLogin() const { return m_ticketLogin; }
    void setTicketLogin(bool value) { m_ticketLogin = value; }
    // Only records the name; it does not go through activateServer().
    void setCurrentServerName(const QString &name) { m_currentServerName = name; }
    // A constant with no field behind it, so a caller's branch for false never runs.
    bool captureClientOutput() const { return true; }

    // The three sizes share the height 660, so going from login to default size changes only the
    // width, from 582 to 1184. The minimum must not be applied to the login window: 900 exceeds
    // 582, and Qt would widen it.
    static QSize defaultWindowSize() { return QSize(1184, 660); }
    static QSize minimumWindowSize() { return QSize(900, 660); }
    static QSize loginWindowSize() { return QSize(582, 660); }

    // ---- identity and first-use records ---------------------------------
    void setFirstClientLaunchTimestamp(const QString &server);
    void storeMachineHash();
    QString sarnikDeviceId() const;
    void setSarnikDeviceId(const QString &id);
    // Not const, unlike most of the queries here, so a call may change the object; do not assume
    // it can be repeated freely.
    bool shouldRestoreWindowGeometry();

    // ---- command line ----------------------------------------------------
    bool skipVersionCheck() const { return m_skipVersionCheck; }
    void setSkipVersionCheck(bool value) { m_skipVersionCheck = value; }
    bool verifyAfterRefresh() const { return m_verifyAfterRefresh; }
    bool exitAfterRefresh() const { return m_exitAfterRefresh; }
    bool disableWebGui() const { return m_disableWebGui; }
    bool isUpdating() const { return m_updating; }
    bool debugZevkit() const { return m_debugZevkit; }
    bool disableGuard() const { return m_disableGuard; }
    QString clientArgs() const { return m_clientArgs; }
    QString startupServer() const { return m_startupServer; }
    QString forceVersion() const;
    QString staticUiVersion() const;
    QStringList extraTestServers() const { return m_extraTestServers; }
    static bool isOnMakerDomain();
    static bool isOnPartnerDomain();
    bool isDevelopmentPermitted() const;

    // ---- endpoints -------------------------------------------------------
    static QString launcherVersion();
    QString launcherTypeName() const;
    static QString binariesBaseUrl();
    static QString resourcesBaseUrl();
    static QString protectedIndexBaseUrl();
    static QString versionFilesBaseUrl();
    static QString launcherIndexUrl(const QString &version);
    QString versionCheckUrl() const;
    static QString guiVersionInfoUrl();
    static QString launcherApiUrl(const QString &path);
    static QString telemetryGatewayHost();
    static bool isTrustedHost(const QUrl &url);
    // The break-out filter of the web pages (owned), made on first use:
    // Settings itself exists before the application object.
    class browserBreakoutFilter *browserBreakoutFilter() const;

    // ---- servers ---------------------------------------------------------
    void initializeServers();
    void loadServerList(const QJsonObject &object);
    // Returns a list by value, cheap through Qt's implicit sharing. A caller can keep iterating
    // over its copy even if the server list is reloaded meanwhile.
    QStringList serverNames() const { return m_serverOrder; }
    QStringList mainServers() const { return m_mainServers; }
    bool isMainServer(const QString &key) const;
    QStringList enabledTestServers() const;
    void setEnabledTestServers(const QStringList &servers);
    QStringList enabledServers() const;
    QString defaultServerName() const;
    // The pointer is borrowed: Settings releases its managers on destruction, so callers must not
    // delete it or keep it longer than this object.
    ServerManager *serverManager(const QString &key) const;
    bool hasRunningClients() const;
    void activateServer(const QString &key);
    float currentServerDownloadSpeed() const;
    QString currentServerBuild() const;
    qint64 currentServerBytesDownloaded() const;

    // ---- Wine (no manager in this edition) ------------------------------
    WineManager *wineManager() const { return m_wineManager; }
    QString wineEnvFolder() const;
    QString wineVersion() const { return m_wineVersion; }
    QString wineBranch() const { return m_wineBranch; }
    QString wineDebug() const { return m_wineDebug; }
    int wineVideoMemorySize() const { return m_wineVideoMemorySize; }
    bool wineRetinaMode() const { return m_wineRetinaMode; }
    bool useDevelopmentWine() const { return m_useDevelopmentWine; }
    // Nothing in this edition changes them; the Wine manager's tests do.
    void setWineVersion(const QString &version) { m_wineVersion = version; }
    void setWineBranch(const QString &branch) { m_wineBranch = branch; }
    void setWineDebug(const QString &debug) { m_wineDebug = debug; }
    void setWineVideoMemorySize(int size) { m_wineVideoMemorySize = size; }
    void setWineRetinaMode(bool retina) { m_wineRetinaMode = retina; }

    // ---- links between instances ----------------------------------------
    void registerProtocolHandler();
    // The query of the first argument that begins with "orvanonline://".
    QUrlQuery protocolLinkFromArguments() const;
    // Works on the list passed in and needs no Settings object, so calling it does not create the
    // shared one.
    static QUrlQuery protocolLinkFromArguments(const QStringList &arguments);
    void sendProtocolMessage(const QUrlQuery &query);

signals:
    void settingsChanged();
    void serverListChanged();
    void showServerList();
    void refreshLauncher();
    void clientSettingsProfilesChanged(QString servername);
    // A signal despite its setter-like name: calling it stores no height, and with no slot
    // connected it has no effect.
    void setTitleBarHeight(int height);
    void startRefreshCycle();
    void deviceIdAllocated(QString deviceId);

public slots:
    void onOnlineStateChanged(bool isOnline);
    // The error enum is nested in QLocalSocket and cannot be forward declared, which is why the
    // full header is included above.
    void onProtocolSocketError(QLocalSocket::LocalSocketError socketError);

private:
    // m_enabledServers is derived data and goes stale when the server order or the choice of test
    // servers changes. With the order a, b, c and b not enabled, it should hold a, c.
    void updateEnabledServers();

    QString m_sharedCacheFolder;
    int m_launcherType = 0;
    QStringList m_tierNames;
    QString m_language;
    QString m_clientLogsFolder;
    bool m_useProxy = false;
    bool m_shouldDownloadEverything = false;
    bool m_runClientsWithLogging = false;
    bool m_runClientsWithDx12 = false;
    bool m_shouldMinimizeToTray = false;
    bool m_ignoreCertErrors = false;
    bool m_enableHighDpiScaling = false;
    bool m_enableHardwareRendering = false;
    QStringList m_enabledTestServers;
    // Zero until a value is loaded or chosen, so an early reader must not take it for a usable
    // count.
    int m_resManThreadCount = 0;
    QString m_installerProvider;
    bool m_firstRun = false;
    QByteArray m_installerJourneyId;
    QByteArray m_machineHash;
    // The only flag in this class that starts as true.
    bool m_ticketLogin = true;
    QString m_currentServerName;

    QStringList m_mainServers;
    // A hashed set has fast lookup but no order, while mainServers() returns the ordered list. A
    // change to one has to be made in the other as well.
    QSet<QString> m_mainServerSet;
    QStringList m_serverOrder;
    // The enabled ones of m_serverOrder, in its order.
    QStringList m_enabledServers;
    QStringList m_extraTestServers;
    // ServerRegistry is incomplete in this header, and unique_ptr needs the full type to delete
    // it. The constructor and destructor must therefore stay defined in a source file that
    // includes the registry's header.
    std::unique_ptr<ServerRegistry> m_servers;

    WineManager *m_wineManager = nullptr;
    // Mutable so that the const accessor can create the filter on its first call; null until then.
    mutable class browserBreakoutFilter *m_browserBreakoutFilter = nullptr;
    QString m_wineEnvFolder; // nothing sets it in this edition
    QString m_wineVersion;
    QString m_wineBranch;
    QString m_wineDebug;
    int m_wineVideoMemorySize = 0;
    bool m_wineRetinaMode = false;
    bool m_useDevelopmentWine = false;

    // Of the flags in this group, only this one has a public setter.
    bool m_skipVersionCheck = false;
    bool m_verifyAfterRefresh = false;
    bool m_exitAfterRefresh = false;
    bool m_skipTestServers = false;
    bool m_disableWebGui = false;
    bool m_updating = false;
    bool m_debugZevkit = false;
    bool m_disableGuard = false;
    bool m_devMode = false;
    QString m_clientArgs;
    QString m_startupServer;
    QString m_uiVersion;
    QString m_forceVersion;
    QStringList m_arguments;

    // Qt does not take ownership of an installed translator, so it must stay alive as long as its
    // texts are needed.
    QTranslator *m_translator = nullptr;
    // Null until assigned, so code that reads it has to allow for a call that comes earlier.
    OnlineState *m_onlineState = nullptr;
};

#endif // LAUNCHER_SETTINGS_H
