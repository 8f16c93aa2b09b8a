/*
 * Presents the component tree to Qt views and applies check state changes to it. setRootComponents
 * filters the roots and ends a model reset, whose signal runs slotModelReset to settle the
 * parents' states and record the default selection. Later changes enter through setData or
 * setCheckedState and pass through propagateCheckState, which writes to the components and moves
 * them between the current sets. updateModelState then compares those sets with the recorded
 * default. Lookups by name use a cache that lives until the next setRootComponents call, so the
 * tree's shape must not change without such a call.
 */
#include "components/componentmodel.h"

#include "components/component.h"
#include "components/componenthost.h"

#include <QColor>
#include <QIcon>
#include <QMultiMap>

namespace Korvex {

namespace {
const QHash<int, QIcon> &actionIcons()
{
    // Built on the first call rather than at program load, because icons need an existing
    // application object.
    static const QHash<int, QIcon> icons = {
        { ComponentModelHelper::Install, QIcon(QStringLiteral(":/install.png")) },
        { ComponentModelHelper::Uninstall, QIcon(QStringLiteral(":/uninstall.png")) },
        { ComponentModelHelper::KeepInstalled, QIcon(QStringLiteral(":/keepinstalled.png")) },
        { ComponentModelHelper::KeepUninstalled, QIcon(QStringLiteral(":/keepuninstalled.png")) },
    };
    return icons;
}

ComponentModel::ModelState fromFlag(ComponentModel::ModelStateFlag flag)
{
    return ComponentModel::ModelState(flag);
}
} // namespace

ComponentModel::ComponentModel(int columns, ComponentHost *core)
    : QAbstractItemModel(core ? core->hostObject() : nullptr)
    , m_core(core)
    , m_modelState(fromFlag(DefaultChecked))
    , m_headerData(qMax(0, columns))
{
    // Registered under their full names so that queued connections can carry these types as signal
    // arguments.
    qRegisterMetaType<Korvex::ComponentModel::ModelStateFlag>(
        "Korvex::ComponentModel::ModelStateFlag");
    qRegisterMetaType<Korvex::ComponentModel::ModelState>("Korvex::ComponentModel::ModelState");
    qRegisterMetaType<Korvex::ComponentModelHelper::InstallAction>(
        "Korvex::ComponentModelHelper::InstallAction");
    // All three keys exist from the start, because updateModelState compares the two hashes as a
    // whole and a missing key would differ from an empty set.
    for (int state : { Qt::Checked, Qt::Unchecked, Qt::PartiallyChecked })
        m_initialCheckedState.insert(state, QSet<Component *>());
    m_currentCheckedState = m_initialCheckedState;
    // Connected before outside receivers can be, so with direct connections the check sets are
    // already filled when a view handles modelReset.
    connect(this, &QAbstractItemModel::modelReset, this, &ComponentModel::slotModelReset);
}

ComponentModel::~ComponentModel() = default;

// The index must come from this model: index() stores a Component pointer in it, and the cast back
// from void * is valid for exactly that type.
Component *ComponentModel::componentFromIndex(const QModelIndex &index) const
{
    if (!index.isValid())
        return nullptr;
    return static_cast<Component *>(index.internalPointer());
}

// Each index carries its component in the internal pointer. A valid parent is asked for its shown
// child at the row, while an invalid parent means the top level and selects from m_rootComponents.
QModelIndex ComponentModel::index(int row, int column, const QModelIndex &parent) const
{
    if (row < 0 || column < 0)
        return QModelIndex();
    if (parent.isValid()) {
        if (Component *parentComponent = componentFromIndex(parent)) {
            if (row >= rowCount(parent) || column >= columnCount())
                return QModelIndex();
            if (Component *child = parentComponent->childAt(row))
                return createIndex(row, column, child);
            return QModelIndex();
        }
    }
    if (row < m_rootComponents.count())
        return createIndex(row, column, m_rootComponents.at(row));
    return QModelIndex();
}

// The parent is found by name, so names must be unique within the shown tree. The result lies in
// column 0, as the cache stores no other column, and a root or an uncached parent gives an invalid
// index.
QModelIndex ComponentModel::parent(const QModelIndex &child) const
{
    if (Component *component = componentFromIndex(child)) {
        if (Component *parentComponent = component->parentComponent())
            return indexFromComponentName(parentComponent->name());
    }
    return QModelIndex();
}

int ComponentModel::rowCount(const QModelIndex &parent) const
{
    if (Component *component = componentFromIndex(parent))
        return component->childCount();
    if (parent.isValid() && parent.column() > 0)
        return 0;
    return m_rootComponents.count();
}

int ComponentModel::columnCount(const QModelIndex &) const
{
    return m_headerData.size();
}

Qt::ItemFlags ComponentModel::flags(const QModelIndex &index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    if (Component *component = componentFromIndex(index))
        return component->flags();
    return Qt::ItemFlags(ComponentModelHelper::DefaultFlags);
}

QVariant ComponentModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (section >= 0 && section < columnCount() && orientation == Qt::Horizontal
        && role == Qt::DisplayRole) {
        return m_headerData.at(section);
    }
    return QVariant();
}

