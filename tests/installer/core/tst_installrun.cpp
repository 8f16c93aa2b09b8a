/*
 * Runs whole installations into temporary folders and compares the results on disk. The first test
 * fetches a repository, installs a package with its dependency, then undoes it with an uninstaller
 * built from the same core, and the surrounding folder must look as it did before. The second
 * starts a separate program as another user on a folder that user cannot write to, and reads the
 * outcome from its output. Message box answers, progress and scheduled removals belong to the
 * whole process: the answers are set once at the start, the other two are cleared after each test.
 */
#include "coretesthelpers.h"
#include "maintenancetest.h"
#include "repositoryfixture.h"

#include "components/component.h"
#include "core/finaliser.h"
#include "core/packagemanagercore.h"
#include "core/packagemanagercore_p.h"
#include "core/progresscoordinator.h"
#include "foundation/messageboxhandler.h"
#include "foundation/settings.h"
#include "metadata/localpackagehub.h"
#include "operations/init.h"
#include "operations/updateoperation.h"

#include <QDirIterator>
#include <QProcess>

using namespace Korvex;
using Package = RepositoryFixture::Package;

namespace {

// Every path below folder, relative to it, sorted.
QStringList tree(const QString &folder)
{
    QStringList paths;
    // Hidden entries and empty folders count too, so that leftovers of any such kind show up in a
    // comparison.
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        paths.append(QDir(folder).relativeFilePath(it.next()));
    // QDirIterator promises no order, and the lists are compared entry by entry.
    paths.sort();
    return paths;
}

// A package of the test repository: its archive holds "<name>/file.txt".
Package package(const QString &name, const QString &extraXml, const QByteArray &script)
{
    Package result(name, QStringLiteral("1.0"), true, true);
    // Put in front of the caller's elements, so a package has a release date even when extraXml is
    // empty.
    result.extraXml = QStringLiteral("<ReleaseDate>2026-01-01</ReleaseDate>") + extraXml;
    result.dataFolder = name;
    result.script = script;
    return result;
}

// The default Extract of each archive, then a Copy of the extracted file.
QByteArray extractThenCopy(const QString &name)
{
    // The script calls the default createOperations() first: it adds the Extract that produces the
    // file the Copy needs. arg() replaces both %1, so for A the file A/file.txt is copied to
    // A-copy.txt.
    return QStringLiteral(
        "function Component() {}\n"
        "Component.prototype.createOperations = function() {\n"
        "    component.createOperations();\n"
        "    component.addOperation(\"Copy\", \"@TargetDir@/%1/file.txt\", \"@TargetDir@/%1-copy.txt\");\n"
        "}\n").arg(name).toUtf8();
}

// Lets "nobody" reach path: every folder above it gets o+x.
bool openPathForOthers(const QString &path)
{
    // Goes up from path itself to just below the root: for /tmp/x/locked it visits that folder,
    // /tmp/x and /tmp.
    for (QString dir = path; dir != QLatin1String("/"); dir = QFileInfo(dir).absolutePath()) {
        const QFileDevice::Permissions perms = QFileInfo(dir).permissions();
        // Folders that others can already enter are left alone, as they may belong to someone else
        // and refuse the change. Write permission is never added, so this does not open a folder
        // for writing.
        if (!(perms & QFileDevice::ExeOther)
                && !QFile::setPermissions(dir, perms | QFileDevice::ReadOther | QFileDevice::ExeOther)) {
            return false;
        }
    }
    return true;
}

} // namespace

