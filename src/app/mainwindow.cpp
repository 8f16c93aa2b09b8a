/*
 * Runs the frameless main window and the refresh cycle behind it. The constructor claims the
 * single-instance lock, connects the servers and puts up the web UI or the native server list;
 * onLoadFinished then places and shows the window. A cycle is a chain of callbacks: refresh, host
 * check, version check, migration and cache checks, then refreshServers, which takes the enabled
 * servers one by one and arms the timer for the next cycle. m_refreshInProgress keeps a second
 * cycle out meanwhile. Closing either quits or drops the web UI and hides to the tray, and
 * restoreMainWindow builds it again.
 */
#include "app/mainwindow.h"

#include "content/clientsettingsprofiles.h"
#include "content/downloadqueue.h"
#include "content/filemover.h"
#include "content/patchmanager.h"
#include "content/servermanager.h"
#include "core/constants.h"
#include "core/fileutils.h"
#include "core/instancemessages.h"
#include "core/launchermessagebox.h"
#include "core/launcherstore.h"
#include "core/scheduler.h"
#include "core/settings.h"
#include "core/userlist.h"
#include "net/connectionchecker.h"
#include "net/diagnostics.h"
#include "net/downloader.h"
#include "system/attachedprocess.h"
#include "system/processinfo.h"
#include "telemetry/crashhandler.h"
#include "telemetry/eventlogger.h"
#include "telemetry/exceptionlogger.h"
#include "telemetry/logging.h"
#include "telemetry/skivlog.h"
#include "ui/aboutdialog.h"
#include "ui/diagnosenetworkdialog.h"
#include "ui/migratesettingsgui.h"
#include "ui/settingsdialog.h"
#include "ui/simplegui.h"
#include "ui/titlebar.h"
#include "ui/updatedialog.h"
#include "ui/verifiergui.h"
#include "ui/windowfit.h"
#include "ui/windowutils.h"
#include "web/customwebpage.h"
#include "web/protocolreceiver.h"
#include "web/webgui.h"
#include "web/zevkit.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDebug>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QMenu>
#include <QMouseEvent>
#include <QScreen>
#include <QSet>
#include <QSplashScreen>
#include <QStackedLayout>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QUrl>
#include <QWindow>

namespace {
const QString keyGeometry = QStringLiteral("LauncherWindowGeometry");
const QString keyHasMigratedSettings = QStringLiteral("LauncherHasMigratedSettings");
const QString keyLastVerifyTime = QStringLiteral("LauncherLastVerifyTime");
const QString developmentVersion = QStringLiteral("9999999");
const QString sourceFile = QStringLiteral("..\\..\\..\\src\\mainwindow");

constexpr int resizeBorder = 6;
// onLoadFinished wants at least visibilityThreshold pixels of this strip on screen. With 14 rows,
// 4000 pixels mean about 286 columns of the window's top, enough to grab it.
constexpr int visibilityStripHeight = 14;
constexpr int visibilityThreshold = 4000;
constexpr int firstRefreshDelayMs = 300;
constexpr int cacheRetryMs = 120000;
// In milliseconds: 15 minutes when all servers are ready, and 2 minutes after a failure or while
// one is not.
constexpr int allReadyIntervalMs = 900000;
constexpr int notReadyIntervalMs = 120000;
constexpr int wineQuickRetryMs = 5000;
constexpr int wineRetryMs = 120000;
constexpr int verifyAgeDays = 14;
constexpr int developmentLauncherType = 2;

// Turns the codes of hitTest into Qt edges. Code 0, the inside of the window, gives no edges,
// which eventFilter reads as "not a resize".
Qt::Edges edgesOfHitCode(int code)
{
    switch (code) {
    case 10: return Qt::LeftEdge;
    case 11: return Qt::RightEdge;
    case 12: return Qt::TopEdge;
    case 13: return Qt::TopEdge | Qt::LeftEdge;
    case 14: return Qt::TopEdge | Qt::RightEdge;
    case 15: return Qt::BottomEdge;
    case 16: return Qt::BottomEdge | Qt::LeftEdge;
    case 17: return Qt::BottomEdge | Qt::RightEdge;
    default: return Qt::Edges();
    }
}
} // namespace

void MainWindow::setDialogRunner(DialogRunner runner)
{
    ::setDialogRunner(std::move(runner));
}

// Replaces the call of ServerManager::refresh in refreshServers. The replacement has to lead to
// updateEnded or updateFailed as well, or the cycle stops at that server. An empty function brings
// the normal call back.
void MainWindow::setServerRefresher(ServerRefresher refresher)
{
    s_serverRefresher = std::move(refresher);
}

// The leading :: picks the free function; the bare name would find this method again and recurse
// without end. The same holds for setDialogRunner above.
int MainWindow::runDialog(QDialog *dialog)
{
    return ::runDialog(dialog);
}

// createWebGui asks this factory first, but only when it has no web UI yet, so set it before the
// window is constructed. A factory that returns null leads to the native server list.
void MainWindow::setWebGuiFactory(WebGuiFactory factory)
{
    s_webGuiFactory = std::move(factory);
}

