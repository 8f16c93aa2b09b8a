/*
 * Runs the built setuphost program and, where assembled, the demo installer as child processes,
 * and checks exit code, standard output and standard error against the texts a user sees. The bare
 * program has no payload, so many runs are expected to get as far as "No marker found" and end
 * with 1; reaching that message proves that the steps before it let the run pass. Tests about
 * logs, locks or the registry store point the environment at temporary folders. The last tests
 * call telemetryEndpointUrl directly, without a child process.
 */
#include "app/commandlineparser.h"
#include "apptest.h"
#include "common/fulldisk.h"
#include "common/orvantest.h"
#include "foundation/singleinstanceguard.h"
#include "src/xvfb.h"

#include <QDirIterator>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QRegularExpression>
#include <QUuid>

#include <memory>

namespace {

using AppTest::Run;

// The environment given replaces the child's whole environment and is not added to it, so callers
// start from the system's or an isolated one and change single variables. The default is taken
// anew at each call.
Run runSetupHost(const QStringList &arguments,
                 const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment())
{
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(OrvanTest::binaryPath(QStringLiteral("installer/app/setuphost")), arguments);
    return AppTest::finish(&process, 60000);
}

// The help output wraps long texts over several indented lines; compare
// with all runs of blanks made one.
QString flat(QString text)
{
    // Applied to the expected text as well as to the output, since some expected texts hold line
    // breaks of their own. "a\n    b" and "a b" both become "a b".
    return text.replace(QRegularExpression(QStringLiteral("\\s+")), QStringLiteral(" "));
}

// The descriptions as the help prints them, blanks aside; the option names are not part of it. The
// list is checked one way, each entry against the output, so a new option needs its entry here to
// be covered. Oddities such as "omitted.Note:" belong to the expected text and have to change
// together with the program's.
const QStringList everyHelpText = {
    QStringLiteral("Displays this help."),
    QStringLiteral("Displays version information."),
    QStringLiteral("Displays the version of the Korvex."),
    QStringLiteral("Verbose mode. Prints out more information."),
    QStringLiteral("Logs everything to a file named install.log in the current directory."),
    QStringLiteral("Turn off automatic logging."),
    QStringLiteral("Additionally send messages as proto to any endpoint of your choice. Or choose from one of the predefined values:"),
    QStringLiteral("Specify endpoint for telemetry. Provide your own or use any of the following predefined values:"),
    QStringLiteral("Use system proxy on Windows and Linux. This option has no effect on macOS."),
    QStringLiteral("Do not use system proxy."),
    QStringLiteral("Execute the script given as argument."),
    QStringLiteral("Check for updates and return an XML description."),
    QStringLiteral("Start application in updater mode."),
    QStringLiteral("Start application in package manager mode."),
    QStringLiteral("Allow deselecting components that are marked as forced."),
    QStringLiteral("Disable checking of free space for installation target."),
    QStringLiteral("Show virtual components in installer and package manager."),
    QStringLiteral("Enables logging according to passed rules. Comma separated logging rules have the following syntax: loggingCategory=true/false. Passing empty logging rules enables all logging categories. The following rules enable a single category: korvex.*=false,korvex.category=true The following logging categories are available:\nkorvex.componentChecker\nkorvex.resources\nkorvex.translations\nkorvex.network"),
    QStringLiteral("Create a local repository inside the installation directory. This option has no effect on online installers."),
    QStringLiteral("Add a local or remote repository to the list of user defined repositories."),
    QStringLiteral("Add a local or remote repository to the list of temporary available repositories."),
    QStringLiteral("Set a local or remote repository as temporary repository, it is the only one used during fetch.\nNote: URI must be prefixed with the protocol, i.e. file:///, https://, http:// or ftp://."),
    QStringLiteral("Starts the application as headless process waiting for commands to execute. Mode can be DEBUG or PRODUCTION. In DEBUG mode, the option values can be omitted.Note: The server will not shutdown on his own, you need to quit the process by hand."),
    QStringLiteral("Starts the application to debug the client-server communication. If a value is omitted, the client will use a default instead. Note: The server process is not started by the client application in that case, you need to start it on your own."),
    QStringLiteral("Installs KBSP or 7z file. The KBSP (Board Support Package) file must be a .7z file which contains a valid repository."),
    QStringLiteral("Updates all packages silently."),
    QStringLiteral("Use the specified platform plugin."),
    QStringLiteral("Key Value pair to be set."),
    QStringLiteral("Give a port where Vantry can connect to. If no port is given, default port 11233 is used. Note: This build has no Vantry support; the option is accepted and has no effect."),
};

// The demo installer, or an empty string when this build did not assemble it.
QString demoInstaller()
{
    // The program alone does not count as assembled: installer.dat has to lie beside it. Callers
    // take the empty string as a reason to skip or to use the bare program instead.
    const QString demo = OrvanTest::binaryPath(QStringLiteral("demo/setuphost"));
    const bool assembled = QFileInfo::exists(demo)
        && QFileInfo::exists(OrvanTest::binaryPath(QStringLiteral("demo/installer.dat")));
    return assembled ? demo : QString();
}

// The demo installed unattended into target, offscreen, in a world of its
// own below root.
Run installDemo(const QString &demo, const QString &root, const QString &target)
{
    // The world below root is kept apart from the target, so a caller can tell files of the run's
    // surroundings from files of the install. The platform is set after the isolated environment
    // is made, so it holds whatever that contains.
    QProcessEnvironment environment = OrvanTest::isolatedEnvironment(root);
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(demo, {QStringLiteral("--script"), OrvanTest::sourcePath(QStringLiteral("demo/control/install.qs")),
                         QStringLiteral("TargetDir=") + target});
    return AppTest::finish(&process, 60000);
}

// Some tests look for this text and others for its absence. The latter would pass with any other
// wording, so it has to follow the program's message to the letter.
const QString alreadyRunning = QStringLiteral(
    "Another setuphost instance is already running. Wait until it finishes, close it, or "
    "restart your system.");

// Another instance as the second one finds it: the lock file held, and a copy
// of the program running (a remote server, which needs no payload).
class OtherInstance
{
public:
    // Starts the server at once but leaves the lock to start(), so an object whose start() was not
    // called is only half an instance. The environment has to be complete by now; later changes do
    // not reach the server. The socket name carries a random id of 32 hex digits, so test runs
    // side by side do not meet on one socket, and the id has no comma that would split the value.
    OtherInstance(const QString &lockFile, const QProcessEnvironment &environment)
        : m_lock(lockFile)
    {
        m_server.setProcessEnvironment(environment);
        m_server.start(OrvanTest::binaryPath(QStringLiteral("installer/app/setuphost")),
                       { QStringLiteral("--startserver"),
                         QStringLiteral("DEBUG,setuphost-test-%1,key")
                             .arg(QUuid::createUuid().toString(QUuid::Id128)) });
    }
    // The server does not end on its own, so it is killed, and waiting for its end keeps QProcess
    // from being destroyed with a running child. The lock goes last: both signs of an instance
    // stay in place until the server is gone.
    ~OtherInstance()
    {
        m_server.kill();
        m_server.waitForFinished();
        m_lock.unlock();
    }
    // Without the lock there is no point in waiting for the server, and the && leaves that out.
    // False means that the scene is not set, so a test has to check it before its own run.
    bool start() { return m_lock.lock() && m_server.waitForStarted(); }

private:
    // Held by the test process itself and not by the server, which is why a lock and a running
    // copy can be arranged independently.
    LockFile m_lock;
    QProcess m_server;
};

// A run of the bare program beside the other instance; one that waits for an
// answer is killed after a while and reports -1.
Run runBeside(const QStringList &arguments, const QProcessEnvironment &environment)
{
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(OrvanTest::binaryPath(QStringLiteral("installer/app/setuphost")), arguments);
    // Callers expect exit code 1, so the -1 of a run that hangs on a message box fails their first
    // comparison.
    return AppTest::finish(&process, 30000);
}

} // namespace

