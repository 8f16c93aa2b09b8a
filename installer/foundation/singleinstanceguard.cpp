#include "foundation/singleinstanceguard.h"
#include "foundation/runningprocesses.h"
#include "lockfile/runtimefolder.h"

#include <QCoreApplication>
#include <QDebug>
#include <QFile>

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

} // namespace

QString SingleInstanceGuard::lockFilePath(const QString &fileName)
{
    return Platform::privateRuntimeFolder(QStringLiteral("korvex-runtime-")) + QLatin1Char('/')
        + fileName;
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
