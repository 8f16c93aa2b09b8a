/*
 * Drives complete installer, updater and uninstaller runs of the core inside the test process and
 * checks what they leave on disk, in the log, in the status and in the error text. A test builds a
 * PackageManagerCore in one of its marker modes, gives it a target folder plus queued or recorded
 * Copy and Mkdir operations, and starts the run. An uninstall leaves its own tool files in place
 * and schedules their removal, so tests that check the end state call Finaliser::run() after the
 * run. The Finaliser, the ProgressCoordinator and the automatic message box answers are shared by
 * the whole process, which is why cleanup() resets state between tests.
 */
#include "common/orvantest.h"

#include "coretesthelpers.h"
#include "fakecomponent.h"
#include "maintenancetest.h"

#include "core/packagemanagercore.h"
#include "core/packagemanagercore_p.h"
#include "core/finaliser.h"
#include "core/progresscoordinator.h"
#include "foundation/messageboxhandler.h"
#include "metadata/localpackagehub.h"
#include "operations/updateoperation.h"
#include "operations/updateoperationfactory.h"

#include <QDomDocument>
#include <QScopeGuard>

#include <sched.h>
#include <sys/mount.h>

using namespace Korvex;

namespace {

// Creates a Copy operation without performing it. The "component" value decides whose operation it
// is; an empty name makes it one of the core's own. The core may be null when the operation is
// only turned into XML for a record, as notUndoneKeepsTheTool() does. The caller holds the
// returned pointer until it hands it on or deletes it.
Lumet::UpdateOperation *copyOperation(PackageManagerCore *core, const QString &component,
    const QString &from, const QString &to)
{
    Lumet::UpdateOperation *operation =
        Lumet::UpdateOperationFactory::instance().create(QStringLiteral("Copy"), core);
    operation->setArguments({ from, to });
    operation->setValue(QStringLiteral("component"), component);
    return operation;
}

// Lists hidden entries too, so a leftover dot file makes a comparison fail. QDir sorts by name by
// default, so expected lists must be written in that order. A folder that does not exist gives an
// empty list.
QStringList entries(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
}

// A test installation: payload files beside a target whose parent does not
// exist yet; A depends on B and each copies one file into the target.
struct Installation
{
    Installation()
    {
        OrvanTest::writeFile(sandbox.filePath(QStringLiteral("payload/a.txt")), "A data");
        OrvanTest::writeFile(sandbox.filePath(QStringLiteral("payload/b.txt")), "B data");
        // Only "outer" is created here. "parent" and "target" are left to the run, so that an
        // uninstall can be checked for removing both again.
        QDir().mkpath(sandbox.filePath(QStringLiteral("outer")));
        target = sandbox.filePath(QStringLiteral("outer/parent/target"));
        core = MaintenanceTest::core(PackageManagerCore::InstallerMarker,
                                     sandbox.filePath(QStringLiteral("config")));
        core->setValue(QStringLiteral("TargetDir"), target);
        core->setValue(QStringLiteral("RemoveTargetDir"), QStringLiteral("true"));
        // The installer lies outside the target and outside "outer", so it takes no part in the
        // folder comparisons.
        const QString installer = sandbox.filePath(QStringLiteral("downloads/setup"));
        MaintenanceTest::writeProgram(installer, true);
        core->setInstallerFiles(installer, { installer, BinaryContent::ExecutableCookie });
        // A is created and appended before B although it depends on B. A log that shows B first
        // therefore proves that the run sorts by dependency and not by the order of appending.
        a = new FakeComponent(core.get(), QStringLiteral("A"), QStringList{ QStringLiteral("B") });
        b = new FakeComponent(core.get(), QStringLiteral("B"));
        a->appendOperation(copyOperation(core.get(), QStringLiteral("A"),
            sandbox.filePath(QStringLiteral("payload/a.txt")), target + QLatin1String("/a.txt")));
        b->appendOperation(copyOperation(core.get(), QStringLiteral("B"),
            sandbox.filePath(QStringLiteral("payload/b.txt")), target + QLatin1String("/b.txt")));
        core->appendRootComponent(a);
        core->appendRootComponent(b);
    }