MainWindow::MainWindow(QSplashScreen *splash, QWidget *parent)
    : QWidget(parent)
    , m_startTime(QDateTime::currentDateTime())
    , m_splash(splash)
{
    // Without the lock another launcher is already running. This one brings that window forward,
    // hands over a sign-in link from its own arguments and ends. The link is sent only when the
    // other instance was found.
    if (!acquireSingleInstanceLock()) {
        qDebug() << "Does not have SingleLauncherInstanceMutex";
        if (restoreRunningLauncher()) {
            qDebug() << "Found duplicate process";
            const QUrlQuery query = Settings::instance()->protocolLinkFromArguments();
            if (!query.isEmpty())
                Settings::instance()->sendProtocolMessage(query);
        }
        if (m_splash)
            m_splash->close();
        // The log is written out first, since terminateOwnProcess comes right after it. Everything
        // below assumes that the lock is held.
        flushLog();
        terminateOwnProcess(2);
    }
    qDebug() << "Has SingleLauncherInstanceMutex";
    startInstanceMessageServers();
    Settings *settings = Settings::instance();

    // With the window as parent: a timer must not outlive it.
    m_cycleTimer = new QTimer(this);
    m_cycleTimer->setObjectName(QStringLiteral("nextCycle"));
    m_cycleTimer->setSingleShot(true);
    connect(m_cycleTimer, &QTimer::timeout, this, &MainWindow::refresh);
    // A short delay before the first cycle gives the page time to ask for one itself; refresh
    // stops this timer, so the two requests do not lead to two cycles.
    m_firstRefreshTimer = new QTimer(this);
    m_firstRefreshTimer->setObjectName(QStringLiteral("firstRefresh"));
    m_firstRefreshTimer->setSingleShot(true);
    m_firstRefreshTimer->setInterval(firstRefreshDelayMs);
    connect(m_firstRefreshTimer, &QTimer::timeout, this, &MainWindow::refresh);

    // Without a frame there are no system borders to drag, which is why eventFilter and hitTest
    // provide the resizing.
    setWindowFlags(Qt::FramelessWindowHint | Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint);
    // The native window exists from here on. An X11 window has no class
    // style for a drop shadow: the window manager draws what it likes.
    winId();
    keepOnScreen(this);
    setContentsMargins(0, 0, 0, 0);
    m_layout = new QStackedLayout(this);
    // StackAll keeps the title bar and the content visible together; the default mode would show
    // only one of them. The title bar goes in first and so takes index 0, and setContentWidget
    // puts the content at index 1.
    m_layout->setStackingMode(QStackedLayout::StackAll);
    m_layout->setContentsMargins(0, 0, 0, 0);

    m_menu = createMenu();

    m_titleBar = new TitleBar;
    setWindowTitle(tr("Orvan"));
    m_titleBar->setDevelopmentVersion(settings->launcherType() == developmentLauncherType);
    m_titleBar->setMenu(m_menu);
    m_layout->addWidget(m_titleBar);
    // Resizing by the edges: presses anywhere in the window reach the
    // filter, since the title bar and the content cover it.
    qApp->installEventFilter(this);

    // No taskbar progress button: there is no such taskbar here.
    createTrayIcon(m_menu);

    m_launcherVersion = Settings::launcherVersion();

    // A move of the cache folder that a killed run left is finished or
    // undone before anything uses the cache.
    CacheMove::resume();
    qDebug() << "Initializing servers";
    settings->initializeServers();
    // Runs once, after initializeServers has created the managers. Only the lasting signals are
    // connected here; updateEnded and updateFailed are connected per server while refreshServers
    // waits for it.
    for (const QString &name : settings->serverNames()) {
        qDebug() << "Connecting signals for" << name;
        ServerManager *server = settings->serverManager(name);
        if (!server)
            continue;
        connect(server, &ServerManager::processRequested, this, &MainWindow::onProcessRequested);
        connect(server, &ServerManager::processStarted, this, &MainWindow::onProcessStarted);
        connect(server, &ServerManager::updateProgress, this, &MainWindow::onProgressUpdate);
        // Only the main server hands its index to the PatchManager as the base; another server's
        // ready signal must not replace it.
        if (settings->isMainServer(name))
            connect(server, &ServerManager::ready, PatchManager::instance(), &PatchManager::setBaseIndex);
    }
    // This edition has no Wine manager, so its end-of-update signal is
    // never connected and onWineEndUpdate stays idle.

    connect(this, &MainWindow::versionCheckFinished, this, &MainWindow::onVersionCheckFinished);
    // These two signals are sent by the window to itself. They join the steps of the cycle, so
    // each way through the version check ends in the same next step.
    connect(this, &MainWindow::wineCheckFinished, this, &MainWindow::onWineCheckFinished);

    connect(settings, &Settings::serverListChanged, this, &MainWindow::onServerListChanged);
    connect(settings, &Settings::showServerList, this, [this] { showSimpleGui(nullptr, QString()); });
    connect(settings, &Settings::refreshLauncher, this, &MainWindow::refreshAndReload);
    connect(settings, &Settings::startRefreshCycle, this, &MainWindow::refresh);

    setCrashAnnotation(QStringLiteral("state"), QStringLiteral("mainwindow"));

    if (settings->disableWebGui()) {
        qInfo() << "Disabling web gui by request";
        showSimpleGui(m_menu, QString());
        // Called by hand because no page will report a finished load. Without it the window would
        // stay hidden, the splash screen open and the first cycle unstarted. The fallback for a
        // failed web UI below does the same.
        onLoadFinished(true);
    } else if (createWebGui()) {
        QFile styleSheet(QStringLiteral(":/stylesheet.qss"));
        if (styleSheet.open(QIODevice::ReadOnly | QIODevice::Text)) {
            const QString text = QString::fromUtf8(styleSheet.readAll());
            if (!text.isEmpty())
                setStyleSheet(text);
        }
        connect(m_webGui, &WebGui::loadFinished, this, &MainWindow::onLoadFinished);
        m_protocolReceiver = new ProtocolReceiver(this);
        m_webGui->attachProtocolReceiver(m_protocolReceiver);
        connect(m_protocolReceiver, &ProtocolReceiver::readMessage, this, &MainWindow::setActiveWindow);
        // A failed start is only logged: the launcher works on, without links from later starts.
        if (!m_protocolReceiver->startServer())
            qWarning() << "Sign-in links of later launcher starts cannot be received";
    } else {
        ExceptionLogger::logException(QStringLiteral("RuntimeError"), QStringLiteral("Failed to create web gui"),
                                      QStringLiteral("MainWindow::MainWindow"), sourceFile, __LINE__);
        showSimpleGui(m_menu, tr("An exception occurred while creating web GUI - falling back to server list view"));
        onLoadFinished(true);
    }

    // Comes last because it needs the server managers, their connected signals and the web UI, if
    // there is one, to take up clients that are still running.
    reconnectExistingProcesses();
}

// m_webGui and m_simpleGui are released here explicitly. The simple list is created without a
// parent, so the window's own destruction would not take it along.
MainWindow::~MainWindow()
{
    qDebug() << "MainWindow destructor";
    DownloadQueue::endRefreshCycles();
    if (m_protocolReceiver)
        m_protocolReceiver->deleteLater();
    // A host check still running has no parent to take it along.
    delete m_connectionChecker;
    m_connectionChecker = nullptr;
    if (m_webGui) {
        m_webGui->deleteLater();
        m_webGui = nullptr;
    }
    if (m_simpleGui)
        delete m_simpleGui.data();
}

// Both servers share one handler, and the message number tells the requests apart. The handler
// captures this, which is sound because the servers are children of the window. A server that
// cannot listen costs only the contact with other instances.
void MainWindow::startInstanceMessageServers()
{
    const auto handler = [this](unsigned message, qint64 wParam, qint64 lParam, qint64 *result) {
        return handleInstanceMessage(message, wParam, lParam, result);
    };
    m_areYouMeServer = new InstanceMessageServer(Launcher::areYouMeMessageName, handler, this);
    m_restoreServer = new InstanceMessageServer(Launcher::restoreMainWindowMessageName, handler, this);
    for (InstanceMessageServer *server : { m_areYouMeServer, m_restoreServer }) {
        if (!server->listen())
            qWarning() << "Cannot receive messages of other launcher instances:" << server->errorString();
    }
}

// Answers a later launcher start. The first message asks whether a launcher is there and is
// answered with its own number; the second brings the window back and answers 0. False means that
// the message was not handled and result was left alone.
bool MainWindow::handleInstanceMessage(unsigned message, qint64 wParam, qint64 lParam, qint64 *result)
{
    Q_UNUSED(lParam)
    if (message == Launcher::areYouMeMessage) {
        // An instance never finds itself.
        if (wParam == QCoreApplication::applicationPid())
            return false;
        *result = Launcher::areYouMeMessage;
        return true;
    }
    if (message == Launcher::restoreMainWindowMessage) {
        *result = 0;
        restoreMainWindow();
        return true;
    }
    return false;
}

// ---- content, menu and tray -----------------------------------------------

SimpleGui *MainWindow::simpleGui() const
{
    return m_simpleGui;
}

QSystemTrayIcon *MainWindow::trayIcon() const
{
    return m_trayIcon;
}

