// The component trees built from what the repositories offer: the metadata
// fetch, the package sources, the all-packages tree and the updater list.

#include "core/packagemanagercore.h"
#include "core/packagemanagercore_p.h"

#include "components/component.h"
#include "foundation/errors.h"
#include "foundation/fileio.h"
#include "foundation/loggingutils.h"
#include "foundation/messageboxhandler.h"
#include "foundation/utils.h"
#include "foundation/xmlsafety.h"
#include "metadata/localpackagehub.h"
#include "metadata/update.h"
#include "metadata/updatefinder.h"

#include <QDate>
#include <QDebug>
#include <QDir>
#include <QDomDocument>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

namespace Korvex {

namespace {

// An absent Essential entry is read with scFalse as its default. Both words are lower case, so
// text is lowered before it is compared with them.
const QLatin1String scEssential("Essential");
const QLatin1String scFalse("false");
const QLatin1String scTrue("true");

// Case does not matter, so "True" counts as essential. Any other text, such as "1" or "yes",
// counts as not essential, and so does a missing entry.
bool isEssential(const Lumet::Update *package)
{
    return package->data(scEssential, scFalse).toString().toLower() == scTrue;
}

// Gives folder paths one spelling for use as keys of m_checksumByFolder: "/tmp/a/" and "/tmp//a"
// become "/tmp/a". The work is on the text alone, so symbolic links are not resolved. The code
// that stores a key and testChecksum(), which looks it up, must both come through here.
QString cleanFolder(const QString &path)
{
    return QDir::cleanPath(path);
}

// The installer's own metadata, registered from its payload.
Lumet::PackageSource payloadSource()
{
    // fetchAllPackages() compares package sources with this value to tell payload packages from
    // repository ones, so the source registered for an installer and the one compared later have
    // to be built here alike.
    return Lumet::PackageSource(QUrl(QStringLiteral("resource://metadata/")), 0);
}

} // namespace

// ---- Private part: package sources ---------------------------------------------

bool PackageManagerCorePrivate::addUpdateResourcesFromRepositories(bool parseChecksum,
                                                                   bool compressedRepository)
{
    // The flag shortens plain runs only. A compressed run rebuilds its own set on each call.
    if (!compressedRepository && m_updateSourcesAdded)
        return true;

    // With no metadata the call succeeds before either set is touched, so sources from an earlier
    // run stay and the payload source is not added here.
    const QList<RepositoryMetadata> metadata = m_metadataJob.metadata();
    if (metadata.isEmpty()) {
        m_updateSourcesAdded = true;
        return true;
    }

    QSet<Lumet::PackageSource> &sources = compressedRepository ? m_compressedPackageSources
                                                               : m_packageSources;
    sources.clear();
    if (!compressedRepository) {
        m_updates = false;
        // Lowered before the loop so that a plain run that stops halfway, cancelled or on a bad
        // file, leaves it down and the next call starts again instead of taking the partial set as
        // finished.
        m_updateSourcesAdded = false;
        // With the payload in the set, a plain installer run cannot reach the "no sources" failure
        // below, even if each repository is skipped.
        if (isInstaller())
            sources.insert(payloadSource());
    }

    for (const RepositoryMetadata &data : metadata) {
        // The filter works one way: a compressed run skips plain repositories, while a plain run
        // takes both kinds.
        if (compressedRepository && !data.repository.isCompressed())
            continue;
        if (statusCanceledOrFailed())
            return false;
        // An empty directory would turn the path below into "/Updates.xml" at the file system
        // root.
        if (data.directory.isEmpty())
            continue;

        // Updates.xml is opened here just for its Checksum element. One file that cannot be opened
        // or parsed fails the whole call, not only its repository.
        if (parseChecksum) {
            const QString updatesXml = data.directory + QLatin1String("/Updates.xml");
            QFile file(updatesXml);
            try {
                openFileForReading(&file);
            } catch (const Error &error) {
                qDebug().nospace() << "Error opening Updates.xml: \"" << error.message() << "\"";
                setStatus(PackageManagerCore::Failure,
                          tr("Cannot add temporary update source information."));
                return false;
            }
            QDomDocument doc;
            QString message;
            int line = 0;
            int column = 0;
            if (!setDomContent(&doc, &file, &message, &line, &column)) {
                qDebug().nospace() << "Parse error in file \"" << updatesXml << "\": \"" << message
                                   << "\" at line " << line << " col " << column;
                setStatus(PackageManagerCore::Failure,
                          tr("Cannot add temporary update source information."));
                return false;
            }
            // Each repository decides for its own archives; without a word
            // the archives are checked.
            const QDomElement checksum =
                doc.documentElement().firstChildElement(QLatin1String("Checksum"));
            // No element stores true, "TRUE" stores true, and any other text, an empty element
            // included, stores false. testChecksum() later finds the value through the component's
            // local folder.
            m_checksumByFolder.insert(cleanFolder(data.directory),
                checksum.isNull() || checksum.text().toLower() == scTrue);
        }
        sources.insert(Lumet::PackageSource(QUrl::fromLocalFile(data.directory), 1));
    }

    // Reached when each entry was skipped and no payload was inserted, for instance in a
    // compressed run whose metadata holds no compressed repository with a directory.
    if (sources.isEmpty()) {
        setStatus(PackageManagerCore::Failure, tr("Cannot find any update source information."));
        return false;
    }
    m_updateSourcesAdded = true;
    return true;
}

void PackageManagerCorePrivate::clearUpdaterComponentLists()
{
    // The pointers are copied out and both members emptied first, so nothing that runs during the
    // deletes can reach a dead component through these lists.
    const QList<Component *> components = m_updaterComponents + m_updaterComponentsDeps;
    m_updaterComponents.clear();
    m_updaterComponentsDeps.clear();
    m_componentsToInstallCalculated = false;
    clearInstallerCalculator();
    clearUninstallerCalculator();
    m_coreCheckedHash.clear();
    // Children go with their parents.
    for (Component *component : components) {
        if (!component->parentComponent())
            delete component;
    }
    cleanUpComponentEnvironment();
}

// ---- Builders -------------------------------------------------------------------

bool PackageManagerCorePrivate::updateComponentData(ComponentBuildContext &context,
                                                    Component *component)
{
    // Any exception below becomes a plain false, on which createComponent() deletes the component.
    // Callers therefore see one kind of refusal, whatever caused it.
    try {
        const QString name = context.package->data(QLatin1String("Name")).toString();
        // The first component registered under a name stays and a later one is refused. The hash
        // is filled by the caller after this function has succeeded, so a component does not
        // collide with itself.
        if (context.components->contains(name)) {
            qCritical("Cannot register component! Component with identifier %s already registered.",
                      name.toLocal8Bit().constData());
            return false;
        }

        // This only marks the component, and only where unstable components are allowed. The
        // rejection of its unpacked metadata was already set in createComponent() and does not
        // depend on this setting.
        if (m_data.settings().allowUnstableComponents()) {
            const QStringList mismatches = m_metadataJob.checksumMismatchPackages();
            for (const QString &mismatch : mismatches) {
                if (mismatch == component->name()) {
                    component->setUnstable(Component::ShaMismatch,
                        QLatin1String("SHA mismatch detected for component ") + component->name());
                }
            }
        }
        // The starting state, which the lookups at the end turn into installed where they find a
        // match. In an installer it stands.
        component->setUninstalled();

        const QString localPath = component->localTempPath();
        if (isVerbose()) {
            // Kept between calls so that a run of packages from one folder logs the path once
            // rather than once per package.
            static QString lastLocalPath;
            if (lastLocalPath != localPath)
                qDebug() << "Url is:" << localPath;
            lastLocalPath = localPath;
        }

        // The component takes over the address and credentials of the repository its folder came
        // from. If no repository matches the folder, these values are left as they were.
        const Repository repository = m_metadataJob.repositoryForDirectory(localPath);
        if (repository.isValid()) {
            component->setRepositoryUrl(repository.url());
            component->setValue(QLatin1String("username"), repository.username());
            component->setValue(QLatin1String("password"), repository.password());
        }

        const QStringList archives = context.package->data(QLatin1String("DownloadableArchives"))
            .toString().split(commaSeparatorRegExp(), Qt::SkipEmptyParts);
        // Archive names are registered for download only when the component comes from an online
        // repository; for others the list is read and dropped.
        if (component->isFromOnlineRepository()) {
            for (const QString &archive : archives)
                component->addDownloadableArchive(archive);
        }

        const QStringList replaces = context.package->data(QLatin1String("Replaces")).toString()
            .split(commaSeparatorRegExp(), Qt::SkipEmptyParts);
        // The key is the replacing component, the value the names it replaces;
        // storeReplacedComponents() works through this table later. It is filled before the
        // installer returns below, so replacements take effect in an installer too.
        if (!replaces.isEmpty())
            context.replacementToExchangeables.insert(component, replaces);

        if (isInstaller())
            return true;

        // The package's own name is tried first, so an installed version of itself wins over that
        // of anything it replaces.
        const auto local = context.installedPackages->constFind(name);
        if (local != context.installedPackages->constEnd()) {
            component->setInstalled();
            component->setValue(QLatin1String("InstalledVersion"), local->version);
            return true;
        }
        // A component whose predecessor is installed counts as installed, with the predecessor's
        // version. If B replaces "X,A" and only A 1.2 is installed, X is not found, A is, and B
        // gets InstalledVersion 1.2. The first match in the listed order decides. An updater skips
        // this, since fetchUpdaterPackages() examines Replaces itself.
        if (isPackageManager()) {
            for (const QString &replaced : replaces) {
                const auto it = context.installedPackages->constFind(replaced);
                if (it != context.installedPackages->constEnd()) {
                    component->setInstalled();
                    component->setValue(QLatin1String("InstalledVersion"), it->version);
                    break;
                }
            }
        }
        return true;
    } catch (...) {
        return false;
    }
}

// Each mode has its own table, from a replaced name to the pair of replacing and replaced
// component. Entries written in one mode are not visible in the other.
PackageManagerCorePrivate::ReplacementTable &PackageManagerCorePrivate::componentsToReplace()
{
    return isUpdater() ? m_componentsToReplaceUpdaterMode : m_componentsToReplaceAllMode;
}

// Looks among the current components first, then among those set aside by
// storeReplacedComponents(). The second lookup uses the name as given, without nameForLookup(). A
// name known to neither gives null.
Component *PackageManagerCorePrivate::recordedComponent(const QString &name)
{
    Component *component = PackageManagerCore::componentByName(
        PackageManagerCore::nameForLookup(name), m_core->components(PackageManagerCore::AllNoReplacements));
    return component ? component : componentsToReplace().value(name).second;
}

void PackageManagerCorePrivate::storeReplacedComponents(QHash<QString, Component *> &components,
                                                        const ComponentBuildContext &context)
{
    // The list chosen here takes over the replaced components, and clearReplacements() later
    // deletes from it.
    QList<Component *> &replaced = isUpdater() ? m_updaterReplacementDependencyComponents
                                               : m_replacementDependencyComponents;
    for (auto it = context.replacementToExchangeables.cbegin();
            it != context.replacementToExchangeables.cend(); ++it) {
        for (const QString &name : it.value()) {
            // Taking the component out keeps it from being built into the tree as a choice of its
            // own. It also means that when two components replace the same name, the one reached
            // first gets it and the other finds nothing.
            Component *component = components.take(name);
            // A missing name is ordinary: the component to be replaced may be neither offered nor
            // installed.
            if (!component) {
                if (isUpdater())
                    qDebug().noquote() << "Cannot find replacement component" << name;
                continue;
            }
            // A replaced component may also be the updater's dependency.
            m_updaterComponentsDeps.removeAll(component);
            // Ownership passes to this list. Had the component stayed in m_updaterComponentsDeps
            // as well, clearUpdaterComponentLists() and clearReplacements() would both delete it.
            replaced.append(component);
            componentsToReplace().insert(name, qMakePair(it.key(), component));
        }
    }
}

// The mode is an argument here rather than taken from isUpdater(). List and table are emptied
// together because the table points at the components being deleted.
void PackageManagerCorePrivate::clearReplacements(bool updater)
{
    QList<Component *> &replaced = updater ? m_updaterReplacementDependencyComponents
                                           : m_replacementDependencyComponents;
    const QList<Component *> components = replaced;
    replaced.clear();
    (updater ? m_componentsToReplaceUpdaterMode : m_componentsToReplaceAllMode).clear();
    for (Component *component : components) {
        if (!component->parentComponent())
            delete component;
    }
}

namespace {

// Follows inheritVersionFrom from name to name and returns versionKey of the last component in the
// chain. If A inherits from B, B from C, and C has Version 2.1, A gets 2.1. A chain that leads to
// an unknown name or back into itself gives an empty string.
QString findDisplayVersion(const QString &name, const QHash<QString, Component *> &components,
                           const QString &versionKey, QSet<QString> &visited)
{
    QString current = name;
    while (true) {
        const Component *component = components.value(current);
        if (!component)
            return QString();
        const QString inherit = component->value(QStringLiteral("inheritVersionFrom"));
        // Entered before the check below, so a component that inherits from itself is caught on
        // the first round.
        visited.insert(current);
        if (inherit.isEmpty())
            return component->value(versionKey);
        if (visited.contains(inherit))
            return QString();
        current = inherit;
    }
}

} // namespace

void PackageManagerCorePrivate::updateDisplayVersions(const QString &displayKey)
{
    // Version chains refer to components by name, so the whole set is indexed before the first
    // chain is followed.
    QHash<QString, Component *> byName;
    const QList<Component *> all = m_core->components(PackageManagerCore::All);
    for (Component *component : all)
        byName.insert(component->name(), component);
    for (auto it = byName.cbegin(); it != byName.cend(); ++it) {
        QSet<QString> visited;
        // Only installed components get DisplayVersion, and a broken chain leaves it empty. The
        // value under displayKey below is set for all of them and reads "invalid" in that case.
        if (it.value()->isInstalled()) {
            it.value()->setValue(QStringLiteral("DisplayVersion"),
                findDisplayVersion(it.key(), byName, QStringLiteral("InstalledVersion"), visited));
        }
        // Without this the second walk would meet names left from the first. For A inheriting from
        // B, B would already be in the set and the walk would end as if it were a loop.
        visited.clear();
        const QString version =
            findDisplayVersion(it.key(), byName, QStringLiteral("Version"), visited);
        it.value()->setValue(displayKey, version.isEmpty() ? tr("invalid") : version);
    }
}

// Returns a component the caller owns, or null when updateComponentData() refused it. Callers skip
// a null and go on with the next package.
Component *PackageManagerCorePrivate::createComponent(ComponentBuildContext &context,
                                                      const Lumet::Update *package)
{
    auto *component = new Component(m_core);
    // updateComponentData() reads the package from the context, so it has to be set before that
    // call.
    context.package = package;
    // What a meta archive that failed its digest unpacked is never loaded.
    component->setMetaDataRejected(m_metadataJob.checksumMismatchPackages().contains(
        package->data(QLatin1String("Name")).toString()));
    component->loadDataFromPackage(*package);
    if (updateComponentData(context, component))
        return component;
    delete component;
    return nullptr;
}

// Offered packages are built first, then installed ones that nothing offers. Replaced components
// are then set aside and the rest becomes the tree. The order matters: offered data wins over
// local data for the same name, and replacements can be found only once both groups are in the
// hash.
bool PackageManagerCorePrivate::fetchAllPackages(const QList<Lumet::Update *> &packages,
                                                 const QHash<QString, Lumet::LocalPackage> &installed)
{
    emit m_core->startAllComponentsReset();
    clearAllComponentLists();

    QHash<QString, Component *> components;
    ComponentBuildContext context;
    context.components = &components;
    context.installedPackages = &installed;

    for (const Lumet::Update *package : packages) {
        if (statusCanceledOrFailed()) {
            // The components are not in any member list yet, so no later clearing would free them.
            qDeleteAll(components);
            return false;
        }
        if (Component *component = createComponent(context, package))
            components.insert(component->name(), component);
    }

    // Installed packages that no source offers get a component from their local data, so they stay
    // in the tree instead of vanishing from it.
    for (const Lumet::LocalPackage &package : installed) {
        if (components.contains(package.name))
            continue;
        auto *component = new Component(m_core);
        component->loadDataFromPackage(package);
        components.insert(component->name(), component);
    }

    storeReplacedComponents(components, context);

    // What the installer's payload lists is no repository's offer that may
    // be left out: a component of it whose script cannot be read, or a
    // payload none of whose components can be installed, is damage, and an
    // install that went on would install nothing and call that success.
    QStringList payloadNames;
    // Outside an installer the list stays empty, which turns off both damage checks below.
    if (isInstaller()) {
        for (const Lumet::Update *package : packages) {
            if (package->packageSource() == payloadSource())
                payloadNames.append(package->data(QLatin1String("Name")).toString());
        }
    }
    QString damage;
    QMetaObject::Connection watch;
    if (!payloadNames.isEmpty()) {
        // The script failures arise inside buildComponentTree(), which does not return them, so
        // they are picked up from the signal. The first one is kept as the message. The lambda
        // refers to locals of this function.
        watch = connect(m_core, &PackageManagerCore::unstableComponentFound, this,
            [&damage, &payloadNames](const QString &type, const QString &message,
                                     const QString &name) {
                if (damage.isEmpty() && type == QLatin1String("ScriptLoadingFailed")
                    && payloadNames.contains(name)) {
                    damage = tr("The installer's component %1 cannot be read: %2")
                                 .arg(name, message);
                }
            });
    }
    const bool built = buildComponentTree(components, true);
    // Cut before the result is examined, so that the early return cannot leave a connection whose
    // lambda refers to locals that are gone.
    disconnect(watch);
    if (!built)
        return false;

    if (!payloadNames.isEmpty() && damage.isEmpty()) {
        const QList<Component *> all = m_core->components(PackageManagerCore::All);
        // One usable component is enough: with a and b in the payload and only a unstable, the
        // fetch goes on.
        const bool anyInstallable = std::any_of(all.cbegin(), all.cend(),
            [&payloadNames](const Component *component) {
                return !component->isUnstable() && payloadNames.contains(component->name());
            });
        if (!anyInstallable) {
            damage = tr("The installer lists %1, but none of its components can be installed.")
                         .arg(payloadNames.join(QLatin1String(", ")));
        }
    }
    if (!damage.isEmpty()) {
        // The tree is emptied before listeners are told, and they get an empty list, so they are
        // not handed components that have just been deleted.
        clearAllComponentLists();
        emit m_core->finishAllComponentsReset(QList<Component *>());
        setStatus(PackageManagerCore::Failure, damage);
        return false;
    }

    emit m_core->finishAllComponentsReset(m_rootComponents);
    return true;
}

// Sorts components into two groups. Those that are real updates end in m_updaterComponents; the
// others, offered or merely installed, stay in m_updaterComponentsDeps. An empty result is a
// success with an empty list.
bool PackageManagerCorePrivate::fetchUpdaterPackages(const QList<Lumet::Update *> &packages,
        const QHash<QString, Lumet::LocalPackage> &installed)
{
    emit m_core->startUpdaterComponentsReset();
    clearUpdaterComponentLists();
    clearReplacements(true);
    m_foundEssentialUpdate = false;

    // A working copy from which offered names are struck out. What remains has to be built from
    // local data further down.
    QHash<QString, Lumet::LocalPackage> installedNotOffered = installed;
    QStringList replaceMes;
    QHash<QString, Component *> components;
    ComponentBuildContext context;
    context.components = &components;
    context.installedPackages = &installed;

    try {
        for (const Lumet::Update *package : packages) {
            if (statusCanceledOrFailed())
                return false;
            Component *component = createComponent(context, package);
            if (!component)
                continue;
            // Each new component is parked here first, so the list owns it whichever check below
            // drops it. An accepted one is moved out at the end of the round.
            m_updaterComponentsDeps.append(component);
            const QString name = component->name();
            const QString replaces = package->data(QLatin1String("Replaces")).toString();
            installedNotOffered.remove(name);

            // A package matters to the updater if it is installed itself or replaces something
            // installed. The loop does not stop at the first match, because replaceMes needs each
            // installed name that is replaced.
            bool valid = installed.contains(name);
            if (!valid && !replaces.isEmpty()) {
                const QStringList parts = replaces.split(commaSeparatorRegExp(), Qt::SkipEmptyParts);
                for (const QString &part : parts) {
                    if (installed.contains(part)) {
                        replaceMes.append(part);
                        valid = true;
                    }
                }
            }
            const QString essential = package->data(scEssential, scFalse).toString().toLower();
            if (!valid && essential == scFalse)
                continue;

            // If the name is not installed, this is a default-made entry. A package that only
            // replaces an installed one is thus compared with that entry, not with the version of
            // the package it replaces.
            const Lumet::LocalPackage local = installed.value(name);
            // Equal versions are no update: with 1.2 installed, an offered 1.2 stays among the
            // dependencies and 1.3 goes on to the date check.
            if (Lumet::compareVersion(package->data(QLatin1String("Version")).toString(),
                                      local.version) <= 0) {
                continue;
            }
            const QDate released = QDate::fromString(
                package->data(QLatin1String("ReleaseDate")).toString(), Qt::ISODate);
            // A release on the day of the last update still passes; only an earlier one is
            // dropped. A missing or malformed date is an invalid QDate, which sorts before any
            // valid one and so drops the package if the local date is valid.
            if (local.lastUpdateDate > released)
                continue;
            if (essential == scTrue)
                m_foundEssentialUpdate = true;
            // Nothing was appended since this component was parked, so the last entry is still
            // this one.
            components.insert(name, m_updaterComponentsDeps.takeLast());
        }

        QHash<QString, Component *> localReplaceMes;
        for (const Lumet::LocalPackage &package : qAsConst(installedNotOffered)) {
            auto *component = new Component(m_core);
            component->loadDataFromPackage(package);
            m_updaterComponentsDeps.append(component);
            if (replaceMes.contains(package.name))
                localReplaceMes.insert(package.name, component);
        }
        // Names to be replaced may belong to local components or to updates, so both are joined
        // for the lookup. storeReplacedComponents() takes entries out of this joined hash and
        // leaves components itself unchanged.
        localReplaceMes.insert(components);
        storeReplacedComponents(localReplaceMes, context);

        if (components.isEmpty()) {
            clearUpdaterComponentLists();
        } else {
            // The updates are all listed and announced before the first script is loaded in the
            // next loop, so scripts run against the full list.
            for (Component *component : qAsConst(components)) {
                component->setUpdateAvailable(true);
                m_updaterComponents.append(component);
                emit m_core->componentAdded(component);
            }
            for (Component *component : qAsConst(components)) {
                if (statusCanceledOrFailed())
                    return false;
                component->loadComponentScript();
                if (!component->isUnstable())
                    component->setCheckState(Qt::Checked);
            }
            for (Component *component : qAsConst(m_updaterComponentsDeps)) {
                if (statusCanceledOrFailed())
                    return false;
                component->loadComponentScript();
                // Dependencies are checked only where they are already installed; the others are
                // loaded but not selected here.
                if (component->isInstalled() && !component->isUnstable())
                    component->setCheckState(Qt::Checked);
            }
            // With an essential update present the choice is fixed. Essential updates stay enabled
            // and keep their check state, while the others are disabled and unchecked, so they
            // wait for a later run.
            if (m_foundEssentialUpdate) {
                for (Component *component : qAsConst(components)) {
                    if (statusCanceledOrFailed())
                        return false;
                    component->setCheckable(false);
                    component->setSelectable(false);
                    if (component->value(scEssential, scFalse).toLower() == scFalse) {
                        component->setEnabled(false);
                        component->setCheckState(Qt::Unchecked);
                    } else {
                        component->setEnabled(true);
                    }
                }
            }
            // The list was filled in hash order, which has no meaning, so it is sorted before it
            // is handed out.
            std::stable_sort(m_updaterComponents.begin(), m_updaterComponents.end(),
                             &Component::sortsBefore);
        }
    } catch (const Error &error) {
        // The lists are emptied before listeners get the empty result and before the message box,
        // which holds up this function until it is answered.
        clearUpdaterComponentLists();
        emit m_core->finishUpdaterComponentsReset(QList<Component *>());
        setStatus(PackageManagerCore::Failure, error.message());
        MessageBoxHandler::critical(MessageBoxHandler::bestParentWidget(), QStringLiteral("Error"),
            tr("Error"), error.message(), QMessageBox::Ok, QMessageBox::NoButton);
        return false;
    }

    emit m_core->finishUpdaterComponentsReset(m_updaterComponents);
    return true;
}

// ---- Public entry points --------------------------------------------------------

bool PackageManagerCore::fetchRemotePackagesTree()
{
    // Set first because the steps below stop on a cancelled or failed status, and one left from an
    // earlier attempt would end this one.
    d->setStatus(Running);
    if (isUninstaller()) {
        d->setStatus(Failure, tr("Application running in Uninstaller mode."));
        return false;
    }

    const QHash<QString, Lumet::LocalPackage> installed = d->localInstalledPackages();
    // An empty hash can simply mean that nothing is installed, so a failed read is recognised by
    // the status. An installer does not make this check.
    if (!isInstaller() && status() == Failure)
        return false;

    if (!d->fetchRepositoryMetadata())
        return false;
    if (!d->fetchCompressedRepositoryMetadata())
        return false;
    if (!d->addUpdateResourcesFromRepositories(true, false))
        return false;

    // A payload without Updates.xml and no repository: nothing to choose,
    // which is an empty tree rather than a failed fetch.
    const bool payloadOnly = isInstaller() && d->m_metadataJob.metadata().isEmpty()
        && !QFileInfo::exists(QStringLiteral(":/metadata/Updates.xml"));
    // Goes straight to the tree, because the empty package list would count as a failure below.
    if (payloadOnly)
        return fetchPackagesTree(QList<Lumet::Update *>(), installed);

    const QList<Lumet::Update *> packages = d->remoteUpdatePackages();
    if (packages.isEmpty())
        return false;
    return fetchPackagesTree(packages, installed);
}

// Builds the tree anew from compressed and remote packages together, rather than adding to the
// present one. Having no compressed packages ends the call before the present tree is touched.
bool PackageManagerCore::fetchCompressedPackagesTree()
{
    const QHash<QString, Lumet::LocalPackage> installed = d->localInstalledPackages();
    if (!isInstaller() && status() == Failure)
        return false;

    if (!d->fetchCompressedRepositoryMetadata())
        return false;
    if (!d->addUpdateResourcesFromRepositories(true, true))
        return false;

    const QList<Lumet::Update *> compressed = d->compressedUpdatePackages();
    if (compressed.isEmpty())
        return false;
    // Compressed packages come first, and updateComponentData() refuses a name already registered,
    // so in the all-packages tree a compressed package wins over a remote one of the same name.
    return fetchPackagesTree(compressed + d->remoteUpdatePackages(), installed);
}

bool PackageManagerCore::fetchPackagesTree(const QList<Lumet::Update *> &packages,
                                           const QHash<QString, Lumet::LocalPackage> &installed)
{
    bool success = false;
    if (isUpdater()) {
        success = d->fetchUpdaterPackages(packages, installed);
    } else {
        success = d->fetchAllPackages(packages, installed);
        // A package manager must not go on while an essential package is outstanding. The tree is
        // built by then, and this check decides only about the status and the result.
        if (success && !d->statusCanceledOrFailed() && isPackageManager()) {
            for (const Lumet::Update *package : packages) {
                if (!isEssential(package))
                    continue;
                const QString name = package->data(QLatin1String("Name")).toString();
                const auto local = installed.constFind(name);
                // An essential package that is not installed at all counts as outstanding. Nothing
                // in the loop sets success back to true.
                if (local == installed.constEnd()) {
                    success = false;
                    continue;
                }
                if (Lumet::compareVersion(package->data(QLatin1String("Version")).toString(),
                                          local->version) <= 0) {
                    continue;
                }
                const QDate released = QDate::fromString(
                    package->data(QLatin1String("ReleaseDate")).toString(), Qt::ISODate);
                // With 2.0 installed and 2.1 offered, the update is outstanding if it was released
                // after the day of the last local update; a release on that same day is not
                // enough.
                if (local->lastUpdateDate < released) {
                    success = false;
                    break;
                }
            }
            if (!success && !d->statusCanceledOrFailed()) {
                // The tree stays in place although the call returns false, so its versions are
                // filled in on this path too.
                d->updateDisplayVersions(QStringLiteral("RemoteDisplayVersion"));
                d->setStatus(ForceUpdate,
                    tr("There is an important update available, please run the updater first."));
                return false;
            }
        }
    }
    d->updateDisplayVersions(QStringLiteral("RemoteDisplayVersion"));
    // A cancel or failure that came in meanwhile keeps its status instead of being overwritten
    // with Success.
    if (success && !d->statusCanceledOrFailed())
        d->setStatus(Success);
    return success;
}

// The setting of the repository the component came from goes before the general one. A null
// component, or a folder for which no Updates.xml was read, falls back to testChecksum() without
// arguments.
bool PackageManagerCore::testChecksum(const Component *component) const
{
    if (!component)
        return testChecksum();
    const auto it = d->m_checksumByFolder.constFind(cleanFolder(component->localTempPath()));
    return it == d->m_checksumByFolder.constEnd() ? testChecksum() : it.value();
}

} // namespace Korvex
