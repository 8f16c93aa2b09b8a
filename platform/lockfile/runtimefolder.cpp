#include "lockfile/runtimefolder.h"

#include <QByteArray>
#include <QDebug>
#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstdlib>
#include <cstring>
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

// In a folder that someone else owns or may write to, another user could
// take the names of the locks and sockets first and receive what is meant
// for this user's programs, or keep them from starting.
bool isPrivateFolder(const QString &folder, Origin origin, QString *reason)
{
    const QByteArray path = QFile::encodeName(folder);
    struct stat info;
    const int result = origin == Origin::Session ? ::stat(path.constData(), &info)
                                                 : ::lstat(path.constData(), &info);
    if (result != 0) {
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
    if (info.st_mode & (S_IRWXG | S_IRWXO)) {
        if (origin == Origin::Session) {
            *reason = QStringLiteral("open to other users");
            return false;
        }
        if (::chmod(path.constData(), 0700) != 0) {
            *reason = QString::fromLocal8Bit(std::strerror(errno));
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

// Named after the user id, not USER: a missing USER must not give a name
// that all users share. A name that someone else holds is passed over for
// the next one in a fixed order, so that the user's programs still meet.
QString privateTemporaryFolder(const QString &prefix)
{
    const QString base =
        QDir::tempPath() + QLatin1Char('/') + prefix + QString::number(::geteuid());
    constexpr int candidates = 16;
    for (int i = 0; i < candidates; ++i) {
        const QString folder = i == 0 ? base : base + QLatin1Char('-') + QString::number(i);
        // Made owner-only from the start; one found there is checked as found.
        ::mkdir(QFile::encodeName(folder).constData(), 0700);
        QString reason;
        if (isPrivateFolder(folder, Origin::Temporary, &reason))
            return folder;
        refuseFolder(folder, reason);
    }
    QByteArray unique = QFile::encodeName(base + QLatin1String("-XXXXXX"));
    if (!::mkdtemp(unique.data()))
        return QString();
    const QString folder = QFile::decodeName(unique);
    qWarning().noquote() << "Using the runtime folder" << folder
                         << "of this run only: other programs of this user will not find it";
    return folder;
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
        if (!QDir::isAbsolutePath(session))
            reason = QStringLiteral("not an absolute path");
        else if (isPrivateFolder(session, Origin::Session, &reason))
            return QDir::cleanPath(session);
        refuseFolder(session, reason);
    }
    return privateTemporaryFolder(fallbackPrefix);
}

} // namespace Platform
