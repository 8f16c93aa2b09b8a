/*
 * Builds small component trees in memory and checks which components an install or removal run
 * picks, in what order and for what recorded reason. Most tests go the same way: a Tree is filled
 * with named components and their dependency strings, a calculator is built over all of them, and
 * a selection is resolved. The results are read from that same calculator afterwards. Two further
 * groups cover the plain name graph with its cycle report and the warnings for components whose
 * properties do not go together. Messages are compared word for word, so a reworded text must be
 * changed here too.
 */
#include "componenttree.h"

#include "common/orvantest.h"

#include "components/component.h"
#include "core/componentchecker.h"
#include "core/dependencygraph.h"
#include "core/installercalculator.h"
#include "core/packagemanagercore.h"
#include "core/uninstallercalculator.h"

using Korvex::Component;
using Korvex::ComponentChecker;
using Korvex::ComponentModelHelper;
using Korvex::DependencyGraph;
using Korvex::InstallerCalculator;
using Korvex::PackageManagerCore;
using Korvex::UninstallerCalculator;

// Qt Test runs each private slot as a test. A slot whose name ends in _data only fills a table,
// and the slot with the same name without that ending then runs once for each row.
class tst_Calculators : public QObject
{
    Q_OBJECT

private slots:
    // The selection is a and c, while b enters only because a needs it. Expected is c, b, a: c
    // comes first although it was passed second, because it needs nothing, and b has to stand
    // before a.
    void dependenciesComeFirstWithTheirReasons()
    {
        Tree tree;
        Component *a = tree.add(QStringLiteral("a"), QStringLiteral("b"));
        Component *b = tree.add(QStringLiteral("b"));
        Component *c = tree.add(QStringLiteral("c"));
        // This component is in the tree but neither selected nor needed, so the exact list below
        // also proves that such components stay out.
        tree.add(QStringLiteral("unselected"));

        InstallerCalculator calculator(tree.all());
        QVERIFY(calculator.resolveComponentsToInstall({ a, c }));
        QCOMPARE(names(calculator.orderedComponents()), QStringList({ "c", "b", "a" }));
        QCOMPARE(calculator.installReasonText(c), QStringLiteral("Selected components without dependencies:"));
        QCOMPARE(calculator.installReasonText(b), QStringLiteral("Components added as dependency for \"a\":"));
        // The reference holds the bare name of the component that asked for b, the same name that
        // the reason text quotes.
        QCOMPARE(calculator.installReasonReference(b), QStringLiteral("a"));
        QCOMPARE(calculator.installReasonText(a), QStringLiteral("Components that have resolved dependencies:"));
        QVERIFY(calculator.errorText().isEmpty());
    }

    // Each row pairs the installed version of b with the dependency string of a. The last column
    // tells whether b must be installed again to satisfy a.
    void installedDependencyAgainstRequirement_data()
    {
        QTest::addColumn<QString>("installed");
        QTest::addColumn<QString>("dependency");
        QTest::addColumn<bool>("pulledIn");
        QTest::newRow("no requirement") << "1.0" << "b" << false;
        // Version 1.0 is installed and 2.0 is asked for, so b has to join the run.
        QTest::newRow("higher version required") << "1.0" << "b:2.0" << true;
        QTest::newRow("higher after a dash") << "1.0" << "b-2.0" << true;
        QTest::newRow("operator stripped from requirement") << "1.0" << "b:>=2.0" << true;
        // Here the operator sits on the installed side: "=1.0" must be compared as 1.0, which is
        // still below 2.0.
        QTest::newRow("operator stripped from installed") << "=1.0" << "b:2.0" << true;
        QTest::newRow("installed meets it") << "2.0" << "b:>=2.0" << false;
        // A bare version in the dependency acts as a lower bound, not as an exact match: installed
        // 3.0 satisfies "b:2.0".
        QTest::newRow("installed is newer") << "3.0" << "b:2.0" << false;
    }

