// Undoing a failed or canceled run, and the record of installed packages that
// the rollback keeps in line with what it undid.

#include "core/packagemanagercore.h"

#include "components/component.h"
#include "core/packagemanagercore_p.h"
#include "core/progresscoordinator.h"
#include "foundation/errors.h"
#include "foundation/messageboxhandler.h"
#include "metadata/localpackagehub.h"
#include "operations/updateoperation.h"
#include "remote/remoteclient.h"

#include <QDebug>
#include <QFile>
#include <QMetaMethod>

namespace Korvex {

namespace {

// True unless empty, "0" or "false" in any letter case.
bool isTrueText(const QString &text)
{
    return !text.isEmpty() && text != QLatin1String("0")
        && text.compare(QLatin1String("false"), Qt::CaseInsensitive) != 0;
}

bool reportsProgress(Lumet::UpdateOperation *operation)
{
    // The cast gives null for an operation that is not a QObject; such an operation takes no share
    // in the progress.
    const QObject *object = dynamic_cast<QObject *>(operation);
    return object
        && object->metaObject()->indexOfSignal(
               QMetaObject::normalizedSignature("progressChanged(double)")) > -1;
}

} // namespace


Lumet::LocalPackageHub &PackageManagerCorePrivate::localPackageHub()
{
    if (!m_localPackageHub) {
        m_localPackageHub.reset(new Lumet::LocalPackageHub);
        m_localPackageHub->setApplicationName(m_data.settings().applicationName());
    }
    // Set on each call and not just at creation, so that the record follows what
    // componentsXmlPath() returns now.
    m_localPackageHub->setFileName(componentsXmlPath());
    if (m_localPackageHub->applicationVersion().isEmpty())
        m_localPackageHub->setApplicationVersion(QLatin1String("1.0.0"));
    return *m_localPackageHub;
}

void PackageManagerCorePrivate::writeLocalPackageHub()
{
    // A failed write is thrown here, while rollBackOperation() only logs it and carries on.
    Lumet::LocalPackageHub &hub = localPackageHub();
    if (!hub.writeToDisk())
        throw Error(hub.errorString());
}

// Runs the work with admin rights when the target folder is not writable, and drops them only if
// this call gained them. When gaining them throws, the work is not started.
void PackageManagerCorePrivate::runWithRightsForTarget(const std::function<void()> &work)
{
    bool gainedAdminRights = false;
    if (!directoryWritable(targetDir())) {
        m_core->gainAdminRights();
        gainedAdminRights = true;
    }
    try {
        work();
    } catch (...) {
        // The rights are dropped before the exception travels on, so a failure does not leave them
        // in force.
        if (gainedAdminRights)
            m_core->dropAdminRights();
        throw;
    }
    if (gainedAdminRights)
        m_core->dropAdminRights();
}

void PackageManagerCorePrivate::appendPerformedOperation(Lumet::UpdateOperation *operation)
{
    if (!operation)
        return;
    const QList<Component *> components = m_core->components();
    // The session list becomes the owner, and rollBackInstallation() deletes what it takes from
    // that list. A component that kept the operation would be left with a dangling pointer.
    for (Component *component : components)
        component->releaseOperation(operation);
    m_performedOperationsCurrentSession.append(operation);
}

// Undoes one operation and then updates the record of installed packages. A component leaves the
// record with the first of its operations that is undone, not with the last.
void PackageManagerCorePrivate::rollBackOperation(Lumet::UpdateOperation *operation)
{
    // The destructor drops the rights on every way out, also when the undo throws. They last to
    // the end of the method, so writing and removing the record file are covered too.
    struct ElevationScope
    {
        PackageManagerCore *core = nullptr;
        ~ElevationScope()
        {
            if (core)
                core->dropAdminRights();
        }
    } elevation;
    if (!RemoteClient::instance()->isActive() && operation->value(QLatin1String("admin")).toBool()) {
        m_core->gainAdminRights();
        // Set only after the rights were gained; if that throws, core is still null and nothing is
        // dropped.
        elevation.core = m_core;
    }

    // Undoing the creation of the target folder must not force its removal
    // when the folder is to be removed by the uninstaller's own rule.
    if (operation->value(QLatin1String("uninstall-only")).toBool()
        && isTrueText(m_data.value(QLatin1String("RemoveTargetDir")).toString())
        && operation->name() == QLatin1String("Mkdir")) {
        operation->setValue(QLatin1String("forceremoval"), false);
    }

    performOperationThreaded(operation, Undo);

    Lumet::LocalPackageHub &hub = localPackageHub();
    const QString componentName = operation->value(QLatin1String("component")).toString();
    // An operation that names no component leaves the package entries as they are.
    if (!componentName.isEmpty()) {
        if (Component *component = recordedComponent(componentName)) {
            component->setUninstalled();
            hub.removePackage(component->name());
        }
    }

    // A record that cannot be written is no reason to stop undoing.
    if (!hub.writeToDisk())
        qWarning().noquote() << hub.errorString();
    // An installer whose last package is gone leaves no record file behind; outside installer mode
    // an empty record stays.
    if (isInstaller() && hub.packageInfoCount() == 0)
        QFile::remove(componentsXmlPath());
}

// Undoes the session's operations from last to first, since a later one may rest on what an
// earlier one created. A failure is shown in a box and the loop goes on with the next operation.
void PackageManagerCore::rollBackInstallation()
{
    emit titleMessageChanged(tr("Cancelling the Installer"));

    ProgressCoordinator *coordinator = ProgressCoordinator::instance();
    // Has to come before the registrations below, as it drops all registered senders and their
    // weights.
    coordinator->setUndoMode();

    QList<Lumet::UpdateOperation *> &operations = d->m_performedOperationsCurrentSession;
    int progressOperations = 0;
    for (Lumet::UpdateOperation *operation : qAsConst(operations)) {
        if (reportsProgress(operation))
            ++progressOperations;
    }
    // The share depends on the count, hence two passes, and the test avoids a division by zero.
    // With four reporting operations each weighs 0.25, which is 20 points if the run had reached
    // 80.
    if (progressOperations > 0) {
        const double partSize = 1.0 / progressOperations;
        for (Lumet::UpdateOperation *operation : qAsConst(operations)) {
            if (reportsProgress(operation)) {
                coordinator->registerPartProgress(dynamic_cast<QObject *>(operation),
                    SIGNAL(progressChanged(double)), partSize);
            }
        }
    }

    while (!operations.isEmpty()) {
        // Taken off the list before the attempt, so an operation that throws is not tried again
        // and the loop comes to an end.
        Lumet::UpdateOperation *operation = operations.takeLast();
        try {
            d->rollBackOperation(operation);
        } catch (const Error &error) {
            MessageBoxHandler::critical(MessageBoxHandler::bestParentWidget(),
                QLatin1String("ElevationError"), tr("Authentication Error"),
                tr("Some components could not be removed completely because administrative "
                   "rights could not be acquired: %1.").arg(error.message()));
        } catch (...) {
            MessageBoxHandler::critical(MessageBoxHandler::bestParentWidget(),
                QLatin1String("unknown"), tr("Unknown error."),
                tr("Some components could not be removed completely because an unknown "
                   "error happened."));
        }
        // Out of every list now: this was its last owner.
        delete operation;
    }
}

} // namespace Korvex
