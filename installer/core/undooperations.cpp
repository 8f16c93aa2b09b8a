#include "core/packagemanagercore_p.h"

#include "components/component.h"
#include "foundation/errors.h"
#include "metadata/localpackagehub.h"
#include "operations/updateoperation.h"

#include <QDebug>

namespace Korvex {

void PackageManagerCorePrivate::runUndoOperations(const QList<Lumet::UpdateOperation *> &operations,
    double stepWeight, bool callerElevated, bool deleteAfterUndo)
{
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

            // A failed undo of the core's own operations passes silently.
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
                // as far as this run can take it.
                if (Component *component = m_core->componentByName(PackageManagerCore::nameForLookup(name))) {
                    component->setUninstalled();
                    m_localPackageHub->removePackage(component->name());
                }
            }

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

} // namespace Korvex
