#ifndef KORVEX_REMOTEOBJECT_H
#define KORVEX_REMOTEOBJECT_H

#include "remote/protocol.h"

#include <QDataStream>
#include <QDateTime>
#include <QObject>
#include <QPair>
#include <QStringList>
#include <QVariant>

QT_BEGIN_NAMESPACE
class QLocalSocket;
QT_END_NAMESPACE

namespace Korvex {

// The base of every client-side proxy of the elevated server. Each object
// holds one connection of its own: it authorises it, has the server create
// the object of its kind for it, and sends commands, blocking for replies.
// An object and its socket are used by one thread at a time.
class RemoteObject : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(RemoteObject)

public:
    explicit RemoteObject(const QString &type, QObject *parent = nullptr);
    ~RemoteObject() override = 0;

    // Makes sure the object has an authorised connection.
    bool authorize() const;
    // Makes sure the server-side object of this kind exists for this
    // object's connection; false while the client is inactive or no
    // connection can be made.
    bool connectToServer(const QVariantList &arguments = QVariantList()) const;
    bool isConnectedToServer() const;

    // Commands without a reply: sent and flushed, nothing is awaited.
    void callRemoteMethod(const QString &command) const;
    void callRemoteMethod(const QString &command, const QString &arg1) const;
    void callRemoteMethod(const QString &command, const QString &arg1, const QVariant &arg2) const;
    void callRemoteMethod(const QString &command, const QString &arg1, const QStringList &arg2,
                          int arg3) const;
    void callRemoteMethod(const QString &command, const QStringList &arg1) const;
    void callRemoteMethod(const QString &command, int arg1) const;

    // Commands with a reply of type T (a pair is read as its two values).
    // Throws Korvex::Error when the connection is lost before the reply.
    template <typename T, typename... Args>
    T callRemoteMethod(const QString &command, const Args &...args) const
    {
        const QByteArray reply = exchange(command, Protocol::payload(args...));
        QDataStream stream(reply);
        stream.setVersion(Protocol::StreamVersion);
        T value{};
        stream >> value;
        return value;
    }

protected:
    QString type() const { return m_type; }

private:
    void send(const QString &command, const QByteArray &data) const;
    QByteArray exchange(const QString &command, const QByteArray &data) const;

    QString m_type;
    mutable QLocalSocket *m_socket = nullptr;
};

} // namespace Korvex

#endif // KORVEX_REMOTEOBJECT_H
