#include "core/packagemanagercore_p.h"

#include "components/component.h"
#include "core/finaliser.h"
#include "core/progresscoordinator.h"
#include "foundation/errors.h"
#include "foundation/fileutils.h"
#include "foundation/messageboxhandler.h"
#include "foundation/protectedfolders.h"
#include "foundation/volumes.h"
#include "metadata/localpackagehub.h"
#include "operations/updateoperation.h"
#include "operations/updateoperationfactory.h"
#include "remote/qsettingswrapper.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace Korvex {

namespace {

constexpr QFileDevice::Permissions ExecutablePermissions = QFileDevice::ReadOwner
    | QFileDevice::WriteOwner | QFileDevice::ExeOwner | QFileDevice::ReadUser
    | QFileDevice::WriteUser | QFileDevice::ExeUser | QFileDevice::ReadGroup
    | QFileDevice::ExeGroup | QFileDevice::ReadOther | QFileDevice::ExeOther;

// Removes the folder with everything below it, failures ignored (what cannot
// be removed stays), except the kept files and the folders that hold them.
// True when the folder is gone.
bool removeTreeKeeping(const QString &folder, const KeptFiles &kept)
{
    if (!kept.anyBelow(folder)) {
        removeTreeInThread(folder, true);
        return !QFileInfo::exists(folder);
    }
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    while (it.hasNext()) {
        const QString entry = it.next();
        const QFileInfo info = it.fileInfo();
        if (kept.contains(entry))
            continue;
        if (info.isDir() && !info.isSymLink())
            removeTreeKeeping(entry, kept);
        else if (!QFile::remove(entry))
            qWarning().noquote() << "Cannot remove" << entry;
    }
    return false;
}

// Removing an installation takes its folder along: a folder of the system's
// own layout is never one, whatever the run.
void refuseSystemFolder(const QString &target)
{
    if (isSystemFolder(target)) {
        throw Error(QCoreApplication::translate("Korvex::PackageManagerCorePrivate",
                                                "The system folder %1 cannot be an installation folder.")
                        .arg(QDir::toNativeSeparators(QDir::cleanPath(target))));
    }
}

bool isAbove(const QString &folder, const QString &target)
{
    return !folder.isEmpty() && target.startsWith(QDir::cleanPath(folder) + QLatin1Char('/'));
}

// The first folder above the target that this product made, kept by the
// target's Mkdir for the uninstall. An earlier install or uninstall stopped
// half way made it too: its note (beside the target's content, until the
// tool is written) or the uninstall's record says so. While the run lasts
// the note is kept up to date.
void noteCreatedFolders(Lumet::UpdateOperation *targetMkdir, const QString &target,
                        const QString &note, const QString &tool)
{
    QString created = QDir::cleanPath(targetMkdir->value(QLatin1String("createddir")).toString());
    if (!isAbove(created, target)) {
        QStringList earlier = Finaliser::recordedEmptyFolders(tool);
        QByteArray text;
        if (Finaliser::isInstallationNote(tool) && readRegularFile(note, 64 * 1024, &text))
            earlier.append(QString::fromUtf8(text).trimmed());
        for (const QString &folder : qAsConst(earlier)) {
            if (isAbove(folder, target) && QFileInfo(folder).isDir()
                && (!isAbove(created, target) || folder.size() < created.size())) {
                created = QDir::cleanPath(folder);
            }
        }
        // Written all the same: it tells a later run that the folder is an
        // unfinished installation of this product.
        if (!isAbove(created, target))
            created.clear();
        else
            targetMkdir->setValue(QLatin1String("createddir"), created);
    }
    // Written in place, and only when it changes: a temporary copy beside
    // it, left by a stop half way, would be a file nobody could tell from
    // one of the user's.
    // Never through a link, nor into a FIFO: whatever other than a file lies
    // at the name is no note, and makes way for one.
    const QByteArray text = created.toUtf8() + '\n';
    QByteArray written;
    if (readRegularFile(note, text.size(), &written) && written == text)
        return;
    QFile file;
    if (!clearForRegularFile(note) || !openRegularFile(&file, note, QIODevice::WriteOnly | QIODevice::Truncate)) {
        qWarning().noquote() << "Cannot write" << note << ":"
                             << QString::fromLocal8Bit(std::strerror(errno));
    } else if (file.write(text) != text.size() || !file.flush()) {
        qWarning().noquote() << "Cannot write" << note << ":" << file.errorString();
    }
}

void showRunError(const QString &message)
{
    MessageBoxHandler::critical(MessageBoxHandler::bestParentWidget(),
        QLatin1String("installationError"),
        QCoreApplication::translate("Korvex::PackageManagerCorePrivate", "Error"), message);
}

} // namespace