class tst_SetupHost : public QObject
{
    Q_OBJECT

private slots:
    void helpListsEveryOption_data()
    {
        // Three spellings of one option; each has to give the same full output.
        QTest::addColumn<QStringList>("arguments");
        QTest::newRow("--help") << QStringList{QStringLiteral("--help")};
        QTest::newRow("-h") << QStringList{QStringLiteral("-h")};
        QTest::newRow("-?") << QStringList{QStringLiteral("-?")};
    }
    void helpListsEveryOption()
    {
        QFETCH(QStringList, arguments);
        const Run run = runSetupHost(arguments);
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(run.err, QString());
        // A flattened copy for the descriptions only. The preset check below needs run.out as
        // printed, because it relies on line ends.
        const QString out = flat(run.out);
        for (const QString &text : everyHelpText)
            QVERIFY2(out.contains(flat(text)), qPrintable(text));
        // Both endpoint options list the five presets, one a line.
        for (const char *preset : {"local", "dev", "live", "cdev", "clive"}) {
            // The blank before the name keeps "dev" from matching inside "cdev" and "live" inside
            // "clive", which would raise their counts to 4. After the arrow there may be one word
            // without blanks and then the line end. Two matches mean one for each endpoint option.
            const QRegularExpression line(QStringLiteral("\\s%1 => \\S+\n").arg(QLatin1String(preset)));
            QCOMPARE(run.out.count(line), 2);
        }
        // Not the parser library's own help option.
        QVERIFY(!run.out.contains(QLatin1String("--help-all")));
        QVERIFY(!run.out.contains(QLatin1String("Displays help on commandline options.")));
    }

