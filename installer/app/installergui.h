#ifndef INSTALLERGUI_H
#define INSTALLERGUI_H

#include "app/packagemanagergui.h"

// The installer's wizard: the standard pages, or the custom introduction.
class InstallerGui : public Korvex::PackageManagerGui
{
    Q_OBJECT
    Q_DISABLE_COPY(InstallerGui)

public:
    explicit InstallerGui(Korvex::PackageManagerCore *core);
};

// The maintenance tool's wizard for updating, adding or removing components
// and uninstalling.
class MaintenanceGui : public Korvex::PackageManagerGui
{
    Q_OBJECT
    Q_DISABLE_COPY(MaintenanceGui)

public:
    explicit MaintenanceGui(Korvex::PackageManagerCore *core);

    bool hasValidRepository() const;

private Q_SLOTS:
    void updateRestartPage();
};

#endif // INSTALLERGUI_H
