/*
 * Runs a WebSocket server on the loopback interface and passes the text messages of its clients on
 * through one signal. A connection first has its origin checked, then onConnected() wires it up
 * and lists it in clients, where it stays until it disconnects. Nothing is accepted before
 * startListening() succeeds.
 */
#include "src/sockethandler.h"

#include "src/editionconfig.h"

#include <QDebug>
#include <QHostAddress>
#include <QUrl>
#include <QWebSocket>
#include <QWebSocketCorsAuthenticator>
#include <QWebSocketServer>

SocketHandler::SocketHandler(QObject *parent)
    : QObject(parent)
    , server(new QWebSocketServer(QStringLiteral("Orvan Command Handler"), QWebSocketServer::NonSecureMode, this))
{
    // Connected before listening starts, because QWebSocketServer accepts every origin while no
    // slot is attached to this signal.
    connect(server, &QWebSocketServer::originAuthenticationRequired, this,
            &SocketHandler::onOriginAuthenticationRequired);
}

SocketHandler::~SocketHandler()
{
    server->close();
    qDeleteAll(clients);
    clients.clear();
}

bool SocketHandler::startListening(quint16 port)
{
    if (!server->listen(QHostAddress::LocalHost, port)) {
        qWarning() << "SocketHandler failed to listen on port" << port;
        return false;
    }
    qDebug() << "SocketHandler listening on port" << port;
    // Connected only after listen() succeeded, so a failed attempt can be repeated without
    // doubling these connections.
    connect(server, &QWebSocketServer::newConnection, this, &SocketHandler::onConnected);
    connect(server, &QWebSocketServer::closed, this, &SocketHandler::closed);
    return true;
}

void SocketHandler::onConnected()
{
    // Several connections may be waiting by the time the slot runs; the loop takes them until the
    // server returns null.
    while (QWebSocket *socket = server->nextPendingConnection()) {
        connect(socket, &QWebSocket::textMessageReceived, this, &SocketHandler::textMessageReceived);
        connect(socket, &QWebSocket::disconnected, this, &SocketHandler::onDisconnected);
        clients.append(socket);
    }
}

void SocketHandler::onDisconnected()
{
    auto *socket = qobject_cast<QWebSocket *>(sender());
    if (!socket)
        return;
    qDebug() << "socketDisconnected:" << socket;
    clients.removeAll(socket);
    // The socket is still emitting its signal here, so its deletion has to wait for the event
    // loop.
    socket->deleteLater();
}

// A browser names the page that opens a socket in its Origin header, so any
// web site the user visits could otherwise push text into the launcher's
// page. Local programs send no Origin; the launcher's own web host may.
void SocketHandler::onOriginAuthenticationRequired(QWebSocketCorsAuthenticator *authenticator)
{
    const QString origin = authenticator->origin();
    if (origin.isEmpty()) {
        authenticator->setAllowed(true);
        return;
    }
    const QUrl originUrl(origin);
    // The leading "//" makes QUrl read a bare "host:8080" as host and port instead of scheme or
    // path.
    const QUrl webHost(QLatin1String("//") + EditionConfig::instance().launcherWebHost);
    // port() is -1 when the setting names none, and then any origin port matches; with "host:8080"
    // the origin must use 8080 too.
    bool allowed = originUrl.isValid() && !webHost.host().isEmpty()
            && originUrl.host().compare(webHost.host(), Qt::CaseInsensitive) == 0
            && (webHost.port() == -1 || originUrl.port() == webHost.port());
    if (!allowed)
        qWarning() << "SocketHandler refused a connection from" << origin;
    authenticator->setAllowed(allowed);
}
