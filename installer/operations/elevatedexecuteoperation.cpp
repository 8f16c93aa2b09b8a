#include "operations/elevatedexecuteoperation.h"

#include "operations/environmentoverlay.h"
#include "remote/qprocesswrapper.h"

#include <QCoreApplication>
#include <QDebug>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QThread>

#include <atomic>
#include <limits>

namespace Korvex {

namespace {

const QLatin1String undoMarker("UNDOEXECUTE");

// Takes the first argument holding the keyword (any case) out of the command,
// with every argument equal to it, and returns it without the keyword.
QString takeKeywordArgument(QStringList *args, const QString &keyword)
{
    for (const QString &arg : qAsConst(*args)) {
        if (!arg.contains(keyword, Qt::CaseInsensitive))
            continue;
        const QString found = arg;
        args->removeAll(found);
        return QString(found).remove(keyword, Qt::CaseInsensitive);
    }
    return QString();
}

// Programs the installer runs may come out of an archive without their
// executable bit; they get it, as they would need it to run at all.
void makeExecutable(const QString &program)
{
    const QFileInfo info(program);
    if (!info.isFile() || info.isExecutable())
        return;
    QFile::Permissions permissions = info.permissions() | QFile::ExeOwner | QFile::ExeUser;
    if (permissions & QFile::ReadGroup)
        permissions |= QFile::ExeGroup;
    if (permissions & QFile::ReadOther)
        permissions |= QFile::ExeOther;
    QFile::setPermissions(program, permissions);
}

} // namespace

class ElevatedExecuteOperation::Private
{
public:
    explicit Private(ElevatedExecuteOperation *op)
        : operation(op)
    {
    }

    bool run(const QStringList &command);
    void readProcessOutput();

