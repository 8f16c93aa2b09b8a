/*
 * Holds the listening half of the server and the state behind RemoteServer's d-pointer.
 * LocalServer turns accepted descriptors into RemoteServerConnection threads and works on
 * m_thread, while RemoteServer and its watchdog stay on the thread that made them; the two sides
 * meet through queued signals.
 */
#ifndef KORVEX_REMOTESERVER_P_H
#define KORVEX_REMOTESERVER_P_H

#include "remote/protocol.h"

#include <QLocalServer>
#include <QThread>
#include <QTimer>

namespace Korvex {

class RemoteServer;

class LocalServer : public QLocalServer
{
    Q_OBJECT
    Q_DISABLE_COPY(LocalServer)

public:
    explicit LocalServer(const QString &key);
    ~LocalServer() override;

signals:
    void shutdownRequested();
    void newIncomingConnection();

public slots:
    void shutdown();
    // Runs in the server thread once it has started.
    void watchSocket();

protected:
    void incomingConnection(quintptr socketDescriptor) override;

private:
    void stopConnections();
    bool mayServeAnother() const;
    void listenAgain();

    QString m_key;
    bool m_shuttingDown = false;
    // Raised when a connection thread is started, lowered once its finished signal arrives.
    int m_connections = 0;
    int m_maxConnections;
    QString m_socketName;
    QTimer *m_socketWatch = nullptr;
};

class RemoteServerPrivate
{
    Q_DISABLE_COPY(RemoteServerPrivate)

public:
    RemoteServerPrivate();

    QString m_key;
    QString m_socketName;
    QThread m_thread;
    Protocol::Mode m_mode = Protocol::Mode::Debug;
    QTimer *m_watchdog = nullptr;
    LocalServer *m_localServer = nullptr;
    bool m_listening = false;
};

} // namespace Korvex

#endif // KORVEX_REMOTESERVER_P_H