bool PackageManagerCore::runInstaller()
{
    return d->runInstaller();
}

bool PackageManagerCore::runUninstaller()
{
    return d->runUninstaller();
}

bool PackageManagerCore::isCustomInstaller() const
{
    return PackageManagerCorePrivate::readInternalConfig(QLatin1String("customInstaller"), false);
}

bool PackageManagerCore::noCancelButton() const
{
    return PackageManagerCorePrivate::readInternalConfig(QLatin1String("noCancelButton"), false);
}

bool PackageManagerCore::noDetails() const
{
    return PackageManagerCorePrivate::readInternalConfig(QLatin1String("noDetails"), false);
}

bool PackageManagerCore::preloadPackages() const
{
    return PackageManagerCorePrivate::readInternalConfig(QLatin1String("preloadPackages"), false);
}

bool PackageManagerCore::useCustomIntroductionPage() const
{
    return PackageManagerCorePrivate::readInternalConfig(QLatin1String("customIntroductionPage"), false);
}

bool PackageManagerCore::runPackageUpdater()
{
    return d->runPackageUpdater();
}

void PackageManagerCore::setCompleteUninstallation(bool complete)
{
    d->m_completeUninstallation = complete;
}

void PackageManagerCore::setDependsOnLocalInstallerBinary()
{
    d->m_localInstallerRequired = true;
}

bool PackageManagerCorePrivate::readsAsTrue(const QString &text)
{
    return QVariant(text).toBool();
}

Lumet::UpdateOperation *PackageManagerCorePrivate::createCoreOperation(const QString &name)
{
    Lumet::UpdateOperation *operation = Lumet::UpdateOperationFactory::instance().create(name, m_core);
    if (operation)
        m_coreCreatedOperations.append(operation);
    return operation;
}

Lumet::UpdateOperation *PackageManagerCorePrivate::releaseCoreOperation(Lumet::UpdateOperation *operation)
{
    m_coreCreatedOperations.removeAll(operation);
    return operation;
}

int PackageManagerCorePrivate::countProgressReporters(const QList<Lumet::UpdateOperation *> &operations)
{
    int count = 0;
    for (Lumet::UpdateOperation *operation : operations) {
        const QObject *object = dynamic_cast<QObject *>(operation);
        if (object && object->metaObject()->indexOfSignal("progressChanged(double)") > -1)
            ++count;
    }
    return count;
}

bool PackageManagerCorePrivate::finishInstallationRun(const QString &finishedText, bool elevatedByRun)
{
    // Operations that never reported completion must not leave the bar short.
    ProgressCoordinator *coordinator = ProgressCoordinator::instance();
    const int progress = coordinator->progressInPercentage();
    if (progress < 100)
        coordinator->addManualPercentagePoints(100 - progress);
    coordinator->emitLabelAndDetailTextChanged(finishedText);
    if (elevatedByRun)
        m_core->dropAdminRights();
    setStatus(PackageManagerCore::Success);
    emit installationFinished();
    return true;
}

