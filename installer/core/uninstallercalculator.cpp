/*
 * Grows a set of components to remove, round by round, until a round finds nothing new. Each round
 * adds the pending components with their installed dependees, then scans the installed ones for
 * automatic dependencies that are no longer met; those it finds are marked and form the next
 * round. The set and the marks outlive the call, so a later call starts from both.
 */
#include "core/uninstallercalculator.h"

#include "components/component.h"
#include "core/packagemanagercore.h"
#include "foundation/utils.h"

namespace Korvex {

UninstallerCalculator::UninstallerCalculator(const QList<Component *> &installedComponents)
    : m_installedComponents(installedComponents)
{
}

void UninstallerCalculator::resolveComponentsToUninstall(const QList<Component *> &components)
{
    QList<Component *> pending = components;
    // This ends because a queued component is installed and not yet in the set, so each further
    // round enlarges the set.
    while (!pending.isEmpty()) {
        for (Component *component : qAsConst(pending))
            addComponentToUninstall(component);

        QList<Component *> automatic;
        for (Component *component : qAsConst(m_installedComponents)) {
            if (!component->isInstalled() || m_componentsToUninstall.contains(component))
                continue;
            QStringList names = PackageManagerCore::dependencyNames(component->autoDependencies());
            if (names.isEmpty()
                || names.first().compare(QLatin1String("script"), Qt::CaseInsensitive) == 0) {
                continue;
            }
            for (Component *provider : qAsConst(m_installedComponents)) {
                QStringList possibleNames = provider->value(QStringLiteral("Replaces"))
                    .split(commaSeparatorRegExp(), Qt::SkipEmptyParts);
                possibleNames.append(provider->name());
                for (const QString &possibleName : qAsConst(possibleNames)) {
                    Component *found = PackageManagerCore::componentByName(possibleName,
                                                                           m_installedComponents);
                    if (found && found->installAction() != ComponentModelHelper::AutodependUninstallation)
                        names.removeAll(possibleName);
                }
            }
            // One unmet name is enough. With "A,B" where A is found unmarked and B is not
            // installed, only A is struck out, B is left, and the component is queued.
            if (!names.isEmpty()) {
                automatic.append(component);
                component->setInstallAction(ComponentModelHelper::AutodependUninstallation);
            }
        }
        pending = automatic;
    }
}

void UninstallerCalculator::addComponentToUninstall(Component *component)
{
    if (!component || !component->isInstalled())
        return;
    const QList<Component *> dependees = component->packageManagerCore()
        ? component->packageManagerCore()->dependees(component) : QList<Component *>();
    QSet<Component *> remaining(dependees.cbegin(), dependees.cend());
    // Dependees that are already in the set were expanded when they went in, so they are not
    // walked again.
    remaining.subtract(m_componentsToUninstall);
    for (Component *dependee : qAsConst(remaining))
        addComponentToUninstall(dependee);
    m_componentsToUninstall.insert(component);
}

} // namespace Korvex
