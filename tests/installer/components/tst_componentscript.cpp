/*
 * Checks how an installer component turns its script, its archives and its licence files into
 * operations, and how it loads and gives up its forms. The tests build a PackageManagerCore, tie a
 * Component to it, feed it values and files, and compare the operations, signals or exceptions
 * that come out. Scripts report back through values they set on the core, which the C++ side then
 * reads. Tests that need files in the shared temporary directory keep to a subfolder of their own.
 * The automatic answers go into one shared MessageBoxHandler, so a test that depends on an answer
 * sets it before the call that may ask.
 */
#include "common/deepxml.h"
#include "common/orvantest.h"

#include "components/component.h"
#include "foundation/errors.h"
#include "binarycontent/fileengine.h"
#include "operations/init.h"
#include "binarycontent/lib7z.h"
#include "foundation/messageboxhandler.h"
#include "core/packagemanagercore.h"
#include "components/scriptengine.h"
#include "foundation/settings.h"
#include "operations/updateoperation.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPointer>
#include <QSignalSpy>
#include <QtTest>

using Korvex::Component;
using Korvex::PackageManagerCore;

namespace {
// The prefix ends in a slash, so fixture("operations.qs") asks sourcePath for
// tests/installer/components/data/operations.qs.
QString fixture(const QString &name)
{
    return OrvanTest::sourcePath(QLatin1String("tests/installer/components/data/") + name);
}

struct OperationSummary
{
    QString name;
    QStringList arguments;
    bool admin;
};

// Keeps the order of the input, so index 2 of the result describes operation 2. An invalid
// QVariant converts to false, so an operation whose admin value comes back invalid counts as not
// admin.
QList<OperationSummary> summarise(const QList<Lumet::UpdateOperation *> &operations)
{
    QList<OperationSummary> result;
    for (Lumet::UpdateOperation *operation : operations) {
        result.append({ operation->name(), operation->arguments(),
            operation->value(QStringLiteral("admin")).toBool() });
    }
    return result;
}

void writeFile(const QString &path, const QByteArray &data)
{
    // QFile::open creates a file but not its directories, so the parent path is made first. mkpath
    // also succeeds when the path already exists, which lets several files go into one folder.
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    // WriteOnly truncates, so writing a path twice keeps only the newer data. The destructor of
    // the local QFile closes and flushes it, so the content is on disk when the caller goes on.
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(data);
}
} // namespace