bool PackageManagerCorePrivate::failInstallationRun(const Error &error, const QString &abortedText,
    bool elevatedByRun)
{
    if (m_core->status() != PackageManagerCore::Canceled) {
        // The message stays with the status, so callers can tell why.
        setStatus(PackageManagerCore::Failure, error.message());
        showRunError(error.message());
        qDebug() << "ROLLING BACK operations=" << m_performedOperationsCurrentSession.count();
    }
    m_core->rollBackInstallation();
    ProgressCoordinator::instance()->emitLabelAndDetailTextChanged(abortedText);
    if (elevatedByRun)
        m_core->dropAdminRights();
    emit installationFinished();
    return false;
}

bool PackageManagerCorePrivate::requiresAdminRights(const QList<Component *> &components)
{
    for (const Component *component : components) {
        if (component->value(QLatin1String("RequiresAdminRights"), QLatin1String("false"))
                != QLatin1String("false")) {
            return true;
        }
    }
    return false;
}

bool PackageManagerCorePrivate::runInstaller()
{
    bool elevatedByRun = false;
    QString createdNote;
    ProgressCoordinator *coordinator = ProgressCoordinator::instance();
    try {
        setStatus(PackageManagerCore::Running);
        emit installationStarted();
        coordinator->addReservePercentagePoints(1);

        const QString target = QDir::cleanPath(
            targetDirectoryValue().replace(QLatin1Char('\\'), QLatin1Char('/')));
        if (target.isEmpty())
            throw Error(tr("Variable 'TargetDir' not set."));
        refuseSystemFolder(target);

        Lumet::UpdateOperation *targetMkdir = createCoreOperation(QLatin1String("Mkdir"));
        if (!targetMkdir)
            throw Error(tr("Unknown error"));
        targetMkdir->setArguments(QStringList(target));
        targetMkdir->setValue(QLatin1String("forceremoval"), true);
        targetMkdir->setValue(QLatin1String("uninstall-only"), true);
        // Before any folder is made: its backup notes the first folder that
        // has to be, which the uninstall takes again once it is empty.
        performOperationThreaded(targetMkdir, Backup);

        if (!QFileInfo::exists(target)) {
            const QString parent = target.left(target.lastIndexOf(QLatin1Char('/')));
            if (!parent.isEmpty() && !QFileInfo::exists(parent)) {
                Lumet::UpdateOperation *mkdir = createCoreOperation(QLatin1String("Mkdir"));
                if (mkdir) {
                    mkdir->setArguments(QStringList(parent));
                    if (!performOperationThreaded(mkdir, Perform)) {
                        elevatedByRun = m_core->gainAdminRights();
                        if (!performOperationThreaded(mkdir, Perform))
                            throw Error(mkdir->errorString());
                    }
                }
            }
        } else if (!directoryWritable(targetDirectoryValue())) {
            elevatedByRun = m_core->gainAdminRights();
        }

        if (!performOperationThreaded(targetMkdir, Perform)) {
            elevatedByRun = m_core->gainAdminRights();
            if (!performOperationThreaded(targetMkdir, Perform))
                throw Error(targetMkdir->errorString());
        }
        createdNote = Finaliser::installationNote(maintenanceToolName());
        noteCreatedFolders(targetMkdir, target, createdNote, maintenanceToolName());
        applyFilePermissions(target, ExecutablePermissions);
        if (readsAsTrue(m_core->value(QLatin1String("RemoveTargetDir"))))
            appendPerformedOperation(releaseCoreOperation(targetMkdir));

        coordinator->addManualPercentagePoints(1);
        coordinator->emitLabelAndDetailTextChanged(tr("Preparing the installation..."));

        m_core->calculateComponentsToInstall();
        const QList<Component *> components = m_core->orderedComponentsToInstall();
        qDebug() << "Install size:" << components.size() << "components";
        for (Component *component : components)
            component->beginInstallation();

        stopProcessesForUpdates(components);

        if (m_localInstallerRequired && !pathIsOnLocalDrive(QCoreApplication::applicationFilePath()))
            throw Error(tr("It is not possible to install from network location"));

        if (!elevatedByRun && requiresAdminRights(components)) {
            m_core->gainAdminRights();
            m_core->dropAdminRights();
        }

        double componentsShare = 2.0 / 3.0;
        if (m_core->downloadNeededArchives(1.0 / 3.0) == 0)
            componentsShare = 1.0;

        m_localPackageHub->setFileName(QDir(target).absoluteFilePath(installedPackagesFileName()));
        m_localPackageHub->clearPackageInfos();
        m_localPackageHub->setApplicationName(
            m_data.value(QLatin1String("ProductName"), m_data.settings().applicationName()).toString());
        m_localPackageHub->setApplicationVersion(QLatin1String("1.0.0"));

        QList<Lumet::UpdateOperation *> all;
        for (Component *component : components)
            all += component->operations();
        const bool localRepository = PackageManagerCore::createLocalRepositoryFromBinary();
        const int parts = countProgressReporters(all) + (localRepository ? 1 : 0);
        const double operationShare = parts > 0 ? componentsShare / parts : 0.0;

        for (Component *component : components)
            installComponent(component, operationShare, elevatedByRun);

        if (m_core->isOfflineOnly() && localRepository) {
            emit m_core->titleMessageChanged(tr("Creating local repository"));
            coordinator->emitLabelAndDetailTextChanged(QString());
            coordinator->emitLabelAndDetailTextChanged(tr("Creating local repository"));
            if (Lumet::UpdateOperation *repository = createCoreOperation(QLatin1String("CreateLocalRepository"))) {
                repository->setValue(QLatin1String("uninstall-only"), true);
                repository->setArguments({ QCoreApplication::applicationFilePath(),
                                           target + QLatin1String("/repository") });
                connectOperationToInstaller(repository, operationShare);
                bool ok = performOperationThreaded(repository, Perform);
                if (!ok) {
                    elevatedByRun = m_core->gainAdminRights();
                    ok = performOperationThreaded(repository, Perform);
                }
                if (!ok) {
                    showRunError(repository->errorString());
                    repository->undoOperation();
                } else {
                    QSet<Repository> repositories;
                    for (Repository old : m_data.settings().defaultRepositories()) {
                        old.setEnabled(false);
                        repositories.insert(old);
                    }
                    repositories.insert(Repository(QUrl::fromUserInput(
                        repository->value(QLatin1String("local-repo")).toString()), true, false));
                    m_data.settings().setDefaultRepositories(repositories);
                    appendPerformedOperation(releaseCoreOperation(repository));
                }
            }
        }

        emit m_core->titleMessageChanged(tr("Creating Maintenance Tool"));
        writeMaintenanceTool(m_performedOperationsOld + m_performedOperationsCurrentSession);
        // The tool's data holds it now.
        QFile::remove(createdNote);

        return finishInstallationRun(tr("\nInstallation finished!"), elevatedByRun);
    } catch (const Error &error) {
        if (!createdNote.isEmpty())
            QFile::remove(createdNote);
        return failInstallationRun(error, tr("\nInstallation aborted!"), elevatedByRun);
    }
}

