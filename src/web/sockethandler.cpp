#include "web/sockethandler.h"

#include "web/weborigin.h"

#include <QDebug>
#include <QHostAddress>
#include <QUrl>
#include <QWebSocket>
#include <QWebSocketCorsAuthenticator>
#include <QWebSocketServer>

namespace {

// Far above any command a local program sends; a client that sends more in
// one message (or one frame) is closed before the rest is read.
constexpr quint64 maxMessageBytes = 1024 * 1024;

} // namespace

SocketHandler::SocketHandler(QObject *parent)
    : QObject(parent)
    , server(new QWebSocketServer(QStringLiteral("Orvan Command Handler"), QWebSocketServer::NonSecureMode, this))
{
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
    connect(server, &QWebSocketServer::newConnection, this, &SocketHandler::onConnected);
    connect(server, &QWebSocketServer::closed, this, &SocketHandler::closed);
    return true;
}

void SocketHandler::onConnected()
{
    while (QWebSocket *socket = server->nextPendingConnection()) {
        socket->setMaxAllowedIncomingFrameSize(maxMessageBytes);
        socket->setMaxAllowedIncomingMessageSize(maxMessageBytes);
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
    socket->deleteLater();
}

// A browser names the page that opens a socket in its Origin header, so any
// web site the user visits, a local file or a browser extension could
// otherwise push text into the launcher's page. Local programs send no
// Origin; of pages, only the launcher web host's own (https, its host and
// its port) may connect.
void SocketHandler::onOriginAuthenticationRequired(QWebSocketCorsAuthenticator *authenticator)
{
    const QString origin = authenticator->origin();
    const bool allowed = origin.isEmpty() || isLauncherWebOrigin(QUrl(origin, QUrl::StrictMode));
    if (!allowed)
        qWarning() << "SocketHandler refused a connection from" << origin;
    authenticator->setAllowed(allowed);
}
