#include "remote/remoteserver.h"
#include "remote/remoteserver_p.h"

#include "remote/remoteserverconnection.h"

#include "foundation/repository.h"

#include <QLocalSocket>

namespace Korvex {

// -- LocalServer

LocalServer::LocalServer(const QString &key)
    : m_key(key)
{
}

LocalServer::~LocalServer()
{
    m_shuttingDown = true;
    stopConnections();
}

void LocalServer::incomingConnection(quintptr socketDescriptor)
{
    if (m_shuttingDown)
        return;
    auto *connection = new RemoteServerConnection(socketDescriptor, m_key, this);
    connect(connection, &QThread::finished, connection, &QObject::deleteLater);
    connect(connection, &RemoteServerConnection::shutdownRequested, this, &LocalServer::shutdown);
    connection->start();
    emit newIncomingConnection();
}

void LocalServer::shutdown()
{
    if (m_shuttingDown)
        return;
    m_shuttingDown = true;
    stopConnections();
    emit shutdownRequested();
}

void LocalServer::stopConnections()
{
    // A connection thread only ends when its client lets go; ask each to stop
    // at its next poll, so that a client that keeps its connection open
    // cannot hold the server up.
    const QList<QThread *> threads = findChildren<QThread *>();
    for (QThread *thread : threads)
        thread->requestInterruption();
    for (QThread *thread : threads) {
        thread->quit();
        thread->wait();
    }
}

// -- RemoteServer

RemoteServerPrivate::RemoteServerPrivate()
    : m_key(Protocol::defaultAuthorizationKey())
{
}

RemoteServer::RemoteServer(QObject *parent)
    : QObject(parent)
    , d_ptr(new RemoteServerPrivate)
{
    Q_D(RemoteServer);
    d->m_watchdog = new QTimer;
    d->m_watchdog->setInterval(Protocol::watchdogTimeout());
    d->m_watchdog->setSingleShot(true);
    registerRepositoryMetaType();
}

RemoteServer::~RemoteServer()
{
    Q_D(RemoteServer);
    d->m_thread.quit();
    d->m_thread.wait();
    delete d->m_watchdog;
    d->m_watchdog = nullptr;
}

void RemoteServer::init(const QString &socketName, const QString &key, Protocol::Mode mode)
{
    Q_D(RemoteServer);
    d->m_socketName = socketName;
    d->m_key = key;
    d->m_mode = mode;
}

void RemoteServer::start()
{
    Q_D(RemoteServer);
    if (d->m_localServer)
        return;

    d->m_localServer = new LocalServer(d->m_key);
    d->m_localServer->setSocketOptions(QLocalServer::UserAccessOption);
    d->m_listening = d->m_localServer->listen(d->m_socketName);
    if (!d->m_listening
        && d->m_localServer->serverError() == QAbstractSocket::AddressInUseError) {
        // A socket file left by a server that died: take the name over, but
        // only when nobody answers on it.
        QLocalSocket probe;
        probe.connectToServer(d->m_socketName);
        if (!probe.waitForConnected(1000)) {
            QLocalServer::removeServer(d->m_socketName);
            d->m_listening = d->m_localServer->listen(d->m_socketName);
        }
    }

    d->m_localServer->moveToThread(&d->m_thread);
    connect(&d->m_thread, &QThread::finished, d->m_localServer, &QObject::deleteLater);
    connect(d->m_localServer, &LocalServer::newIncomingConnection, this,
            &RemoteServer::restartWatchdog);
    connect(d->m_localServer, &LocalServer::shutdownRequested, this, &QObject::deleteLater);
    d->m_thread.start();

    if (d->m_mode == Protocol::Mode::Production) {
        connect(d->m_watchdog, &QTimer::timeout, this, &QObject::deleteLater);
        d->m_watchdog->start();
    }
}

bool RemoteServer::isListening() const
{
    Q_D(const RemoteServer);
    return d->m_listening;
}

void RemoteServer::restartWatchdog()
{
    Q_D(RemoteServer);
    if (d->m_watchdog)
        d->m_watchdog->start();
}

} // namespace Korvex