    void installedDependencyAgainstRequirement()
    {
        QFETCH(QString, installed);
        QFETCH(QString, dependency);
        QFETCH(bool, pulledIn);
        Tree tree;
        Component *a = tree.add(QStringLiteral("a"), dependency);
        Component *b = tree.add(QStringLiteral("b"), QString(), installed);
        // The repository offers the version the requirement names.
        const QString offered = PackageManagerCore::splitNameAndVersion(dependency).second;
        // Takes the plain version out of the requirement. For ">=2.0" the last '=' is at index 1,
        // so mid(2) gives "2.0". For "2.0" there is no '=', lastIndexOf returns -1 and mid(0)
        // keeps the whole text. With no requirement, b offers 1.0.
        b->setValue(QStringLiteral("Version"), offered.isEmpty() ? QStringLiteral("1.0")
                                                                 : offered.mid(offered.lastIndexOf('=') + 1));

        InstallerCalculator calculator(tree.all());
        QVERIFY2(calculator.resolveComponentsToInstall({ a }), qPrintable(calculator.errorText()));
        // The selected a is in the result for every row. Only the presence of b in front of it
        // changes.
        QCOMPARE(names(calculator.orderedComponents()),
                 pulledIn ? QStringList({ "b", "a" }) : QStringList({ "a" }));
    }

    void missingDependency_data()
    {
        QTest::addColumn<bool>("allowUnstable");
        QTest::newRow("fails") << false;
        QTest::newRow("unstable allowed") << true;
    }

    // One table column serves as both the setting and the expected result: a dependency that
    // cannot be found stops the calculation unless unstable components are allowed.
    void missingDependency()
    {
        QFETCH(bool, allowUnstable);
        Tree tree;
        // The setting is changed on a local Settings object and takes effect through setSettings.
        // This happens before the calculator runs, since the outcome depends on it.
        Korvex::Settings settings = tree.core->settings();
        settings.setAllowUnstableComponents(allowUnstable);
        tree.core->setSettings(settings);
        Component *a = tree.add(QStringLiteral("a"), QStringLiteral("ghost"));
        Component *c = tree.add(QStringLiteral("c"));

        InstallerCalculator calculator(tree.all());
        const QString message = QStringLiteral("Cannot find missing dependency \"ghost\" for \"a\".");
        // The expected warning has to be announced before the call that logs it. Qt Test also
        // fails the test if the announced message never arrives.
        QTest::ignoreMessage(QtWarningMsg, qPrintable(message));
        // With unstable components allowed the call returns true, yet the error text below is the
        // same in both rows. A filled errorText therefore does not by itself mean that the
        // calculation failed.
        QCOMPARE(calculator.resolveComponentsToInstall({ c, a }), allowUnstable);
        QCOMPARE(calculator.errorText(), message);
        // The component with the missing dependency is marked unstable only when the run is
        // allowed to go on with it.
        QCOMPARE(a->isUnstable(), allowUnstable);
        // The order is compared only for the successful row. There a still gets its place after c,
        // although its dependency was never found.
        if (allowUnstable)
            QCOMPARE(names(calculator.orderedComponents()), QStringList({ "c", "a" }));
    }

    // Covers two ways to meet a component a second time: through a circle of dependencies, and
    // through a selection that names it twice.
    void recursionFails()
    {
        Tree tree;
        Component *a = tree.add(QStringLiteral("a"), QStringLiteral("b"));
        tree.add(QStringLiteral("b"), QStringLiteral("a"));
        // Its dependency does not exist, but nothing selects it, so the exact error text below
        // must not mention "ghost".
        tree.add(QStringLiteral("ghostly"), QStringLiteral("ghost"));

        // Resolving a leads to b, and b leads back to a. The error names a as the repeated
        // component and quotes the reason that b gave for it.
        InstallerCalculator cycle(tree.all());
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Recursion detected")));
        QVERIFY(!cycle.resolveComponentsToInstall({ a }));
        // Replaced, not appended: only the recursion is reported.
        QCOMPARE(cycle.errorText(), QStringLiteral("Recursion detected, component \"a\" already added with "
                                                   "reason: \"Components added as dependency for \"b\":\""));

        // c has no dependencies at all, so the second failure can come only from its being listed
        // twice. The new calculator is built after c was added, so that its component list
        // includes c.
        Component *c = tree.add(QStringLiteral("c"));
        InstallerCalculator twice(tree.all());
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Recursion detected")));
        QVERIFY(!twice.resolveComponentsToInstall({ c, c }));
        QVERIFY(twice.errorText().startsWith(QLatin1String("Recursion detected, component \"c\"")));
    }

