#ifndef KORVEX_REMOTESERVERCONNECTION_H
#define KORVEX_REMOTESERVERCONNECTION_H

#include <QThread>
#include <QVariantList>

#include <memory>

QT_BEGIN_NAMESPACE
class QAbstractFileEngine;
class QIODevice;
class QLocalSocket;
class QProcess;
QT_END_NAMESPACE

namespace Korvex {

class PermissionSettings;
class QProcessSignalReceiver;

// One client connection of the remote server, served on a thread of its own:
// the client authorises with the server's key, then its commands run on the
// connection's settings object, process and file engine. The connection owns
// them: they go when it ends, however it ends. A damaged packet ends the
// connection it came on, never the server.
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

    void serve(QLocalSocket *socket);
    void handleQProcess(QLocalSocket *socket, const QString &command,
                        const QVariantList &arguments);
    void handleQSettings(QIODevice *socket, const QString &command, const QVariantList &arguments,
                         PermissionSettings *settings);
    void handleQFSFileEngine(QIODevice *socket, const QString &command,
                             const QVariantList &arguments);
    void sendRead(QIODevice *socket, bool line, qint64 maxlen);
    void releaseObjects();

    // Waits up to the poll interval for more data; events of this thread's
    // objects (the process's signals) are delivered meanwhile.
    void waitForData(QLocalSocket *socket);
    // Delivers this thread's events for up to msecs; ends early when the
    // connection ends or the process changes state, and with untilData when
    // more data has come. False once the thread has been asked to quit.
    bool runEvents(QLocalSocket *socket, int msecs, bool untilData);
    // The client's wait for the process to finish (or to start), with
    // QProcess's answer; it also ends, with false, when the connection ends
    // or the server stops.
    bool waitForProcess(QLocalSocket *socket, bool finish, int msecs);

private:
    quintptr m_socketDescriptor;
    std::unique_ptr<QProcess> m_process;
    std::unique_ptr<QAbstractFileEngine> m_engine;
    QString m_authorizationKey;
    QProcessSignalReceiver *m_signalReceiver = nullptr; // a child of the process
    // This thread delivers the process's events between two commands, so a
    // quick program can start and end before the client waits for either.
    // What happened since the last start, and not yet waited for, counts.
    bool m_startedUnwaited = false;
    bool m_finishedUnwaited = false;
    std::unique_ptr<PermissionSettings> m_settings;
};

} // namespace Korvex

#endif // KORVEX_REMOTESERVERCONNECTION_H
