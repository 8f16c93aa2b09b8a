#ifndef LAUNCHER_SOCKETHANDLER_H
#define LAUNCHER_SOCKETHANDLER_H

#include <QList>
#include <QObject>
#include <QString>

class QWebSocket;
class QWebSocketCorsAuthenticator;
class QWebSocketServer;

// A plain WebSocket server on 127.0.0.1 through which local programs send
// text to the web page. The launcher never writes to these sockets.
class SocketHandler : public QObject
{
    Q_OBJECT
public:
    explicit SocketHandler(QObject *parent = nullptr);
    // Closes the server and deletes every client.
    ~SocketHandler() override;

    bool startListening(quint16 port);

signals:
    void closed();
    void textMessageReceived(QString message);

private slots:
    void onConnected();
    void onDisconnected();
    void onOriginAuthenticationRequired(QWebSocketCorsAuthenticator *authenticator);

private:
    QWebSocketServer *server;
    QList<QWebSocket *> clients;
};

#endif // LAUNCHER_SOCKETHANDLER_H
