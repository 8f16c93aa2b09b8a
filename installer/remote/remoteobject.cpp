/*
 * Keeps one client object's connection to the elevated server: it connects, proves the key, has
 * the server create the counterpart object, then sends commands and decodes replies.
 * connectToServer() runs authorize() before it sends the create command, because the server ends a
 * connection whose first command is not the authorization. Calls without a result go through
 * send(); calls with one go through exchange(), which blocks until a whole reply packet is there.
 * The const methods share the mutable socket pointer, and authorize() may replace or clear it.
 */
#include "remote/remoteobject.h"

#include "remote/remoteclient.h"
#include "remote/remotefileengine.h"

#include "foundation/errors.h"

#include <QLocalSocket>
#include <QThread>

namespace Korvex {

using Protocol::payload;

RemoteObject::RemoteObject(const QString &type, QObject *parent)
    : QObject(parent)
    , m_type(type)
{
}

RemoteObject::~RemoteObject()
{
    if (!m_socket)
        return;
    if (m_socket->thread() == QThread::currentThread()) {
        if (m_type != QLatin1String("RemoteClientPrivate")) {
            // The server releases the object of this kind and then ends the connection, so this
            // has to be the last command sent. It gets up to a second to leave the buffer before
            // the socket is deleted.
            callRemoteMethod(QString::fromLatin1(Protocol::Destroy), m_type);
            if (m_socket->bytesToWrite() > 0)
                m_socket->waitForBytesWritten(1000);
        }
        delete m_socket;
    } else {
        // Another thread's socket: it goes with that thread's events, and
        // nothing may be sent through it from here.
        m_socket->deleteLater();
    }
    m_socket = nullptr;
}

bool RemoteObject::authorize() const
{
    if (m_socket && m_socket->state() == QLocalSocket::ConnectedState)
        return true;

    // Also clears away a socket whose connection was lost; deleting null does nothing.
    delete m_socket;
    m_socket = new QLocalSocket;
    const UnroutedFileAccess unrouted; // the connect looks up the socket's folder
    RemoteClient *client = RemoteClient::instance();
    m_socket->connectToServer(client->socketName(), QIODevice::ReadWrite);
    if (m_socket->waitForConnected(Protocol::connectTimeout())) {
        bool authorized = false;
        try {
            authorized = callRemoteMethod<bool>(QString::fromLatin1(Protocol::Authorize),
                                                client->authorizationKey());
        } catch (const Korvex::Error &) {
            authorized = false; // the server closed the connection
        }
        if (authorized)
            return true;
    }
    delete m_socket;
    m_socket = nullptr;
    return false;
}

bool RemoteObject::connectToServer(const QVariantList &arguments) const
{
    if (!RemoteClient::instance()->isActive())
        return false;
    if (m_socket && m_socket->state() == QLocalSocket::ConnectedState)
        return true;
    if (!authorize())
        return false;

    QByteArray data;
    {
        QDataStream stream(&data, QIODevice::WriteOnly);
        stream.setVersion(Protocol::StreamVersion);
        // The type goes first: the server reads argument 0 as the kind of object and, for
        // settings, passes on the arguments after it.
        stream << m_type;
        for (const QVariant &argument : arguments)
            stream << argument;
    }
    // The create command has no reply, so true means that it was sent, not that the server made
    // the object.
    send(QString::fromLatin1(Protocol::Create), data);
    return true;
}

bool RemoteObject::isConnectedToServer() const
{
    return m_socket && RemoteClient::instance()->isActive()
        && m_socket->state() == QLocalSocket::ConnectedState;
}

void RemoteObject::send(const QString &command, const QByteArray &data) const
{
    // Without a socket the command is dropped silently, whereas exchange() throws.
    if (!m_socket)
        return;
    Protocol::sendPacket(m_socket, command.toLatin1(), data);
    m_socket->flush();
}

QByteArray RemoteObject::exchange(const QString &command, const QByteArray &data) const
{
    if (!m_socket) {
        throw Korvex::Error(tr("Cannot read all data after sending command: %1. Bytes expected: "
                               "%2, Bytes received: %3. Error: %4")
                                .arg(command).arg(0).arg(0).arg(tr("Not connected.")));
    }
    send(command, data);
    while (m_socket->bytesToWrite() > 0) {
        if (!m_socket->waitForBytesWritten(Protocol::connectTimeout()))
            break;
    }

    QByteArray replyCommand, reply;
    while (!Protocol::receivePacket(m_socket, &replyCommand, &reply)) {
        // There is no time limit, since the reply to a wait for a process may take as long as its
        // program runs. A packet that has arrived only in part sends the loop round again.
        if (!m_socket->waitForReadyRead(-1)) {
            throw Korvex::Error(tr("Cannot read all data after sending command: %1. Bytes "
                                   "expected: %2, Bytes received: %3. Error: %4")
                                    .arg(command)
                                    .arg(0)
                                    .arg(m_socket->bytesAvailable())
                                    .arg(m_socket->errorString()));
        }
    }
    return reply;
}

void RemoteObject::callRemoteMethod(const QString &command) const
{
    send(command, QByteArray());
}

void RemoteObject::callRemoteMethod(const QString &command, const QString &arg1) const
{
    send(command, payload(arg1));
}

void RemoteObject::callRemoteMethod(const QString &command, const QString &arg1,
                                    const QVariant &arg2) const
{
    send(command, payload(arg1, arg2));
}

void RemoteObject::callRemoteMethod(const QString &command, const QString &arg1,
                                    const QStringList &arg2, int arg3) const
{
    send(command, payload(arg1, arg2, qint32(arg3)));
}

void RemoteObject::callRemoteMethod(const QString &command, const QStringList &arg1) const
{
    send(command, payload(arg1));
}

void RemoteObject::callRemoteMethod(const QString &command, int arg1) const
{
    send(command, payload(qint32(arg1)));
}

} // namespace Korvex