bool PackageManagerCorePrivate::runPackageUpdater()
{
    if (m_completeUninstallation)
        return runUninstaller();

    bool elevatedByRun = false;
    QList<Lumet::UpdateOperation *> undoneKept;
    QList<Component *> components;
    const QList<Lumet::LocalPackage> recordedBefore =
        m_localPackageHub ? m_localPackageHub->packageInfos() : QList<Lumet::LocalPackage>();
    ProgressCoordinator *coordinator = ProgressCoordinator::instance();
    try {
        setStatus(PackageManagerCore::Running);
        emit installationStarted();
        coordinator->addReservePercentagePoints(1);
        refuseSystemFolder(targetDirectoryValue());
        if (!directoryWritable(targetDirectoryValue()))
            elevatedByRun = m_core->gainAdminRights();

        components = m_core->orderedComponentsToInstall();
        qDebug() << "Install size:" << components.size() << "components";
        for (Component *component : qAsConst(components))
            component->beginInstallation();
        stopProcessesForUpdates(components);

        if (m_localInstallerRequired && !pathIsOnLocalDrive(QCoreApplication::applicationFilePath()))
            throw Error(tr("It is not possible to run that operation from a network location"));

        bool needsElevation = !elevatedByRun && requiresAdminRights(components);

        QList<Lumet::UpdateOperation *> ops = m_performedOperationsOld;
        if (m_core->value(QLatin1String("installedOperationAreSorted")) != QLatin1String("true"))
            ops = sortOperationsByComponentDependencies(m_performedOperationsOld);

        QList<Lumet::UpdateOperation *> undoList;
        QList<Lumet::UpdateOperation *> keepList;
        QHash<QString, Component *> cache;
        for (Lumet::UpdateOperation *operation : qAsConst(ops)) {
            const QString name = operation->value(QLatin1String("component")).toString();
            Component *component = cache.value(name);
            if (!component && !name.isEmpty()) {
                component = m_core->componentByName(PackageManagerCore::nameForLookup(name));
                if (component)
                    cache.insert(name, component);
            }
            // What a replacing component takes over stays unless that
            // component is itself being installed or updated.
            const auto replacement = componentsToReplace().constFind(name);
            const bool replaced = replacement != componentsToReplace().constEnd();
            bool keep = false;
            if (isUpdater()) {
                keep = (component && !component->updateRequested() && !components.contains(component)
                        && !replaced)
                    || (replaced && !replacement->first->updateRequested());
            } else if (isPackageManager()) {
                keep = (component && component->installAction() == Component::KeepInstalled
                        && !components.contains(component))
                    || (replaced && !replacement->first->isSelectedForInstallation());
            }
            if (!keep)
                keep = operation->value(QLatin1String("uninstall-only")).toBool() || name.isEmpty();
            if (keep) {
                keepList.append(operation);
            } else {
                undoList.prepend(operation);
                if (operation->value(QLatin1String("admin")).toBool())
                    needsElevation = true;
            }
        }

        if (needsElevation && !elevatedByRun) {
            m_core->gainAdminRights();
            m_core->dropAdminRights();
        }

        double undoShare = 0;
        double componentsShare = 0.6;
        if (!undoList.isEmpty()) {
            componentsShare = 0.4;
            // No reporter, no part: a share divided by none registers nothing.
            const int reporters = countProgressReporters(undoList);
            undoShare = reporters > 0 ? 0.2 / reporters : 0.0;
        }

        coordinator->emitLabelAndDetailTextChanged(tr("Preparing the installation..."));
        m_core->downloadNeededArchives(0.4);

        // From here on the tool's record on disk follows every step, so that
        // a run stopped anywhere leaves one that the next run finishes from.
        m_runCheckpoints = QFileInfo::exists(dataFilePath());
        if (!undoList.isEmpty()) {
            coordinator->emitLabelAndDetailTextChanged(tr("Removing deselected components..."));
            // A component undone to be installed again keeps its record, and
            // its undone operations stay on record, until its new ones are:
            // a run stopped in between is then run again over a component
            // still installed, whose undo only finds what is already gone.
            QSet<QString> reinstalled;
            for (const Component *component : components)
                reinstalled.insert(component->name());
            // Deleted only once the whole undo went through: an error half
            // way leaves them recorded (undoing them again later is
            // harmless), never as dangling records.
            runUndoOperations(undoList, undoShare, elevatedByRun, false, reinstalled);
            m_performedOperationsOld = keepList;
            for (Lumet::UpdateOperation *operation : qAsConst(undoList)) {
                const QString name = operation->value(QLatin1String("component")).toString();
                if (reinstalled.contains(name)) {
                    m_undoneUntilReinstalled[name].prepend(operation);
                    undoneKept.append(operation);
                } else {
                    delete operation;
                }
            }
            writeRunCheckpoint();
        }
        m_performedOperationsOld = keepList;

        QList<Lumet::UpdateOperation *> all;
        for (Component *component : components)
            all += component->operations();
        const int reporters = countProgressReporters(all);
        const double operationShare = reporters > 0 ? componentsShare / reporters : 0.0;
        for (Component *component : components)
            installComponent(component, operationShare, elevatedByRun);

        emit m_core->titleMessageChanged(tr("Creating Maintenance Tool"));
        commitSessionOperations();
        m_needToWriteMaintenanceTool = true;
        endRunCheckpoints(&undoneKept);

        return finishInstallationRun(tr("\nUpdate finished!"), elevatedByRun);
    } catch (const Error &error) {
        const bool result = failInstallationRun(error, tr("\nUpdate aborted!"), elevatedByRun);
        restoreRecordsOfReinstalled(components, recordedBefore);
        // What the rollback left: the components not installed again are
        // still recorded, with their undone operations; one the rollback
        // took out of the record goes with them.
        QSet<QString> stillRecorded;
        if (m_localPackageHub) {
            for (const Lumet::LocalPackage &package : m_localPackageHub->packageInfos())
                stillRecorded.insert(package.name);
        }
        for (auto it = m_undoneUntilReinstalled.cbegin(); it != m_undoneUntilReinstalled.cend(); ++it) {
            if (!stillRecorded.contains(it.key()))
                continue;
            m_performedOperationsOld += it.value();
            for (Lumet::UpdateOperation *operation : it.value())
                undoneKept.removeOne(operation);
        }
        m_undoneUntilReinstalled.clear();
        try {
            writeRunCheckpoint();
        } catch (const Error &checkpointError) {
            qWarning().noquote() << checkpointError.message();
        }
        endRunCheckpoints(&undoneKept);
        return result;
    }
}

