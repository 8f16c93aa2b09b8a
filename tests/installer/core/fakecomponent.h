#ifndef FAKECOMPONENT_H
#define FAKECOMPONENT_H

#include "components/component.h"
#include "core/packagemanagercore.h"

#include <QStringList>

// A real component with only what the maintenance-tool writer reads: name,
// dependencies, values and whether it is to be installed (install action
// and check state).
class FakeComponent : public Korvex::Component
{
public:
    FakeComponent(Korvex::PackageManagerCore *core, const QString &name,
                  const QStringList &dependencies = QStringList(), bool install = true)
        : Korvex::Component(core)
    {
        setValue(QStringLiteral("Name"), name);
        if (!dependencies.isEmpty())
            setValue(QStringLiteral("Dependencies"), dependencies.join(QLatin1Char(',')));
        setInstallAction(install ? Install : KeepUninstalled);
        // Checked: the calculations select it for installation.
        setCheckState(install ? Qt::Checked : Qt::Unchecked);
    }
};

#endif // FAKECOMPONENT_H
