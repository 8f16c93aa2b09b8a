/*
 * Models one installable component: its metadata as a map of texts, its place in the component
 * tree, its script and the operations that install it. Metadata enters through
 * loadDataFromPackage() and passes setValue(), whose signal refreshes the tree item's display data
 * at once. The script is loaded from the path that the metadata supplies and can replace the
 * default steps at several points. operations() builds the operation list on first use, from the
 * script or from the payload. Stored state and check state together decide whether an install,
 * update or removal is requested.
 */
#include "components/component.h"
#include "components/component_p.h"

#include "foundation/errors.h"
#include "foundation/fileutils.h"
#include "foundation/messageboxhandler.h"
#include "components/componenthost.h"
#include "operations/updateoperation.h"
#include "foundation/utils.h"
#include "foundation/xmlsafety.h"
#include "binarycontent/lib7z.h"
#include "metadata/localpackagehub.h"
#include "metadata/updatesinfo.h"
#include "metadata/update.h"
#include "remote/remoteclient.h"
#include "components/scriptengine.h"
#include "foundation/settings.h"
#include "operations/updateoperationfactory.h"

#include <QApplication>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QTranslator>
#include <QUiLoader>

#include <QDebug>
#include <QFont>
#include <QMetaEnum>
#include <QMetaType>

#include <algorithm>

