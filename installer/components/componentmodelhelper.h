#ifndef KORVEX_COMPONENTMODELHELPER_H
#define KORVEX_COMPONENTMODELHELPER_H

#include <QHash>
#include <QList>
#include <QMetaType>
#include <QObject>
#include <QVariant>

namespace Korvex {

class Component;
class ComponentPrivate;

// The item data of one component in the selection tree, kept by role. Every
// component carries one as its second base.
class ComponentModelHelper
{
public:
    enum Roles {
        InstalledVersionRole = Qt::UserRole + 2,
        NewVersionRole = Qt::UserRole + 3,
        ReleaseDateRole = Qt::UserRole + 4,
        SizeRole = Qt::UserRole + 5,
        ExpandedRole = Qt::UserRole + 6,
        ActionRole = Qt::UserRole + 1,
        FlagsRole = 255
    };

    enum InstallAction {
        Install = 0,
        Uninstall = 1,
        KeepInstalled = 2,
        KeepUninstalled = 3,
        // Removed because the automatic dependencies it was installed for
        // are gone; the selection tree shows it like any other removal.
        AutodependUninstallation = 4
    };

    static constexpr int DefaultFlags = Qt::ItemIsSelectable | Qt::ItemIsUserCheckable
        | Qt::ItemIsEnabled;

    ComponentModelHelper();

    int childCount() const;
    Component *childAt(int index) const;
    QList<Component *> childItems() const;

    bool isEnabled() const;
    void setEnabled(bool enabled);
    bool isTristate() const;
    void setTristate(bool tristate);
    bool isCheckable() const;
    void setCheckable(bool checkable);
    bool isSelectable() const;
    void setSelectable(bool selectable);
    bool isExpandedByDefault() const;
    void setExpandedByDefault(bool expanded);

    InstallAction installAction() const;
    void setInstallAction(InstallAction action);

    Qt::ItemFlags flags() const;
    void setFlags(Qt::ItemFlags flags);

    Qt::CheckState checkState() const;
    void setCheckState(Qt::CheckState state);

    QVariant data(int role = Qt::UserRole + 1) const;
    void setData(const QVariant &value, int role = Qt::UserRole + 1);

protected:
    void setComponentPrivate(ComponentPrivate *componentPrivate);

private:
    void changeFlags(bool enable, Qt::ItemFlags flags);
    QList<Component *> shownChildren() const;

    QHash<int, QVariant> m_values;
    ComponentPrivate *m_componentPrivate = nullptr;
};

} // namespace Korvex

Q_DECLARE_METATYPE(Korvex::ComponentModelHelper::InstallAction)
Q_DECLARE_INTERFACE(Korvex::ComponentModelHelper, "ComponentModelHelper")

#endif // KORVEX_COMPONENTMODELHELPER_H
