/*
 * Checks how the core turns a flat set of components, or the file of installed packages, into a
 * tree, and what it reports when that fails. Each test makes its own core through makeCore. The
 * trees are built either from a hash of hand-made components or by fetching from a target
 * directory, and are then read back through the core. What the core shows or logs is collected by
 * a message handler that works through two file-wide pointers, so a capture has to exist before
 * the step it observes.
 */
#include "componenttree.h"

#include "common/orvantest.h"

#include "components/component.h"
#include "core/packagemanagercore.h"
#include "core/packagemanagercore_p.h"
#include "foundation/loggingutils.h"
#include "foundation/settings.h"
#include "metadata/localpackagehub.h"

#include <memory>

using Korvex::Component;
using Korvex::PackageManagerCore;
using Korvex::PackageManagerCorePrivate;

namespace {

// Every log line of the test, to see what the core showed and warned.
QStringList *capturedLines = nullptr;
// The handler that was active before the capture. It is kept so that messages can be passed on and
// the handler put back.
QtMessageHandler previousHandler = nullptr;

// Stores the text and then hands the message on, so that Qt Test still sees it and can print it or
// match it.
void capture(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (capturedLines)
        capturedLines->append(message);
    previousHandler(type, context, message);
}

// Collects log lines for as long as the object lives. Only one may exist at a time, because a
// second would redirect the shared pointer and set it to null when it ends.
class LogCapture
{
public:
    LogCapture()
    {
        // Set before the handler is installed, so that no message reaches the handler while there
        // is still no list.
        capturedLines = &lines;
        previousHandler = qInstallMessageHandler(capture);
    }
    ~LogCapture()
    {
        // The handler is put back first. From then on nothing is appended to the list, which is
        // destroyed together with this object.
        qInstallMessageHandler(previousHandler);
        capturedLines = nullptr;
    }
    // Looks for the text within single messages. A text spread over two log lines is not found.
    bool contains(const QString &text) const
    {
        for (const QString &line : lines) {
            if (line.contains(text))
                return true;
        }
        return false;
    }
    QStringList lines;
};

std::unique_ptr<PackageManagerCore> makeCore(qint64 marker, const QString &target)
{
    auto core = std::make_unique<PackageManagerCore>(marker);
    Korvex::Settings settings;
    // Switched off so that a missing dependency counts as an error. unresolvedDependencyIsShown
    // relies on this.
    settings.setAllowUnstableComponents(false);
    core->setSettings(settings);
    // The tests that fetch installed packages have components.xml looked up in this directory, so
    // the value must be set before the fetch.
    core->setValue(QStringLiteral("TargetDir"), target);
    return core;
}

// Creates a component that is not yet part of any tree. An empty display name falls back to the
// name.
Component *component(PackageManagerCore *core, const QString &name,
                     const QString &displayName = QString(), const QString &priority = QString())
{
    auto *result = new Component(core);
    result->setValue(QStringLiteral("Name"), name);
    result->setValue(QStringLiteral("DisplayName"), displayName.isEmpty() ? name : displayName);
    // Tests for null and not for empty: without the argument the property is not set at all,
    // whereas "0" is written like any other value.
    if (!priority.isNull())
        result->setValue(QStringLiteral("SortingPriority"), priority);
    return result;
}

} // namespace

class tst_ComponentTrees : public QObject
{
    Q_OBJECT

private slots:
    // Parents follow from the dotted names: a.b.c goes below a.b, and a.b below a. x.y becomes a
    // root because there is no component x.
    void treeFollowsDottedNamesAndPriorities()
    {
        auto core = makeCore(PackageManagerCore::InstallerMarker, QDir::tempPath());
        QHash<QString, Component *> hash;
        for (Component *c : { component(core.get(), "a", "Zulu", "10"), component(core.get(), "a.b"),
                              component(core.get(), "a.b.c"), component(core.get(), "x.y", "Beta", "0"),
                              component(core.get(), "m", "Alpha") }) {
            hash.insert(c->name(), c);
        }
        // The spy has to be connected before the build, or it would miss the signals sent during
        // it.
        QSignalSpy added(core.get(), &PackageManagerCore::componentAdded);
        QVERIFY(PackageManagerCorePrivate::get(core.get())->buildComponentTree(hash, false));

        // By display name alone the order would be Alpha, Beta, Zulu, that is m, x.y, a. Priority
        // 10 lifts a to the front, while x.y with priority 0 ranks like m, which has none, so
        // these two follow the display name.
        QCOMPARE(names(core->components(PackageManagerCore::Root)), QStringList({ "a", "m", "x.y" }));
        QCOMPARE(hash.value("a.b.c")->parentComponent(), hash.value("a.b"));
        QCOMPARE(hash.value("a.b")->parentComponent(), hash.value("a"));
        // Counts a.b and a.b.c. The signal count below is three, one for each root and none for
        // these two.
        QCOMPARE(core->components(PackageManagerCore::Descendants).size(), 2);
        QCOMPARE(added.count(), 3);
        QCOMPARE(core->componentByName(QStringLiteral("a.b.c")), hash.value("a.b.c"));
        // The core owns them now and deletes them with the tree.
    }