bool ComponentModel::setHeaderData(int section, Qt::Orientation orientation,
    const QVariant &value, int role)
{
    if (section >= 0 && section < columnCount() && orientation == Qt::Horizontal
        && (role == Qt::DisplayRole || role == Qt::EditRole)) {
        m_headerData[section] = value;
        emit headerDataChanged(orientation, section, section);
        return true;
    }
    return false;
}

QVariant ComponentModel::data(const QModelIndex &index, int role) const
{
    Component *component = componentFromIndex(index);
    if (!component)
        return QVariant();

    // Column 0 is the component itself with its check box; the other columns return nothing for
    // the check state, so a row gets one box at most.
    if (index.column() > 0) {
        if (role == Qt::CheckStateRole)
            return QVariant();
        if (index.column() == 1) {
            const int action = component->installAction();
            if (role == Qt::DecorationRole)
                return actionIcons().value(action);
            if (role == Qt::ToolTipRole) {
                switch (action) {
                case ComponentModelHelper::Install:
                    return tr("Component is marked for installation.");
                case ComponentModelHelper::Uninstall:
                    return tr("Component is marked for uninstallation.");
                case ComponentModelHelper::KeepInstalled:
                    return tr("Component is installed.");
                case ComponentModelHelper::KeepUninstalled:
                    return tr("Component is not installed.");
                default:
                    return QString();
                }
            }
            return QVariant();
        }
        // The column number selects the role: column 2 reads Qt::UserRole + 2, which is
        // InstalledVersionRole, and column 5 reads SizeRole. Reordering the columns or the Roles
        // enum therefore changes what is displayed.
        if (role == Qt::DisplayRole || role == Qt::EditRole || role == Qt::ToolTipRole)
            return component->data(Qt::UserRole + index.column());
    }

    if (role == Qt::CheckStateRole) {
        // An invalid value makes views draw no check box. Components with automatic dependencies
        // and unstable ones are also skipped by propagateCheckState, so a box would offer a choice
        // that has no effect.
        if (!component->isCheckable() || !component->autoDependencies().isEmpty()
            || component->isUnstable()) {
            return QVariant();
        }
        return component->checkState();
    }
    if (role == ComponentModelHelper::ExpandedRole)
        return component->isExpandedByDefault();
    if (role == Qt::ForegroundRole && component->isUnstable())
        return QColor(Qt::darkGray);
    return component->data(role);
}

bool ComponentModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    Component *component = componentFromIndex(index);
    if (!component)
        return false;

    if (role == Qt::CheckStateRole) {
        if (index.column() != 0)
            return false;
        // The descendants go in with the component, since a tristate parent takes its state from
        // its children and would not follow the click otherwise.
        QSet<Component *> nodes;
        for (Component *child : component->childItems())
            nodes.insert(child);
        nodes.insert(component);

        // A request for the partial state acts as a toggle: a checked component becomes unchecked,
        // while an unchecked or partially checked one becomes checked.
        Qt::CheckState state = Qt::CheckState(value.toInt());
        if (state == Qt::PartiallyChecked)
            state = component->checkState() == Qt::Checked ? Qt::Unchecked : Qt::Checked;
        const QSet<QModelIndex> changed = propagateCheckState(nodes, state);
        for (const QModelIndex &changedIndex : changed) {
            emit dataChanged(changedIndex, changedIndex);
            emit checkStateChanged(changedIndex);
        }
        updateModelState();
        return true;
    }

    // Other roles are stored in the component directly and leave the check sets and the model
    // state alone.
    component->setData(value, role);
    emit dataChanged(index, index);
    return true;
}

// Partially checked parents are not part of the result, as they are kept in a set of their own.
QSet<Component *> ComponentModel::checked() const
{
    return m_currentCheckedState.value(Qt::Checked);
}

QSet<Component *> ComponentModel::uncheckableComponents() const
{
    return m_uncheckable;
}

ComponentModel::ModelState ComponentModel::checkedState() const
{
    return m_modelState;
}

// The cache is filled on the first lookup after a reset. An unknown name, or a component that is
// not shown, gives an invalid index.
QModelIndex ComponentModel::indexFromComponentName(const QString &name) const
{
    if (m_indexByNameCache.isEmpty()) {
        for (int i = 0; i < m_rootComponents.count(); ++i)
            fillIndexCache(m_rootComponents.at(i), index(i, 0, QModelIndex()));
    }
    return m_indexByNameCache.value(name);
}

