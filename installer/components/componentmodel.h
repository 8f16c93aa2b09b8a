/*
 * Declares a Qt item model that offers components to views and reports selection changes at two
 * levels, per component and for the whole tree. Callers supply the tree through setRootComponents,
 * which also fixes the default selection, then change it through setData or setCheckedState and
 * read the result from checked() and checkedState(). The model stores plain component pointers and
 * does not delete them, so shown components must outlive their use here or be replaced by a new
 * call first.
 */
#ifndef KORVEX_COMPONENTMODEL_H
#define KORVEX_COMPONENTMODEL_H

#include <QAbstractItemModel>
#include <QHash>
#include <QList>
#include <QPersistentModelIndex>
#include <QSet>
#include <QVector>

namespace Korvex {

class Component;
class ComponentHost;

// The selection tree: rows are components, and the model keeps the checked,
// partially checked and unchecked sets in step with what the user changes.
class ComponentModel : public QAbstractItemModel
{
    Q_OBJECT
    Q_DISABLE_COPY(ComponentModel)

public:
    // Bits that can be set together: a default selection with everything checked carries both
    // DefaultChecked and AllChecked. Test single bits instead of comparing the whole value.
    enum ModelStateFlag {
        AllChecked = 0x01,
        AllUnchecked = 0x02,
        DefaultChecked = 0x04,
        PartiallyChecked = 0x08
    };
    Q_DECLARE_FLAGS(ModelState, ModelStateFlag)
    Q_FLAG(ModelState)
    Q_ENUM(ModelStateFlag)

    // The model is a child of the host's object.
    ComponentModel(int columns, ComponentHost *core);
    ~ComponentModel() override;

    QModelIndex index(int row, int column, const QModelIndex &parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex &child) const override;
    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role = Qt::EditRole) override;
    QVariant headerData(int section, Qt::Orientation orientation,
        int role = Qt::DisplayRole) const override;
    bool setHeaderData(int section, Qt::Orientation orientation, const QVariant &value,
        int role = Qt::EditRole) override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

    QSet<Component *> checked() const;
    QSet<Component *> uncheckableComponents() const;
    ModelState checkedState() const;

    QModelIndex indexFromComponentName(const QString &name) const;
    Component *componentFromIndex(const QModelIndex &index) const;

public Q_SLOTS:
    void setRootComponents(QList<Korvex::Component *> rootComponents);
    void setCheckedState(Korvex::ComponentModel::ModelStateFlag state);

Q_SIGNALS:
    // Sent for each component whose check state changed; the overload below follows once with the
    // state of the whole tree. Connecting by function pointer needs the overload to be named.
    void checkStateChanged(const QModelIndex &index);
    void checkStateChanged(Korvex::ComponentModel::ModelState state);

private Q_SLOTS:
    void slotModelReset();
    void onVirtualStateChanged();

private:
    typedef QHash<int, QSet<Component *>> CheckStateSets;

    void updateModelState();
    void connectVirtualState(Component *component);
    void fillIndexCache(Component *component, const QModelIndex &index) const;
    QSet<QModelIndex> propagateCheckState(const QSet<Component *> &components,
        Qt::CheckState state);
    void announce(const QSet<QModelIndex> &changed);

    ComponentHost *m_core;
    ModelState m_modelState;
    QSet<Component *> m_uncheckable;
    QVector<QVariant> m_headerData;
    QList<Component *> m_rootComponents;
    // The default selection, written on reset and compared with m_currentCheckedState to tell
    // whether the user has departed from it.
    CheckStateSets m_initialCheckedState;
    CheckStateSets m_currentCheckedState;
    // Mutable because const lookups such as parent() fill it on demand.
    mutable QHash<QString, QPersistentModelIndex> m_indexByNameCache;
    // Components whose signals are already connected; it is kept across resets, as the connections
    // are too.
    QSet<Component *> m_connected;
};

} // namespace Korvex

Q_DECLARE_OPERATORS_FOR_FLAGS(Korvex::ComponentModel::ModelState)
Q_DECLARE_METATYPE(Korvex::ComponentModel::ModelStateFlag)
Q_DECLARE_METATYPE(Korvex::ComponentModel::ModelState)

#endif // KORVEX_COMPONENTMODEL_H
