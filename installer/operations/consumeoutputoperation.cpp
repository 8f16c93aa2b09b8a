/*
 * Runs an outside program and stores what it prints under a key in the installer object.
 * performOperation() checks the arguments, settles on the program file and then starts it up to
 * three times, until one run prints something. A crash ends the operation with an error at once,
 * while three silent runs still count as success and store an empty value.
 */
#include "operations/consumeoutputoperation.h"

#include "foundation/utils.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QScopedPointer>

#include <atomic>
#include <limits>

namespace Korvex {

namespace {

// Shared by all instances; atomic, so that one thread may change the limit while another reads it.
std::atomic<int> s_runTimeout { 10000 };

const int maxAttempts = 3;
const int pauseBetweenAttemptsMs = 500;

// Programs the installer runs may come out of an archive without their
// executable bit; they get it, as they would need it to run at all.
void makeExecutable(const QFileInfo &info)
{
    if (!info.isFile() || info.isExecutable())
        return;
    // A file with rw-r----- becomes rwxr-x---: group and others may run it only where they may
    // already read it.
    QFile::Permissions permissions = info.permissions() | QFile::ExeOwner | QFile::ExeUser;
    if (permissions & QFile::ReadGroup)
        permissions |= QFile::ExeGroup;
    if (permissions & QFile::ReadOther)
        permissions |= QFile::ExeOther;
    QFile::setPermissions(info.absoluteFilePath(), permissions);
}

} // namespace

ConsumeOutputOperation::ConsumeOutputOperation(Lumet::OperationHost *core)
    : UpdateOperation(core)
{
    setName(QLatin1String("ConsumeOutput"));
}

int ConsumeOutputOperation::runTimeout()
{
    return s_runTimeout;
}

void ConsumeOutputOperation::setRunTimeout(int milliseconds)
{
    s_runTimeout = milliseconds;
}

void ConsumeOutputOperation::backup()
{
}

bool ConsumeOutputOperation::performOperation()
{
    // There is no upper limit because everything after the second argument is handed on to the
    // program.
    if (!checkArgumentCount(2, std::numeric_limits<int>::max(),
            tr("<to be saved installer key name> <executable> [argument1] [argument2] [...]"))) {
        return false;
    }

    Lumet::OperationHost *const core = packageManager();
    if (!core) {
        setError(UserDefinedError, tr("Needed installer object in %1 operation is empty.").arg(name()));
        return false;
    }

    const QStringList args = arguments();
    const QString key = args.at(0);
    if (key.isEmpty()) {
        setError(UserDefinedError, tr("Cannot save the output of \"%1\" to an empty installer key value.")
            .arg(QDir::toNativeSeparators(args.at(1))));
        return false;
    }

    QFileInfo executable(args.at(1));
    // A name without a suffix gets a second chance: "tools/query" is tried as "tools/query.exe"
    // when the first does not exist.
    if (!executable.exists() && executable.suffix().isEmpty())
        executable = QFileInfo(args.at(1) + QLatin1String(".exe"));
    makeExecutable(executable);
    if (!executable.exists() || executable.isDir() || !executable.isExecutable()) {
        setError(UserDefinedError, tr("File \"%1\" does not exist or is not an executable binary.")
            .arg(QDir::toNativeSeparators(executable.absoluteFilePath())));
        return false;
    }

    const QString program = executable.absoluteFilePath();
    const QStringList programArguments = args.mid(2);
    QByteArray output;
    int attempts = 0;
    // Only a run without output uses up an attempt. A program that exits quickly and silently is
    // run three times, with 1500 ms of pauses in all; one that hangs costs about 3 x (10000 + 500)
    // ms at the default limit.
    while (output.isEmpty() && attempts < maxAttempts) {
        QScopedPointer<QProcess> process(new QProcess);
        // The arguments go over as a list and no shell splits them, so one with spaces in it stays
        // one argument.
        process->start(program, programArguments, QIODevice::ReadOnly);
        if (process->waitForFinished(runTimeout())) {
            if (process->exitStatus() == QProcess::CrashExit) {
                qWarning() << program << programArguments << "crashed with exit code"
                           << process->exitCode() << "standard output: " << process->readAllStandardOutput()
                           << "error output: " << process->readAllStandardError();
                setError(UserDefinedError, tr("Running \"%1\" resulted in a crash.")
                    .arg(QDir::toNativeSeparators(program)));
                return false;
            }
            // The exit code is not looked at here: a program that fails but prints something still
            // delivers a value.
            output = process->readAllStandardOutput();
        }
        if (output.isEmpty()) {
            ++attempts;
            processEventsFor(pauseBetweenAttemptsMs);
        }
        // A run that hit the time limit is ended here, before the next round starts another one.
        if (process->state() != QProcess::NotRunning) {
            qWarning() << program << "process is still running, need to kill it.";
            process->kill();
            process->waitForFinished(runTimeout());
        }
    }

    if (output.isEmpty())
        qWarning() << "Cannot get any query output from executable" << program;
    // The text is stored untrimmed: a final line break the program prints is part of the value.
    core->setValue(key, QString::fromLocal8Bit(output));
    return true;
}

bool ConsumeOutputOperation::undoOperation()
{
    return true;
}

bool ConsumeOutputOperation::testOperation()
{
    return true;
}

} // namespace Korvex
