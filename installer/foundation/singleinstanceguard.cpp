#include "foundation/singleinstanceguard.h"
#include "foundation/runningprocesses.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// This program's executable as the process list names it, so that this
// process is found among its own kind even after the file was replaced.
QString ownImagePath()
{
    char buffer[4096];
    const ssize_t length = ::readlink("/proc/self/exe", buffer, sizeof buffer);
    if (length > 0 && size_t(length) < sizeof buffer)
        return QFile::decodeName(QByteArray(buffer, int(length)));
    return QCoreApplication::applicationFilePath();
}

// A folder that only this user can enter: owned by the user, closed to the
// group and to others. The runtime folder the session names may be reached
// through a link; a folder in the shared temporary folder may not.
bool isPrivateFolder(const QString &path, bool followLink)
{
    const QByteArray native = QFile::encodeName(path);
    struct stat st;
    const int result = followLink ? ::stat(native.constData(), &st) : ::lstat(native.constData(), &st);
    return result == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
}

// Made when missing; one of the user's own with too open a mode is closed.
bool makePrivateFolder(const QString &path)
{
    const QByteArray native = QFile::encodeName(path);
    ::mkdir(native.constData(), 0700);
    struct stat st;
    if (::lstat(native.constData(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid()
        && (st.st_mode & 077) != 0) {
        ::chmod(native.constData(), 0700);
    }
    return isPrivateFolder(path, false);
}

QString runtimeFolder()
{
    const QString session = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (QDir::isAbsolutePath(session) && isPrivateFolder(session, true))
        return QDir::cleanPath(session);
    const QString uid = QString::number(::geteuid());
    const QString temporary = QDir::tempPath() + QLatin1String("/korvex-runtime-") + uid;
    if (makePrivateFolder(temporary))
        return temporary;
    // The name in the temporary folder was taken by someone else.
    const QString cache = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    QDir().mkpath(cache);
    const QString own = cache + QLatin1String("/korvex-runtime-") + uid;
    makePrivateFolder(own);
    return own;
}

} // namespace

QString SingleInstanceGuard::lockFilePath(const QString &fileName)
{
    return runtimeFolder() + QLatin1Char('/') + fileName;
}

SingleInstanceGuard::SingleInstanceGuard(const QString &lockFileName)
    : m_lockFile(lockFileName)
{
}

SingleInstanceGuard::~SingleInstanceGuard()
{
    if (!m_lockFile.unlock())
        qWarning().noquote() << m_lockFile.errorString();
}

bool SingleInstanceGuard::anotherInstanceRunning(Conditions conditions)
{
    if (conditions.testFlag(ProcessCheck)) {
        const QList<Lumet::ProcessInfo> processes = Korvex::listRunningProcesses();
        // This process is one of them.
        return Korvex::countProcessesWithPath(processes, ownImagePath()) > 1;
    }
    if (conditions.testFlag(LockFileCheck)) {
        if (!m_lockFile.lock()) {
            qWarning().noquote() << m_lockFile.errorString();
            return true;
        }
        return false;
    }
    return false;
}
