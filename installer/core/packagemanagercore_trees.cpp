// The component lists of the core and the calculations over them: which
// components a run installs and removes, the summary shown before it, and
// the disk space it needs.

#include "core/packagemanagercore.h"
#include "core/packagemanagercore_p.h"

#include "binarycontent/fileengine.h"
#include "components/component.h"
#include "components/scriptengine.h"
#include "core/componentchecker.h"
#include "core/installercalculator.h"
#include "core/uninstallercalculator.h"
#include "foundation/errors.h"
#include "foundation/fileutils.h"
#include "foundation/globals.h"
#include "foundation/loggingutils.h"
#include "foundation/messageboxhandler.h"
#include "foundation/volumes.h"
#include "metadata/localpackagehub.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFileInfo>

#include <limits>

namespace Korvex {

// ---- Component lists -----------------------------------------------------------

QList<Component *> PackageManagerCore::components(int mask) const
{
    QList<Component *> result;
    const bool updater = isUpdater();
    if (!updater) {
        if (mask & Root)
            result += d->m_rootComponents;
        if (mask & Descendants) {
            for (const Component *root : qAsConst(d->m_rootComponents))
                result += root->descendantComponents();
        }
        if (mask & Replacements)
            result += d->m_replacementDependencyComponents;
    } else {
        if (mask & Root)
            result += d->m_updaterComponents;
        if (mask & Dependencies)
            result += d->m_updaterComponentsDeps;
        if (mask & Replacements)
            result += d->m_updaterReplacementDependencyComponents;
    }
    return result;
}

// Chooses the input for the install calculation. An updater takes the components with a requested
// update. The other modes also take installed components that are not to be removed: one that is
// installed and left alone is marked, and it drops out once its removal is requested, unless it is
// selected for installation.
QList<Component *> PackageManagerCore::markedComponents() const
{
    QList<Component *> marked;
    const QList<Component *> all = components(Root | Descendants);
    if (isUpdater()) {
        for (Component *component : all) {
            if (component->updateRequested())
                marked.append(component);
        }
    } else {
        for (Component *component : all) {
            if (component->isSelectedForInstallation()
                || (component->isInstalled() && !component->uninstallationRequested())) {
                marked.append(component);
            }
        }
    }
    return marked;
}

// Puts the component into the list that clearAllComponentLists deletes from, so the core owns it
// from this call on.
void PackageManagerCore::appendRootComponent(Component *component)
{
    d->m_rootComponents.append(component);
    emit componentAdded(component);
}

// ---- Component trees -----------------------------------------------------------

void PackageManagerCorePrivate::clearAllComponentLists()
{
    // The member list is emptied before the components are deleted, so code that runs during their
    // destruction does not find dangling roots in it.
    const QList<Component *> roots = m_rootComponents;
    m_rootComponents.clear();
    m_componentsToInstallCalculated = false;
    // A calculator or a check-state record must not outlive the components.
    clearInstallerCalculator();
    clearUninstallerCalculator();
    m_coreCheckedHash.clear();
    qDeleteAll(roots);
    clearReplacements(false);
    cleanUpComponentEnvironment();
}

void PackageManagerCorePrivate::cleanUpComponentEnvironment()
{
    // A maintenance tool registered the resources of the components it
    // built; the next tree brings its own.
    if (m_core->isMaintainer())
        BinaryFormatEngineHandler::instance()->clear();
    // The scripts of the cleared components ran in it.
    delete m_componentScriptEngine;
    // The null pointer keeps a second cleanup harmless and shows that there is no engine at
    // present.
    m_componentScriptEngine = nullptr;
}

// A relative file name is taken from the target directory: with /opt/app and the default name the
// result is /opt/app/components.xml. An absolute TargetConfigurationFile is used as it is, apart
// from native separators.
QString PackageManagerCorePrivate::componentsXmlPath() const
{
    const QString fileName = m_core->value(QStringLiteral("TargetConfigurationFile"),
                                           QStringLiteral("components.xml"));
    if (QDir::isAbsolutePath(fileName))
        return QDir::toNativeSeparators(fileName);
    return QDir::toNativeSeparators(QDir(QDir::cleanPath(targetDir())).absoluteFilePath(fileName));
}

// Links a flat hash of components into a tree by their dotted names, registers the roots with the
// core, sets the first check states and tests whether the dependencies can be resolved. An Error
// thrown on the way empties the lists again and sets the status to Failure.
bool PackageManagerCorePrivate::buildComponentTree(QHash<QString, Component *> &components,
                                                   bool loadScript)
{
    if (statusCanceledOrFailed())
        return false;
    try {
        for (auto it = components.cbegin(); it != components.cend(); ++it) {
            QString name = it.key();
            Component *component = it.value();
            // Shortens the name from the right until an existing component is found, so gaps in
            // the hierarchy are allowed. For a.b.c it tries a.b and then a; if only a exists, the
            // component goes directly below a. A component that finds no ancestor keeps no parent
            // and becomes a root in the next loop.
            while (!name.isEmpty() && !component->parentComponent()) {
                const int dot = name.lastIndexOf(QLatin1Char('.'));
                name = dot < 0 ? QString() : name.left(dot);
                if (Component *parent = components.value(name))
                    parent->appendComponent(component);
            }
        }
        for (Component *component : qAsConst(components)) {
            if (!component->parentComponent())
                m_core->appendRootComponent(component);
        }
        // From here on the core owns them, also when something fails.
        if (loadScript) {
            // Scripts are loaded only when the parents are linked and the roots registered, so a
            // script does not run against a half-built tree.
            for (Component *component : qAsConst(components))
                component->loadComponentScript();
        }

        const bool installer = isInstaller();
        for (Component *component : qAsConst(components)) {
            // A plain checkable component starts checked if it is installed, or if it is a default
            // one and this is an installer. In a package manager, a default component that is not
            // installed is therefore left as it is.
            if (component->isCheckable() && !component->isTristate()) {
                if ((component->isDefault() && installer) || component->isInstalled())
                    component->setCheckState(Qt::Checked);
            } else if (component->isVirtual() && component->isInstalled() && component->isTristate()) {
                component->setCheckState(Qt::Checked);
            }
        }
        // The roots were appended in hash order, which is arbitrary, so they need sorting before
        // they are shown.
        std::stable_sort(m_rootComponents.begin(), m_rootComponents.end(), &Component::sortsBefore);

        // A trial run: with everything checked, the calculator must be able to resolve the whole
        // tree. The real states are recorded first, because the next loop overwrites them, and are
        // put back after the trial. The calculator is cleared so that it is built from the new
        // components.
        rememberCheckStates();
        for (Component *component : qAsConst(components))
            component->setCheckState(Qt::Checked);
        clearInstallerCalculator();
        if (!installerCalculator()->resolveComponentsToInstall(components.values())) {
            MessageBoxHandler::critical(MessageBoxHandler::bestParentWidget(), QStringLiteral("Error"),
                tr("Unresolved dependencies"), installerCalculator()->errorText());
            return false;
        }
        reapplyStoredCheckStates();

        if (isVerbose()) {
            for (Component *component : m_core->components(PackageManagerCore::All)) {
                const QStringList warnings = ComponentChecker::checkComponent(component);
                for (const QString &warning : warnings)
                    qCWarning(lcComponentChecker).noquote() << warning;
            }
        }
    } catch (const Error &error) {
        clearAllComponentLists();
        emit m_core->finishAllComponentsReset(QList<Component *>());
        setStatus(PackageManagerCore::Failure, error.message());
        MessageBoxHandler::critical(MessageBoxHandler::bestParentWidget(), QStringLiteral("Error"),
            tr("Error"), error.message());
        return false;
    }
    return true;
}

// Builds the tree from the record of installed packages alone, without any repository, and only in
// package manager mode. Listeners are told of the reset before the old components are deleted, and
// get the new roots only when the tree and its display versions are ready.
bool PackageManagerCore::fetchLocalPackagesTree()
{
    d->setStatus(Running);
    if (!isPackageManager()) {
        d->setStatus(Failure, tr("Application not running in Package Manager mode."));
        return false;
    }

    Lumet::LocalPackageHub hub;
    hub.setFileName(d->componentsXmlPath());
    QList<Lumet::LocalPackage> installed;
    if (hub.error() != 0) {
        d->setStatus(Failure, tr("Failure to read packages from %1.").arg(d->componentsXmlPath()));
    } else {
        installed = hub.packageInfos();
    }
    // A read error also leaves the list empty. The status test then keeps the more exact message
    // about the unreadable file from being replaced by the general one.
    if (installed.isEmpty()) {
        if (d->m_status != Failure)
            d->setStatus(Failure, tr("No installed packages found."));
        return false;
    }

    emit startAllComponentsReset();
    d->clearAllComponentLists();
    QHash<QString, Component *> built;
    for (const Lumet::LocalPackage &package : qAsConst(installed)) {
        auto *component = new Component(this);
        component->loadDataFromPackage(package);
        const QString name = component->name();
        // The first component with a name stays. The later one is not yet in any list, so it has
        // to be deleted here.
        if (built.contains(name)) {
            qCritical("Cannot register component! Component with identifier %s already registered.",
                      qPrintable(name));
            delete component;
            continue;
        }
        built.insert(name, component);
    }
    if (!d->buildComponentTree(built, false))
        return false;

    d->updateDisplayVersions(QStringLiteral("DisplayVersion"));
    emit finishAllComponentsReset(d->m_rootComponents);
    d->setStatus(Success);
    return true;
}

// ---- Calculators ---------------------------------------------------------------

InstallerCalculator *PackageManagerCorePrivate::installerCalculator() const
{
    if (!m_installerCalculator) {
        int kinds = PackageManagerCore::Root | PackageManagerCore::Descendants;
        if (isUpdater())
            kinds |= PackageManagerCore::Dependencies;
        m_installerCalculator = new InstallerCalculator(m_core->components(kinds));
    }
    return m_installerCalculator;
}

// Creates the calculator on first use from the installed packages that are to stay. Removal
// requests are read at that moment, so the calculator has to be cleared before a calculation that
// should see newer requests.
UninstallerCalculator *PackageManagerCorePrivate::uninstallerCalculator() const
{
    if (!m_uninstallerCalculator) {
        QList<Component *> installed;
        const QList<Component *> all = m_core->components(PackageManagerCore::All);
        // The record of the installed packages, not what the tree shows.
        const QList<QString> names = m_core->localInstalledPackages().keys();
        for (const QString &name : names) {
            Component *component = PackageManagerCore::componentByName(
                PackageManagerCore::nameForLookup(name), all);
            // A recorded package may have no component in the current tree; the lookup then gives
            // null and the package is left out.
            if (component && !component->uninstallationRequested())
                installed.append(component);
        }
        m_uninstallerCalculator = new UninstallerCalculator(installed);
    }
    return m_uninstallerCalculator;
}

void PackageManagerCorePrivate::clearInstallerCalculator()
{
    delete m_installerCalculator;
    m_installerCalculator = nullptr;
}

void PackageManagerCorePrivate::clearUninstallerCalculator()
{
    delete m_uninstallerCalculator;
    m_uninstallerCalculator = nullptr;
}

// ---- Check states --------------------------------------------------------------

void PackageManagerCorePrivate::rememberCheckStates()
{
    m_coreCheckedHash.clear();
    int kinds = PackageManagerCore::Root | PackageManagerCore::Descendants;
    if (isUpdater())
        kinds |= PackageManagerCore::Dependencies;
    for (Component *component : m_core->components(kinds))
        m_coreCheckedHash.insert(component, component->checkState());
}

// Puts the recorded states back and uses up the record: a second call finds it empty and changes
// nothing. Since the check states may now differ from those last calculated, the install list
// counts as outdated.
void PackageManagerCorePrivate::reapplyStoredCheckStates()
{
    if (m_coreCheckedHash.isEmpty())
        return;
    // Only components still in the tree: a rebuilt tree may have deleted the
    // recorded ones.
    const QList<Component *> all = m_core->components(PackageManagerCore::All);
    const QSet<Component *> alive(all.cbegin(), all.cend());
    for (auto it = m_coreCheckedHash.cbegin(); it != m_coreCheckedHash.cend(); ++it) {
        Component *component = it.key();
        if (!alive.contains(component))
            continue;
        component->setCheckState(it.value());
        // An unstable component that is not installed ends up unchecked even if it was recorded as
        // checked.
        if (component->isUnstable() && !component->isInstalled())
            component->setCheckState(Qt::Unchecked);
    }
    m_coreCheckedHash.clear();
    m_componentsToInstallCalculated = false;
}

void PackageManagerCore::restoreUserCheckState()
{
    d->reapplyStoredCheckStates();
}

// ---- Calculations --------------------------------------------------------------

namespace {

// Works out the install list with a new calculator, so nothing from an earlier run enters the
// result. The check states are recorded before resolving, so that restoreUserCheckState can return
// to them. After a failure the calculator stays, because its errorText is still needed.
bool calculateInstallList(PackageManagerCorePrivate *d, PackageManagerCore *core)
{
    d->clearInstallerCalculator();
    const QList<Component *> marked = core->markedComponents();
    d->rememberCheckStates();
    d->m_componentsToInstallCalculated = d->installerCalculator()->resolveComponentsToInstall(marked);
    return d->m_componentsToInstallCalculated;
}

} // namespace

// Reuses the last result while the calculated flag is set. A failed run leaves the flag false, so
// the next call tries again. Both signals are sent in either case.
bool PackageManagerCore::calculateComponentsToInstall()
{
    emit aboutCalculateComponentsToInstall();
    if (!d->m_componentsToInstallCalculated)
        calculateInstallList(d, this);
    emit finishedCalculateComponentsToInstall();
    return d->m_componentsToInstallCalculated;
}

bool PackageManagerCore::calculateComponentsToUninstall()
{
    emit aboutCalculateComponentsToUninstall();
    if (!isUpdater()) {
        // A component the current install calculation needs is not removed even if its removal was
        // requested. The set is taken from the calculator as it stands at this call.
        const QList<Component *> ordered = d->installerCalculator()->orderedComponents();
        const QSet<Component *> toInstall(ordered.cbegin(), ordered.cend());
        QList<Component *> selected;
        for (Component *component : components(All)) {
            if (component->uninstallationRequested() && !toInstall.contains(component))
                selected.append(component);
        }
        // The old calculator may have been built before the present removal requests, so a new one
        // has to take its list of staying components from them.
        d->clearUninstallerCalculator();
        d->rememberCheckStates();
        d->uninstallerCalculator()->resolveComponentsToUninstall(selected);
    }
    emit finishedCalculateComponentsToUninstall();
    return true;
}

// Runs both calculations and writes the result as HTML for the summary. True means that the
// dependencies were resolved; otherwise the text carries the calculator's error. The displayString
// pointer may be null when only the answer matters.
bool PackageManagerCore::calculateComponents(QString *displayString)
{
    QString html;
    QString lastReason;
    calculateComponentsToUninstall();

    emit aboutCalculateComponentsToInstall();
    if (!d->m_componentsToInstallCalculated)
        calculateInstallList(d, this);
    emit finishedCalculateComponentsToInstall();

    // Names and reasons come from repositories: escaped, so that a package
    // cannot put markup into the summary.
    if (d->m_componentsToInstallCalculated) {
        if (!isUpdater()) {
            const QSet<Component *> toRemove = d->uninstallerCalculator()->resolvedComponents();
            if (!toRemove.isEmpty()) {
                html.append(QString::fromLatin1("<h3>%1</h3><ul>")
                                .arg(tr("Components about to be removed.")));
                for (const Component *component : toRemove)
                    html.append(QString::fromLatin1("<li> %1 </li>").arg(component->name().toHtmlEscaped()));
                html.append(QLatin1String("</ul>"));
            }
        }
        const InstallerCalculator *calculator = d->installerCalculator();
        for (const Component *component : calculator->orderedComponents()) {
            const QString reason = calculator->installReasonText(component);
            // A new heading starts only when the reason changes from one component to the next.
            // Reasons A, A, B give two headings, while A, B, A would give three, so the grouping
            // relies on the calculator's order.
            if (reason != lastReason) {
                if (!lastReason.isEmpty())
                    html.append(QLatin1String("</ul>"));
                html.append(QString::fromLatin1("<h3>%1</h3><ul>").arg(reason.toHtmlEscaped()));
                lastReason = reason;
            }
            html.append(QString::fromLatin1("<li> %1 </li>").arg(component->name().toHtmlEscaped()));
        }
        if (displayString)
            *displayString = html;
        return true;
    }

    html.append(QString::fromLatin1("<h2><font color=\"red\">%1</font></h2><ul>")
                    .arg(tr("Cannot resolve all dependencies.")));
    const QString error = d->installerCalculator()->errorText();
    if (!error.isEmpty())
        html.append(QString::fromLatin1("<li> %1 </li>").arg(error.toHtmlEscaped()));
    html.append(QLatin1String("</ul>"));
    if (displayString)
        *displayString = html;
    return false;
}

QList<Component *> PackageManagerCore::orderedComponentsToInstall() const
{
    return d->installerCalculator()->orderedComponents();
}

// The components come from a set, so their order carries no meaning.
QList<Component *> PackageManagerCore::componentsToUninstall() const
{
    const QSet<Component *> resolved = d->uninstallerCalculator()->resolvedComponents();
    return QList<Component *>(resolved.cbegin(), resolved.cend());
}

QString PackageManagerCore::installReason(const Component *component) const
{
    return d->installerCalculator()->installReasonText(component);
}

void PackageManagerCore::clearComponentsToInstallCalculated()
{
    d->m_componentsToInstallCalculated = false;
}

// Recalculates both directions from scratch and stores the outcome as an install action on each
// component. Unlike the calculate methods it sends no signals of its own and records no check
// states.
void PackageManagerCore::componentsToInstallNeedsRecalculation()
{
    d->clearInstallerCalculator();
    d->clearUninstallerCalculator();

    const QList<Component *> marked = markedComponents();
    d->m_componentsToInstallCalculated = d->installerCalculator()->resolveComponentsToInstall(marked);
    const QList<Component *> ordered = d->installerCalculator()->orderedComponents();

    const QList<Component *> all = components(All);
    const QSet<Component *> markedSet(marked.cbegin(), marked.cend());
    QList<Component *> selectedForRemoval;
    for (Component *component : all) {
        // A component marked for installation is kept out of the removal list, so a request for
        // both does not feed both calculations directly.
        if (component->uninstallationRequested() && !markedSet.contains(component))
            selectedForRemoval.append(component);
    }
    d->uninstallerCalculator()->resolveComponentsToUninstall(selectedForRemoval);
    const QSet<Component *> toRemove = d->uninstallerCalculator()->resolvedComponents();

    // The order of these loops sets the priority. Every component first gets a keep action, then
    // removals overwrite it, then installs overwrite both, so a component found in both results
    // ends as Install.
    for (Component *component : all) {
        component->setInstallAction(component->isInstalled() ? ComponentModelHelper::KeepInstalled
                                                             : ComponentModelHelper::KeepUninstalled);
    }
    for (Component *component : toRemove)
        component->setInstallAction(ComponentModelHelper::Uninstall);
    for (Component *component : ordered)
        component->setInstallAction(ComponentModelHelper::Install);

    // Sizes are updated last, when the install actions are settled.
    for (Component *component : components(Root))
        component->updateUncompressedSize();
}

// ---- Sizes and space -----------------------------------------------------------

quint64 PackageManagerCore::requiredDiskSpace() const
{
    quint64 total = 0;
    for (const Component *component : d->installerCalculator()->orderedComponents())
        total += componentSize(component, QStringLiteral("UncompressedSize"));
    return total;
}

quint64 PackageManagerCore::requiredTemporaryDiskSpace() const
{
    // An installer that works offline only is taken to need no temporary space for packages.
    if (isInstaller() && isOfflineOnly())
        return 0;
    quint64 total = 0;
    for (const Component *component : d->installerCalculator()->orderedComponents())
        total += componentSize(component, QStringLiteral("CompressedSize"));
    return total;
}

bool PackageManagerCore::checkAvailableSpaceEnabled() const
{
    return d->m_checkAvailableSpace;
}

void PackageManagerCore::setCheckAvailableSpace(bool check)
{
    d->m_checkAvailableSpace = check;
}

namespace {

// Adds a reserve to a size: a tenth for small installations, otherwise a fixed 256 MiB. So 100 MiB
// becomes 110 MiB, and 1 GiB becomes 1.25 GiB.
quint64 withMargin(quint64 value, bool small)
{
    static constexpr quint64 largeMargin = 0x10000000; // 256 MiB
    if (small)
        return quint64(double(value) + double(value) * 0.1);
    return value + largeMargin;
}

// formatByteSize gets a signed value, so larger sizes are capped at its maximum instead of turning
// negative.
QString formatted(quint64 size)
{
    return formatByteSize(qint64(qMin<quint64>(size, quint64(std::numeric_limits<qint64>::max()))));
}

} // namespace

// Returns false, with the reason in message, when the space does not suffice. Otherwise it returns
// true, and message may carry a low space warning followed by the usage. If the target volume
// cannot be measured, it returns true and leaves message untouched.
bool PackageManagerCore::checkAvailableSpace(QString &message) const
{
    const quint64 requiredBase = requiredDiskSpace();
    // The installation size decides the kind of reserve for both values. With 1 GiB to install and
    // no temporary need, the temporary requirement still becomes 256 MiB; with 100 MiB to install
    // it would stay 0.
    const bool small = requiredBase < 0x10000000;
    quint64 required = withMargin(requiredBase, small);
    const quint64 tempRequired = withMargin(requiredTemporaryDiskSpace(), small);

    quint64 repositorySize = 0;
    if (createLocalRepositoryFromBinary() && isInstaller()) {
        repositorySize = quint64(QFileInfo(QCoreApplication::applicationFilePath()).size());
        // The size of the running binary is added after the reserve, so it gets no margin of its
        // own.
        required += repositorySize;
    }
    qDebug().noquote() << "Installation space required:" << formatted(required)
                       << "Temporary space required:" << formatted(tempRequired)
                       << "Local repository size:" << formatted(repositorySize);

    quint64 installAvailable = 0;
    if (d->m_checkAvailableSpace) {
        // A lookup set in m_volumeForPath takes the place of the real volume query.
        const auto volumeForPath = d->m_volumeForPath ? d->m_volumeForPath : &MountedVolume::forPath;
        const MountedVolume tempVolume = volumeForPath(QDir::tempPath());
        const MountedVolume targetVolume = volumeForPath(value(QStringLiteral("TargetDir")));
        // A negative free size counts as 0; cast directly to unsigned it would look like an
        // enormous amount of space.
        const quint64 tempAvailable = quint64(qMax<qint64>(0, tempVolume.freeBytes()));
        installAvailable = quint64(qMax<qint64>(0, targetVolume.freeBytes()));

        if (targetVolume.size() == 0 && installAvailable == 0) {
            qDebug().noquote().nospace() << "Cannot determine available space on device. Volume descriptor: "
                                         << targetVolume.volumeDescriptor() << ", Mount path: "
                                         << targetVolume.mountPath() << ". Continue silently.";
            return true;
        }

        if (tempVolume == targetVolume) {
            qDebug().noquote() << "Tmp and install directories are on the same volume. Volume mount point:"
                               << targetVolume.mountPath() << "Free space available:"
                               << formatted(installAvailable);
            // On one volume both needs have to fit together, and an exact fit is not enough: 110
            // MiB plus 11 MiB needs more than 121 MiB free. Past this test, the two separate
            // checks below also hold for the shared volume.
            if (installAvailable <= required + tempRequired) {
                message = tr("Not enough disk space to store temporary files and the installation. "
                             "%1 are available, while %2 are at least required.")
                              .arg(formatted(installAvailable), formatted(required + tempRequired));
                return false;
            }
        } else {
            qDebug().noquote() << "Tmp is on a different volume than the installation directory. Tmp volume "
                                  "mount point:" << tempVolume.mountPath() << "Free space available:"
                               << formatted(tempAvailable) << "Install volume mount point:"
                               << targetVolume.mountPath() << "Free space available:"
                               << formatted(installAvailable);
        }

        if (installAvailable < required) {
            message = tr("Not enough disk space to store all selected components! %1 are available "
                         "while %2 are at least required.").arg(formatted(installAvailable), formatted(required));
            return false;
        }
        if (tempAvailable < tempRequired) {
            message = tr("Not enough disk space to store temporary files! %1 are available while %2 "
                         "are at least required.").arg(formatted(tempAvailable), formatted(tempRequired));
            return false;
        }

        // The check above has ensured that the available space is at least the required space, so
        // this unsigned subtraction cannot wrap around.
        const quint64 remaining = installAvailable - required;
        // These cases only warn. On a 500 GiB volume, 4 GiB left is below one percent and gives
        // the first text. On an 8 GiB volume, 90 MiB left is above one percent, about 82 MiB, but
        // below 100 MiB and gives the second.
        if (double(remaining) < 0.01 * double(targetVolume.size())) {
            message = tr("The volume you selected for installation seems to have sufficient space for "
                         "installation, but there will be less than 1% of the volume's space available "
                         "afterwards.");
        } else if (remaining < 0x6400000) { // 100 MiB
            message = tr("The volume you selected for installation seems to have sufficient space for "
                         "installation, but there will be less than 100 MB available afterwards.");
        }
    }

    QString usage;
    // installAvailable is still 0 when the space check is turned off, and then the text without an
    // available amount is used. The amount shown is the plain installation size, without the
    // reserve or the local repository.
    if (PackageManagerCorePrivate::readInternalConfig(QStringLiteral("customInstaller"), false)
        && installAvailable != 0) {
        usage = tr("%1 Required, %2 Available.").arg(formatted(requiredDiskSpace()), formatted(installAvailable));
    } else {
        usage = tr("Installation will use %1 of disk space.").arg(formatted(requiredDiskSpace()));
    }
    // A warning already in message is kept in front of the usage; simplified removes the leading
    // blank when there is none.
    message = QString::fromLatin1("%1 %2").arg(message, usage).simplified();
    return true;
}

} // namespace Korvex