// Creates the web UI only if there is none and makes it the content either way. restoreMainWindow
// relies on this: after hiding to the tray m_webGui is null and a new one is built, otherwise the
// present one is put back.
bool MainWindow::createWebGui()
{
    if (!m_webGui) {
        m_webGui = s_webGuiFactory ? s_webGuiFactory() : ::createWebGui();
        if (!m_webGui)
            return false;
        // A new page has had no cycle yet, so onLoadFinished has to start one unless the page asks
        // first.
        m_cycleSinceContent = false;
    }
    setContentWidget(m_webGui);
    return true;
}

void MainWindow::refreshAndReload()
{
    // The cycle is started before the reload, so that m_cycleSinceContent is already set when the
    // page has loaded again and onLoadFinished does not start another.
    refresh();
    if (m_webGui && m_webGui->page())
        m_webGui->page()->triggerAction(QWebEnginePage::Reload);
}

// Swaps the widget below the title bar and returns the former one, which is hidden but not
// deleted. Null leaves the window without content, as closeEvent wants it.
QWidget *MainWindow::setContentWidget(QWidget *widget)
{
    QWidget *previous = m_contentWidget;
    if (previous) {
        m_layout->removeWidget(previous);
        previous->hide();
    }
    if (widget) {
        m_layout->insertWidget(1, widget);
        widget->show();
    }
    m_contentWidget = widget;
    return previous;
}

// Builds a new menu on each call, owned by the window. Entries that open a dialog create it on the
// stack, so it is gone when runDialog returns.
QMenu *MainWindow::createMenu()
{
    auto *menu = new QMenu(this);
    menu->addAction(tr("&Server list"), this, [this] { showSimpleGui(nullptr, QString()); });
    menu->addSeparator();
    menu->addAction(tr("Se&ttings..."), this, &MainWindow::showSettingsDialog);
    menu->addAction(tr("Shared &Cache..."), this, [] {
        qDebug() << "VerifierGui opened from menu";
        VerifierGui dialog(false);
        runDialog(&dialog);
    });
    menu->addAction(tr("C&lient Settings..."), this, &MainWindow::showMigrateSettingsDialog);
    menu->addAction(tr("Start Skivlog"), this, &MainWindow::startSkivlog);
    menu->addAction(tr("&Network diagnostics..."), this, [] {
        DiagnoseNetworkDialog dialog;
        runDialog(&dialog);
    });
    QMenu *explorer = menu->addMenu(tr("Show in Explorer"));
    explorer->addAction(tr("Launcher logs"), this, &MainWindow::onShowLauncherLogsFolder);
    explorer->addAction(tr("Shared cache"), this, &MainWindow::onShowSharedCacheFolder);
    menu->addSeparator();
    menu->addAction(tr("&Refresh"), this, &MainWindow::refreshAndReload);
    menu->addSeparator();
    menu->addAction(tr("About..."), this, [] {
        AboutDialog dialog;
        runDialog(&dialog);
    });
    menu->addSeparator();
    menu->addAction(tr("E&xit"), this, [this] {
        // Set before close, because closeEvent runs inside that call and would otherwise follow
        // the minimize-to-tray setting.
        m_quitRequested = true;
        close();
    });
    return menu;
}

void MainWindow::createTrayIcon(QMenu *menu)
{
    m_trayIcon = new QSystemTrayIcon(this);
    m_trayIcon->setIcon(QIcon(QStringLiteral("://images/trayicon.png")));
    m_trayIcon->setContextMenu(menu);
    m_trayIcon->setVisible(true);
    // A single or a double click restores the window. Other reasons, such as the context click
    // that opens the menu, are ignored.
    connect(m_trayIcon, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::DoubleClick || reason == QSystemTrayIcon::Trigger)
            restoreMainWindow();
    });
}

// Creates the list on the first call and only shows it on later ones. The menu and footer text
// therefore count only at creation; later calls pass values that have no effect.
void MainWindow::showSimpleGui(QMenu *menu, const QString &footerText)
{
    if (!m_simpleGui) {
        m_simpleGui = new SimpleGui;
        m_simpleGui->setMenu(menu);
        m_simpleGui->setFooterText(footerText);
    }
    m_simpleGui->showNormal();
}

void MainWindow::showSettingsDialog()
{
    qDebug() << "SettingsDialog opened from menu";
    SettingsDialog dialog;
    runDialog(&dialog);
}

void MainWindow::showMigrateSettingsDialog()
{
    qDebug() << "MigrateSettingsGui opened from menu";
    MigrateSettingsGui dialog;
    runDialog(&dialog);
}

void MainWindow::startSkivlog()
{
    qInfo() << "startSkivlog";
    connectSkivlog();
}

void MainWindow::onShowSharedCacheFolder()
{
    QDesktopServices::openUrl(QUrl::fromLocalFile(Settings::instance()->sharedCacheFolder()));
}

void MainWindow::onShowLauncherLogsFolder()
{
    QDesktopServices::openUrl(QUrl::fromLocalFile(Settings::launcherLogFolder()));
}

void MainWindow::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::LanguageChange) {
        // The tray keeps the menu it has.
        m_menu = createMenu();
        if (m_titleBar)
            m_titleBar->setMenu(m_menu);
        return;
    }
    QWidget::changeEvent(event);
}

// ---- restore, foreground, edges -------------------------------------------

void MainWindow::restoreMainWindow()
{
    qDebug() << "Restoring main window";
    emit restoreRequested();
    // A launcher started without its web UI keeps to the native list.
    if (!Settings::instance()->disableWebGui() && createWebGui())
        connect(m_webGui, &WebGui::loadFinished, this, &MainWindow::onLoadFinished);
    showNormal();
    // A newly built web UI knows of no clients; this tells it about those the window already
    // tracks.
    reconnectExistingProcesses();
}

void MainWindow::setActiveWindow()
{
    qDebug() << "Moving launcher window to foreground";
    raise();
    activateWindow();
    if (QWindow *window = windowHandle())
        window->requestActivate();
}

// Divides the window into a grid of three by three, with outer bands six pixels wide, and returns
// the code of the cell. For a window at (100, 100) of 800 by 600, the point (102, 103) gives 13,
// top left; (897, 400) gives 11, right; the middle gives 0.
int MainWindow::hitTest(const QRect &windowRect, const QPoint &point)
{
    static const int codes[3][3] = { { 13, 12, 14 }, { 10, 0, 11 }, { 16, 15, 17 } };
    const int left = windowRect.left();
    const int top = windowRect.top();
    // One past the last column, and likewise for bottom, hence the "<" in the tests below.
    // QRect::right() would be one less.
    const int right = left + windowRect.width();
    const int bottom = top + windowRect.height();
    const int x = point.x();
    const int y = point.y();
    const int row = (y >= top && y < top + resizeBorder) ? 0 : (y >= bottom - resizeBorder && y < bottom) ? 2 : 1;
    const int column = (x >= left && x < left + resizeBorder) ? 0 : (x >= right - resizeBorder && x < right) ? 2 : 1;
    return codes[row][column];
}

