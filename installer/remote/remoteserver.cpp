#include "remote/remoteserver.h"
#include "remote/remoteserver_p.h"

#include "remote/remoteserverconnection.h"

#include "foundation/repository.h"

#include <QDeadlineTimer>
#include <QLocalSocket>

#include <limits>

#ifdef Q_OS_UNIX
#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>
#endif

namespace Korvex {

// -- LocalServer

namespace {

// Descriptors kept free when a connection is taken on: its thread, the file
// it opens and a process's pipes need some, and accepting the next
// connection needs one. Should accepting fail all the same, Qt closes the
// listening socket (watchSocket then opens it again).
int descriptorReserve(int limit)
{
    return qBound(16, limit / 8, 64);
}

// The process's limit of open descriptors; -1 when there is none.
int descriptorLimit()
{
#ifdef Q_OS_UNIX
    struct rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return -1;
    return int(qMin<rlim_t>(limit.rlim_cur, rlim_t(std::numeric_limits<int>::max())));
#else
    return -1;
#endif
}

// The descriptors the process has open; -1 when that cannot be told.
int openDescriptors()
{
#ifdef Q_OS_LINUX
    DIR *dir = opendir("/proc/self/fd");
    if (!dir)
        return -1;
    int count = 0;
    while (const dirent *entry = readdir(dir)) {
        if (entry->d_name[0] != '.')
            ++count;
    }
    closedir(dir);
    return count - 1; // the listing's own
#else
    return -1;
#endif
}

const int SocketWatchInterval = 200;
// How long the connections together may take to stop.
const int StopConnectionsTimeout = 3000;

} // namespace

LocalServer::LocalServer(const QString &key)
    : m_key(key)
    , m_maxConnections(Protocol::maxConnections())
{
}

LocalServer::~LocalServer()
{
    m_shuttingDown = true;
    stopConnections();
}

bool LocalServer::mayServeAnother() const
{
    if (m_connections >= m_maxConnections) {
        qWarning().noquote() << "Remote server turns a connection away:" << m_connections
                             << "connections are served already.";
        return false;
    }
    const int limit = descriptorLimit();
    const int open = openDescriptors();
    if (limit > 0 && open >= 0 && limit - open < descriptorReserve(limit)) {
        qWarning().noquote() << "Remote server turns a connection away:" << open << "of"
                             << limit << "descriptors are open.";
        return false;
    }
    return true;
}

void LocalServer::incomingConnection(quintptr socketDescriptor)
{
    if (m_shuttingDown || !mayServeAnother()) {
#ifdef Q_OS_UNIX
        ::close(int(socketDescriptor));
#endif
        // Even a connection turned away shows that a client is there.
        if (!m_shuttingDown)
            emit newIncomingConnection();
        return;
    }
    auto *connection = new RemoteServerConnection(socketDescriptor, m_key, this);
    ++m_connections;
    connect(connection, &QThread::finished, this, [this]() { --m_connections; });
    connect(connection, &QThread::finished, connection, &QObject::deleteLater);
    connect(connection, &RemoteServerConnection::shutdownRequested, this, &LocalServer::shutdown);
    connection->start();
    emit newIncomingConnection();
}

void LocalServer::watchSocket()
{
    // Only a socket that was set up is kept up.
    if (socketDescriptor() == -1)
        return;
    m_socketName = serverName();
    m_socketWatch = new QTimer(this);
    connect(m_socketWatch, &QTimer::timeout, this, [this]() {
        if (!m_shuttingDown && socketDescriptor() == -1)
            listenAgain();
    });
    m_socketWatch->start(SocketWatchInterval);
}

void LocalServer::listenAgain()
{
    // Qt closes the listening socket, and removes its file, when accepting
    // fails (at the descriptor limit): the server would run on unreachable.
    close();
    if (listen(m_socketName)) {
        qWarning().noquote() << "Remote server listens on" << m_socketName
                             << "again after it lost its socket.";
    }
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
    // at its next poll (quitting also ends a wait it runs for its client),
    // so that a client that keeps its connection open cannot hold the server
    // up.
    const QList<QThread *> threads = findChildren<QThread *>();
    for (QThread *thread : threads)
        thread->requestInterruption();
    for (QThread *thread : threads)
        thread->quit();
    // A thread held in a call that does not return (the open of a pipe that
    // nobody writes to) is left to the end of the process: deleting a thread
    // that runs would take the process down at once.
    const QDeadlineTimer deadline(StopConnectionsTimeout);
    for (QThread *thread : threads) {
        if (thread->wait(deadline))
            continue;
        qWarning().noquote() << "Remote server leaves" << thread->objectName()
                             << "behind: it did not stop in time.";
        thread->setParent(nullptr);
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
    connect(&d->m_thread, &QThread::started, d->m_localServer, &LocalServer::watchSocket);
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
