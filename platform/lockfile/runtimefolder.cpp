#include "lockfile/runtimefolder.h"

#include <QByteArray>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QStringList>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Platform {

namespace {

enum class Origin {
    // Named by the session: it may be reached through a link, and it is
    // not ours to change, so it must already be closed to everybody else.
    Session,
    // A name of ours in the shared temporary folder: never a link, and
    // one of our own that others may only look into is closed.
    Temporary
};

// Closes the descriptor when it goes out of scope.
class Descriptor
{
public:
    explicit Descriptor(int fd = -1) : m_fd(fd) { }
    ~Descriptor() { reset(); }
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
    int get() const { return m_fd; }
    int release()
    {
        const int fd = m_fd;
        m_fd = -1;
        return fd;
    }
    void reset(int fd = -1)
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = fd;
    }

private:
    int m_fd;
};

QString systemReason()
{
    if (errno == ELOOP)
        return QStringLiteral("a link");
    if (errno == ENOTDIR)
        return QStringLiteral("not a folder");
    return QString::fromLocal8Bit(std::strerror(errno));
}

// A folder on the way to the runtime folder: whoever may rename or replace
// its entries could put his own folder in place of ours. Root's and this
// user's folders closed to others qualify, and a sticky one such as /tmp,
// where nobody may move what another user made. The system's /tmp counts
// as shared even where it lacks the sticky bit (some containers): what is
// made there is still checked as this user's own.
bool isTrustedParent(int fd, const QString &path, QString *reason)
{
    struct stat info;
    if (::fstat(fd, &info) != 0) {
        *reason = systemReason();
        return false;
    }
    if (info.st_uid != ::geteuid() && info.st_uid != 0) {
        *reason = QStringLiteral("%1 on the way is owned by user %2").arg(path).arg(info.st_uid);
        return false;
    }
    const bool shared = (info.st_mode & S_ISVTX)
        || (info.st_uid == 0 && path == QLatin1String("/tmp"));
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) && !shared) {
        *reason = QStringLiteral("%1 on the way is writable by other users").arg(path);
        return false;
    }
    return true;
}

// Opens the folder at an absolute path without links (every entry as
// such is opened without following it), each folder from the root down to
// it included checked as a folder on the way.
int openTrustedFolder(const QString &path, QString *reason)
{
    Descriptor fd(::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() < 0 || !isTrustedParent(fd.get(), QStringLiteral("/"), reason)) {
        if (fd.get() < 0)
            *reason = systemReason();
        return -1;
    }
    QString walked;
    const QStringList parts = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    for (const QString &part : parts) {
        walked += QLatin1Char('/') + part;
        const int next = ::openat(fd.get(), QFile::encodeName(part).constData(),
                                  O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0) {
            *reason = walked + QLatin1String(" on the way: ") + systemReason();
            return -1;
        }
        fd.reset(next);
        if (!isTrustedParent(fd.get(), walked, reason))
            return -1;
    }
    return fd.release();
}

// The folder named in the checked folder parent: this user's, not a link,
// and closed to others (one of ours in the temporary folder is closed here).
bool isPrivateFolder(int parent, const QString &name, Origin origin, QString *reason)
{
    Descriptor fd(::openat(parent, QFile::encodeName(name).constData(),
                           O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat info;
    if (fd.get() < 0 || ::fstat(fd.get(), &info) != 0) {
        *reason = systemReason();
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
    if (info.st_mode & (S_IRWXG | S_IRWXO)) {
        if (origin == Origin::Session) {
            *reason = QStringLiteral("open to other users");
            return false;
        }
        if (::fchmod(fd.get(), 0700) != 0) {
            *reason = systemReason();
            return false;
        }
    }
    return true;
}

void refuseFolder(const QString &folder, const QString &reason)
{
    qWarning().noquote() << "Refusing the runtime folder" << folder << "(" + reason + ")"
                         << "and making a private one";
}

// The path with every link resolved, so that the folder is used by the
// path that was checked; empty when it cannot be resolved.
QString realPath(const QString &path)
{
    char *real = ::realpath(QFile::encodeName(path).constData(), nullptr);
    if (!real)
        return QString();
    const QString result = QFile::decodeName(real);
    std::free(real);
    return result;
}

QString sessionFolder(const QString &session, QString *reason)
{
    if (!QDir::isAbsolutePath(session)) {
        *reason = QStringLiteral("not an absolute path");
        return QString();
    }
    const QString real = realPath(session);
    if (real.isEmpty()) {
        *reason = systemReason();
        return QString();
    }
    const int slash = real.lastIndexOf(QLatin1Char('/'));
    if (slash < 0 || slash == real.size() - 1) {
        *reason = QStringLiteral("not a folder of this user");
        return QString();
    }
    Descriptor parent(openTrustedFolder(real.left(slash), reason));
    if (parent.get() < 0 || !isPrivateFolder(parent.get(), real.mid(slash + 1), Origin::Session, reason))
        return QString();
    return real;
}

// Named after the user id, not USER: a missing USER must not give a name
// that all users share. A name that someone else holds is passed over for
// the next one in a fixed order, so that the user's programs still meet.
QString privateTemporaryFolder(const QString &prefix)
{
    const QString temporary = realPath(QDir::tempPath());
    QString reason = QStringLiteral("the temporary folder cannot be resolved");
    Descriptor parent(temporary.isEmpty() ? -1 : openTrustedFolder(temporary, &reason));
    if (parent.get() < 0) {
        qWarning().noquote() << "No private runtime folder in the temporary folder"
                             << QDir::tempPath() << "(" + reason + ")";
        return QString();
    }
    const QString base = prefix + QString::number(::geteuid());
    constexpr int candidates = 16;
    for (int i = 0; i < candidates; ++i) {
        const QString name = i == 0 ? base : base + QLatin1Char('-') + QString::number(i);
        // Made owner-only from the start; one found there is checked as found.
        ::mkdirat(parent.get(), QFile::encodeName(name).constData(), 0700);
        if (isPrivateFolder(parent.get(), name, Origin::Temporary, &reason))
            return temporary + QLatin1Char('/') + name;
        refuseFolder(temporary + QLatin1Char('/') + name, reason);
    }
    // A new folder of this call only: one that already exists is someone
    // else's.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QString name = base + QLatin1Char('-')
            + QString::number(QRandomGenerator::global()->bounded(0x1000000), 36);
        if (::mkdirat(parent.get(), QFile::encodeName(name).constData(), 0700) != 0)
            continue;
        if (!isPrivateFolder(parent.get(), name, Origin::Temporary, &reason))
            continue;
        const QString folder = temporary + QLatin1Char('/') + name;
        qWarning().noquote() << "Using the runtime folder" << folder
                             << "of this run only: other programs of this user will not find it";
        return folder;
    }
    return QString();
}

} // namespace

QString privateRuntimeFolder(const QString &fallbackPrefix)
{
    // Qt's own runtime location is not used: in the temporary folder it
    // takes a folder found there that others could write to and only
    // changes its mode.
    const QString session = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!session.isEmpty()) {
        QString reason;
        const QString folder = sessionFolder(session, &reason);
        if (!folder.isEmpty())
            return folder;
        refuseFolder(session, reason);
    }
    return privateTemporaryFolder(fallbackPrefix);
}

} // namespace Platform
