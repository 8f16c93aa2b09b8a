#include "core/packagemanagercore.h"

#include <QMutex>
#include <QMutexLocker>
#include <QRegularExpression>

#include "components/component.h"
#include "foundation/errors.h"
#include "core/packagemanagercore_p.h"
#include "core/packagemanagerproxyfactory.h"
#include "core/verbosewriteradminoutput.h"
#include "foundation/loggingutils.h"
#include "metadata/filedownloaderfactory.h"
#include "metadata/updatefinder.h"
#include "remote/adminrights.h"
#include "remote/remoteclient.h"
#include "operations/updateoperation.h"
#include "operations/updateoperationfactory.h"

#include <QDebug>
#include <QHash>
#include <QMetaType>

namespace Korvex {

PackageManagerCore::PackageManagerCore(qint64 magicMarker,
        const QList<OperationRecord> &storedOperations)
    : QObject()
    , d(new PackageManagerCorePrivate(this, magicMarker))
{
    qRegisterMetaType<Korvex::PackageManagerCore::Status>("Korvex::PackageManagerCore::Status");
    qRegisterMetaType<Korvex::PackageManagerCore::WizardPage>("Korvex::PackageManagerCore::WizardPage");
    qRegisterMetaType<Korvex::PackageManagerCore *>("Korvex::PackageManagerCore*");
    qRegisterMetaType<QList<Korvex::Component *>>("QList<Korvex::Component*>");

    d->initialize(QHash<QString, QString>());
    d->loadStoredOperations(storedOperations);
}

PackageManagerCore::~PackageManagerCore()
{
    delete d;

    // The log file may lie where only an elevated process can write.
    if (VerboseWriter *writer = VerboseWriter::instance()) {
        PlainVerboseWriterOutput plainOutput;
        if (!writer->flush(&plainOutput)) {
            VerboseWriterAdminOutput adminOutput(this);
            writer->flush(&adminOutput);
        }
    }
}

int PackageManagerCore::status() const
{
    return d->m_status;
}

void PackageManagerCore::onStatusChanged(QObject *context, const std::function<void(int)> &notify)
{
    connect(this, &PackageManagerCore::statusChanged, context,
        [notify](Korvex::PackageManagerCore::Status status) { notify(status); });
}

QVariant PackageManagerCore::toVariant() const
{
    return QVariant::fromValue(const_cast<PackageManagerCore *>(this));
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
    // A fetch still under way stops with the run.
    if (!d->m_repoFetched)
        d->m_metadataJob.cancel();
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
    static QFont font = [] {
        QFont italic;
        italic.setItalic(true);
        return italic;
    }();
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

void PackageManagerCore::setComponents(const QList<Component *> &components)
{
    d->m_components.clear();
    for (Component *component : components)
        d->m_components.append(component);
}

namespace {

bool matchesRequirement(const Component *component, const QString &name, const QString &version)
{
    if (name.isEmpty() || component->name() != name)
        return false;
    if (version.isEmpty())
        return true;
    return PackageManagerCore::versionMatches(component->value(QStringLiteral("Version")), version);
}

} // namespace

bool PackageManagerCore::versionMatches(const QString &version, const QString &requirement)
{
    static const QRegularExpression operatorAndVersion(
        QRegularExpression::anchoredPattern(QStringLiteral("([<=>]+)(.*)")));
    const QRegularExpressionMatch match = operatorAndVersion.match(requirement);
    QString comparator = QStringLiteral("=");
    QString target = requirement;
    if (match.hasMatch()) {
        comparator = match.captured(1);
        target = match.captured(2);
    }
    // Equality is textual: "1.0" does not satisfy "=1.0.0".
    if (comparator.contains(QLatin1Char('=')) && version == target)
        return true;
    if (comparator.contains(QLatin1Char('<')) && Lumet::compareVersion(target, version) > 0)
        return true;
    if (comparator.contains(QLatin1Char('>')) && Lumet::compareVersion(target, version) < 0)
        return true;
    return false;
}

QPair<QString, QString> PackageManagerCore::splitNameAndVersion(const QString &text)
{
    int separator = text.indexOf(QLatin1Char(':'));
    if (separator < 0)
        separator = text.indexOf(QLatin1Char('-'));
    if (separator < 0)
        return qMakePair(text, QString());
    return qMakePair(text.left(separator), text.mid(separator + 1));
}

QStringList PackageManagerCore::dependencyNames(const QStringList &texts)
{
    QStringList names;
    names.reserve(texts.size());
    for (const QString &text : texts)
        names.append(splitNameAndVersion(text).first);
    return names;
}

QList<Component *> PackageManagerCore::dependees(const Component *component) const
{
    QList<Component *> result;
    if (!component)
        return result;
    for (Component *candidate : components(All)) {
        const QStringList deps = candidate->dependencies();
        for (const QString &dependency : deps) {
            const QPair<QString, QString> required = splitNameAndVersion(dependency);
            if (matchesRequirement(component, required.first, required.second))
                result.append(candidate);
        }
    }
    return result;
}

Component *PackageManagerCore::componentByName(const QString &name,
                                               const QList<Component *> &components)
{
    if (name.isEmpty())
        return nullptr;
    const QPair<QString, QString> required = splitNameAndVersion(name);
    for (Component *candidate : components) {
        if (matchesRequirement(candidate, required.first, required.second))
            return candidate;
    }
    return nullptr;
}

Component *PackageManagerCore::componentByName(const QString &text) const
{
    return componentByName(text, components(All));
}

QString PackageManagerCore::nameForLookup(const QString &name)
{
    if (name.contains(QLatin1Char(':')) || !name.contains(QLatin1Char('-')))
        return name;
    return name + QLatin1Char(':');
}

Settings PackageManagerCore::settings() const
{
    return d->m_data.settings();
}

void PackageManagerCore::setSettings(const Settings &settings)
{
    d->m_data.settings() = settings;
}

QObject *PackageManagerCore::guiObject() const
{
    return d->m_guiObject.data();
}

void PackageManagerCore::setGuiObject(QObject *gui)
{
    if (d->m_guiObject.data() == gui)
        return;
    d->m_guiObject = gui;
    emit guiObjectChanged(gui);
}

PackageManagerProxyFactory *PackageManagerCore::proxyFactory() const
{
    if (d->m_proxyFactory)
        return d->m_proxyFactory->clone();
    return new PackageManagerProxyFactory(this);
}

void PackageManagerCore::setProxyFactory(PackageManagerProxyFactory *factory)
{
    if (factory != d->m_proxyFactory) {
        delete d->m_proxyFactory;
        d->m_proxyFactory = factory;
    }
    Lumet::FileDownloaderFactory::instance().setProxyFactory(proxyFactory());
}

bool PackageManagerCore::testChecksum() const
{
    return d->m_testChecksum;
}

void PackageManagerCore::setTestChecksum(bool test)
{
    d->m_testChecksum = test;
}

bool PackageManagerCore::gainAdminRights()
{
    if (AdminRights::hasAdminRights())
        return true;
    RemoteClient::instance()->setActive(true);
    if (!RemoteClient::instance()->isActive())
        throw Error(tr("Error while elevating access rights."));
    return true;
}

void PackageManagerCore::dropAdminRights()
{
    RemoteClient::instance()->setActive(false);
}

} // namespace Korvex
