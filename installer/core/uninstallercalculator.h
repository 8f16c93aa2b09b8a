#ifndef KORVEX_UNINSTALLERCALCULATOR_H
#define KORVEX_UNINSTALLERCALCULATOR_H

#include <QList>
#include <QSet>

namespace Korvex {

class Component;

// Turns the components chosen for removal into everything that has to go
// with them: installed dependees, and installed components whose automatic
// dependencies would no longer be met. Results accumulate.
class UninstallerCalculator
{
public:
    explicit UninstallerCalculator(const QList<Component *> &installedComponents);

    void resolveComponentsToUninstall(const QList<Component *> &components);
    QSet<Component *> resolvedComponents() const { return m_componentsToUninstall; }

private:
    void addComponentToUninstall(Component *component);

    QList<Component *> m_installedComponents;
    QSet<Component *> m_componentsToUninstall;
};

} // namespace Korvex

#endif // KORVEX_UNINSTALLERCALCULATOR_H
