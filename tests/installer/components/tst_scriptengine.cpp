/*
 * Checks the script engine by evaluating JavaScript and comparing what comes back to C++: the
 * global objects, the installer and gui proxies, loaded script files and wrapped QObjects.
 * loadInContext runs a file and returns a context object, and callScriptMethod then calls methods
 * on that context. Both report failures as Korvex::Error, while a plain evaluate hands its result
 * back as a value. Tests that need installer state build a core first and pass it in; the others
 * pass nullptr, which the engine has to cope with.
 */
#include "common/orvantest.h"

#include "components/component.h"
#include "foundation/errors.h"
#include "foundation/messageboxhandler.h"
#include "core/packagemanagercore.h"
#include "components/scriptengine.h"
#include "components/scriptobjects.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QSignalSpy>
#include <QWizard>
#include <QtTest>

using Korvex::Component;
using Korvex::PackageManagerCore;
using Korvex::ScriptEngine;

namespace {
QString fixture(const QString &name)
{
    return OrvanTest::sourcePath(QLatin1String("tests/installer/components/data/") + name);
}

// Lets a script call back into the engine's guarded method call.
class Reenterer : public QObject
{
    Q_OBJECT
public:
    // Borrowed and used without a check, so the test must set it before a script can reach call().
    ScriptEngine *engine = nullptr;
    QJSValue context;
    // Counts the calls through call() and never goes down by itself, so a test can also set it
    // high to stop the very next one.
    int depth = 0;
public slots:
    // It has to be a public slot: only then can JavaScript call it on the wrapped object.
    QJSValue call(const QString &method)
    {
        // Counted before the engine is asked, so refused calls count too. Calls 1 to 3 go on to
        // the engine and the fourth returns the text, which ends the mutual recursion of the test
        // script.
        if (++depth > 3)
            return QJSValue(QStringLiteral("too deep"));
        return engine->callScriptMethod(context, method);
    }
};
} // namespace

class tst_ScriptEngine : public QObject
{
    Q_OBJECT

private slots:
    void globals()
    {
        PackageManagerCore core;
        ScriptEngine engine(&core);
        const QStringList names = { "console", "QFileDialog", "InstallerProxy", "print",
            "systemInfo", "Korvex", "buttons", "QMessageBox", "QDesktopServices", "installer",
            "gui" };
        for (const QString &name : names)
            QVERIFY2(!engine.globalObject().property(name).isUndefined(), qPrintable(name));

        // Installer scripts may rely on the numbers as well as the names, so the values themselves
        // are pinned.
        QCOMPARE(engine.evaluate("Korvex.ComponentSelection").toInt(), 0x3000);
        QCOMPARE(engine.evaluate("Korvex.ForceUpdate").toInt(), 5);
        QCOMPARE(engine.evaluate("buttons.CustomButton3").toInt(), 8);
        QCOMPARE(engine.evaluate("QMessageBox.Yes").toInt(), 0x4000);
        QCOMPARE(engine.evaluate("QMessageBox.RestoreDefaults").toInt(), 0x8000000);
        // Some names of the C++ enum are left out on purpose of the script object: an alias, a
        // flag and a range mark are not buttons to choose from.
        QVERIFY(engine.evaluate("QMessageBox.YesAll").isUndefined());
        QVERIFY(engine.evaluate("QMessageBox.Default").isUndefined());
        QVERIFY(engine.evaluate("QMessageBox.FirstButton").isUndefined());
        QCOMPARE(engine.evaluate("QDesktopServices.TempLocation").toInt(), 7);
        QCOMPARE(engine.evaluate("QDesktopServices.GenericConfigLocation").toInt(), 16);
        QCOMPARE(engine.evaluate("systemInfo.kernelType").toString(), QSysInfo::kernelType());
        QCOMPARE(engine.evaluate("qsTr('hello')").toString(), QLatin1String("hello"));
        QCOMPARE(engine.evaluate("typeof print").toString(), QLatin1String("function"));

        // The core is reachable as "installer", with its values.
        core.setValue("TargetDir", "/opt/x");
        // The value was set after the engine was built, so the proxy must read the core at the
        // time of the call and not a copy.
        QCOMPARE(engine.evaluate("installer.value('TargetDir')").toString(), QLatin1String("/opt/x"));
    }