void PackageManagerCorePrivate::restoreRecordsOfReinstalled(const QList<Component *> &components,
                                                            const QList<Lumet::LocalPackage> &recordedBefore)
{
    // A component undone to be installed again and then rolled back has
    // neither its old files nor its new ones: it stays recorded at its old
    // version, so that the next run installs it again instead of dropping
    // it for good.
    if (!m_localPackageHub)
        return;
    QSet<QString> recorded;
    for (const Lumet::LocalPackage &package : m_localPackageHub->packageInfos())
        recorded.insert(package.name);
    bool restored = false;
    for (const Lumet::LocalPackage &package : recordedBefore) {
        if (recorded.contains(package.name))
            continue;
        const auto reinstalled = std::find_if(components.cbegin(), components.cend(),
            [&package](const Component *component) { return component->name() == package.name; });
        if (reinstalled == components.cend())
            continue;
        m_localPackageHub->restorePackage(package);
        restored = true;
    }
    if (restored && !m_localPackageHub->writeToDisk())
        qWarning().noquote() << m_localPackageHub->errorString();
}

void PackageManagerCorePrivate::endRunCheckpoints(QList<Lumet::UpdateOperation *> *undone)
{
    m_runCheckpoints = false;
    m_undoneUntilReinstalled.clear();
    qDeleteAll(*undone);
    undone->clear();
}