void ComponentModel::fillIndexCache(Component *component, const QModelIndex &componentIndex) const
{
    // Two components with the same name would share one entry, and the one visited last would win.
    m_indexByNameCache.insert(component->name(), QPersistentModelIndex(componentIndex));
    for (int i = 0; i < component->childCount(); ++i)
        fillIndexCache(component->childAt(i), index(i, 0, componentIndex));
}

// Only the three whole-tree states can be requested; PartiallyChecked describes a result and is
// ignored here. Signals go out after all components have been updated, so receivers don't see a
// half-applied selection.
void ComponentModel::setCheckedState(ComponentModel::ModelStateFlag state)
{
    QSet<QModelIndex> changed;
    switch (state) {
    case AllChecked:
        changed = propagateCheckState(m_currentCheckedState.value(Qt::Unchecked), Qt::Checked);
        break;
    case AllUnchecked:
        changed = propagateCheckState(m_currentCheckedState.value(Qt::Checked), Qt::Unchecked);
        break;
    case DefaultChecked:
        // Everything is unchecked first, then the recorded default is checked again; in the
        // reverse order the default would be wiped out. A component touched by both passes counts
        // as changed even if it ends where it began.
        changed = propagateCheckState(m_currentCheckedState.value(Qt::Checked), Qt::Unchecked);
        changed.unite(propagateCheckState(m_initialCheckedState.value(Qt::Checked), Qt::Checked));
        break;
    default:
        return;
    }
    if (changed.isEmpty())
        return;
    announce(changed);
    updateModelState();
}

void ComponentModel::announce(const QSet<QModelIndex> &changed)
{
    for (const QModelIndex &changedIndex : changed) {
        emit dataChanged(changedIndex, changedIndex);
        emit checkStateChanged(changedIndex);
    }
}

// Components pass through here on every rebuild, and without the m_connected test each pass would
// add another connection and so another rebuild per signal.
void ComponentModel::connectVirtualState(Component *component)
{
    if (m_connected.contains(component))
        return;
    m_connected.insert(component);
    connect(component, &Component::virtualStateChanged, this,
        &ComponentModel::onVirtualStateChanged);
    // Forgetting a destroyed component lets a new one allocated at the same address be connected.
    // Only the pointer value is used, as the object is already being torn down.
    connect(component, &QObject::destroyed, this, [this, component] {
        m_connected.remove(component);
    });
}

// The old sets, roots and cached indexes are dropped inside the reset, before the new roots go in.
// Null entries in the list are skipped.
void ComponentModel::setRootComponents(QList<Component *> rootComponents)
{
    beginResetModel();
    m_uncheckable.clear();
    m_indexByNameCache.clear();
    m_rootComponents.clear();
    m_modelState = fromFlag(DefaultChecked);

    for (int state : { Qt::Checked, Qt::Unchecked, Qt::PartiallyChecked })
        m_initialCheckedState.insert(state, QSet<Component *>());
    m_currentCheckedState = m_initialCheckedState;

    for (Component *component : rootComponents) {
        if (!component)
            continue;
        // Roots that the next test filters out are connected too, because a change of their
        // virtual state must bring them into the tree.
        connectVirtualState(component);
        if (m_core->isUpdater() || m_core->virtualComponentsShown() || !component->isVirtual())
            m_rootComponents.append(component);
    }
    // Emits modelReset, which runs slotModelReset; the check sets stay empty until then.
    endResetModel();
}

// Runs in two passes: the first collects the checked components and lets their ancestors settle,
// the second records the settled states as the default. Recording earlier would make the derived
// parent states look like user changes.
void ComponentModel::slotModelReset()
{
    QList<Component *> components = m_rootComponents;
    // In an updater only the roots are collected here; otherwise all their shown descendants are
    // too.
    if (!m_core->isUpdater()) {
        for (Component *root : qAsConst(m_rootComponents))
            components += root->childItems();
    }

    QSet<Component *> checkedComponents;
    for (Component *component : qAsConst(components)) {
        if (component->checkState() == Qt::Checked)
            checkedComponents.insert(component);
        connectVirtualState(component);
    }
    // Brings tristate ancestors of the checked components in line.
    propagateCheckState(checkedComponents, Qt::Checked);

    for (Component *component : qAsConst(components)) {
        if (!component->isCheckable())
            m_uncheckable.insert(component);
        m_initialCheckedState[component->checkState()].insert(component);
    }
    // This replaces whatever propagateCheckState put into the current sets above, so both hashes
    // start out equal.
    m_currentCheckedState = m_initialCheckedState;
    updateModelState();
}

