/*
 * Builds the install order depth first: a component is appended only once its dependencies have
 * been dealt with, and passes over all components then add the automatic ones until a pass finds
 * none. The set of names to install is shared by every step; it prevents double entries, feeds the
 * automatic conditions and grows together with the ordered list. Reasons are noted on the way and
 * later serve the texts shown for each component. A false result ends the calculation at once,
 * with the explanation in the error text and the list only partly filled.
 */
#include "core/installercalculator.h"

#include "components/component.h"
#include "core/packagemanagercore.h"
#include "foundation/settings.h"
#include "metadata/updatefinder.h"

#include <QDebug>
#include <QRegularExpression>

namespace Korvex {

// Several components may share a name, for instance in different versions, so the index keeps a
// list per name, in the order given.
InstallerCalculator::InstallerCalculator(const QList<Component *> &allComponents)
    : m_allComponents(allComponents)
{
    for (Component *component : allComponents)
        m_componentsByName[component->name()].append(component);
}

// The name may carry a version requirement. Without one the first component of that name is taken,
// with one the first whose version matches; an empty name, an unknown one or no match gives null.
Component *InstallerCalculator::componentByName(const QString &name) const
{
    if (name.isEmpty())
        return nullptr;
    const QPair<QString, QString> required = PackageManagerCore::splitNameAndVersion(name);
    const QList<Component *> candidates = m_componentsByName.value(required.first);
    if (required.second.isEmpty())
        return candidates.value(0);
    for (Component *candidate : candidates) {
        if (PackageManagerCore::versionMatches(candidate->value(QStringLiteral("Version")), required.second))
            return candidate;
    }
    return nullptr;
}

bool InstallerCalculator::resolveComponentsToInstall(const QList<Component *> &components)
{
    QList<Component *> pending = components;
    while (!pending.isEmpty()) {
        QList<Component *> withDependencies;
        for (Component *component : qAsConst(pending)) {
            // Catches a component that an earlier step already listed, such as one without
            // dependencies that appears twice in the selection.
            if (m_toInstallComponentIds.contains(component->name())) {
                const QString message = recursionMessage(component);
                qWarning().noquote() << message;
                m_errorText.append(message);
                return false;
            }
            // Components without dependencies go first and get no reason here. If A needs B and
            // both are selected, B is listed in this loop, and A later finds it there instead of
            // adding it as a dependency.
            if (component->dependencies().isEmpty())
                addToInstallList(component, QString());
            else
                withDependencies.append(component);
        }
        for (Component *component : qAsConst(withDependencies)) {
            if (!resolveComponent(component, QString()))
                return false;
        }

        // Automatic additions may bring their own dependencies and trigger
        // further automatic additions: go round until nothing more comes.
        QList<Component *> automatic;
        // Each pass tests against the names gathered so far. With A listed, B automatic on A and C
        // automatic on B, the first pass finds B and the next one C.
        for (Component *component : qAsConst(m_allComponents)) {
            if ((!component->isInstalled() || component->updateRequested())
                && !m_toInstallComponentIds.contains(component->name())
                && component->isAutoDependOn(m_toInstallComponentIds)) {
                automatic.append(component);
                recordInstallReason(component, AddedAutomatically);
            }
        }
        pending = automatic;
    }
    return true;
}

// Recurses into each dependency that is missing or needs an update before adding the component
// itself. An installed dependency with nothing to update is passed over, and its own dependencies
// are not examined.
bool InstallerCalculator::resolveComponent(Component *component, const QString &version)
{
    // Splits a leading operator from the version: ">=1.2" yields "1.2" as the second capture. Text
    // without an operator does not match and is used as it is.
    static const QRegularExpression operatorAndVersion(
        QRegularExpression::anchoredPattern(QStringLiteral("([<=>]+)(.*)")));

    QString requiredVersion = version;
    const QStringList declared = component->dependencies();
    // The set drops repeated entries but has no defined order, so only dependency before dependent
    // can be relied on, not the order among siblings.
    const QSet<QString> dependencies(declared.cbegin(), declared.cend());
    for (const QString &dependencyName : dependencies) {
        Component *dependency = componentByName(dependencyName);
        if (!dependency) {
            const QString message = tr("Cannot find missing dependency \"%1\" for \"%2\".")
                                        .arg(dependencyName, component->name());
            qWarning().noquote() << message;
            m_errorText.append(message);
            ComponentHost *core = component->packageManagerCore();
            // Where unstable components are allowed, the component is marked and stays in the
            // calculation with its other dependencies. The message remains in the error text even
            // so, which means a text alone is no proof of failure.
            if (core && core->settings().allowUnstableComponents()) {
                component->setUnstable(Component::MissingDependency, message);
                continue;
            }
            return false;
        }

        bool updateRequired = false;
        const QString requirement = PackageManagerCore::splitNameAndVersion(dependencyName).second;
        QString installedVersion = dependency->value(QStringLiteral("InstalledVersion"));
        if (!requirement.isEmpty() && !installedVersion.isEmpty()) {
            QString required = requirement;
            QRegularExpressionMatch match = operatorAndVersion.match(installedVersion);
            if (match.hasMatch())
                installedVersion = match.captured(2);
            match = operatorAndVersion.match(required);
            if (match.hasMatch())
                required = match.captured(2);
            // A requirement of ">=2.0" against an installed "1.5" compares 2.0 with 1.5 and asks
            // for an update; an installed "2.0" does not.
            if (Lumet::compareVersion(required, installedVersion) >= 1) {
                updateRequired = true;
                requiredVersion = required;
            }
        }

        if (!dependency->isInstalled() || dependency->updateRequested() || updateRequired) {
            if (m_toInstallComponentIds.contains(dependency->name())
                || m_toInstallComponentIds.contains(component->name())) {
                continue;
            }
            // Kept per component, so two components sharing a dependency are no cycle. With A
            // needing B and B needing A, the second visit to A finds B already noted and stops the
            // recursion. The reference must not be used after the recursive call, which may insert
            // into the same hash.
            QSet<const Component *> &visited = m_visitedDependencies[component];
            if (visited.contains(dependency)) {
                const QString message = recursionMessage(component);
                qWarning().noquote() << message;
                m_errorText = message;
                return false;
            }
            visited.insert(dependency);
            recordInstallReason(dependency, AddedAsDependency, component->name());
            if (!resolveComponent(dependency, requiredVersion))
                return false;
        }
    }

    if (!m_toInstallComponentIds.contains(component->name())) {
        addToInstallList(component, requiredVersion);
        recordInstallReason(component, DependenciesResolved);
    }
    return true;
}

// A component that is installed and has no update requested enters neither the list nor the set,
// which keeps the two in step.
void InstallerCalculator::addToInstallList(Component *component, const QString &version)
{
    if (!component->isInstalled(version) || component->updateRequested()) {
        m_orderedComponentsToInstall.append(component);
        m_toInstallComponentIds.insert(component->name());
    }
}

// The first reason wins: a component noted as automatic keeps that when its resolved dependencies
// are reported later.
void InstallerCalculator::recordInstallReason(const Component *component, InstallReason reason,
                                              const QString &referencedComponent)
{
    if (!m_installReasons.contains(component->name()))
        m_installReasons.insert(component->name(), qMakePair(reason, referencedComponent));
}

// Having no entry is itself an answer: the component was selected and had no dependencies to
// resolve.
InstallerCalculator::InstallReason InstallerCalculator::installReasonType(const Component *component) const
{
    return m_installReasons.value(component->name(),
                                  qMakePair(SelectedWithoutDependencies, QString())).first;
}

// Empty for every reason but AddedAsDependency, the only one recorded with a reference.
QString InstallerCalculator::installReasonReference(const Component *component) const
{
    return m_installReasons.value(component->name()).second;
}

QString InstallerCalculator::installReasonText(const Component *component) const
{
    switch (installReasonType(component)) {
    case AddedAutomatically:
        return tr("Components added as automatic dependencies:");
    case AddedAsDependency:
        return tr("Components added as dependency for \"%1\":").arg(installReasonReference(component));
    case DependenciesResolved:
        return tr("Components that have resolved dependencies:");
    case SelectedWithoutDependencies:
        break;
    }
    return tr("Selected components without dependencies:");
}

// The reason quoted is the first one recorded. In the cycle of A and B above, starting from A, the
// message names A as added as a dependency for "B".
QString InstallerCalculator::recursionMessage(const Component *component) const
{
    return tr("Recursion detected, component \"%1\" already added with reason: \"%2\"")
        .arg(component->name(), installReasonText(component));
}

} // namespace Korvex
