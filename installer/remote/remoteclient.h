#ifndef KORVEX_REMOTECLIENT_H
#define KORVEX_REMOTECLIENT_H

#include "remote/protocol.h"

#include <QCoreApplication>
#include <QScopedPointer>
#include <QString>

namespace Korvex {

class RemoteClientPrivate;

// The process-wide switch of the elevated work: while it is active, the
// settings, process and file-engine proxies talk to the elevated server.
// Switching it on starts and authorises the server once.
class RemoteClient
{
    Q_DISABLE_COPY(RemoteClient)
    Q_DECLARE_PRIVATE(RemoteClient)
    Q_DECLARE_TR_FUNCTIONS(RemoteClient)

public:
    static RemoteClient *instance();
    // Ends the server started by this client (if any) and forgets all its
    // state: the instance then is a fresh, uninitialised client.
    static void shutdown();

    void init(const QString &socketName, const QString &key, Protocol::Mode mode,
              Protocol::StartAs startAs);

    QString socketName() const;
    QString authorizationKey() const;

    bool isActive() const;
    bool setActive(bool active);
    void setAuthorizationFallbackDisabled(bool disabled);

private:
    RemoteClient();
    ~RemoteClient();

    QScopedPointer<RemoteClientPrivate> d_ptr;
};

} // namespace Korvex

#endif // KORVEX_REMOTECLIENT_H