    // Only a is selected. A component with an AutoDependOn list joins by itself once the
    // components in that list are part of the run.
    void automaticDependenciesJoin()
    {
        Tree tree;
        Component *a = tree.add(QStringLiteral("a"));
        Component *x = tree.add(QStringLiteral("x"), QStringLiteral("helper"));
        x->setValue(QStringLiteral("AutoDependOn"), QStringLiteral("a"));
        // x and helper start unchecked, so they enter the result through the calculation and not
        // through a check state.
        x->setCheckState(Qt::Unchecked);
        Component *helper = tree.add(QStringLiteral("helper"));
        helper->setCheckState(Qt::Unchecked);
        Component *y = tree.add(QStringLiteral("y"));
        // y waits for two components, and "missing" is not in the tree. Having just a in the run
        // is not enough, so y must be absent from the result.
        y->setValue(QStringLiteral("AutoDependOn"), QStringLiteral("a,missing"));

        InstallerCalculator calculator(tree.all());
        QVERIFY(calculator.resolveComponentsToInstall({ a }));
        // x comes automatically and brings its own dependency.
        QCOMPARE(names(calculator.orderedComponents()), QStringList({ "a", "helper", "x" }));
        // x is recorded as added automatically, not as a dependency of a: the link runs from x to
        // a, and a itself asks for nothing.
        QCOMPARE(calculator.installReasonType(x), InstallerCalculator::AddedAutomatically);
        QCOMPARE(calculator.installReasonText(x), QStringLiteral("Components added as automatic dependencies:"));
    }

    // Removing a has to take b, which needs a, then c, which needs b, and also x, which is bound
    // to a through AutoDependOn. The components around them show where this spreading stops.
    void removalTakesDependeesAndAutomaticDependants()
    {
        Tree tree(PackageManagerCore::PackageManagerMarker);
        Component *a = tree.add(QStringLiteral("a"), QString(), QStringLiteral("1.0"));
        tree.add(QStringLiteral("b"), QStringLiteral("a"), QStringLiteral("1.0"));
        // The dash form carries a version: "b-1.0" must be recognised as a dependency on b, or c
        // would stay behind when b goes.
        tree.add(QStringLiteral("c"), QStringLiteral("b-1.0"), QStringLiteral("1.0"));
        tree.add(QStringLiteral("d"), QString(), QStringLiteral("1.0"));
        Component *x = tree.add(QStringLiteral("x"), QString(), QStringLiteral("1.0"));
        x->setValue(QStringLiteral("AutoDependOn"), QStringLiteral("a"));
        Component *scripted = tree.add(QStringLiteral("scripted"), QString(), QStringLiteral("1.0"));
        // Although a is in this list, the entry "Script" keeps the component out of the automatic
        // removal. It is missing from the expected result.
        scripted->setValue(QStringLiteral("AutoDependOn"), QStringLiteral("Script,a"));
        Component *kept = tree.add(QStringLiteral("kept"), QString(), QStringLiteral("1.0"));
        // This one follows d, which stays installed, so it has no cause to go.
        kept->setValue(QStringLiteral("AutoDependOn"), QStringLiteral("d"));
        // No installed version is given here. The component is passed in for removal together with
        // a, and the expected result leaves it out.
        Component *notInstalled = tree.add(QStringLiteral("n"), QStringLiteral("a"));
        for (Component *component : qAsConst(tree.components))
            component->setCheckState(Qt::Checked);
        // This has to follow the loop, which checks every component and would otherwise undo the
        // unchecking of a.
        a->setCheckState(Qt::Unchecked);

        QList<Component *> installed = tree.all();
        installed.removeOne(a); // selected for removal: no longer provides anything
        UninstallerCalculator calculator(installed);
        calculator.resolveComponentsToUninstall({ a, notInstalled });
        QStringList removed = names(calculator.resolvedComponents().values());
        // Sorted so that the comparison does not hang on the order in which values() hands out the
        // names.
        removed.sort();
        QCOMPARE(removed, QStringList({ "a", "b", "c", "x" }));
        // The install action tells apart why a component goes: x carries the automatic mark, while
        // kept must not have received it.
        QCOMPARE(x->installAction(), ComponentModelHelper::AutodependUninstallation);
        QVERIFY(kept->installAction() != ComponentModelHelper::AutodependUninstallation);
    }

