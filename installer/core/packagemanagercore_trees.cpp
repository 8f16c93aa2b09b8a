// The component lists of the core and the calculations over them: which
// components a run installs and removes, the summary shown before it, and
// the disk space it needs.

#include "core/packagemanagercore.h"
#include "core/packagemanagercore_p.h"

#include "components/component.h"
#include "core/installercalculator.h"
#include "core/uninstallercalculator.h"
#include "foundation/fileutils.h"
#include "foundation/volumes.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>

namespace Korvex {

// ---- Component lists -----------------------------------------------------------

QList<Component *> PackageManagerCore::components(int mask) const
{
    QList<Component *> result;
    const bool updater = isUpdater();
    for (const QPointer<Component> &component : qAsConst(d->m_components)) {
        if (!component)
            continue;
        const bool root = !component->parentComponent();
        if (root && (mask & Root))
            result.append(component.data());
        else if (!root && !updater && (mask & Descendants))
            result.append(component.data());
    }
    return result;
}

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

UninstallerCalculator *PackageManagerCorePrivate::uninstallerCalculator() const
{
    if (!m_uninstallerCalculator) {
        QList<Component *> installed;
        const QList<Component *> all = m_core->components(PackageManagerCore::All);
        for (const QString &name : m_core->localInstalledPackageNames()) {
            Component *component = PackageManagerCore::componentByName(
                PackageManagerCore::nameForLookup(name), all);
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

void PackageManagerCorePrivate::reapplyStoredCheckStates()
{
    if (m_coreCheckedHash.isEmpty())
        return;
    // Only components still in the tree: a rebuilt tree may have deleted the
    // recorded ones.
    const QList<Component *> alive = m_core->components(PackageManagerCore::All);
    for (auto it = m_coreCheckedHash.cbegin(); it != m_coreCheckedHash.cend(); ++it) {
        Component *component = it.key();
        if (!alive.contains(component))
            continue;
        component->setCheckState(it.value());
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

bool calculateInstallList(PackageManagerCorePrivate *d, PackageManagerCore *core)
{
    d->clearInstallerCalculator();
    const QList<Component *> marked = core->markedComponents();
    d->rememberCheckStates();
    d->m_componentsToInstallCalculated = d->installerCalculator()->resolveComponentsToInstall(marked);
    return d->m_componentsToInstallCalculated;
}

} // namespace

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
        const QList<Component *> ordered = d->installerCalculator()->orderedComponents();
        const QSet<Component *> toInstall(ordered.cbegin(), ordered.cend());
        QList<Component *> selected;
        for (Component *component : components(All)) {
            if (component->uninstallationRequested() && !toInstall.contains(component))
                selected.append(component);
        }
        d->clearUninstallerCalculator();
        d->rememberCheckStates();
        d->uninstallerCalculator()->resolveComponentsToUninstall(selected);
    }
    emit finishedCalculateComponentsToUninstall();
    return true;
}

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
        if (component->uninstallationRequested() && !markedSet.contains(component))
            selectedForRemoval.append(component);
    }
    d->uninstallerCalculator()->resolveComponentsToUninstall(selectedForRemoval);
    const QSet<Component *> toRemove = d->uninstallerCalculator()->resolvedComponents();

    for (Component *component : all) {
        component->setInstallAction(component->isInstalled() ? ComponentModelHelper::KeepInstalled
                                                             : ComponentModelHelper::KeepUninstalled);
    }
    for (Component *component : toRemove)
        component->setInstallAction(ComponentModelHelper::Uninstall);
    for (Component *component : ordered)
        component->setInstallAction(ComponentModelHelper::Install);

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
    if (isInstaller() && isOfflineOnly())
        return 0;
    quint64 total = 0;
    for (const Component *component : d->installerCalculator()->orderedComponents())
        total += componentSize(component, QStringLiteral("CompressedSize"));
    return total;
}

} // namespace Korvex
