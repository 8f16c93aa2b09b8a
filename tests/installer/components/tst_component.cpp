/*
 * Checks how a component turns text values into state: names, flags, lists, sizes, check state and
 * its place in a tree. Tests create their own PackageManagerCore, in installer, updater or package
 * manager mode, because the component takes variables, script engine and mode from it. Values go
 * in through setValue or a package record and are read back through typed getters, stored text,
 * signals and model roles. Where a rule depends on order, such as Default before Virtual or
 * Version before an archive, the order of the calls is part of the test.
 */
#include "common/orvantest.h"

#include "components/component.h"
#include "foundation/errors.h"
#include "metadata/localpackagehub.h"
#include "metadata/updatesinfo.h"
#include "foundation/messageboxhandler.h"
#include "core/packagemanagercore.h"
#include "core/packagemanagercore_p.h"
#include "components/scriptengine.h"
#include "foundation/utils.h"

#include <QApplication>
#include <QTemporaryDir>
#include <QJSEngine>
#include <QSignalSpy>
#include <QtTest>

using Korvex::Component;
using Korvex::ComponentModelHelper;
using Korvex::PackageManagerCore;
using Korvex::PackageManagerCorePrivate;

class tst_Component : public QObject
{
    Q_OBJECT

private:
    // Without a display name the name takes its place. The priority key is left unset when no
    // priority is given, so such components keep the default ordering.
    static Component *make(PackageManagerCore *core, const QString &name,
        const QString &displayName = QString(), const QString &priority = QString())
    {
        auto *component = new Component(core);
        component->setValue(QLatin1String("Name"), name);
        component->setValue(QLatin1String("DisplayName"),
            displayName.isEmpty() ? name : displayName);
        if (!priority.isEmpty())
            component->setValue(QLatin1String("SortingPriority"), priority);
        return component;
    }

    // Turns pointers into names in the same order, so a failed comparison prints readable lists
    // and order is checked along with content.
    static QStringList names(const QList<Component *> &components)
    {
        QStringList result;
        for (Component *component : components)
            result.append(component->name());
        return result;
    }

private slots:
    // The rows are inputs only; the expected list is computed in the test. They cover empty text,
    // empty entries, leading and trailing commas, and spaces or a tab around the separator.
    void commaListsSplitLikeTheSeparator_data()
    {
        QTest::addColumn<QString>("text");
        for (const char *text : { "", "a", "a,b", "a, b", "a,  b", " a", "a,,b", "a, , b", ",a,", "a ,b",
                                  "x-1.0, y:>=2", ", ", "a,\tb" }) {
            QTest::newRow(text) << QString::fromLatin1(text);
        }
    }

    // Whatever parsing the two getters use, it must give the same result as splitting with the
    // shared separator expression. The same text goes into both keys so that the two lists cannot
    // drift apart.
    void commaListsSplitLikeTheSeparator()
    {
        QFETCH(QString, text);
        PackageManagerCore core;
        Component component(&core);
        component.setValue(QStringLiteral("Dependencies"), text);
        component.setValue(QStringLiteral("AutoDependOn"), text);
        // Empty parts are skipped, so empty text means an empty list and not a list holding one
        // empty string.
        const QStringList expected = text.split(Korvex::commaSeparatorRegExp(), Qt::SkipEmptyParts);
        QCOMPARE(component.dependencies(), expected);
        QCOMPARE(component.autoDependencies(), expected);
    }

    // Qt Test runs this once before the first test function, wherever it is declared. The "throws"
    // row of defaultFromScript relies on the answer set here to run unattended.
    void initTestCase()
    {
        // A failing script isDefault reports through a box: never show it here.
        Korvex::MessageBoxHandler::instance()->setAutomaticAnswer(QLatin1String("isDefaultError"),
            QMessageBox::Ok);
    }

