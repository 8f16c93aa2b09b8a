/*
 * Answers whether the process has root rights, starts programs marked as elevated, and counts
 * component initialisations per thread. Both start functions go through prepareElevated, which
 * either returns an error code or leaves a configured QProcess for them to launch. The count is
 * separate from the starts.
 */
#include "elevation/elevation.h"

#include "testswitches/testswitches.h"

#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>

#include <unistd.h>

namespace Platform {

bool isAdministrator()
{
    return TestSwitches::assumedAdministrator().value_or(geteuid() == 0);
}

namespace {

// Checks what a declined prompt or a missing program would refuse, and
// prepares the process; ErrorSuccess when it may be started.
quint32 prepareElevated(QProcess &process, const QString &program, const QStringList &arguments)
{
    // Tested before the file, so a refused start of a missing program gives 1223, not 2.
    if (TestSwitches::elevationRefused())
        return ErrorCancelled;
    const QFileInfo info(program);
    // A directory exists but is no file, so it also gives ErrorFileNotFound.
    if (!info.exists() || !info.isFile())
        return ErrorFileNotFound;

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QLatin1String(TestSwitches::AssumeAdminVariable), QStringLiteral("1"));
    process.setProcessEnvironment(environment);
    process.setProgram(program);
    process.setArguments(arguments);
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    return ErrorSuccess;
}

} // namespace

quint32 startElevated(const QString &program, const QStringList &arguments)
{
    QProcess process;
    const quint32 prepared = prepareElevated(process, program, arguments);
    if (prepared != ErrorSuccess)
        return prepared;
    // Any launch failure gets this code, even for a file that exists but cannot be executed.
    return process.startDetached() ? ErrorSuccess : ErrorFileNotFound;
}

quint32 startElevatedAndWait(const QString &program, const QStringList &arguments)
{
    QProcess process;
    const quint32 prepared = prepareElevated(process, program, arguments);
    if (prepared != ErrorSuccess)
        return prepared;
    process.start();
    if (!process.waitForStarted(-1))
        return ErrorFileNotFound;
    // Blocks the calling thread; without it, QProcess's destructor would kill the running child.
    process.waitForFinished(-1);
    return ErrorSuccess;
}

namespace {
thread_local int componentInitializations = 0;
}

bool initializeComponents()
{
    return componentInitializations++ == 0;
}

void uninitializeComponents()
{
    // Stops at zero: at -1, the next initializeComponents would answer false.
    if (componentInitializations > 0)
        --componentInitializations;
}

} // namespace Platform
