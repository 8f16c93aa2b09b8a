#include "remote/remoteclient.h"
#include "foundation/loggingutils.h"
#include "remote/remoteclient_p.h"

#include "remote/adminrights.h"
#include "remote/remotefileengine.h"

#include "foundation/errors.h"
#include "foundation/messageboxhandler.h"
#include "foundation/utils.h"

#include <QElapsedTimer>
#include <QLocalSocket>
#include <QTimer>

namespace Korvex {

// -- KeepAliveObject

KeepAliveObject::KeepAliveObject(const QString &socketName)
    : m_socketName(socketName)
{
}

void KeepAliveObject::start()
{
    m_timer = new QTimer(this);
    m_socket = new QLocalSocket(this);
    connect(m_timer, &QTimer::timeout, this, [this]() {
        if (m_socket->state() == QLocalSocket::UnconnectedState) {
            const UnroutedFileAccess unrouted; // the connect looks up the socket's folder
            m_socket->connectToServer(m_socketName, QIODevice::ReadWrite);
        }
    });
    // The connection alone restarts the server's watchdog.
    connect(m_socket, &QLocalSocket::connected, m_socket, &QLocalSocket::close);
    m_timer->setInterval(Protocol::keepAliveInterval());
    m_timer->start();
}

// -- RemoteClientPrivate

RemoteClientPrivate::RemoteClientPrivate(RemoteClient *client)
    : RemoteObject(QStringLiteral("RemoteClientPrivate"))
    , q_ptr(client)
    , m_key(Protocol::defaultAuthorizationKey())
{
    m_thread.setObjectName(QStringLiteral("KeepAlive"));
}

RemoteClientPrivate::~RemoteClientPrivate()
{
    shutdown();
}

void RemoteClientPrivate::init(const QString &socketName, const QString &key,
                               Protocol::Mode mode, Protocol::StartAs startAs)
{
    m_socketName = socketName;
    m_key = key;
    // The fallback box shows the server command with the key so that the
    // user can run it; the log gets the box's text, but never the key.
    Korvex::hideInLog(key);
    m_mode = mode;
    if (mode != Protocol::Mode::Production)
        return;

    m_startAs = startAs;
    m_serverCommand = QCoreApplication::applicationFilePath();
    m_serverArguments = QStringList{QStringLiteral("--startserver"),
                                    QStringLiteral("%1,%2,%3")
                                        .arg(QStringLiteral("PRODUCTION"), socketName, key)};
}

void RemoteClientPrivate::startKeepAlive()
{
    if (m_thread.isRunning())
        return;
    auto *keepAlive = new KeepAliveObject(m_socketName);
    keepAlive->moveToThread(&m_thread);
    QObject::connect(&m_thread, &QThread::started, keepAlive, &KeepAliveObject::start);
    QObject::connect(&m_thread, &QThread::finished, keepAlive, &QObject::deleteLater);
    m_thread.start();
}

void RemoteClientPrivate::setActive(bool active)
{
    m_active = active;
    if (active) {
        maybeStartServer();
        m_active = m_serverStarted.load();
    }
}

void RemoteClientPrivate::maybeStartServer()
{
    if (m_mode == Protocol::Mode::Debug) {
        m_serverStarted = true; // a server started by hand is expected
        return;
    }
    if (m_serverStarted)
        return;

    QMutexLocker locker(&m_mutex);
    if (m_serverStarted)
        return;

    m_serverStarted = false;
    if (m_startAs == Protocol::StartAs::User) {
        if (!Korvex::startDetachedProcess(m_serverCommand, m_serverArguments,
                                          QCoreApplication::applicationDirPath())) {
            return;
        }
    } else if (!AdminRights::executeElevated(m_serverCommand, m_serverArguments)) {
        const QString title = RemoteClient::tr("Cannot get authorization.");
        if (m_authorizationFallbackDisabled) {
            for (;;) {
                const QMessageBox::StandardButton answer = MessageBoxHandler::critical(
                    MessageBoxHandler::bestParentWidget(), QStringLiteral("AuthorizationError"),
                    title,
                    RemoteClient::tr("Cannot get authorization that is needed for continuing "
                                     "the installation.\n\nPlease start the setup program as a "
                                     "user with the appropriate rights.\nOr accept the "
                                     "elevation of access rights if being asked."),
                    QMessageBox::Abort | QMessageBox::Retry, QMessageBox::Retry);
                if (answer != QMessageBox::Retry)
                    return;
                if (AdminRights::executeElevated(m_serverCommand, m_serverArguments))
                    break;
            }
        } else {
            const QMessageBox::StandardButton answer = MessageBoxHandler::critical(
                MessageBoxHandler::bestParentWidget(), QStringLiteral("AuthorizationError"),
                title,
                RemoteClient::tr("Cannot get authorization that is needed for continuing the "
                                 "installation.\n Either abort the installation or use the "
                                 "fallback solution by running\n\n%1\n\nas a user with the "
                                 "appropriate rights and then clicking OK.")
                    .arg(m_serverCommand + QLatin1Char(' ')
                         + m_serverArguments.join(QLatin1Char(' '))),
                QMessageBox::Abort | QMessageBox::Ok, QMessageBox::Ok);
            if (answer != QMessageBox::Ok)
                return;
        }
    }

    QElapsedTimer timer;
    timer.start();
    const int timeout = Protocol::serverStartTimeout();
    while (!m_serverStarted && timer.elapsed() < timeout) {
        m_serverStarted = authorize();
        if (!m_serverStarted)
            QThread::msleep(10); // the server needs a moment to listen
    }
    // Only a running server needs keeping alive. Started earlier, the
    // thread's first allocations could meet the fork that starts the
    // server, and a child that finds an allocator locked by a thread it
    // does not have waits for ever before it can exec.
    if (m_serverStarted)
        startKeepAlive();
}

void RemoteClientPrivate::shutdown()
{
    m_thread.quit();
    m_thread.wait();
    m_active = false;

    if (m_mode == Protocol::Mode::Debug) {
        m_serverStarted = false;
        return;
    }
    if (!m_serverStarted)
        return;
    QMutexLocker locker(&m_mutex);
    if (m_serverStarted && authorize()) {
        try {
            m_serverStarted =
                !callRemoteMethod<bool>(QString::fromLatin1(Protocol::Shutdown));
        } catch (const Korvex::Error &) {
            // The server went while we waited for its answer: it is gone
            // either way, and a destructor has nobody to tell.
            m_serverStarted = false;
        }
    }
}

// -- RemoteClient

RemoteClient::RemoteClient()
    : d_ptr(new RemoteClientPrivate(this))
{
}

RemoteClient::~RemoteClient() = default;

RemoteClient *RemoteClient::instance()
{
    // Made once, on first use from whichever thread; never destroyed, so
    // that nothing talks to the server from static destruction at exit.
    static RemoteClient *const client = new RemoteClient;
    return client;
}

void RemoteClient::shutdown()
{
    RemoteClient *client = instance();
    // The shutdown still asks instance() for the name and key, so the old
    // state is replaced only once it is done; the client then starts afresh.
    RemoteClientPrivate *d = client->d_func();
    d->shutdown();
    d->m_serverStarted = false; // nothing is left for its destructor to end
    client->d_ptr.reset(new RemoteClientPrivate(client));
}

void RemoteClient::init(const QString &socketName, const QString &key, Protocol::Mode mode,
                        Protocol::StartAs startAs)
{
    Q_D(RemoteClient);
    d->init(socketName, key, mode, startAs);
}

QString RemoteClient::socketName() const
{
    Q_D(const RemoteClient);
    return d->m_socketName;
}

QString RemoteClient::authorizationKey() const
{
    Q_D(const RemoteClient);
    return d->m_key;
}

bool RemoteClient::isActive() const
{
    Q_D(const RemoteClient);
    return d->m_active;
}

bool RemoteClient::setActive(bool active)
{
    Q_D(RemoteClient);
    d->setActive(active);
    return d->m_active;
}

void RemoteClient::setAuthorizationFallbackDisabled(bool disabled)
{
    Q_D(RemoteClient);
    d->m_authorizationFallbackDisabled = disabled;
}

} // namespace Korvex
