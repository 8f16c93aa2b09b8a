#ifndef LAUNCHER_INSTANCEMESSAGES_H
#define LAUNCHER_INSTANCEMESSAGES_H

#include <QObject>
#include <QString>

#include <functional>

class QLocalServer;

// Messages between launcher instances of one user. A message is registered
// by name, which gives the same id in every process; it travels over a local
// socket named after it in the user's runtime folder: the request holds the
// id and two parameters, the answer whether it was handled and the result.

// 0xC000 to 0xFFFF, derived from the name (letter case ignored).
unsigned registerInstanceMessage(const QString &name);

// The user's runtime folder (Platform::privateRuntimeFolder), whose name in
// the temporary folder starts "orvan-runtime-".
QString launcherRuntimeFolder();
// Full socket path for a name: local names never land in a shared folder.
QString launcherSocketPath(const QString &name);

// The single-instance lock ("SingleLauncherInstanceMutex"): a lock file in
// the runtime folder, held for the rest of the process once taken and
// released by the system when the process ends, however it ends.
QString singleInstanceLockPath();
// True when this process holds the lock afterwards.
bool acquireSingleInstanceLock();
bool holdsSingleInstanceLock();

// Sends the message named name and waits for the answer: the connection and
// the answer each get timeoutMs (-1: no limit). True when a peer handled it;
// its result is stored in *result.
bool sendInstanceMessage(const QString &name, qint64 wParam, qint64 lParam, int timeoutMs,
                         qint64 *result);

// Receives one registered message for the running instance.
class InstanceMessageServer : public QObject
{
    Q_OBJECT
public:
    // Returns true when handled and sets the result.
    using Handler = std::function<bool(unsigned message, qint64 wParam, qint64 lParam, qint64 *result)>;

    InstanceMessageServer(const QString &name, Handler handler, QObject *parent = nullptr);

    // Listens; a socket file left by a launcher that died is removed first,
    // but only while this process holds the single-instance lock.
    bool listen();
    QString errorString() const;

private:
    void onNewConnection();

    QString m_name;
    Handler m_handler;
    QLocalServer *m_server;
};

#endif // LAUNCHER_INSTANCEMESSAGES_H
