#include "core/packagemanagercore_p.h"

#include "components/component.h"
#include "foundation/errors.h"
#include "foundation/protectedfolders.h"
#include "metadata/localpackagehub.h"
#include "operations/updateoperation.h"

#include <QDebug>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>

namespace Korvex {

namespace {

// How many of the files left behind a failure names; the rest are counted.
constexpr int NamedLeftovers = 10;

// The core's own "Mkdir" of the installation folder, whose undo takes the
// folder with everything in it.
bool removesInstallationTree(const Lumet::UpdateOperation *operation)
{
    return operation->name() == QLatin1String("Mkdir")
        && operation->value(QLatin1String("component")).toString().isEmpty()
        && operation->value(QLatin1String("forceremoval")).toBool()
        && operation->value(QLatin1String("uninstall-only")).toBool()
        && !operation->arguments().isEmpty();
}

// What is still below the folder apart from the kept files and the folders
// that hold them: files, and folders that hold nothing of it.
QStringList leftBehind(const QString &folder, const KeptFiles &kept)
{
    QStringList left;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString entry = it.next();
        const QFileInfo info = it.fileInfo();
        if (kept.contains(entry))
            continue;
        if (info.isDir() && !info.isSymLink()
            && (kept.anyBelow(entry)
                || !QDir(entry).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System
                                        | QDir::NoDotAndDotDot))) {
            continue;
        }
        left.append(entry);
    }
    left.sort();
    return left;
}

} // namespace

void PackageManagerCorePrivate::runUndoOperations(const QList<Lumet::UpdateOperation *> &operations,
    double stepWeight, bool callerElevated, bool deleteAfterUndo, const QSet<QString> &keptRecords)
{
    m_undoFailures.clear();
    try {
        for (Lumet::UpdateOperation *operation : operations) {
            if (isCanceledOrFailed())
                throw Error(tr("Installation canceled by user"));

            bool elevatedForOperation = false;
            if (!callerElevated && operation->value(QLatin1String("admin")).toBool())
                elevatedForOperation = m_core->gainAdminRights();

            connectOperationToInstaller(operation, stepWeight);
            qDebug() << "undo operation=" << operation->name();
            bool ok = performOperationThreaded(operation, Undo);
            bool skipFailure = false;

            // A failed undo of the core's own operations asks nobody; it is
            // still recorded as not undone.
            const QString name = operation->value(QLatin1String("component")).toString();
            if (!name.isEmpty()) {
                int attempts = 0;
                while (!ok && !skipFailure && m_core->status() != PackageManagerCore::Canceled) {
                    const QMessageBox::StandardButton answer = askRetryBox(
                        QLatin1String("installationErrorWithRetry"), tr("Installer Error"),
                        tr("Error during uninstallation process:\n%1").arg(operation->errorString()),
                        QMessageBox::Retry | QMessageBox::Ignore, QMessageBox::Ignore, &attempts);
                    if (answer == QMessageBox::Retry)
                        ok = performOperationThreaded(operation, Undo);
                    else if (answer == QMessageBox::Ignore)
                        skipFailure = true;
                }

                // Also after Ignore or a cancellation: the component is gone
                // as far as this run can take it. So is one a replacing
                // component took the place of, with its record.
                Component *component = recordedComponent(name);
                if (component)
                    component->setUninstalled();
                // An uninstall has no component tree: the record goes by the
                // operation's name. Written at once, so that a stop later
                // on leaves the records in line with what is still there.
                const QString recordName = component ? component->name() : name;
                if (!keptRecords.contains(recordName) && m_localPackageHub->removePackage(recordName))
                    m_localPackageHub->writeToDisk();
            }

            recordUndoFailure(operation, ok);

            if (elevatedForOperation)
                m_core->dropAdminRights();
            if (deleteAfterUndo)
                delete operation;
        }
    } catch (const Error &error) {
        m_localPackageHub->writeToDisk();
        throw Error(error.message());
    } catch (...) {
        m_localPackageHub->writeToDisk();
        throw Error(tr("Unknown error"));
    }
    m_localPackageHub->writeToDisk();
}

void PackageManagerCorePrivate::recordUndoFailure(const Lumet::UpdateOperation *operation, bool ok)
{
    QStringList failures;
    if (!ok) {
        const QString error = operation->errorString();
        failures.append(error.isEmpty()
            ? tr("Cannot undo the operation \"%1\".").arg(operation->name()) : error);
    } else if (removesInstallationTree(operation)) {
        // Its undo passes over what it cannot remove: whatever stays means
        // the installation is not gone. A protected folder stays on purpose.
        const QString folder = operation->arguments().first();
        if (QFileInfo(folder).isDir() && !isProtectedFolder(folder)) {
            const QStringList left = leftBehind(folder, KeptFiles(m_core->filesRemovedLast()));
            for (const QString &file : left.mid(0, NamedLeftovers))
                failures.append(tr("Cannot remove \"%1\".").arg(QDir::toNativeSeparators(file)));
            if (left.size() > NamedLeftovers)
                failures.append(tr("Cannot remove %n more files.", nullptr, left.size() - NamedLeftovers));
        }
    }
    for (const QString &failure : qAsConst(failures))
        qWarning().noquote() << "Not undone:" << failure;
    m_undoFailures += failures;
}

} // namespace Korvex