    void unresolvedDependencyIsShown()
    {
        auto core = makeCore(PackageManagerCore::InstallerMarker, QDir::tempPath());
        Component *a = component(core.get(), "a");
        a->setValue(QStringLiteral("Dependencies"), QStringLiteral("ghost"));
        QHash<QString, Component *> hash { { "a", a } };
        LogCapture log;
        // The build itself fails on the dependency, without any selection having been made by the
        // test.
        QVERIFY(!PackageManagerCorePrivate::get(core.get())->buildComponentTree(hash, false));
        // The whole message box line is compared. The quotes within its text appear in the log
        // with a backslash in front, hence the double escaping.
        QVERIFY2(log.contains(QStringLiteral("Created critical message box \"Error\": \"Unresolved dependencies\", "
                                             "\"Cannot find missing dependency \\\"ghost\\\" for \\\"a\\\".\"")),
                 qPrintable(log.lines.join('\n')));
    }

    // Runs the same faulty combination twice. The build succeeds both times, and only the verbose
    // run may log the warning about it.
    void verboseRunLogsTheChecks()
    {
        for (bool verbose : { false, true }) {
            auto core = makeCore(PackageManagerCore::InstallerMarker, QDir::tempPath());
            Component *a = component(core.get(), "a");
            a->setValue(QStringLiteral("AutoDependOn"), QStringLiteral("b"));
            a->setValue(QStringLiteral("ForcedInstallation"), QStringLiteral("true"));
            QHash<QString, Component *> hash { { "a", a }, { "b", component(core.get(), "b") } };
            Korvex::setVerbose(verbose);
            LogCapture log;
            QVERIFY(PackageManagerCorePrivate::get(core.get())->buildComponentTree(hash, false));
            // Reset before the comparison, because a failing QCOMPARE leaves the function at once
            // and would carry the verbose setting into later tests.
            Korvex::setVerbose(false);
            QCOMPARE(log.contains(QStringLiteral("Component a specifies \"ForcedInstallation\" property")), verbose);
        }
    }

    void localTreeFromTheInstalledPackagesFile()
    {
        const QString target = QDir(QDir::tempPath()).filePath(QStringLiteral("installed"));
        QDir().mkpath(target);
        {
            // The hub lives in its own block, so it is written and gone before the core reads the
            // same file.
            Lumet::LocalPackageHub hub;
            hub.setFileName(target + QLatin1String("/components.xml"));
            hub.setApplicationName(QStringLiteral("Orvan"));
            hub.setApplicationVersion(QStringLiteral("1.0.0"));
            hub.addPackage(QStringLiteral("game"), QStringLiteral("2.0"), QStringLiteral("Game"), QString(),
                           { QStringLiteral("runtime") }, {}, false, false, 100, QString(), true, false);
            hub.addPackage(QStringLiteral("runtime"), QStringLiteral("1.0"), QStringLiteral("Runtime"), QString(),
                           {}, {}, false, false, 50, QString(), true, false);
            // The dotted name puts this package below game, so the three packages give two roots.
            hub.addPackage(QStringLiteral("game.extra"), QStringLiteral("1.0"), QStringLiteral("Extra"), QString(),
                           {}, {}, false, false, 5, QString(), true, false);
            hub.writeToDisk();
        }

        auto core = makeCore(PackageManagerCore::PackageManagerMarker, target);
        QSignalSpy finished(core.get(), &PackageManagerCore::finishAllComponentsReset);
        QVERIFY2(core->fetchLocalPackagesTree(), qPrintable(PackageManagerCorePrivate::get(core.get())->error()));
        QCOMPARE(core->status(), int(PackageManagerCore::Success));
        QCOMPARE(finished.count(), 1);
        QCOMPARE(names(core->components(PackageManagerCore::Root)), QStringList({ "game", "runtime" }));
        Component *extra = core->componentByName(QStringLiteral("game.extra"));
        QVERIFY(extra);
        QVERIFY(extra->isInstalled());
        // An installed component starts out checked. Unchecking it is what would mark it for
        // removal.
        QCOMPARE(extra->checkState(), Qt::Checked);

        // A second fetch replaces the tree instead of adding to it.
        QVERIFY(core->fetchLocalPackagesTree());
        // Three packages are in the file, so a tree that was added to would hold six.
        QCOMPARE(core->components(PackageManagerCore::All).size(), 3);
    }

    void localTreeRefused_data()
    {
        QTest::addColumn<qint64>("marker");
        QTest::addColumn<QString>("error");
        QTest::newRow("installer") << qint64(PackageManagerCore::InstallerMarker)
                                   << "Application not running in Package Manager mode.";
        // Only the start of the message is given, since the path follows it. The test therefore
        // compares with startsWith.
        QTest::newRow("no file") << qint64(PackageManagerCore::PackageManagerMarker)
                                 << "Failure to read packages from ";
    }

    void localTreeRefused()
    {
        QFETCH(qint64, marker);
        QFETCH(QString, error);
        // The directory is never created here, so the package manager row finds no file. The
        // installer row is refused for its mode.
        auto core = makeCore(marker, QDir(QDir::tempPath()).filePath(QStringLiteral("nothing-here")));
        QVERIFY(!core->fetchLocalPackagesTree());
        QCOMPARE(core->status(), int(PackageManagerCore::Failure));
        QVERIFY2(PackageManagerCorePrivate::get(core.get())->error().startsWith(error),
                 qPrintable(PackageManagerCorePrivate::get(core.get())->error()));
    }
};

ORVAN_TEST_MAIN(tst_ComponentTrees)
#include "tst_componenttrees.moc"
