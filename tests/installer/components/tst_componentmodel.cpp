/*
 * Drives the component tree model as a view would and checks that model and components agree.
 * Tests with a tree build it first, then hand its roots to setRootComponents, which fills the
 * model and fixes the selection later known as the default; lookups by name or index only make
 * sense after that. Changes go in through setData or setCheckedState and are read back from the
 * components themselves, from the model's overall state and from its signals. Several components
 * share their state with the model, so a change made directly on a component shows up in the model
 * too.
 */
#include "common/orvantest.h"

#include "components/component.h"
#include "components/componentmodel.h"
#include "core/packagemanagercore.h"

#include <QApplication>
#include <QColor>
#include <QIcon>
#include <QSignalSpy>
#include <QtTest>

using Korvex::Component;
using Korvex::ComponentModel;
using Korvex::ComponentModelHelper;
using Korvex::PackageManagerCore;

Q_DECLARE_METATYPE(QModelIndex)

class tst_ComponentModel : public QObject
{
    Q_OBJECT

private:
    // root (tristate) with leaves root.a, root.b; a separate forced component.
    // The core owns them.
    struct Tree
    {
        // Children are linked before the root is registered, so the core receives a finished
        // subtree. "forced" is both checked and not checkable: that pair is what lets the model
        // leave it alone when everything else is unchecked.
        explicit Tree(PackageManagerCore *core)
        {
            root = make(core, "root");
            a = make(core, "root.a");
            b = make(core, "root.b");
            root->appendComponent(a);
            root->appendComponent(b);
            forced = make(core, "forced");
            forced->setCheckable(false);
            forced->setCheckState(Qt::Checked);
            core->appendRootComponent(root);
            core->appendRootComponent(forced);
        }
        static Component *make(PackageManagerCore *core, const QString &name)
        {
            auto *c = new Component(core);
            c->setValue("Name", name);
            c->setValue("DisplayName", name);
            return c;
        }
        Component *root, *a, *b, *forced;
    };

    // Goes through setData with the check state role, the same way a click in a view arrives. The
    // result is not looked at, so callers compare the states afterwards; the model must already
    // have its roots for the name to be found.
    static void check(ComponentModel &model, Component *component, Qt::CheckState state)
    {
        model.setData(model.indexFromComponentName(component->name()), int(state),
            Qt::CheckStateRole);
    }

private slots:
    void structureAndHeaders()
    {
        PackageManagerCore core;
        Tree tree(&core);
        ComponentModel model(6, &core);
        model.setRootComponents({ tree.root, tree.forced });

        QCOMPARE(model.rowCount(), 2);
        QCOMPARE(model.columnCount(), 6);
        const QModelIndex root = model.index(0, 0);
        QCOMPARE(model.componentFromIndex(root), tree.root);
        QCOMPARE(model.rowCount(root), 2);
        const QModelIndex a = model.index(0, 0, root);
        QCOMPARE(model.componentFromIndex(a), tree.a);
        QCOMPARE(model.parent(a), root);
        QVERIFY(!model.parent(root).isValid());
        // Out-of-range positions give an invalid index: there are two rows at the top, and with
        // six columns the last valid one is 5.
        QVERIFY(!model.index(5, 0).isValid());
        QVERIFY(!model.index(0, 6, root).isValid());

        QVERIFY(model.setHeaderData(0, Qt::Horizontal, "Component Name"));
        QCOMPARE(model.headerData(0, Qt::Horizontal).toString(), QLatin1String("Component Name"));
        // A section past the last column is refused on writing and empty on reading. An invalid
        // index likewise has no item flags, so a view offers nothing for it.
        QVERIFY(!model.setHeaderData(7, Qt::Horizontal, "x"));
        QVERIFY(!model.headerData(7, Qt::Horizontal).isValid());
        QVERIFY(!model.flags(QModelIndex()));
    }

    void dataRoles()
    {
        PackageManagerCore core;
        Tree tree(&core);
        ComponentModel model(6, &core);
        tree.a->setInstallAction(ComponentModelHelper::Uninstall);
        tree.a->setValue("DisplayVersion", "1.0");
        model.setRootComponents({ tree.root, tree.forced });

        const QModelIndex a = model.indexFromComponentName("root.a");
        // Column 1 shows the pending action as an icon with a tooltip and has no text of its own.
        const QModelIndex action = a.sibling(a.row(), 1);
        QCOMPARE(model.data(action, Qt::ToolTipRole).toString(),
            QLatin1String("Component is marked for uninstallation."));
        QVERIFY(!model.data(action, Qt::DecorationRole).value<QIcon>().isNull());
        QVERIFY(!model.data(action, Qt::DisplayRole).isValid());
        QCOMPARE(model.data(a.sibling(a.row(), 2)).toString(), QLatin1String("1.0"));
        // Only the name column carries a check box; the version column next to it must not offer a
        // second one.
        QVERIFY(!model.data(a.sibling(a.row(), 2), Qt::CheckStateRole).isValid());

        // No check box for forced, auto-dependent and unstable components.
        QVERIFY(!model.data(model.indexFromComponentName("forced"), Qt::CheckStateRole).isValid());
        // The flag is set after the model was filled, and the next data() call already reflects
        // it: the box is gone and the text is grey. The ordinary sibling checked last keeps its
        // box.
        tree.b->setValue("Unstable", "true");
        const QModelIndex b = model.indexFromComponentName("root.b");
        QVERIFY(!model.data(b, Qt::CheckStateRole).isValid());
        QCOMPARE(model.data(b, Qt::ForegroundRole).value<QColor>(), QColor(Qt::darkGray));
        QCOMPARE(model.data(a, Qt::CheckStateRole).toInt(), int(Qt::Unchecked));
    }

