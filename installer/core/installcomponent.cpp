/*
 * Installs one component from start to end: each of its operations is backed up and performed, and
 * what was done goes on the list of performed operations that a rollback works from. After the
 * operations come records that are only listed and never performed: the paths to remove on
 * uninstallation and the processes to stop for an update. Registration in the local package hub
 * comes last, because an operation that fails without being ignored throws and so leaves the
 * component unregistered. Whatever was appended before the throw stays listed.
 */
#include "core/packagemanagercore_p.h"

#include "components/component.h"
#include "core/progresscoordinator.h"
#include "foundation/errors.h"
#include "metadata/localpackagehub.h"
#include "operations/updateoperation.h"
#include "operations/updateoperationfactory.h"

#include <QDebug>
#include <QDirIterator>
#include <QFileInfo>

namespace Korvex {

namespace {

// A record of a path the component wants removed on uninstallation; undoing
// it removes the folder or the file. Never performed.
Lumet::UpdateOperation *pathRecord(PackageManagerCore *core, const QFileInfo &info,
    const QString &component)
{
    Lumet::UpdateOperation *operation = nullptr;
    const QString path = info.absoluteFilePath();
    // A path that does not exist is no folder either, so it takes the file branch and still gets a
    // record.
    if (info.isDir()) {
        operation = Lumet::UpdateOperationFactory::instance().create(QLatin1String("Mkdir"), core);
        if (!operation)
            return nullptr;
        // Set by hand, as the operation is never performed and so has no run of its own in which
        // to note the folder.
        operation->setValue(QLatin1String("createddir"), path);
        operation->setArguments(QStringList(path));
    } else {
        operation = Lumet::UpdateOperationFactory::instance().create(QLatin1String("Copy"), core);
        if (!operation)
            return nullptr;
        // The path stands second, in the target's place; the source is empty because nothing is
        // copied.
        operation->setArguments(QStringList{ QString(), path });
    }
    operation->setValue(QLatin1String("component"), component);
    return operation;
}

} // namespace

// The bool of each pair matters for folders only: true lets one record stand for the folder with
// all it holds, false lists the contents one by one. A path for which no operation can be created
// is skipped silently.
void PackageManagerCorePrivate::recordPathsForRemoval(const QList<QPair<QString, bool>> &paths,
    const QString &component)
{
    for (const QPair<QString, bool> &entry : paths) {
        const QFileInfo info(replaceVariables(entry.first));
        Lumet::UpdateOperation *operation = pathRecord(m_core, info, component);
        if (!operation)
            continue;
        const bool folder = info.isDir();
        if (folder)
            operation->setValue(QLatin1String("forceremoval"), entry.second ? QLatin1String("true") : QLatin1String("false"));
        appendPerformedOperation(operation);
        // With false, a folder "data" holding "a.txt" gives two records, "data" and then
        // "data/a.txt". Only what is on disk at this moment is listed; files that appear later get
        // no record.
        if (!folder || entry.second)
            continue;
        // The folder first, its contents after: the reverse-order undo
        // removes the contents and then the empty folder.
        QDirIterator it(info.absoluteFilePath(),
                        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            it.next();
            if (Lumet::UpdateOperation *inner = pathRecord(m_core, it.fileInfo(), component))
                appendPerformedOperation(inner);
        }
    }
}

// Throws Error when the run is cancelled or an operation fails for good. With adminRightsGained
// true the rights are already held, so no operation asks for them or drops them here.
void PackageManagerCorePrivate::installComponent(Component *component, double progressOperationSize,
    bool adminRightsGained)
{
    const QList<Lumet::UpdateOperation *> operations = component->operations();
    if (!component->operationsCreatedSuccessfully())
        m_core->setCanceled();

    // No operations, or a lone MinimumProgress, means there is nothing worth telling the user; a
    // single operation of another name, or two of any kind, is announced.
    const bool announce = operations.count() > 1
        || (operations.count() == 1 && operations.first()->name() != QLatin1String("MinimumProgress"));
    if (announce) {
        ProgressCoordinator::instance()->emitLabelAndDetailTextChanged(
            tr("\nInstalling component %1").arg(component->displayName()));
    }

    for (Lumet::UpdateOperation *operation : operations) {
        if (isCanceledOrFailed())
            throw Error(tr("Installation canceled by user"));

        // Remembers whether this very operation obtained the rights, so that only those are given
        // back below. When they are refused the operation is still tried without them.
        bool becameAdmin = false;
        if (!adminRightsGained && operation->value(QLatin1String("admin")).toBool()) {
            becameAdmin = m_core->gainAdminRights();
            qDebug() << operation->name() << "as admin:" << becameAdmin;
        }

        // Also wires a blocking method request of the operation to the
        // operation's own thread while its step waits.
        connectOperationToInstaller(operation, progressOperationSize);

        // The backup runs once and its result is not looked at. A retry repeats only the Perform
        // step, so the backup keeps the state from before the first attempt.
        performOperationThreaded(operation, Backup);
        bool ok = performOperationThreaded(operation, Perform);
        bool ignoreError = false;
        // Kept across the rounds, since it decides what Cancel means: with a limit of 3, a Cancel
        // at 4 attempts leaves the loop as a plain failure, while one at 3 or fewer interrupts the
        // whole run.
        int attempts = 0;
        while (!ok && !ignoreError && m_core->status() != PackageManagerCore::Canceled) {
            qDebug() << QString::fromLatin1("Operation \"%1\" with arguments \"%2\" failed: %3")
                            .arg(operation->name(), operation->arguments().join(QLatin1String("; ")),
                                 operation->errorString());
            const QMessageBox::StandardButton answer = askRetryBox(
                QLatin1String("installationErrorWithRetry"), tr("Installer Error"),
                tr("Error during installation process (%1):\n%2").arg(component->name(), operation->errorString()),
                QMessageBox::Retry | QMessageBox::Ignore | QMessageBox::Cancel, QMessageBox::Cancel,
                &attempts);
            if (answer == QMessageBox::Retry)
                ok = performOperationThreaded(operation, Perform);
            else if (answer == QMessageBox::Ignore)
                ignoreError = true;
            else if (answer == QMessageBox::Cancel && attempts > maxAutomaticRetries())
                break; // nobody cancelled: the step failed, and the run fails with its reason
            else if (answer == QMessageBox::Cancel)
                m_core->interrupt();
        }

        // A failure past the argument check may have changed something: the
        // rollback has to undo it too.
        if (ok || operation->error() > Lumet::UpdateOperation::InvalidArguments)
            appendPerformedOperation(operation);

        // Comes before the throw below, so that a failed operation does not leave the raised
        // rights behind.
        if (becameAdmin)
            m_core->dropAdminRights();

        // An ignored failure carries on with the next operation; any other ends the component here
        // with the operation's own error text.
        if (!ok && !ignoreError)
            throw Error(operation->errorString());

        // Sits inside the loop, so an essential component without operations asks for no hard
        // restart.
        if (component->value(QLatin1String("Essential"), QLatin1String("false")) == QLatin1String("true"))
            m_needsHardRestart = true;
    }

    // Has to follow the operations: whether a path is a folder, and what it contains, is read from
    // the disk as they left it.
    recordPathsForRemoval(component->pathsForUninstallation(), component->name());

    const QStringList stopRequests = component->stopProcessForUpdateRequests();
    if (!stopRequests.isEmpty()) {
        Lumet::UpdateOperation *stop = Lumet::UpdateOperationFactory::instance().create(
            QLatin1String("FakeStopProcessForUpdate"), m_core);
        if (stop) {
            // All requests share one argument: "a" and "b" become "a,b".
            stop->setArguments(QStringList(stopRequests.join(QLatin1Char(','))));
            appendPerformedOperation(stop);
            stop->setValue(QLatin1String("component"), component->name());
        }
    }

    if (m_runCheckpoints) {
        // Its new operations go on record before its package does: stopped
        // in between, the next run finds the component at its old version
        // with the new operations, and undoes them as it updates it again.
        m_undoneUntilReinstalled.remove(component->name());
        writeRunCheckpoint();
    }

    // A missing or non-numeric size, such as "12 MB", does not stop the installation; it is
    // registered as 0.
    bool sizeOk = false;
    quint64 size = component->value(QLatin1String("UncompressedSize")).toULongLong(&sizeOk, 10);
    if (!sizeOk)
        size = 0;
    m_localPackageHub->addPackage(component->name(), component->value(QLatin1String("Version")),
        component->value(QLatin1String("DisplayName")), component->value(QLatin1String("Description")),
        component->dependencies(), component->autoDependencies(), component->forcedInstallation(),
        component->isVirtual(), size, component->value(QLatin1String("inheritVersionFrom")),
        component->isCheckable(), component->isExpandedByDefault());
    // Written for each component rather than once at the end, so a later component that fails does
    // not lose this entry.
    m_localPackageHub->writeToDisk();

    component->setInstalled();
    component->markInstallationPerformed();

    if (announce)
        ProgressCoordinator::instance()->emitDetailTextChanged(tr("Done"));
}

} // namespace Korvex
