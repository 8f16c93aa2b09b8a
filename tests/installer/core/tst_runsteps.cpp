/*
 * Calls the core's private install, undo and process-stopping code through priv() and compares
 * what it left behind. A test fixes the answer to a message box first and starts the run
 * afterwards, because the box is raised inside that call. Scripted operations supply the failures
 * and count the attempts, and a hub file in a temporary folder shows what was written to disk. The
 * progress coordinator and the message box handler are shared by the whole process, so init()
 * resets the one and cleanup() withdraws the answers given to the other.
 */
#include "common/orvantest.h"

#include "fakecomponent.h"

#include "binarycontent/binarycontent.h"
#include "core/packagemanagercore.h"
#include "core/packagemanagercore_p.h"
#include "core/progresscoordinator.h"
#include "foundation/errors.h"
#include "foundation/messageboxhandler.h"
#include "foundation/runningprocesses.h"
#include "metadata/filedownloaderfactory.h"
#include "metadata/localpackagehub.h"
#include "operations/updateoperation.h"
#include "operations/updateoperationfactory.h"

#include <QApplication>
#include <QProcess>

#include <memory>

using namespace Korvex;

namespace {

// Fails its perform or undo step a given number of times with a given error
// code, then succeeds; counts its steps.
class FlakyOperation : public QObject, public Lumet::UpdateOperation
{
    Q_OBJECT

public:
    // A negative count fails without end, and zero succeeds on the first step. The component value
    // ties the operation to a component by name; tests leave it empty for an operation of the core
    // itself and use an unknown name for an orphan.
    FlakyOperation(PackageManagerCore *core, const QString &component, int failures = 0,
                   int errorCode = UserDefinedError)
        : UpdateOperation(core), m_failures(failures), m_errorCode(errorCode)
    {
        setName(QStringLiteral("Flaky"));
        // The log shows these joined as "one, two", which stepLogLines() compares word for word.
        setArguments({ QStringLiteral("one"), QStringLiteral("two") });
        setValue(QStringLiteral("component"), component);
    }

    // Does not go through step(), so a backup uses up none of the scripted failures.
    void backup() override { ++backups; }
    // The counter rises before the outcome is known, so failed attempts count too: one failure and
    // one successful retry give 2.
    bool performOperation() override { ++performs; return step(); }
    bool undoOperation() override { ++undos; return step(); }
    bool testOperation() override { return true; }

    int backups = 0;
    int performs = 0;
    int undos = 0;

private:
    bool step()
    {
        // With 1, the first call fails and leaves 0, and the second call finds 0 and succeeds. A
        // negative count stops at the first test, is not counted down and fails again on the next
        // call.
        if (m_failures < 0 || m_failures-- > 0) {
            // This text comes back as the message of the thrown error and as an entry in the list
            // of failed undos.
            setError(m_errorCode, QStringLiteral("flaky failure"));
            return false;
        }
        // Clears the error of an earlier failed attempt, so that a successful retry does not end
        // with an old code.
        setError(NoError);
        return true;
    }

    // Perform and undo share this count, so a failure used up by one is no longer there for the
    // other.
    int m_failures;
    int m_errorCode;
};

// Debug lines of the code under test, collected while the object lives.
class LogCapture
{
public:
    // Old lines are dropped before the handler goes in, so a capture starts empty. Lines and
    // previous handler are static, so two captures must not overlap: the second would wipe the
    // first one's lines and remember handle() as the handler to go back to.
    LogCapture() { s_lines.clear(); s_previous = qInstallMessageHandler(&LogCapture::handle); }
    // Runs on an early return as well, so a failed comparison does not leave the capturing handler
    // installed.
    ~LogCapture() { qInstallMessageHandler(s_previous); }
    QStringList lines() const { return s_lines; }
    // Compares complete entries; part of a line does not match.
    bool contains(const QString &line) const { return s_lines.contains(line); }

private:
    // Static because Qt takes a plain function pointer, which cannot carry an object. Messages are
    // stored and not passed on, so they stay out of the test output while a capture lives.
    static void handle(QtMsgType, const QMessageLogContext &, const QString &message)
    {
        s_lines.append(message);
    }
    static QStringList s_lines;
    static QtMessageHandler s_previous;
};

QStringList LogCapture::s_lines;
QtMessageHandler LogCapture::s_previous = nullptr;

PackageManagerCorePrivate *priv(PackageManagerCore &core)
{
    return PackageManagerCorePrivate::get(&core);
}

// The answer stays with the shared handler until it is set again; NoButton takes it back.
void answer(const QString &identifier, QMessageBox::StandardButton button)
{
    MessageBoxHandler::instance()->setAutomaticAnswer(identifier, button);
}

// A core whose installed-packages file lives in the sandbox.
struct CoreFixture
{
    // Undo tests pass UninstallerMarker instead of the default.
    explicit CoreFixture(qint64 marker = PackageManagerCore::InstallerMarker)
        : core(marker)
    {
        // The hub lives in the target's installed-packages file.
        core.setValue(QStringLiteral("TargetDir"), dir.path());
        // Kept so that a test can open the same file with a second hub.
        hubFile = dir.filePath(QStringLiteral("components.xml"));
        priv(core)->localPackageHub().setFileName(hubFile);
    }
    // Declared before the core, so it exists when the core is set up and is removed after the core
    // is destroyed.
    QTemporaryDir dir;
    PackageManagerCore core;
    QString hubFile;
};

} // namespace