namespace Korvex {

namespace {

// The value map holds only text, so flags are stored as these two words.
const QString scTrue = QStringLiteral("true");
const QString scFalse = QStringLiteral("false");

// Keys of the value map. The package loaders, setValue() and updateModelData() must agree on the
// spelling, since a key that matches nowhere is stored without further effect.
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

// The name of the page validator's script function, kept as a dynamic
// property of the component.
const char PageValidatorProperty[] = "_korvex_pageValidator";

// The same parts as splitting at commaSeparatorRegExp() ("(, |,)", empty
// parts dropped), without a regular expression: the calculations read the
// dependency lists of every component on each click in the selection tree.
QStringList splitCommaList(const QString &text)
{
    // For "a, b,,c" the parts are "a", "b" and "c": one space after a comma is skipped, and two
    // adjacent commas give an empty part, which is dropped. A second space would stay in the part.
    // Empty text gives an empty list.
    QStringList parts;
    const int length = text.size();
    int start = 0;
    while (start <= length) {
        int comma = text.indexOf(QLatin1Char(','), start);
        if (comma < 0)
            comma = length;
        if (comma > start)
            parts.append(text.mid(start, comma - start));
        start = comma + 1;
        if (start < length && text.at(start) == QLatin1Char(' '))
            ++start;
    }
    return parts;
}

// Sizes come from metadata as text; anything that is not an unsigned number, an empty text
// included, counts as 0, so that sums can be built without checks.
quint64 toSize(const QString &text)
{
    bool ok = false;
    const quint64 size = text.toULongLong(&ok);
    return ok ? size : 0;
}

} // namespace

// ---- ComponentPrivate ---------------------------------------------------------

ComponentPrivate::ComponentPrivate(ComponentHost *core, Component *qq)
    : q(qq)
    , m_core(core)
{
}

// Runs from the body of Component's destructor, so q still points to a live object here, although
// its lists of children and operations have been emptied by then.
ComponentPrivate::~ComponentPrivate()
{
    // The wizard lets go of the forms first, so that it keeps no page or
    // widget of a component that is gone.
    if (m_core) {
        const QStringList names = m_userInterfaces.keys();
        for (const QString &name : names) {
            m_core->removeWizardPage(q, name);
            m_core->removeWizardPageItem(q, name);
        }
    }
    // Forms still alive belong to the component; ones the wizard destroyed
    // already are null here.
    for (const QPointer<QWidget> &widget : qAsConst(m_userInterfaces))
        delete widget.data();
}

// ---- Component ----------------------------------------------------------------

Component::Component(ComponentHost *core)
    : d(new ComponentPrivate(core, this))
{
    Q_ASSERT(core);
    setComponentPrivate(d);
    // The direct connection makes updateModelData() run inside setValue(), so the item's display
    // data is up to date when setValue() returns.
    connect(this, &Component::valueChanged, this, &Component::updateModelData,
        Qt::DirectConnection);
    // Registered by name so that these types can be passed through queued signal connections.
    qRegisterMetaType<QList<Korvex::Component *>>("QList<Korvex::Component*>");
    qRegisterMetaType<QSet<QString>>("QSet<QString>");
}

// Tears down in a fixed order: leave the parent, drop the operations, delete the children, then
// the private data. Leaving the parent first keeps its child lists free of a dangling pointer.
// Deleting a component deletes its whole subtree, virtual children included.
Component::~Component()
{
    takeOutOfParent();
    d->m_parentComponent = nullptr;

    // Operations that were not performed still belong to the component. After
    // markInstallationPerformed() they are left alive, and only the list is emptied.
    if (!d->m_installationPerformed)
        qDeleteAll(d->m_operations);
    d->m_operations.clear();

    // The loop works on a copy of the list, and each child forgets its parent before it is
    // deleted. Otherwise the child's own destructor would call takeOutOfParent() and change this
    // object's lists in the middle of the teardown.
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

// Removes this component from both child lists of its parent, but leaves its own parent pointer as
// it is; the callers reset that themselves. The parent stays tristate only while it has
// non-virtual children left. Without a parent nothing happens.
void Component::takeOutOfParent()
{
    if (Component *parent = d->m_parentComponent) {
        parent->d->m_childComponents.removeAll(this);
        parent->d->m_allChildComponents.removeAll(this);
        parent->setTristate(!parent->d->m_childComponents.isEmpty());
    }
}

// Fills the component from the record of an installed package. The record has one version, which
// serves as both Version and InstalledVersion, and the state is set to Installed. Dependency lists
// are joined with commas, the form that splitCommaList() takes apart again.
void Component::loadDataFromPackage(const Lumet::LocalPackage &package)
{
    setValue(scName, package.name);
    setValue(scDisplayName, package.title);
    setValue(scDescription, package.description);
    setValue(scVersion, package.version);
    setValue(QStringLiteral("inheritVersionFrom"), package.inheritVersionFrom);
    setValue(scInstalledVersion, package.version);
    setValue(QStringLiteral("LastUpdateDate"), package.lastUpdateDate.toString(Qt::TextDate));
    setValue(QStringLiteral("InstallDate"), package.installDate.toString(Qt::TextDate));
    setValue(scUncompressedSize, QString::number(package.uncompressedSize));
    setValue(scDependencies, package.dependencies.join(QLatin1Char(',')));
    setValue(scAutoDependOn, package.autoDependencies.join(QLatin1Char(',')));

    setValue(scVirtual, package.virtualComponent ? scTrue : scFalse);
    setValue(scCurrentState, scInstalled);
    setValue(scCheckable, package.checkable ? scTrue : scFalse);
    setValue(scExpandedByDefault, package.expandedByDefault ? scTrue : scFalse);

    // After "Checkable": a forced installation must stay checked even when
    // the record says the item is checkable.
    setValue(scForcedInstallation, package.forcedInstallation ? scTrue : scFalse);
    // When forced installation is ignored, the recorded value is still stored as it is; only the
    // locked check mark is left out.
    if (package.forcedInstallation && !d->m_core->forcedInstallationIgnored()) {
        setCheckable(false);
        setCheckState(Qt::Checked);
    }
}

// Fills the component from a package's metadata and then reads the forms, translations and licence
// texts unpacked with it. These files are expected in a directory with the component's name below
// the local path of sourceUrl, so Name must be set before that path is built.
void Component::loadDataFromPackage(const Lumet::PackageEntry &package, const QUrl &sourceUrl)
{
    const char *const keys[] = { "Name", "DisplayName", "Description", "Default", "AutoDependOn",
        "CompressedSize", "UncompressedSize", "Version", "inheritVersionFrom", "Dependencies",
        "DownloadableArchives", "Virtual", "SortingPriority", "Essential", "UpdateText",
        "NewComponent", "RequiresAdminRights", "Script", "Replaces", "ReleaseDate", "Checkable",
        "ExpandedByDefault" };
    // Keys missing from the package yield empty text. For a key not set before, setValue() then
    // stores nothing, and a default passed to value() still applies.
    for (const char *key : keys) {
        const QString name = QLatin1String(key);
        setValue(name, package.data.value(name).toString());
    }

    // Here the stored value itself becomes "false" when forced installation is ignored, so
    // forcedInstallation() reports false as well. The check comes after the loop, because the loop
    // sets "Checkable" and would otherwise unlock a forced item again.
    QString forced = package.data.value(scForcedInstallation, scFalse).toString().toLower();
    if (d->m_core->forcedInstallationIgnored())
        forced = scFalse;
    setValue(scForcedInstallation, forced);
    if (forced == scTrue) {
        setCheckable(false);
        setCheckState(Qt::Checked);
    }

    d->m_localTempPath = localPathOfUrl(sourceUrl);
    // Rejected metadata still supplies the values above, but no file is read from its directory.
    // loadComponentScript() tests the same flag before it loads the script.
    if (d->m_metaDataRejected)
        return;
    const QString componentDirectory = QStringLiteral("%1/%2").arg(d->m_localTempPath, name());

    const QStringList forms = package.data.value(QStringLiteral("UserInterfaces")).toString()
                                  .split(commaSeparatorRegExp(), Qt::SkipEmptyParts);
    if (!forms.isEmpty())
        loadUserInterfaceForms(QDir(componentDirectory), forms);

    const QStringList translations = package.data.value(QStringLiteral("Translations")).toString()
                                         .split(commaSeparatorRegExp(), Qt::SkipEmptyParts);
    if (!translations.isEmpty())
        installTranslations(QDir(componentDirectory), translations);

    const QHash<QString, QVariant> licenses =
        package.data.value(QStringLiteral("Licenses")).toHash();
    if (!licenses.isEmpty())
        loadLicenseTexts(componentDirectory + QLatin1Char('/'), licenses);
}

void Component::loadDataFromPackage(const Lumet::Update &package)
{
    loadDataFromPackage(package.entry(), package.sourceUrl());
}

// Has to be set before loadDataFromPackage() to keep forms, translations and licence texts from
// being loaded, since the flag is read during that call.
void Component::setMetaDataRejected(bool rejected)
{
    d->m_metaDataRejected = rejected;
}

bool Component::isMetaDataRejected() const
{
    return d->m_metaDataRejected;
}

QHash<QString, QString> Component::allValues() const
{
    return d->m_values;
}

// Variables are expanded before the comparison and before storing, so the map holds finished text
// and a later change of a variable does not reach it. An unchanged value ends the call without a
// signal. An absent key reads as empty, so setting it to an empty text stores nothing either.
void Component::setValue(const QString &key, const QString &value)
{
    const QString normalized = d->m_core->replaceVariables(value);
    if (d->m_values.value(key) == normalized)
        return;

    // Name, Checkable and ExpandedByDefault are mirrored outside the map. The mirrors are set
    // before the signal goes out, so that slots of valueChanged find them in step with the new
    // value.
    if (key == scName)
        d->m_componentName = normalized;
    if (key == scCheckable)
        setCheckable(normalized.toLower() == scTrue);
    if (key == scExpandedByDefault)
        setExpandedByDefault(normalized.toLower() == scTrue);

    d->m_values.insert(key, normalized);
    emit valueChanged(key, normalized);
}

// "Default" is computed rather than read, because its stored text may be the word "script". Asking
// for it can therefore run the component's script, and defaultValue is not used for this key.
// allValues() still shows the stored text.
QString Component::value(const QString &key, const QString &defaultValue) const
{
    if (key == scDefault)
        return isDefault() ? scTrue : scFalse;
    return d->m_values.value(key, defaultValue);
}

void Component::addDependency(const QString &newDependency)
{
    // Reads the map directly and writes through setValue(), so the signal is sent. With "a"
    // stored, adding "b" gives "a, b"; nothing checks whether the name is already in the list.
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

// Higher priorities come first: 10 sorts before 5, and a missing or non-numeric priority counts as
// 0. Equal priorities are ordered by display name, compared by character code and not by the rules
// of the user's language.
bool Component::sortsBefore(const Component *a, const Component *b)
{
    const int priorityA = a->value(scSortingPriority).toInt();
    const int priorityB = b->value(scSortingPriority).toInt();
    if (priorityA != priorityB)
        return priorityA > priorityB;
    return a->displayName() < b->displayName();
}

// Makes component a child of this one, which from then on deletes it. The rule to keep is that the
// list of all children begins with the non-virtual ones, in the same order as in their own list,
// and ends with the virtual ones. A null pointer or the component itself is ignored; in updater
// mode the call throws.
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
        // Assume Base and Tools are visible and Extra is virtual: the full list is Base, Tools,
        // Extra. mid(2) saves Extra, Docs is sorted in, and the new list is Base, Docs, Tools,
        // Extra. The tail must be taken before the append, because the count of visible children
        // marks where it starts.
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

// Lists the direct children first and then the descendants of each child in turn. If Base has the
// children Tools and Docs, and Tools has Extra, the result is Tools, Docs, Extra. In updater mode
// it is empty, as components have no children there.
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

ComponentHost *Component::packageManagerCore() const
{
    return d->m_core;
}

void Component::setInstalled()
{
    setValue(scCurrentState, scInstalled);
}

// Without a version this tests the current state. With one it only compares InstalledVersion and
// does not look at the state.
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

// A partially checked component is kept: only a fully unchecked one is removed. In updater mode a
// cleared check mark means "do not update", so it must not count as a wish to uninstall.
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

// A partial check is enough to request the update, while an unstable component is never updated,
// even if it is checked.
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

// Tests the check mark and the installed state only; a partially checked component that is not
// installed counts as selected.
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

// From here on the destructor no longer deletes the operations, so they must have another owner by
// the time the component goes away.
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
    const QString directory = QStringLiteral("installer://%1/").arg(name());
    QStringList result = QDir(directory).entryList(QDir::NoFilter, QDir::NoSort);
    for (QString &entry : result)
        entry.prepend(directory);
    return result;
}

void Component::addDownloadableArchive(const QString &path)
{
    qDebug() << "addDownloadable" << path;
    // The version at the time of the call is put in front: with Version "1.2", the path "data.7z"
    // is stored as "1.2data.7z". Version therefore has to be set first.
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

void Component::setPageValidator(const QString &functionName)
{
    setProperty(PageValidatorProperty, functionName);
}

// Returns true, which lets the page pass, when no validator is set or the script has no callable
// function of that name. An error raised by the function is thrown as Error; otherwise its result
// is converted to a boolean.
bool Component::runPageValidator()
{
    const QString name = property(PageValidatorProperty).toString();
    if (name.isEmpty())
        return true;
    const QJSValue context = scriptContext();
    QJSValue method = context.property(name);
    if (!method.isCallable())
        return true;
    // Called with the script context as its "this" object, so that the function can reach the
    // other members of the component's script.
    const QJSValue result = method.callWithInstance(context);
    if (result.isError())
        throw Error(result.toString());
    return result.toBool();
}

QJSValue Component::scriptContext() const
{
    return d->m_scriptContext;
}

void Component::setScriptContext(const QJSValue &context)
{
    d->m_scriptContext = context;
}

// A virtual component is never a default, whatever its metadata says. The stored text "script"
// hands the decision to the script's isDefault function; other texts count as true only if they
// read "true" in any case.
bool Component::isDefault() const
{
    if (isVirtual())
        return false;

    const QString value = d->m_values.value(scDefault);
    if (value.compare(QLatin1String("script"), Qt::CaseInsensitive) == 0) {
        QJSValue result;
        try {
            // callScriptMethod() is not const, hence the cast. Without a loaded script the result
            // is undefined, which converts to false below.
            result = const_cast<Component *>(this)->callScriptMethod(QStringLiteral("isDefault"));
        } catch (const Error &error) {
            MessageBoxHandler::critical(MessageBoxHandler::bestParentWidget(),
                QLatin1String("isDefaultError"), tr("Cannot resolve isDefault in %1").arg(name()),
                error.message(), QMessageBox::Ok);
            return false;
        }
        // A script error can also arrive as the returned value instead of an exception. It is then
        // only logged, whereas an exception is shown in a message box; both make the component no
        // default.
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

// Tells whether the component should be pulled in by others. Normally all the names listed must be
// installed or about to be: with the list "a,b", b installed and a being installed, the answer is
// true. An empty list means no.
bool Component::isAutoDependOn(const QSet<QString> &componentsToInstall) const
{
    const QStringList autoDependOnList = autoDependencies();
    if (autoDependOnList.isEmpty())
        return false;

    // Once an essential update has been found, one listed name among the components to install is
    // enough, and packages already installed are not considered.
    if (d->m_core->foundEssentialUpdate()) {
        for (const QString &name : autoDependOnList) {
            if (componentsToInstall.contains(name))
                return true;
        }
        return false;
    }

    const QList<QString> installed = d->m_core->localInstalledPackages().keys();
    const QSet<QString> available =
        componentsToInstall + QSet<QString>(installed.cbegin(), installed.cend());
    for (const QString &name : autoDependOnList) {
        if (!available.contains(name))
            return false;
    }
    return true;
}

// Unchecks the component except when a package manager has it installed: there,
// uninstallationRequested() would take a cleared check mark as a request to remove it. Unstable is
// set last, and its signal rebuilds the tooltip with the warning.
void Component::markAsUnstable()
{
    setValue(scDefault, scFalse);
    if (d->m_core->isInstaller() || !isInstalled() || d->m_core->isUpdater())
        setCheckState(Qt::Unchecked);
    setValue(scUnstable, scTrue);
}

// Marks this component, its descendants, the components that depend on it and their descendants. A
// component reached in two ways is marked twice, which does no harm, as setValue() ignores
// unchanged values. The failure is announced once, for this component alone.
void Component::setUnstable(Component::UnstableError error, const QString &errorMessage)
{
    // The dependees are collected before the marks change any values or check states.
    const QList<Component *> dependees = d->m_core->dependees(this);
    markAsUnstable();
    for (Component *dependee : dependees) {
        dependee->markAsUnstable();
        for (Component *descendant : dependee->descendantComponents())
            descendant->markAsUnstable();
    }
    for (Component *descendant : descendantComponents())
        descendant->markAsUnstable();

    // The error is passed on by its enumerator's name, so renaming an enumerator changes the text
    // that receivers get.
    const QMetaEnum metaEnum = QMetaEnum::fromType<Component::UnstableError>();
    d->m_core->announceUnstableComponent(QLatin1String(metaEnum.valueToKey(error)),
        errorMessage, name());
}

// Adds up the subtree and stores the sum in every component on the way. Its own size counts only
// if the component will be installed or kept. With 100 of its own and children of 30 and 20 the
// sum is 150; if the component itself is left out, it is 50.
quint64 Component::updateUncompressedSize()
{
    quint64 size = 0;
    const InstallAction action = installAction();
    if (action == Install || action == KeepInstalled)
        size = toSize(d->m_values.value(scUncompressedSize));

    for (Component *child : qAsConst(d->m_allChildComponents))
        size += child->updateUncompressedSize();

    // Unchanged sizes are left alone: no value signal, no new size text.
    const QString sum = QString::number(size);
    if (d->m_values.value(scUncompressedSizeSum) != sum || !data(SizeRole).isValid()) {
        setValue(scUncompressedSizeSum, sum);
        setData(formatByteSize(qint64(size)), SizeRole);
    }
    return size;
}

// Copies a changed value into the roles that the tree view shows. It is connected to valueChanged,
// and setValue() has stored the new value by then, so isVirtual() and the other readers already
// see it.
void Component::updateModelData(const QString &key, const QString &value)
{
    if (key == scVirtual) {
        const bool isVirtualNow = value.toLower() == scTrue;
        setData(isVirtualNow ? d->m_core->fontOfVirtualComponents() : QFont(), Qt::FontRole);
        // Virtual children sit in a different part of the parent's lists, so the component is
        // taken out and appended again. The parent pointer is kept in a local variable, because it
        // has to be null before appendComponent() runs.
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

    // The tooltip is rebuilt on a change of any key, since description, update text and the
    // unstable mark all feed into it.
    const QString updateText = d->m_values.value(scUpdateText);
    const QString description = d->m_values.value(scDescription);
    QString tooltip;
    // An updater shows the update text after the description. Without such text, or in the other
    // modes, the description stands alone.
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

// ---- Script and operations ----------------------------------------------------

QJSValue Component::callScriptMethod(const QString &method, const QJSValueList &arguments)
{
    // Without a loaded script the answer is undefined, the same result by which the operation
    // builders know that they must do the default work themselves.
    if (d->m_scriptContext.isUndefined())
        return QJSValue();
    ScriptEngine *engine = ScriptEngine::componentScriptEngine(d->m_core);
    return engine->callScriptMethod(d->m_scriptContext, method, arguments);
}

void Component::loadComponentScript()
{
    const QString script = d->m_values.value(QStringLiteral("Script"));
    // Nothing is loaded when the metadata was rejected, has no script or came without a local
    // directory. The component then works with the default steps alone.
    if (d->m_metaDataRejected || d->m_localTempPath.isEmpty() || script.isEmpty())
        return;
    loadComponentScript(QStringLiteral("%1/%2/%3").arg(d->m_localTempPath, name(), script));
}

void Component::loadComponentScript(const QString &fileName)
{
    const bool allowUnstable = d->m_core->settings().allowUnstableComponents();
    try {
        ScriptEngine *engine = ScriptEngine::componentScriptEngine(d->m_core);
        // Quotes and backslashes in a name must not end the injected string;
        // a "-" in it must not read as a version requirement.
        QString quotedName = ComponentHost::nameForLookup(name());
        // Backslashes go first. The name it's becomes it\'s; in the reverse order the backslash
        // added for the quote would be doubled, and the quote would end the string after all.
        quotedName.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
        quotedName.replace(QLatin1Char('\''), QLatin1String("\\'"));
        // The injected line gives the script a variable named component that refers to this
        // object. It is looked up by name, so the component must already be known to the installer
        // when its script is loaded.
        d->m_scriptContext = engine->loadInContext(QStringLiteral("Component"), fileName,
            QStringLiteral("var component = installer.componentByName('%1'); component.name;")
                .arg(quotedName));

        // With unstable components allowed, one unstable dependency is enough to make this
        // component unstable as well. Dependencies that cannot be found are passed over here.
        if (allowUnstable) {
            for (const QString &dependency : dependencies()) {
                Component *dependent = d->m_core->componentByName(
                    ComponentHost::nameForLookup(dependency));
                if (dependent && dependent->isUnstable())
                    setUnstable(DepencyToUnstable, QStringLiteral("Dependent on unstable component"));
            }
        }
    } catch (const Error &error) {
        // Unless unstable components are allowed, a script that fails to load stops the caller
        // with the original exception, and neither the signal nor the translation call below is
        // reached.
        if (!allowUnstable)
            throw;
        setUnstable(ScriptLoadingFailed, error.message());
        qWarning().noquote() << error.message();
    }
    // Also reached when the script failed and the component was marked unstable, so receivers of
    // loaded() must not take it as proof of a usable script.
    emit loaded();
    languageChanged();
}

void Component::languageChanged()
{
    callScriptMethod(QStringLiteral("retranslateUi"));
}

void Component::beginInstallation()
{
    callScriptMethod(QStringLiteral("beginInstallation"));
}

// The script's createOperations decides first: any result other than undefined replaces the
// default, which makes operations for each archive. The flag set at the end keeps operations()
// from building the list a second time.
void Component::createOperations()
{
    const QJSValue result = callScriptMethod(QStringLiteral("createOperations"));
    if (result.isUndefined()) {
        for (const QString &archive : archives())
            createOperationsForArchive(archive);
    }
    d->m_operationsCreated = true;
}

// "data.7z.sha1" counts as a checksum file only if "data.7z" exists beside it; a lone .sha1 file
// is treated as ordinary content. The 5 characters cut off are the suffix with its dot.
bool Component::isChecksumFileOfSibling(const QString &path) const
{
    const QFileInfo info(path);
    if (info.suffix() != QLatin1String("sha1"))
        return false;
    const QString withoutSuffix = path.left(path.size() - 5);
    // Payload paths that name no resource report as directories, so only a
    // real file counts as the checksummed sibling.
    return QFileInfo(withoutSuffix).isFile();
}

// Queues the operations for one payload entry. Checksum files are skipped before the script is
// asked, and any script result other than undefined means that the script has dealt with the
// entry. Supported archives are extracted to the target directory; everything else goes to
// createOperationsForPath().
void Component::createOperationsForArchive(const QString &archive)
{
    if (isChecksumFileOfSibling(archive))
        return;
    const QJSValue result = callScriptMethod(QStringLiteral("createOperationsForArchive"),
        QJSValueList() << archive);
    if (!result.isUndefined())
        return;

    bool supported = false;
    try {
        supported = Lib7z::isSupportedArchive(archive);
    } catch (...) {
        // An unreadable archive is copied like any other file.
    }
    if (supported) {
        if (Lumet::UpdateOperation *operation = createOperation(QStringLiteral("Extract"),
                QStringList() << archive << QStringLiteral("@TargetDir@"))) {
            appendOperation(operation);
        }
    } else {
        createOperationsForPath(archive);
    }
}

// Copies a file, or creates a directory and walks it by calling itself for each entry. The script
// is asked again at every level, so it can take over a single file or a whole subtree: a directory
// it handles is not entered.
void Component::createOperationsForPath(const QString &path)
{
    if (isChecksumFileOfSibling(path))
        return;
    const QJSValue result = callScriptMethod(QStringLiteral("createOperationsForPath"),
        QJSValueList() << path);
    if (!result.isUndefined())
        return;

    const QFileInfo info(path);
    const QString target = QStringLiteral("@TargetDir@%1")
        .arg(path.mid(QStringLiteral("installer://").size() + name().size()));
    if (info.isFile()) {
        if (Lumet::UpdateOperation *operation = createOperation(QStringLiteral("Copy"),
                QStringList() << info.filePath() << target)) {
            appendOperation(operation);
        }
    } else if (info.isDir()) {
        // Large trees take a while, so waiting events are handled once per directory. The Mkdir
        // operation is queued before the operations for the entries inside, which need the
        // directory.
        QCoreApplication::processEvents();
        if (Lumet::UpdateOperation *operation = createOperation(QStringLiteral("Mkdir"),
                QStringList() << target)) {
            appendOperation(operation);
        }
        // Without "." and ".." the walk would never end.
        QDirIterator it(info.filePath(),
            QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
        while (it.hasNext())
            createOperationsForPath(it.next());
    }
}

// Makes an operation ready to use but does not add it to the list; the caller has to pass it to
// appendOperation() or take care of it otherwise. Returns null for an unknown operation name,
// after asking the user.
Lumet::UpdateOperation *Component::createOperation(const QString &operationName,
    const QStringList &arguments)
{
    Lumet::UpdateOperation *operation = Lumet::UpdateOperationFactory::instance().create(
        operationName, d->m_core->operationHost());
    if (!operation) {
        const QMessageBox::StandardButton button = MessageBoxHandler::critical(
            MessageBoxHandler::bestParentWidget(), QLatin1String("OperationDoesNotExistError"),
            tr("Error"), tr("Error: Operation %1 does not exist.").arg(operationName),
            QMessageBox::Abort | QMessageBox::Ignore);
        // Both answers give up this operation. Abort also records that the list is incomplete,
        // which operationsCreatedSuccessfully() reports; Ignore lets the rest go on as if nothing
        // had happened.
        if (button == QMessageBox::Abort)
            d->m_operationsCreatedSuccessfully = false;
        return nullptr;
    }

    if (operation->name() == QLatin1String("Delete"))
        operation->setValue(QStringLiteral("performUndo"), false);

    // Variables such as @TargetDir@ are expanded now, so the operation keeps the values they have
    // at this moment.
    QStringList replaced;
    for (const QString &argument : arguments)
        replaced.append(d->m_core->replaceVariables(argument));
    operation->setArguments(replaced);
    // Ties the operation to its component by name, not by pointer.
    operation->setValue(QStringLiteral("component"), name());
    return operation;
}

// Puts the operation at the end of the list, which hands it over to the component. While the
// remote client is active, the operation is also marked to run with administrator rights.
void Component::appendOperation(Lumet::UpdateOperation *operation)
{
    if (!operation)
        return;
    if (RemoteClient::instance()->isActive())
        operation->setValue(QStringLiteral("admin"), true);
    d->m_operations.append(operation);
}

// Takes the operation off the list without deleting it, so the caller becomes responsible for it.
void Component::releaseOperation(Lumet::UpdateOperation *operation)
{
    d->m_operations.removeAll(operation);
}

// Turns a script call into an operation. The first argument is the operation's name, and at least
// one more is needed, otherwise the call returns false. An unknown operation gives false as well.
bool Component::addOperationFromScript(const QJSValueList &arguments, bool elevated)
{
    // Trailing arguments a script did not pass arrive undefined.
    int count = arguments.count();
    while (count > 0 && arguments.at(count - 1).isUndefined())
        --count;
    if (count < 2)
        return false;

    const QString operationName = arguments.at(0).toString();
    QStringList rest;
    for (int i = 1; i < count; ++i) {
        const QJSValue &argument = arguments.at(i);
        // Arrays are unfolded in place, one level deep: "Copy" with the array ["a", "b"] gives the
        // same operation as "Copy", "a", "b".
        if (argument.isArray()) {
            const quint32 length = argument.property(QStringLiteral("length")).toUInt();
            for (quint32 j = 0; j < length; ++j)
                rest.append(argument.property(j).toString());
        } else {
            rest.append(argument.toString());
        }
    }

    Lumet::UpdateOperation *operation = createOperation(operationName, rest);
    if (!operation)
        return false;
    appendOperation(operation);
    // Sets the mark even when the remote client is not active, in which case appendOperation() has
    // not set it.
    if (elevated)
        operation->setValue(QStringLiteral("admin"), true);
    return true;
}

bool Component::addOperation(const QJSValue &a0, const QJSValue &a1, const QJSValue &a2,
    const QJSValue &a3, const QJSValue &a4, const QJSValue &a5, const QJSValue &a6,
    const QJSValue &a7, const QJSValue &a8, const QJSValue &a9)
{
    // The script can pass up to ten values, the operation's name included. Those it leaves out
    // arrive as undefined and are cut off in addOperationFromScript().
    return addOperationFromScript({ a0, a1, a2, a3, a4, a5, a6, a7, a8, a9 }, false);
}

bool Component::addElevatedOperation(const QJSValue &a0, const QJSValue &a1, const QJSValue &a2,
    const QJSValue &a3, const QJSValue &a4, const QJSValue &a5, const QJSValue &a6,
    const QJSValue &a7, const QJSValue &a8, const QJSValue &a9)
{
    return addOperationFromScript({ a0, a1, a2, a3, a4, a5, a6, a7, a8, a9 }, true);
}

// Builds the list on the first call and returns the same list later. With automatic creation
// switched off, it holds just what was appended by other means. The two operations added here come
// after those of the script or the archives.
QList<Lumet::UpdateOperation *> Component::operations()
{
    if (d->m_autoCreateOperations && !d->m_operationsCreated) {
        createOperations();

        Lumet::UpdateOperationFactory &factory = Lumet::UpdateOperationFactory::instance();
        // Created straight from the factory and not through createOperation(), so the component's
        // name has to be set here. If the factory does not know the operation, it is left out
        // without a message.
        if (!d->m_minimumProgressOperation) {
            d->m_minimumProgressOperation = factory.create(QStringLiteral("MinimumProgress"),
                d->m_core->operationHost());
            if (d->m_minimumProgressOperation) {
                d->m_minimumProgressOperation->setValue(QStringLiteral("component"), name());
                d->m_operations.append(d->m_minimumProgressOperation);
            }
        }
        if (!d->m_licenses.isEmpty()) {
            d->m_licenseOperation = factory.create(QStringLiteral("License"),
                d->m_core->operationHost());
            if (d->m_licenseOperation) {
                d->m_licenseOperation->setValue(QStringLiteral("component"), name());
                // Keyed by file name with the licence text as the value, so two licences that name
                // the same file end up as one entry.
                QVariantMap licenses;
                for (const QPair<QString, QString> &license : qAsConst(d->m_licenses))
                    licenses.insert(license.first, license.second);
                d->m_licenseOperation->setValue(QStringLiteral("licenses"), licenses);
                d->m_operations.append(d->m_licenseOperation);
            }
        }
    }
    return d->m_operations;
}

// ---- Files unpacked with the metadata -------------------------------------------

void Component::loadLicenseTexts(const QString &directory, const QHash<QString, QVariant> &licenseHash)
{
    // For each licence, looks for a translated file in the order of the user's languages and falls
    // back to the file named in the metadata. For license.txt and the locale name de, the
    // candidate is license_de.txt in the same directory.
    const QStringList languages = QLocale().uiLanguages();
    for (auto it = licenseHash.constBegin(); it != licenseHash.constEnd(); ++it) {
        const QString fileName = it.value().toString();
        QFileInfo fileInfo(directory + fileName);
        bool found = false;
        for (const QString &language : languages) {
            // The plain file stands for English. With the languages German, English and French,
            // only German is tried, and French, which ranks below English, is not looked at.
            if (QLocale(language).language() == QLocale::English)
                break;
            for (const QString &locale : localeFallbackNames(language.toLower())) {
                const QFileInfo candidate(QStringLiteral("%1%2_%3.%4").arg(directory,
                    fileInfo.baseName(), locale, fileInfo.completeSuffix()));
                if (candidate.exists()) {
                    fileInfo = candidate;
                    found = true;
                    break;
                }
            }
            if (found)
                break;
        }

        QFile file(fileInfo.filePath());
        // A licence that cannot be read stops loading with an exception, so a component is not
        // offered with a licence text missing.
        if (!file.open(QIODevice::ReadOnly)) {
            throw Error(tr("Cannot open the requested license file \"%1\": %2")
                            .arg(file.fileName(), file.errorString()));
        }
        // The file name from the metadata is stored even if the text comes from a translated file,
        // so the name does not vary with the language.
        d->m_licenses.insert(it.key(), qMakePair(fileName, QString::fromUtf8(file.readAll())));
    }
}

// Installs the translation files that fit the user's first interface language; languages further
// down the list are not considered. If the system reports none, English is assumed, and the
// chinaInstaller setting overrides both.
void Component::installTranslations(const QDir &directory, const QStringList &fileNames)
{
    const Settings settings = d->m_core->settings();
    QString wanted = QLocale().uiLanguages().value(0, QStringLiteral("en"));
    if (settings.chinaInstaller())
        wanted = QStringLiteral("zh");
    const QStringList allowed = settings.translations();

    QDirIterator it(directory.path(), fileNames, QDir::Files);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString baseName = QFileInfo(path).baseName();
        // The file's base name must be the beginning of the wanted language: de.qm fits "de-DE",
        // while fr.qm does not.
        if (!wanted.startsWith(baseName, Qt::CaseInsensitive))
            continue;
        if (!allowed.isEmpty()) {
            // If the settings list translations, one entry must also begin with the base name;
            // de.qm passes with an entry "de" or "de_AT". An empty list allows all.
            bool isAllowed = false;
            for (const QString &translation : allowed)
                isAllowed = isAllowed || translation.startsWith(baseName, Qt::CaseInsensitive);
            if (!isAllowed)
                continue;
        }
        // The component is the translator's parent, so the translator is deleted with it, and a
        // QTranslator takes itself out of the application when it is destroyed.
        auto *translator = new QTranslator(this);
        if (translator->load(path))
            QCoreApplication::installTranslator(translator);
        else
            delete translator;
    }
}

namespace {
// One loader serves all components. It is created on first use and kept until the process ends.
// Translation and language change are switched on, so that loaded forms follow a change of
// language by themselves.
QUiLoader *formLoader()
{
    static QUiLoader *loader = [] {
        auto *l = new QUiLoader;
        l->setTranslationEnabled(true);
        l->setLanguageChangeEnabled(true);
        return l;
    }();
    return loader;
}
} // namespace

// Loads the forms and keeps each under the object name of its top widget, not under its file name;
// userInterface() finds it by that name. The widgets have no parent at first, and those still
// alive at the end are deleted with the private data.
void Component::loadUserInterfaceForms(const QDir &directory, const QStringList &fileNames)
{
    // Widgets need a QApplication. In a run without a graphical interface, forms are skipped and
    // that is no error.
    if (!qobject_cast<QApplication *>(QCoreApplication::instance()))
        return;

    QDirIterator it(directory.path(), fileNames, QDir::Files);
    while (it.hasNext()) {
        QFile file(it.next());
        const QString shownName = QFileInfo(file.fileName()).fileName();
        if (!file.open(QIODevice::ReadOnly)) {
            throw Error(tr("Cannot open the requested UI file \"%1\": %2")
                            .arg(shownName, file.errorString()));
        }
        // Forms come from repositories, and the form reader builds its tree
        // recursively: one nested past the bound would overflow the stack.
        QString depthError;
        // The depth check reads the file to its end, so it has to be rewound before the form
        // loader gets it. If the depth was fine and only the rewind failed, the file's own error
        // is reported.
        if (!checkXmlDepth(file.readAll(), &depthError) || !file.seek(0)) {
            throw Error(tr("Cannot load the requested UI file \"%1\": %2")
                            .arg(shownName, depthError.isEmpty() ? file.errorString() : depthError));
        }
        QWidget *widget = formLoader()->load(&file, nullptr);
        if (!widget) {
            throw Error(tr("Cannot load the requested UI file \"%1\": %2")
                            .arg(shownName, formLoader()->errorString()));
        }
        ScriptEngine::componentScriptEngine(d->m_core)->newQObject(widget);
        const QString objectName = widget->objectName();
        // A later form with the same object name replaces the earlier one, which is deleted here
        // because the map would no longer hold it. A widget already destroyed elsewhere reads as
        // null and is simply overwritten.
        if (QWidget *previous = d->m_userInterfaces.value(objectName).data()) {
            if (previous != widget)
                delete previous;
        }
        d->m_userInterfaces.insert(objectName, widget);
    }
}

} // namespace Korvex