    ElevatedExecuteOperation *const operation;
    QProcessWrapper *process = nullptr;
    bool showStandardError = false;
    // Set by cancelOperation from any thread; a run blocking on a worker
    // thread looks at it while it waits.
    std::atomic<bool> cancelRequested { false };
};

bool ElevatedExecuteOperation::Private::run(const QStringList &command)
{
    QStringList args = command;

    const QString workingDirectory = takeKeywordArgument(&args, QLatin1String("workingdirectory="));
    const QString customErrorMessage = takeKeywordArgument(&args, QLatin1String("errormessage="));

    showStandardError = false;
    if (!args.isEmpty() && args.last().endsWith(QLatin1String("showStandardError"))) {
        args.removeLast();
        showStandardError = true;
    }

    QList<int> allowedExitCodes { 0 };
    static const QRegularExpression codesPattern(QLatin1String("^\\{((-?\\d+,)*-?\\d+)\\}$"));
    if (!args.isEmpty()) {
        const QRegularExpressionMatch match = codesPattern.match(args.first());
        if (match.hasMatch()) {
            allowedExitCodes.clear();
            const QStringList codes = match.captured(1).split(QLatin1Char(','));
            for (const QString &code : codes)
                allowedExitCodes.append(code.toInt());
            args.removeFirst();
        }
    }

    const QString callString = args.join(QLatin1Char(' '));

    // Nothing left to run once the keyword arguments are out.
    if (args.isEmpty()) {
        operation->setError(UserDefinedError, tr("Cannot start: \"%1\": %2")
            .arg(callString, tr("No program given.")));
        return false;
    }

    bool detached = false;
    if (args.count() > 1 && args.last() == QLatin1String("&")) {
        args.removeLast();
        detached = true;
    }

    const QString program = args.takeFirst();
    makeExecutable(program);

    if (detached) {
        if (QProcessWrapper::startDetached(program, args))
            return true;
        operation->setError(UserDefinedError, tr("Cannot start detached: \"%1\"").arg(callString));
        return false;
    }

    process = new QProcessWrapper;
    if (!workingDirectory.isEmpty()) {
        process->setWorkingDirectory(workingDirectory);
        qDebug() << "ElevatedExecuteOperation setWorkingDirectory:" << workingDirectory;
    }

    // The temporary variables come on top of the installer's own environment:
    // a program handed only those would miss everything it needs to run.
    const EnvironmentOverlay &overlay = EnvironmentOverlay::instance();
    if (!overlay.isEmpty())
        process->setEnvironment(overlay.mergeInto(QProcessEnvironment::systemEnvironment()).toStringList());

    if (showStandardError)
        process->setProcessChannelMode(QProcess::MergedChannels);

    QObject::connect(operation, &ElevatedExecuteOperation::cancelProcess, process,
        &QProcessWrapper::cancel);

    const bool onMainThread = QCoreApplication::instance()
        && QThread::currentThread() == QCoreApplication::instance()->thread();
    QEventLoop loop;
    if (onMainThread) {
        QObject::connect(process, &QProcessWrapper::finished, &loop, &QEventLoop::quit);
    }
    QObject::connect(process, &QProcessWrapper::readyRead, operation,
        &ElevatedExecuteOperation::readProcessOutput, Qt::DirectConnection);

    cancelRequested = false;
    process->start(program, args, QIODevice::ReadWrite);
    qDebug() << program << "started, arguments:" << args.join(QLatin1Char(' '));

    bool success = false;
    bool started = false;
    if (onMainThread) {
        success = started = process->waitForStarted(30000);
    } else {
        // Waits as long as the program runs, but wakes up now and then so
        // that a cancel reaches a program whose thread is blocked here.
        success = started = process->waitForStarted(-1);
        while (success && !process->waitForFinished(250)) {
            if (process->state() == QProcess::NotRunning) {
                success = false;
                break;
            }
            if (cancelRequested.exchange(false))
                process->cancel();
        }
    }
    if (!success) {
        operation->setError(UserDefinedError, tr("Cannot start: \"%1\": %2")
            .arg(callString, process->errorString()));
    }

    if (onMainThread) {
        if (process->state() != QProcess::NotRunning)
            loop.exec();
    }
    readProcessOutput();

    operation->setValue(QLatin1String("ExitCode"), process->exitCode());

    if (process->exitStatus() == QProcess::CrashExit) {
        operation->setError(UserDefinedError, tr("Program crashed: \"%1\"").arg(callString));
        success = false;
    }

    // A program that never started has no exit code of its own (the one
    // reported here is made up); the start error is what tells the user.
    if (started && !allowedExitCodes.contains(process->exitCode())) {
        if (customErrorMessage.isEmpty()) {
            operation->setError(UserDefinedError,
                tr("Execution failed (Unexpected exit code: %1): \"%2\"")
                    .arg(QString::number(process->exitCode()), callString));
        } else {
            operation->setError(UserDefinedError, customErrorMessage);
        }
        const QByteArray standardError = process->readAllStandardError();
        if (!standardError.isEmpty())
            qWarning().noquote() << standardError;
        success = false;
    }

    delete process;
    process = nullptr;
    return success;
}

void ElevatedExecuteOperation::Private::readProcessOutput()
{
    if (!process)
        return;
    if (QThread::currentThread() != process->thread()) {
        qDebug() << Q_FUNC_INFO << "can only be called from the same thread as the process is.";
    }
    const QByteArray output = process->readAll();
    if (output.isEmpty())
        return;
    if (operation->error() == UserDefinedError)
        qWarning() << output;
    else
        qDebug() << output;
    emit operation->outputTextChanged(QString::fromLocal8Bit(output));
}

ElevatedExecuteOperation::ElevatedExecuteOperation(Lumet::OperationHost *core)
    : UpdateOperation(core)
    , d(new Private(this))
{
    setName(QLatin1String("Execute"));
}

ElevatedExecuteOperation::~ElevatedExecuteOperation()
{
    delete d;
}

void ElevatedExecuteOperation::backup()
{
}

bool ElevatedExecuteOperation::performOperation()
{
    if (!checkArgumentCount(1, std::numeric_limits<int>::max()))
        return false;
    const QStringList args = arguments();
    const int marker = args.indexOf(undoMarker);
    return d->run(marker < 0 ? args : QStringList(args.mid(0, marker)));
}

bool ElevatedExecuteOperation::undoOperation()
{
    const QStringList args = arguments();
    const int marker = args.indexOf(undoMarker);
    if (marker < 0 || marker == args.count() - 1)
        return true;
    return d->run(args.mid(marker + 1));
}

bool ElevatedExecuteOperation::testOperation()
{
    return true;
}

void ElevatedExecuteOperation::cancelOperation()
{
    d->cancelRequested = true;
    emit cancelProcess();
}

void ElevatedExecuteOperation::readProcessOutput()
{
    d->readProcessOutput();
}

} // namespace Korvex