class tst_RunSteps : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        // There is one coordinator for the whole program, so its state would otherwise carry over
        // from the previous test.
        ProgressCoordinator::instance()->reset();
    }

    // Qt Test calls this after a failed test too, so a leftover answer cannot decide a box in the
    // next one.
    void cleanup()
    {
        // Clear all fixed answers between tests.
        for (const char *id : { "installationErrorWithRetry", "stopProcessesForUpdates" })
            answer(QLatin1String(id), QMessageBox::NoButton);
    }

    void stepLogLines()
    {
        PackageManagerCore core;
        FlakyOperation failing(&core, QStringLiteral("A"), 1);
        {
            // The inner scope ends this capture before the second one below begins.
            LogCapture log;
            // The scripted failure makes the step return false, yet the log still closes with
            // Done: that line marks the end of the step, not its success.
            QVERIFY(!PackageManagerCorePrivate::performOperationStep(&failing, PackageManagerCorePrivate::Perform));
            QCOMPARE(log.lines(), (QStringList{ QStringLiteral("perform A operation: Flaky"),
                                                QStringLiteral("\t- arguments: one, two"),
                                                QStringLiteral("Done") }));
        }
        // The factory hands out a raw pointer that the test has to delete.
        std::unique_ptr<Lumet::UpdateOperation> minimum(
            Lumet::UpdateOperationFactory::instance().create(QStringLiteral("MinimumProgress"), &core));
        QVERIFY(minimum);
        LogCapture log;
        QVERIFY(PackageManagerCorePrivate::performOperationStep(minimum.get(), PackageManagerCorePrivate::Backup));
        QVERIFY(log.lines().isEmpty());
    }

    void statusSignalOnlyOnChange()
    {
        PackageManagerCore core;
        QSignalSpy changed(&core, &PackageManagerCore::statusChanged);
        priv(core)->setStatus(PackageManagerCore::Running);
        // The status is the same and just the text differs: the text must be stored, but the
        // signal count stays at 1.
        priv(core)->setStatus(PackageManagerCore::Running, QStringLiteral("new text"));
        QCOMPARE(changed.count(), 1);
        QCOMPARE(priv(core)->error(), QStringLiteral("new text"));
    }

    void failedPerform_data()
    {
        QTest::addColumn<int>("failures");
        QTest::addColumn<int>("errorCode");
        QTest::addColumn<int>("button");
        QTest::addColumn<bool>("throws");
        // Whether the run's list holds the operation afterwards, and so whether a rollback can
        // reach it.
        QTest::addColumn<bool>("recorded");
        QTest::addColumn<int>("performs");
        QTest::addColumn<bool>("canceled");

        // The first perform fails and the second succeeds, which makes 2 performs.
        QTest::newRow("retry succeeds") << 1 << int(Lumet::UpdateOperation::UserDefinedError)
                                        << int(QMessageBox::Retry) << false << true << 2 << false;
        // Ignoring lets the install finish. The operation did run, so it is recorded although it
        // failed.
        QTest::newRow("ignored, may have changed something")
            << 1 << int(Lumet::UpdateOperation::UserDefinedError) << int(QMessageBox::Ignore) << false << true << 1
            << false;
        // Differs from the row above in the error code alone: with InvalidArguments the operation
        // counts as not having changed anything, so there is nothing to record.
        QTest::newRow("ignored bad arguments")
            << 1 << int(Lumet::UpdateOperation::InvalidArguments) << int(QMessageBox::Ignore) << false << false << 1
            << false;
        // Throws after the first attempt and sets the Canceled status. The operation stays on
        // record for the rollback.
        QTest::newRow("cancel") << 1 << int(Lumet::UpdateOperation::UserDefinedError)
                                << int(QMessageBox::Cancel) << true << true << 1 << true;
        // A fixed Retry of a step that never succeeds is given up: the step
        // failed, nobody cancelled the run.
        QTest::newRow("automatic retry bounded") << -1 << int(Lumet::UpdateOperation::UserDefinedError)
            << int(QMessageBox::Retry) << true << true << 1 + PackageManagerCorePrivate::maxAutomaticRetries()
            << false;
    }

    void failedPerform()
    {
        QFETCH(int, failures);
        QFETCH(int, errorCode);
        QFETCH(int, button);
        QFETCH(bool, throws);
        QFETCH(bool, recorded);
        QFETCH(int, performs);
        QFETCH(bool, canceled);

        CoreFixture fixture;
        FakeComponent component(&fixture.core, QStringLiteral("A"));
        // The component takes ownership below, and the run holds the operation once it is recorded
        // by a successful install. The pointer is kept to read the counters and for the case where
        // neither owns it.
        auto *operation = new FlakyOperation(&fixture.core, QStringLiteral("A"), failures, errorCode);
        component.appendOperation(operation);
        answer(QStringLiteral("installationErrorWithRetry"), QMessageBox::StandardButton(button));

        bool thrown = false;
        try {
            priv(fixture.core)->installComponent(&component, 1.0, true);
        } catch (const Korvex::Error &error) {
            thrown = true;
            // Cancelling and running out of retries both throw the operation's own error text.
            QCOMPARE(error.message(), QStringLiteral("flaky failure"));
        }
        QCOMPARE(thrown, throws);
        // One backup however often the perform is repeated; a second one could save the state a
        // failed attempt left behind.
        QCOMPARE(operation->backups, 1);
        QCOMPARE(operation->performs, performs);
        QCOMPARE(priv(fixture.core)->performedOperationsCurrentSession().contains(operation), recorded);
        // Throwing is not the same as being cancelled: the row with the bounded retry throws and
        // must still not end in Canceled.
        QCOMPARE(fixture.core.status() == PackageManagerCore::Canceled, canceled);
        if (throws) {
            QVERIFY(!component.isInstalled());
            // The component still owns the operations of a failed install;
            // the run's list only points at them for the rollback.
            priv(fixture.core)->m_performedOperationsCurrentSession.clear();
        } else {
            QVERIFY(component.isInstalled());
        }
        if (!recorded)
            delete operation; // neither the component nor the run owns it now
    }

    void installedComponentRecords()
    {
        CoreFixture fixture;
        QTemporaryDir target;
        OrvanTest::writeFile(target.filePath(QStringLiteral("kept/a.txt")), "a");
        OrvanTest::writeFile(target.filePath(QStringLiteral("kept/b.txt")), "b");
        QDir(target.path()).mkpath(QStringLiteral("wiped/inner"));
        // The target is now a folder of its own. The hub's file name was set explicitly by the
        // fixture and stays there, which the check at the end relies on.
        fixture.core.setValue(QStringLiteral("TargetDir"), target.path());

        FakeComponent component(&fixture.core, QStringLiteral("A"));
        component.setValue(QStringLiteral("DisplayName"), QStringLiteral("Component A"));
        component.setValue(QStringLiteral("Version"), QStringLiteral("2.1"));
        component.setValue(QStringLiteral("UncompressedSize"), QStringLiteral("1234"));
        component.appendOperation(new FlakyOperation(&fixture.core, QStringLiteral("A")));
        // The folder is to be removed with its content, so one Mkdir record with forceremoval is
        // enough and "inner" gets no record.
        component.registerPathForUninstallation(QStringLiteral("@TargetDir@/wiped"), true);
        // Without forced removal the content is recorded file by file, which gives the two Copy
        // records checked below.
        component.registerPathForUninstallation(QStringLiteral("@TargetDir@/kept"), false);
        component.addStopProcessForUpdateRequest(QStringLiteral("game"));
        component.addStopProcessForUpdateRequest(QStringLiteral("editor"));

        QSignalSpy details(ProgressCoordinator::instance(), &ProgressCoordinator::detailTextChanged);
        priv(fixture.core)->installComponent(&component, 1.0, true);

        // The component is announced once and closed once, not once for each performed operation.
        QCOMPARE(details.count(), 2);
        QCOMPARE(details.at(0).at(0).toString(), QStringLiteral("\nInstalling component Component A"));
        QCOMPARE(details.at(1).at(0).toString(), QStringLiteral("Done"));

        const QList<Lumet::UpdateOperation *> recorded = priv(fixture.core)->performedOperationsCurrentSession();
        QStringList summary;
        for (Lumet::UpdateOperation *operation : recorded) {
            // A Copy has its destination in the second argument, the others have their path in the
            // first. Cutting off the temporary folder leaves, for example, "Copy /kept/a.txt ",
            // which ends in a blank because a Copy carries no forceremoval value.
            const QString path = operation->arguments().value(operation->name() == QLatin1String("Copy") ? 1 : 0);
            summary.append(operation->name() + QLatin1Char(' ')
                           + QString(path).remove(target.path()) + QLatin1Char(' ')
                           + operation->value(QStringLiteral("forceremoval")).toString());
            QCOMPARE(operation->value(QStringLiteral("component")).toString(), QStringLiteral("A"));
        }
        // Records 0 (MinimumProgress) and 1 (Flaky) are the performed ones.
        QCOMPARE(summary.mid(2, 2), (QStringList{ QStringLiteral("Mkdir /wiped true"),
                                                  QStringLiteral("Mkdir /kept false") }));
        // The order in which a folder's files are visited is not part of the contract, so the two
        // records are compared as a set.
        const QStringList contents = summary.mid(4, 2);
        QCOMPARE(QSet<QString>(contents.begin(), contents.end()), (QSet<QString>{ QStringLiteral("Copy /kept/a.txt "),
                                                           QStringLiteral("Copy /kept/b.txt ") }));
        // The stop requests of the component end up in a single last record, joined by a comma in
        // the order they were added.
        QCOMPARE(recorded.last()->name(), QStringLiteral("FakeStopProcessForUpdate"));
        QCOMPARE(recorded.last()->arguments(), QStringList(QStringLiteral("game,editor")));
        // One MinimumProgress, one Flaky, two Mkdir, two Copy and one record of stop requests make
        // 7.
        QCOMPARE(recorded.size(), 7);

        // A second hub reads the file, so the values checked come from disk and not from the
        // memory of the running core.
        Lumet::LocalPackageHub written;
        written.setFileName(fixture.hubFile);
        QCOMPARE(written.packageInfoCount(), 1);
        const Lumet::LocalPackage package = written.packageInfos().first();
        QCOMPARE(package.name, QStringLiteral("A"));
        QCOMPARE(package.version, QStringLiteral("2.1"));
        QCOMPARE(package.uncompressedSize, quint64(1234));
    }

    void onlyMinimumProgressIsNotAnnounced()
    {
        CoreFixture fixture;
        FakeComponent component(&fixture.core, QStringLiteral("A"));
        QSignalSpy details(ProgressCoordinator::instance(), &ProgressCoordinator::detailTextChanged);
        priv(fixture.core)->installComponent(&component, 1.0, true);
        // The test appended no operation, so this one comes with the component. It must run
        // without raising a text, unlike the component with work of its own in
        // installedComponentRecords().
        QCOMPARE(component.operations().size(), 1);
        QCOMPARE(details.count(), 0);
        QVERIFY(component.isInstalled());
    }

    void undoBookkeeping_data()
    {
        QTest::addColumn<int>("failures");
        QTest::addColumn<int>("button");
        // The orphan's and the core's own failed undo are not undone in any
        // row, although nobody is asked about the core's.
        QTest::addColumn<int>("notUndone");
        // Both entries come from the operations with a count of -1, the orphan and the core's own.
        QTest::newRow("success") << 0 << int(QMessageBox::NoButton) << 2;
        // The retry makes good the single failure, so it leaves no entry and the number stays at
        // 2.
        QTest::newRow("retry succeeds") << 1 << int(QMessageBox::Retry) << 2;
        // Here the component's own undo fails for good as well: 2 + 1 = 3.
        QTest::newRow("ignored") << -1 << int(QMessageBox::Ignore) << 3;
        // Fixed answers other than Retry and Ignore end as Ignore.
        QTest::newRow("fixed cancel") << -1 << int(QMessageBox::Cancel) << 3;
    }

    void undoBookkeeping()
    {
        QFETCH(int, failures);
        QFETCH(int, button);
        QFETCH(int, notUndone);

        CoreFixture fixture(PackageManagerCore::UninstallerMarker);
        FakeComponent &a = *new FakeComponent(&fixture.core, QStringLiteral("A"));
        FakeComponent &b = *new FakeComponent(&fixture.core, QStringLiteral("B"));
        fixture.core.appendRootComponent(&a);
        fixture.core.appendRootComponent(&b);
        a.setInstalled();
        b.setInstalled();
        Lumet::LocalPackageHub *hub = &priv(fixture.core)->localPackageHub();
        // Both packages are entered first, so that a missing entry at the end means it was
        // removed. A has an operation in the run, B has none.
        for (const QString &name : { QStringLiteral("A"), QStringLiteral("B") })
            hub->addPackage(name, QStringLiteral("1"), name, QString(), {}, {}, false, false, 0, QString(), true, false);
        answer(QStringLiteral("installationErrorWithRetry"), QMessageBox::StandardButton(button));

        // A QPointer turns null when its object is deleted, which is how the test sees the run
        // dispose of its operations.
        QPointer<FlakyOperation> first = new FlakyOperation(&fixture.core, QStringLiteral("A"), failures);
        // No component has this name, so the failure concerns none of the components in the core.
        QPointer<FlakyOperation> orphan = new FlakyOperation(&fixture.core, QStringLiteral("Gone"), -1);
        QPointer<FlakyOperation> own = new FlakyOperation(&fixture.core, QString(), -1);
        // The last argument makes the run delete the operations. Tests that pass objects from the
        // stack give false there and read the counters afterwards.
        priv(fixture.core)->runUndoOperations({ first.data(), orphan.data(), own.data() }, 1.0, true, true);

        QVERIFY(!first && !orphan && !own); // all deleted, failed ones too
        // One entry for an operation that was not undone, not one per attempt: a failure followed
        // by a successful retry adds nothing.
        QCOMPARE(priv(fixture.core)->m_undoFailures,
                 QStringList(QVector<QString>(notUndone, QStringLiteral("flaky failure")).toList()));
        // A counts as uninstalled and leaves the hub file even in the rows where its undo failed.
        // B keeps its state and its entry.
        QVERIFY(a.isUninstalled());
        QVERIFY(b.isInstalled());
        Lumet::LocalPackageHub written;
        written.setFileName(fixture.hubFile);
        QCOMPARE(written.packageInfoCount(), 1);
        QCOMPARE(written.packageInfos().first().name, QStringLiteral("B"));
    }

    // The core's own removal of the installation folder passes over what it
    // cannot remove: what stays, apart from the tool and its data, is not
    // undone. A protected folder stays on purpose.
    void undoLeavingFilesIsNotUndone_data()
    {
        QTest::addColumn<QString>("folder");
        // A trailing slash asks for a folder instead of a file.
        QTest::addColumn<QStringList>("files");
        // The %1 is filled in by the test, because the temporary folder is not known when the rows
        // are built.
        QTest::addColumn<QStringList>("notUndone");
        const QString target = QStringLiteral("target");
        // The test writes the tool and its data file for this row too, so an empty list still
        // leaves two files in the folder.
        QTest::newRow("only the tool left") << target << QStringList() << QStringList();
        QTest::newRow("a file and a folder left")
            << target << QStringList{ QStringLiteral("app/v1.txt"), QStringLiteral("empty/") }
            << QStringList{ QStringLiteral("Cannot remove \"%1/app/v1.txt\"."),
                            QStringLiteral("Cannot remove \"%1/empty\".") };
        QStringList many;
        QStringList named;
        for (int i = 0; i < 12; ++i) {
            // Two digits make the order by name equal to the order by number, f02 before f10, so
            // the ten named files are f00 to f09.
            many.append(QStringLiteral("f%1").arg(i, 2, 10, QLatin1Char('0')));
            if (i < 10)
                named.append(QStringLiteral("Cannot remove \"%1/") + many.last() + QStringLiteral("\"."));
        }
        // Ten of the 12 files are named and the rest are summed up in one line: 12 - 10 = 2.
        QTest::newRow("many files left") << target << many
                                         << named + QStringList(QStringLiteral("Cannot remove 2 more files."));
        QTest::newRow("protected folder") << QDir::homePath() << QStringList(QStringLiteral("notes.txt"))
                                          << QStringList();
    }
    void undoLeavingFilesIsNotUndone()
    {
        QFETCH(QString, folder);
        QFETCH(QStringList, files);
        QFETCH(QStringList, notUndone);
        CoreFixture fixture(PackageManagerCore::UninstallerMarker);
        // A relative name is placed in the fixture's folder; an absolute one is used unchanged.
        if (QDir::isRelativePath(folder))
            folder = fixture.dir.filePath(folder);
        for (const QString &file : files) {
            if (file.endsWith(QLatin1Char('/')))
                QVERIFY(QDir().mkpath(folder + QLatin1Char('/') + file));
            else
                OrvanTest::writeFile(folder + QLatin1Char('/') + file, "x");
        }
        const QString tool = folder + QLatin1String("/maintenancetool.exe");
        for (const QString &file : { tool, folder + QLatin1String("/maintenancetool.dat") })
            OrvanTest::writeFile(file, "tool");
        // Tells the core which files are the tool and its data, so that finding them in the folder
        // adds no line.
        fixture.core.setInstallerFiles(tool, { folder + QLatin1String("/maintenancetool.dat"),
                                               BinaryContent::DataFileCookie });

        // Its undo succeeds without touching the disk, so what was written above is still there
        // afterwards, as if the removal had passed over it. Name and argument make it the
        // operation that created the installation folder, and the empty component makes it the
        // core's own.
        FlakyOperation mkdir(&fixture.core, QString());
        mkdir.setName(QStringLiteral("Mkdir"));
        mkdir.setArguments(QStringList(folder));
        mkdir.setValue(QStringLiteral("forceremoval"), true);
        mkdir.setValue(QStringLiteral("uninstall-only"), true);
        priv(fixture.core)->runUndoOperations({ &mkdir }, 1.0, true, false);
        // The line that sums up further files has no placeholder, and arg() returns its text
        // unchanged.
        for (QString &line : notUndone)
            line = line.arg(folder);
        QCOMPARE(priv(fixture.core)->m_undoFailures, notUndone);
    }

    void undoCountsAttempts()
    {
        CoreFixture fixture(PackageManagerCore::UninstallerMarker);
        FakeComponent &a = *new FakeComponent(&fixture.core, QStringLiteral("A"));
        fixture.core.appendRootComponent(&a);
        answer(QStringLiteral("installationErrorWithRetry"), QMessageBox::Retry);
        FlakyOperation operation(&fixture.core, QStringLiteral("A"), -1);
        priv(fixture.core)->runUndoOperations({ &operation }, 1.0, true, false);
        // The undo never succeeds and the answer is fixed, so just the limit ends the loop: one
        // first attempt plus the allowed retries.
        QCOMPARE(operation.undos, 1 + PackageManagerCorePrivate::maxAutomaticRetries());
        // Giving up on the operation does not keep the component installed.
        QVERIFY(a.isUninstalled());
    }

    void undoStopsWhenCanceled()
    {
        CoreFixture fixture(PackageManagerCore::UninstallerMarker);
        // Set before the run starts, so the run has to notice it ahead of the first undo; the
        // counter at the end must still be 0.
        fixture.core.setCanceled();
        FlakyOperation operation(&fixture.core, QStringLiteral("A"));
        // The macro looks at the type of the exception alone, so the inner handler compares the
        // text and throws the error on.
        QVERIFY_EXCEPTION_THROWN(
            try {
                priv(fixture.core)->runUndoOperations({ &operation }, 1.0, true, false);
            } catch (const Korvex::Error &error) {
                QCOMPARE(error.message(), QStringLiteral("Installation canceled by user"));
                throw;
            },
            Korvex::Error);
        QCOMPARE(operation.undos, 0);
    }

    void undoGainsRightsPerOperation()
    {
        CoreFixture fixture(PackageManagerCore::UninstallerMarker);
        // Environment variables belong to the whole process, so both are taken back at the end to
        // keep them from later tests.
        qputenv("ORVAN_ASSUME_ADMIN", "0");
        qputenv("ORVAN_ELEVATION", "refuse");
        FlakyOperation operation(&fixture.core, QString());
        operation.setValue(QStringLiteral("admin"), true);
        // The caller's rights suffice: no elevation is tried.
        priv(fixture.core)->runUndoOperations({ &operation }, 1.0, true, false);
        QCOMPARE(operation.undos, 1);
        qunsetenv("ORVAN_ASSUME_ADMIN");
        qunsetenv("ORVAN_ELEVATION");
    }

    void sortNamesTheCycle()
    {
        PackageManagerCore core;
        // B names its dependency with a version, so the sort must resolve "A-1.0" to component A
        // before it can see the cycle.
        FakeComponent &a = *new FakeComponent(&core, QStringLiteral("A"), { QStringLiteral("B") });
        FakeComponent &b = *new FakeComponent(&core, QStringLiteral("B"), { QStringLiteral("A-1.0") });
        core.appendRootComponent(&a);
        core.appendRootComponent(&b);
        // One operation is enough: B has none and is reached through A's dependency.
        FlakyOperation operation(&core, QStringLiteral("A"));
        try {
            priv(core)->sortOperationsByComponentDependencies({ &operation });
            QFAIL("a cycle must fail the sort");
        } catch (const Korvex::Error &error) {
            // The sort may meet either component first, so both orders are accepted. The message
            // gives the names without the version.
            const QStringList accepted{
                QStringLiteral("Dependency cycle between components \"A\" and \"B\" detected."),
                QStringLiteral("Dependency cycle between components \"B\" and \"A\" detected.") };
            QVERIFY2(accepted.contains(error.message()), qPrintable(error.message()));
        }
    }

    void buildFlags_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<bool>("expected");
        // The row names double as the keys in the file that the test writes.
        QTest::newRow("yes") << "yes" << true;
        QTest::newRow("one") << "one" << true;
        QTest::newRow("zero") << "zero" << false;
        QTest::newRow("False") << "False" << false;
        QTest::newRow("empty") << "empty" << false;
        // This key is absent from the file, and the lookup must then give false.
        QTest::newRow("missing") << "missing" << false;
    }

    void buildFlags()
    {
        QFETCH(QString, key);
        QFETCH(bool, expected);
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("config-internal.ini"));
        OrvanTest::writeFile(file, "[General]\nyes=yes\none=1\nzero=0\nFalse=False\nempty=\n");
        // Words and numbers both count: yes and 1 read as true, False and 0 as false. The key is
        // given without the section's name.
        QCOMPARE(PackageManagerCorePrivate::readInternalConfig(file, key, false), expected);
        // This test program links no flags file: every flag is off.
        PackageManagerCore core;
        QVERIFY(!core.isCustomInstaller() && !core.isOfflineOnly() && !core.noDetails());
    }

    void processNameMatches_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("matches");
        // The running program is /opt/game/Tool.exe. File name, base name and whole path match it,
        // whatever the case of the letters.
        QTest::newRow("file name") << "tool.exe" << true;
        QTest::newRow("base name") << "TOOL" << true;
        QTest::newRow("whole path") << "/OPT/Game/TOOL.EXE" << true;
        // The start of a file name is not enough: it is neither the full name nor the name without
        // its suffix.
        QTest::newRow("partial suffix") << "Tool.ex" << false;
        // A folder within the path is not the program's name.
        QTest::newRow("other") << "game" << false;
    }

    void processNameMatches()
    {
        QFETCH(QString, name);
        QFETCH(bool, matches);
        QList<Lumet::ProcessInfo> processes;
        // A process without a known path must not count as a match, or the two rows expecting
        // false would fail.
        processes.append({ 1, QString() });
        processes.append({ 2, QStringLiteral("/opt/game/Tool.exe") });
        QCOMPARE(PackageManagerCorePrivate::processNameMatches(name, processes), matches);
    }

    void collectExecutables()
    {
        QTemporaryDir sandbox;
        const QString tool = sandbox.filePath(QStringLiteral("Tool.exe"));
        // One program to be excluded, one two folders down, and one file that gets no execute
        // permission.
        for (const QString &relative : { QStringLiteral("Tool.exe"), QStringLiteral("a/b/helper"),
                                         QStringLiteral("data.txt") }) {
            OrvanTest::writeFile(sandbox.filePath(relative), "x");
            if (!relative.endsWith(QLatin1String(".txt")))
                QFile::setPermissions(sandbox.filePath(relative), QFile::ReadOwner | QFile::ExeOwner | QFile::WriteOwner);
        }
        QStringList found;
        // The excluded path is passed in capitals and must still match Tool.exe, so the comparison
        // ignores case.
        PackageManagerCorePrivate::collectExecutables(sandbox.path(), { tool.toUpper() }, &found);
        QCOMPARE(found, QStringList(sandbox.filePath(QStringLiteral("a/b/helper"))));
    }

    void deletePostponedFiles()
    {
        QTemporaryDir sandbox;
        PackageManagerCore core;
        const QString gone = sandbox.filePath(QStringLiteral("gone.txt"));
        const QString present = sandbox.filePath(QStringLiteral("present.txt"));
        OrvanTest::writeFile(present, "x");
        // The missing file comes first, to show that it does not keep the next one from being
        // deleted.
        core.addFilesForDelayedDeletion({ gone, present });
        priv(core)->deletePostponedFiles();
        QVERIFY(!QFile::exists(present));
        // The missing file leaves the list as well, so it is not tried again.
        QVERIFY(priv(core)->filesForDelayedDeletion().isEmpty());
    }

    void startedRunResetsCoordinatorOnce()
    {
        PackageManagerCore core;
        priv(core)->initialize({}); // a second preparation must not connect twice
        QSignalSpy resetNeeded(ProgressCoordinator::instance(), &ProgressCoordinator::detailTextResetNeeded);
        QSignalSpy relayed(&core, &PackageManagerCore::installationStarted);
        emit priv(core)->installationStarted();
        // A doubled connection would show here as 2 for a single emit.
        QCOMPARE(resetNeeded.count(), 1);
        QCOMPARE(relayed.count(), 1);
    }

    // The metadata job reports through the core once per signal, whatever
    // number of preparations; the downloader factory has a proxy factory
    // before anyone sets one.
    void preparedCoreRelaysTheMetadataJob()
    {
        // The factory is shared by the process, so a proxy factory left from earlier is taken out
        // first. The one found below must then come from creating the core.
        Lumet::FileDownloaderFactory::instance().setProxyFactory(nullptr);
        PackageManagerCore core;
        QVERIFY(Lumet::FileDownloaderFactory::instance().proxyFactory());
        priv(core)->initialize({});
        MetadataJob &job = priv(core)->m_metadataJob;
        // The job is a member of the core's private part, so it must not delete itself when it
        // finishes.
        QVERIFY(!job.autoDelete());
        QSignalSpy info(&core, &PackageManagerCore::metaJobInfoMessage);
        QSignalSpy progress(&core, &PackageManagerCore::metaJobProgress);
        QSignalSpy total(&core, &PackageManagerCore::metaJobTotalProgress);
        emit job.infoMessage(&job, QStringLiteral("Fetching"));
        emit job.totalProgress(40);
        emit job.progress(&job, 30, 40);
        QCOMPARE(info.count(), 1);
        QCOMPARE(info.first().first().toString(), QStringLiteral("Fetching"));
        // Value and range of one bar: passed on as they are.
        QCOMPARE(total.count(), 1);
        QCOMPARE(total.first().first().toInt(), 40);
        QCOMPARE(progress.count(), 1);
        // 30 out of 40 arrives as 30; as a percentage it would be 75.
        QCOMPARE(progress.first().first().toInt(), 30);
    }

    void stopProcesses_data()
    {
        QTest::addColumn<int>("button");
        QTest::addColumn<bool>("canceled");
        // The run goes on although the program is still running.
        QTest::newRow("ignore") << int(QMessageBox::Ignore) << false;
        QTest::newRow("cancel") << int(QMessageBox::Cancel) << true;
        // The sleeper outlasts the repeated checks. Giving up counts as a cancel here, whereas
        // failedPerform() expects an exhausted retry to leave the status alone.
        QTest::newRow("automatic retry bounded") << int(QMessageBox::Retry) << true;
    }

    void stopProcesses()
    {
        QFETCH(int, button);
        QFETCH(bool, canceled);

        QTemporaryDir sandbox;
        const QString sleeper = sandbox.filePath(QStringLiteral("orvan-sleeper"));
        // A copy under its own name and path keeps other running sleep processes out of the match.
        QVERIFY(QFile::copy(QStringLiteral("/bin/sleep"), sleeper));
        QProcess process;
        process.start(sleeper, { QStringLiteral("30") });
        QVERIFY(process.waitForStarted());
        // A new process may need a moment to show up under its path, so the check is repeated
        // until it does or times out.
        QTRY_VERIFY(!PackageManagerCorePrivate::filterRunningPrograms({ sleeper }).isEmpty());

        PackageManagerCore core;
        core.setValue(QStringLiteral("TargetDir"), sandbox.path());
        FakeComponent a(&core, QStringLiteral("A"));
        FakeComponent b(&core, QStringLiteral("B"));
        // Resolves to the same path that b names in full, which sets up the duplicate.
        a.addStopProcessForUpdateRequest(QStringLiteral("@TargetDir@/orvan-sleeper"));
        b.addStopProcessForUpdateRequest(sleeper);
        // Not running, so it must stay out of the box; the comparison of the whole line at the end
        // would reveal it.
        b.addStopProcessForUpdateRequest(sandbox.filePath(QStringLiteral("not-running")));
        answer(QStringLiteral("stopProcessesForUpdates"), QMessageBox::StandardButton(button));

        LogCapture log;
        bool thrown = false;
        try {
            priv(core)->stopProcessesForUpdates({ &a, &b });
        } catch (const Korvex::Error &error) {
            thrown = true;
            QCOMPARE(error.message(), QStringLiteral("Installation canceled by user"));
        }
        // Ended before the comparisons below, since a failing one leaves the function at once.
        process.kill();
        process.waitForFinished();

        QCOMPARE(thrown, canceled);
        QCOMPARE(core.status() == PackageManagerCore::Canceled, canceled);
        // The handler logs the box quoted; the sleeper is listed once though
        // two components name it.
        const QString box = QStringLiteral("Created warning message box \"stopProcessesForUpdates\": \"Stop Processes\", "
                                           "\"These processes should be stopped to continue:\\n\\n%1\"").arg(sleeper);
        // Quoting turns the line breaks of the box into a backslash and an n, hence the doubled
        // backslashes above. A failure prints the collected lines, because the capture kept them
        // out of the output.
        QVERIFY2(log.contains(box), qPrintable(log.lines().join(QLatin1Char('|'))));
    }
};

// The classes with Q_OBJECT are defined in this source and not in a header, so the moc output has
// to be included after them.
ORVAN_TEST_GUI_MAIN(tst_RunSteps)
#include "tst_runsteps.moc"
