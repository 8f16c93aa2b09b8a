/*
 * Exercises the services a core offers to scripts, together with rollback, silent updates,
 * progress and log writing, mostly by their real effects on folders, processes and log text. A
 * typical test makes a folder under HOME, sets up a core for it, calls one service and then checks
 * what is left on disk, in the package records or in the captured log. Process tests run a fixture
 * program whose first argument selects its behaviour. The progress coordinator, the message box
 * handler and the process environment outlive a single test, so a test that leaves them in a
 * special mode has to reset them at its end.
 */
#include "common/orvantest.h"

#include "coretesthelpers.h"
#include "fakecomponent.h"
#include "maintenancetest.h"

#include "core/packagemanagercore.h"
#include "core/packagemanagercore_p.h"
#include "core/progresscoordinator.h"
#include "core/verbosewriteradminoutput.h"
#include "binarycontent/binarycontent.h"
#include "foundation/messageboxhandler.h"
#include "foundation/runningprocesses.h"
#include "metadata/localpackagehub.h"
#include "operations/updateoperation.h"
#include "operations/updateoperationfactory.h"
#include "registry/registry.h"
#include "remote/remoteclient.h"

#include <QDir>
#include <QProcess>
#include <QTextCodec>

using namespace Korvex;
using MaintenanceTest::priv;

namespace {

// QStringLiteral accepts only a literal, so the build has to define CORE_FIXTURE as a quoted
// string.
const QString fixture = QStringLiteral(CORE_FIXTURE);

// A child that has said "ready", so its signal handling is in place.
struct Child
{
    QProcess process;
    // Returns true only if the program started, wrote something within ten seconds and its first
    // line is "ready" once the line end is trimmed. Sending a signal before that could hit the
    // default handling, and a child meant to ignore the request would end.
    bool start(const QString &mode)
    {
        process.start(fixture, { mode });
        return process.waitForStarted() && process.waitForReadyRead(10000)
            && process.readLine().trimmed() == "ready";
    }
    // Runs on an early return from a failed check too, so no child is left behind. Kill is used
    // because a child in ignore-term mode would outlast a polite request, and the wait lets
    // QProcess collect it before it is destroyed.
    ~Child()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished();
        }
    }
};

// Takes a new process list on each call. It compares ids, not names, because other copies of the
// fixture may be running at the same time.
bool isRunning(qint64 pid)
{
    for (const Lumet::ProcessInfo &process : listRunningProcesses()) {
        if (process.id == pid)
            return true;
    }
    return false;
}

// The caller owns the returned operation until it is recorded with the core or given to a
// component. With no component name the "component" value stays unset, so rollback has no
// component to look up for it.
Lumet::UpdateOperation *mkdirOperation(PackageManagerCore *core, const QString &folder,
                                       const QString &component = QString())
{
    Lumet::UpdateOperation *operation =
        Lumet::UpdateOperationFactory::instance().create(QStringLiteral("Mkdir"), core);
    operation->setArguments({ folder });
    if (!component.isEmpty())
        operation->setValue(QStringLiteral("component"), component);
    return operation;
}

// Creates the folder now and records the operation as performed in this run.
void perform(PackageManagerCore *core, Lumet::UpdateOperation *operation)
{
    // The backup comes first because it has to see the state before the change. A failing
    // operation returns at the check below and is not recorded, so the core does not take it over.
    operation->backup();
    QVERIFY(operation->performOperation());
    PackageManagerCorePrivate::get(core)->appendPerformedOperation(operation);
}

// Changes only the hub's own list; the callers follow it with writeToDisk() to get components.xml.
void addInstalledPackage(Lumet::LocalPackageHub &hub, const QString &name)
{
    hub.addPackage(name, QStringLiteral("1.0"), name, QString(), {}, {}, false, false, 0,
                   QString(), true, false);
}

} // namespace

// Has no logic of its own: a test emits the signal by hand to play a part of the work that reports
// its fraction done.
class ProgressSource : public QObject
{
    Q_OBJECT
Q_SIGNALS:
    void progressChanged(double fraction);
};

// Qt Test calls the private slots in the order they are declared, with initTestCase() first. A
// slot ending in _data fills the table for the slot of the same name, which then runs once for
// each row. The plain private helper is not run as a test.
class tst_ScriptServices : public QObject
{
    Q_OBJECT

private:
    // The name may contain slashes, since mkpath() creates the parents as well. A folder that
    // exists keeps its content, so tests or data rows using the same name see each other's files.
    QString folder(const QString &name) const
    {
        const QString path = QDir(qEnvironmentVariable("HOME")).filePath(name);
        QDir().mkpath(path);
        return path;
    }

private slots:
    void initTestCase()
    {
        // Set once before the first test, since the handler is a shared instance. A refused
        // elevation raises ElevationError in rollBackWithoutElevation(), and this answer lets the
        // rollback go on without anyone pressing Ok.
        MessageBoxHandler::instance()->setAutomaticAnswer(QStringLiteral("ElevationError"),
                                                          QMessageBox::Ok);
        MessageBoxHandler::instance()->setAutomaticAnswer(QStringLiteral("unknown"),
                                                          QMessageBox::Ok);
    }

    void execute_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("stdIn");
        QTest::addColumn<QString>("stdInCodec");
        QTest::addColumn<QString>("stdOutCodec");
        // Either the output text followed by the exit code, or an empty list when the call has no
        // result to give.
        QTest::addColumn<QVariantList>("expected");