class tst_ComponentScript : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        Korvex::init();
        // QtTest runs this slot ahead of the tests and skips them all if it fails, so none of them
        // gets to write below a directory that could not be created.
        QVERIFY(m_dir.isValid());
    }

    void scriptCreatesOperations()
    {
        // The answer must be in place before an unknown operation is met, or the handler would
        // have no automatic reply for that identifier.
        Korvex::MessageBoxHandler::instance()->setAutomaticAnswer(
            QLatin1String("OperationDoesNotExistError"), QMessageBox::Ignore);

        PackageManagerCore core;
        core.setValue("TargetDir", "/opt/orvan");
        // Components that become root components come from the heap in these tests, and no test
        // deletes one after appending it. Those on the stack are never appended, and being
        // declared after the core they are destroyed before it.
        Component &component = *new Component(&core);
        component.setValue("Name", "com.orvan.game");
        core.appendRootComponent(&component);

        // A spy records only what is emitted after its construction, so it has to exist before the
        // script is loaded.
        QSignalSpy loaded(&component, &Component::loaded);
        component.loadComponentScript(fixture("operations.qs"));
        QCOMPARE(loaded.count(), 1);
        QCOMPARE(core.value("ScriptSawComponent"), QLatin1String("com.orvan.game"));
        QCOMPARE(core.value("Retranslated"), QLatin1String("yes"));

        const QList<OperationSummary> ops = summarise(component.operations());
        // Five results of which three are true, yet four operations follow: the fourth is
        // MinimumProgress, which the licence test below also gets for a component without script
        // or archives. The failed additions leave no entry in the list.
        QCOMPARE(core.value("AddResults"), QLatin1String("false,true,true,true,false"));
        QCOMPARE(ops.count(), 4);
        QCOMPARE(ops.at(0).name, QLatin1String("Mkdir"));
        QCOMPARE(ops.at(0).arguments, QStringList({ "/opt/orvan/bin" }));
        QCOMPARE(ops.at(1).name, QLatin1String("Copy"));
        QCOMPARE(ops.at(1).arguments,
            QStringList({ "installer://com.orvan.game/readme.txt", "/opt/orvan/readme.txt" }));
        QVERIFY(!ops.at(1).admin);
        QVERIFY(ops.at(2).admin);
        QCOMPARE(ops.at(3).name, QLatin1String("MinimumProgress"));
        // Ignore keeps the run going.
        QVERIFY(component.operationsCreatedSuccessfully());
        for (Lumet::UpdateOperation *operation : component.operations())
            QCOMPARE(operation->value("component").toString(), QLatin1String("com.orvan.game"));
        // The list is built once.
        QCOMPARE(component.operations().count(), 4);
    }

    // Abort and Ignore both give a null operation; the difference lies in
    // operationsCreatedSuccessfully. Ignore alone leaves it true, as the test above shows, while
    // Abort makes it false.
    void unknownOperationAborts()
    {
        Korvex::MessageBoxHandler::instance()->setAutomaticAnswer(
            QLatin1String("OperationDoesNotExistError"), QMessageBox::Abort);
        PackageManagerCore core;
        Component component(&core);
        QVERIFY(!component.createOperation("NoSuchOperation"));
        QVERIFY(!component.operationsCreatedSuccessfully());
        Korvex::MessageBoxHandler::instance()->setAutomaticAnswer(
            QLatin1String("OperationDoesNotExistError"), QMessageBox::Ignore);
        // The switch to Ignore does not repair the state: a component that has once been aborted
        // goes on reporting failure.
        QVERIFY(!component.createOperation("NoSuchOperation"));
        QVERIFY(!component.operationsCreatedSuccessfully());

        // The recorded failure does not block later calls, so an operation with a known name is
        // still created.
        Lumet::UpdateOperation *remove = component.createOperation("Delete", { "@TargetDir@" });
        QVERIFY(remove);
        QCOMPARE(remove->value("performUndo").toBool(), false);
        // createOperation only makes the operation and leaves it with the caller, so the test has
        // to delete it.
        delete remove;
    }

    void defaultOperationsFromPayload()
    {
        // The payload's collection: an archive, its checksum, a plain file, a
        // lone checksum file and a directory.
        const QString source = m_dir.filePath("payload/content.txt");
        // This file is only the input of the archive. It is never registered with the handler, so
        // it does not count among the component's archives.
        writeFile(source, "content");
        const QString archive = m_dir.filePath("payload/data.7z");
        Lib7z::createArchive(archive, { source });
        writeFile(m_dir.filePath("payload/readme.txt"), "read me");
        // The operations are created here but not performed, so a text that is no real checksum
        // will do.
        writeFile(m_dir.filePath("payload/data.7z.sha1"), "0000");
        writeFile(m_dir.filePath("payload/lone.sha1"), "0000");

        Korvex::BinaryFormatEngineHandler *handler = Korvex::BinaryFormatEngineHandler::instance();
        // The host part of these names equals the component's Name, com.orvan.data. That is what
        // ties the registered files to the component created below, which is given no list of
        // them.
        handler->registerFile("installer://com.orvan.data/data.7z", archive);
        handler->registerFile("installer://com.orvan.data/data.7z.sha1",
            m_dir.filePath("payload/data.7z.sha1"));
        handler->registerFile("installer://com.orvan.data/readme.txt",
            m_dir.filePath("payload/readme.txt"));
        handler->registerFile("installer://com.orvan.data/lone.sha1",
            m_dir.filePath("payload/lone.sha1"));

        PackageManagerCore core;
        core.setValue("TargetDir", "/opt/orvan");
        Component component(&core);
        component.setValue("Name", "com.orvan.data");
        // Both checksum files are counted here. The one that belongs to an archive drops out
        // later, when the operations are made.
        QCOMPARE(component.archives().count(), 4);
        // Reads the list through the Qt property as well, the route open to code that knows the
        // component only as a QObject.
        QVERIFY(component.property("archives").toStringList().contains(
            "installer://com.orvan.data/readme.txt"));

        // The lookup goes by first argument, so the checks do not depend on the order in which the
        // payload files are handled. Operations without arguments are kept out, because first()
        // must not be called on an empty list.
        QMap<QString, QStringList> byFirstArgument;
        QStringList names;
        for (const OperationSummary &op : summarise(component.operations())) {
            names.append(op.name);
            if (!op.arguments.isEmpty())
                byFirstArgument.insert(op.arguments.first(), op.arguments);
        }
        // Four archives give three operations: data.7z is extracted, readme.txt and lone.sha1 are
        // copied. data.7z.sha1 yields none because data.7z is there beside it, whereas lone.sha1
        // has no such partner and counts as a plain file.
        QCOMPARE(names.count(QLatin1String("Extract")), 1);
        QCOMPARE(names.count(QLatin1String("Copy")), 2);
        QCOMPARE(names.last(), QLatin1String("MinimumProgress"));
        QCOMPARE(byFirstArgument.value("installer://com.orvan.data/data.7z"),
            QStringList({ "installer://com.orvan.data/data.7z", "/opt/orvan" }));
        QCOMPARE(byFirstArgument.value("installer://com.orvan.data/readme.txt"),
            QStringList({ "installer://com.orvan.data/readme.txt", "/opt/orvan/readme.txt" }));
        QCOMPARE(byFirstArgument.value("installer://com.orvan.data/lone.sha1"),
            QStringList({ "installer://com.orvan.data/lone.sha1", "/opt/orvan/lone.sha1" }));
        QVERIFY(!byFirstArgument.contains("installer://com.orvan.data/data.7z.sha1"));
    }

    // The tree has two directory levels, tree and sub, with one file at the bottom. Two Mkdir
    // operations must come ahead of the Copy, since a file can only be copied into a directory
    // that exists.
    void directoryBecomesMkdirAndCopies()
    {
        PackageManagerCore core;
        core.setValue("TargetDir", "/t");
        Component component(&core);
        component.setValue("Name", "c");
        writeFile(m_dir.filePath("tree/sub/file.txt"), "x");
        // A path of the component's collection, read from disk here.
        const QString root = m_dir.filePath("tree");
        component.createOperationsForPath(root);
        const QList<OperationSummary> ops = summarise(component.operations());
        // A lower bound rather than an exact count, because operations() may add entries of its
        // own such as MinimumProgress. It also guards the at() calls below, which need a valid
        // index.
        QVERIFY(ops.count() >= 3);
        QCOMPARE(ops.at(0).name, QLatin1String("Mkdir"));
        QCOMPARE(ops.at(1).name, QLatin1String("Mkdir"));
        QCOMPARE(ops.at(2).name, QLatin1String("Copy"));
        QCOMPARE(ops.at(2).arguments.value(0), root + "/sub/file.txt");
    }

    // With automatic creation off the list is empty altogether: even MinimumProgress, which a
    // component without any payload otherwise gets, is missing.
    void noAutoCreate()
    {
        PackageManagerCore core;
        Component component(&core);
        component.setValue("Name", "manual");
        component.setAutoCreateOperations(false);
        QVERIFY(component.operations().isEmpty());
    }

    void licenseOperationComesLast()
    {
        // The licence lookup depends on the default locale, so it is fixed here; otherwise the
        // machine's language would have a say in which file is read.
        QLocale::setDefault(QLocale(QLocale::English));
        writeFile(m_dir.filePath("meta/lic/license.txt"), "the licence");
        PackageManagerCore core;
        Component component(&core);
        component.setValue("Name", "lic");
        QHash<QString, QVariant> table;
        // The key is the name under which the licence is listed, the value is its file name.
        // licenses() keeps the key and pairs the file name with the text that was read.
        table.insert("Terms", "license.txt");
        component.loadLicenseTexts(m_dir.filePath("meta/lic/"), table);
        QCOMPARE(component.licenses().value("Terms"),
            qMakePair(QString("license.txt"), QString("the licence")));

        const QList<Lumet::UpdateOperation *> ops = component.operations();
        QCOMPARE(ops.count(), 2);
        QCOMPARE(ops.at(0)->name(), QLatin1String("MinimumProgress"));
        QCOMPARE(ops.at(1)->name(), QLatin1String("License"));
        // Inside the operation the texts are keyed by file name, license.txt, and no longer by the
        // table's key Terms.
        QCOMPARE(ops.at(1)->value("licenses").toMap().value("license.txt").toString(),
            QLatin1String("the licence"));

        // Terms is still in the table and its file still exists, so a single unreadable entry is
        // enough to make the whole load throw.
        table.insert("Missing", "nothere.txt");
        QVERIFY_EXCEPTION_THROWN(component.loadLicenseTexts(m_dir.filePath("meta/lic/"), table),
            Korvex::Error);
    }

    // Each row gives a locale, the files present and the file whose text must win for the table
    // entry license.txt. The search goes from language with region, to language alone, to the
    // plain name.
    void licenseFollowsTheUiLanguage_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QString>("expected");

        // Qt names de_AT "de-AT" (for de_DE the region is implied and left out).
        const QStringList all = { "license.txt", "license_de-at.txt", "license_de.txt" };
        // de_AT gives the suffix de-at in lower case, so license_de-at.txt beats license_de.txt
        // although both are present.
        QTest::newRow("exact region") << "de_AT" << all << "license_de-at.txt";
        // Without the regional file the region is dropped and the suffix de is tried.
        QTest::newRow("language only") << "de_AT" << QStringList({ "license.txt", "license_de.txt" })
                                       << "license_de.txt";
        QTest::newRow("no translation") << "de_AT" << QStringList({ "license.txt" }) << "license.txt";
        QTest::newRow("english first") << "en_US" << all << "license.txt";
    }

    void licenseFollowsTheUiLanguage()
    {
        QFETCH(QString, locale);
        QFETCH(QStringList, files);
        QFETCH(QString, expected);

        QTemporaryDir dir;
        // Each file contains its own name, so the text that was loaded tells which file was
        // chosen.
        for (const QString &file : files)
            writeFile(dir.filePath(file), file.toUtf8());
        // A default-constructed QLocale takes the default of that moment, so this copy has to be
        // made before setDefault changes it.
        const QLocale previous;
        QLocale::setDefault(QLocale(locale));
        PackageManagerCore core;
        Component component(&core);
        QHash<QString, QVariant> table;
        table.insert("Terms", "license.txt");
        // QTemporaryDir::path() has no trailing slash; it is added so that the argument has the
        // same form as in the licence test above.
        component.loadLicenseTexts(dir.path() + "/", table);
        // Restored before the comparison, because a failing QCOMPARE returns at once and would
        // leave the row's locale set for later tests.
        QLocale::setDefault(previous);
        // The first half of the pair stays the name from the table, license.txt; only the text
        // comes from the translated file.
        QCOMPARE(component.licenses().value("Terms"),
            qMakePair(QString("license.txt"), expected));
    }

    void scriptLoadFailure_data()
    {
        QTest::addColumn<bool>("allowUnstable");
        QTest::newRow("allowed") << true;
        QTest::newRow("not allowed") << false;
    }

    // The same broken script ends in one of two ways. If unstable components are allowed, nothing
    // is thrown, loaded is still emitted and the component is marked unstable; if not, the error
    // is thrown and neither signals nor marks appear.
    void scriptLoadFailure()
    {
        QFETCH(bool, allowUnstable);
        PackageManagerCore core;
        Korvex::Settings settings;
        settings.setAllowUnstableComponents(allowUnstable);
        core.setSettings(settings);
        Component &component = *new Component(&core);
        component.setValue("Name", "broken");
        Component &dependee = *new Component(&core);
        dependee.setValue("Name", "dependee");
        // This dependency is the only link between the two components, so it is the path by which
        // dependee becomes unstable along with broken.
        dependee.setValue("Dependencies", "broken");
        core.appendRootComponent(&component);
        core.appendRootComponent(&dependee);

        QSignalSpy loaded(&component, &Component::loaded);
        QSignalSpy unstable(&core, &PackageManagerCore::unstableComponentFound);
        // Either outcome is right for one of the rows, so the exception is only noted here and
        // judged after the block.
        bool thrown = false;
        try {
            component.loadComponentScript(fixture("syntaxerror.qs"));
        } catch (const Korvex::Error &) {
            thrown = true;
        }
        QCOMPARE(thrown, !allowUnstable);
        QCOMPARE(loaded.count(), allowUnstable ? 1 : 0);
        QCOMPARE(component.isUnstable(), allowUnstable);
        QCOMPARE(dependee.isUnstable(), allowUnstable);
        // Two components end up unstable but only one signal is sent, for the one whose script
        // failed to load.
        QCOMPARE(unstable.count(), allowUnstable ? 1 : 0);
        if (allowUnstable)
            QCOMPARE(unstable.at(0).at(0).toString(), QLatin1String("ScriptLoadingFailed"));
    }

    void noScriptNoSignal()
    {
        PackageManagerCore core;
        Component component(&core);
        component.setValue("Name", "x");
        // No test writes a file for this name. The overload without a path then returns quietly,
        // neither throwing nor emitting loaded.
        component.setValue("Script", "x.qs");
        QSignalSpy loaded(&component, &Component::loaded);
        component.loadComponentScript();
        QCOMPARE(loaded.count(), 0);
    }

    void isDefaultFromScriptFailureAsksNoOne()
    {
        Korvex::MessageBoxHandler::instance()->setAutomaticAnswer(QLatin1String("isDefaultError"),
            QMessageBox::Ok);
        PackageManagerCore core;
        Component &component = *new Component(&core);
        component.setValue("Name", "com.orvan.launcher");
        // The value script makes isDefault() ask the script's own isDefault method instead of
        // taking a fixed answer.
        component.setValue("Default", "script");
        core.appendRootComponent(&component);
        component.loadComponentScript(fixture("component.qs"));
        QVERIFY(!component.isDefault());
        // The script is not loaded again, yet the answer changes from false to true: the method
        // runs on each query and its result is not kept.
        component.setValue("WantDefault", "yes");
        QVERIFY(component.isDefault());

        // A script whose isDefault throws answers false through the handler.
        QTemporaryDir dir;
        writeFile(dir.filePath("t.qs"), "function Component() {}\n"
            "Component.prototype.isDefault = function() { throw new Error('bad'); }\n");
        // Loading again replaces the script of the same component. WantDefault is still yes, so
        // the false below can only come from the method that throws.
        component.loadComponentScript(dir.filePath("t.qs"));
        QVERIFY(!component.isDefault());
    }

    void scriptFindsAComponentWithADashInItsName()
    {
        PackageManagerCore core;
        Component &component = *new Component(&core);
        component.setValue("Name", "my-tool");
        core.appendRootComponent(&component);
        QTemporaryDir dir;
        // The constructor reads component.name. If the dash were taken for a version separator,
        // the lookup would give null and this line would throw, leaving SeenAs unset.
        writeFile(dir.filePath("t.qs"), "function Component() {\n"
            "    installer.setValue('SeenAs', component.name);\n}\n");
        component.loadComponentScript(dir.filePath("t.qs"));
        QCOMPARE(core.value("SeenAs"), QLatin1String("my-tool"));
        QVERIFY(!component.isUnstable());
    }

    void userInterfaceForms()
    {
        writeFile(m_dir.filePath("forms/page.ui"),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<ui version=\"4.0\"><class>Page</class>"
            "<widget class=\"QWidget\" name=\"LauncherPage\">"
            "<widget class=\"QLabel\" name=\"Title\"><property name=\"text\"><string>Hi</string>"
            "</property></widget></widget></ui>\n");
        PackageManagerCore core;
        Component component(&core);
        component.setValue("Name", "forms");
        component.loadUserInterfaceForms(QDir(m_dir.filePath("forms")), { "*.ui" });
        // The form is listed under the object name of its top widget, not under its class Page or
        // its file page.ui.
        QCOMPARE(component.userInterfaces(), QStringList({ "LauncherPage" }));
        QWidget *form = component.userInterface("LauncherPage");
        QVERIFY(form);
        QVERIFY(form->findChild<QLabel *>("Title"));
        // Destroyed elsewhere: the component forgets it.
        delete form;
        QVERIFY(!component.userInterface("LauncherPage"));
    }

    // A form from a repository nested past the bound is refused before the
    // form reader, which builds its tree recursively, overflows the stack.
    void deepFormIsRefused()
    {
        // The 100000 nested widget elements are generated between a normal opening and closing, so
        // depth is the only thing that sets this form apart.
        writeFile(m_dir.filePath("deep/page.ui"),
            OrvanTest::nestedXml("<ui version=\"4.0\"><class>Page</class>",
                                 "widget class=\"QWidget\"", 100000, "</ui>"));
        PackageManagerCore core;
        Component component(&core);
        component.setValue("Name", "deep");
        try {
            component.loadUserInterfaceForms(QDir(m_dir.filePath("deep")), { "*.ui" });
            // QFAIL returns from the test and throws nothing, so the handler below cannot swallow
            // it.
            QFAIL("the form was loaded");
        } catch (const Korvex::Error &error) {
            QCOMPARE(error.message(), QStringLiteral("Cannot load the requested UI file \"page.ui\": ")
                                          + OrvanTest::tooDeepMessage());
        }
        // A refused form must leave no entry behind, or userInterface() could be asked for a
        // widget that was never built.
        QVERIFY(component.userInterfaces().isEmpty());
    }

    // The wizard may hold a component's form as a page or inside a page; a
    // destroyed component takes it out of both while the form still lives.
    void destroyedComponentTakesItsFormsOutOfTheWizard()
    {
        writeFile(m_dir.filePath("wizard/page.ui"),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<ui version=\"4.0\"><class>Page</class>"
            "<widget class=\"QWidget\" name=\"LauncherPage\"/></ui>\n");
        PackageManagerCore core;
        auto *component = new Component(&core);
        component->setValue("Name", "forms");
        component->loadUserInterfaceForms(QDir(m_dir.filePath("wizard")), { "*.ui" });
        // A QPointer turns null when its widget is destroyed, which lets the last check see that
        // the form went with the component.
        QPointer<QWidget> form = component->userInterface("LauncherPage");
        QVERIFY(form);

        QStringList requests;
        // The object name is copied while the signal is being delivered. The widget is gone once
        // the component has been deleted, so keeping the pointer for later would not do.
        auto record = [&requests](const QString &kind, QWidget *widget) {
            requests.append(kind + QLatin1Char(' ') + widget->objectName());
        };
        connect(&core, &PackageManagerCore::wizardPageRemovalRequested, this,
                [&record](QWidget *widget) { record(QStringLiteral("page"), widget); });
        connect(&core, &PackageManagerCore::wizardWidgetRemovalRequested, this,
                [&record](QWidget *widget) { record(QStringLiteral("item"), widget); });
        delete component;
        // One request of each kind is expected, the page first. The component does not know which
        // way the wizard holds the form, so both are sent.
        QCOMPARE(requests, QStringList({ "page LauncherPage", "item LauncherPage" }));
        QVERIFY(form.isNull());
    }

private:
    QTemporaryDir m_dir;
};

// The forms are widgets, which Qt allows only under a QApplication, hence the GUI variant of the
// main macro.
ORVAN_TEST_GUI_MAIN(tst_ComponentScript)

#include "tst_componentscript.moc"
