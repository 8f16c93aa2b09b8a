/*
 * Holds the state behind RemoteClient and the object that keeps its server alive. Activation runs
 * from setActive() through maybeStartServer() to startKeepAlive(), which puts a KeepAliveObject on
 * m_thread; shutdown() stops that thread before it asks the server to end.
 */
#ifndef KORVEX_REMOTECLIENT_P_H
#define KORVEX_REMOTECLIENT_P_H

#include "remote/remoteobject.h"

#include <QRecursiveMutex>
#include <QStringList>
#include <QThread>

#include <atomic>

QT_BEGIN_NAMESPACE
class QLocalSocket;
class QTimer;
QT_END_NAMESPACE

namespace Korvex {

class RemoteClient;

// Touches the server at the keep-alive interval, from a thread of its own,
// so that the server's watchdog does not end it while the installer lives.
class KeepAliveObject : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(KeepAliveObject)

public:
    explicit KeepAliveObject(const QString &socketName);

public slots:
    void start();

private:
    QString m_socketName;
    // Both are made in start(), not in the constructor, so that they belong to the keep-alive
    // thread.
    QTimer *m_timer = nullptr;
    QLocalSocket *m_socket = nullptr;
};

class RemoteClientPrivate : public RemoteObject
{
    Q_OBJECT
    Q_DISABLE_COPY(RemoteClientPrivate)
    Q_DECLARE_PUBLIC(RemoteClient)

public:
    explicit RemoteClientPrivate(RemoteClient *client);
    ~RemoteClientPrivate() override;

    void init(const QString &socketName, const QString &key, Protocol::Mode mode,
              Protocol::StartAs startAs);
    void setActive(bool active);
    void maybeStartServer();
    void startKeepAlive();
    void shutdown();

    RemoteClient *q_ptr;
    QRecursiveMutex m_mutex;
    QString m_socketName;
    Protocol::StartAs m_startAs = Protocol::StartAs::User;
    // Atomic because maybeStartServer() tests it before taking m_mutex, then again under the lock.
    std::atomic<bool> m_serverStarted{false};
    std::atomic<bool> m_active{false};
    QString m_serverCommand;
    QStringList m_serverArguments;
    QString m_key;
    QThread m_thread;
    // Until init() sets another mode, activation launches nothing.
    Protocol::Mode m_mode = Protocol::Mode::Debug;
    bool m_authorizationFallbackDisabled = false;
};

} // namespace Korvex

#endif // KORVEX_REMOTECLIENT_P_H