bool PackageManagerCorePrivate::runUninstaller()
{
    bool elevatedByRun = false;
    try {
        emit uninstallationStarted();
        setStatus(PackageManagerCore::Running);
        refuseSystemFolder(targetDirectoryValue());
        if (!directoryWritable(targetDirectoryValue()))
            elevatedByRun = m_core->gainAdminRights();

        QList<Lumet::UpdateOperation *> undoList;
        for (auto it = m_performedOperationsOld.crbegin(); it != m_performedOperationsOld.crend(); ++it)
            undoList.append(*it);

        bool needsElevation = false;
        if (!elevatedByRun) {
            for (const Lumet::UpdateOperation *operation : qAsConst(m_performedOperationsOld)) {
                if (operation->value(QLatin1String("admin")).toBool()) {
                    needsElevation = true;
                    break;
                }
            }
            if (needsElevation) {
                m_core->gainAdminRights();
                m_core->dropAdminRights();
            }
        }

        const int reporters = countProgressReporters(undoList);
        // No reporter, no part: a share of 1/0 would register nothing useful.
        runUndoOperations(undoList, reporters > 0 ? 1.0 / reporters : 0.0, elevatedByRun, false);

        // Whatever could not be undone stays with the tool, its data and
        // its entry, so that the tool can be run again once the cause is
        // gone; the rest goes all the same.
        const QStringList notUndone = m_undoFailures;
        if (notUndone.isEmpty())
            deleteMaintenanceTool();

        const QString target = targetDirectoryValue();
        if (readsAsTrue(m_core->value(QLatin1String("RemoveTargetDir"))) && !target.isEmpty()) {
            if (needsElevation && !elevatedByRun)
                elevatedByRun = m_core->gainAdminRights();
            // Whatever folder the tool sits in: never the root, the home or
            // a user folder, whatever the recorded target says.
            if (isProtectedFolder(target)) {
                qWarning().noquote() << "Not removing the protected folder" << target;
            } else if (!removeTreeKeeping(target, KeptFiles(m_core->filesRemovedLast()))) {
                // The tool and its data are still in it: the folder goes
                // with them, last.
                Finaliser::SelfDelete selfDelete;
                if (Finaliser::selfDeletePending(&selfDelete) && selfDelete.folder.isEmpty()) {
                    selfDelete.folder = QDir::toNativeSeparators(QFileInfo(target).absoluteFilePath());
                    Finaliser::setSelfDelete(selfDelete);
                }
            }
            qDebug() << "Complete uninstallation was chosen.";
        }

        if (!notUndone.isEmpty()) {
            qWarning().noquote() << "The uninstallation leaves the maintenance tool"
                                 << QDir::toNativeSeparators(QFileInfo(m_programFile).absoluteFilePath())
                                 << "and its data in place: not everything could be removed.";
            throw Error(tr("Not everything could be removed:\n%1\nThe maintenance tool stays; "
                           "run it again to finish the uninstallation.")
                            .arg(notUndone.join(QLatin1Char('\n'))));
        }

        // Without a stored product key there is no entry to remove, and
        // asking for the key would make one and write it into the folder
        // just removed.
        if (!m_data.value(QLatin1String("ProductUUID")).toString().isEmpty()) {
            // Removed as a whole: emptying it would leave one empty key
            // behind per installation.
            const QString key = uninstallRegistryKey();
            const int last = key.lastIndexOf(QLatin1Char('\\'));
            QSettingsWrapper uninstallList(key.left(last), QSettings::NativeFormat);
            uninstallList.remove(key.mid(last + 1));
        }

        m_needToWriteMaintenanceTool = false;
        setStatus(PackageManagerCore::Success);
    } catch (const Error &error) {
        if (m_core->status() != PackageManagerCore::Canceled) {
            setStatus(PackageManagerCore::Failure, error.message());
            showRunError(error.message());
        }
    }

    const bool success = m_core->status() == PackageManagerCore::Success;
    if (elevatedByRun)
        m_core->dropAdminRights();
    const QString outcome = success ? tr("Uninstallation completed successfully.")
                                    : tr("Uninstallation aborted.");
    // Also in the log: an unattended uninstall has no one watching the label.
    qDebug().noquote() << outcome;
    ProgressCoordinator::instance()->emitLabelAndDetailTextChanged(QString::fromLatin1("\n%1").arg(outcome));
    emit uninstallationFinished();
    return success;
}

} // namespace Korvex
