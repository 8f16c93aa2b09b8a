#include "packagemanagercore.h"

#include "errors.h"
#include "packagemanagercore_p.h"
#include "updateoperation.h"
#include "updateoperationfactory.h"

#include <QDebug>
#include <QHash>
#include <QMetaType>

namespace Korvex {

PackageManagerCore::PackageManagerCore(qint64 magicMarker,
        const QList<OperationRecord> &storedOperations)
    : QObject()
    , d(new PackageManagerCorePrivate(this, magicMarker, storedOperations))
{
    qRegisterMetaType<Korvex::PackageManagerCore::Status>("Korvex::PackageManagerCore::Status");
    qRegisterMetaType<Korvex::PackageManagerCore::WizardPage>("Korvex::PackageManagerCore::WizardPage");
    qRegisterMetaType<Korvex::PackageManagerCore *>("Korvex::PackageManagerCore*");

    d->initialize(QHash<QString, QString>());
}

PackageManagerCore::~PackageManagerCore()
{
    delete d;
}

int PackageManagerCore::status() const
{
    return d->m_status;
}

bool PackageManagerCore::directoryWritable(const QString &path)
{
    return PackageManagerCorePrivate::directoryWritable(path);
}

void PackageManagerCore::addFilesForDelayedDeletion(const QStringList &files)
{
    d->addFilesForDelayedDeletion(files);
}

bool PackageManagerCore::containsValue(const QString &key) const
{
    return d->m_data.contains(key);
}

void PackageManagerCore::setValue(const QString &key, const QString &value)
{
    const QString normalized = d->replaceVariables(value);
    if (d->m_data.setValue(key, normalized))
        emit valueChanged(key, normalized);
}

QString PackageManagerCore::value(const QString &key, const QString &defaultValue) const
{
    return d->m_data.value(key, defaultValue).toString();
}

QStringList PackageManagerCore::values(const QString &key, const QStringList &defaultValue) const
{
    return d->m_data.value(key, defaultValue).toStringList();
}

bool PackageManagerCore::operationExists(const QString &name)
{
    return Lumet::UpdateOperationFactory::instance().hasCreator(name);
}

bool PackageManagerCore::performOperation(const QString &name, const QStringList &arguments)
{
    Lumet::UpdateOperation *operation = Lumet::UpdateOperationFactory::instance().create(name, this);
    if (!operation)
        return false;

    QStringList args;
    for (const QString &argument : arguments)
        args.append(d->replaceVariables(argument));
    operation->setArguments(args);

    bool ok = false;
    try {
        operation->backup();
        ok = d->performOperationThreaded(operation, PackageManagerCorePrivate::Perform);
        if (!ok)
            d->performOperationThreaded(operation, PackageManagerCorePrivate::Undo);
    } catch (const Error &error) {
        // The backup step runs right here; what it throws stays in this call.
        qWarning().noquote() << error.message();
        ok = false;
    } catch (...) {
        ok = false;
    }
    delete operation;
    return ok;
}

bool PackageManagerCore::isInstaller() const
{
    return d->isInstaller();
}

void PackageManagerCore::setUninstaller()
{
    d->m_magicBinaryMarker = UninstallerMarker;
}

bool PackageManagerCore::isUninstaller() const
{
    return d->isUninstaller();
}

void PackageManagerCore::setUpdater()
{
    d->m_magicBinaryMarker = UpdaterMarker;
}

bool PackageManagerCore::isUpdater() const
{
    return d->isUpdater();
}

void PackageManagerCore::setPackageManager()
{
    d->m_magicBinaryMarker = PackageManagerMarker;
}

bool PackageManagerCore::isPackageManager() const
{
    return d->isPackageManager();
}

bool PackageManagerCore::isMaintainer() const
{
    return isUpdater() || isPackageManager();
}

bool PackageManagerCore::isOfflineOnly() const
{
    return d->isOfflineOnly();
}

bool PackageManagerCore::isProcessRunning(const QString &name) const
{
    return PackageManagerCorePrivate::isProcessRunning(name, PackageManagerCorePrivate::runningProcesses());
}

void PackageManagerCore::setCanceled()
{
    d->setStatus(Canceled);
}

void PackageManagerCore::interrupt()
{
    d->setStatus(Canceled);
    emit installationInterrupted();
}

} // namespace Korvex
