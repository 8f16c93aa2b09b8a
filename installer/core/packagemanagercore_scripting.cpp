// The services the core offers to the controller and component scripts:
// running programs, looking up files, libraries, environment variables and
// file types, stopping processes, and the small run-state members beside them.

#include "core/packagemanagercore.h"

#include "components/component.h"
#include "core/packagemanagercore_p.h"
#include "core/packagemanagerproxyfactory.h"
#include "foundation/loggingutils.h"
#include "foundation/runningprocesses.h"
#include "foundation/testswitches.h"
#include "foundation/volumes.h"
#include "metadata/filedownloaderfactory.h"
#include "remote/qprocesswrapper.h"
#include "remote/qsettingswrapper.h"
#include "remote/remoteclient.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QTextCodec>
#include <QTextStream>
#include <QtConcurrentRun>

#include <memory>

namespace Korvex {

namespace {

// How long a program may take to start before execute gives up on it.
constexpr int StartLimitMs = 30000;

// Gives the Qt text codec for a name a caller passes in. The result is null for a name Qt does not
// know, so callers test it before use. Qt owns the codec, so it is not deleted here or by them.
QTextCodec *codecByName(const QString &name)
{
    return QTextCodec::codecForName(name.toLocal8Bit());
}

// How long killProcess waits for a polite close before it forces the end.
int killProcessWaitMs()
{
    return TestSwitches::killProcessWaitMs().value_or(30000);
}

// Brings different spellings of one path to the same text before they are compared:
// C:\Tools\..\App\a.exe becomes C:/App/a.exe. The backslashes go first, so that cleanPath can
// resolve the dots between them on any platform.
QString normalizedProcessPath(const QString &path)
{
    QString slashes = path;
    slashes.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return QDir::cleanPath(slashes);
}

// Takes a fresh process list and compares both id and name, because the system can give the id of
// an ended process to a new program.
bool stillRunning(const Lumet::ProcessInfo &process)
{
    const QList<Lumet::ProcessInfo> processes = listRunningProcesses();
    for (const Lumet::ProcessInfo &candidate : processes) {
        if (candidate.id == process.id && candidate.name == process.name)
            return true;
    }
    return false;
}

} // namespace

// Waits for the program to end, with no limit once it has started. The result is an empty list
// when the start fails or a codec name is unknown, otherwise the decoded output followed by the
// exit code. A null stdIn means no input channel; an empty but non-null one opens the channel and
// closes it again.
QVariantList PackageManagerCore::execute(const QString &program, const QStringList &arguments,
    const QString &stdIn, const QString &stdInCodec, const QString &stdOutCodec) const
{
    const QString replacedProgram = d->replaceVariables(program);
    QStringList replacedArguments;
    for (const QString &argument : arguments)
        replacedArguments.append(d->replaceVariables(argument));
    const QString replacedStdIn = stdIn.isNull() ? QString() : d->replaceVariables(stdIn);

    QProcessWrapper process;
    process.start(replacedProgram, replacedArguments,
        stdIn.isNull() ? QIODevice::ReadOnly : QIODevice::ReadWrite);
    if (!process.waitForStarted(StartLimitMs))
        return QVariantList();

    if (!stdIn.isNull()) {
        QTextCodec *codec = codecByName(stdInCodec);
        if (!codec)
            return QVariantList();
        const std::unique_ptr<QTextEncoder> encoder(codec->makeEncoder());
        process.write(encoder->fromUnicode(replacedStdIn));
        // A program that reads its input to the end sees that end only when the channel closes.
        // Without this it would keep waiting, and so would the unlimited wait below.
        process.closeWriteChannel();
    }

    process.waitForFinished(-1);

    QTextCodec *codec = codecByName(stdOutCodec);
    if (!codec)
        return QVariantList();
    return QVariantList { codec->toUnicode(process.readAllStandardOutput()), process.exitCode() };
}

// Reports only whether the program could be started; its output and exit code are out of reach. An
// empty workingDirectory leaves the choice of directory to Qt, which uses that of this process.
bool PackageManagerCore::executeDetached(const QString &program, const QStringList &arguments,
    const QString &workingDirectory) const
{
    const QString replacedProgram = d->replaceVariables(program);
    const QString replacedDirectory = d->replaceVariables(workingDirectory);
    QStringList replacedArguments;
    for (const QString &argument : arguments)
        replacedArguments.append(d->replaceVariables(argument));
    qDebug() << "run application as detached process:" << replacedProgram << replacedArguments
             << replacedDirectory;
    // Detached programs start from this process, never from the elevated one.
    if (workingDirectory.isEmpty())
        return QProcess::startDetached(replacedProgram, replacedArguments);
    return QProcess::startDetached(replacedProgram, replacedArguments, replacedDirectory);
}

QString PackageManagerCore::environmentVariable(const QString &name) const
{
    return Korvex::environmentVariable(name);
}

// Searches the directories in the order given, and the first one with a match wins. The name is a
// QDir name filter, so wildcards work; the entries are unsorted, so several matches in one
// directory come in no set order. Hidden files count, and no match gives a null string.
QString PackageManagerCore::findPath(const QString &name, const QStringList &paths)
{
    for (const QString &path : paths) {
        const QFileInfoList entries = QDir(path).entryInfoList(QStringList(name),
            QDir::Files | QDir::Hidden, QDir::Unsorted);
        if (!entries.isEmpty())
            return entries.first().absoluteFilePath();
    }
    return QString();
}

QString PackageManagerCore::findLibrary(const QString &name, const QStringList &paths)
{
    return findPath(QStringLiteral("%1.lib").arg(name), paths);
}

// Expects the extension without its dot: txt asks for .txt/Default, which QSettings maps to the
// default value of that registry key.
bool PackageManagerCore::isFileExtensionRegistered(const QString &extension) const
{
    const QSettingsWrapper settings(QStringLiteral("HKEY_CLASSES_ROOT"), QSettings::NativeFormat);
    return settings.contains(QStringLiteral(".%1/Default").arg(extension));
}

bool PackageManagerCore::fileExists(const QString &filePath) const
{
    return QFileInfo::exists(filePath);
}

// An empty result can mean an unreadable file, an unknown codec or an empty file; callers cannot
// tell these apart. Text mode turns CR LF line ends into LF.
QString PackageManagerCore::readFile(const QString &filePath, const QString &codecName) const
{
    QFile file(filePath);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return QString();
    QTextCodec *codec = codecByName(codecName);
    if (!codec)
        return QString();
    QTextStream stream(&file);
    stream.setCodec(codec);
    return stream.readAll();
}

// Compares normalized full paths, so a bare program name does not match a process listed with its
// path. The first match decides the answer, and no match counts as success because nothing has to
// end.
bool PackageManagerCore::killProcess(const QString &absoluteFilePath) const
{
    const QString normalized = normalizedProcessPath(d->replaceVariables(absoluteFilePath));
    const QList<Lumet::ProcessInfo> processes = listRunningProcesses();
    for (const Lumet::ProcessInfo &process : processes) {
        if (normalizedProcessPath(process.name) != normalized)
            continue;
        qDebug().nospace() << "try to kill process " << process.name << " (" << process.id << ")";

        QFutureWatcher<bool> watcher;
        QEventLoop loop;
        connect(&watcher, &QFutureWatcher<bool>::finished, &loop, &QEventLoop::quit,
                Qt::QueuedConnection);
        const QFuture<bool> future = QtConcurrent::run(closeOrTerminateProcess, process,
                                                       killProcessWaitMs());
        watcher.setFuture(future);
        // The close runs on a worker thread while this local loop keeps events flowing here. The
        // watcher reports the finish through this thread's event queue, so a finish between the
        // check and exec still ends the loop.
        if (!future.isFinished())
            loop.exec();

        // The routine answers whether it had to force the end; a program
        // that closed politely in time is just as gone.
        const bool gone = future.result() || !stillRunning(process);
        qDebug().nospace() << process.name << " killed!";
        return gone;
    }
    return true;
}

bool PackageManagerCore::localInstallerBinaryUsed()
{
    return pathIsOnLocalDrive(QCoreApplication::applicationFilePath());
}

QString PackageManagerCore::error() const
{
    return d->m_error;
}

bool PackageManagerCore::finishedWithSuccess() const
{
    return d->m_status == Success || d->m_needToWriteMaintenanceTool;
}

// Clearing the calculated flag makes the next calculateComponentsToInstall start over with a new
// calculator. The component lists themselves stay.
void PackageManagerCore::reset()
{
    d->m_needsHardRestart = false;
    // Directly: a restarting wizard must not see a status change.
    d->m_status = Unfinished;
    d->m_error.clear();
    d->m_setupHostBinary.clear();
    d->m_coreCheckedHash.clear();
    d->m_componentsToInstallCalculated = false;
}

void PackageManagerCore::languageChanged()
{
    const QList<Component *> all = components();
    for (Component *component : all)
        component->languageChanged();
}

// The running metadata job is cancelled before its fetch state is reset. The signal comes last, so
// that listeners find the new settings and proxy factory in place.
void PackageManagerCore::networkSettingsChanged(const Settings &settings)
{
    // New repositories or proxies: the next tree fetch downloads again.
    d->m_metadataJob.cancel();
    d->resetMetadataFetch();
    d->m_data.settings().setFtpProxy(settings.ftpProxy());
    d->m_data.settings().setHttpProxy(settings.httpProxy());
    d->m_data.settings().setProxyType(settings.proxyType());
    d->m_data.settings().setUserRepositories(settings.userRepositories());
    d->m_data.settings().setDefaultRepositories(settings.defaultRepositories());
    d->m_data.settings().setTemporaryRepositories(settings.temporaryRepositories(),
                                           settings.temporaryRepositoriesReplaceDefaults());
    if (isUpdater() || isPackageManager())
        d->runWithRightsForTarget([this] { d->writeMaintenanceConfigFiles(); });
    Lumet::FileDownloaderFactory::instance().setProxyFactory(proxyFactory());
    emit coreNetworkSettingsChanged();
}

// Either output pointer may be null when the caller wants only the other part.
void PackageManagerCore::parseNameAndVersion(const QString &requirement, QString *name,
                                             QString *version)
{
    const QPair<QString, QString> parts = splitNameAndVersion(requirement);
    if (name)
        *name = parts.first;
    if (version)
        *version = parts.second;
}

QStringList PackageManagerCore::parseNames(const QStringList &requirements)
{
    return dependencyNames(requirements);
}

} // namespace Korvex
