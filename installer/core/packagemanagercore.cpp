#include "packagemanagercore.h"

#include <QMutex>
#include <QMutexLocker>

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

// ---- Services the components rely on ----------------------------------------

namespace Korvex {

namespace {
QMutex virtualFontMutex;
QFont *virtualFont()
{
    static QFont font;
    static bool initialised = false;
    if (!initialised) {
        font.setItalic(true);
        initialised = true;
    }
    return &font;
}
} // namespace

QString PackageManagerCore::replaceVariables(const QString &str) const
{
    return d->replaceVariables(str);
}

QFont PackageManagerCore::virtualComponentsFont()
{
    QMutexLocker _(&virtualFontMutex);
    return *virtualFont();
}

void PackageManagerCore::setVirtualComponentsFont(const QFont &font)
{
    QMutexLocker _(&virtualFontMutex);
    *virtualFont() = font;
}

bool PackageManagerCore::virtualComponentsVisible() const
{
    return d->m_virtualComponentsVisible;
}

void PackageManagerCore::setVirtualComponentsVisible(bool visible)
{
    d->m_virtualComponentsVisible = visible;
}

bool PackageManagerCore::foundEssentialUpdate() const
{
    return d->m_foundEssentialUpdate;
}

void PackageManagerCore::setFoundEssentialUpdate(bool found)
{
    d->m_foundEssentialUpdate = found;
}

bool PackageManagerCore::noForceInstallation() const
{
    return d->m_noForceInstallation;
}

void PackageManagerCore::setNoForceInstallation(bool value)
{
    d->m_noForceInstallation = value;
}

QSet<QString> PackageManagerCore::localInstalledPackageNames() const
{
    if (isInstaller())
        return QSet<QString>();
    return d->m_localInstalledPackageNames;
}

void PackageManagerCore::setLocalInstalledPackageNames(const QSet<QString> &names)
{
    d->m_localInstalledPackageNames = names;
}

QList<QObject *> PackageManagerCore::components() const
{
    QList<QObject *> result;
    for (const QPointer<QObject> &component : d->m_components) {
        if (component)
            result.append(component.data());
    }
    return result;
}

void PackageManagerCore::setComponents(const QList<QObject *> &components)
{
    d->m_components.clear();
    for (QObject *component : components)
        d->m_components.append(component);
}

QList<QObject *> PackageManagerCore::dependees(const QObject *component) const
{
    QList<QObject *> result;
    if (!component)
        return result;
    const QString name = component->property("name").toString();
    if (name.isEmpty())
        return result;
    for (QObject *candidate : components()) {
        if (candidate == component)
            continue;
        const QStringList deps = candidate->property("dependencies").toStringList();
        for (const QString &dependency : deps) {
            // A dependency may carry a version after a colon ("name:1.0").
            if (dependency.section(QLatin1Char(':'), 0, 0).trimmed() == name) {
                result.append(candidate);
                break;
            }
        }
    }
    return result;
}

} // namespace Korvex