    // Works on bare names without any components. The first argument of insertDependency needs the
    // second, so the second has to come earlier in the sorted list.
    void graphOrdersAndFindsCycles()
    {
        DependencyGraph graph;
        graph.insertNode(QStringLiteral("app"));
        // Only app was inserted as a node. The other names enter through their edges, which is why
        // four names are expected after sorting.
        graph.insertDependency(QStringLiteral("app"), QStringLiteral("lib"));
        graph.insertDependency(QStringLiteral("lib"), QStringLiteral("base"));
        graph.insertDependency(QStringLiteral("tool"), QStringLiteral("base"));
        const QStringList sorted = graph.orderByDependencies();
        QVERIFY(!graph.cycleFound());
        QCOMPARE(sorted.size(), 4);
        // Only the pairs joined by an edge are compared. lib and tool do not depend on each other,
        // so either may come first.
        QVERIFY(sorted.indexOf(QStringLiteral("base")) < sorted.indexOf(QStringLiteral("lib")));
        QVERIFY(sorted.indexOf(QStringLiteral("lib")) < sorted.indexOf(QStringLiteral("app")));
        QVERIFY(sorted.indexOf(QStringLiteral("base")) < sorted.indexOf(QStringLiteral("tool")));

        // This edge closes the circle app, lib, base, app. The graph has to be ordered again
        // before cycleFound can tell of it.
        graph.insertDependency(QStringLiteral("base"), QStringLiteral("app"));
        graph.orderByDependencies();
        QVERIFY(graph.cycleFound());
        QVERIFY(!graph.cyclePair().first.isEmpty());
        QVERIFY(!graph.cyclePair().second.isEmpty());
        // The circle runs through three nodes, so the reported pair must hold two different names.
        // The self dependency further down gives the same name twice.
        QVERIFY(graph.cyclePair().first != graph.cyclePair().second);

        // A node added again loses its edges, which ends the cycle.
        graph.insertNode(QStringLiteral("base"));
        // Ordering again also has to clear the earlier finding, both the flag and the stored pair.
        graph.orderByDependencies();
        QVERIFY(!graph.cycleFound());
        QVERIFY(graph.cyclePair().second.isEmpty());

        DependencyGraph self;
        self.insertDependency(QStringLiteral("a"), QStringLiteral("a"));
        self.orderByDependencies();
        QVERIFY(self.cycleFound());
        QCOMPARE(self.cyclePair(), qMakePair(QStringLiteral("a"), QStringLiteral("a")));
    }

    // The setup column is a list of words that checkerWarnings turns into properties of component
    // c or into further components. The expected column is compared as a whole, so the order of
    // the warnings counts as well as their text.
    void checkerWarnings_data()
    {
        QTest::addColumn<qint64>("marker");
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QStringList>("expected");
        const qint64 installer = PackageManagerCore::InstallerMarker;
        const qint64 maintenance = PackageManagerCore::PackageManagerMarker;
        const QString autoForced = QStringLiteral("Component c specifies \"ForcedInstallation\" property "
            "together with \"AutoDependOn\" list. This combination of states may not work properly.");
        const QString autoScript = QStringLiteral("Component c specifies script value for \"Default\" "
            "property together with \"AutoDependOn\" list. This combination of states may not work properly.");
        const QString autoTrue = QStringLiteral("Component c specifies \"Default\" property together with "
            "\"AutoDependOn\" list. This combination of states may not work properly.");
        const QString autoDependees = QStringLiteral("Other components depend on auto dependent component c. "
            "This may not work properly.");
        const QString tristateTrue = QStringLiteral("Component c specifies \"Default\" property while not "
            "being a leaf node. The \"Default\" property will get a \"false\" value.");
        const QString uncheckableScript = QStringLiteral("Component c specifies script value for \"Default\" "
            "property while being not checkable. The \"Default\" property will get a \"false\" value.");
        const QString parentAuto = QStringLiteral("Component c auto depends on other components while having "
            "child components. This will not work properly.");
        const QString parentDeps = QStringLiteral("Component c depends on other components while having child "
            "components. This will not work properly.");
        const QString parentDependees = QStringLiteral("Other components depend on component c which has child "
            "components. This will not work properly.");
        // Builds the warning for one parent, because the row with two parents expects the same
        // sentence once for each name.
        const auto onParent = [](const QString &parent) {
            return QStringLiteral("Component c auto depends on component %1 which has children components. "
                                  "This will not work properly.").arg(parent);
        };

        // A true default, written here in capitals, is no problem by itself. The warnings appear
        // only in combination with other properties.
        QTest::newRow("plain leaf, any default") << installer << "default=TRUE" << QStringList();
        QTest::newRow("auto and forced") << installer << "auto forced" << QStringList({ autoForced });
        QTest::newRow("auto, Script default") << installer << "auto default=Script" << QStringList({ autoScript });
        QTest::newRow("auto, true default, dependee") << installer << "auto default=true dependee"
                                                      << QStringList({ autoTrue, autoDependees });
        QTest::newRow("tristate") << installer << "tristate default=true" << QStringList({ tristateTrue });
        // Here the value is written "script", above it is "Script". Both spellings must be taken
        // as the script value.
        QTest::newRow("not checkable") << installer << "uncheckable default=script"
                                       << QStringList({ uncheckableScript });
        QTest::newRow("parent with auto, deps, dependee") << installer << "child auto deps dependee"
            << QStringList({ autoDependees, parentAuto, parentDeps, parentDependees });
        // The list set for this word also contains "nothing", which names no component. Only p1
        // and p2 lead to a warning.
        QTest::newRow("auto on two parents") << installer << "autoparents"
            << QStringList({ onParent(QStringLiteral("p1")), onParent(QStringLiteral("p2")) });
        // Nearly everything is combined here, but for the maintenance marker just the two warnings
        // about automatic dependencies remain. Those about tristate and parent components are
        // expected for the installer only.
        QTest::newRow("maintenance: rows of the installer left out") << maintenance
            << "child auto deps dependee tristate default=true autoparents"
            << QStringList({ autoTrue, autoDependees });
    }