    // Declared before the core so that it is destroyed after it: the core's files stay in place
    // for as long as the core lives.
    QTemporaryDir sandbox;
    QString target;
    std::unique_ptr<PackageManagerCore> core;
    // Owned by the core.
    FakeComponent *a = nullptr;
    FakeComponent *b = nullptr;
};

} // namespace

// Qt Test calls initTestCase() once, and cleanup() after each test function and after each data
// row. A slot ending in _data supplies the rows for the slot of the same name without that ending.
class tst_Runs : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        // A run that fails shows this box, and without an answer it would wait for a user. The
        // answer is set once and stays for the whole test program.
        MessageBoxHandler::instance()->setAutomaticAnswer(QStringLiteral("installationError"), QMessageBox::Ok);
    }

    void cleanup()
    {
        // The self-removal an uninstall schedules is not for a test process.
        Finaliser::clear();
        // Replaces the Cancel, Retry or Ignore that a test has chosen, so the choice does not
        // carry over into the next one.
        MessageBoxHandler::instance()->setAutomaticAnswer(QStringLiteral("installationErrorWithRetry"),
                                                          QMessageBox::NoButton);
    }

    // Installs both components, then uninstalls them with a second core built from what the first
    // one recorded. The target is checked twice, before and after Finaliser::run(), because the
    // tool's files have to outlive the run itself.
    void installThenUninstall()
    {
        Installation setup;
        // Taken before the run, when "outer" is still empty. During the installation it holds
        // "parent", and the last check expects the empty list again.
        const QStringList outerBefore = entries(setup.sandbox.filePath(QStringLiteral("outer")));
        QSignalSpy started(setup.core.get(), &PackageManagerCore::installationStarted);
        QSignalSpy finished(setup.core.get(), &PackageManagerCore::installationFinished);
        ProgressWhenShown progressAtFinish(QStringLiteral("\nInstallation finished!"));

        bool ok = false;
        {
            // Captures the installation alone; the uninstall further down opens a capture of its
            // own.
            LogCapture log;
            ok = setup.core->runInstaller();
            QVERIFY2(ok, qPrintable(LogCapture::lines().filter(QStringLiteral("message box")).join(QLatin1Char('\n'))));
            const int performB = log.indexOf(QStringLiteral("perform B operation: Copy"));
            const int performA = log.indexOf(QStringLiteral("perform A operation: Copy"));
            // With B found at 0 or later, a greater index for A also proves that A was found, so
            // one comparison covers presence and order.
            QVERIFY(performB >= 0 && performA > performB);
            // The arguments are expected on the line right after the operation's own. value()
            // gives an empty string past the end of the log, so a missing line fails the
            // comparison instead of stopping the program.
            QCOMPARE(LogCapture::lines().value(performA + 1), QStringLiteral("\t- arguments: %1, %2")
                     .arg(setup.sandbox.filePath(QStringLiteral("payload/a.txt")), setup.target + QLatin1String("/a.txt")));
        }
        QVERIFY(ok);
        QCOMPARE(setup.core->status(), int(PackageManagerCore::Success));
        QCOMPARE(started.count(), 1);
        QCOMPARE(finished.count(), 1);
        QCOMPARE(progressAtFinish.value, 100);
        QCOMPARE(OrvanTest::readFile(setup.target + QLatin1String("/a.txt")), QByteArray("A data"));

        Lumet::LocalPackageHub hub;
        // A fresh hub reads components.xml from disk, so the two packages, A and B, are checked as
        // written and not as the core holds them in memory.
        hub.setFileName(setup.target + QLatin1String("/components.xml"));
        QCOMPARE(hub.packageInfoCount(), 2);
        QCOMPARE(hub.applicationVersion(), QStringLiteral("1.0.0"));

        // The maintenance tool is a core in uninstaller mode over the
        // operations this run recorded.
        PackageManagerCorePrivate *d = PackageManagerCorePrivate::get(setup.core.get());
        // The two copies and at least one operation of the core's own, such as the Mkdir of the
        // target. Both lists are added up so that it does not matter which of them holds an
        // operation after the run.
        QVERIFY(d->performedOperationsOld().size() + d->performedOperationsCurrentSession().size() >= 3);
        const auto uninstaller = MaintenanceTest::uninstallerFor(setup.core.get(), setup.target);
        // Drops whatever the installation may have scheduled, so that Finaliser::run() below
        // carries out the uninstall's work alone.
        Finaliser::clear();
        QSignalSpy details(ProgressCoordinator::instance(), &ProgressCoordinator::detailTextChanged);
        {
            LogCapture log;
            QVERIFY(uninstaller->runUninstaller());
            QVERIFY(log.indexOf(QStringLiteral("undo operation= \"Copy\"")) >= 0);
        }
        QCOMPARE(details.last().at(0).toString(), QStringLiteral("\nUninstallation completed successfully."));
        // The tool's data goes last, with the tool, once the run is over.
        QCOMPARE(entries(setup.target),
                 (QStringList{ QStringLiteral("installer.dat"), QStringLiteral("maintenancetool.dat"),
                               QStringLiteral("maintenancetool.exe"), QStringLiteral("maintenancetool.ini"),
                               QStringLiteral("network.xml") }));
        QVERIFY(Finaliser::run());
        QVERIFY2(!QFileInfo::exists(setup.target), qPrintable(entries(setup.target).join(QLatin1Char(' '))));
        // The parent the install made for the target goes with it: the
        // parent of the parent holds what it held before.
        QCOMPARE(entries(setup.sandbox.filePath(QStringLiteral("outer"))), outerBefore);
    }

    // B is copied first because A depends on it, so the failure of A finds a completed step to
    // undo. The content of b.txt goes from "old B" to "B data" and has to come back to "old B".
    void failedOperationRollsBack()
    {
        Installation setup;
        // A target that existed before the run stays.
        setup.core->setValue(QStringLiteral("RemoveTargetDir"), QStringLiteral("false"));
        QDir().mkpath(setup.target);
        OrvanTest::writeFile(setup.target + QLatin1String("/b.txt"), "old B");
        // B's copy overwrites a file; A's fails: its source does not exist.
        setup.a->operations().first()->setArguments(
            { setup.sandbox.filePath(QStringLiteral("payload/missing.txt")), setup.target + QLatin1String("/a.txt") });
        // Stands in for a user who gives up at the first failed attempt. The status must then be
        // Canceled and not Failure.
        MessageBoxHandler::instance()->setAutomaticAnswer(QStringLiteral("installationErrorWithRetry"),
                                                          QMessageBox::Cancel);
        LogCapture log;
        QVERIFY(!setup.core->runInstaller());
        // Cancel in the retry box cancels the run: no error box on top.
        QVERIFY(!log.containsPrefix(QStringLiteral("Created critical message box \"installationError\"")));
        QCOMPARE(setup.core->status(), int(PackageManagerCore::Canceled));
        QCOMPARE(OrvanTest::readFile(setup.target + QLatin1String("/b.txt")), QByteArray("old B"));
        QVERIFY(!QFileInfo::exists(setup.target + QLatin1String("/a.txt")));
    }

    // Automatic retries that are given up cancel nothing: the run fails
    // with the step's own error, and is rolled back all the same.
    void givenUpRetriesFailTheRun()
    {
        Installation setup;
        setup.a->operations().first()->setArguments(
            { setup.sandbox.filePath(QStringLiteral("payload/missing.txt")), setup.target + QLatin1String("/a.txt") });
        // The source never appears, so each attempt fails again while the answer stays Retry.
        // runInstaller() can return only because the core itself stops trying.
        MessageBoxHandler::instance()->setAutomaticAnswer(QStringLiteral("installationErrorWithRetry"),
                                                          QMessageBox::Retry);
        LogCapture log;
        QVERIFY(!setup.core->runInstaller());
        QCOMPARE(setup.core->status(), int(PackageManagerCore::Failure));
        const QString reason = setup.core->error();
        QVERIFY2(reason.contains(QLatin1String("missing.txt")), qPrintable(reason));
        // Unlike a cancelled run, this one does report its failure in a final error box, which
        // initTestCase() answers with Ok.
        QVERIFY(log.containsPrefix(QStringLiteral("Created critical message box \"installationError\"")));
        QVERIFY(!QFileInfo::exists(setup.target + QLatin1String("/a.txt")));
        // No b.txt existed before this run, so here rolling back means removing B's copy, where
        // the test above expects the old content restored.
        QVERIFY(!QFileInfo::exists(setup.target + QLatin1String("/b.txt")));
    }

    void packageManagerRemovesDeselected_data()
    {
        QTest::addColumn<bool>("cycle");
        QTest::newRow("A deselected") << false;
        QTest::newRow("A and B depend on each other") << true;
    }

    // Runs the updater over a made-up earlier installation in which A is to go and B is to stay.
    // Without a cycle just A's operations are undone; with one the run has to fail before it
    // touches anything.
    void packageManagerRemovesDeselected()
    {
        QFETCH(bool, cycle);
        QTemporaryDir target;
        PackageManagerCore core(PackageManagerCore::PackageManagerMarker);
        core.setValue(QStringLiteral("TargetDir"), target.path());
        PackageManagerCorePrivate *d = PackageManagerCorePrivate::get(&core);
        d->localPackageHub().setFileName(target.filePath(QStringLiteral("components.xml")));
        // Both are registered as installed, so the single entry left at the end shows that A was
        // taken out of the file.
        for (const QString &name : { QStringLiteral("A"), QStringLiteral("B") })
            d->localPackageHub().addPackage(name, QStringLiteral("1"), name, QString(), {}, {}, false, false, 0, QString(), true, false);

        // In the cycle row each component names the other as its dependency; in the other row
        // neither has one.
        FakeComponent &a = *new FakeComponent(&core, QStringLiteral("A"), cycle ? QStringList(QStringLiteral("B")) : QStringList());
        FakeComponent &b = *new FakeComponent(&core, QStringLiteral("B"), cycle ? QStringList(QStringLiteral("A")) : QStringList());
        a.setInstallAction(Component::Uninstall);
        b.setInstallAction(Component::KeepInstalled);
        core.appendRootComponent(&a);
        core.appendRootComponent(&b);

        // One recorded Mkdir: the folder it makes, the component it belongs to (empty for the
        // core) and whether it may be undone only by a full uninstall.
        struct Folder { const char *name; const char *component; bool uninstallOnly; };
        // A's folders lie on both sides of B's, so the updater has to pick operations by
        // component; undoing the tail of the list would take "b" along.
        const Folder folders[] = { { "core", "", false }, { "a1", "A", false }, { "b", "B", false },
                                   { "a2", "A", false }, { "a3", "A", true } };
        for (const Folder &folder : folders) {
            Lumet::UpdateOperation *mkdir =
                Lumet::UpdateOperationFactory::instance().create(QStringLiteral("Mkdir"), &core);
            mkdir->setArguments(QStringList(target.filePath(QLatin1String(folder.name))));
            mkdir->setValue(QStringLiteral("component"), QLatin1String(folder.component));
            if (folder.uninstallOnly)
                mkdir->setValue(QStringLiteral("uninstall-only"), true);
            // The folder is really created, then the operation is filed with those of earlier
            // sessions, which is where the updater looks for what to undo.
            QVERIFY(mkdir->performOperation());
            d->m_performedOperationsOld.append(mkdir);
        }

        bool ok = false;
        {
            LogCapture log;
            ok = core.runPackageUpdater();
            // In the cycle row nothing is undone, so there is no order to check.
            if (!cycle) {
                const int second = log.indexOf(QStringLiteral("\t- arguments: ") + target.filePath(QStringLiteral("a2")));
                const int first = log.indexOf(QStringLiteral("\t- arguments: ") + target.filePath(QStringLiteral("a1")));
                QVERIFY(second >= 0 && first > second); // last first
            }
        }
        QCOMPARE(ok, !cycle);
        if (cycle) {
            // Both wordings describe the same cycle. Which one appears depends on the component
            // the search starts from, and the test does not fix that.
            const QStringList accepted{
                QStringLiteral("Dependency cycle between components \"A\" and \"B\" detected."),
                QStringLiteral("Dependency cycle between components \"B\" and \"A\" detected.") };
            QVERIFY(accepted.contains(d->error()));
            for (const Folder &folder : folders) // nothing undone
                QVERIFY(QFileInfo::exists(target.filePath(QLatin1String(folder.name))));
            return;
        }
        // a1 and a2 are gone. a3 belongs to A as well but stays, because its operation is marked
        // uninstall-only.
        QCOMPARE(entries(target.path()), (QStringList{ QStringLiteral("a3"), QStringLiteral("b"),
                                                       QStringLiteral("components.xml"), QStringLiteral("core") }));
        // Five operations were recorded and two undone, which leaves those of "core", "b" and
        // "a3".
        QCOMPARE(d->performedOperationsOld().size(), 3);
        QVERIFY(a.isUninstalled());
        Lumet::LocalPackageHub written;
        written.setFileName(target.filePath(QStringLiteral("components.xml")));
        QCOMPARE(written.packageInfoCount(), 1);
        QCOMPARE(written.packageInfos().first().name, QStringLiteral("B"));
    }

    // A tool placed straight into the home folder must not take it along,
    // nor through another path to home, nor in the folder that holds the
    // installer's own logs.
    void uninstallKeepsProtectedFolders_data()
    {
        QTest::addColumn<QString>("where");
        QTest::newRow("home") << QStringLiteral("home");
        QTest::newRow("bind mount of home") << QStringLiteral("bind");
        QTest::newRow("state folder") << QStringLiteral("state");
    }
    void uninstallKeepsProtectedFolders()
    {
        QFETCH(QString, where);
        // The test writes into the home folder of the process and runs an uninstall on it, so HOME
        // has to name a disposable folder.
        QString target = QDir::homePath();
        if (where == QLatin1String("state"))
            target += QLatin1String("/.local/state");
        if (where == QLatin1String("bind")) {
            // The order matters: the process first gets a mount namespace of its own, then makes
            // every mount in it private, so the bind mount below does not reach the rest of the
            // system. Both calls need privileges, hence the skip.
            if (::unshare(CLONE_NEWNS) != 0
                || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
                QSKIP("No mount namespace for this user");
            target = QDir::tempPath() + QLatin1String("/homebind");
            QVERIFY(QDir().mkpath(target));
            // A bind mount shows the same folder under a second path without a symbolic link, so
            // resolving links does not reveal that this is home.
            QCOMPARE(::mount(QFile::encodeName(QDir::homePath()).constData(),
                             QFile::encodeName(target).constData(), nullptr, MS_BIND, nullptr), 0);
        }
        // A failed check returns from the function early, and the guard unmounts in that case too.
        // It is declared before the uninstaller, so the mount outlives it.
        const auto unmount = qScopeGuard([&] {
            if (where == QLatin1String("bind"))
                ::umount(QFile::encodeName(target).constData());
        });
        OrvanTest::writeFile(target + QLatin1String("/keep.txt"), "mine");
        PackageManagerCore uninstaller(PackageManagerCore::UninstallerMarker);
        const QString tool = target + QLatin1String("/maintenancetool.exe");
        uninstaller.setInstallerFiles(tool, { tool + QLatin1String(".dat"), BinaryContent::ExecutableCookie });
        uninstaller.setValue(QStringLiteral("TargetDir"), target);
        uninstaller.setValue(QStringLiteral("RemoveTargetDir"), QStringLiteral("TRUE"));
        // Keeping a protected folder is no error: the run still has to succeed. What it scheduled
        // is not carried out here but dropped by cleanup().
        QVERIFY(uninstaller.runUninstaller());
        QCOMPARE(OrvanTest::readFile(target + QLatin1String("/keep.txt")), QByteArray("mine"));
    }

    // The core's own "Mkdir" of the target, as an installation records it,
    // undone by a tool that now sits in a user folder (or in a folder that
    // holds one, or behind a link to one): nothing of the user's goes, what
    // the tool brought does.
    void protectedTargetSurvivesItsRecordedMkdir_data()
    {
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("userFile");
        const QString home = QDir::homePath();
        QTest::newRow("home") << home << home + QLatin1String("/notes.txt");
        // Only the path is given here; the test function creates the link before it uses the row.
        QTest::newRow("link to home") << QDir::tempPath() + QLatin1String("/homelink")
                                      << home + QLatin1String("/notes.txt");
        QTest::newRow("holding home") << QFileInfo(home).absolutePath()
                                      << home + QLatin1String("/notes.txt");
        // This row needs XDG_CONFIG_HOME to be set. Without it the target would be empty and the
        // user file would be /app.conf.
        QTest::newRow("config") << qEnvironmentVariable("XDG_CONFIG_HOME")
                                << qEnvironmentVariable("XDG_CONFIG_HOME") + QLatin1String("/app.conf");
    }
    void protectedTargetSurvivesItsRecordedMkdir()
    {
        QFETCH(QString, target);
        QFETCH(QString, userFile);
        const QString link = QDir::tempPath() + QLatin1String("/homelink");
        // The link stays in the temporary folder from one row to the next. It is created only when
        // absent, since QFile::link() fails if the name is taken.
        if (!QFileInfo(link).isSymLink())
            QVERIFY(QFile::link(QDir::homePath(), link));
        OrvanTest::writeFile(userFile, "mine");

        // Never performed, only written out as XML: the target already exists, and the record has
        // to look as if an installation had created it.
        Lumet::UpdateOperation *mkdir =
            Lumet::UpdateOperationFactory::instance().create(QStringLiteral("Mkdir"), nullptr);
        mkdir->setArguments(QStringList(target));
        // With this value the undo may remove a folder that still has content, so it is the
        // protection of the target that must save the user's file.
        mkdir->setValue(QStringLiteral("forceremoval"), true);
        mkdir->setValue(QStringLiteral("uninstall-only"), true);
        // A record holds the name and the XML text, not the object, so the operation can be
        // deleted before the core is built.
        const QList<OperationRecord> records{ { mkdir->name(), mkdir->toXml().toString() } };
        delete mkdir;

        PackageManagerCore uninstaller(PackageManagerCore::UninstallerMarker, records);
        const QString tool = target + QLatin1String("/maintenancetool.exe");
        const QStringList brought{ tool, target + QLatin1String("/maintenancetool.dat"),
                                   target + QLatin1String("/installer.dat") };
        for (const QString &file : brought)
            OrvanTest::writeFile(file, "tool");
        uninstaller.setInstallerFiles(tool, { target + QLatin1String("/maintenancetool.dat"),
                                              BinaryContent::DataFileCookie });
        uninstaller.setValue(QStringLiteral("TargetDir"), target);
        uninstaller.setValue(QStringLiteral("RemoveTargetDir"), QStringLiteral("true"));
        // The run has to succeed even though the target itself is kept, and the tool's files go in
        // the Finaliser step that follows.
        QVERIFY(uninstaller.runUninstaller());
        QVERIFY(Finaliser::run());
        QCOMPARE(OrvanTest::readFile(userFile), QByteArray("mine"));
        for (const QString &file : brought)
            QVERIFY2(!QFileInfo::exists(file), qPrintable(file));
    }

    // An undo that did not succeed fails the uninstall: what could be
    // removed is gone, the tool and its data stay and nothing is scheduled
    // to remove them. Run again once the cause is gone, the tool finishes.
    void notUndoneKeepsTheTool_data()
    {
        QTest::addColumn<QString>("component");
        QTest::newRow("ignored undo of a component") << QStringLiteral("A");
        QTest::newRow("failed undo of the core's own") << QString();
    }
    // Uninstalls twice from the same records. The first run meets a copy it cannot undo and has to
    // fail while keeping the tool; the second has to complete the removal.
    void notUndoneKeepsTheTool()
    {
        QFETCH(QString, component);
        QTemporaryDir sandbox;
        const QString target = sandbox.filePath(QStringLiteral("target"));
        // The copied file has become a folder with content: deleting the
        // file fails, the removal of the whole folder takes it.
        OrvanTest::writeFile(target + QLatin1String("/a.txt/a.txt/inner"), "x");
        OrvanTest::writeFile(target + QLatin1String("/log.txt"), "x");

        Lumet::UpdateOperation *mkdir =
            Lumet::UpdateOperationFactory::instance().create(QStringLiteral("Mkdir"), nullptr);
        mkdir->setArguments(QStringList(target));
        mkdir->setValue(QStringLiteral("forceremoval"), true);
        mkdir->setValue(QStringLiteral("uninstall-only"), true);
        std::unique_ptr<Lumet::UpdateOperation> copy(copyOperation(nullptr, component,
            sandbox.filePath(QStringLiteral("payload/a.txt")), target + QLatin1String("/a.txt")));
        // The folder comes first, as an installation would record it. Undone from the last to the
        // first, the copy fails before the removal of the folder clears what stood in its way.
        const QList<OperationRecord> records{ { mkdir->name(), mkdir->toXml().toString() },
                                              { copy->name(), copy->toXml().toString() } };
        delete mkdir;

        const QString tool = target + QLatin1String("/maintenancetool.exe");
        // In the order entries() returns them, since the list is compared with the target's
        // content after the first run.
        const QStringList toolFiles{ QStringLiteral("installer.dat"), QStringLiteral("maintenancetool.dat"),
                                     QStringLiteral("maintenancetool.exe") };
        for (const QString &file : toolFiles)
            OrvanTest::writeFile(target + QLatin1Char('/') + file, "tool");
        // Ignore lets the run go on past the failed undo. The result must still be false, and the
        // error must still name the file.
        MessageBoxHandler::instance()->setAutomaticAnswer(QStringLiteral("installationErrorWithRetry"),
                                                          QMessageBox::Ignore);
        // Builds a new core for each call, as starting the tool again would. The error is copied
        // into the result because the core is gone when the lambda returns.
        const auto uninstall = [&] {
            PackageManagerCore uninstaller(PackageManagerCore::UninstallerMarker, records);
            uninstaller.setInstallerFiles(tool, { target + QLatin1String("/maintenancetool.dat"),
                                                  BinaryContent::DataFileCookie });
            uninstaller.setValue(QStringLiteral("TargetDir"), target);
            uninstaller.setValue(QStringLiteral("RemoveTargetDir"), QStringLiteral("true"));
            const bool ok = uninstaller.runUninstaller();
            return qMakePair(ok, PackageManagerCorePrivate::get(&uninstaller)->error());
        };

        const auto first = uninstall();
        QVERIFY(!first.first);
        // The copy's destination a.txt is a folder, so the undo aims at the file of the source's
        // name inside it, a.txt/a.txt. That is a folder too and holds "inner", so it cannot be
        // deleted as a file.
        QVERIFY2(first.second.contains(QStringLiteral("Cannot delete file \"%1\"")
                                           .arg(target + QLatin1String("/a.txt/a.txt"))),
                 qPrintable(first.second));
        QCOMPARE(ProgressCoordinator::instance()->labelText(), QStringLiteral("Uninstallation aborted."));
        QVERIFY(!Finaliser::selfDeletePending());
        // Exactly the three tool files are left: a.txt and log.txt went with the folder's content
        // although the run failed.
        QCOMPARE(entries(target), toolFiles);

        // The first run has removed the a.txt folder, so the copy's undo no longer meets anything
        // it cannot delete.
        const auto again = uninstall();
        QVERIFY2(again.first, qPrintable(again.second));
        QVERIFY(Finaliser::run());
        QVERIFY(!QFileInfo::exists(target));
    }

    // Whatever the run, a system folder is no installation's folder.
    void systemFolderTargetIsRefused_data()
    {
        QTest::addColumn<QString>("target");
        QTest::addColumn<qint64>("marker");
        QTest::newRow("install") << QStringLiteral("/proc") << qint64(PackageManagerCore::InstallerMarker);
        QTest::newRow("update") << QStringLiteral("/usr") << qint64(PackageManagerCore::UpdaterMarker);
        QTest::newRow("uninstall") << QStringLiteral("/") << qint64(PackageManagerCore::UninstallerMarker);
        // The path cleans up to /usr. It shows that the check does not depend on how the folder is
        // written, and the error names the clean form.
        QTest::newRow("uninstall, untidy") << QStringLiteral("/usr/share/..")
                                           << qint64(PackageManagerCore::UninstallerMarker);
    }
    void systemFolderTargetIsRefused()
    {
        QFETCH(QString, target);
        QFETCH(qint64, marker);
        Installation setup;
        // The installer row takes over the fixture's core, which leaves setup.core null, so the
        // code below uses the local pointer. The other rows need no components and build a bare
        // core.
        std::unique_ptr<PackageManagerCore> core = marker == PackageManagerCore::InstallerMarker
            ? std::move(setup.core)
            : std::make_unique<PackageManagerCore>(marker);
        // Replaces the sandbox target that the fixture has set for the installer row.
        core->setValue(QStringLiteral("TargetDir"), target);
        core->setValue(QStringLiteral("RemoveTargetDir"), QStringLiteral("true"));
        bool ran = false;
        if (marker == PackageManagerCore::InstallerMarker)
            ran = core->runInstaller();
        else if (marker == PackageManagerCore::UpdaterMarker)
            ran = core->runPackageUpdater();
        else
            ran = core->runUninstaller();
        QVERIFY(!ran);
        QCOMPARE(PackageManagerCorePrivate::get(core.get())->error(),
                 QStringLiteral("The system folder %1 cannot be an installation folder.")
                     .arg(QDir::cleanPath(target)));
    }

    // An empty target has to stop the run before its first operation. The run still ends in the
    // regular way: finished is emitted once, the status is Failure and the label says that the
    // installation was aborted.
    void emptyTargetFails()
    {
        Installation setup;
        setup.core->setValue(QStringLiteral("TargetDir"), QString());
        QSignalSpy finished(setup.core.get(), &PackageManagerCore::installationFinished);
        QVERIFY(!setup.core->runInstaller());
        QCOMPARE(setup.core->status(), int(PackageManagerCore::Failure));
        QCOMPARE(PackageManagerCorePrivate::get(setup.core.get())->error(),
                 QStringLiteral("Variable 'TargetDir' not set."));
        QCOMPARE(finished.count(), 1);
        QVERIFY(PackageManagerCorePrivate::get(setup.core.get())->performedOperationsCurrentSession().isEmpty());
        QCOMPARE(ProgressCoordinator::instance()->labelText(), QStringLiteral("Installation aborted!"));
    }
};

// The moc file included below is needed because the class with Q_OBJECT is declared in this source
// file and not in a header.
ORVAN_TEST_GUI_MAIN(tst_Runs)
#include "tst_runs.moc"