    void checkingPropagates()
    {
        PackageManagerCore core;
        Tree tree(&core);
        ComponentModel model(6, &core);
        model.setRootComponents({ tree.root, tree.forced });
        // Nothing has been touched since the roots were set, so the selection equals the default.
        // The checked "forced" component does not make it partial, because components that cannot
        // be toggled are listed apart.
        QCOMPARE(model.checkedState(), ComponentModel::ModelState(ComponentModel::DefaultChecked));
        QCOMPARE(model.uncheckableComponents(), QSet<Component *>({ tree.forced }));

        // checkStateChanged has two overloads, one per index and one for the model as a whole, so
        // each spy has to name the signature it means.
        QSignalSpy indexSpy(&model,
            QOverload<const QModelIndex &>::of(&ComponentModel::checkStateChanged));
        QSignalSpy stateSpy(&model,
            QOverload<ComponentModel::ModelState>::of(&ComponentModel::checkStateChanged));

        check(model, tree.a, Qt::Checked);
        QCOMPARE(tree.a->checkState(), Qt::Checked);
        QCOMPARE(tree.root->checkState(), Qt::PartiallyChecked);
        // Checking one leaf changes two items, the leaf and its parent, which becomes partly
        // checked. The model-wide signal still comes only once for the whole operation.
        QCOMPARE(indexSpy.count(), 2);
        QCOMPARE(stateSpy.count(), 1);
        QCOMPARE(model.checkedState(), ComponentModel::ModelState(ComponentModel::PartiallyChecked));

        check(model, tree.b, Qt::Checked);
        // With both leaves checked the parent follows by itself, and the overall state turns from
        // partial to all.
        QCOMPARE(tree.root->checkState(), Qt::Checked);
        QCOMPARE(model.checkedState(), ComponentModel::ModelState(ComponentModel::AllChecked));

        // Partially checked on a checked item unchecks its subtree.
        check(model, tree.root, Qt::PartiallyChecked);
        QCOMPARE(tree.a->checkState(), Qt::Unchecked);
        QCOMPARE(tree.b->checkState(), Qt::Unchecked);
        QCOMPARE(tree.root->checkState(), Qt::Unchecked);
        // The forced component stays checked.
        QCOMPARE(tree.forced->checkState(), Qt::Checked);
    }

    void modelWideStates()
    {
        PackageManagerCore core;
        Tree tree(&core);
        // Set before the model gets its roots, so that this choice becomes part of the default
        // selection restored further down.
        tree.a->setCheckState(Qt::Checked);
        ComponentModel model(6, &core);
        model.setRootComponents({ tree.root, tree.forced });
        // The reset brings the tristate parent in line.
        QCOMPARE(tree.root->checkState(), Qt::PartiallyChecked);

        model.setCheckedState(ComponentModel::AllUnchecked);
        QCOMPARE(tree.a->checkState(), Qt::Unchecked);
        QCOMPARE(tree.forced->checkState(), Qt::Checked);

        model.setCheckedState(ComponentModel::AllChecked);
        // The default had "root.a" checked and "root.b" not, so with everything checked the
        // default flag must be gone.
        QVERIFY(model.checkedState().testFlag(ComponentModel::AllChecked));
        QVERIFY(!model.checkedState().testFlag(ComponentModel::DefaultChecked));

        QSignalSpy indexSpy(&model,
            QOverload<const QModelIndex &>::of(&ComponentModel::checkStateChanged));
        // Brings back the selection recorded when the roots were set, not an empty one: "root.a"
        // checked, "root.b" unchecked, and the parent partly checked as a result.
        model.setCheckedState(ComponentModel::DefaultChecked);
        QCOMPARE(tree.a->checkState(), Qt::Checked);
        QCOMPARE(tree.b->checkState(), Qt::Unchecked);
        QCOMPARE(tree.root->checkState(), Qt::PartiallyChecked);
        QVERIFY(indexSpy.count() > 0);
        QCOMPARE(model.checkedState(), ComponentModel::ModelState(ComponentModel::DefaultChecked));

        // Unknown values change nothing and say nothing.
        indexSpy.clear();
        model.setCheckedState(ComponentModel::PartiallyChecked);
        QCOMPARE(indexSpy.count(), 0);
    }

    void emptyModel()
    {
        PackageManagerCore core;
        ComponentModel model(6, &core);
        model.setRootComponents({});
        // The cast compares the whole flag set at once. 7 is 1 + 2 + 4, so an empty model reports
        // more than a single flag; code that tests for one state by equality would miss this case.
        QCOMPARE(int(model.checkedState()), 7);
    }

    // A virtual root is left out of the rows although it was passed in, but the model keeps track
    // of it and shows it once it stops being virtual.
    void virtualRootsAndReset()
    {
        PackageManagerCore core;
        Tree tree(&core);
        ComponentModel model(6, &core);
        tree.forced->setValue("Virtual", "true");
        model.setRootComponents({ tree.root, tree.forced });
        QCOMPARE(model.rowCount(), 1);

        // Created after setRootComponents, so that only the reset caused by the value change is
        // counted. A reset invalidates existing indexes, so callers have to fetch them again.
        QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
        tree.forced->setValue("Virtual", "false");
        QCOMPARE(reset.count(), 1);
        QCOMPARE(model.rowCount(), 2);
    }
};

ORVAN_TEST_GUI_MAIN(tst_ComponentModel)

#include "tst_componentmodel.moc"
