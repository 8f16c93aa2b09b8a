#include "component.h"
#include "component_p.h"

#include "errors.h"
#include "fileutils.h"
#include "messageboxhandler.h"
#include "packagemanagercore.h"
#include "updateoperation.h"
#include "utils.h"

#include <QDebug>
#include <QFont>
#include <QMetaEnum>
#include <QMetaType>

#include <algorithm>

namespace Korvex {

namespace {

const QString scTrue = QStringLiteral("true");
const QString scFalse = QStringLiteral("false");

const QString scName = QStringLiteral("Name");
const QString scDisplayName = QStringLiteral("DisplayName");
const QString scDescription = QStringLiteral("Description");
const QString scVersion = QStringLiteral("Version");
const QString scInstalledVersion = QStringLiteral("InstalledVersion");
const QString scDisplayVersion = QStringLiteral("DisplayVersion");
const QString scRemoteDisplayVersion = QStringLiteral("RemoteDisplayVersion");
const QString scReleaseDate = QStringLiteral("ReleaseDate");
const QString scUncompressedSize = QStringLiteral("UncompressedSize");
const QString scUncompressedSizeSum = QStringLiteral("UncompressedSizeSum");
const QString scDependencies = QStringLiteral("Dependencies");
const QString scAutoDependOn = QStringLiteral("AutoDependOn");
const QString scDefault = QStringLiteral("Default");
const QString scVirtual = QStringLiteral("Virtual");
const QString scForcedInstallation = QStringLiteral("ForcedInstallation");
const QString scCheckable = QStringLiteral("Checkable");
const QString scExpandedByDefault = QStringLiteral("ExpandedByDefault");
const QString scSortingPriority = QStringLiteral("SortingPriority");
const QString scUpdateText = QStringLiteral("UpdateText");
const QString scCurrentState = QStringLiteral("CurrentState");
const QString scInstalled = QStringLiteral("Installed");
const QString scUninstalled = QStringLiteral("Uninstalled");
const QString scUnstable = QStringLiteral("Unstable");

QStringList splitCommaList(const QString &text)
{
    return text.split(commaSeparatorRegExp(), Qt::SkipEmptyParts);
}

quint64 toSize(const QString &text)
{
    bool ok = false;
    const quint64 size = text.toULongLong(&ok);
    return ok ? size : 0;
}

} // namespace

// ---- ComponentPrivate ---------------------------------------------------------

ComponentPrivate::ComponentPrivate(PackageManagerCore *core, Component *qq)
    : q(qq)
    , m_core(core)
{
}

ComponentPrivate::~ComponentPrivate()
{
    // Forms still alive belong to the component; ones the wizard destroyed
    // already are null here.
    for (const QPointer<QWidget> &widget : qAsConst(m_userInterfaces))
        delete widget.data();
}

// ---- Component ----------------------------------------------------------------

Component::Component(PackageManagerCore *core)
    : d(new ComponentPrivate(core, this))
{
    Q_ASSERT(core);
    setComponentPrivate(d);
    connect(this, &Component::valueChanged, this, &Component::updateModelData,
        Qt::DirectConnection);
    qRegisterMetaType<QList<Korvex::Component *>>("QList<Korvex::Component*>");
    qRegisterMetaType<QSet<QString>>("QSet<QString>");
}

Component::~Component()
{
    takeOutOfParent();
    d->m_parentComponent = nullptr;

    if (!d->m_installationPerformed)
        qDeleteAll(d->m_operations);
    d->m_operations.clear();

    const QList<Component *> children = d->m_allChildComponents;
    for (Component *child : children) {
        child->d->m_parentComponent = nullptr;
        delete child;
    }
    d->m_allChildComponents.clear();
    d->m_childComponents.clear();

    delete d;
    d = nullptr;
}

void Component::takeOutOfParent()
{
    if (Component *parent = d->m_parentComponent) {
        parent->d->m_childComponents.removeAll(this);
        parent->d->m_allChildComponents.removeAll(this);
        parent->setTristate(!parent->d->m_childComponents.isEmpty());
    }
}

QHash<QString, QString> Component::allValues() const
{
    return d->m_values;
}

void Component::setValue(const QString &key, const QString &value)
{
    const QString normalized = d->m_core->replaceVariables(value);
    if (d->m_values.value(key) == normalized)
        return;

    if (key == scName)
        d->m_componentName = normalized;
    if (key == scCheckable)
        setCheckable(normalized.toLower() == scTrue);
    if (key == scExpandedByDefault)
        setExpandedByDefault(normalized.toLower() == scTrue);

    d->m_values.insert(key, normalized);
    emit valueChanged(key, normalized);
}

QString Component::value(const QString &key, const QString &defaultValue) const
{
    if (key == scDefault)
        return isDefault() ? scTrue : scFalse;
    return d->m_values.value(key, defaultValue);
}

void Component::addDependency(const QString &newDependency)
{
    const QString current = d->m_values.value(scDependencies);
    setValue(scDependencies, current.isEmpty() ? newDependency
                                               : current + QLatin1String(", ") + newDependency);
}

void Component::addAutoDependOn(const QString &newDependOn)
{
    const QString current = d->m_values.value(scAutoDependOn);
    setValue(scAutoDependOn, current.isEmpty() ? newDependOn
                                               : current + QLatin1String(", ") + newDependOn);
}

QString Component::name() const
{
    return d->m_componentName;
}

QString Component::displayName() const
{
    return d->m_values.value(scDisplayName);
}

QStringList Component::dependencies() const
{
    return splitCommaList(d->m_values.value(scDependencies));
}

QStringList Component::autoDependencies() const
{
    return splitCommaList(d->m_values.value(scAutoDependOn));
}

bool Component::isVirtual() const
{
    return d->m_values.value(scVirtual, scFalse).toLower() == scTrue;
}

bool Component::forcedInstallation() const
{
    return d->m_values.value(scForcedInstallation, scFalse).toLower() == scTrue;
}

bool Component::isUnstable() const
{
    return d->m_values.value(scUnstable) == scTrue;
}

bool Component::sortsBefore(const Component *a, const Component *b)
{
    const int priorityA = a->value(scSortingPriority).toInt();
    const int priorityB = b->value(scSortingPriority).toInt();
    if (priorityA != priorityB)
        return priorityA > priorityB;
    return a->displayName() < b->displayName();
}

void Component::appendComponent(Component *component)
{
    if (d->m_core->isUpdater())
        throw Error(tr("Components cannot have children in updater mode."));
    if (!component || component == this)
        return;

    // Take it out of any earlier parent first, so that re-appending to the
    // same parent neither duplicates nor loses it.
    if (component->d->m_parentComponent) {
        component->takeOutOfParent();
        component->d->m_parentComponent = nullptr;
    }

    if (component->isVirtual()) {
        d->m_allChildComponents.append(component);
    } else {
        const QList<Component *> virtualTail =
            d->m_allChildComponents.mid(d->m_childComponents.count());
        d->m_childComponents.append(component);
        std::sort(d->m_childComponents.begin(), d->m_childComponents.end(),
            &Component::sortsBefore);
        d->m_allChildComponents = d->m_childComponents + virtualTail;
    }

    component->d->m_parentComponent = this;
    setTristate(!d->m_childComponents.isEmpty());
}

QList<Component *> Component::childComponents() const
{
    return d->m_childComponents;
}

QList<Component *> Component::allChildComponents() const
{
    return d->m_allChildComponents;
}

QList<Component *> Component::descendantComponents() const
{
    if (d->m_core->isUpdater())
        return QList<Component *>();
    QList<Component *> result = d->m_allChildComponents;
    for (Component *child : d->m_allChildComponents)
        result += child->descendantComponents();
    return result;
}

Component *Component::parentComponent() const
{
    return d->m_parentComponent;
}

PackageManagerCore *Component::packageManagerCore() const
{
    return d->m_core;
}

void Component::setInstalled()
{
    setValue(scCurrentState, scInstalled);
}

bool Component::isInstalled(const QString &version) const
{
    if (version.isEmpty())
        return d->m_values.value(scCurrentState) == scInstalled;
    return d->m_values.value(scInstalledVersion) == version;
}

bool Component::installationRequested() const
{
    return installAction() == Install;
}

void Component::setUninstalled()
{
    setValue(scCurrentState, scUninstalled);
}

bool Component::isUninstalled() const
{
    return d->m_values.value(scCurrentState) == scUninstalled;
}

bool Component::uninstallationRequested() const
{
    if (d->m_core->isUpdater())
        return false;
    return isInstalled() && checkState() == Qt::Unchecked;
}

bool Component::isFromOnlineRepository() const
{
    return !d->m_repositoryUrl.isEmpty();
}

void Component::setUpdateAvailable(bool isUpdateAvailable)
{
    d->m_updateAvailable = isUpdateAvailable;
}

bool Component::updateRequested() const
{
    return d->m_updateAvailable && checkState() != Qt::Unchecked && !isUnstable();
}

bool Component::componentChangeRequested() const
{
    return updateRequested() || isSelectedForInstallation() || uninstallationRequested();
}

bool Component::isSelected() const
{
    return checkState() != Qt::Unchecked;
}

bool Component::isSelectedForInstallation() const
{
    return !isInstalled() && checkState() != Qt::Unchecked;
}

QUrl Component::repositoryUrl() const
{
    return d->m_repositoryUrl;
}

void Component::setRepositoryUrl(const QUrl &url)
{
    d->m_repositoryUrl = url;
}

QString Component::localTempPath() const
{
    return d->m_localTempPath;
}

void Component::setLocalTempPath(const QString &path)
{
    d->m_localTempPath = path;
}

bool Component::autoCreateOperations() const
{
    return d->m_autoCreateOperations;
}

void Component::setAutoCreateOperations(bool autoCreateOperations)
{
    d->m_autoCreateOperations = autoCreateOperations;
}

void Component::markInstallationPerformed()
{
    d->m_installationPerformed = true;
}

bool Component::installationPerformed() const
{
    return d->m_installationPerformed;
}

bool Component::operationsCreatedSuccessfully() const
{
    return d->m_operationsCreatedSuccessfully;
}

QStringList Component::archives() const
{
    return QStringList();
}

void Component::addDownloadableArchive(const QString &path)
{
    qDebug() << "addDownloadable" << path;
    d->m_downloadableArchives.append(d->m_values.value(scVersion) + path);
}

void Component::removeDownloadableArchive(const QString &path)
{
    d->m_downloadableArchives.removeAll(path);
}

QStringList Component::downloadableArchives() const
{
    return d->m_downloadableArchives;
}

void Component::addStopProcessForUpdateRequest(const QString &process)
{
    d->m_stopProcessForUpdateRequests.append(process);
}

void Component::removeStopProcessForUpdateRequest(const QString &process)
{
    d->m_stopProcessForUpdateRequests.removeAll(process);
}

void Component::setStopProcessForUpdateRequest(const QString &process, bool requested)
{
    if (requested)
        addStopProcessForUpdateRequest(process);
    else
        removeStopProcessForUpdateRequest(process);
}

QStringList Component::stopProcessForUpdateRequests() const
{
    return d->m_stopProcessForUpdateRequests;
}

void Component::registerPathForUninstallation(const QString &path, bool wipe)
{
    d->m_pathsForUninstallation.append(qMakePair(path, wipe));
}

QList<QPair<QString, bool>> Component::pathsForUninstallation() const
{
    return d->m_pathsForUninstallation;
}

QHash<QString, QPair<QString, QString>> Component::licenses() const
{
    return d->m_licenses;
}

QStringList Component::userInterfaces() const
{
    return d->m_userInterfaces.keys();
}

QWidget *Component::userInterface(const QString &name) const
{
    return d->m_userInterfaces.value(name).data();
}

QJSValue Component::scriptContext() const
{
    return d->m_scriptContext;
}

void Component::setScriptContext(const QJSValue &context)
{
    d->m_scriptContext = context;
}

bool Component::isDefault() const
{
    if (isVirtual())
        return false;

    const QString value = d->m_values.value(scDefault);
    if (value.compare(QLatin1String("script"), Qt::CaseInsensitive) == 0) {
        const QJSValue context = d->m_scriptContext;
        if (!context.isObject())
            return false;
        QJSValue method = context.property(QStringLiteral("isDefault"));
        if (!method.isCallable())
            return false;
        const QJSValue result = method.callWithInstance(context);
        if (result.isError()) {
            const QString text = result.toString();
            qWarning().noquote() << "Value from script is not valid."
                                 << (text.isEmpty() ? QStringLiteral("Unknown error.") : text);
            return false;
        }
        return result.toBool();
    }
    return value.compare(scTrue, Qt::CaseInsensitive) == 0;
}

bool Component::isAutoDependOn(const QSet<QString> &componentsToInstall) const
{
    const QStringList autoDependOnList = autoDependencies();
    if (autoDependOnList.isEmpty())
        return false;

    if (d->m_core->foundEssentialUpdate()) {
        for (const QString &name : autoDependOnList) {
            if (componentsToInstall.contains(name))
                return true;
        }
        return false;
    }

    const QSet<QString> available = componentsToInstall + d->m_core->localInstalledPackageNames();
    for (const QString &name : autoDependOnList) {
        if (!available.contains(name))
            return false;
    }
    return true;
}

void Component::markAsUnstable()
{
    setValue(scDefault, scFalse);
    if (d->m_core->isInstaller() || !isInstalled() || d->m_core->isUpdater())
        setCheckState(Qt::Unchecked);
    setValue(scUnstable, scTrue);
}

void Component::setUnstable(Component::UnstableError error, const QString &errorMessage)
{
    const QList<QObject *> dependees = d->m_core->dependees(this);
    markAsUnstable();
    for (QObject *object : dependees) {
        Component *dependee = qobject_cast<Component *>(object);
        if (!dependee)
            continue;
        dependee->markAsUnstable();
        for (Component *descendant : dependee->descendantComponents())
            descendant->markAsUnstable();
    }
    for (Component *descendant : descendantComponents())
        descendant->markAsUnstable();

    const QMetaEnum metaEnum = QMetaEnum::fromType<Component::UnstableError>();
    emit d->m_core->unstableComponentFound(QLatin1String(metaEnum.valueToKey(error)),
        errorMessage, name());
}

quint64 Component::updateUncompressedSize()
{
    quint64 size = 0;
    const InstallAction action = installAction();
    if (action == Install || action == KeepInstalled)
        size = toSize(d->m_values.value(scUncompressedSize));

    for (Component *child : qAsConst(d->m_allChildComponents))
        size += child->updateUncompressedSize();

    setValue(scUncompressedSizeSum, QString::number(size));
    setData(formatByteSize(qint64(size)), SizeRole);
    return size;
}

void Component::updateModelData(const QString &key, const QString &value)
{
    if (key == scVirtual) {
        const bool isVirtualNow = value.toLower() == scTrue;
        setData(isVirtualNow ? PackageManagerCore::virtualComponentsFont() : QFont(), Qt::FontRole);
        if (Component *parent = d->m_parentComponent) {
            takeOutOfParent();
            d->m_parentComponent = nullptr;
            parent->appendComponent(this);
        }
        emit virtualStateChanged();
    }

    if (key == scRemoteDisplayVersion)
        setData(value, NewVersionRole);
    else if (key == scDisplayName)
        setData(value, Qt::DisplayRole);
    else if (key == scDisplayVersion)
        setData(value, InstalledVersionRole);
    else if (key == scReleaseDate)
        setData(value, ReleaseDateRole);
    else if (key == scUncompressedSize)
        setData(formatByteSize(qint64(toSize(d->m_values.value(scUncompressedSizeSum)))), SizeRole);

    const QString updateText = d->m_values.value(scUpdateText);
    const QString description = d->m_values.value(scDescription);
    QString tooltip;
    if (d->m_core->isUpdater() && !updateText.isEmpty()) {
        tooltip = description + QLatin1String("<br><br>") + tr("Update Info: ") + updateText;
        if (isUnstable()) {
            tooltip += QLatin1String("<br>")
                + tr("There was an error loading the selected component. "
                     "This component can not be updated.");
        }
    } else {
        tooltip = QStringLiteral("<html><body>%1</body></html>").arg(description);
        if (isUnstable()) {
            tooltip += QLatin1String("<br>")
                + tr("There was an error loading the selected component. "
                     "This component can not be installed.");
        }
    }
    setData(tooltip, Qt::ToolTipRole);
}

} // namespace Korvex
