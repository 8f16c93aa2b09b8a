#ifndef KORVEX_INSTALLERCALCULATOR_H
#define KORVEX_INSTALLERCALCULATOR_H

#include <QCoreApplication>
#include <QHash>
#include <QList>
#include <QPair>
#include <QSet>
#include <QString>

namespace Korvex {

class Component;

// Turns the selected components into the ordered list to install: missing
// dependencies before the components needing them, automatic dependencies
// whose conditions hold, and why each one is there. Results accumulate, so
// every new calculation takes a fresh calculator.
class InstallerCalculator
{
    Q_DECLARE_TR_FUNCTIONS(InstallerCalculator)

public:
    enum InstallReason {
        AddedAutomatically = 0,
        AddedAsDependency = 1,
        DependenciesResolved = 2,
        SelectedWithoutDependencies = 3
    };

    explicit InstallerCalculator(const QList<Component *> &allComponents);

    bool resolveComponentsToInstall(const QList<Component *> &components);
    QList<Component *> orderedComponents() const { return m_orderedComponentsToInstall; }
    QString errorText() const { return m_errorText; }

    InstallReason installReasonType(const Component *component) const;
    QString installReasonReference(const Component *component) const;
    QString installReasonText(const Component *component) const;

private:
    bool resolveComponent(Component *component, const QString &version);
    void addToInstallList(Component *component, const QString &version);
    void recordInstallReason(const Component *component, InstallReason reason,
                             const QString &referencedComponent = QString());
    QString recursionMessage(const Component *component) const;
    // PackageManagerCore::componentByName over the calculator's components,
    // through an index: the recalculation runs on every click.
    Component *componentByName(const QString &name) const;

    QList<Component *> m_allComponents;
    QHash<QString, QList<Component *>> m_componentsByName;
    QHash<const Component *, QSet<const Component *>> m_visitedDependencies;
    QSet<QString> m_toInstallComponentIds;
    QString m_errorText;
    QList<Component *> m_orderedComponentsToInstall;
    QHash<QString, QPair<InstallReason, QString>> m_installReasons;
};

} // namespace Korvex

#endif // KORVEX_INSTALLERCALCULATOR_H