    void mutuallyExclusiveOptions_data()
    {
        // "names" is the list the message has to show, in the program's own fixed order:
        // --manage-packages before --checkupdates on the line still gives "checkupdates,
        // manage-packages".
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("names");
        QTest::addColumn<int>("exitCode");
        QTest::newRow("two") << QStringList{QStringLiteral("--checkupdates"), QStringLiteral("--updater")}
                             << QStringLiteral("checkupdates, updater") << 1;
        QTest::newRow("order of the table, not of the line")
            << QStringList{QStringLiteral("--manage-packages"), QStringLiteral("--checkupdates")}
            << QStringLiteral("checkupdates, manage-packages") << 1;
        QTest::newRow("all three")
            << QStringList{QStringLiteral("--updater"), QStringLiteral("--manage-packages"),
                           QStringLiteral("--checkupdates")}
            << QStringLiteral("checkupdates, updater, manage-packages") << 1;
        // Asking for help turns the exit code to 0, but the conflict is reported all the same.
        QTest::newRow("with help")
            << QStringList{QStringLiteral("--checkupdates"), QStringLiteral("--updater"),
                           QStringLiteral("--help")}
            << QStringLiteral("checkupdates, updater") << 0;
    }
    void mutuallyExclusiveOptions()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, names);
        QFETCH(int, exitCode);
        const Run run = runSetupHost(arguments);
        QCOMPARE(run.exitCode, exitCode);
        // The help goes to standard output and the complaint to standard error, in each row and
        // not just in the one that asks for help.
        QVERIFY(run.out.contains(QLatin1String("Displays this help.")));
        // Compares all of standard error, so no further warning may come with the message.
        QCOMPARE(run.err, QStringLiteral("The following options are mutually exclusive: %1.\n").arg(names));
    }

    void versionTexts()
    {
        // "version" wins over help in the same command line.
        const Run version = runSetupHost({QStringLiteral("--help"), QStringLiteral("--version")});
        QCOMPARE(version.exitCode, 0);
        // Empty lines are dropped, so the indexes below count printed lines only.
        const QStringList lines = version.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        // at() must not be called past the end, so the size is checked before the first use.
        QVERIFY(lines.size() >= 3);
        QCOMPARE(lines.at(0), QStringLiteral("Korvex Version: 3.2.3, built with Qt %1.")
                                  .arg(QLatin1String(QT_VERSION_STR)));
        // "Build date: " has 12 characters, and the date starts after them. A day of one digit may
        // be padded with a second blank, as in "Jan  5"; simplified() makes that "Jan 5", which
        // the first format reads. The second format takes a day of two digits as it stands.
        QVERIFY(QDate::fromString(lines.at(1).mid(12).simplified(), QStringLiteral("MMM d yyyy")).isValid()
                || QDate::fromString(lines.at(1).mid(12), QStringLiteral("MMM dd yyyy")).isValid());
        QVERIFY(lines.at(1).startsWith(QLatin1String("Build date: ")));
        QVERIFY(lines.at(2).startsWith(QLatin1String("Korvex SHA1: ")));
        // "Korvex SHA1: " has 13 characters, so a longer line means that a value follows. Its
        // content differs from build to build and is not compared.
        QVERIFY(lines.at(2).size() > 13);
        QVERIFY(!version.out.contains(QLatin1String("Displays this help.")));

        const Run framework = runSetupHost({QStringLiteral("--framework-version")});
        QCOMPARE(framework.exitCode, 0);
        // Nothing but the number and one line break, unlike the labelled lines of --version.
        QCOMPARE(framework.out, QStringLiteral("3.2.3\n"));
    }

    // Valid values start a real server; tests/installer/remote runs those.
    void serverArguments_data()
    {
        // There is no DEBUG row, because that mode may leave values out. PRODUCTION needs both a
        // socket name and a key, the mode has to be a known one, and commas alone give no mode at
        // all.
        QTest::addColumn<QString>("value");
        QTest::newRow("production without key") << QStringLiteral("PRODUCTION,sock");
        QTest::newRow("production alone") << QStringLiteral("PRODUCTION");
        QTest::newRow("unknown mode") << QStringLiteral("RELEASE,sock,key");
        QTest::newRow("only commas") << QStringLiteral(",,,");
    }
    void serverArguments()
    {
        QFETCH(QString, value);
        // The run has to end by itself. Were one of these values accepted, a server would start
        // and wait for commands until the time limit, and the exit code would not be 1.
        const Run run = runSetupHost({QStringLiteral("--startserver"), value});
        QCOMPARE(run.exitCode, 1);
        QVERIFY(run.out.contains(QLatin1String("Displays this help.")));
        QCOMPARE(run.err, QStringLiteral("Wrong argument(s) for option --startserver.\n"));
    }

    void unknownOptionsAreReportedAndIgnored()
    {
        // The unknown options stand on both sides of a known one that takes a value. "offscreen"
        // belongs to --platform and must not show up among the unknown names, which are joined in
        // one line without their dashes.
        const Run run = runSetupHost({QStringLiteral("--no-such-thing"), QStringLiteral("--platform"),
                                      QStringLiteral("offscreen"), QStringLiteral("--other")});
        QVERIFY(run.err.startsWith(QStringLiteral("Unknown option: no-such-thing, other\n")));
        // The run goes on past the report, to the payload the bare program lacks.
        QVERIFY2(run.err.contains(QLatin1String("No marker found")), qPrintable(run.err));
        QCOMPARE(run.exitCode, 1);
    }

    void withoutPayload_data()
    {
        // Both the update check and a plain installer run need the payload, so they end with the
        // same message.
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("message");
        // The bare program carries no payload to check or install from.
        QTest::newRow("checkupdates") << QStringList{QStringLiteral("--checkupdates")}
                                      << QStringLiteral("No marker found");
        QTest::newRow("installer run without payload")
            << QStringList{QStringLiteral("--no-automatic-logging")}
            << QStringLiteral("No marker found");
    }
    void withoutPayload()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, message);
        const Run run = runSetupHost(arguments);
        QCOMPARE(run.exitCode, 1);
        QVERIFY2(run.err.contains(message), qPrintable(run.err));
    }

    // The automatic log's folder is made when its path is built, which
    // "no-automatic-logging" skips.
    void automaticLogging_data()
    {
        QTest::addColumn<bool>("off");
        QTest::newRow("on") << false;
        QTest::newRow("off") << true;
    }
    void automaticLogging()
    {
        QFETCH(bool, off);
        QTemporaryDir appData;
        QVERIFY(appData.isValid());
        // "localappdata" is set here on Linux too: the program takes it as the base of the log
        // folder when it is there. That keeps the log out of the user's own folders.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("localappdata"), appData.path());
        QStringList arguments{QStringLiteral("-v")};
        if (off)
            arguments << QStringLiteral("--no-automatic-logging");
        const Run run = runSetupHost(arguments, environment);
        // The missing payload ends the run. The log is set up before the payload is looked for, so
        // the folder can be checked although the run fails.
        QCOMPARE(run.exitCode, 1);
        const QString folder = appData.filePath(QStringLiteral("Telvar/Orvan/Installer"));
        // Exists exactly when logging is on: the "off" row fails if the folder is made for
        // nothing, the "on" row if it is not made.
        QCOMPARE(QFileInfo::exists(folder), !off);
        // The log's place comes first, then the version lines of a verbose run.
        const QStringList lines = run.out.split(QLatin1Char('\n'));
        if (off) {
            QVERIFY2(lines.value(0).startsWith(QLatin1String("Korvex Version: 3.2.3")), qPrintable(run.out));
        } else {
            // The middle of the file name changes with each run, so only its start here and its
            // suffix below are compared.
            QVERIFY2(lines.value(0).startsWith(QStringLiteral("Log file: %1/installerlog-").arg(folder)),
                     qPrintable(run.out));
            QVERIFY(lines.value(0).endsWith(QLatin1String(".txt")));
            QVERIFY(lines.value(1).startsWith(QLatin1String("Korvex Version: 3.2.3")));
        }
    }

    // On a plain Linux session the log goes to the user's state folder, and
    // both the help and the first line of an unattended run say so.
    void logInStateFolder_data()
    {
        // Two ways to learn of the log's place, each with the state folder given by XDG_STATE_HOME
        // and with the default one: four rows for one path rule.
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("setStateHome");
        QTest::newRow("help, XDG_STATE_HOME") << QStringList{QStringLiteral("--help")} << true;
        QTest::newRow("help, default") << QStringList{QStringLiteral("--help")} << false;
        QTest::newRow("run, XDG_STATE_HOME") << QStringList{QStringLiteral("Unattended=true")} << true;
        QTest::newRow("run, default") << QStringList{QStringLiteral("Unattended=true")} << false;
    }
    void logInStateFolder()
    {
        QFETCH(QStringList, arguments);
        QFETCH(bool, setStateHome);
        QTemporaryDir root;
        QVERIFY(root.isValid());
        QProcessEnvironment environment = OrvanTest::isolatedEnvironment(root.path());
        // Left in, this variable would win over the state folder, as automaticLogging shows.
        environment.remove(QStringLiteral("localappdata"));
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        // The default below the home folder, which the isolated environment places at "home" in
        // root. With XDG_STATE_HOME set, the log goes below that folder instead, and both get the
        // same Telvar/Orvan/Installer tail.
        QString state = root.filePath(QStringLiteral("home/.local/state"));
        if (setStateHome) {
            state = root.filePath(QStringLiteral("state"));
            environment.insert(QStringLiteral("XDG_STATE_HOME"), state);
        } else {
            // Removed and not merely left alone, since the environment may bring a value that
            // would hide the default.
            environment.remove(QStringLiteral("XDG_STATE_HOME"));
        }
        const QString folder = state + QStringLiteral("/Telvar/Orvan/Installer");
        const Run run = runSetupHost(arguments, environment);
        // Help ends the run with 0 and only describes the place, with <time> standing in the name
        // literally. There is no "Log file:" line to look for, so the rest does not apply.
        if (arguments.contains(QStringLiteral("--help"))) {
            QCOMPARE(run.exitCode, 0);
            // Flattened, because the help may break the line anywhere between the words.
            QVERIFY2(flat(run.out).contains(QStringLiteral("installerlog-<time>.txt in %1,").arg(folder)),
                     qPrintable(run.out));
            return;
        }
        // The bare program has no payload and ends, having said where its log is.
        QCOMPARE(run.exitCode, 1);
        const QString first = run.out.section(QLatin1Char('\n'), 0, 0);
        QVERIFY2(first.startsWith(QStringLiteral("Log file: %1/installerlog-").arg(folder)), qPrintable(run.out));
        QVERIFY(QFileInfo(folder).isDir());
    }

    // A state folder in which the log cannot be made: the run says that
    // logging is off and why, first, and names no log file.
    void logFolderInTheWay()
    {
        QTemporaryDir root;
        QVERIFY(root.isValid());
        QProcessEnvironment environment = OrvanTest::isolatedEnvironment(root.path());
        environment.remove(QStringLiteral("localappdata"));
        // A file where the state folder should be. Making Telvar inside it fails with "Not a
        // directory", for root as well, while taking away write permission would not stop root.
        const QString state = root.filePath(QStringLiteral("state"));
        OrvanTest::writeFile(state, "a file, not a folder");
        environment.insert(QStringLiteral("XDG_STATE_HOME"), state);
        const Run run = runSetupHost({QStringLiteral("Unattended=true")}, environment);
        QCOMPARE(run.exitCode, 1);
        // A name printed here would send the user to a log that does not exist.
        QVERIFY2(!run.out.contains(QLatin1String("Log file:")), qPrintable(run.out));
        // The message names the first folder that could not be made, <state>/Telvar, and not the
        // full path of the log folder.
        QCOMPARE(run.err.section(QLatin1Char('\n'), 0, 0),
                 QStringLiteral("Logging to a file is off. Cannot create the folder %1/Telvar: Not a directory")
                     .arg(state));
        // The run goes on without it, here to the payload the bare program lacks.
        QVERIFY2(run.err.contains(QLatin1String("No marker found")), qPrintable(run.err));
    }

    // A registry store that cannot be written (its folder's parent a file, a
    // home on a read-only mount) ends the run at start with the reason,
    // before the payload is read, instead of an install that records
    // nothing or fails half done.
    void unwritableRegistryStore_data()
    {
        QTest::addColumn<bool>("readOnlyHome");
        QTest::newRow("config folder is a file") << false;
        QTest::newRow("read-only home") << true;
    }
    void unwritableRegistryStore()
    {
        QFETCH(bool, readOnlyHome);
        QTemporaryDir root;
        QVERIFY(root.isValid());
        QProcessEnvironment environment = OrvanTest::isolatedEnvironment(root.path());
        // With this variable the store would have a place of its own. Without it the store lies in
        // the config folder, which the two rows spoil in different ways.
        environment.remove(QStringLiteral("ORVAN_REGISTRY_ROOT"));
        // Temporary files, the lock and the log get places outside the home folder. With a
        // read-only home they would otherwise fail first, and the run would end with another
        // message than the one about the store.
        environment.insert(QStringLiteral("TMPDIR"), root.path());
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), root.path());
        environment.insert(QStringLiteral("XDG_STATE_HOME"), root.filePath(QStringLiteral("state")));
        environment.remove(QStringLiteral("localappdata"));
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        const QString home = root.filePath(QStringLiteral("home"));
        QString config = home + QLatin1String("/.config");
        QString expected;
        // Declared after root and so destroyed before it: the mount has to be gone when the
        // temporary folder is removed. A pointer, because only one of the rows makes a mount.
        std::unique_ptr<ReadOnlyMount> mount;
        if (readOnlyHome) {
            mount.reset(new ReadOnlyMount(home));
            if (!mount->mounted())
                QSKIP("A read-only home needs a mount, which only root can make.");
            // The reason is the system's own text for a write to a read-only file system. The path
            // goes through the default .config below home, since this row leaves XDG_CONFIG_HOME
            // to the isolated environment.
            expected = QStringLiteral("Cannot create the folder %1/orvan-registry: Read-only file system.")
                           .arg(config);
        } else {
            config = root.filePath(QStringLiteral("config"));
            OrvanTest::writeFile(config, "a file, not a folder");
            environment.insert(QStringLiteral("XDG_CONFIG_HOME"), config);
            // One arg() call fills both places of %1, first as the parent in the path and then as
            // the culprit itself.
            expected = QStringLiteral("Cannot create the folder %1/orvan-registry: %1 is not a folder.")
                           .arg(config);
        }

        QStringList arguments{QStringLiteral("Unattended=true")};
        // The demo is the stronger case, as it could really install something. Without it the bare
        // program does as well: the store is checked before the payload, so the missing payload
        // must not be what ends the run.
        const QString demo = demoInstaller();
        const QString target = root.filePath(QStringLiteral("target/OrvanDemo"));
        if (!demo.isEmpty()) {
            arguments << QStringLiteral("--script")
                      << OrvanTest::sourcePath(QStringLiteral("demo/control/install.qs"))
                      << QStringLiteral("TargetDir=") + target;
        }
        QProcess process;
        process.setProcessEnvironment(environment);
        process.start(demo.isEmpty() ? OrvanTest::binaryPath(QStringLiteral("installer/app/setuphost")) : demo,
                      arguments);
        const Run run = AppTest::finish(&process, 60000);
        QCOMPARE(run.exitCode, 1);
        QVERIFY2(run.err.contains(QStringLiteral("The registry store cannot be written. ") + expected),
                 qPrintable(run.err));
        // A store that cannot be written must not be taken for a second instance, although both
        // end the run early with 1.
        QVERIFY2(!run.err.contains(alreadyRunning), qPrintable(run.err));
        // Not even the target's parent folder may be made. This says something only when the demo
        // was run, since the bare program has nothing to install.
        QVERIFY(!QFileInfo::exists(root.filePath(QStringLiteral("target"))));
    }

    // A run that nobody can answer is told at once that another instance
    // runs, instead of waiting on a box nobody sees.
    void secondInstanceNobodyCanAnswer_data()
    {
        // Three reasons why nobody can answer. The first row sets no platform and takes the one of
        // the test's own environment; the other two get a real display, so that only their
        // arguments can be the reason.
        QTest::addColumn<bool>("offscreen");
        QTest::addColumn<QStringList>("arguments");
        QTest::newRow("offscreen") << true << QStringList{QStringLiteral("--no-automatic-logging")};
        QTest::newRow("Unattended=true") << false
            << QStringList{QStringLiteral("--no-automatic-logging"), QStringLiteral("Unattended=true")};
        QTest::newRow("control script") << false
            << QStringList{QStringLiteral("--no-automatic-logging"), QStringLiteral("--script"),
                           OrvanTest::sourcePath(QStringLiteral("demo/control/install.qs"))};
    }
    void secondInstanceNobodyCanAnswer()
    {
        QFETCH(bool, offscreen);
        QFETCH(QStringList, arguments);
        QTemporaryDir runtime;
        QVERIFY(runtime.isValid());
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
        environment.insert(QStringLiteral("TMPDIR"), runtime.path());
        // Declared before the other instance, so the display is still there while the server is
        // being stopped. It is started only for the rows that need it.
        Xvfb xvfb;
        if (!offscreen) {
            QVERIFY(xvfb.start());
            environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
            environment.insert(QStringLiteral("DISPLAY"), xvfb.display());
            // The X keyboard library reads its names with strndup past their
            // end, which strict string checks take for an overflow.
            if (environment.contains(QStringLiteral("ASAN_OPTIONS"))) {
                // Appended and not set alone, so the options already there stay in force. Of two
                // values for one option the later one counts. Without ASAN_OPTIONS nothing is
                // added.
                environment.insert(QStringLiteral("ASAN_OPTIONS"),
                                   environment.value(QStringLiteral("ASAN_OPTIONS"))
                                       + QLatin1String(":strict_string_checks=0"));
            }
        }
        // The name has to be the one the program gives its lock file in XDG_RUNTIME_DIR; under any
        // other name the second run would not notice the instance. The environment is finished
        // before this line because the constructor starts the server with it.
        OtherInstance other(runtime.filePath(QStringLiteral("setuphost1234865.lock")), environment);
        QVERIFY(other.start());

        // The other instance lives until the end of the test, so lock and server are both there
        // for the whole of this run.
        const Run run = runBeside(arguments, environment);
        QCOMPARE(run.exitCode, 1);
        QVERIFY2(run.err.contains(alreadyRunning), qPrintable(run.err));
    }

    // A program the user may start but not read cannot reach its payload;
    // a run nobody can answer says so and ends.
    void unreadablePayloadNobodyCanAnswer()
    {
        ORVAN_SKIP_WITHOUT_OTHER_USER();
        OrvanTest::OtherUserFolder folder;
        const QString program = folder.add(OrvanTest::binaryPath(QStringLiteral("installer/app/setuphost")));
        QVERIFY(!program.isEmpty());
        // The owner keeps full rights, while others may run the file and not read it. The system
        // can start such a program, but the program cannot open its own file to look for the
        // payload.
        QVERIFY(QFile::setPermissions(program, QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                                   | QFileDevice::ExeOwner | QFileDevice::ExeOther));
        QProcess process;
        // Started through the helper as the other user. The test's own user owns the copy and
        // could read it, so a plain start would not show the case.
        OrvanTest::OtherUserFolder::start(process, program, {QStringLiteral("--no-automatic-logging")});
        const Run run = AppTest::finish(&process, 30000);
        QCOMPARE(run.exitCode, 1);
        // The message gives the file's bare name, without the folder.
        QVERIFY2(run.err.contains(QLatin1String(
                     "Please make sure that the current user has reading access to file "
                     "\"setuphost\" or try running setuphost as an administrator.")),
                 qPrintable(run.err));
    }

    // A lock in the temporary folder, where every user's instance would put
    // it, is not this run's lock.
    void lockOfTheSharedFolderDoesNotBlock()
    {
        QTemporaryDir shared;
        QTemporaryDir runtime;
        QVERIFY(shared.isValid() && runtime.isValid());
        // The flags are groups of four bits, so the number is hexadecimal and not octal: each 7
        // gives read, write and run, for owner, user, group and others in turn. That makes the
        // folder as open as a shared temporary folder.
        QVERIFY(QFile::setPermissions(shared.path(), QFile::Permissions(0x7777)));
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // Here the two folders differ, while secondInstanceNobodyCanAnswer sets both to the same
        // one. Only this way does it show which of them the program looks in.
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
        environment.insert(QStringLiteral("TMPDIR"), shared.path());
        // The same lock name as in the blocking case, only in the wrong folder. A copy of the
        // program runs as well, so a running process without the right lock must not block either.
        OtherInstance other(shared.filePath(QStringLiteral("setuphost1234865.lock")), environment);
        QVERIFY(other.start());

        // No script and no Unattended=true: if the lock did block, this run would end with the
        // message that is checked for below.
        const Run run = runBeside({QStringLiteral("--no-automatic-logging")}, environment);
        QCOMPARE(run.exitCode, 1);
        QVERIFY2(!run.err.contains(alreadyRunning), qPrintable(run.err));
        // On to the payload, which the bare program lacks.
        QVERIFY2(run.err.contains(QLatin1String("No marker found")), qPrintable(run.err));
    }

    // The demo's control script answers every box a failed install raises:
    // on a full disk the install tries again a few times, gives up, rolls
    // back what it wrote and ends.
    void demoInstallGivesUpOnAFullDisk()
    {
        const QString demo = demoInstaller();
        if (demo.isEmpty())
            QSKIP("The demo installer is not assembled in this build.");
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString disk = dir.filePath(QStringLiteral("disk"));
        // Declared after dir and so destroyed first, since dir cannot be removed while something
        // is mounted inside it.
        FullDisk full(disk, 4096); // room for one small file
        if (!full.mounted())
            QSKIP("A small disk needs a tmpfs, which only root can mount.");

        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        process.setProcessEnvironment(environment);
        // The target is a folder on the small disk that does not exist yet, so the run has to make
        // it before it can run out of room.
        process.start(demo, {QStringLiteral("--verbose"), QStringLiteral("--script"),
                             OrvanTest::sourcePath(QStringLiteral("demo/control/install.qs")),
                             QStringLiteral("TargetDir=") + disk + QLatin1String("/OrvanDemo")});
        const Run run = AppTest::finish(&process, 60000);
        // The automatic retries given up fail the run; nobody cancelled it.
        QCOMPARE(run.exitCode, 1);
        QVERIFY2(run.out.contains(QLatin1String("Giving up the automatic retries of installationErrorWithRetry")),
                 qPrintable(run.out));

        // Only the parent folder the run made for the target is left.
        QStringList left;
        // Hidden and system entries are listed too, and all levels are walked, so a forgotten dot
        // file or a half written file deep in the target is found.
        QDirIterator it(disk, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext())
            left << QDir(disk).relativeFilePath(it.next());
        QCOMPARE(left, QStringList(QStringLiteral("OrvanDemo")));
    }

    // A target that the folder rules refuse ends a run nobody answers with
    // the rule's own text, and nothing is made.
    void demoRefusedTarget_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("refusal");
        // One letter outside ASCII, the accented e, is enough to have the whole path refused.
        QTest::newRow("non ASCII") << QStringLiteral(u"Orvan D\u00e9mo")
            << QStringLiteral("The path or installation directory contains non ASCII characters.");
        // 3000 letters as a single name: well above the 255 bytes that Linux file systems commonly
        // allow for one name, though below the 4096 for a whole path.
        QTest::newRow("too long") << QString(3000, QLatin1Char('a'))
            << QStringLiteral("The path you have entered is too long, please make sure to specify a valid path.");
    }
    void demoRefusedTarget()
    {
        QFETCH(QString, name);
        QFETCH(QString, refusal);
        const QString demo = demoInstaller();
        if (demo.isEmpty())
            QSKIP("The demo installer is not assembled in this build.");
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // World and target are neighbours in dir, so the listing below shows both what the run
        // needed and what it made.
        const Run run = installDemo(demo, dir.filePath(QStringLiteral("world")), dir.filePath(name));
        QCOMPARE(run.exitCode, 1);
        QVERIFY2(run.err.contains(refusal), qPrintable(run.err));
        // Only the isolated world is left. A target folder made before the refusal would appear as
        // a second entry.
        QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList(QStringLiteral("world")));
    }

    // A failed install rolls back and ends with its reason on standard
    // error, after everything else it printed.
    void demoFailureEndsWithTheReason()
    {
        const QString demo = demoInstaller();
        if (demo.isEmpty())
            QSKIP("The demo installer is not assembled in this build.");
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // A plain file as the target's parent makes creating the folder fail with "Not a
        // directory", whoever runs the test.
        const QString file = dir.filePath(QStringLiteral("a-file"));
        OrvanTest::writeFile(file, "in the way");
        const Run run = installDemo(demo, dir.filePath(QStringLiteral("world")),
                                    file + QLatin1String("/OrvanDemo"));
        QCOMPARE(run.exitCode, 1);
        // Trimmed before the last section is taken; otherwise the line break at the end would make
        // that section empty. Comparing the whole last line proves that nothing is printed after
        // the reason.
        QCOMPARE(run.err.trimmed().section(QLatin1Char('\n'), -1),
                 QStringLiteral("Cannot create directory \"%1/OrvanDemo\": Not a directory").arg(file));
        // Rolling back must not touch what was there before the install.
        QCOMPARE(OrvanTest::readFile(file), QByteArray("in the way"));
    }

    // The payload carries the components' real sizes: the introduction page
    // tells what the install needs, and a disk without room for it is told
    // so before anything is written. The script reads the page and leaves.
    void demoSpaceCheck_data()
    {
        QTest::addColumn<bool>("filled");
        QTest::newRow("roomy disk") << false;
        QTest::newRow("full disk") << true;
    }
    void demoSpaceCheck()
    {
        QFETCH(bool, filled);
        const QString demo = demoInstaller();
        if (demo.isEmpty())
            QSKIP("The demo installer is not assembled in this build.");
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // Only the target lies on the small disk. Script and world stay outside it, so a full disk
        // cannot get in the way of the run itself and the disk's listing shows the install alone.
        const QString disk = dir.filePath(QStringLiteral("disk"));
        FullDisk full(disk, 1024 * 1024);
        if (!full.mounted())
            QSKIP("A small disk needs a tmpfs, which only root can mount.");
        // With blocks of 4096 bytes the disk has 256 of them. The file has 1048576 - 100 = 1048476
        // bytes, and 255 blocks hold only 1044480, so it takes the last block too and none is
        // free.
        if (filled) {
            // Every block taken but the last few bytes of one.
            OrvanTest::writeFile(disk + QLatin1String("/filler"), QByteArray(1024 * 1024 - 100, 'f'));
        }
        // Taken after the filler is written, so the comparison at the end sees only what the run
        // adds or removes.
        const QStringList before = QDir(disk).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
        const QString script = dir.filePath(QStringLiteral("space.qs"));
        // The script refuses message boxes, so none can hold up the run. When the introduction
        // page comes up it prints the label's text after "Space: " and then leaves without a
        // question, before any install step.
        OrvanTest::writeFile(script,
            "function Controller() { installer.autoRejectMessageBoxes(); }\n"
            "Controller.prototype.CustomIntroductionPageCallback = function() {\n"
            "    console.log(\"Space: \" + gui.currentPageWidget().SpaceLabel.text);\n"
            "    gui.rejectWithoutPrompt();\n"
            "}\n");

        QProcess process;
        QProcessEnvironment environment = OrvanTest::isolatedEnvironment(dir.filePath(QStringLiteral("world")));
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        process.setProcessEnvironment(environment);
        process.start(demo, {QStringLiteral("--verbose"), QStringLiteral("--script"), script,
                             QStringLiteral("TargetDir=") + disk + QLatin1String("/OrvanDemo")});
        const Run run = AppTest::finish(&process, 60000);
        // The first call keeps what follows the first "Space: ", the second cuts that at the line
        // end. If the page was never reached, the result is empty and the check below shows the
        // whole output.
        const QString space = run.out.section(QLatin1String("Space: "), 1).section(QLatin1Char('\n'), 0, 0);
        QVERIFY2(!space.isEmpty(), qPrintable(run.out));
        if (filled) {
            QVERIFY2(space.startsWith(QLatin1String("Not enough disk space to store all selected components! ")),
                     qPrintable(space));
        } else {
            // The demo is a custom installer: "<needed> Required, <free> Available."
            const QRegularExpressionMatch needed =
                QRegularExpression(QStringLiteral("(\\S+ \\S+) Required, ")).match(space);
            // The pattern takes two words before "Required", the number and its unit, as in "12.00
            // KB Required, ". Without a match there is nothing captured to compare next.
            QVERIFY2(needed.hasMatch(), qPrintable(space));
            // Zero would mean that the payload came without the components' sizes, in which case
            // the full disk would not be noticed either.
            QVERIFY2(needed.captured(1) != QLatin1String("0.00 bytes"), qPrintable(space));
        }
        // Holds for both rows: the roomy disk stays as it was too, because the script leaves
        // before the install begins.
        QCOMPARE(QDir(disk).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), before);
    }

    void telemetryPresets_data()
    {
        // An empty host means that the test does not compare it, so a preset's host can change
        // without this table; scheme, path and port are still checked for each row.
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("host");
        QTest::newRow("local") << QStringLiteral("local") << QStringLiteral("localhost");
        QTest::newRow("dev") << QStringLiteral("dev") << QString();
        QTest::newRow("live") << QStringLiteral("live") << QString();
        QTest::newRow("cdev") << QStringLiteral("cdev") << QString();
        QTest::newRow("clive") << QStringLiteral("clive") << QString();
    }
    void telemetryPresets()
    {
        QFETCH(QString, value);
        QFETCH(QString, host);
        const QUrl url(telemetryEndpointUrl(value));
        QCOMPARE(url.scheme(), QStringLiteral("https"));
        QCOMPARE(url.path(), QStringLiteral("/v1/event/publish"));
        // Only "local" has port 5001, the other four share 8081.
        QCOMPARE(url.port(), value == QLatin1String("local") ? 5001 : 8081);
        if (!host.isEmpty())
            QCOMPARE(url.host(), host);
    }
    void telemetryPresetsAreDistinctAndExact()
    {
        QSet<QString> urls;
        for (const char *preset : {"local", "dev", "live", "cdev", "clive"})
            urls.insert(telemetryEndpointUrl(QLatin1String(preset)));
        // A set keeps equal strings once, so five entries mean that no two presets lead to the
        // same address.
        QCOMPARE(urls.size(), 5);
        // A preset is recognised only when written exactly: capitals or a leading blank make it an
        // ordinary value. Such values, an empty one and a full address come back unchanged, which
        // is how a user's own endpoint gets through.
        for (const QString &other : {QStringLiteral("LIVE"), QStringLiteral(" live"), QString(),
                                     QStringLiteral("https://example.org:1/x")}) {
            QCOMPARE(telemetryEndpointUrl(other), other);
        }
    }
};

ORVAN_TEST_MAIN(tst_SetupHost)
#include "tst_setuphost.moc"