    void messageBoxAnswersAutomatically()
    {
        ScriptEngine engine(nullptr);
        // The identifier is the first argument of question() in the script; the two must match for
        // the box to be answered without a user.
        Korvex::MessageBoxHandler::instance()->setAutomaticAnswer("scriptQuestion",
            QMessageBox::No);
        QCOMPARE(engine.evaluate("QMessageBox.question('scriptQuestion', 't', 'x')").toInt(),
            int(QMessageBox::No));
    }

    void withoutCore()
    {
        ScriptEngine engine(nullptr);
        // Without a core the answer is undefined. With a core, a name that is not found gives
        // null, as the next test shows.
        QVERIFY(engine.evaluate("installer.componentByName('a')").isUndefined());
        // The result is still an array, so a script can loop over it without checking first.
        QCOMPARE(engine.evaluate("installer.components().length").toInt(), 0);
        // No wizard: empty answers.
        QVERIFY(!engine.evaluate("gui.isButtonEnabled(buttons.NextButton)").toBool());
        QCOMPARE(engine.evaluate("gui.defaultButtonText(1)").toString(), QString());
        QVERIFY(engine.evaluate("gui.pageById(0x1000)").isUndefined());
    }

    void componentsThroughProxy()
    {
        PackageManagerCore core;
        ScriptEngine engine(&core);
        Component &a = *new Component(&core);
        a.setValue("Name", "com.a");
        a.setValue("Version", "1.2");
        Component &b = *new Component(&core);
        b.setValue("Name", "my-tool");
        core.appendRootComponent(&a);
        core.appendRootComponent(&b);

        QCOMPARE(engine.evaluate("installer.components().length").toInt(), 2);
        QCOMPARE(engine.evaluate("installer.componentByName('com.a').name").toString(),
            QLatin1String("com.a"));
        // After the colon comes a version condition. The component has version 1.2, so >=1.0
        // matches, while the bare 2.0 below does not.
        QCOMPARE(engine.evaluate("installer.componentByName('com.a:>=1.0').name").toString(),
            QLatin1String("com.a"));
        QVERIFY(engine.evaluate("installer.componentByName('com.a:2.0')").isNull());
        QVERIFY(engine.evaluate("installer.componentByName('nothing')").isNull());
        // A hyphen reads as a version separator unless the name is made a lookup name.
        QVERIFY(engine.evaluate("installer.componentByName('my-tool')").isNull());
        // The trailing colon ends the name explicitly, so the hyphen before it stays part of the
        // name. A text that already has a colon, like a:b-c, is returned unchanged.
        QCOMPARE(PackageManagerCore::nameForLookup("my-tool"), QLatin1String("my-tool:"));
        QCOMPARE(PackageManagerCore::nameForLookup("a:b-c"), QLatin1String("a:b-c"));
        QCOMPARE(engine.evaluate("installer.componentByName('my-tool:').name").toString(),
            QLatin1String("my-tool"));
        // Scripts may change the component's values.
        engine.evaluate("installer.componentByName('com.a').setValue('FromScript', 'x')");
        // The script worked on the component itself and not on a copy, so the change is visible
        // from C++.
        QCOMPARE(a.value("FromScript"), QLatin1String("x"));
    }

    void loadInContext()
    {
        PackageManagerCore core;
        ScriptEngine engine(&core);
        Component &component = *new Component(&core);
        component.setValue("Name", "com.orvan.launcher");
        component.setValue("WantDefault", "yes");
        core.appendRootComponent(&component);

        // The last argument is script text that declares component for the code in the file. The
        // ScriptLoaded value checked below contains the component's name, which shows that the
        // declaration reached the script.
        const QJSValue context = engine.loadInContext("Component", fixture("component.qs"),
            "var component = installer.componentByName('com.orvan.launcher'); component.name;");
        QVERIFY(context.isObject());
        // A missing or malformed Uuid gives a null QUuid, whose version is not Random, so this one
        // check covers presence and kind.
        QVERIFY(QUuid(context.property("Uuid").toString()).version() == QUuid::Random);
        QCOMPARE(component.value("ScriptLoaded"), QLatin1String("yes com.orvan.launcher"));

        QCOMPARE(engine.callScriptMethod(context, "isDefault").toBool(), true);
        // Null and undefined come back as different answers, so a caller must test for the one it
        // means.
        QVERIFY(engine.callScriptMethod(context, "nothing").isNull());
        QVERIFY(engine.callScriptMethod(context, "missing").isUndefined());
        // "component" lives in the file's closure, not in the global object.
        QVERIFY(engine.evaluate("typeof component").toString() == QLatin1String("undefined"));

        component.setValue("Default", "script");
        // The context is handed over directly, without loadComponentScript. From here on
        // isDefault() can call into it, because Default is set to script.
        component.setScriptContext(context);
        QVERIFY(component.isDefault());

        // The second round shows that the first error left nothing behind. Were the method still
        // marked as running, the call would be refused with undefined instead of throwing.
        for (int round = 0; round < 2; ++round) {
            try {
                engine.callScriptMethod(context, "fail");
                QFAIL("no error");
            } catch (const Korvex::Error &error) {
                QVERIFY(error.message().contains(QLatin1String("script failure")));
            }
        }
        // A thrown plain value is handed back like a result.
        QCOMPARE(engine.callScriptMethod(context, "failPlain").toString(),
            QLatin1String("plain text"));
    }

