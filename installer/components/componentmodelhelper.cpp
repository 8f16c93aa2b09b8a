/*
 * Stores one component's item data in a hash keyed by role, with typed accessors for flags, check
 * state and install action on top of data and setData. The accessors share that one store, so a
 * value set through setData under the matching role is what they read back. Child queries go to
 * the ComponentPrivate handed over in setComponentPrivate and find no children before that.
 * Nothing here emits a signal; telling the views is up to ComponentModel.
 */
#include "components/componentmodelhelper.h"

#include "components/component.h"
#include "components/component_p.h"
#include "components/componenthost.h"

namespace Korvex {

ComponentModelHelper::ComponentModelHelper()
{
    setCheckState(Qt::Unchecked);
    setFlags(Qt::ItemFlags(DefaultFlags));
}

void ComponentModelHelper::setComponentPrivate(ComponentPrivate *componentPrivate)
{
    m_componentPrivate = componentPrivate;
}

// The host's switch is read on each call, so row numbers can shift when it changes and a model
// must then be reset.
QList<Component *> ComponentModelHelper::shownChildren() const
{
    if (!m_componentPrivate)
        return QList<Component *>();
    if (m_componentPrivate->m_core && m_componentPrivate->m_core->virtualComponentsShown())
        return m_componentPrivate->m_allChildComponents;
    return m_componentPrivate->m_childComponents;
}

int ComponentModelHelper::childCount() const
{
    return shownChildren().count();
}

Component *ComponentModelHelper::childAt(int index) const
{
    const QList<Component *> children = shownChildren();
    if (index < 0 || index >= children.count())
        return nullptr;
    return children.at(index);
}

// Lists descendants depth first, each child directly before its own descendants; the component
// itself is not included.
QList<Component *> ComponentModelHelper::childItems() const
{
    QList<Component *> result;
    for (Component *child : shownChildren()) {
        result.append(child);
        result += child->childItems();
    }
    return result;
}

bool ComponentModelHelper::isEnabled() const
{
    return flags() & Qt::ItemIsEnabled;
}

void ComponentModelHelper::setEnabled(bool enabled)
{
    changeFlags(enabled, Qt::ItemIsEnabled);
}

bool ComponentModelHelper::isTristate() const
{
    return flags() & Qt::ItemIsAutoTristate;
}

void ComponentModelHelper::setTristate(bool tristate)
{
    changeFlags(tristate, Qt::ItemIsAutoTristate);
}

bool ComponentModelHelper::isCheckable() const
{
    return flags() & Qt::ItemIsUserCheckable;
}

void ComponentModelHelper::setCheckable(bool checkable)
{
    if (checkable && !isCheckable()) {
        // A check box without a state would show nothing sensible.
        if (!m_values.value(Qt::CheckStateRole).isValid())
            setCheckState(Qt::Unchecked);
    }
    changeFlags(checkable, Qt::ItemIsUserCheckable);
}

bool ComponentModelHelper::isSelectable() const
{
    return flags() & Qt::ItemIsSelectable;
}

void ComponentModelHelper::setSelectable(bool selectable)
{
    changeFlags(selectable, Qt::ItemIsSelectable);
}

bool ComponentModelHelper::isExpandedByDefault() const
{
    return m_values.value(ExpandedRole).toBool();
}

void ComponentModelHelper::setExpandedByDefault(bool expanded)
{
    setData(expanded, ExpandedRole);
}

// A missing, non-numeric or out-of-range value falls back to Install; a stored 7, for example,
// lies above the highest action, 4.
ComponentModelHelper::InstallAction ComponentModelHelper::installAction() const
{
    bool ok = false;
    const int action = m_values.value(ActionRole).toInt(&ok);
    if (!ok || action < Install || action > AutodependUninstallation)
        return Install;
    return InstallAction(action);
}

void ComponentModelHelper::setInstallAction(InstallAction action)
{
    setData(int(action), ActionRole);
}

// Flags are kept as an int under FlagsRole, and a missing entry counts as DefaultFlags.
Qt::ItemFlags ComponentModelHelper::flags() const
{
    const QVariant value = m_values.value(FlagsRole);
    return Qt::ItemFlags(value.isValid() ? value.toInt() : int(DefaultFlags));
}

void ComponentModelHelper::setFlags(Qt::ItemFlags flags)
{
    setData(int(flags), FlagsRole);
}

Qt::CheckState ComponentModelHelper::checkState() const
{
    // A missing value converts to 0, which is Qt::Unchecked.
    return Qt::CheckState(m_values.value(Qt::CheckStateRole).toInt());
}

void ComponentModelHelper::setCheckState(Qt::CheckState state)
{
    setData(int(state), Qt::CheckStateRole);
}

QVariant ComponentModelHelper::data(int role) const
{
    // Edit and display share one entry, here and in setData, so edited text is what gets
    // displayed.
    if (role == Qt::EditRole)
        role = Qt::DisplayRole;
    return m_values.value(role);
}

void ComponentModelHelper::setData(const QVariant &value, int role)
{
    if (role == Qt::EditRole)
        role = Qt::DisplayRole;
    m_values.insert(role, value);
}

// Changes only the given bits: clearing ItemIsUserCheckable (16) from the default 49 leaves 33,
// selectable and enabled.
void ComponentModelHelper::changeFlags(bool enable, Qt::ItemFlags itemFlags)
{
    Qt::ItemFlags current = flags();
    if (enable)
        current |= itemFlags;
    else
        current &= ~itemFlags;
    setFlags(current);
}

} // namespace Korvex