    // Pins the state of a component that has been given no values: it would be installed, is not
    // checked yet, and creates its operations automatically.
    void initialState()
    {
        PackageManagerCore core;
        Component component(&core);
        QCOMPARE(component.checkState(), Qt::Unchecked);
        // Selectable, user-checkable and enabled, and nothing else (no tristate).
        QCOMPARE(component.flags(),
            Qt::ItemFlags(Qt::ItemIsSelectable | Qt::ItemIsUserCheckable | Qt::ItemIsEnabled));
        QVERIFY(component.autoCreateOperations());
        QVERIFY(component.operationsCreatedSuccessfully());
        QVERIFY(!component.isInstalled());
        QVERIFY(!component.isFromOnlineRepository());
        QCOMPARE(component.installAction(), ComponentModelHelper::Install);
        // The metacast returns a void pointer that must already point at the ComponentModelHelper
        // part of the object. Casting from void shifts nothing, whereas the cast from Component
        // adjusts the address, so the two agree only if the metacast did so too.
        QObject *object = &component;
        QCOMPARE(static_cast<ComponentModelHelper *>(object->qt_metacast("ComponentModelHelper")),
            static_cast<ComponentModelHelper *>(&component));
    }

    // Variables are replaced when a value is stored, so the getter, the stored text and the signal
    // all carry the final text. Only a real change is signalled.
    void setValueStoresReplacedTextAndSignalsChanges()
    {
        PackageManagerCore core;
        core.setValue(QLatin1String("Product"), QLatin1String("orvan"));
        Component component(&core);
        // The spy is connected before the first setValue, so that its count covers every call in
        // this test.
        QSignalSpy spy(&component, &Component::valueChanged);

        // Empty text for an absent key: nothing stored, nothing said.
        component.setValue(QLatin1String("Custom"), QString());
        QCOMPARE(spy.count(), 0);
        QVERIFY(!component.allValues().contains(QLatin1String("Custom")));
        // The fallback comes back because the ignored empty text left the key absent, not present
        // with an empty value.
        QCOMPARE(component.value(QLatin1String("Custom"), QLatin1String("fallback")),
            QLatin1String("fallback"));

        component.setValue(QLatin1String("Name"), QLatin1String("com.@Product@.launcher"));
        QCOMPARE(component.name(), QLatin1String("com.orvan.launcher"));
        QCOMPARE(component.value(QLatin1String("Name")), QLatin1String("com.orvan.launcher"));
        QCOMPARE(spy.count(), 1);
        // The second signal argument is the new text, and it is the replaced one, without
        // "@Product@".
        QCOMPARE(spy.at(0).at(1).toString(), QLatin1String("com.orvan.launcher"));

        // The same text again is a silent no-op.
        component.setValue(QLatin1String("Name"), QLatin1String("com.orvan.launcher"));
        QCOMPARE(spy.count(), 1);
    }

    // The rows show that case handling differs by key: "Unstable" accepts only lower-case "true",
    // while the other flags also accept "TRUE" or "True". Other text, such as "yes" for "Default",
    // counts as false.
    void flagsFromValues_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("expected");

