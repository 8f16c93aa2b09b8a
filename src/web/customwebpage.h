#ifndef LAUNCHER_CUSTOMWEBPAGE_H
#define LAUNCHER_CUSTOMWEBPAGE_H

#include "core/userlist.h"

#include <QList>
#include <QPointer>
#include <QQueue>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QUrlQuery>
#include <QWebEnginePage>

#include <functional>
#include <memory>

class AttachedProcess;
class LoginWebEngineView;
class QJsonObject;
class QWebEngineView;
class ServerManager;
class SocketHandler;

// One launch request of the web page, held until it is handed to the
// server's manager (after its launch ticket arrived, on the ticket path).
struct LaunchArgs
{
    QString server;
    QString token;
    QString refreshToken;
    QString settingsProfile;
    QString username;
    qint32 userId = 0;
    QString sdkuid;
    QString ticket;
    // Monotonic nanoseconds: when queued, then when its ticket was asked for.
    qint64 requestedAt = 0;
};

// The page of the web user interface and of its login and pop-up windows:
// the bridge between the page's JavaScript and the launcher. The page's main
// frame sends commands as console messages "launcher:{json}" (frames inside
// it cannot); the launcher answers by running small scripts in the page,
// queued until the page has announced itself with "javascriptReady".
class CustomWebPage : public QWebEnginePage
{
    Q_OBJECT
public:
    explicit CustomWebPage(QObject *parent = nullptr);
    // A child page (login window, pop-up) whose commands run on parentPage.
    CustomWebPage(CustomWebPage *parentPage, QObject *parent);
    ~CustomWebPage() override;

    void executeJavaScript(const QString &script);
    void handleCommand(const QString &json, CustomWebPage *source);

    void showErrorMessage(QString title, QString message, int timeout);
    void showUiNotification(QString title, QString message, int timeout);
    void setProgress(QString server, float progress, QString message);
    void setPlayable(const QString &server, bool playable);
    void setSettings();
    void setDeviceId(const QString &deviceId);
    void profilelist(QString server);

    UserList runWebShutdownProcess();

    // Publisher SDK answers.
    void onTicketReceived(const QString &ticket, const QString &uid);
    void onUserTicket(const QString &ticket);
    void sendSauthCode(const QString &json);
    void setIsLoginWindowOpen(bool open);
    void setCompactResult(int result);

    QWebEnginePage *openLoginWindow();
    void closeLoginWindow();

    bool isChild() const { return isChildPage; }
    CustomWebPage *parentWebPage() const { return parentPage.data(); }
    LoginWebEngineView *loginWindow() const { return loginView; }
    QList<QWebEngineView *> popups() const { return popupViews; }
    bool isJavascriptLoaded() const { return javascriptLoaded; }
    QStringList queuedScripts() const { return pendingScripts; }
    const LaunchArgs *pending() const { return pendingLaunch.get(); }
    int launchQueueSize() const { return launchQueue.size(); }
    QSet<AttachedProcess *> processes() const { return runningProcesses; }
    QList<ServerUsers> pinnedUsers() const { return pinned; }
    QList<ServerUsers> notPinnedUsers() const { return notPinned; }

    // Value between backquotes in a script: backslash, backquote and dollar
    // sign escaped.
    static QString escapeTemplate(const QString &value);
    // fmt with %1, %2, ... replaced in one pass (a value holding "%2" stays).
    static QString format(const QString &fmt, const QStringList &values);
    // Name of the function a script calls, for the log: values stay out.
    static QString scriptName(const QString &script);
    // Commands are taken only from pages of the launcher web host.
    static bool isLauncherWebOrigin(const QUrl &url);
    static bool isTrustedChildOrigin(const QUrl &url);

    // How a request reaches its server's manager; tests replace it.
    using PlayFunction = std::function<void(ServerManager *, const LaunchArgs &)>;
    static void setPlayFunction(PlayFunction function);
    // The monotonic clock of the launch queue, nanoseconds; tests move it.
    static void setClock(std::function<qint64()> clock);
    // How long the shutdown question waits for the page.
    static int webShutdownTimeoutMs() { return 3000; }

signals:
    void webShutdownFinished();

public slots:
    void onSsoCodeReceived(QString query);

protected:
    QWebEnginePage *createWindow(WebWindowType type) override;
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString &message, int lineNumber,
                                  const QString &sourceID) override;
    bool certificateError(const QWebEngineCertificateError &error) override;
    bool acceptNavigationRequest(const QUrl &url, NavigationType type, bool isMainFrame) override;

protected slots:
    void onLoadStarted();
    void onLoadFinished(bool ok);
    void onProcessStarted(ServerManager *server, AttachedProcess *process);
    void onProcessFinished(AttachedProcess *process, int exitCode);
    void onProcessFailedToStart(QString username, bool shouldRequeue);
    void onServerReady(ServerManager *server);
    // A failed refresh or copy, or a reset build: the Play button goes.
    void onServerReadyLost(ServerManager *server);
    void onServerUpdateStarted(ServerManager *server);
    void onServerUpdateFailed(ServerManager *server, int error, QString msg);
    void onServerUpdateProgress(ServerManager *server, float progress, QString msg);
    void onServerUpdateEnded(ServerManager *server, bool changesMade);
    void onServerVersionUpdate(ServerManager *server, QString version);
    void onWineProgressUpdate(float progress, QString msg);
    void onWineStartUpdate();
    void onTextMessageReceived(QString message);
    void onDeviceIdAllocated(QString deviceId);
    void onLoginWindowLoadFinished(bool ok);

private:
    friend class WebGui;
    void connectSignals();
    void installCommandGuard();
    void handleJavascriptReady();
    void launchOrvan(LaunchArgs *args);
    void launchOrvanWithTicket(std::unique_ptr<LaunchArgs> args);
    void clearPendingLaunch();
    AttachedProcess *findProcess(const QString &server, const QString &username) const;
    void settingResult(int result, const QString &server, const QString &name);
    void setClientVersion(const QString &server, const QString &build);
    void sendDownloadStatus(const QString &type, const QString &server, const QString &message = QString());
    void sendOsInformationToAnalytics();
    void replySsoCode(const QUrlQuery &query);
    void openUrlInSystemBrowser(const QUrl &url, const QString &medium);
    void handleAnalyticsCommand(const QString &cmd, const QJsonObject &object);
    void handleProfileCommand(const QString &cmd, const QJsonObject &object);
    void handleToolCommand(const QString &cmd, const QJsonObject &object);
    QString urlWithoutQuery() const;

    bool javascriptLoaded = false;
    QStringList pendingScripts;
    QSet<AttachedProcess *> runningProcesses;
    QList<QWebEngineView *> popupViews;
    std::unique_ptr<SocketHandler> socketHandler;
    bool isChildPage = false;
    QList<ServerUsers> pinned;
    QList<ServerUsers> notPinned;
    bool startupUserListSent = false;
    QString loadStartUrl;
    qint64 loadTimerStart = 0;
    LoginWebEngineView *loginView = nullptr;
    std::unique_ptr<LaunchArgs> pendingLaunch;
    QQueue<LaunchArgs *> launchQueue;
    QPointer<CustomWebPage> parentPage;
    // Written by the main frame's console before each command; see
    // installCommandGuard.
    QString commandMarker;
};

#endif // LAUNCHER_CUSTOMWEBPAGE_H
