/*
 * Lets launcher processes find and message each other through a local socket named after the
 * message. One side sends a fixed-size request and blocks for the answer; the other listens,
 * checks the id and passes the two parameters to its handler. The single-instance lock should be
 * taken before listen(), because only its holder may remove a socket file left at the path.
 */
#include "core/instancemessages.h"

#include "lockfile/lockfile.h"
#include "lockfile/runtimefolder.h"

#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>

namespace {

// Request: quint32 id, qint64 wParam, qint64 lParam. Answer: bool handled,
// qint64 result. Both sides are this program.
constexpr int requestSize = 4 + 8 + 8;
constexpr int answerSize = 1 + 8;

} // namespace

unsigned registerInstanceMessage(const QString &name)
{
    // FNV-1a over the upper-case UTF-8 name: stable across processes and builds.
    quint32 hash = 2166136261u;
    // Upper-casing makes names that differ only in case share an id. The cast to quint8 keeps
    // bytes above 0x7F from being sign-extended where char is signed.
    for (const char c : name.toUpper().toUtf8()) {
        hash ^= quint8(c);
        hash *= 16777619u;
    }
    // Folds the hash into 0xC000 to 0xFFFF: a hash of 0x12345 leaves 0x2345 and gives 0xE345. With
    // 16384 possible ids, two names can share one.
    return 0xC000u + (hash % 0x4000u);
}

QString launcherRuntimeFolder()
{
    return Platform::privateRuntimeFolder(QStringLiteral("orvan-runtime-"));
}

QString launcherSocketPath(const QString &name)
{
    return launcherRuntimeFolder() + QLatin1Char('/') + name;
}

QString singleInstanceLockPath()
{
    return launcherSocketPath(QStringLiteral("SingleLauncherInstanceMutex.lock"));
}

namespace {

struct InstanceLock
{
    LockFile *file = nullptr;
    bool held = false;
};

InstanceLock &instanceLock()
{
    // Left allocated on purpose of lifetime: no destructor runs at exit, so the lock object lasts
    // as long as the process.
    static InstanceLock *lock = new InstanceLock;
    return *lock;
}

} // namespace

bool acquireSingleInstanceLock()
{
    InstanceLock &lock = instanceLock();
    if (!lock.file)
        lock.file = new LockFile(singleInstanceLockPath());
    // A repeated call locks through the same object again, and held follows the latest result.
    lock.held = lock.file->lock();
    return lock.held;
}

bool holdsSingleInstanceLock()
{
    return instanceLock().held;
}

bool sendInstanceMessage(const QString &name, qint64 wParam, qint64 lParam, int timeoutMs,
                         qint64 *result)
{
    QLocalSocket socket;
    socket.connectToServer(launcherSocketPath(name));
    // The timeout applies to each wait separately, so the whole call can take longer than
    // timeoutMs.
    if (!socket.waitForConnected(timeoutMs))
        return false;
    QByteArray request;
    {
        QDataStream out(&request, QIODevice::WriteOnly);
        out << quint32(registerInstanceMessage(name)) << wParam << lParam;
    }
    socket.write(request);
    if (!socket.waitForBytesWritten(timeoutMs))
        return false;
    // The answer may arrive in pieces; reading before all 9 bytes are there would put the stream
    // into an error state.
    while (socket.bytesAvailable() < answerSize) {
        if (!socket.waitForReadyRead(timeoutMs))
            return false;
    }
    QDataStream in(&socket);
    bool handled = false;
    qint64 answer = 0;
    in >> handled >> answer;
    socket.disconnectFromServer();
    // An unhandled message looks the same to the caller as a failed one, and *result is left
    // untouched in both cases.
    if (in.status() != QDataStream::Ok || !handled)
        return false;
    if (result)
        *result = answer;
    return true;
}

InstanceMessageServer::InstanceMessageServer(const QString &name, Handler handler, QObject *parent)
    : QObject(parent)
    , m_name(name)
    , m_handler(std::move(handler))
    , m_server(new QLocalServer(this))
{
    // Has to be set before listen(), which creates the socket with access for the current user
    // only.
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    connect(m_server, &QLocalServer::newConnection, this, &InstanceMessageServer::onNewConnection);
}

bool InstanceMessageServer::listen()
{
    const QString path = launcherSocketPath(m_name);
    // Listening would replace the file: without the lock it stays another
    // launcher's.
    if (holdsSingleInstanceLock())
        QLocalServer::removeServer(path);
    else if (QFileInfo::exists(path))
        return false;
    return m_server->listen(path);
}

QString InstanceMessageServer::errorString() const
{
    return m_server->errorString();
}

void InstanceMessageServer::onNewConnection()
{
    // Takes every waiting connection, since several may have queued up by the time this slot runs.
    while (QLocalSocket *socket = m_server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        // Answered as soon as the whole request is there; a peer that sends
        // nothing only costs its socket.
        const auto answer = [this, socket]() {
            // Nothing is consumed on a short request, so the next readyRead finds the earlier
            // bytes still there.
            if (socket->bytesAvailable() < requestSize)
                return;
            QDataStream in(socket);
            quint32 id = 0;
            qint64 wParam = 0;
            qint64 lParam = 0;
            in >> id >> wParam >> lParam;
            qint64 result = 0;
            // The handler runs only for this server's own id; otherwise the peer still gets an
            // answer, with handled false and result 0.
            const bool handled = id == registerInstanceMessage(m_name) && m_handler
                    && m_handler(id, wParam, lParam, &result);
            QByteArray reply;
            QDataStream out(&reply, QIODevice::WriteOnly);
            out << handled << result;
            socket->write(reply);
            socket->flush();
        };
        connect(socket, &QLocalSocket::readyRead, this, answer);
        // Called once directly, because a request that arrived before the connect above may cause
        // no further readyRead.
        answer();
    }
}
