#ifndef KORVEX_REMOTESERVERCONNECTION_H
#define KORVEX_REMOTESERVERCONNECTION_H

#include <QThread>

QT_BEGIN_NAMESPACE
class QAbstractFileEngine;
class QDataStream;
class QIODevice;
class QLocalSocket;
class QProcess;
QT_END_NAMESPACE

namespace Korvex {

class PermissionSettings;
class QProcessSignalReceiver;

// One client connection of the remote server, served on a thread of its own:
// the client authorises with the server's key, then its commands run on the
// connection's settings object, process and file engine.
class RemoteServerConnection : public QThread
{
    Q_OBJECT
    Q_DISABLE_COPY(RemoteServerConnection)

public:
    RemoteServerConnection(quintptr socketDescriptor, const QString &authorizationKey,
                           QObject *parent);
    ~RemoteServerConnection() override;

    void run() override;

signals:
    void shutdownRequested();

private:
    template <typename T>
    static void sendData(QIODevice *device, const T &value);

    void handleQProcess(QIODevice *socket, const QString &command, QDataStream &data);
    void handleQSettings(QIODevice *socket, const QString &command, QDataStream &data,
                         PermissionSettings *settings);
    void handleQFSFileEngine(QIODevice *socket, const QString &command, QDataStream &data);

    // Waits up to the poll interval for more data; events of this thread's
    // objects (the process's signals) are delivered meanwhile.
    void waitForData(QLocalSocket *socket);

private:
    quintptr m_socketDescriptor;
    QProcess *m_process = nullptr;
    QAbstractFileEngine *m_engine = nullptr;
    QString m_authorizationKey;
    QProcessSignalReceiver *m_signalReceiver = nullptr;
};

} // namespace Korvex

#endif // KORVEX_REMOTESERVERCONNECTION_H
