/*
 * Holds the run state behind the public core and the basic services its runs build on. The
 * constructor picks up the program file and relays the run signals; initialize() then rebuilds the
 * settings, installed-packages record, metadata job and proxy set-up from the given parameters,
 * and can be called again. Recorded operations from earlier runs enter one list, those of the
 * current run another, and commitSessionOperations() merges the two. An operation step goes to a
 * pool thread while its caller waits in a local event loop, and comes back as a bool plus an error
 * stored on the operation. Status is atomic because those pool threads read it.
 */
#include "core/packagemanagercore_p.h"
#include "components/componentmodel.h"
#include "components/scriptengine.h"
#include "metadata/localpackagehub.h"
#include "metadata/updatefinder.h"

#include "foundation/errors.h"
#include "foundation/fileutils.h"
#include "core/packagemanagerproxyfactory.h"
#include "core/progresscoordinator.h"
#include "metadata/filedownloaderfactory.h"
#include "remote/remotefileengine.h"
#include "foundation/runningprocesses.h"
#include "metadata/localpackagehub.h"
#include "operations/updateoperation.h"
#include "operations/updateoperationfactory.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QMetaMethod>
#include <QSettings>
#include <QThread>
#include <QtConcurrentRun>

namespace Korvex {

namespace {

// The text goes only into the message for an exception of unknown type. A value outside the enum
// falls out of the switch and reads "unknown".
const char *stepName(PackageManagerCorePrivate::OperationType type)
{
    switch (type) {
    case PackageManagerCorePrivate::Backup:
        return "backup";
    case PackageManagerCorePrivate::Perform:
        return "perform";
    case PackageManagerCorePrivate::Undo:
        return "undo";
    }
    return "unknown";
}

// Entry point on the pool thread. An exception left uncaught here would be stored in the future
// and thrown again by result() in the waiting thread, so each one is turned into an error text on
// the operation and a false result.
bool runOperationStep(Lumet::UpdateOperation *operation, PackageManagerCorePrivate::OperationType type)
{
    try {
        return PackageManagerCorePrivate::performOperationStep(operation, type);
    } catch (const Error &error) {
        operation->setError(Lumet::UpdateOperation::UserDefinedError, error.message());
    } catch (const std::exception &error) {
        // what() returns plain bytes, which are read in the local 8-bit encoding.
        operation->setError(Lumet::UpdateOperation::UserDefinedError,
            QString::fromLocal8Bit(error.what()));
    } catch (...) {
        // Nothing can be asked of an exception of unknown type, so the message names the step and
        // the operation instead: Undo on an operation called "Mkdir" gives "... in the undo step
        // of operation "Mkdir"."
        operation->setError(Lumet::UpdateOperation::UserDefinedError,
            QCoreApplication::translate("Korvex::PackageManagerCorePrivate",
                "Unknown exception caught in the %1 step of operation \"%2\".")
                .arg(QLatin1String(stepName(type)), operation->name()));
    }
    return false;
}

} // namespace

// m_payloadFile is built from m_programFile, so the class must keep declaring m_programFile first:
// members are initialised in declaration order, whatever the order of this list.
PackageManagerCorePrivate::PackageManagerCorePrivate(PackageManagerCore *core, qint64 magicMarker)
    : m_core(core)
    , m_magicBinaryMarker(magicMarker)
    , m_programFile(QCoreApplication::applicationFilePath())
    , m_payloadFile{m_programFile, BinaryContent::ExecutableCookie}
{
    m_localPackageHub.reset(new Lumet::LocalPackageHub);
    // Registered with Qt on creation; it routes nothing until the remote
    // client is active.
    m_remoteFileEngineHandler = new RemoteFileEngineHandler;
    // Listeners connect to the public core.
    connect(this, &PackageManagerCorePrivate::installationStarted,
            core, &PackageManagerCore::installationStarted);
    connect(this, &PackageManagerCorePrivate::installationFinished,
            core, &PackageManagerCore::installationFinished);
    connect(this, &PackageManagerCorePrivate::uninstallationStarted,
            core, &PackageManagerCore::uninstallationStarted);
    connect(this, &PackageManagerCorePrivate::uninstallationFinished,
            core, &PackageManagerCore::uninstallationFinished);
}

// Keeps the order of the records and leaves out those that cannot be rebuilt. Of three records
// whose second has an unknown name, the first and third end up next to each other in
// m_performedOperationsOld.
void PackageManagerCorePrivate::loadStoredOperations(const QList<OperationRecord> &records)
{
    for (const OperationRecord &record : records) {
        Lumet::UpdateOperation *operation =
            Lumet::UpdateOperationFactory::instance().create(record.name, m_core);
        if (!operation) {
            qWarning() << "Failed to load unknown operation" << record.name;
            continue;
        }
        if (!operation->fromXml(record.xml)) {
            qWarning() << "Failed to load XML for operation" << record.name;
            // Not in any list yet, so nothing else would delete it.
            delete operation;
            continue;
        }
        // From here on the list owns the operation, and the destructor deletes it.
        m_performedOperationsOld.append(operation);
    }
}

// The work is done in the body because the data members still exist here:
// m_filesForDelayedDeletion, for one, is destroyed only after the body ends and can still take
// what the deleted operations hand over.
PackageManagerCorePrivate::~PackageManagerCorePrivate()
{
    clearAllComponentLists();
    clearUpdaterComponentLists();
    clearReplacements(true);
    clearInstallerCalculator();
    clearUninstallerCalculator();
    // The operations hand their delayed-deletion files to the core as they go.
    qDeleteAll(m_coreCreatedOperations);
    // qDeleteAll() leaves the dead pointers in the list. Clearing it at once keeps later clean-up
    // steps from meeting them.
    m_coreCreatedOperations.clear();
    qDeleteAll(m_performedOperationsOld);
    m_performedOperationsOld.clear();
    qDeleteAll(m_performedOperationsCurrentSession);
    m_performedOperationsCurrentSession.clear();
    delete m_updateFinder;
    m_updateFinder = nullptr;
    delete m_compressedFinder;
    m_compressedFinder = nullptr;
    delete m_proxyFactory;
    m_proxyFactory = nullptr;
    delete m_defaultModel;
    m_defaultModel = nullptr;
    delete m_updaterModel;
    m_updaterModel = nullptr;
    m_coreCheckedHash.clear();
    delete m_controlScriptEngine;
    m_controlScriptEngine = nullptr;
    delete m_remoteFileEngineHandler;
    m_remoteFileEngineHandler = nullptr;
}

// Compares two sets of names in both directions. With packages A and B installed and operations
// recorded for B and C, A is reported as missing its operations and C as orphaned.
void PackageManagerCorePrivate::checkOperationsSanity()
{
    // Only a diagnosis: an installed-packages file that is not there yet (an
    // installer, a tool before its target is known) must not leave the new
    // core failed; the fetch that needs the file reports it.
    const int status = m_status;
    const QString error = m_error;
    const QList<QString> installedNames = localInstalledPackages().keys();
    // Assigned directly, since setStatus() would log the old error text again and emit
    // statusChanged.
    m_status = status;
    m_error = error;
    const QSet<QString> installed(installedNames.cbegin(), installedNames.cend());
    QSet<QString> named;
    for (const Lumet::UpdateOperation *operation : qAsConst(m_performedOperationsOld)) {
        // Operations that carry no component name belong to no package, so they count neither as a
        // match nor as orphaned.
        if (operation->hasValue(QStringLiteral("component")))
            named.insert(operation->value(QStringLiteral("component")).toString());
    }
    const QSet<QString> missing = installed - named;
    const QSet<QString> orphaned = named - installed;
    if (missing.isEmpty() && orphaned.isEmpty()) {
        qDebug() << "Operations sanity check succeeded.";
        return;
    }
    qCritical() << "Operations missing for installed packages" << missing.values();
    qCritical() << "Orphaned operations" << orphaned.values();
    qCritical() << "Your installation seems to be corrupted. Please consider re-installing from "
                   "scratch, remove the packages from components.xml which operations are "
                   "missing, or reinstall the packages.";
}

void PackageManagerCorePrivate::initialize(const QHash<QString, QString> &params)
{
    // Replaces every earlier value, so this has to come before the maintenance settings are read:
    // those are added to the new data, not to the old.
    m_data = PackageManagerCoreData(params);
    m_componentsToInstallCalculated = false;
    if (!isInstaller())
        readMaintenanceConfigFiles(QCoreApplication::applicationDirPath());
    // After reading the settings file, so the files it lists go at start-up.
    deletePostponedFiles();
    m_data.setDynamicPredefinedVariables();

    // Pointed at components.xml when the installed packages are read: the
    // target folder is not known yet.
    m_localPackageHub.reset(new Lumet::LocalPackageHub);

    // The installer's own payload is the first package source.
    if (isInstaller())
        m_packageSources.insert(Lumet::PackageSource(QUrl(QStringLiteral("resource://metadata/")), 0));

    // Held by value: the job must never delete itself.
    disconnect(&m_metadataJob, nullptr, this, nullptr);
    m_metadataJob.setAutoDelete(false);
    m_metadataJob.setCore(m_core);
    // The disconnect above drops the connections of an earlier initialize(); without it a second
    // call would relay each message twice.
    connect(&m_metadataJob, &Job::infoMessage, this, &PackageManagerCorePrivate::infoMessage);
    connect(&m_metadataJob, &Job::progress, this, &PackageManagerCorePrivate::infoProgress);
    connect(&m_metadataJob, &Job::totalProgress, this, &PackageManagerCorePrivate::totalProgress);

    // Exactly one connection each: every run starts from a fresh progress.
    ProgressCoordinator *coordinator = ProgressCoordinator::instance();
    disconnect(this, &PackageManagerCorePrivate::installationStarted,
               coordinator, &ProgressCoordinator::reset);
    disconnect(this, &PackageManagerCorePrivate::uninstallationStarted,
               coordinator, &ProgressCoordinator::reset);
    connect(this, &PackageManagerCorePrivate::installationStarted,
            coordinator, &ProgressCoordinator::reset);
    connect(this, &PackageManagerCorePrivate::uninstallationStarted,
            coordinator, &ProgressCoordinator::reset);

    // A maintenance tool's hub gets its file before it is asked for a name and version below, so
    // that values it already has can be kept.
    if (!isInstaller())
        m_localPackageHub->setFileName(targetDir() + QLatin1Char('/') + installedPackagesFileName());
    // An installer always sets its own name. A maintenance tool fills it in only when the hub has
    // none; the version below follows the same rule.
    if (isInstaller() || m_localPackageHub->applicationName().isEmpty())
        m_localPackageHub->setApplicationName(m_data.settings().applicationName());
    if (isInstaller() || m_localPackageHub->applicationVersion().isEmpty())
        m_localPackageHub->setApplicationVersion(QLatin1String("1.0.0"));

    // Downloads started before anyone sets a proxy follow the configuration.
    Lumet::FileDownloaderFactory::instance().setProxyFactory(m_core->proxyFactory());
}

void PackageManagerCorePrivate::infoMessage(Job *, const QString &message)
{
    emit m_core->metaJobInfoMessage(message);
}

void PackageManagerCorePrivate::infoProgress(Job *, quint64 progress, quint64)
{
    // With the total from totalProgress, the pair fills a progress bar.
    emit m_core->metaJobProgress(int(progress));
}

void PackageManagerCorePrivate::totalProgress(quint64 total)
{
    emit m_core->metaJobTotalProgress(int(total));
}

// The text is stored before the signal goes out, so a slot that calls error() sees the new one,
// and an empty text clears the old. The signal marks a change of status only: Failure with "a"
// followed by Failure with "b" leaves "b" stored but emits once.
void PackageManagerCorePrivate::setStatus(int status, const QString &error)
{
    m_error = error;
    if (!error.isEmpty())
        qDebug().noquote() << m_error;
    if (m_status.exchange(status) != status)
        emit m_core->statusChanged(PackageManagerCore::Status(status));
}

// Reads the atomic once, so both comparisons judge the same value even if another thread changes
// it in between.
bool PackageManagerCorePrivate::statusCanceledOrFailed() const
{
    const int status = m_status;
    return status == PackageManagerCore::Canceled || status == PackageManagerCore::Failure;
}

// The marker given at construction decides the role. One that equals none of the four constants
// makes all four queries false, and initialize() then takes the maintenance path.
bool PackageManagerCorePrivate::isInstaller() const
{
    return m_magicBinaryMarker == PackageManagerCore::InstallerMarker;
}

bool PackageManagerCorePrivate::isUninstaller() const
{
    return m_magicBinaryMarker == PackageManagerCore::UninstallerMarker;
}

bool PackageManagerCorePrivate::isUpdater() const
{
    return m_magicBinaryMarker == PackageManagerCore::UpdaterMarker;
}

bool PackageManagerCorePrivate::isPackageManager() const
{
    return m_magicBinaryMarker == PackageManagerCore::PackageManagerMarker;
}

bool PackageManagerCorePrivate::readInternalConfig(const QString &key, bool defaultValue)
{
    return readInternalConfig(QLatin1String(":/config/config-internal.ini"), key, defaultValue);
}

bool PackageManagerCorePrivate::readInternalConfig(const QString &fileName, const QString &key,
    bool defaultValue)
{
    // Read anew each time: nothing caches a flag.
    QSettings settings(fileName, QSettings::IniFormat);
    // A missing file or key gives defaultValue. Text converts by Qt's rule: empty, "0" and "false"
    // are false and anything else is true, so "no" counts as true.
    return settings.value(key, defaultValue).toBool();
}

// Only an installer can be offline-only; for the other roles the flag is not even read.
bool PackageManagerCorePrivate::isOfflineOnly() const
{
    if (!isInstaller())
        return false;
    return readInternalConfig(QLatin1String("offlineOnly"), false);
}

QString PackageManagerCorePrivate::targetDir() const
{
    return m_data.value(QLatin1String("TargetDir")).toString();
}

QString PackageManagerCorePrivate::replaceVariables(const QString &str) const
{
    return m_data.replaceVariables(str);
}

bool PackageManagerCorePrivate::directoryWritable(const QString &path)
{
    return isDirectoryWritable(path);
}

QStringList PackageManagerCorePrivate::runningProcesses()
{
    QStringList result;
    const QList<Lumet::ProcessInfo> processes = Korvex::listRunningProcesses();
    for (const Lumet::ProcessInfo &process : processes)
        result.append(process.name);
    return result;
}

// Takes the process list as an argument, so one snapshot from runningProcesses() can serve many
// lookups. Case is ignored throughout.
bool PackageManagerCorePrivate::isProcessRunning(const QString &name, const QStringList &processes)
{
    QString withBackslashes = name;
    withBackslashes.replace(QLatin1Char('/'), QLatin1Char('\\'));
    for (const QString &path : processes) {
        // An empty path would equal an empty name and report it as running.
        if (path.isEmpty())
            continue;
        // Either separator ends a folder, whichever platform named the path.
        const QFileInfo info(QString(path).replace(QLatin1Char('\\'), QLatin1Char('/')));
        // The name may be a full path with either separator, a file name or a base name:
        // "C:/Tools/app.exe", "app.exe" and "app" all match the process "C:\Tools\app.exe".
        // baseName() stops at the first dot, so "my.tool.exe" is matched by "my" but not by
        // "my.tool".
        if (name.compare(path, Qt::CaseInsensitive) == 0
                || withBackslashes.compare(path, Qt::CaseInsensitive) == 0
                || name.compare(info.fileName(), Qt::CaseInsensitive) == 0
                || name.compare(info.baseName(), Qt::CaseInsensitive) == 0) {
            return true;
        }
    }
    return false;
}

// The local loop keeps delivering events to the calling thread, so other slots can run before this
// returns. The operation must stay alive until then, as the pool thread works on the bare pointer.
bool PackageManagerCorePrivate::performOperationThreaded(Lumet::UpdateOperation *operation,
    OperationType type)
{
    QFutureWatcher<bool> watcher;
    QEventLoop loop;
    // Connected before setFuture() so that the finish cannot be missed, and queued because quit()
    // has no effect on a loop that is not running yet; as an event it waits until exec() handles
    // it.
    connect(&watcher, &QFutureWatcher<bool>::finished, &loop, &QEventLoop::quit, Qt::QueuedConnection);
    const QFuture<bool> future = QtConcurrent::run(runOperationStep, operation, type);
    watcher.setFuture(future);
    // A step that is already done needs no loop. One that ends between this check and exec() still
    // wakes the loop through the queued quit().
    if (!future.isFinished())
        loop.exec();
    return future.result();
}

// Operations need not be QObjects, and those that are offer different signals and slots. Each link
// is therefore made only when the meta-object lists the member; a plain operation gets none.
void PackageManagerCorePrivate::connectOperationToInstaller(Lumet::UpdateOperation *operation,
    double partProgressSize)
{
    QObject *object = dynamic_cast<QObject *>(operation);
    if (!object)
        return;
    const QMetaObject *meta = object->metaObject();
    // normalizedSignature() gives the form the meta-object stores. Looking it up first avoids the
    // runtime warning Qt prints when a string-based connect names a missing signal.
    if (meta->indexOfSignal(QMetaObject::normalizedSignature("outputTextChanged(QString)")) > -1) {
        connect(object, SIGNAL(outputTextChanged(QString)), ProgressCoordinator::instance(),
            SLOT(emitDetailTextChanged(QString)));
    }
    if (meta->indexOfSlot(QMetaObject::normalizedSignature("cancelOperation()")) > -1)
        connect(m_core, SIGNAL(installationInterrupted()), object, SLOT(cancelOperation()));
    if (meta->indexOfSignal(QMetaObject::normalizedSignature("progressChanged(double)")) > -1) {
        ProgressCoordinator::instance()->registerPartProgress(object,
            SIGNAL(progressChanged(double)), partProgressSize);
    }
    if (meta->indexOfSignal(QMetaObject::normalizedSignature("requestBlockingExecution(QString)")) > -1) {
        // The step runs on a pool thread, the method has to run on the thread
        // of the operation object, and the step waits until it did.
        auto *executor = new BlockingExecutor(object);
        // Direct, so that execute() runs on the emitting pool thread and can hold it there. An
        // automatic connection would queue the call across threads, and the step would carry on
        // before the method had run.
        connect(object, SIGNAL(requestBlockingExecution(QString)), executor,
            SLOT(execute(QString)), Qt::DirectConnection);
    }
}

BlockingExecutor::BlockingExecutor(QObject *operation)
    : QObject(operation)
    , m_operation(operation)
{
}

void BlockingExecutor::execute(const QString &method)
{
    // The guarded pointer turns null once the operation is destroyed, and the request is then
    // dropped.
    QObject *operation = m_operation;
    if (!operation)
        return;
    // A blocking queued call to the current thread would wait for itself forever, hence the direct
    // call there. From a pool thread it blocks until the operation's thread handles the event,
    // which the loop in performOperationThreaded() does when the operation lives on the waiting
    // thread.
    const Qt::ConnectionType type = QThread::currentThread() == operation->thread()
        ? Qt::DirectConnection : Qt::BlockingQueuedConnection;
    // The method is given by bare name, without parentheses, and must be a slot or invokable that
    // takes no arguments.
    QMetaObject::invokeMethod(operation, method.toLatin1().constData(), type);
}

// Moves ownership along with the pointers: old [A, B] and session [C] become [A, B, C] and an
// empty list. Without the clear, the destructor would delete C twice.
void PackageManagerCorePrivate::commitSessionOperations()
{
    m_performedOperationsOld += m_performedOperationsCurrentSession;
    m_performedOperationsCurrentSession.clear();
}

} // namespace Korvex
