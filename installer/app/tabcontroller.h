#ifndef TABCONTROLLER_H
#define TABCONTROLLER_H

#include "foundation/settings.h"

#include <QObject>
#include <QScopedPointer>

namespace Korvex {
class PackageManagerCore;
class PackageManagerGui;
}

// Shows the wizard, keeps its settings button in step with the page, opens
// the settings dialog and starts the wizard over after a restart. Writes the
// maintenance tool at every restart and when it goes.
class TabController : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(TabController)

public:
    explicit TabController(QObject *parent = nullptr);
    ~TabController() override;

    void setManager(Korvex::PackageManagerCore *core);
    void setControlScript(const QString &script);
    void setGui(Korvex::PackageManagerGui *gui);
    Korvex::PackageManagerGui *gui() const;

public Q_SLOTS:
    int init();

private Q_SLOTS:
    void restartWizard();
    void onSettingsButtonClicked();
    void onCurrentIdChanged(int newId);
    void onNetworkSettingsChanged(Korvex::Settings settings);

private:
    class Private;
    QScopedPointer<Private> d;
};

#endif // TABCONTROLLER_H