class tst_InstallRun : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // As the program starts: "Extract" and the archive codecs.
        Korvex::init();
        // Whatever asks is answered: a question nobody expects fails the run.
        MessageBoxHandler::instance()->setAutomaticAction(MessageBoxHandler::Reject);
        // This box gets an answer of its own, apart from the general Reject above.
        MessageBoxHandler::instance()->setAutomaticAnswer(QStringLiteral("installationError"), QMessageBox::Ok);
    }

    void cleanup()
    {
        // An uninstall schedules the tool's removal; not for a test process.
        Finaliser::clear();
        ProgressCoordinator::instance()->reset();
    }

    // From a file:// repository through the metadata fetch, the archive
    // download and the Extract operation into a target, then back out again
    // with a maintenance tool built from what the run recorded.
    void installsFromAFileRepositoryAndUninstalls()
    {
        QTemporaryDir root;
        const QString repository = root.filePath(QStringLiteral("repo"));
        // A depends on B, so choosing A alone must install both, with B first.
        RepositoryFixture::write(repository, {
            package(QStringLiteral("A"), QStringLiteral("<Dependencies>B</Dependencies>"),
                    extractThenCopy(QStringLiteral("A"))),
            package(QStringLiteral("B"), QString(), extractThenCopy(QStringLiteral("B"))) });
        const QString outer = root.filePath(QStringLiteral("games"));
        QDir().mkpath(outer);
        // A file that belongs to no package, next to the target. It has to survive the
        // uninstallation.
        OrvanTest::writeFile(outer + QLatin1String("/other.txt"), "not ours");
        const QStringList outerBefore = tree(outer);
        const QString target = outer + QLatin1String("/Orvan");

        PackageManagerCore core(PackageManagerCore::InstallerMarker);
        // The settings are built around a folder inside root, which goes away with the test.
        core.setSettings(MaintenanceTest::settings(root.filePath(QStringLiteral("config"))));
        Settings settings = core.settings();
        settings.setDefaultRepositories({ Repository(QUrl::fromLocalFile(repository), true) });
        core.setSettings(settings);
        core.setValue(QStringLiteral("TargetDir"), target);
        // Without this the target folder itself could remain, and the final tree would differ from
        // outerBefore.
        core.setValue(QStringLiteral("RemoveTargetDir"), QStringLiteral("true"));
        const QString installer = root.filePath(QStringLiteral("downloads/setup"));
        MaintenanceTest::writeProgram(installer, true);
        core.setInstallerFiles(installer, { installer, BinaryContent::ExecutableCookie });

        // The components exist only after this fetch, so looking one up by name has to wait for
        // it.
        QVERIFY2(core.fetchRemotePackagesTree(), qPrintable(core.error()));
        Component *a = core.componentByName(QStringLiteral("A"));
        QVERIFY(a);
        a->setCheckState(Qt::Checked);

        // Created before the run, because the text it waits for appears during the run.
        ProgressWhenShown progressAtFinish(QStringLiteral("\nInstallation finished!"));
        // Declared outside the block so that the result can be checked after the log capture has
        // ended.
        bool ok = false;
        {
            LogCapture log;
            ok = core.runInstaller();
            const int extractB = log.indexOf(QStringLiteral("perform B operation: Extract"));
            const int extractA = log.indexOf(QStringLiteral("perform A operation: Extract"));
            // indexOf() gives -1 for a missing line. B's index is at least 0 and A's is greater,
            // so both lines were found and B came first.
            QVERIFY2(extractB >= 0 && extractA > extractB,
                     qPrintable(LogCapture::lines().filter(QStringLiteral("message box")).join(QLatin1Char('\n'))));
            QCOMPARE(LogCapture::lines().value(extractA + 1),
                     QStringLiteral("\t- arguments: installer://A/1.0data.7z, ") + target);
            QVERIFY(log.indexOf(QStringLiteral("Done"), extractA) > extractA);
            QVERIFY(log.indexOf(QStringLiteral("perform A operation: Copy"), extractA) > extractA);
        }
        QVERIFY2(ok, qPrintable(core.error()));
        QCOMPARE(progressAtFinish.value, 100);
        QCOMPARE(OrvanTest::readFile(target + QLatin1String("/A/file.txt")), QByteArray("content of A"));
        QCOMPARE(OrvanTest::readFile(target + QLatin1String("/B-copy.txt")), QByteArray("content of B"));

        Lumet::LocalPackageHub hub;
        // Read back from the file on disk, so this checks what was written and not what the core
        // still holds in memory. B must be recorded although only A was checked.
        hub.setFileName(target + QLatin1String("/components.xml"));
        QStringList installed;
        for (const Lumet::LocalPackage &record : hub.packageInfos())
            installed.append(record.name);
        installed.sort();
        QCOMPARE(installed, (QStringList{ QStringLiteral("A"), QStringLiteral("B") }));
        QCOMPARE(hub.applicationVersion(), QStringLiteral("1.0.0"));

        // The maintenance tool the run left behind.
        const auto uninstaller = MaintenanceTest::uninstallerFor(&core, target);
        Finaliser::clear(); // the staged files of the install are not moved here
        // Connected after the installation, so it holds only the texts of the uninstallation.
        QSignalSpy details(ProgressCoordinator::instance(), &ProgressCoordinator::detailTextChanged);
        {
            LogCapture log;
            QVERIFY(uninstaller->runUninstaller());
            // Last first: A's copy, then A's files, then B's.
            const int copyA = log.indexOf(QStringLiteral("undo A operation: Copy"));
            // Operations are undone in reverse: A was installed after B, so A's files go first.
            const int extractA = log.indexOf(QStringLiteral("undo A operation: Extract"));
            const int extractB = log.indexOf(QStringLiteral("undo B operation: Extract"));
            QVERIFY(copyA >= 0 && extractA > copyA && extractB > extractA);
        }
        QCOMPARE(details.last().at(0).toString(), QStringLiteral("\nUninstallation completed successfully."));
        // The tool's data goes last, with the tool, once the run is over.
        QVERIFY(Finaliser::run());
        // The target is gone with everything in it, and other.txt is still there.
        QCOMPARE(tree(outer), outerBefore);
    }

    void readOnlyTargetAsNobody_data()
    {
        QTest::addColumn<QString>("target");
        // The rows differ in how much is missing: nothing, the target folder, or the target and
        // its parent.
        QTest::newRow("existing target") << QStringLiteral("locked");
        QTest::newRow("new target in a locked folder") << QStringLiteral("locked/Orvan");
        QTest::newRow("new parent in a locked folder") << QStringLiteral("locked/Games/Orvan");
    }

    // Without rights to the target and with elevation refused, the run fails
    // with the elevation error and leaves the folders as they were.
    void readOnlyTargetAsNobody()
    {
        QFETCH(QString, target);
        // Comes first, since nothing below works where a program cannot be started as another
        // user.
        ORVAN_SKIP_WITHOUT_OTHER_USER();
        OrvanTest::OtherUserFolder others;
        const QString program =
            others.add(OrvanTest::binaryPath(QStringLiteral("tests/installer/core/runfixture")));
        QVERIFY(!program.isEmpty());

        QTemporaryDir root;
        const QString locked = root.filePath(QStringLiteral("locked"));
        QDir().mkpath(locked);
        OrvanTest::writeFile(locked + QLatin1String("/keep.txt"), "mine");
        // QTemporaryDir gives access to its owner only. Without this step the other user could not
        // even reach the locked folder, and the run would fail for a different reason.
        QVERIFY(openPathForOthers(locked));
        // Where the program as "nobody" keeps its own files.
        const QString home = root.filePath(QStringLiteral("nobody"));
        QDir().mkpath(home);
        // Each hex digit covers one class of user in Qt's permissions (owner, user, group, other),
        // and 7 is read, write and execute. So everyone may write here.
        QVERIFY(QFile::setPermissions(home, QFileDevice::Permissions(0x7777)));
        // Taken after the setup, so that only changes made by the program can show.
        const QStringList before = tree(locked);

        QProcess fixture;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        for (const char *variable : { "HOME", "TMPDIR", "XDG_CONFIG_HOME", "XDG_DATA_HOME",
                                      "XDG_CACHE_HOME", "XDG_RUNTIME_DIR", "ORVAN_REGISTRY_ROOT",
                                      "localappdata" }) {
            // Points the usual home, temporary and configuration folders to one the other user can
            // write, so that the locked target is the obstacle under test.
            environment.insert(QLatin1String(variable), home);
        }
        fixture.setProcessEnvironment(environment);
        OrvanTest::OtherUserFolder::start(fixture, program, { root.filePath(target) });
        QVERIFY(fixture.waitForFinished(60000));
        // The program exits with 0 even though the installation fails; the outcome is in the lines
        // it prints.
        QCOMPARE(fixture.exitCode(), 0);
        const QStringList lines = QString::fromLocal8Bit(fixture.readAllStandardOutput())
            .split(QLatin1Char('\n'));
        // value() gives an empty string for a missing line, so output that is too short fails the
        // comparison instead of reading past the end.
        QCOMPARE(lines.value(0), QStringLiteral("false"));
        QCOMPARE(lines.value(1).toInt(), int(PackageManagerCore::Failure));
        QCOMPARE(lines.value(2), QStringLiteral("Error while elevating access rights."));
        // Covers all three rows: no folder was created on the way to the failure, and keep.txt is
        // still there.
        QCOMPARE(tree(locked), before);
    }
};

ORVAN_TEST_GUI_MAIN(tst_InstallRun)
#include "tst_installrun.moc"