// Sees the events of the whole application, so it first narrows them down to left presses on
// widgets of this window. The position is taken in screen coordinates because the press may land
// on any child widget.
bool MainWindow::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::MouseButtonPress && watched->isWidgetType()) {
        auto *widget = static_cast<QWidget *>(watched);
        auto *mouse = static_cast<QMouseEvent *>(event);
        if (mouse->button() == Qt::LeftButton && widget->window() == this && windowHandle()) {
            const Qt::Edges edges = edgesOfHitCode(hitTest(frameGeometry(), mouse->globalPos()));
            // The press is swallowed only when the system has really begun a resize; otherwise the
            // widget under the pointer gets it as usual.
            if (edges && windowHandle()->startSystemResize(edges))
                return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

// ---- first show -----------------------------------------------------------

int MainWindow::visibleTopPixels(const QRect &rect, const QList<QRect> &availableGeometries)
{
    // Works on a copy cut to the top 14 rows and adds up what each screen shows of it. A window
    // 1000 pixels wide and fully on screen gives 14000; one with only 200 columns on screen gives
    // 2800 and falls below the threshold.
    QRect strip = rect;
    strip.setHeight(visibilityStripHeight);
    int pixels = 0;
    for (const QRect &available : availableGeometries) {
        const QRect visible = available.intersected(strip);
        pixels += visible.width() * visible.height();
    }
    return pixels;
}

// Uses the available areas, which leave out panels and docks: a title bar hidden beneath a panel
// does not count as visible.
int MainWindow::visibleTopPixels(const QRect &rect) const
{
    QList<QRect> areas;
    for (QScreen *screen : QGuiApplication::screens())
        areas.append(screen->availableGeometry());
    return visibleTopPixels(rect, areas);
}

// Places and shows the window, whether or not the page loaded, since ok is ignored: a failed page
// must not leave the user without a window. It runs for each finished load. The position is tried
// in steps: saved geometry, default size centred on the first screen, then minimum size at the
// same centre.
void MainWindow::onLoadFinished(bool ok)
{
    Q_UNUSED(ok)
    Settings *settings = Settings::instance();
    qDebug() << "Device pixel ratio:" << devicePixelRatioF();
    int tallest = 0;
    const QList<QScreen *> screens = QGuiApplication::screens();
    for (QScreen *screen : screens) {
        qDebug() << "Screen" << screen->name() << "Available geometry:" << screen->availableGeometry();
        tallest = qMax(tallest, screen->availableGeometry().height());
    }

    const QSize minimum = Settings::minimumWindowSize();
    const QSize standard = Settings::defaultWindowSize();
    setMinimumSize(minimum);
    // Without any screen the centre falls back to (0, 0).
    const QPoint centre = screens.isEmpty() ? QPoint() : screens.first()->availableGeometry().center();
    const QRect defaultRect(centre.x() - standard.width() / 2, centre.y() - standard.height() / 2, standard.width(),
                            standard.height());
    // Set before the saved geometry is tried, so that a missing or unreadable saved value leaves
    // the window at the default.
    setGeometry(defaultRect);

    if (settings->shouldRestoreWindowGeometry()) {
        const QByteArray saved = launcherStore()->value(keyGeometry).toByteArray();
        qDebug() << "Setting geometry from registry value:" << saved.toHex();
        restoreGeometry(saved);
        if (geometry() == defaultRect)
            qDebug() << "Geometry is still default, either the window has not been moved nor resized or available "
                        "screen area has changed (fewer monitor or lower resolution)";
    }

    QRect rect = geometry();
    qDebug() << "Geometry before visibility test:" << rect;
    // A geometry saved when the minimum was smaller, or one damaged in storage, must not bring up
    // a window below today's minimum.
    if (height() < minimumHeight() || width() < minimumWidth()) {
        qDebug() << "Main window is lower/narrower than minimum. Resetting the window geometry to default.";
        rect = defaultRect;
        setGeometry(rect);
    }

    const int visible = visibleTopPixels(rect);
    // Catches a window saved on a screen that has since gone or shrunk: with its top out of reach,
    // the user could not drag it back.
    if (visible < visibilityThreshold) {
        qDebug() << "Less than 4000 pixels of the top 14 pixels of the window are visible. Resetting the window "
                    "geometry to default. Number or visible pixels: "
                 << visible;
        rect = defaultRect;
        // The default is given up for the minimum size when it is taller than the tallest screen
        // or its top would still be out of sight.
        if (standard.height() > tallest || visibleTopPixels(defaultRect) < visibilityThreshold) {
            qDebug() << "Default size is taller than tallest available screen area, Resizing to minimum size";
            rect = QRect(centre.x() - minimum.width() / 2, centre.y() - minimum.height() / 2, minimum.width(),
                         minimum.height());
            // Last resort, when even the minimum does not fit and scaling is on. The setting is
            // saved because main applies it before the application object exists, so it takes a
            // restart to work.
            if ((minimum.height() > tallest || visibleTopPixels(rect) < visibilityThreshold)
                && settings->enableHighDpiScaling()) {
                qDebug() << "Minimum size is taller than tallest available screen area. Turning High DPI setting off";
                settings->setEnableHighDpiScaling(false);
                settings->saveSettings();
                LauncherMessageBox::information(
                        nullptr, tr("Orvan"), tr("High DPI scaling disabled"),
                        tr("Because of high DPI scaling, the launcher is larger than the available screen space, so "
                           "we disabled high DPI scaling within the launcher. Please restart the launcher to display "
                           "it properly."));
            }
        }
        setGeometry(rect);
    }
    // Whatever the scaling and the font, the window the user gets fits the
    // screen: its title bar, menu and buttons on it.
    fitToScreen(this);

    update();
    show();
    activateWindow();
    raise();

    startZevkitForWindow(this);

    setCrashAnnotation(QStringLiteral("state"), QStringLiteral("webgui"));
    qDebug() << "Closing splash screen";
    if (m_splash) {
        m_splash->close();
        // Closing the splash screen can pass the focus to another program, so the window is
        // brought forward once more.
        setActiveWindow();
    }
    // The page asks for a cycle when it has announced itself, which may come
    // before or after its load: one cycle serves both.
    if (!m_cycleSinceContent)
        m_firstRefreshTimer->start();
    // Cleared for the next load: a later reload then starts a cycle of its own unless refresh has
    // run in between.
    m_cycleSinceContent = false;
}

// ---- closing --------------------------------------------------------------

void MainWindow::closeEvent(QCloseEvent *event)
{
    Settings *settings = Settings::instance();
    // Decides between leaving and hiding to the tray. The Exit entry sets m_quitRequested and so
    // overrides the setting. logShutdown has to come first, as it needs the web page, which is
    // closed further down.
    const bool quitting = m_quitRequested || !settings->shouldMinimizeToTray();
    if (quitting)
        logShutdown();
    qDebug() << "Closing main window";
    setCrashAnnotation(QStringLiteral("state"), QStringLiteral("closing"));

    // Takes the web UI out of the layout without deleting it; m_webGui still points to it for the
    // steps below.
    setContentWidget(nullptr);
    if (m_simpleGui) {
        m_simpleGui->close();
        m_simpleGui->deleteLater();
        m_simpleGui = nullptr;
    }
    saveProcesses();

    // Read while the window still has its place on screen, before it is hidden. onLoadFinished
    // hands the same bytes to restoreGeometry.
    const QByteArray saved = saveGeometry();
    qDebug() << "Saving launcher geometry," << geometry() << ", to registry. Data:" << saved.toHex();
    launcherStore()->setValue(keyGeometry, saved);

    if (m_webGui)
        m_webGui->close();

    if (quitting) {
        if (m_trayIcon)
            m_trayIcon->deleteLater();
        event->accept();
        // Makes refresh turn away requests that still arrive before the event loop ends. The
        // explicit quit is needed because main has switched off quitting with the last window.
        m_closing = true;
        QCoreApplication::quit();
        return;
    }
    qDebug() << "Minimizing to tray rather than closing fully";
    // In the tray the web UI is dropped, and restoreMainWindow creates a new one. The refresh
    // timers keep running, so the servers are still updated while the window is hidden.
    if (m_webGui) {
        m_webGui->deleteLater();
        m_webGui = nullptr;
    }
    hide();
    // An ignored close event tells Qt to keep the window; accepting it would let the close go
    // through.
    event->ignore();
}

// ---- game clients ---------------------------------------------------------

void MainWindow::onProcessRequested(ServerManager *server)
{
    Q_UNUSED(server)
    QApplication::setOverrideCursor(Qt::WaitCursor);
}

void MainWindow::onProcessStarted(ServerManager *server, AttachedProcess *process)
{
    // Counts for the shutdown event only and never goes down, unlike m_processes, which holds the
    // clients still running.
    ++m_clientsStarted;
    ClientProcessInfo info;
    info.pid = process->processId();
    info.serverName = server->name();
    info.userName = process->property("username").toString();
    m_processes.insert(process, info);
    // The unique connection keeps onProcessFinished from running twice for a process that is
    // announced twice.
    connect(process, &AttachedProcess::finished, this, &MainWindow::onProcessFinished, Qt::UniqueConnection);
    // Only a started client set the wait cursor: a re-attached one did not.
    if (QApplication::overrideCursor())
        QApplication::restoreOverrideCursor();
}

// Drops a client from m_processes when it ends. An unknown process is only logged and not deleted,
// so a second report does no harm.
void MainWindow::onProcessFinished(AttachedProcess *process, int exitCode)
{
    const auto it = m_processes.constFind(process);
    if (it == m_processes.constEnd()) {
        qWarning() << "onProcessFinished couldn't find process";
        return;
    }
    if (process->exitStatus() == 1)
        qWarning() << "Process " << it->pid << "crashed";
    else
        qDebug() << "Process" << it->pid << "finished with exit code" << exitCode;
    // Ends the use of the iterator: the entry is gone after this, so its pid has to be logged
    // before. The process is the sender of the signal, hence deleteLater instead of delete.
    m_processes.remove(process);
    process->deleteLater();
}

// Writes down the running clients on closing, so that reconnectExistingProcesses can find them
// again after a restart. An empty list is written too and replaces older entries.
void MainWindow::saveProcesses()
{
    const QJsonDocument document = processesDocument(m_processes.values());
    qDebug().noquote() << document.toJson(QJsonDocument::Compact);
    const QString folder = processesFolder();
    if (folder.isEmpty())
        return;
    QDir().mkpath(folder);
    // Whole or not at all, and never through a link at the name.
    QString reason;
    writeFileThrough(processesFilePath(), document.toJson(QJsonDocument::Indented), &reason);
}

// First tells the web UI about the clients already tracked, then reads the list left by
// saveProcesses and attaches those that still run. A missing folder or file simply ends the
// search, and unreadable JSON yields an empty document.
void MainWindow::reconnectExistingProcesses()
{
    qDebug() << "Checking running processes";
    QSet<qint64> known;
    Settings *settings = Settings::instance();
    for (auto it = m_processes.cbegin(); it != m_processes.cend(); ++it) {
        known.insert(it->pid);
        if (m_webGui)
            m_webGui->processStarted(settings->serverManager(it->serverName), it.key());
    }

    const QString path = processesFilePath();
    if (path.isEmpty())
        return;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return;
    const QList<ClientProcessInfo> recorded = processesFromDocument(QJsonDocument::fromJson(file.readAll()));
    for (const ClientProcessInfo &entry : recorded) {
        if (known.contains(entry.pid)) {
            qDebug() << "Found duplicate pid, skipping";
            continue;
        }
        ServerManager *server = settings->serverManager(entry.serverName);
        if (!server)
            continue;
        qDebug() << "Checking" << entry.pid << "for" << entry.serverName;
        // A pid alone proves nothing, as the system may have given it to another program since.
        // The client is taken up only if the pid now runs the executable of that server; both
        // paths are put in lower case before they are compared.
        const QString expected = QDir::toNativeSeparators(server->clientExecutablePath()).toLower();
        const QString actual = processExecutablePath(entry.pid).toLower();
        // A pid of 0 or below names no client (and is never watched).
        if (entry.pid > 0 && !actual.isEmpty() && expected == actual) {
            qDebug() << "Found a running process for" << entry.serverName;
            // Noted at once, so that a pid listed twice in the file is attached only once.
            known.insert(entry.pid);
            server->attachProcess(entry.pid, entry.userName);
        } else {
            qDebug() << "Executables do not match" << expected << actual;
        }
    }
}

// Logs a download that was cut short and sends the shutdown event. It runs only on a real exit,
// before closeEvent takes the web UI apart.
void MainWindow::logShutdown()
{
    Settings *settings = Settings::instance();
    qDebug() << "Orvan Launcher closing," << m_processes.size() << "client(s) still running";
    const float speed = settings->currentServerDownloadSpeed();
    // A negative speed means there is nothing to report, while 0 still counts as an interrupted
    // download.
    if (speed >= 0) {
        const qint64 bytes = settings->currentServerBytesDownloaded();
        const QString build = settings->currentServerBuild();
        qDebug().noquote() << QStringLiteral("Download interrupted. Download speed: %1 || Downloaded bytes: %2 || "
                                             "Build number: %3")
                                      .arg(double(speed), 0, 'f', 1)
                                      .arg(bytes)
                                      .arg(build);
        EventLogger::instance()->downloadInterrupted(speed, build, bytes);
    }
    const qint64 seconds = m_startTime.secsTo(QDateTime::currentDateTime());
    if (m_webGui && m_webGui->page()) {
        // Must run while the page is alive, as the returned user lists go into the event on the
        // next line.
        const UserList users = m_webGui->page()->runWebShutdownProcess();
        EventLogger::instance()->launcherShutdown(m_processes.size(), m_clientsStarted, int(seconds), users);
        return;
    }
    // The shutdown event carries the web page's user lists; without the page
    // it cannot be sent.
    ExceptionLogger::logException(QStringLiteral("RuntimeError"), QStringLiteral("Failed to send launcher shutdown event"),
                                  QStringLiteral("MainWindow::logShutdown"), sourceFile, __LINE__);
}

// ---- the refresh cycle ----------------------------------------------------

void MainWindow::refresh()
{
    // Starts a cycle unless the window is closing or a cycle is running; a turned-away request is
    // not queued. Timers, menu, settings and page can all ask at any time.
    if (m_closing) {
        qDebug() << "Refresh skipped as main window is closing down";
        return;
    }
    if (m_refreshInProgress) {
        qDebug() << "Refresh already in progress";
        return;
    }
    // Stays set through the whole chain of callbacks. Only the end of refreshServers and
    // rescheduleRefresh clear it, so a new way out of the cycle must clear it too, or no later
    // cycle can start.
    m_refreshInProgress = true;
    DownloadQueue::beginRefreshCycle();
    // This cycle serves every request made so far; its end arms the next.
    m_firstRefreshTimer->stop();
    m_cycleTimer->stop();
    m_cycleSinceContent = true;
    qDebug() << "Starting refresh cycle";
    setCrashAnnotation(QStringLiteral("sessionDuration"),
                       QString::number(m_startTime.secsTo(QDateTime::currentDateTime())));
    checkHosts();
}

// First step of the cycle. It returns at once, and onConnectionCheckFinished carries on. The
// signals are connected before the check starts so that an early answer is not lost.
void MainWindow::checkHosts()
{
    if (m_connectionChecker) {
        qWarning() << "checkHosts: Connection check already in progress";
        return;
    }
    if (m_webGui)
        m_webGui->showStatus(tr("Checking hosts"));
    m_connectionChecker = new ConnectionChecker;
    connect(m_connectionChecker, &ConnectionChecker::connectionFailed, this, &MainWindow::onConnectionCheckError);
    connect(m_connectionChecker, &ConnectionChecker::finished, this, &MainWindow::onConnectionCheckFinished);
    m_connectionChecker->startSecureConnectionCheck(Diagnostics::hostsToCheck());
}

// Only reports the failure: the cycle still waits for the finished signal and then goes on.
// Offline, the message is left out, as every host would fail.
void MainWindow::onConnectionCheckError(const QString &host, const QString &msg)
{
    qDebug().noquote() << "Could not connect to" << host << ":" << msg;
    if (m_webGui && Settings::instance()->isOnline()) {
        m_webGui->showErrorMessage(tr("Connection error"),
                                   tr("Could not establish connection to %1: %2. Please check your connectivity, "
                                      "and try restarting the launcher.\n\nPlease contact customer support if you "
                                      "encounter this issue repeatedly.")
                                           .arg(host, msg),
                                   0);
        EventLogger::instance()->notificationDisplayed(EventLogger::ConnectionError);
    }
}

void MainWindow::onConnectionCheckFinished()
{
    if (m_connectionChecker) {
        // A host whose handshake fails can report the end twice: the cycle
        // goes on once.
        m_connectionChecker->disconnect(this);
        m_connectionChecker->deleteLater();
        m_connectionChecker = nullptr;
    }
    checkVersion();
}

// The cases are tried in order: a skip by setting, a forced version, the development build, and
// last a question to the server. All lead to versionCheckFinished or to the update dialog, whose
// result goes to onSelfUpdateFinished.
void MainWindow::checkVersion()
{
    Settings *settings = Settings::instance();
    if (settings->skipVersionCheck()) {
        qDebug() << "Skipping version check by request";
        emit versionCheckFinished();
        return;
    }
    const QString forced = settings->forceVersion();
    if (!forced.isEmpty()) {
        // The forced version is already running, so there is nothing to update; without this test
        // each cycle would offer the same update again.
        if (forced == m_launcherVersion) {
            emit versionCheckFinished();
            return;
        }
        qDebug().noquote() << QStringLiteral("Forcing version check by request, desired version is: %1").arg(forced);
        // Started from the event loop because the update dialog blocks until it is answered; this
        // way the callers of checkVersion have returned first.
        QTimer::singleShot(0, this, [this] { startSelfUpdate(Settings::instance()->forceVersion()); });
        return;
    }
    if (m_launcherVersion == developmentVersion) {
        qDebug() << "Skipping version check for dev version";
        emit versionCheckFinished();
        return;
    }
    const QString url = settings->versionCheckUrl();
    qDebug() << "Checking version at" << url;
    auto *download = new Downloader(QUrl(url));
    for (const auto &header : versionInfoHeaders())
        download->setHeader(QString::fromLatin1(header.first), header.second);
    // Connected before the task is handed to the scheduler, so its end cannot be missed.
    connect(download, &Task::finished, this, &MainWindow::onVersionInfoDownloadFinished);
    download->setProperty("name", QStringLiteral("Version info downloader"));
    emit Scheduler::instance()->schedule(QStringLiteral("launcher"), download);
}

void MainWindow::onVersionInfoDownloadFinished(Task *task)
{
    // The deletion waits until control is back in the event loop, so task can still be used below.
    // A task that is no Downloader counts as an empty answer, which lets the cycle go on without
    // an update.
    task->deleteLater();
    auto *download = qobject_cast<Downloader *>(task);
    onVersionInfo(download ? download->getContents() : QByteArray(),
                  task->hasError() ? task->errorString() : QString());
}

QList<QPair<QByteArray, QString>> MainWindow::versionInfoHeaders() const
{
    Settings *settings = Settings::instance();
    return {
        { QByteArrayLiteral("Launcher-Version"), m_launcherVersion },
        { QByteArrayLiteral("Launcher-Tier"), settings->launcherTier() },
        { QByteArrayLiteral("Machine-Hash"), QString::fromLatin1(settings->machineHash().toHex()) },
    };
}

void MainWindow::onVersionInfo(const QByteArray &contents, const QString &error)
{
    // Empty or broken JSON gives an empty object and so ends in the branch below: a version server
    // that cannot be reached does not stop the game updates.
    const QJsonObject object = QJsonDocument::fromJson(contents).object();
    if (!object.contains(QStringLiteral("version"))) {
        qWarning() << "Couldn't establish official version";
        if (!error.isEmpty())
            qWarning().noquote() << error;
        emit versionCheckFinished();
        return;
    }
    m_officialVersion = object.value(QStringLiteral("version")).toString();
    qDebug() << "Official version is" << m_officialVersion;
    // Compares text, not order: any difference starts an update, also towards a lower number.
    if (m_officialVersion == m_launcherVersion) {
        // The answer can only switch this on; a 0, a missing value or one that is no number leaves
        // the setting as it is. It is read only when the versions match.
        if (object.value(QStringLiteral("ticket_login")).toInt(0) != 0)
            Settings::instance()->setTicketLogin(true);
        emit versionCheckFinished();
        return;
    }
    QTimer::singleShot(0, this, [this] { startSelfUpdate(m_officialVersion); });
}

void MainWindow::startSelfUpdate(const QString &version)
{
    UpdateDialog dialog(version);
    // Not through runDialog: the dialog keeps its own title.
    onSelfUpdateFinished(execDialog(&dialog));
}

void MainWindow::onSelfUpdateFinished(int result)
{
    // A result of 1 ends the event loop with exit code 1. The cycle is left unfinished on purpose
    // of this path: m_refreshInProgress stays set, so no other cycle begins before the exit.
    if (result == 1) {
        qDebug() << "Exiting application for self update";
        QCoreApplication::exit(1);
        return;
    }
    qDebug() << "User cancelled self-update";
    // Without this, the next cycle would put the same question to the user again; now checkVersion
    // stops at its first test.
    Settings::instance()->setSkipVersionCheck(true);
    emit versionCheckFinished();
}

// Leads from the version check to the servers. With a writable cache the signal brings on
// refreshServers; otherwise the servers are left out and the whole cycle is tried again later.
void MainWindow::onVersionCheckFinished()
{
    checkSettingsMigration();
    if (checkSharedCacheIsWritable())
        emit wineCheckFinished();
    else
        rescheduleRefresh();
}

void MainWindow::checkSettingsMigration()
{
    auto store = launcherStore();
    // The stored flag is tested first, so old folders are searched for only until it is set.
    if (!store->value(keyHasMigratedSettings, false).toBool() && !oldClientSettingsFolders().isEmpty()) {
        if (LauncherMessageBox::question(nullptr, tr("Migrate client settings"),
                                         tr("Do you want to migrate old client settings?"),
                                         QMessageBox::Yes | QMessageBox::No)
            == QMessageBox::Yes)
            showMigrateSettingsDialog();
    }
    // Set whatever the answer was, and also when no old settings exist, so the question comes up
    // at most once.
    launcherStore()->setValue(keyHasMigratedSettings, true);
}

// Returns true only if the folder can be used now. A missing folder is created without asking; for
// one that cannot be written to, the user is asked before permissions are changed. Dialogs block
// the cycle while they are open.
bool MainWindow::checkSharedCacheIsWritable()
{
    const QString folder = Settings::instance()->sharedCacheFolder();
    if (isFolderWriteable(folder))
        return true;
    if (!QFileInfo::exists(folder)) {
        if (QDir().mkpath(QFileInfo(folder).absoluteFilePath()))
            return true;
        qWarning() << "Cache folder does not exist";
        if (m_webGui) {
            m_webGui->showErrorMessage(tr("Error"),
                                       tr("Cache folder does not exist, and could not be created at %1.\n\nShared "
                                          "cache directory can be changed, and folder permissions can be verified "
                                          "from the settings menu under Shared Cache.")
                                               .arg(folder),
                                       0);
            EventLogger::instance()->notificationDisplayed(EventLogger::CacheNotWritable);
        }
        return false;
    }
    QString message;
    if (LauncherMessageBox::question(nullptr, tr("Warning"),
                                     tr("The shared cache folder is not writeable. Do you want me to attempt to fix "
                                        "permissions?"),
                                     QMessageBox::Yes | QMessageBox::No)
        == QMessageBox::Yes) {
        const bool started = Diagnostics::fixPermissionsOfCacheFolder();
        // That the repair was started does not mean it worked, so the folder is tested again.
        if (started && isFolderWriteable(folder)) {
            qInfo() << "Fixed permissions of shared cache folder";
            return true;
        }
        if (started) {
            qWarning() << "Failed to fix permissions of shared cache folder";
            message = tr("Failed to fix permissions of shared cache folder.\n\n");
        } else {
            qWarning() << "Failed running fixpermissions.exe";
            message = tr("Failed running fixpermissions.exe.\n\n");
        }
    }
    // Appended to the text of a failed repair. If the user declined the repair, message is empty
    // up to here and the advice stands alone.
    message += tr("Please ensure that the folder %1 is writeable.").arg(folder);
    LauncherMessageBox::critical(nullptr, tr("Shared cache permissions"), message, QMessageBox::Ok);
    return false;
}

// Ends a cycle that never reached the servers. The flag is cleared before the timer is armed,
// since refresh would otherwise turn the retry away 120 seconds later.
void MainWindow::rescheduleRefresh()
{
    m_refreshInProgress = false;
    qDebug().noquote() << QStringLiteral("Scheduling refresh after %1 seconds").arg(cacheRetryMs / 1000);
    m_cycleTimer->start(cacheRetryMs);
}

void MainWindow::onWineCheckFinished()
{
    qDebug() << "onWineCheckFinished";
    refreshServers();
}

// Takes off the two signals that move the walk on. Otherwise a server updated later, outside its
// turn, would advance refreshServers a second time.
void MainWindow::disconnectServer(ServerManager *server)
{
    disconnect(server, &ServerManager::updateEnded, this, &MainWindow::onEndUpdate);
    disconnect(server, &ServerManager::updateFailed, this, &MainWindow::onFailedUpdate);
}

// Walks the enabled servers one at a time and then closes the cycle. Each call finishes the
// current server and starts the next; onEndUpdate and onFailedUpdate call it again when that one
// is done. With servers A, B and C it starts A, then B, then C, and the fourth entry finds none
// left and goes on to verification and the timer.
void MainWindow::refreshServers()
{
    if (m_callingRefresh) {
        // The server ended its refresh inside refresh() (one that is not
        // active does): the walk below goes on with the next, rather than
        // one call deeper for each such server.
        m_refreshEndedInCall = true;
        return;
    }
    Settings *settings = Settings::instance();
    for (;;) {
        qDebug() << "refreshServers" << m_refreshingServer;
        Scheduler::instance()->setPriorityKey(QString());
        // Read afresh at each step, so servers that were switched on or off during the walk are
        // taken into account.
        const QStringList servers = settings->enabledServers();
        if (ServerManager *current =
                    m_refreshingServer.isEmpty() ? nullptr : settings->serverManager(m_refreshingServer))
            disconnectServer(current);
        int position = -1;
        if (!m_refreshingServer.isEmpty()) {
            // Where the walk stands, unless the list has changed since.
            position = servers.value(m_refreshingPosition) == m_refreshingServer ? m_refreshingPosition
                                                                                 : servers.indexOf(m_refreshingServer);
        }
        const int next = position + 1;
        if (next >= servers.size())
            break;
        m_refreshingServer = servers.at(next);
        m_refreshingPosition = next;
        ServerManager *server = settings->serverManager(m_refreshingServer);
        connect(server, &ServerManager::updateEnded, this, &MainWindow::onEndUpdate, Qt::UniqueConnection);
        connect(server, &ServerManager::updateFailed, this, &MainWindow::onFailedUpdate, Qt::UniqueConnection);
        qDebug() << "Calling refresh on" << m_refreshingServer;
        // Ends in updateEnded or updateFailed, which call this again for
        // the next server.
        m_callingRefresh = true;
        // Both flags are set before the call because the server may report its end inside it. The
        // nested call then only notes this, and the loop goes on to the next server here.
        m_refreshEndedInCall = false;
        if (s_serverRefresher)
            s_serverRefresher(server);
        else
            server->refresh();
        m_callingRefresh = false;
        // The server is still working: leave now, and its signal will call this method again.
        if (!m_refreshEndedInCall)
            return;
    }

    qDebug() << "refreshServers done";
    m_refreshInProgress = false;
    // An empty name tells onServerListChanged that the walk is over, and makes the next cycle
    // start at the first server.
    m_refreshingServer.clear();
    if (settings->verifyAfterRefresh()) {
        qInfo() << "Waiting for background tasks";
        // Verifying also purges, so tasks that still write to the cache have to finish first.
        Scheduler::instance()->waitUntilIdle();
        qInfo() << "Verifying and purging after refresh";
        VerifierGui dialog(true);
        runDialog(&dialog);
    }
    if (settings->exitAfterRefresh()) {
        qInfo() << "Waiting for background tasks";
        Scheduler::instance()->waitUntilIdle();
        qInfo() << "Exiting after refresh";
        QCoreApplication::exit(0);
        // Nothing more: no verification dialog before the exit, and no
        // next cycle armed.
        return;
    }
    runVerify();
    // A server whose refresh failed is retried soon, as its message says,
    // also when its installed build stayed playable.
    bool allReady = !m_cycleHadFailure;
    // Cleared here, after its value has gone into allReady, so that a failure shortens only the
    // next wait.
    m_cycleHadFailure = false;
    for (const QString &key : settings->enabledServers()) {
        if (!allReady)
            break;
        ServerManager *server = settings->serverManager(key);
        // A name without a manager counts as ready; otherwise it would keep the cycle at the short
        // interval for good.
        allReady = !server || server->isReady();
    }
    const int interval = allReady ? allReadyIntervalMs : notReadyIntervalMs;
    qDebug().noquote() << QStringLiteral("Scheduling refresh after %1 minutes").arg(interval / 60000);
    m_cycleTimer->start(interval);
}

void MainWindow::onEndUpdate(ServerManager *server, bool changesMade)
{
    qDebug() << "onEndUpdate for" << server->name() << "changes:" << changesMade;
    refreshServers();
}

void MainWindow::onFailedUpdate(ServerManager *server, int error, const QString &msg)
{
    Q_UNUSED(msg)
    if (server->isRefreshing()) {
        // Play refused or failed while the refresh goes on (a refusal has
        // the number of a disk write error, but nothing was written): the
        // page shows it, and the cycle waits for the refresh's own end.
        qDebug() << "Play of" << server->displayName() << "failed with error:" << error << "- refresh goes on";
        return;
    }
    qWarning() << "Update failed for" << server->displayName() << "with error:" << error;
    // Remembered until the end of the walk, where it makes the next cycle come after 2 minutes
    // rather than 15.
    m_cycleHadFailure = true;
    // Done before the error is handled, because diagnosing may take a while and a second signal
    // from this server must not move the walk on again.
    disconnectServer(server);
    const QString function = QStringLiteral("MainWindow::onFailedUpdate");
    const auto report = [&](const char *type, const char *message) {
        ExceptionLogger::logException(QLatin1String(type), QString::fromLatin1(message).arg(server->name()), function,
                                      sourceFile, __LINE__);
    };
    switch (error) {
    case Task::NoError: report("RuntimeError", "%1 update failed but no error code given"); break;
    case ServerManager::UnknownError: report("UnknownError", "%1 update failed with an unknown error"); break;
    case ServerManager::DownloadError:
        // Without a connection a failed download is expected, so it is reported only when online.
        if (Settings::instance()->isOnline())
            report("DownloadError", "%1 update failed with a download error");
        break;
    case ServerManager::DiskWriteError:
        report("DiskWriteError", "%1 update failed with a disk write error");
        Diagnostics::diagnoseDiskWriteProblems();
        break;
    case ServerManager::ClientsRunning:
    // Neither of these is a fault of the launcher, so they get the warning above but no exception
    // report.
    case ServerManager::MissingToken: break;
    case ServerManager::SourceMissing:
        report("SourceDoesNotExist", "%1 update failed with a source does not exist error");
        // Only this error also resets the server's two build records.
        server->resetCurrentBuild();
        server->resetLastDownloadedBuild();
        break;
    default: qWarning() << "Unhandled error for" << server->displayName() << "with error:" << error; break;
    }
    // One failed server does not hold up the others: the walk goes on with the next.
    refreshServers();
}

void MainWindow::onServerListChanged()
{
    // A walk under way reads the list again at each step and needs no new cycle. Earlier in a
    // cycle the name is still empty, but refresh then turns the request away itself.
    if (m_refreshingServer.isEmpty())
        refresh();
}

void MainWindow::onWineEndUpdate(int errorCode)
{
    if (errorCode == Task::NoError) {
        emit wineCheckFinished();
        return;
    }
    qWarning() << "Update failed for Wine with error:" << errorCode;
    const QString function = QStringLiteral("MainWindow::onWineEndUpdate");
    // The delay depends on the error, 5 seconds for some and 120 for the rest, and is used only
    // for the log line at the end.
    int delay = wineRetryMs;
    switch (errorCode) {
    case Task::UnknownDownloadError:
        ExceptionLogger::logException(QStringLiteral("UnknownError"), QStringLiteral("Wine update failed with an unknown error"),
                                      function, sourceFile, __LINE__);
        delay = wineQuickRetryMs;
        break;
    case Task::ContentNotFound:
        if (Settings::instance()->isOnline())
            ExceptionLogger::logException(QStringLiteral("DownloadError"),
                                          QStringLiteral("Wine update failed with a download error"), function,
                                          sourceFile, __LINE__);
        break;
    case Task::FilesNotWritten:
        ExceptionLogger::logException(QStringLiteral("DiskWriteError"),
                                      QStringLiteral("Wine update failed with a disk write error"), function,
                                      sourceFile, __LINE__);
        // The short delay applies only if the diagnosis returns true; otherwise it stays at two
        // minutes.
        delay = Diagnostics::diagnoseDiskWriteProblems() ? wineQuickRetryMs : wineRetryMs;
        break;
    case Task::ClientsRunning: break;
    case Task::SourceMissing: delay = wineQuickRetryMs; break;
    default: qWarning() << "Unhandled error for Wine with error:" << errorCode; break;
    }
    qDebug().noquote() << QStringLiteral("Scheduling refresh after %1 seconds").arg(delay / 1000);
    // This edition has no Wine manager to reset or refresh; the retry is a
    // no-op until one exists.
}

// Checks and purges the cache after a cycle if the last time is more than 14 days ago. One running
// client of any enabled server is enough to put it off until a later cycle, since the client may
// be using the files.
void MainWindow::runVerify()
{
    Settings *settings = Settings::instance();
    for (const QString &key : settings->enabledServers()) {
        ServerManager *server = settings->serverManager(key);
        if (server && server->hasRunningProcesses()) {
            qDebug() << "Verify skipped with process(es) running";
            return;
        }
    }
    // The dialog below runs its own event loop, in which another cycle could get here; the flag
    // keeps a second dialog from opening.
    if (m_verifyInProgress)
        return;
    m_verifyInProgress = true;
    const QDateTime last = launcherStore()->value(keyLastVerifyTime).toDateTime();
    qDebug() << "Last verify time:" << last;
    // Only on a quiet scheduler: a download, unpack or copy under way
    // writes files that no index names yet.
    const Scheduler *scheduler = Scheduler::instance();
    // A cache that was never verified has no valid time and is due at once. Otherwise, after a run
    // on the 1st at noon, the next is due once noon on the 15th has passed.
    if ((!last.isValid() || last.addDays(verifyAgeDays) < QDateTime::currentDateTime()) && !scheduler->isBusy()
        && !scheduler->hasKeyedWork()) {
        qInfo() << "Automatically verifying and purging after refresh";
        VerifierGui dialog(true);
        runDialog(&dialog);
    }
    m_verifyInProgress = false;
}

void MainWindow::onProgressUpdate(ServerManager *server, float progress, const QString &msg)
{
    // Progress goes to a taskbar button where the desktop has one; none here.
    Q_UNUSED(server)
    Q_UNUSED(progress)
    Q_UNUSED(msg)
}
