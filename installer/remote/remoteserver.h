#ifndef KORVEX_REMOTESERVER_H
#define KORVEX_REMOTESERVER_H

#include "remote/protocol.h"

#include <QObject>
#include <QScopedPointer>

namespace Korvex {

class RemoteServerPrivate;

// The headless server that an elevated copy of the installer runs: it listens
// on a named local socket and serves each connection on a thread of its own.
// In production mode it deletes itself once no new connection has come for
// the watchdog's time-out.
class RemoteServer : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(RemoteServer)
    Q_DECLARE_PRIVATE(RemoteServer)

public:
    explicit RemoteServer(QObject *parent = nullptr);
    ~RemoteServer() override;

    void init(const QString &socketName, const QString &key, Protocol::Mode mode);
    void start();

    // Whether the server's socket could be set up.
    bool isListening() const;

public slots:
    void restartWatchdog();

private:
    QScopedPointer<RemoteServerPrivate> d_ptr;
};

} // namespace Korvex

#endif // KORVEX_REMOTESERVER_H