        QTest::newRow("Default TRUE") << "Default" << "TRUE" << true;
        QTest::newRow("Default other") << "Default" << "yes" << false;
        QTest::newRow("Unstable TRUE is exact") << "Unstable" << "TRUE" << false;
        QTest::newRow("Unstable true") << "Unstable" << "true" << true;
        QTest::newRow("Virtual True") << "Virtual" << "True" << true;
        QTest::newRow("Forced TRUE") << "ForcedInstallation" << "TRUE" << true;
        QTest::newRow("Checkable false") << "Checkable" << "false" << false;
        QTest::newRow("Checkable TRUE") << "Checkable" << "TRUE" << true;
        QTest::newRow("Expanded True") << "ExpandedByDefault" << "True" << true;
    }

    void flagsFromValues()
    {
        QFETCH(QString, key);
        QFETCH(QString, text);
        QFETCH(bool, expected);

        PackageManagerCore core;
        Component component(&core);
        // Starts from the opposite of the expected result. Otherwise a row would also pass if
        // setValue did not touch the flag and it merely kept its initial state.
        if (key == QLatin1String("Checkable"))
            component.setCheckable(!expected);
        component.setValue(key, text);

        // A key without a branch below leaves this false, so a row for a new key needs its own
        // branch; with an expected false it would pass without testing a thing.
        bool actual = false;
        if (key == QLatin1String("Default"))
            actual = component.isDefault();
        else if (key == QLatin1String("Unstable"))
            actual = component.isUnstable();
        else if (key == QLatin1String("Virtual"))
            actual = component.isVirtual();
        else if (key == QLatin1String("ForcedInstallation"))
            actual = component.forcedInstallation();
        else if (key == QLatin1String("Checkable"))
            actual = component.isCheckable();
        else if (key == QLatin1String("ExpandedByDefault"))
            actual = component.isExpandedByDefault();
        QCOMPARE(actual, expected);
    }

    // Setting Virtual rewrites a Default that was stored as "true" before it, and both the text
    // and the Qt property must show that.
    void virtualIsNeverDefault()
    {
        PackageManagerCore core;
        Component component(&core);
        component.setValue(QLatin1String("Default"), QLatin1String("true"));
        component.setValue(QLatin1String("Virtual"), QLatin1String("true"));
        QCOMPARE(component.value(QLatin1String("Default")), QLatin1String("false"));
        QVERIFY(!component.property("default").toBool());
    }

    // The outer parentheses make the braces an object literal; without them the script engine
    // would read a block. A missing method and a thrown error both count as not default.
    void defaultFromScript_data()
    {
        QTest::addColumn<QString>("script");
        QTest::addColumn<bool>("expected");

        QTest::newRow("true") << "({ isDefault: function() { return true; } })" << true;
        QTest::newRow("false") << "({ isDefault: function() { return false; } })" << false;
        QTest::newRow("missing method") << "({})" << false;
        QTest::newRow("throws") << "({ isDefault: function() { throw new Error('x'); } })" << false;
    }

    void defaultFromScript()
    {
        QFETCH(QString, script);
        QFETCH(bool, expected);

        PackageManagerCore core;
        // A script value belongs to the engine that created it, so the context is evaluated in the
        // component engine of the same core that the component uses.
        Korvex::ScriptEngine *engine = Korvex::ScriptEngine::componentScriptEngine(&core);
        Component component(&core);
        component.setValue(QLatin1String("Default"), QLatin1String("Script"));
        component.setScriptContext(engine->evaluate(script));
        QCOMPARE(component.isDefault(), expected);
        // Once asked, the value reads as the script's answer, "true" or "false", and no longer as
        // the word "Script".
        QCOMPARE(component.value(QLatin1String("Default")),
            expected ? QLatin1String("true") : QLatin1String("false"));
    }

    // Walks through the list-like values, where adding, replacing and removing each follow a
    // slightly different rule.
    void listsAndRequests()
    {
        PackageManagerCore core;
        Component component(&core);
        component.addDependency(QLatin1String("b"));
        QCOMPARE(component.value(QLatin1String("Dependencies")), QLatin1String("b"));
        // A further dependency is joined with a comma and a space, giving "b, c". setValue, in
        // contrast, replaces the whole list.
        component.addDependency(QLatin1String("c"));
        QCOMPARE(component.value(QLatin1String("Dependencies")), QLatin1String("b, c"));
        component.setValue(QLatin1String("Dependencies"), QLatin1String("x,,y, z:1.0"));
        // The empty entry in "x,,y, z:1.0" is dropped, while the version stays part of its entry,
        // leaving three items.
        QCOMPARE(component.dependencies(), QStringList({ "x", "y", "z:1.0" }));
        QCOMPARE(component.property("dependencies").toStringList(), component.dependencies());

        // The version has to be set first, since it is put in front of the archive name when the
        // archive is added: "1.2" and "data.7z" give "1.2data.7z". Removal then needs that full
        // name.
        component.setValue(QLatin1String("Version"), QLatin1String("1.2"));
        component.addDownloadableArchive(QLatin1String("data.7z"));
        QCOMPARE(component.downloadableArchives(), QStringList({ "1.2data.7z" }));
        component.removeDownloadableArchive(QLatin1String("1.2data.7z"));
        QVERIFY(component.downloadableArchives().isEmpty());

        // Adding does not look for duplicates: the same process requested in two ways counts
        // twice. Withdrawing the request removes both entries at once.
        component.addStopProcessForUpdateRequest(QLatin1String("game"));
        component.setStopProcessForUpdateRequest(QLatin1String("game"), true);
        QCOMPARE(component.stopProcessForUpdateRequests().count(), 2);
        component.setStopProcessForUpdateRequest(QLatin1String("game"), false);
        QVERIFY(component.stopProcessForUpdateRequests().isEmpty());

        component.registerPathForUninstallation(QLatin1String("/x"), true);
        // QList::value returns a default pair when the index is out of range, so an empty list
        // fails the comparison instead of crashing the test.
        QCOMPARE(component.pathsForUninstallation().value(0), qMakePair(QString("/x"), true));
    }

    // Follows one component from not installed to installed and back. What is requested follows
    // from the installed state combined with the check state, so the order of the steps matters.
    void installedState()
    {
        PackageManagerCore core;
        Component component(&core);
        component.setValue(QLatin1String("InstalledVersion"), QLatin1String("2.0"));
        // A stored InstalledVersion alone does not make a component installed. Asking for a given
        // version compares the text, so "2.0" and "2.0.0" differ although they look equal as
        // versions.
        QVERIFY(!component.isInstalled());
        QVERIFY(component.isInstalled(QLatin1String("2.0")));
        QVERIFY(!component.isInstalled(QLatin1String("2.0.0")));

        // The component is still unchecked at this point. Installed and unchecked together mean
        // that the user wants it removed, hence the uninstallation request.
        component.setInstalled();
        QVERIFY(component.isInstalled());
        QVERIFY(component.property("installed").toBool());
        QVERIFY(component.uninstallationRequested());
        QVERIFY(component.componentChangeRequested());

        // A partly checked component counts as kept, so no removal or other change is requested.
        component.setCheckState(Qt::PartiallyChecked);
        QVERIFY(!component.uninstallationRequested());
        QVERIFY(!component.componentChangeRequested());
        // An available update for an installed component that is kept becomes a request. Marking
        // the component unstable withdraws it again.
        component.setUpdateAvailable(true);
        QVERIFY(component.updateRequested());
        component.setValue(QLatin1String("Unstable"), QLatin1String("true"));
        QVERIFY(!component.updateRequested());

        component.setUninstalled();
        QVERIFY(component.isUninstalled());
        QVERIFY(!component.isInstalled());
        // No setCheckState call comes after the one to partially checked, and for a component that
        // is not installed this state reads as a wish to install it.
        QVERIFY(component.isSelectedForInstallation());
    }

    // Children are sorted by falling priority, with virtual ones behind all others. "high" has 10
    // and comes before the two with 5; "virt" comes last in spite of its 100. Priorities compare
    // as numbers: as text, "5" would rank above "10".
    void childOrder()
    {
        PackageManagerCore core;
        Component root(&core);
        Component *low = make(&core, "low", "A", "5");
        Component *high = make(&core, "high", "Z", "10");
        Component *virt = make(&core, "virt", "0", "100");
        virt->setValue(QLatin1String("Virtual"), QLatin1String("true"));
        Component *sameB = make(&core, "b", "B", "5");

        root.appendComponent(low);
        root.appendComponent(virt);
        // Having a child is what makes the parent tristate, so that it can show a partly selected
        // subtree.
        QVERIFY(root.isTristate());
        root.appendComponent(high);
        root.appendComponent(sameB);

        // The first list leaves virtual children out, the second one includes them. Code that must
        // reach every child needs the second.
        QCOMPARE(names(root.childComponents()), QStringList({ "high", "low", "b" }));
        QCOMPARE(names(root.allChildComponents()), QStringList({ "high", "low", "b", "virt" }));
        QCOMPARE(low->parentComponent(), &root);

        // Turning a child virtual moves it behind the others.
        QSignalSpy spy(high, &Component::virtualStateChanged);
        // The change is made on a child that is already attached, so the parent has to sort again.
        // "high" now follows "virt", whose priority of 100 is the greater among the virtual ones.
        high->setValue(QLatin1String("Virtual"), QLatin1String("true"));
        QCOMPARE(spy.count(), 1);
        QCOMPARE(names(root.childComponents()), QStringList({ "low", "b" }));
        QCOMPARE(names(root.allChildComponents()), QStringList({ "low", "b", "virt", "high" }));

        // Deleting a child detaches it from its parent.
        delete sameB;
        QCOMPARE(names(root.allChildComponents()), QStringList({ "low", "virt", "high" }));
    }

    // A child has one parent at a time: appending it elsewhere takes it out of the old parent
    // without a separate remove call. The old parent, left with no children, stops being tristate.
    void reparentingMovesTheChild()
    {
        PackageManagerCore core;
        Component first(&core);
        Component second(&core);
        Component *child = make(&core, "child");
        first.appendComponent(child);
        second.appendComponent(child);
        QVERIFY(first.allChildComponents().isEmpty());
        QVERIFY(!first.isTristate());
        QCOMPARE(second.childComponents(), QList<Component *>({ child }));
        QCOMPARE(child->parentComponent(), &second);
    }

    // The walk goes level by level: both children of the root come before the grandchild. A
    // depth-first walk would give A, A1, B instead.
    void descendants()
    {
        PackageManagerCore core;
        Component root(&core);
        Component *a = make(&core, "A");
        Component *b = make(&core, "B");
        Component *a1 = make(&core, "A1");
        root.appendComponent(a);
        root.appendComponent(b);
        a->appendComponent(a1);
        QCOMPARE(names(root.descendantComponents()), QStringList({ "A", "B", "A1" }));
    }

    // In updater mode the component list is flat. appendComponent throws before it links anything,
    // so neither parent nor child is left half changed.
    void updaterModeRefusesChildren()
    {
        PackageManagerCore core(PackageManagerCore::UpdaterMarker);
        Component root(&core);
        Component child(&core);
        QVERIFY_EXCEPTION_THROWN(root.appendComponent(&child), Korvex::Error);
        QVERIFY(root.allChildComponents().isEmpty());
        QVERIFY(!child.parentComponent());
        QVERIFY(root.descendantComponents().isEmpty());
    }

    // The component under test depends on "a, b". Normally both names must be selected or already
    // installed: with "a" selected and "b" installed it is drawn in. With an essential update
    // found, one of the two is enough, but "c" still matches neither. Names are case-sensitive, so
    // "B" does not stand for "b".
    void autoDependOn_data()
    {
        QTest::addColumn<QStringList>("toInstall");
        QTest::addColumn<QStringList>("installed");
        QTest::addColumn<bool>("essential");
        QTest::addColumn<bool>("expected");

        QTest::newRow("only a") << QStringList{ "a" } << QStringList() << false << false;
        QTest::newRow("b installed") << QStringList{ "a" } << QStringList{ "b" } << false << true;
        QTest::newRow("essential") << QStringList{ "a" } << QStringList() << true << true;
        QTest::newRow("essential none") << QStringList{ "c" } << QStringList() << true << false;
        QTest::newRow("case matters") << QStringList{ "a", "B" } << QStringList() << false << false;
    }

    void autoDependOn()
    {
        QFETCH(QStringList, toInstall);
        QFETCH(QStringList, installed);
        QFETCH(bool, essential);
        QFETCH(bool, expected);

        QTemporaryDir target;
        PackageManagerCore core(PackageManagerCore::PackageManagerMarker);
        core.setValue(QLatin1String("TargetDir"), target.path());
        // The check reads the installed-packages file of the target.
        Lumet::LocalPackageHub &hub = PackageManagerCorePrivate::get(&core)->localPackageHub();
        hub.setFileName(target.filePath(QLatin1String("components.xml")));
        hub.setApplicationName(QLatin1String("test"));
        hub.setApplicationVersion(QLatin1String("1.0.0"));
        for (const QString &name : installed) {
            hub.addPackage(name, QLatin1String("1.0"), name, QString(), {}, {}, false, false, 0,
                           QString(), true, false);
        }
        // The file is written before the component is asked, even when no package is installed.
        // Entries kept only in the hub's memory would not reach a check that reads from disk.
        QVERIFY(hub.writeToDisk());
        core.setFoundEssentialUpdate(essential);
        Component component(&core);
        component.setValue(QLatin1String("AutoDependOn"), QLatin1String("a, b"));
        QCOMPARE(component.isAutoDependOn(QSet<QString>(toInstall.begin(), toInstall.end())),
            expected);

        // A component without AutoDependOn must answer no in every row, including the essential
        // one. Otherwise an empty list could pass as a list whose names are all present.
        Component none(&core);
        QVERIFY(!none.isAutoDependOn(QSet<QString>(toInstall.begin(), toInstall.end())));
    }

    // A failure spreads in two directions: to components that depend on the broken one, and down
    // to the descendants of each component concerned. Components linked in neither way must keep
    // their state.
    void setUnstableMarksDependeesAndDescendants()
    {
        PackageManagerCore core;
        Component *root = make(&core, "root");
        Component *child = make(&core, "child");
        root->appendComponent(child);
        Component *dependee = make(&core, "dependee");
        dependee->setValue(QLatin1String("Dependencies"), QLatin1String("other, root"));
        Component *dependeeChild = make(&core, "dependeeChild");
        dependee->appendComponent(dependeeChild);
        Component *unrelated = make(&core, "unrelated");

        // All five start as default and checked, so that the later unchecked and non-default
        // results can only come from setUnstable.
        for (Component *c : { root, child, dependee, dependeeChild, unrelated }) {
            c->setValue(QLatin1String("Default"), QLatin1String("true"));
            c->setCheckState(Qt::Checked);
        }
        // Only the top-level components are registered with the core; "child" and "dependeeChild"
        // are reached through their parents.
        for (Component *c : { root, dependee, unrelated })
            core.appendRootComponent(c);

        QStringList order;
        for (Component *c : { root, child, dependee, dependeeChild, unrelated }) {
            // The slot takes only the key, since Qt lets a slot ignore trailing signal arguments.
            // The filter drops other values that change along the way, leaving the order in which
            // components became unstable.
            connect(c, &Component::valueChanged, this, [&order, c](const QString &key) {
                if (key == QLatin1String("Unstable"))
                    order.append(c->name());
            });
        }

        QSignalSpy spy(&core, &PackageManagerCore::unstableComponentFound);
        root->setUnstable(Component::ScriptLoadingFailed, QLatin1String("broken"));

        // The component itself comes first, then its dependee together with that one's child, and
        // its own child last. "other" in the dependency list names no component here and does not
        // get in the way.
        QCOMPARE(order, QStringList({ "root", "dependee", "dependeeChild", "child" }));
        // Four components are marked, but the core signals once, with the error type, the message
        // and the name of the component that failed.
        QCOMPARE(spy.count(), 1);
        QCOMPARE(spy.at(0).at(0).toString(), QLatin1String("ScriptLoadingFailed"));
        QCOMPARE(spy.at(0).at(1).toString(), QLatin1String("broken"));
        QCOMPARE(spy.at(0).at(2).toString(), QLatin1String("root"));
        QVERIFY(root->isUnstable());
        QCOMPARE(root->checkState(), Qt::Unchecked);
        QVERIFY(!root->isDefault());
        QVERIFY(root->data(Qt::ToolTipRole).toString().contains(QLatin1String("can not be installed")));
        QVERIFY(!unrelated->isUnstable());
        QCOMPARE(unrelated->checkState(), Qt::Checked);
    }

    // A component being removed adds nothing of its own, but its children are still counted. The
    // sum is 1024 for root, 0 for "removed", 2048 for the kept "grandChild" and 0 for "broken",
    // whose text is not a number: 3072 in total.
    void uncompressedSize()
    {
        PackageManagerCore core;
        Component root(&core);
        root.setValue(QLatin1String("UncompressedSize"), QLatin1String("1024"));
        Component *removed = make(&core, "removed");
        removed->setValue(QLatin1String("UncompressedSize"), QLatin1String("4096"));
        removed->setInstallAction(ComponentModelHelper::Uninstall);
        Component *grandChild = make(&core, "grandChild");
        grandChild->setValue(QLatin1String("UncompressedSize"), QLatin1String("2048"));
        grandChild->setInstallAction(ComponentModelHelper::KeepInstalled);
        Component *broken = make(&core, "broken");
        broken->setValue(QLatin1String("UncompressedSize"), QLatin1String("lots"));
        root.appendComponent(removed);
        root.appendComponent(broken);
        removed->appendComponent(grandChild);

        // This call computes the sums and stores them on the way, so it has to come before
        // UncompressedSizeSum and the size role are read. 3072 divided by 1024 is shown as "3.00
        // KB".
        QCOMPARE(root.updateUncompressedSize(), quint64(3072));
        QCOMPARE(root.value(QLatin1String("UncompressedSizeSum")), QLatin1String("3072"));
        QCOMPARE(root.data(ComponentModelHelper::SizeRole).toString(), QLatin1String("3.00 KB"));
        // Each level keeps its own sum: for "removed" that is just the 2048 of its child, its own
        // 4096 being left out.
        QCOMPARE(removed->value(QLatin1String("UncompressedSizeSum")), QLatin1String("2048"));
    }

    // The record says checkable in every row. A forced installation overrides that and checks the
    // component, unless forced installations are ignored, in which case it behaves like a plain
    // one.
    void fromInstalledRecord_data()
    {
        QTest::addColumn<bool>("forced");
        QTest::addColumn<bool>("ignoreForced");
        QTest::addColumn<bool>("checkable");
        QTest::addColumn<int>("checkState");

        QTest::newRow("plain") << false << false << true << int(Qt::Unchecked);
        QTest::newRow("forced") << true << false << false << int(Qt::Checked);
        QTest::newRow("forced ignored") << true << true << true << int(Qt::Unchecked);
    }

    void fromInstalledRecord()
    {
        QFETCH(bool, forced);
        QFETCH(bool, ignoreForced);
        QFETCH(bool, checkable);
        QFETCH(int, checkState);

        PackageManagerCore core(PackageManagerCore::PackageManagerMarker);
        // The switch holds for the whole process: back to off for the next.
        struct SwitchOff
        {
            // A failed QCOMPARE returns from the test function at once, so a reset on the last
            // line would be skipped. The destructor runs on every way out.
            ~SwitchOff() { PackageManagerCore::setNoForceInstallation(false); }
        } switchOff;
        PackageManagerCore::setNoForceInstallation(ignoreForced);
        Lumet::LocalPackage record;
        record.name = "com.orvan.launcher";
        record.title = "Launcher";
        record.version = "1.4";
        record.dependencies = QStringList({ "a", "b" });
        record.installDate = QDate(2024, 5, 1);
        record.uncompressedSize = 2048;
        record.forcedInstallation = forced;
        record.checkable = true;

        Component component(&core);
        // Loading a local record is enough to make the component installed; setInstalled is not
        // called here.
        component.loadDataFromPackage(record);
        QCOMPARE(component.name(), QLatin1String("com.orvan.launcher"));
        QCOMPARE(component.value("InstalledVersion"), QLatin1String("1.4"));
        // The names are joined with a bare comma here, while addDependency puts ", " between them.
        // Code that compares the stored text has to expect both forms; dependencies() reads
        // either.
        QCOMPARE(component.value("Dependencies"), QLatin1String("a,b"));
        QCOMPARE(component.value("InstallDate"), QDate(2024, 5, 1).toString(Qt::TextDate));
        QCOMPARE(component.value("UncompressedSize"), QLatin1String("2048"));
        QCOMPARE(component.value("Virtual"), QLatin1String("false"));
        QVERIFY(component.isInstalled());
        QCOMPARE(component.isCheckable(), checkable);
        QCOMPARE(int(component.checkState()), checkState);
    }

    // Each row adds one key to a repository entry and tells what the component stores for it. For
    // "forced absent" the last column is not used, as the test checks ForcedInstallation instead.
    void fromRepositoryEntry_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("stored");

        QTest::newRow("name with variable") << "Name" << "com.@Product@" << "com.orvan";
        QTest::newRow("priority") << "SortingPriority" << "10" << "10";
        QTest::newRow("forced lower-cased") << "ForcedInstallation" << "TRUE" << "true";
        QTest::newRow("forced absent") << "Other" << "x" << "";
        QTest::newRow("script") << "Script" << "installscript.qs" << "installscript.qs";
    }

    void fromRepositoryEntry()
    {
        QFETCH(QString, key);
        QFETCH(QString, text);
        QFETCH(QString, stored);

        PackageManagerCore core;
        core.setValue("Product", "orvan");
        Lumet::PackageEntry entry;
        // Gives every entry a name. In the row whose key is "Name" the next insert replaces it
        // with the text that holds the variable.
        entry.data.insert("Name", "com.orvan");
        entry.data.insert(key, text);
        Component component(&core);
        component.loadDataFromPackage(entry, QUrl::fromLocalFile("/tmp/meta"));
        // The file URL is kept as a plain local path, without its scheme.
        QCOMPARE(component.localTempPath(), QLatin1String("/tmp/meta"));
        if (key == QLatin1String("Other")) {
            // A missing ForcedInstallation is stored as "false" and not left empty. Keys the
            // component does not know, like "Other", are not taken over.
            QCOMPARE(component.value("ForcedInstallation"), QLatin1String("false"));
            QVERIFY(!component.allValues().contains("Other"));
        } else {
            QCOMPARE(component.value(key), stored);
        }
        if (key == QLatin1String("ForcedInstallation")) {
            // Forcing has the same effect as for an installed record: the box is checked and
            // cannot be changed by the user.
            QVERIFY(!component.isCheckable());
            QCOMPARE(component.checkState(), Qt::Checked);
        }
    }

    // Reads the component as a view would, through data() and its roles, and compares that with
    // the values behind them.
    void modelRoles()
    {
        PackageManagerCore core(PackageManagerCore::UpdaterMarker);
        Component component(&core);
        component.setValue(QLatin1String("DisplayName"), QLatin1String("Launcher"));
        component.setValue(QLatin1String("DisplayVersion"), QLatin1String("1.0"));
        component.setValue(QLatin1String("RemoteDisplayVersion"), QLatin1String("2.0"));
        component.setValue(QLatin1String("ReleaseDate"), QLatin1String("2020-01-01"));
        component.setValue(QLatin1String("Description"), QLatin1String("desc"));
        QCOMPARE(component.data(Qt::DisplayRole).toString(), QLatin1String("Launcher"));
        QCOMPARE(component.data(Qt::EditRole).toString(), QLatin1String("Launcher"));
        // The installed version comes from DisplayVersion and the new one from
        // RemoteDisplayVersion; swapping the two would show an update backwards.
        QCOMPARE(component.data(ComponentModelHelper::InstalledVersionRole).toString(),
            QLatin1String("1.0"));
        QCOMPARE(component.data(ComponentModelHelper::NewVersionRole).toString(), QLatin1String("2.0"));
        QCOMPARE(component.data(ComponentModelHelper::ReleaseDateRole).toString(),
            QLatin1String("2020-01-01"));
        // A description on its own is wrapped in an HTML body. Once there is an update text, the
        // tooltip is the description, two line breaks and the update information, without that
        // wrapper.
        QCOMPARE(component.data(Qt::ToolTipRole).toString(),
            QLatin1String("<html><body>desc</body></html>"));
        component.setValue(QLatin1String("UpdateText"), QLatin1String("fixes"));
        QCOMPARE(component.data(Qt::ToolTipRole).toString(),
            QLatin1String("desc<br><br>Update Info: fixes"));
        component.setValue(QLatin1String("Virtual"), QLatin1String("true"));
        // A virtual component takes its font from the core's static setting, which lets a view
        // tell it apart from the ordinary ones.
        QCOMPARE(component.data(Qt::FontRole).value<QFont>(),
            PackageManagerCore::virtualComponentsFont());
    }
};

ORVAN_TEST_GUI_MAIN(tst_Component)

#include "tst_component.moc"