    // Applies the setup words from left to right and then checks c. A later word can overwrite an
    // earlier one: "autoparents" replaces the AutoDependOn value that "auto" has set.
    void checkerWarnings()
    {
        QFETCH(qint64, marker);
        QFETCH(QString, setup);
        QFETCH(QStringList, expected);
        Tree tree(marker);
        Component *c = tree.add(QStringLiteral("c"));
        const QStringList words = setup.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        for (const QString &word : words) {
            // The prefix "default=" is eight characters long, so mid(8) leaves the value with its
            // spelling untouched: "default=TRUE" gives "TRUE".
            if (word.startsWith(QLatin1String("default=")))
                c->setValue(QStringLiteral("Default"), word.mid(8));
            else if (word == QLatin1String("auto"))
                c->setValue(QStringLiteral("AutoDependOn"), QStringLiteral("base"));
            else if (word == QLatin1String("forced"))
                c->setValue(QStringLiteral("ForcedInstallation"), QStringLiteral("true"));
            else if (word == QLatin1String("deps"))
                c->setValue(QStringLiteral("Dependencies"), QStringLiteral("base"));
            else if (word == QLatin1String("dependee"))
                tree.add(QStringLiteral("user"), QStringLiteral("c"));
            else if (word == QLatin1String("tristate"))
                c->setTristate(true);
            else if (word == QLatin1String("uncheckable"))
                c->setCheckable(false);
            else if (word == QLatin1String("child"))
                tree.add(QStringLiteral("c.child"), QString(), QString(), c);
            else if (word == QLatin1String("autoparents")) {
                c->setValue(QStringLiteral("AutoDependOn"), QStringLiteral("p1,nothing,p2"));
                // The inner call runs first and creates p1, which then becomes the parent of p1.x.
                // Without that child, p1 would not count as a parent component.
                tree.add(QStringLiteral("p1.x"), QString(), QString(), tree.add(QStringLiteral("p1")));
                tree.add(QStringLiteral("p2.x"), QString(), QString(), tree.add(QStringLiteral("p2")));
            }
        }
        // "auto" and "deps" refer to base, so it has to exist before the check runs. It has no
        // children and thus does not set off the warning about parents.
        tree.add(QStringLiteral("base"));
        QCOMPARE(ComponentChecker::checkComponent(c), expected);
        // A null component is accepted and gives no warnings.
        QVERIFY(ComponentChecker::checkComponent(nullptr).isEmpty());
    }
};

ORVAN_TEST_MAIN(tst_Calculators)
#include "tst_calculators.moc"