    void loadFailures_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("context");
        QTest::addColumn<QString>("detail");

        // The rows hold only part of the message, since the full text may contain a path that
        // differs between machines.
        QTest::newRow("missing file") << "nosuchfile.qs" << "Component" << "Cannot open script file at";
        QTest::newRow("no constructor") << "noconstructor.qs" << "Component"
                                        << "Missing Component constructor. Please check your script.";
        // component.qs loads without trouble as Component but has no Controller. The message still
        // speaks of a Component constructor, whichever context was asked for.
        QTest::newRow("no controller") << "component.qs" << "Controller"
                                       << "Missing Component constructor. Please check your script.";
        // Pins the reported line, so anything the engine might place ahead of the script's text
        // must not shift the count.
        QTest::newRow("syntax error line") << "syntaxerror.qs" << "Component" << "on line number: 7";
    }

    void loadFailures()
    {
        QFETCH(QString, file);
        QFETCH(QString, context);
        QFETCH(QString, detail);

        ScriptEngine engine(nullptr);
        try {
            engine.loadInContext(context, fixture(file), QString());
            QFAIL("loaded");
        } catch (const Korvex::Error &error) {
            QVERIFY2(error.message().contains(detail), qPrintable(error.message()));
        }
    }

    void reentryGuard()
    {
        ScriptEngine engine(nullptr);
        Reenterer reenterer;
        reenterer.engine = &engine;
        engine.globalObject().setProperty("reenterer", engine.newQObject(&reenterer));
        // engineCall leads from JavaScript through the C++ slot back into the engine, so the
        // nested calls pass the guard; a direct call between the methods would not.
        engine.evaluate("var calls = []; function engineCall(m) { return reenterer.call(m); }");

        QTemporaryDir dir;
        QFile script(dir.filePath("r.qs"));
        QVERIFY(script.open(QIODevice::WriteOnly));
        script.write("function Component() {}\n"
                     "Component.prototype.a = function() { calls.push('a'); return engineCall('b'); }\n"
                     "Component.prototype.b = function() { calls.push('b'); var r = engineCall('b');"
                     " return engineCall('a') + '|' + (r === undefined ? 'refused' : r); }\n");
        // Closing flushes the text to disk, which must happen before the engine opens the file by
        // name.
        script.close();
        reenterer.context = engine.loadInContext("Component", script.fileName());

        // a -> b -> (b refused) -> a -> b -> ... until the depth stop.
        const QJSValue result = engine.callScriptMethod(reenterer.context, "a");
        QVERIFY(!result.isError());
        QVERIFY(result.toString().contains(QLatin1String("refused")));
        // After the call the guard is clear again.
        reenterer.depth = 10;
        QCOMPARE(engine.callScriptMethod(reenterer.context, "a").toString(),
            QLatin1String("too deep"));
    }

    void newQObjectDecoratesNamedChildren()
    {
        ScriptEngine engine(nullptr);
        QWidget page;
        page.setObjectName("TestPage");
        auto *label = new QLabel(&page);
        label->setObjectName("Title");
        // A child of the label and not of the page, so the chain is TestPage, Title, Inner and the
        // searches have two levels to cover.
        auto *inner = new QLabel(label);
        inner->setObjectName("Inner");
        new QLabel(&page); // unnamed: not a property

        // The object becomes a global variable under its object name, so the name must be set
        // before this call.
        engine.addToGlobalObject(&page);
        QCOMPARE(engine.evaluate("TestPage.Title.Inner.objectName").toString(),
            QLatin1String("Inner"));
        // The strict comparison asks for the same script object, so a search must not wrap a child
        // a second time.
        QVERIFY(engine.evaluate("TestPage.findChild('Inner') === TestPage.Title.Inner").toBool());
        QCOMPARE(engine.evaluate("TestPage.findChildren('Inner').length").toInt(), 1);
        QVERIFY(engine.evaluate("gui.findChild(TestPage, 'Title') === TestPage.Title").toBool());
        // Every wrapped object searches below itself, whichever was wrapped first.
        QVERIFY(engine.evaluate("TestPage.Title.findChild('Inner') === TestPage.Title.Inner").toBool());
        // The search starts with the children: Title does not find itself, although the same name
        // is found from the page.
        QVERIFY(engine.evaluate("TestPage.Title.findChild('Title')").isNull());
        QCOMPARE(engine.evaluate("TestPage.Title.findChildren('Title').length").toInt(), 0);
        QCOMPARE(engine.evaluate("TestPage.findChildren('Title').length").toInt(), 1);
        QVERIFY(engine.evaluate("gui.findChild(null, 'Title')").isNull());

        engine.removeFromGlobalObject(&page);
        QVERIFY(engine.evaluate("typeof TestPage").toString() == QLatin1String("undefined"));

        QObject unnamed;
        // Without an object name there is no variable name to use; the call only has to return.
        engine.addToGlobalObject(&unnamed);
        QVERIFY(engine.newQObject(nullptr).isNull());
    }

    void guiFollowsTheCore()
    {
        PackageManagerCore core;
        ScriptEngine engine(&core);
        QWizard wizard;
        auto *page = new QWizardPage;
        page->setObjectName("IntroductionPage");
        wizard.setPage(PackageManagerCore::Introduction, page);
        // The engine already exists at this point, so gui has to pick up the wizard when the core
        // gets it.
        core.setGuiObject(&wizard);

        QCOMPARE(engine.evaluate("gui.pageById(Korvex.Introduction).objectName").toString(),
            QLatin1String("IntroductionPage"));
        QCOMPARE(engine.evaluate("gui.pageByObjectName('IntroductionPage').objectName").toString(),
            QLatin1String("IntroductionPage"));

        // The page and the wizard still exist here. The undefined below therefore shows that gui
        // follows the core and does not hold on to the old wizard.
        core.setGuiObject(nullptr);
        QVERIFY(engine.evaluate("gui.pageById(Korvex.Introduction)").isUndefined());
    }

    void desktopServices()
    {
        QCOMPARE(Korvex::QDesktopServicesProxy::urlText("C:\\Program Files\\x"),
            QLatin1String("C:/Program Files/x"));
        // In memory the text is \\server\share. The backslashes become slashes and the leading
        // pair shrinks to one.
        QCOMPARE(Korvex::QDesktopServicesProxy::urlText("\\\\server\\share"),
            QLatin1String("/server/share"));

        QTemporaryDir dir;
        // mkpath creates sub and deeper in one go, so the files below can be opened at each of the
        // three levels.
        QDir(dir.path()).mkpath("sub/deeper");
        for (const char *name : { "a.TXT", "b.bin", "sub/c.txt", "sub/deeper/d.txt" }) {
            QFile file(dir.filePath(name));
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        ScriptEngine engine(nullptr);
        engine.globalObject().setProperty("root", dir.path());
        // The script returns an array; toVariant turns it into a list whose entries toStringList
        // converts to strings.
        const QStringList found = engine.evaluate("QDesktopServices.findFiles(root, '*.txt')")
                                      .toVariant().toStringList();
        // The pattern matches regardless of case, so a.TXT is found and b.bin is not. The search
        // goes into subfolders, lists the files of a folder before those below it, and gives full
        // paths.
        QCOMPARE(found, QStringList({ dir.path() + "/a.TXT", dir.path() + "/sub/c.txt",
                            dir.path() + "/sub/deeper/d.txt" }));
        // A directory that does not exist gives an empty array and no script error, so length can
        // be read.
        QCOMPARE(engine.evaluate("QDesktopServices.findFiles(root + '/none', '*').length").toInt(), 0);
        QCOMPARE(engine.evaluate("QDesktopServices.storageLocation(999)").toString(), QString());
    }
};

ORVAN_TEST_GUI_MAIN(tst_ScriptEngine)

#include "tst_scriptengine.moc"