        const QString latin1 = QStringLiteral("latin1");
        // A non-zero exit is still a result: the shell prints "hi" with a newline and ends with 3,
        // so both values come back.
        QTest::newRow("output and exit code")
            << QStringLiteral("sh") << QStringList { QStringLiteral("-c"), QStringLiteral("echo hi; exit 3") }
            << QString() << latin1 << latin1 << QVariantList { QStringLiteral("hi\n"), 3 };
        // execute() sets Greeting to "hello", and the replacement has to happen in the arguments
        // before the program sees them.
        QTest::newRow("variables replaced")
            << fixture << QStringList { QStringLiteral("print"), QStringLiteral("@Greeting@"), QStringLiteral("0") }
            << QString() << latin1 << latin1 << QVariantList { QStringLiteral("hello"), 0 };
        QTest::newRow("input encoded, output decoded")
            << fixture << QStringList { QStringLiteral("echo") }
            << QStringLiteral("gr\u00fc\u00df @Greeting@") << QStringLiteral("UTF-8")
            << QStringLiteral("UTF-8") << QVariantList { QStringLiteral("gr\u00fc\u00df hello"), 0 };
        // Empty but not null: the input is opened and closed at once, so a
        // program reading it ends.
        QTest::newRow("empty input closed")
            << fixture << QStringList { QStringLiteral("echo") } << QStringLiteral("")
            << latin1 << latin1 << QVariantList { QString(), 0 };
        // No result comes back, yet the program must have run: execute() looks for the ran.txt it
        // writes.
        QTest::newRow("unknown output codec")
            << QStringLiteral("sh") << QStringList { QStringLiteral("-c"), QStringLiteral("echo ran > ran.txt") }
            << QString() << latin1 << QStringLiteral("no-such-codec") << QVariantList();
        // The input is not empty here, so it would have to be encoded. Only the empty result is
        // checked, not whether the program was started.
        QTest::newRow("unknown input codec")
            << fixture << QStringList { QStringLiteral("echo") } << QStringLiteral("x")
            << QStringLiteral("no-such-codec") << latin1 << QVariantList();
        // A failed start gives an empty list, not a special exit code, so a script has to check
        // the length before it reads the values.
        QTest::newRow("program missing")
            << QStringLiteral("/no/such/program") << QStringList() << QString() << latin1 << latin1
            << QVariantList();
    }

    void execute()
    {
        QFETCH(QString, program);
        QFETCH(QStringList, arguments);
        QFETCH(QString, stdIn);
        QFETCH(QString, stdInCodec);
        QFETCH(QString, stdOutCodec);
        QFETCH(QVariantList, expected);

        // execute() takes no working directory, so the child inherits the current one. A folder
        // for each row keeps ran.txt apart from the other rows' files.
        const QString work = folder(QStringLiteral("execute/") + QTest::currentDataTag());
        QDir::setCurrent(work);
        PackageManagerCore core;
        core.setValue(QStringLiteral("Greeting"), QStringLiteral("hello"));
        const QVariantList result = core.execute(program, arguments, stdIn, stdInCodec, stdOutCodec);
        QCOMPARE(result, expected);
        // Wrapped in QByteArray so that the text is compared; two plain char pointers would
        // compare by address.
        if (QByteArray(QTest::currentDataTag()) == "unknown output codec")
            QCOMPARE(OrvanTest::readFile(work + QLatin1String("/ran.txt")), QByteArray("ran\n"));
    }

    void executeDetached_data()
    {
        QTest::addColumn<QString>("workingDirectory");
        // Tells which of the two folders the child is expected to start in: the test's current one
        // or the one named by Work.
        QTest::addColumn<bool>("inCurrent");
        // The variable stands for the whole path, so it has to be replaced before the folder is
        // used.
        QTest::newRow("given folder") << QStringLiteral("@Work@") << false;
        // Empty starts without a folder of its own, whatever "@Work@" holds.
        QTest::newRow("empty") << QString() << true;
    }

    void executeDetached()
    {
        QFETCH(QString, workingDirectory);
        QFETCH(bool, inCurrent);
        const QString current = folder(QStringLiteral("detached/current"));
        const QString work = folder(QStringLiteral("detached/work"));
        // The current folder differs from the Work folder, so the place where the file turns up
        // shows which one the child was started in.
        QDir::setCurrent(current);
        // Both rows use the same two folders. A file left from before would satisfy the wait below
        // even if the new child wrote nothing.
        QFile::remove(current + QLatin1String("/where"));
        QFile::remove(work + QLatin1String("/where"));

        PackageManagerCore core;
        core.setValue(QStringLiteral("Work"), work);
        // The shell creates where.tmp before pwd fills it, so the text is written there and then
        // renamed. The polling below therefore cannot find "where" while it is still empty.
        QVERIFY(core.executeDetached(QStringLiteral("sh"),
            { QStringLiteral("-c"), QStringLiteral("pwd > where.tmp && mv where.tmp where") },
            workingDirectory));
        const QString expectedFolder = inCurrent ? current : work;
        const QString where = expectedFolder + QLatin1String("/where");
        // A detached program gives no finished signal to wait for, so the check is repeated until
        // the file appears or the time runs out.
        QTRY_VERIFY(QFile::exists(where));
        // The line end from pwd is trimmed, and canonicalPath() resolves symbolic links in the
        // expected folder before the two are compared.
        QCOMPARE(OrvanTest::readFile(where).trimmed(), QDir(expectedFolder).canonicalPath().toLocal8Bit());
        // A program that cannot be started is reported through the return value, even though
        // nobody waits for a detached one to end.
        QVERIFY(!core.executeDetached(QStringLiteral("/no/such/program")));
    }

    void environmentVariable()
    {
        PackageManagerCore core;
        QVERIFY(core.environmentVariable(QString()).isEmpty());
        qputenv("ORVAN_CORE_TEST_VAR", "process");
        // The same name now has two different values, so the next check shows that the process
        // environment comes before the user's registry entry.
        QVERIFY(Platform::Registry::setValue(QStringLiteral("HKEY_CURRENT_USER\\Environment"),
                                             QStringLiteral("ORVAN_CORE_TEST_VAR"), QStringLiteral("user")));
        QCOMPARE(core.environmentVariable(QStringLiteral("ORVAN_CORE_TEST_VAR")), QStringLiteral("process"));
        // With the process value gone, the lookup has to fall through to the value stored for the
        // user.
        qunsetenv("ORVAN_CORE_TEST_VAR");
        QCOMPARE(core.environmentVariable(QStringLiteral("ORVAN_CORE_TEST_VAR")), QStringLiteral("user"));
        // This name is set neither in the process nor for the user, so only the machine-wide key
        // can supply it.
        QVERIFY(Platform::Registry::setValue(
            QStringLiteral("HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment"),
            QStringLiteral("ORVAN_CORE_MACHINE_VAR"), QStringLiteral("machine")));
        QCOMPARE(core.environmentVariable(QStringLiteral("ORVAN_CORE_MACHINE_VAR")), QStringLiteral("machine"));
        QVERIFY(core.environmentVariable(QStringLiteral("ORVAN_CORE_UNSET_VAR")).isEmpty());
    }

    void findPathAndLibrary()
    {
        const QString first = folder(QStringLiteral("find/first"));
        const QString second = folder(QStringLiteral("find/second"));
        // The plain tool.exe lies only in the second folder, so finding it shows that the search
        // goes on after a folder without a match.
        OrvanTest::writeFile(second + QLatin1String("/tool.exe"), "x");
        OrvanTest::writeFile(second + QLatin1String("/.hidden.cfg"), "x");
        OrvanTest::writeFile(second + QLatin1String("/zlib.lib"), "x");
        OrvanTest::writeFile(first + QLatin1String("/zlibd.lib"), "x");
        // Both directories lie in the folder searched first and fit names used below: tool.exe.d
        // matches "tool.*", and folder.lib is what "folder" would find. A search that accepted
        // directories would return them.
        QDir(first).mkdir(QStringLiteral("tool.exe.d"));
        QDir(first).mkdir(QStringLiteral("folder.lib"));

        PackageManagerCore core;
        const QStringList paths { first, second };
        QCOMPARE(core.findPath(QStringLiteral("tool.exe"), paths), second + QLatin1String("/tool.exe"));
        QCOMPARE(core.findPath(QStringLiteral("tool.*"), paths), second + QLatin1String("/tool.exe"));
        // Qt leaves dot files out of a directory listing unless they are asked for, so a hidden
        // file needs its own check.
        QCOMPARE(core.findPath(QStringLiteral(".hidden.cfg"), paths), second + QLatin1String("/.hidden.cfg"));
        // An empty list of folders finds nothing; the current directory is not searched in its
        // place.
        QVERIFY(core.findPath(QStringLiteral("tool.exe"), {}).isEmpty());
        QVERIFY(core.findPath(QStringLiteral("missing"), paths).isEmpty());
        // Directories are no match; the first folder with a match wins.
        QCOMPARE(core.findLibrary(QStringLiteral("zlib*"), paths), first + QLatin1String("/zlibd.lib"));
        // Without a wildcard the whole base name has to match, so zlibd.lib in the first folder is
        // passed over and zlib.lib in the second is found.
        QCOMPARE(core.findLibrary(QStringLiteral("zlib"), paths), second + QLatin1String("/zlib.lib"));
        QVERIFY(core.findLibrary(QStringLiteral("folder"), paths).isEmpty());
    }

    void fileExtensionAndFiles()
    {
        PackageManagerCore core;
        // The extension is given without its dot, while the registry key written below has one.
        QVERIFY(!core.isFileExtensionRegistered(QStringLiteral("orvansave")));
        QVERIFY(Platform::Registry::setValue(QStringLiteral("HKEY_CURRENT_USER\\Software\\Classes\\.orvansave"),
                                             QStringLiteral("Default"), QStringLiteral("Orvan.Save")));
        QVERIFY(core.isFileExtensionRegistered(QStringLiteral("orvansave")));

        const QString dir = folder(QStringLiteral("files"));
        const QString text = dir + QLatin1String("/text.txt");
        // The bytes are UTF-8 with a Windows line end. Both reads below expect a single "\n", so
        // line ends are converted whatever the codec.
        OrvanTest::writeFile(text, QString(QStringLiteral("gr\u00fc\u00df\r\nzwei")).toUtf8());
        QVERIFY(core.fileExists(text));
        // A directory counts as existing too, so a true result does not mean that the path can be
        // read as a file.
        QVERIFY(core.fileExists(dir));
        QVERIFY(!core.fileExists(dir + QLatin1String("/none")));
        QCOMPARE(core.readFile(text, QStringLiteral("UTF-8")), QStringLiteral("gr\u00fc\u00df\nzwei"));
        QCOMPARE(core.readFile(text, QStringLiteral("latin1")),
                 QTextCodec::codecForName("latin1")->toUnicode("gr\xc3\xbc\xc3\x9f\nzwei"));
        // An unknown codec and a missing file both give an empty string, so a script cannot tell
        // them from an empty file by the result.
        QVERIFY(core.readFile(text, QStringLiteral("no-such-codec")).isEmpty());
        QVERIFY(core.readFile(dir + QLatin1String("/none"), QStringLiteral("UTF-8")).isEmpty());
    }

    void killProcess_data()
    {
        QTest::addColumn<QString>("mode");
        // A program that closes politely in time is gone as well.
        QTest::newRow("closes on request") << QStringLiteral("obey-term");
        QTest::newRow("ignores the request") << QStringLiteral("ignore-term");
    }

    void killProcess()
    {
        QFETCH(QString, mode);
        // Has to be in the environment before killProcess() is called, and is removed at the end
        // so that later tests do not see it.
        qputenv("ORVAN_KILL_PROCESS_WAIT_MS", "300");
        Child child;
        QVERIFY(child.start(mode));
        // Taken while the child is running, because QProcess gives 0 as the id once the process
        // has ended.
        const qint64 pid = child.process.processId();

        PackageManagerCore core;
        // For a fixture at /b/fix the script path becomes /b\.\fix once the variable is replaced.
        // The backslashes and the dot step have to be resolved as well before it can equal the
        // path of the running process.
        core.setValue(QStringLiteral("FixtureDir"), QFileInfo(fixture).absolutePath());
        // Written the way scripts do: variables and backslashes.
        QString path = QStringLiteral("@FixtureDir@\\.\\") + QFileInfo(fixture).fileName();
        LogCapture log;
        QVERIFY(core.killProcess(path));
        QVERIFY(log.contains(QStringLiteral("try to kill process")));
        // QProcess may not have noticed the end yet, and waitForFinished() returns false if it
        // already has, so the state is checked first. The wait also collects the ended child,
        // which on Unix would otherwise stay in the process list and upset the next check.
        QVERIFY(child.process.state() == QProcess::NotRunning || child.process.waitForFinished(5000));
        QVERIFY(!isRunning(pid));
        qunsetenv("ORVAN_KILL_PROCESS_WAIT_MS");
    }

    void killProcessOfNoProcess()
    {
        PackageManagerCore core;
        // Nothing to kill counts as success: the result says that no such process is left, not
        // that one was ended.
        QVERIFY(core.killProcess(QStringLiteral("/no/such/program.exe")));
    }

    void isProcessRunningByBaseName()
    {
        Child child;
        QVERIFY(child.start(QStringLiteral("obey-term")));
        PackageManagerCore core;
        // The name is given without a folder and in capitals, so neither path nor case may matter.
        // The test relies on the fixture being called corefixture.
        QVERIFY(core.isProcessRunning(QStringLiteral("COREFIXTURE")));
        // The running name is only the beginning of this one, so a match on a shared start would
        // show up here.
        QVERIFY(!core.isProcessRunning(QStringLiteral("corefixture-none")));
    }

    void localInstallerBinary()
    {
        PackageManagerCore core;
        // Nothing is set on the core beforehand, so this is the answer of a freshly made one.
        QVERIFY(core.localInstallerBinaryUsed());
    }

    void parseNameAndVersion_data()
    {
        QTest::addColumn<QString>("requirement");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("version");
        QTest::newRow("colon") << QStringLiteral("com.a:>=1.0") << QStringLiteral("com.a") << QStringLiteral(">=1.0");
        // A colon decides even when a dash comes earlier: the name keeps its dash, and so does the
        // version.
        QTest::newRow("colon before dash") << QStringLiteral("com.a-b:1.0-2") << QStringLiteral("com.a-b")
                                           << QStringLiteral("1.0-2");
        // Without a colon the first dash splits and later ones stay in the version. By this rule
        // "com.a-b-1.0" gives "com.a" and "b-1.0", so a name with a dash needs the colon form.
        QTest::newRow("first dash") << QStringLiteral("com.a-1.0-2") << QStringLiteral("com.a")
                                    << QStringLiteral("1.0-2");
        QTest::newRow("name only") << QStringLiteral("com.a") << QStringLiteral("com.a") << QString();
        QTest::newRow("empty") << QString() << QString() << QString();
    }

    void parseNameAndVersion()
    {
        QFETCH(QString, requirement);
        QFETCH(QString, name);
        QFETCH(QString, version);
        // Filled beforehand so that a part missing from the requirement must be cleared: "com.a"
        // has to leave an empty version, not "stale".
        QString gotName = QStringLiteral("stale");
        QString gotVersion = QStringLiteral("stale");
        PackageManagerCore::parseNameAndVersion(requirement, &gotName, &gotVersion);
        QCOMPARE(gotName, name);
        QCOMPARE(gotVersion, version);
        // Either output may be null when the caller wants only the other half.
        PackageManagerCore::parseNameAndVersion(requirement, nullptr, &gotVersion);
        PackageManagerCore::parseNameAndVersion(requirement, &gotName, nullptr);
        // Gives the names alone, in the order of the input; "x-1" is cut at its dash to "x".
        QCOMPARE(PackageManagerCore::parseNames({ requirement, QStringLiteral("x-1") }),
                 (QStringList { name, QStringLiteral("x") }));
    }

    void runState()
    {
        PackageManagerCore core;
        QVERIFY(!core.finishedWithSuccess());
        // A pending maintenance tool counts as success although nothing has run. The flag is taken
        // back before the status checks so that it cannot affect them.
        core.setMaintenanceToolPending();
        QVERIFY(core.finishedWithSuccess());
        core.setMaintenanceToolPending(false);

        QSignalSpy status(&core, &PackageManagerCore::statusChanged);
        QSignalSpy interrupted(&core, &PackageManagerCore::installationInterrupted);
        // No run is in progress, yet the status still changes to Canceled and each of the two
        // signals comes exactly once.
        core.interrupt();
        QCOMPARE(core.status(), int(PackageManagerCore::Canceled));
        QCOMPARE(interrupted.count(), 1);
        QCOMPARE(status.count(), 1);

        core.setNeedsHardRestart();
        // Here reset() is the core's own method, since core is an object and not a smart pointer.
        // It sets the status back without emitting statusChanged, so the count stays at 1, and it
        // clears the restart flag and the error.
        core.reset();
        QCOMPARE(core.status(), int(PackageManagerCore::Unfinished));
        QCOMPARE(status.count(), 1);
        QVERIFY(!core.needsHardRestart());
        QVERIFY(core.error().isEmpty());
    }

    void networkSettingsChangedRewritesMaintenanceFiles()
    {
        const QString target = folder(QStringLiteral("network/Orvan"));
        auto core = MaintenanceTest::core(PackageManagerCore::InstallerMarker, target);
        QSignalSpy changed(core.get(), &PackageManagerCore::coreNetworkSettingsChanged);
        // An installer only announces the change; there is no maintenance tool yet whose
        // network.xml would have to follow.
        core->networkSettingsChanged(core->settings());
        QCOMPARE(changed.count(), 1);
        QVERIFY(!QFile::exists(target + QLatin1String("/network.xml")));

        // The same core now acts as the package manager, and the same call writes the file in
        // addition to emitting the signal.
        core->setPackageManager();
        core->networkSettingsChanged(core->settings());
        QCOMPARE(changed.count(), 2);
        QVERIFY(QFile::exists(target + QLatin1String("/network.xml")));
    }

    void rollBackFirstInstallation()
    {
        const QString target = folder(QStringLiteral("rollback/Orvan"));
        auto core = MaintenanceTest::core(PackageManagerCore::InstallerMarker, target);
        // Allocated with new because a component in the tree is deleted by the core.
        FakeComponent &launcher = *new FakeComponent(core.get(), QStringLiteral("launcher"));
        // A name with a dash is looked up whole, not as name-version.
        FakeComponent &tools = *new FakeComponent(core.get(), QStringLiteral("game-tools"));
        core->appendRootComponent(&launcher);
        core->appendRootComponent(&tools);
        Lumet::LocalPackageHub &hub = priv(core)->localPackageHub();
        addInstalledPackage(hub, QStringLiteral("launcher"));
        addInstalledPackage(hub, QStringLiteral("game-tools"));
        // Put on disk before the rollback, so that the missing file at the end shows a deletion
        // and not a file that was never written.
        QVERIFY(hub.writeToDisk());
        const QString componentsXml = target + QLatin1String("/components.xml");
        QVERIFY(QFile::exists(componentsXml));

        // The second folder lies inside the first: only last-first undoes both.
        perform(core.get(), mkdirOperation(core.get(), target + QLatin1String("/bin"),
                                           QStringLiteral("launcher")));
        perform(core.get(), mkdirOperation(core.get(), target + QLatin1String("/bin/tools"),
                                           QStringLiteral("game-tools")));

        QSignalSpy title(core.get(), &PackageManagerCore::titleMessageChanged);
        core->rollBackInstallation();
        QCOMPARE(title.count(), 1);
        QCOMPARE(title.first().first().toString(), QStringLiteral("Cancelling the Installer"));
        // Undo mode is still on after the rollback. The coordinator is shared, so the reset at the
        // end is needed before another test uses it.
        QVERIFY(ProgressCoordinator::instance()->isUndoMode());
        QVERIFY(!QDir(target + QLatin1String("/bin")).exists());
        QVERIFY(launcher.isUninstalled());
        QVERIFY(tools.isUninstalled());
        // Undone operations leave the list of this run, so they cannot be undone a second time.
        QVERIFY(priv(core)->performedOperationsCurrentSession().isEmpty());
        // With both records gone a first installation leaves no package file at all;
        // rollBackInMaintenanceKeepsTheRecord() shows the other case.
        QVERIFY(!QFile::exists(componentsXml));
        ProgressCoordinator::instance()->reset();
    }

    // The tree build took the replaced component out of the tree; its
    // operations still name it and its record must still go.
    void rollBackFindsAReplacedComponent()
    {
        const QString target = folder(QStringLiteral("rollback-replaced/Orvan"));
        auto core = MaintenanceTest::core(PackageManagerCore::InstallerMarker, target);
        FakeComponent &launcher = *new FakeComponent(core.get(), QStringLiteral("launcher"));
        core->appendRootComponent(&launcher);
        // On the stack because it is not in the tree, and the core deletes only what it owns.
        FakeComponent legacy(core.get(), QStringLiteral("legacy-launcher"));
        // Marked as installed first, so that isUninstalled() below reports a change made by the
        // rollback.
        legacy.setInstalled();
        // This map is the one remaining way from the name in the operation to the component, since
        // a search of the tree cannot find it.
        priv(core)->componentsToReplace().insert(legacy.name(), qMakePair(&launcher, &legacy));
        Lumet::LocalPackageHub &hub = priv(core)->localPackageHub();
        addInstalledPackage(hub, QStringLiteral("launcher"));
        addInstalledPackage(hub, QStringLiteral("legacy-launcher"));
        QVERIFY(hub.writeToDisk());
        perform(core.get(), mkdirOperation(core.get(), target + QLatin1String("/legacy"),
                                           QStringLiteral("legacy-launcher")));

        core->rollBackInstallation();
        // legacy is destroyed before core, so the map is emptied first and the core is not left
        // with a pointer to a dead object.
        priv(core)->componentsToReplace().clear();
        QVERIFY(legacy.isUninstalled());
        // A second hub reads the file itself, so the check covers what was saved and not what the
        // core holds in memory.
        Lumet::LocalPackageHub written;
        written.setFileName(target + QLatin1String("/components.xml"));
        // Two packages were written and only the operation of legacy-launcher was undone, so the
        // launcher record stays.
        QCOMPARE(written.packageInfoCount(), 1);
        QCOMPARE(written.packageInfos().first().name, QStringLiteral("launcher"));
        ProgressCoordinator::instance()->reset();
    }

    void rollBackInMaintenanceKeepsTheRecord()
    {
        const QString target = folder(QStringLiteral("rollback-maintenance/Orvan"));
        auto core = MaintenanceTest::core(PackageManagerCore::PackageManagerMarker, target);
        FakeComponent &launcher = *new FakeComponent(core.get(), QStringLiteral("launcher"));
        core->appendRootComponent(&launcher);
        Lumet::LocalPackageHub &hub = priv(core)->localPackageHub();
        addInstalledPackage(hub, QStringLiteral("launcher"));
        QVERIFY(hub.writeToDisk());
        perform(core.get(), mkdirOperation(core.get(), target + QLatin1String("/bin"),
                                           QStringLiteral("launcher")));
        core->rollBackInstallation();
        const QString componentsXml = target + QLatin1String("/components.xml");
        // A maintenance run takes the package out but keeps the file, where a first installation
        // would delete it.
        QVERIFY(QFile::exists(componentsXml));
        QVERIFY(!OrvanTest::readFile(componentsXml).contains("<Package>"));
        ProgressCoordinator::instance()->reset();
    }

    void rollBackWithoutElevation()
    {
        const QString target = folder(QStringLiteral("rollback-refused/Orvan"));
        auto core = MaintenanceTest::core(PackageManagerCore::InstallerMarker, target);
        // Undoing goes backwards: "later", then "admin", then "plain". The refused one sits in the
        // middle, so a missing "plain" folder shows that the rollback went on after the failure.
        perform(core.get(), mkdirOperation(core.get(), target + QLatin1String("/plain")));
        Lumet::UpdateOperation *admin = mkdirOperation(core.get(), target + QLatin1String("/admin"));
        // The mark matters for the undo only. perform() calls the operation directly, so creating
        // the folder asks for no rights.
        admin->setValue(QStringLiteral("admin"), true);
        perform(core.get(), admin);
        perform(core.get(), mkdirOperation(core.get(), target + QLatin1String("/later")));

        // Created after the three folders exist, so the refusal meets the rollback and not the
        // setup.
        ElevationRefused refused;
        LogCapture log;
        core->rollBackInstallation();
        // The two dots at the end belong to the expected text: the error brings its own full stop
        // and the sentence adds another.
        QVERIFY(log.contains(QStringLiteral(
            "Some components could not be removed completely because administrative rights could "
            "not be acquired: Error while elevating access rights..")));
        QCOMPARE(log.count(QStringLiteral("ElevationError")), 1);
        QVERIFY(QDir(target + QLatin1String("/admin")).exists());
        QVERIFY(!QDir(target + QLatin1String("/plain")).exists());
        QVERIFY(!QDir(target + QLatin1String("/later")).exists());
        // The list is emptied even though one undo failed; the operation that was refused is not
        // kept for another try.
        QVERIFY(priv(core)->performedOperationsCurrentSession().isEmpty());
        ProgressCoordinator::instance()->reset();
    }

    void rollBackForceRemoval_data()
    {
        QTest::addColumn<QString>("removeTargetDir");
        QTest::addColumn<QString>("name");
        // True where the rollback is expected to switch the operation's "forceremoval" value off.
        QTest::addColumn<bool>("cleared");
        // Both conditions hold only in this row: the target directory is to be removed and the
        // operation is a Mkdir. Each row below breaks one of them.
        QTest::newRow("target removed") << QStringLiteral("true") << QStringLiteral("Mkdir") << true;
        QTest::newRow("target kept") << QStringLiteral("false") << QStringLiteral("Mkdir") << false;
        // The text is read as a boolean, so "0" counts as no although it is not empty.
        QTest::newRow("zero") << QStringLiteral("0") << QStringLiteral("Mkdir") << false;
        QTest::newRow("other operation") << QStringLiteral("true") << QStringLiteral("Rmdir") << false;
    }

    void rollBackForceRemoval()
    {
        QFETCH(QString, removeTargetDir);
        QFETCH(QString, name);
        QFETCH(bool, cleared);
        const QString target = folder(QStringLiteral("force/") + QTest::currentDataTag());
        auto core = MaintenanceTest::core(PackageManagerCore::InstallerMarker, target);
        core->setValue(QStringLiteral("RemoveTargetDir"), removeTargetDir);
        Lumet::UpdateOperation *operation = Lumet::UpdateOperationFactory::instance().create(name, core.get());
        // The folder does not exist and the operation is never performed, so the value is the only
        // thing to look at.
        operation->setArguments({ target + QLatin1String("/none") });
        operation->setValue(QStringLiteral("uninstall-only"), true);
        operation->setValue(QStringLiteral("forceremoval"), true);
        priv(core)->rollBackOperation(operation);
        QCOMPARE(operation->value(QStringLiteral("forceremoval")).toBool(), !cleared);
        // Passed straight to rollBackOperation() and not recorded anywhere, so the test still owns
        // it.
        delete operation;
    }

    void performedOperationHasOneOwner()
    {
        // Held by a pointer so that the core can be destroyed inside the test, where a double
        // delete would be tied to this case.
        auto core = std::make_unique<PackageManagerCore>();
        auto *component = new FakeComponent(core.get(), QStringLiteral("launcher"));
        core->appendRootComponent(component);
        Lumet::UpdateOperation *operation = mkdirOperation(core.get(), folder(QStringLiteral("owner")) + QLatin1String("/x"));
        // The component holds the operation first. Recording it as performed then has to take it
        // out of the component's list, or both would delete it.
        component->appendOperation(operation);
        priv(core)->appendPerformedOperation(operation);
        QVERIFY(!component->operations().contains(operation));
        // The core deletes both; under the address sanitizer a second delete
        // would show.
        core.reset();
    }

    // The installation folder holds a copy of the fixture; the core runs
    // as the maintenance tool from there.
    void silentUpdateBlockedByARunningProgram()
    {
        const QString target = folder(QStringLiteral("silent-blocked/Orvan"));
        const QString program = target + QLatin1String("/bin/helper.exe");
        QDir().mkpath(QFileInfo(program).absolutePath());
        // QFile::copy() does not overwrite, so the folder must not hold the program yet. It copies
        // the permissions too, which keeps the copy executable.
        QVERIFY(QFile::copy(fixture, program));
        auto core = MaintenanceTest::core(PackageManagerCore::UpdaterMarker, target);
        const QString tool = target + QLatin1String("/maintenancetool.exe");
        QVERIFY(QFile::copy(fixture, tool));
        // Tells the core which executable is its own, so that the running tool can be told apart
        // from other programs in the folder.
        core->setInstallerFiles(tool, { tool, BinaryContent::ExecutableCookie });

        // The tool itself running does not block.
        QProcess self;
        self.start(tool, { QStringLiteral("ignore-term") });
        QVERIFY(self.waitForStarted());
        QProcess helper;
        helper.start(program, { QStringLiteral("ignore-term") });
        QVERIFY(helper.waitForStarted() && helper.waitForReadyRead(10000));
        {
            // Each call gets a capture in its own block, so the messages of the blocked run cannot
            // show up in the checks on the second one.
            LogCapture log;
            core->updateComponentsSilently();
            QVERIFY(log.contains(QStringLiteral("Unable to update components. Please stop these processes:")));
            QVERIFY(log.contains(program));
            QVERIFY(!log.contains(tool));
            QVERIFY(!log.contains(QStringLiteral("No updates available.")));
        }
        // A plain request would be ignored in this mode. The wait makes sure the helper has left
        // the process list before the update looks again.
        helper.kill();
        helper.waitForFinished();
        {
            LogCapture log;
            core->updateComponentsSilently();
            QVERIFY(!log.contains(QStringLiteral("Unable to update components")));
            // The tool is still running here, so reaching this message also shows that only the
            // helper was in the way.
            QVERIFY(log.contains(QStringLiteral("No updates available.")));
        }
        self.kill();
        self.waitForFinished();
        // The silent run leaves the shared handler answering by itself; this switches it off for
        // the tests that follow.
        MessageBoxHandler::instance()->setAutomaticAction(MessageBoxHandler::None);
    }

    void silentUpdateAnswersQuestions_data()
    {
        QTest::addColumn<QString>("identifier");
        QTest::addColumn<int>("buttons");
        QTest::addColumn<int>("answer");
        const int retryOrCancel = QMessageBox::Retry | QMessageBox::Cancel;
        QTest::newRow("failing step") << QStringLiteral("installationErrorWithRetry") << retryOrCancel
                                      << int(QMessageBox::Cancel);
        // A persistent mismatch or missing archive is not retried for ever.
        QTest::newRow("checksum") << QStringLiteral("DownloadError") << retryOrCancel << int(QMessageBox::Cancel);
        QTest::newRow("archive") << QStringLiteral("archiveDownloadError") << retryOrCancel
                                 << int(QMessageBox::Cancel);
        // An unknown operation ends the run instead of being skipped.
        QTest::newRow("operation") << QStringLiteral("OperationDoesNotExistError")
                                   << int(QMessageBox::Abort | QMessageBox::Ignore) << int(QMessageBox::Abort);
        // An identifier without a special rule is answered with Yes, even where that means
        // cancelling.
        QTest::newRow("other") << QStringLiteral("cancelInstallation")
                               << int(QMessageBox::Yes | QMessageBox::No) << int(QMessageBox::Yes);
    }

    void silentUpdateAnswersQuestions()
    {
        QFETCH(QString, identifier);
        QFETCH(int, buttons);
        QFETCH(int, answer);
        const QString target = folder(QStringLiteral("silent-answers/Orvan"));
        auto core = MaintenanceTest::core(PackageManagerCore::UpdaterMarker, target);
        const QString tool = target + QLatin1String("/maintenancetool.exe");
        // Nothing starts this tool, so a few bytes of text will do in place of a program.
        OrvanTest::writeFile(tool, "tool");
        core->setInstallerFiles(tool, { tool, BinaryContent::ExecutableCookie });
        // Called for what it leaves behind: the handler now answers questions by itself, and the
        // next call asks one to see which button it picks.
        core->updateComponentsSilently();
        QCOMPARE(int(MessageBoxHandler::critical(nullptr, identifier, QStringLiteral("t"), QStringLiteral("x"),
                                                 QMessageBox::StandardButtons(buttons))),
                 answer);
        MessageBoxHandler::instance()->setAutomaticAction(MessageBoxHandler::None);
    }

    void silentUpdateChecksUpdates_data()
    {
        QTest::addColumn<bool>("essential");
        QTest::newRow("essential pending") << true;
        QTest::newRow("normal updates") << false;
    }

    void silentUpdateChecksUpdates()
    {
        QFETCH(bool, essential);
        const QString target = folder(QStringLiteral("silent-") + QTest::currentDataTag());
        auto core = MaintenanceTest::core(PackageManagerCore::UpdaterMarker, target);
        const QString tool = target + QLatin1String("/maintenancetool.exe");
        OrvanTest::writeFile(tool, "tool");
        core->setInstallerFiles(tool, { tool, BinaryContent::ExecutableCookie });

        // As the update list leaves them: an essential update checked, the
        // others unchecked and disabled.
        FakeComponent &urgent = *new FakeComponent(core.get(), QStringLiteral("launcher"));
        FakeComponent &normal = *new FakeComponent(core.get(), QStringLiteral("game"));
        // Capitals in one row and small letters in the other, so the value has to be read without
        // regard to case.
        urgent.setValue(QStringLiteral("Essential"), essential ? QStringLiteral("TRUE") : QStringLiteral("false"));
        urgent.setUpdateAvailable(true);
        normal.setUpdateAvailable(true);
        urgent.setCheckState(Qt::Checked);
        normal.setCheckState(Qt::Unchecked);
        // With an essential update pending the other one cannot be chosen; in the normal case it
        // is free but still unchecked.
        normal.setEnabled(!essential);
        // The updater list, as the update tree builder fills it; the core
        // owns them.
        priv(core)->m_updaterComponents = { &urgent, &normal };

        LogCapture log;
        core->updateComponentsSilently();
        QCOMPARE(urgent.checkState(), Qt::Checked);
        // In the normal case the run has to check this one itself, as it started unchecked. With
        // an essential update it stays unchecked and so stays out of the install order below.
        QCOMPARE(normal.checkState(), essential ? Qt::Unchecked : Qt::Checked);
        const QList<Component *> ordered = core->orderedComponentsToInstall();
        QVERIFY(ordered.contains(&urgent));
        QCOMPARE(ordered.contains(&normal), !essential);
        QVERIFY(!log.contains(QStringLiteral("No updates available.")));
        // The run itself goes ahead and says which kind of update it made.
        QVERIFY(log.contains(essential ? QStringLiteral("Essential components updated successfully.")
                                       : QStringLiteral("Components updated successfully.")));
        MessageBoxHandler::instance()->setAutomaticAction(MessageBoxHandler::None);
    }

    void undoModeCountsDown()
    {
        ProgressCoordinator *coordinator = ProgressCoordinator::instance();
        coordinator->reset();
        ProgressSource install;
        // The part counts for half of the bar, so finishing it gives 1.0 * 0.5 = 0.5. The signal
        // is given as text and has to match the declaration in ProgressSource.
        coordinator->registerPartProgress(&install, SIGNAL(progressChanged(double)), 0.5);
        emit install.progressChanged(1.0);
        QCOMPARE(coordinator->progress(), 0.5);

        // The value reached so far becomes the start of the way down; switching over does not move
        // the bar.
        coordinator->setUndoMode();
        QCOMPARE(coordinator->progress(), 0.5);
        // Forgotten: the install part no longer moves the bar.
        emit install.progressChanged(0.0);
        QCOMPARE(coordinator->progress(), 0.5);
        ProgressSource first, second;
        coordinator->registerPartProgress(&first, SIGNAL(progressChanged(double)), 0.5);
        coordinator->registerPartProgress(&second, SIGNAL(progressChanged(double)), 0.5);
        // Undo parts share the 0.5 that was reached. The first, with weight 0.5, takes away 0.5 *
        // 0.5 = 0.25 and leaves 0.25; the second takes the rest down to 0.
        emit first.progressChanged(1.0);
        QCOMPARE(coordinator->progress(), 0.25);
        emit second.progressChanged(1.0);
        QCOMPARE(coordinator->progress(), 0.0);
        coordinator->reset();
        QVERIFY(!coordinator->isUndoMode());

        QSignalSpy label(coordinator, &ProgressCoordinator::detailTextChanged);
        coordinator->emitLabelAndDetailTextChanged(QStringLiteral("\nDownloading packages..."));
        QCOMPARE(label.count(), 1);
        // The signal passes the text on unchanged, with its leading newline, while labelText()
        // gives it without.
        QCOMPARE(label.first().first().toString(), QStringLiteral("\nDownloading packages..."));
        QCOMPARE(coordinator->labelText(), QStringLiteral("Downloading packages..."));
        QSignalSpy download(coordinator, &ProgressCoordinator::downloadStatusChanged);
        coordinator->emitDownloadStatus(QStringLiteral("All downloads finished."));
        QCOMPARE(download.count(), 1);
    }

    void adminOutputWritesTheLog()
    {
        const QString log = folder(QStringLiteral("adminlog")) + QLatin1String("/install.log");
        PackageManagerCore core;
        // Set for the first two writes only. It is removed before the refusal below, so that the
        // last write has to ask for elevation.
        qputenv("ORVAN_ASSUME_ADMIN", "1");
        VerboseWriterAdminOutput output(&core);
        QVERIFY(output.write(log, QIODevice::WriteOnly | QIODevice::Append, "line\n"));
        QCOMPARE(OrvanTest::readFile(log), QByteArray("line\n"));
        // Opening a file creates no missing folders, so the write fails and says so through its
        // result.
        QVERIFY(!output.write(folder(QStringLiteral("adminlog")) + QLatin1String("/no/such/dir/log"),
                              QIODevice::WriteOnly, "x"));
        qunsetenv("ORVAN_ASSUME_ADMIN");

        ElevationRefused refused;
        // The refused write returns false and leaves the file as it was, with only the first line
        // in it.
        QVERIFY(!output.write(log, QIODevice::WriteOnly | QIODevice::Append, "more\n"));
        QCOMPARE(OrvanTest::readFile(log), QByteArray("line\n"));
        // The failed attempt must not leave the shared client switched on, or later file work
        // could be sent to it.
        QVERIFY(!RemoteClient::instance()->isActive());
    }
};

// A widget application: message boxes take their automatic answers.
ORVAN_TEST_GUI_MAIN(tst_ScriptServices)
#include "tst_scriptservices.moc"
