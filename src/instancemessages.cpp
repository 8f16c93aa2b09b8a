#include "src/instancemessages.h"

#include "lockfile/lockfile.h"

#include <QDataStream>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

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
    for (const char c : name.toUpper().toUtf8()) {
        hash ^= quint8(c);
        hash *= 16777619u;
    }
    return 0xC000u + (hash % 0x4000u);
}

namespace {

// The lock and the sockets (which carry sign-in links) may only live in a
// real folder of this user that nobody else can write to: in a folder that
// someone else owns or may write to, another user could take the names
// first and receive what is meant for this launcher. Links are followed
// only for the folder the session names.
bool isPrivateFolder(const QString &folder, bool followLinks, QString *reason)
{
    const QByteArray path = QFile::encodeName(folder);
    struct stat info;
    if ((followLinks ? ::stat(path.constData(), &info) : ::lstat(path.constData(), &info)) != 0) {
        *reason = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    if (!S_ISDIR(info.st_mode)) {
        *reason = QStringLiteral("not a folder");
        return false;
    }
    if (info.st_uid != ::geteuid()) {
        *reason = QStringLiteral("owned by user %1").arg(info.st_uid);
        return false;
    }
    if (info.st_mode & (S_IWGRP | S_IWOTH)) {
        *reason = QStringLiteral("writable by other users");
        return false;
    }
    // Ours and closed to writers: others need not even look inside.
    if ((info.st_mode & 07777) != 0700 && ::chmod(path.constData(), 0700) != 0) {
        *reason = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    return true;
}

void refuseFolder(const QString &folder, const QString &reason)
{
    qWarning().noquote() << "Refusing the runtime folder" << folder << "(" + reason + ")"
                         << "and making a private one";
}

// A folder of our own in the temporary folder, named after the user id so
// that every launcher of this user finds the same one (a missing USER must
// not make a name that all users share). A name that someone else holds is
// passed over for the next one in a fixed order.
QString privateTemporaryFolder()
{
    const QString base = QDir::tempPath() + QLatin1String("/orvan-runtime-") + QString::number(::geteuid());
    constexpr int candidates = 16;
    for (int i = 0; i < candidates; ++i) {
        const QString folder = i == 0 ? base : base + QLatin1Char('-') + QString::number(i);
        // Made owner-only from the start; an existing one is checked as found.
        ::mkdir(QFile::encodeName(folder).constData(), 0700);
        QString reason;
        if (isPrivateFolder(folder, false, &reason))
            return folder;
        refuseFolder(folder, reason);
    }
    QByteArray unique = QFile::encodeName(base + QLatin1String("-XXXXXX"));
    if (!::mkdtemp(unique.data()))
        return QString();
    qWarning().noquote() << "Using the runtime folder" << QFile::decodeName(unique)
                         << "of this run only: other launchers of this user will not find this one";
    return QFile::decodeName(unique);
}

} // namespace

QString launcherRuntimeFolder()
{
    // The session's folder when it names a good one. Qt's own fallback in
    // the temporary folder is not used: it takes a folder found there that
    // others could write to and only changes its mode.
    const QString session = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!session.isEmpty()) {
        QString reason;
        if (isPrivateFolder(session, true, &reason))
            return session;
        refuseFolder(session, reason);
    }
    return privateTemporaryFolder();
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
    static InstanceLock *lock = new InstanceLock;
    return *lock;
}

} // namespace

bool acquireSingleInstanceLock()
{
    InstanceLock &lock = instanceLock();
    if (!lock.file)
        lock.file = new LockFile(singleInstanceLockPath());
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
    while (socket.bytesAvailable() < answerSize) {
        if (!socket.waitForReadyRead(timeoutMs))
            return false;
    }
    QDataStream in(&socket);
    bool handled = false;
    qint64 answer = 0;
    in >> handled >> answer;
    socket.disconnectFromServer();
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
    while (QLocalSocket *socket = m_server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        // Answered as soon as the whole request is there; a peer that sends
        // nothing only costs its socket.
        const auto answer = [this, socket]() {
            if (socket->bytesAvailable() < requestSize)
                return;
            QDataStream in(socket);
            quint32 id = 0;
            qint64 wParam = 0;
            qint64 lParam = 0;
            in >> id >> wParam >> lParam;
            qint64 result = 0;
            const bool handled = id == registerInstanceMessage(m_name) && m_handler
                    && m_handler(id, wParam, lParam, &result);
            QByteArray reply;
            QDataStream out(&reply, QIODevice::WriteOnly);
            out << handled << result;
            socket->write(reply);
            socket->flush();
        };
        connect(socket, &QLocalSocket::readyRead, this, answer);
        answer();
    }
}
