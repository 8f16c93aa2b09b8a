#include "web/protocolreceiver.h"

#include "core/constants.h"
#include "core/instancemessages.h"
#include "core/testswitches.h"

#include <QDataStream>
#include <QDebug>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QTimer>

ProtocolReceiver::ProtocolReceiver(QObject *parent)
    : QObject(parent)
    , m_server(new QLocalServer(this))
{
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
}

ProtocolReceiver::~ProtocolReceiver()
{
    m_server->setParent(nullptr);
    m_server->deleteLater();
}

int ProtocolReceiver::readTimeoutMs()
{
    return Launcher::TestSwitches::protocolReadTimeoutMs().value_or(30000);
}

ProtocolReceiver::ReadResult ProtocolReceiver::readLinkMessage(QIODevice *device, QString *message)
{
    QDataStream in(device);
    in.setVersion(QDataStream::Qt_5_12);
    in.startTransaction();
    QString text;
    in >> text;
    const QDataStream::Status status = in.status();
    if (!in.commitTransaction())
        return status == QDataStream::ReadPastEnd ? ReadResult::Incomplete : ReadResult::Invalid;
    *message = text;
    return ReadResult::Complete;
}

bool ProtocolReceiver::startServer()
{
    // While this process holds the single-instance lock, a socket file left
    // by a launcher that died is stale and can go.
    const QString path = launcherSocketPath(Launcher::protocolServerName);
    // Listening would replace the file, so without the lock it is never
    // taken from a launcher that may still be using it.
    if (holdsSingleInstanceLock()) {
        QLocalServer::removeServer(path);
    } else if (QFileInfo::exists(path)) {
        qDebug() << "Unable to start the protocol receiver server:" << "the server name is in use";
        return false;
    }
    if (!m_server->listen(path)) {
        qDebug() << "Unable to start the protocol receiver server:" << m_server->errorString();
        return false;
    }
    connect(m_server, &QLocalServer::newConnection, this, &ProtocolReceiver::connectSocket, Qt::UniqueConnection);
    qDebug() << Launcher::protocolServerName << "started";
    return true;
}

void ProtocolReceiver::connectSocket()
{
    qDebug() << "ProtocolReceiver connecting socket";
    QLocalSocket *socket = m_server->nextPendingConnection();
    if (!socket)
        return;
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);

    // Read without blocking the GUI thread: the message is taken once it is
    // whole; a peer that stays silent or sends a part is dropped at the
    // time limit.
    auto *timer = new QTimer(socket);
    timer->setSingleShot(true);
    connect(timer, &QTimer::timeout, socket, [socket]() {
        qDebug() << "ProtocolReceiver: no message in time, dropping the connection";
        socket->abort();
        socket->deleteLater();
    });
    const auto tryRead = [this, socket, timer]() {
        if (!timer->isActive())
            return;
        // A link is short; anything this large is not one.
        constexpr qint64 maxMessageBytes = 1 << 20;
        if (socket->bytesAvailable() > maxMessageBytes) {
            timer->stop();
            qDebug() << "ProtocolReceiver: message too large, dropping the connection";
            socket->abort();
            socket->deleteLater();
            return;
        }
        QString message;
        const ReadResult result = readLinkMessage(socket, &message);
        if (result == ReadResult::Incomplete)
            return;
        if (result == ReadResult::Invalid) {
            timer->stop();
            qDebug() << "ProtocolReceiver: not a link message, dropping the connection";
            socket->abort();
            socket->deleteLater();
            return;
        }
        timer->stop();
        emit readMessage(message);
        // The query can carry a sign-in code: it never reaches the log.
        qDebug() << "ProtocolReceiver read:";
        socket->disconnectFromServer();
    };
    connect(socket, &QLocalSocket::readyRead, this, tryRead);
    timer->start(readTimeoutMs());
    if (socket->bytesAvailable() > 0)
        tryRead();
}
