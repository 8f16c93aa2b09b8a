#ifndef LAUNCHER_MAINWINDOW_H
#define LAUNCHER_MAINWINDOW_H

#include "system/clientprocessinfo.h"
#include "ui/windowutils.h"

#include <QDateTime>
#include <QMap>
#include <QPair>
#include <QPointer>
#include <QWidget>

#include <functional>

class AttachedProcess;
class ConnectionChecker;
class InstanceMessageServer;
class ProtocolReceiver;
class QDialog;
class QMenu;
class QSplashScreen;
class QStackedLayout;
class QSystemTrayIcon;
class QTimer;
class ServerManager;
class SimpleGui;
class Task;
class TitleBar;
class WebGui;

// The launcher's one top-level window. Its construction decides whether this
// process is the only launcher: a second one hands over to the first and
// ends inside the constructor with exit code 2. It owns the menu and the
// tray icon, drives the refresh cycle over the servers and keeps the table
// of the game clients that run.
class MainWindow : public QWidget
{
    Q_OBJECT
public:
    explicit MainWindow(QSplashScreen *splash, QWidget *parent = nullptr);
    ~MainWindow() override;

    void refresh();
    // The menu's and the web page's refresh: a cycle, and the page loaded
    // anew.
    void refreshAndReload();
    void restoreMainWindow();
    void setActiveWindow();

    bool createWebGui();
    QWidget *setContentWidget(QWidget *widget);
    QMenu *createMenu();
    void createTrayIcon(QMenu *menu);
    void showSimpleGui(QMenu *menu, const QString &footerText);
    void showSettingsDialog();
    void showMigrateSettingsDialog();
    void startSkivlog();

    // The answers to the two messages of other launcher instances; true when
    // handled.
    bool handleInstanceMessage(unsigned message, qint64 wParam, qint64 lParam, qint64 *result);

    // The resize code of a point (window coordinates of the same system as
    // windowRect): 13, 12, 14 along the top 6 pixels (left, middle, right),
    // 10 and 11 along the left and right 6 pixels, 16, 15, 17 along the
    // bottom; 0 inside.
    static int hitTest(const QRect &windowRect, const QPoint &point);
    // The pixels of the top 14 rows of rect that lie on the screens'
    // available areas (overlapping screens count twice).
    static int visibleTopPixels(const QRect &rect, const QList<QRect> &availableGeometries);
    int visibleTopPixels(const QRect &rect) const;

    // The headers of the version-files request, in the order they are set.
    QList<QPair<QByteArray, QString>> versionInfoHeaders() const;
    // The version-files reply (empty when the download failed, error then
    // its text): decides whether the launcher must update itself.
    void onVersionInfo(const QByteArray &contents, const QString &error);
    // What the self-update dialog answered: 1 when the updater was started.
    void onSelfUpdateFinished(int result);

    // Every modal dialog of the window runs through this; tests answer.
    static void setDialogRunner(DialogRunner runner);
    // Starts one server's refresh in the cycle (ServerManager::refresh
    // unless set); tests drive the cycle's signals themselves.
    using ServerRefresher = std::function<void(ServerManager *)>;
    static void setServerRefresher(ServerRefresher refresher);
    // Titles the dialog "Orvan" and runs it modally.
    static int runDialog(QDialog *dialog);
    // How the window makes its web content; tests replace it. Null stands
    // for a web UI that could not be created.
    using WebGuiFactory = std::function<WebGui *()>;
    static void setWebGuiFactory(WebGuiFactory factory);

    QMenu *menu() const { return m_menu; }
    SimpleGui *simpleGui() const;
    WebGui *webGui() const { return m_webGui; }
    QSystemTrayIcon *trayIcon() const;
    TitleBar *titleBar() const { return m_titleBar; }
    QList<ClientProcessInfo> processes() const { return m_processes.values(); }
    int clientsStarted() const { return m_clientsStarted; }
    bool refreshInProgress() const { return m_refreshInProgress; }
    QString refreshingServer() const { return m_refreshingServer; }

    void saveProcesses();
    void reconnectExistingProcesses();
    void logShutdown();
    void checkHosts();
    void checkVersion();
    void startSelfUpdate(const QString &version);
    void checkSettingsMigration();
    bool checkSharedCacheIsWritable();
    void refreshServers();
    void rescheduleRefresh();
    void runVerify();

signals:
    void restoreRequested();
    void versionCheckFinished();
    void wineCheckFinished();

protected slots:
    void onServerListChanged();
    void onVersionCheckFinished();
    void onWineCheckFinished();
    void onProcessRequested(ServerManager *server);
    void onProcessStarted(ServerManager *server, AttachedProcess *process);
    void onProcessFinished(AttachedProcess *process, int exitCode);
    void onProgressUpdate(ServerManager *server, float progress, const QString &msg);
    void onEndUpdate(ServerManager *server, bool changesMade);
    void onFailedUpdate(ServerManager *server, int error, const QString &msg);
    void onShowSharedCacheFolder();
    void onShowLauncherLogsFolder();
    void onLoadFinished(bool ok);
    void onWineEndUpdate(int errorCode);
    void onConnectionCheckError(const QString &host, const QString &msg);
    void onConnectionCheckFinished();
    void onVersionInfoDownloadFinished(Task *task);

protected:
    void closeEvent(QCloseEvent *event) override;
    void changeEvent(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // Empty unless a test set them.
    static inline ServerRefresher s_serverRefresher;
    static inline WebGuiFactory s_webGuiFactory;

    void startInstanceMessageServers();
    void disconnectServer(ServerManager *server);

    QStackedLayout *m_layout = nullptr;
    QWidget *m_contentWidget = nullptr;
    WebGui *m_webGui = nullptr;
    QPointer<SimpleGui> m_simpleGui;
    TitleBar *m_titleBar = nullptr;
    QMenu *m_menu = nullptr;
    QMap<AttachedProcess *, ClientProcessInfo> m_processes;
    qint32 m_clientsStarted = 0;
    QString m_launcherVersion;
    QString m_officialVersion;
    bool m_refreshInProgress = false;
    bool m_verifyInProgress = false;
    bool m_closing = false;
    QString m_refreshingServer;
    // Its place in the enabled servers when the walk reached it.
    int m_refreshingPosition = -1;
    // A server's refresh() is under way in refreshServers, and whether it
    // ended inside that call.
    bool m_callingRefresh = false;
    bool m_refreshEndedInCall = false;
    // An update of this cycle failed: the next cycle comes soon.
    bool m_cycleHadFailure = false;
    QPointer<QSystemTrayIcon> m_trayIcon;
    QDateTime m_startTime;
    ConnectionChecker *m_connectionChecker = nullptr;
    QSplashScreen *m_splash = nullptr;
    ProtocolReceiver *m_protocolReceiver = nullptr;
    bool m_quitRequested = false;
    // The next cycle, and the first one after the content has loaded: one
    // of each pending at most.
    QTimer *m_cycleTimer = nullptr;
    QTimer *m_firstRefreshTimer = nullptr;
    // A cycle began since the web UI was made or last reported its load.
    bool m_cycleSinceContent = false;
    InstanceMessageServer *m_areYouMeServer = nullptr;
    InstanceMessageServer *m_restoreServer = nullptr;
};

#endif // LAUNCHER_MAINWINDOW_H