// Rebuilds the tree from the host's parentless components. Check states live in the components and
// survive this, but slotModelReset then records them as the new default.
void ComponentModel::onVirtualStateChanged()
{
    QList<Component *> roots;
    for (Component *component : m_core->components()) {
        if (!component->parentComponent())
            roots.append(component);
    }
    setRootComponents(roots);
}

// Derives the flags from the sets. With A checked and B unchecked by default, the untouched model
// gives DefaultChecked (0x04); checking B gives AllChecked (0x01) alone, and swapping the two
// gives PartiallyChecked (0x08). Flags can combine: an untouched default with everything checked
// gives 0x05, and an empty model gives 0x07.
void ComponentModel::updateModelState()
{
    m_modelState = fromFlag(DefaultChecked);
    if (m_initialCheckedState != m_currentCheckedState)
        m_modelState = fromFlag(PartiallyChecked);

    if (m_currentCheckedState.value(Qt::Checked).isEmpty()
        && m_currentCheckedState.value(Qt::PartiallyChecked).isEmpty()) {
        m_modelState &= ~ModelState(PartiallyChecked);
        m_modelState |= AllUnchecked;
    }
    if (m_currentCheckedState.value(Qt::Unchecked).isEmpty()
        && m_currentCheckedState.value(Qt::PartiallyChecked).isEmpty()) {
        m_modelState &= ~ModelState(PartiallyChecked);
        m_modelState |= AllChecked;
    }
    emit checkStateChanged(m_modelState);

    // Reports column 0 of every shown component, including those whose check state did not change,
    // so the cost grows with the whole tree.
    for (Component *root : qAsConst(m_rootComponents)) {
        QModelIndex rootIndex = indexFromComponentName(root->name());
        emit dataChanged(rootIndex, rootIndex);
        for (Component *child : root->childItems()) {
            const QModelIndex childIndex = indexFromComponentName(child->name());
            emit dataChanged(childIndex, childIndex);
        }
    }
}

QSet<QModelIndex> ComponentModel::propagateCheckState(const QSet<Component *> &components,
    Qt::CheckState state)
{
    // Every given component with its ancestors, keyed by name: a child's
    // name extends its parent's, so walking the names backwards handles
    // children before their parents.
    QMultiMap<QString, Component *> nodes;
    for (Component *component : components) {
        // The walk stops at a node already collected, since its ancestors were added with it. The
        // pointer is compared as well as the name because the map may hold several nodes under one
        // name.
        for (Component *node = component; node; node = node->parentComponent()) {
            if (nodes.contains(node->name()) && nodes.values(node->name()).contains(node))
                break;
            nodes.insert(node->name(), node);
        }
    }

    QSet<QModelIndex> changed;
    const QList<Component *> ordered = nodes.values();
    for (int i = ordered.count() - 1; i >= 0; --i) {
        Component *node = ordered.at(i);
        // A component that is not checkable is left alone, unless its "Checkable" value reads
        // "false" in any letter case; such a component still follows the requested state.
        if (!node->isCheckable()
            && node->value(QStringLiteral("Checkable"), QStringLiteral("true")).toLower()
                != QLatin1String("false")) {
            continue;
        }
        if (!node->isEnabled() || !node->autoDependencies().isEmpty() || node->isUnstable())
            continue;

        // For a tristate node the requested state is ignored and the children decide: one checked
        // and one unchecked child give PartiallyChecked, as does a single partially checked child.
        // This relies on the children having been handled earlier in the loop.
        Qt::CheckState newState = state;
        if (node->isTristate()) {
            bool allChecked = node->childCount() > 0;
            bool allUnchecked = node->childCount() > 0;
            for (int c = 0; c < node->childCount(); ++c) {
                const Qt::CheckState childState = node->childAt(c)->checkState();
                allChecked = allChecked && childState == Qt::Checked;
                allUnchecked = allUnchecked && childState == Qt::Unchecked;
            }
            newState = allChecked ? Qt::Checked
                                  : (allUnchecked ? Qt::Unchecked : Qt::PartiallyChecked);
        }
        // Unchanged nodes stay out of the result, which keeps callers from sending signals for
        // them.
        if (newState == node->checkState())
            continue;

        node->setCheckState(newState);
        changed.insert(indexFromComponentName(node->name()));
        // Removing the node from all three sets before inserting it keeps it in exactly one.
        for (int key : { Qt::Checked, Qt::Unchecked, Qt::PartiallyChecked })
            m_currentCheckedState[key].remove(node);
        m_currentCheckedState[newState].insert(node);
    }
    return changed;
}

} // namespace Korvex
