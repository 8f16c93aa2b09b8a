/*
 * Settles at construction whether this process may go on as the launcher, then answers the
 * messages that later instances send. The constructor tries for the lock first and starts the two
 * message servers only when it holds it; otherwise it passes a protocol link on to the running
 * launcher, if that one was found, and ends the process. Both servers feed one handler, which
 * confirms this process's presence or brings the window back.
 */
#include "src/mainwindow.h"

#include "src/constants.h"
#include "src/instancemessages.h"
#include "src/processinfo.h"
#include "src/settings.h"
#include "src/windowutils.h"

#include <QCoreApplication>
#include <QDebug>
#include <QSplashScreen>

MainWindow::MainWindow(QSplashScreen *splash, QWidget *parent)
    : QWidget(parent)
    , m_startTime(QDateTime::currentDateTime())
    , m_splash(splash)
{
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
        // A second instance must not get past this point, or it would start servers under the
        // names the first one uses.
        terminateOwnProcess(2);
    }
    qDebug() << "Has SingleLauncherInstanceMutex";
    startInstanceMessageServers();
}

MainWindow::~MainWindow()
{
    qDebug() << "MainWindow destructor";
}

void MainWindow::startInstanceMessageServers()
{
    const auto handler = [this](unsigned message, qint64 wParam, qint64 lParam, qint64 *result) {
        return handleInstanceMessage(message, wParam, lParam, result);
    };
    m_areYouMeServer = new InstanceMessageServer(Launcher::areYouMeMessageName, handler, this);
    m_restoreServer = new InstanceMessageServer(Launcher::restoreMainWindowMessageName, handler, this);
    // A server that cannot listen costs only a warning, and startup goes on.
    for (InstanceMessageServer *server : { m_areYouMeServer, m_restoreServer }) {
        if (!server->listen())
            qWarning() << "Cannot receive messages of other launcher instances:" << server->errorString();
    }
}

// When this returns false, *result is left unwritten.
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

void MainWindow::restoreMainWindow()
{
    qDebug() << "Restoring main window";
    // The signal goes out even for a hidden window. showNormal acts only on a visible one, and Qt
    // counts a minimized window as visible.
    emit restoreRequested();
    if (isVisible())
        showNormal();
}

void MainWindow::setActiveWindow()
{
    qDebug() << "Moving launcher window to foreground";
    // Raising and activating would not show a hidden window.
    if (!isVisible())
        return;
    raise();
    activateWindow();
    setFocus();
}
