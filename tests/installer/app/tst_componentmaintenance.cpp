// The maintenance tool's add/remove and update runs over an installation of
// several components: an installer of the components a and b, and a
// file:// repository that offers them at 1.0.0 or 2.0.0, or adds c.

#include "apptest.h"
#include "binarycontent/lib7z.h"
#include "common/killpoints.h"
#include "common/orvantest.h"
#include "registry/registry.h"

#include <QDir>
#include <QDirIterator>
#include <QDomDocument>
#include <QFile>
#include <QTemporaryDir>
#include <QUrl>

#include <csignal>

namespace {

const char ProductName[] = "Orvan Components Test";
// How many points of a maintenance run are killed at, spread evenly over
// its calls.
const int Points = 6;

// Picks components on the selection page from the values "Select" and
// "Deselect" (names separated by commas) and clicks through the rest; "Mode"
// chooses on the tool's introduction page.
const char ControlScript[] = R"(
function Controller() {
    installer.setMessageBoxAutomaticAnswer("OverwriteTargetDirectory", QMessageBox.Yes);
    installer.setMessageBoxAutomaticAnswer("cancelInstallation", QMessageBox.No);
    installer.setMessageBoxAutomaticAnswer("installationError", QMessageBox.Ok);
}
function names(key) {
    var value = installer.value(key);
    return value === "" ? [] : value.split(",");
}
Controller.prototype.IntroductionPageCallback = function() {
    if (installer.value("Mode") === "uninstall")
        gui.currentPageWidget().UninstallerRadioButton.checked = true;
    gui.clickButton(buttons.NextButton);
}
Controller.prototype.CustomIntroductionPageCallback = function() {
    gui.clickButton(buttons.CommitButton);
}
Controller.prototype.ComponentSelectionPageCallback = function() {
    var page = gui.currentPageWidget();
    var selected = names("Select");
    for (var i = 0; i < selected.length; ++i)
        page.selectComponent(selected[i]);
    var deselected = names("Deselect");
    for (var j = 0; j < deselected.length; ++j)
        page.deselectComponent(deselected[j]);
    gui.clickButton(buttons.NextButton);
}
Controller.prototype.ReadyForInstallationPageCallback = function() {
    gui.clickButton(buttons.CommitButton);
}
Controller.prototype.FinishedPageCallback = function() {
    gui.clickButton(buttons.FinishButton);
}
)";

// The stop signals a user or a terminal sends, by name.
const QList<QPair<const char *, int>> StopSignals = {
    {"SIGTERM", SIGTERM}, {"SIGINT", SIGINT}, {"SIGHUP", SIGHUP}};

// One package of a repository.
struct Package
{
    QString name;
    QString version;
    QString dependencies;
    bool byDefault = true;
    QString replaces;
};

} // namespace

class tst_ComponentMaintenance : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    QString m_installer;
    QString m_script;
    int m_installs = 0;

    QString path(const QString &name) const { return m_dir.filePath(name); }
    QString repository() const { return path(QStringLiteral("repository")); }

    // "<name>/<version>content.7z" holding "<name>/<name>.txt".
    static QString writeArchive(const QString &folder, const Package &package)
    {
        QTemporaryDir staging;
        OrvanTest::writeFile(staging.filePath(package.name + QLatin1Char('/') + package.name
                                              + QLatin1String(".txt")),
                             (package.name + QLatin1Char(' ') + package.version + QLatin1Char('\n')).toUtf8());
        const QString archive = folder + QLatin1Char('/') + package.name + QLatin1Char('/')
            + package.version + QLatin1String("content.7z");
        QDir().mkpath(QFileInfo(archive).absolutePath());
        Lib7z::createArchive(archive, {staging.filePath(package.name)});
        return archive;
    }

    static QByteArray updatesXml(const QList<Package> &packages)
    {
        QByteArray xml = "<?xml version=\"1.0\"?>\n<Updates>\n"
                         "<ApplicationName>{AnyApplication}</ApplicationName>\n"
                         "<ApplicationVersion>1.0.0</ApplicationVersion>\n<Checksum>false</Checksum>\n";
        for (const Package &package : packages) {
            xml += "<PackageUpdate><Name>" + package.name.toUtf8() + "</Name><DisplayName>Component "
                + package.name.toUtf8() + "</DisplayName><Description>Test component " + package.name.toUtf8()
                + ".</Description><Version>" + package.version.toUtf8()
                + "</Version><ReleaseDate>2026-12-01</ReleaseDate><Default>"
                + (package.byDefault ? "true" : "false") + "</Default>";
            if (!package.dependencies.isEmpty())
                xml += "<Dependencies>" + package.dependencies.toUtf8() + "</Dependencies>";
            if (!package.replaces.isEmpty())
                xml += "<Replaces>" + package.replaces.toUtf8() + "</Replaces>";
            xml += "<DownloadableArchives>content.7z</DownloadableArchives>"
                   "<UpdateFile CompressedSize=\"100\" UncompressedSize=\"100\" OS=\"Any\"/>"
                   "</PackageUpdate>\n";
        }
        return xml + "</Updates>\n";
    }

    static QList<Package> release(const QString &version)
    {
        return { {QStringLiteral("a"), version, {}, true, {}}, {QStringLiteral("b"), version, {}, true, {}} };
    }

    // What the tool's repository offers from now on.
    void offer(const QList<Package> &packages)
    {
        QDir(repository()).removeRecursively();
        OrvanTest::writeFile(repository() + QLatin1String("/Updates.xml"), updatesXml(packages));
        for (const Package &package : packages)
            writeArchive(repository(), package);
    }

    // The 1.0.0 repository with the packages given added.
    void offerWith(const QList<Package> &added)
    {
        offer(release(QStringLiteral("1.0.0")) + added);
    }

    OrvanTest::ProgramRun run(const QString &program, const QStringList &arguments,
                              QProcessEnvironment env = QProcessEnvironment::systemEnvironment()) const
    {
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        return OrvanTest::runProgram(program,
            QStringList{QStringLiteral("--no-automatic-logging"), QStringLiteral("-v")} + arguments, env);
    }

    OrvanTest::ProgramRun installInto(const QString &target,
                                      const QProcessEnvironment &env = QProcessEnvironment::systemEnvironment())
    {
        offer(release(QStringLiteral("1.0.0")));
        return run(m_installer, {QStringLiteral("--script"), m_script, QStringLiteral("TargetDir=") + target}, env);
    }

    // A fresh installation from the 1.0.0 repository (the installer offers
    // no choice: a and b), then without the components named; the product
    // folder, empty when a run failed.
    QString install(const QString &without = QString())
    {
        const QString target = path(QStringLiteral("install%1").arg(++m_installs));
        const QString installation = target + QLatin1String("/ORVAN");
        OrvanTest::ProgramRun result = installInto(target);
        if (result.exitCode == 0 && !without.isEmpty())
            result = run(tool(installation), managing(QString(), without));
        if (result.exitCode != 0)
            qWarning().noquote() << result.output;
        return result.exitCode == 0 ? installation : QString();
    }

    QStringList managing(const QString &select, const QString &deselect) const
    {
        return {QStringLiteral("--manage-packages"), QStringLiteral("--script"), m_script,
                QStringLiteral("Select=") + select, QStringLiteral("Deselect=") + deselect};
    }

    static QString tool(const QString &installation)
    {
        return installation + QLatin1String("/maintenancetool.exe");
    }

    // The installed-packages file's records: "name=version", in name order.
    static QStringList recorded(const QString &installation)
    {
        QStringList packages;
        QDomDocument document;
        document.setContent(OrvanTest::readFile(installation + QLatin1String("/components.xml")));
        for (QDomElement package = document.documentElement().firstChildElement(QStringLiteral("Package"));
             !package.isNull(); package = package.nextSiblingElement(QStringLiteral("Package"))) {
            packages.append(package.firstChildElement(QStringLiteral("Name")).text() + QLatin1Char('=')
                            + package.firstChildElement(QStringLiteral("Version")).text());
        }
        packages.sort();
        return packages;
    }

    // The components' files in the installation: "name=version" of what
    // each holds, in name order.
    static QStringList installedFiles(const QString &installation)
    {
        QStringList files;
        for (const QString &name : QDir(installation).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            const QString file = installation + QLatin1Char('/') + name + QLatin1Char('/') + name
                + QLatin1String(".txt");
            if (!QFileInfo::exists(file))
                continue;
            const QStringList words =
                QString::fromUtf8(OrvanTest::readFile(file)).section(QLatin1Char('\n'), 0, 0).split(QLatin1Char(' '));
            files.append(name + QLatin1Char('=') + words.value(1));
        }
        files.sort();
        return files;
    }

    static QStringList productUninstallKeys()
    {
        QStringList keys;
        const QString root = QStringLiteral(
            "HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall");
        for (const QString &key : Platform::Registry::subKeys(root)) {
            if (Platform::Registry::value(root + QLatin1Char('\\') + key, QStringLiteral("DisplayName"))
                    .toString() == QLatin1String(ProductName)) {
                keys.append(key);
            }
        }
        return keys;
    }

    // A world of its own for the runs of a kill test: home, registry and
    // temporary folder below root, the installation below root/target.
    // The maintenance run is an update to 2.0.0, or it adds c and removes b.
    OrvanTest::KillPoints killPoints(const QString &name, bool updating)
    {
        const QString root = path(name);
        QProcessEnvironment env = OrvanTest::isolatedEnvironment(root);
        env.insert(QStringLiteral("TMPDIR"), root + QLatin1String("/tmp"));
        QDir().mkpath(root + QLatin1String("/tmp"));
        // The test reads the same registry as the programs it runs.
        qputenv("ORVAN_REGISTRY_ROOT", QFile::encodeName(env.value(QStringLiteral("ORVAN_REGISTRY_ROOT"))));
        const QString target = root + QLatin1String("/target");
        const QString installation = target + QLatin1String("/ORVAN");

        OrvanTest::KillPoints points;
        points.fixture = QStringLiteral(KILL_AT_CALL_FIXTURE);
        points.root = root;
        points.environment = env;
        const auto runner = [](const OrvanTest::ProgramRun &result, QString *output) {
            *output += result.output;
            return result.exitCode;
        };
        points.install = [=](const QProcessEnvironment &env, QString *output) {
            return runner(installInto(target, env), output);
        };
        points.uninstall = [=](const QProcessEnvironment &env, QString *output) {
            return runner(run(tool(installation),
                              {QStringLiteral("--script"), m_script, QStringLiteral("Mode=uninstall")}, env),
                          output);
        };
        points.maintain = [=](const QProcessEnvironment &env, QString *output) {
            if (updating) {
                offer(release(QStringLiteral("2.0.0")));
                return runner(run(tool(installation), {QStringLiteral("--silentUpdate")}, env), output);
            }
            offerWith({{QStringLiteral("c"), QStringLiteral("1.0.0"), {}, false, {}}});
            return runner(run(tool(installation), managing(QStringLiteral("c"), QStringLiteral("b")), env),
                          output);
        };
        const QStringList whole = updating ? QStringList{QStringLiteral("a=2.0.0"), QStringLiteral("b=2.0.0")}
                                           : QStringList{QStringLiteral("a=1.0.0"), QStringLiteral("c=1.0.0")};
        points.notWhole = [=] {
            const QStringList records = recorded(installation);
            const QStringList files = installedFiles(installation);
            if (records == whole && files == whole)
                return QString();
            return QStringLiteral("recorded %1, files %2")
                .arg(records.join(QLatin1Char(' ')), files.join(QLatin1Char(' ')));
        };
        points.installation = installation;
        points.tool = tool(installation);
        points.data = installation + QLatin1String("/maintenancetool.dat");
        points.entries = [] { return int(productUninstallKeys().size()); };
        points.leftovers = [=] {
            QStringList left;
            if (QFileInfo::exists(target)) {
                QDirIterator it(target, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                                QDirIterator::Subdirectories);
                while (it.hasNext())
                    left.append(it.next());
                left.append(target);
            }
            left += productUninstallKeys();
            return left.join(QLatin1Char(' '));
        };
        points.createdParent = target;
        return points;
    }

    // The environment that sends the signal to a run when it is about to
    // make its call-th call of the kind given ("rename", "unlink", ...).
    static QProcessEnvironment stopping(const OrvanTest::KillPoints &points, const QString &kind, int call,
                                        int signal)
    {
        QProcessEnvironment env = points.killing(call);
        env.insert(QStringLiteral("ORVAN_TEST_KILL_ONLY"), kind);
        env.insert(QStringLiteral("ORVAN_TEST_KILL_SIGNAL"), QString::number(signal));
        return env;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        const QString package = path(QStringLiteral("package"));
        OrvanTest::writeFile(package + QLatin1String("/installer-config/config.xml"),
            "<?xml version=\"1.0\"?>\n<Installer><Name>" + QByteArray(ProductName)
                + "</Name><Version>1.0.0</Version><Title>" + QByteArray(ProductName)
                + "</Title><Publisher>Orvan Games</Publisher><RemoteRepositories><Repository><Url>"
                + QUrl::fromLocalFile(repository()).toEncoded()
                + "</Url></Repository></RemoteRepositories></Installer>\n");
        const QList<Package> first = release(QStringLiteral("1.0.0"));
        OrvanTest::writeFile(package + QLatin1String("/Updates.xml"), updatesXml(first));
        QStringList arguments{QStringLiteral("--package"), package};
        for (const Package &component : first) {
            arguments << QStringLiteral("--archive")
                      << component.name + QLatin1Char('=') + writeArchive(path(QStringLiteral("archives")), component);
        }
        m_script = path(QStringLiteral("auto.qs"));
        OrvanTest::writeFile(m_script, ControlScript);

        m_installer = path(QStringLiteral("bin/setuphost"));
        QVERIFY(QDir().mkpath(path(QStringLiteral("bin"))));
        arguments << QStringLiteral("--program") << OrvanTest::binaryPath(QStringLiteral("installer/app/setuphost"))
                  << QStringLiteral("--output") << m_installer;
        QProcess writer;
        writer.start(OrvanTest::binaryPath(QStringLiteral("installer/tools/payloadwriter")), arguments);
        QVERIFY(writer.waitForFinished(120000));
        QVERIFY2(writer.exitCode() == 0, writer.readAllStandardError().constData());
    }

    // Adding and removing components installs or removes only those whose
    // choice changed: the others keep their files (a change the user made
    // to one survives) and their records.
    void addOrRemove_data()
    {
        QTest::addColumn<QString>("installedWithout");
        QTest::addColumn<QString>("added"); // the package the repository adds to a and b
        QTest::addColumn<QString>("select");
        QTest::addColumn<QString>("deselect");
        QTest::addColumn<QStringList>("after");
        QTest::addColumn<QStringList>("changed");
        QTest::newRow("remove") << "" << "c" << "" << "b" << QStringList{"a=1.0.0"} << QStringList{"b"};
        QTest::newRow("add") << "" << "c" << "c" << "" << QStringList{"a=1.0.0", "b=1.0.0", "c=1.0.0"}
                             << QStringList{"c"};
        QTest::newRow("add and remove") << "" << "c" << "c" << "b" << QStringList{"a=1.0.0", "c=1.0.0"}
                                        << QStringList{"b", "c"};
        QTest::newRow("dependency pulled in") << "b" << "c needs b" << "c" << ""
                                              << QStringList{"a=1.0.0", "b=1.0.0", "c=1.0.0"}
                                              << QStringList{"b", "c"};
        // c replaces the installed b: the run counts c as installed in b's
        // place, so selecting it changes nothing, and b, out of the tree,
        // keeps its files and record while a is removed.
        QTest::newRow("a component replaced") << "" << "c replaces b" << "c" << "a"
                                              << QStringList{"b=1.0.0"} << QStringList{"a"};
    }
    void addOrRemove()
    {
        QFETCH(QString, installedWithout);
        QFETCH(QString, added);
        QFETCH(QString, select);
        QFETCH(QString, deselect);
        QFETCH(QStringList, after);
        QFETCH(QStringList, changed);
        const QString installation = install(installedWithout);
        QVERIFY(!installation.isEmpty());
        if (!installedWithout.isEmpty())
            QVERIFY2(!recorded(installation).contains(installedWithout + QLatin1String("=1.0.0")), "installed");
        const QStringList words = added.split(QLatin1Char(' '));
        Package c{words.first(), QStringLiteral("1.0.0"), {}, false, {}};
        if (words.value(1) == QLatin1String("needs"))
            c.dependencies = words.value(2);
        else if (words.value(1) == QLatin1String("replaces"))
            c.replaces = words.value(2);
        offerWith({c});
        // Whatever the user changed in a kept component's files stays.
        QStringList kept;
        for (const QString &record : recorded(installation)) {
            const QString name = record.section(QLatin1Char('='), 0, 0);
            if (!changed.contains(name)) {
                kept.append(name);
                QFile file(installation + QLatin1Char('/') + name + QLatin1Char('/') + name + QLatin1String(".txt"));
                QVERIFY(file.open(QIODevice::Append));
                file.write("edited\n");
            }
        }

        const OrvanTest::ProgramRun result = run(tool(installation), managing(select, deselect));
        QVERIFY2(result.exitCode == 0, qPrintable(result.output));
        QCOMPARE(recorded(installation), after);
        QCOMPARE(installedFiles(installation), after);
        for (const QString &name : qAsConst(kept)) {
            QVERIFY2(OrvanTest::readFile(installation + QLatin1Char('/') + name + QLatin1Char('/') + name
                                         + QLatin1String(".txt")).endsWith("edited\n"),
                     qPrintable(name + QLatin1Char('\n') + result.output));
            QVERIFY2(!result.output.contains(QStringLiteral("undo %1 ").arg(name)),
                     qPrintable(result.output));
        }
    }

    // An update whose new component replaces an installed one that the
    // repository no longer offers: the replaced component's record goes
    // with its files, the new one's comes with its own.
    void updateReplacesAComponent()
    {
        const QString installation = install();
        QVERIFY(!installation.isEmpty());
        offer({{QStringLiteral("a"), QStringLiteral("1.0.0"), {}, true, {}},
               {QStringLiteral("n"), QStringLiteral("2.0.0"), {}, true, QStringLiteral("b")}});
        const OrvanTest::ProgramRun result = run(tool(installation), {QStringLiteral("--silentUpdate")});
        QVERIFY2(result.exitCode == 0, qPrintable(result.output));
        const QStringList after{QStringLiteral("a=1.0.0"), QStringLiteral("n=2.0.0")};
        QCOMPARE(installedFiles(installation), after);
        QCOMPARE(recorded(installation), after);
    }

    // An update or an add/remove run killed at a sample of its file-system
    // calls is run again: that finishes it, and leaves every component
    // recorded with its files.
    void killedMaintenanceRunsAgain_data()
    {
        QTest::addColumn<bool>("updating");
        QTest::addColumn<int>("point");
        for (int point = 0; point < Points; ++point) {
            QTest::addRow("update %d", point) << true << point;
            QTest::addRow("add and remove %d", point) << false << point;
        }
    }
    void killedMaintenanceRunsAgain()
    {
        QFETCH(bool, updating);
        QFETCH(int, point);
        const QString failure = OrvanTest::KillPoints::maintenanceRow(
            [this, updating](const QString &name) { return killPoints(name, updating); },
            updating ? QStringLiteral("update") : QStringLiteral("addremove"), point, Points);
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
    }
    // A stop signal while an update undoes the old components or installs
    // the new ones ends it as canceled without losing a component: what it
    // rolled back stays recorded at its old version, so that the update
    // run again installs every component; the tool then removes it all.
    void stoppedUpdateKeepsEveryComponent_data()
    {
        QTest::addColumn<int>("signal");
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("rename");
        for (const auto &stop : StopSignals) {
            for (const int rename : {3, 4, 5, 6}) {
                if (stop.second == SIGTERM || rename == 4)
                    QTest::addRow("%s at rename %d", stop.first, rename) << stop.second << stop.first << rename;
            }
        }
    }
    void stoppedUpdateKeepsEveryComponent()
    {
        QFETCH(int, signal);
        QFETCH(QString, name);
        QFETCH(int, rename);
        const OrvanTest::KillPoints points =
            killPoints(QStringLiteral("stopupdate-%1-%2").arg(signal).arg(rename), true);
        QString output;
        QVERIFY2(points.install(points.environment, &output) == 0, qPrintable(output));
        const int stopped = points.maintain(stopping(points, QStringLiteral("rename"), rename, signal), &output);
        // Canceled, or too late to cancel an update that was complete.
        const bool canceled = stopped == 3 && output.contains(name + QLatin1String(" received: the run is canceled."));
        const bool tooLate = stopped == 0 && output.contains(name + QLatin1String(" received too late"));
        QVERIFY2(canceled || tooLate, qPrintable(output.right(6000)));
        QStringList names = recorded(points.installation);
        for (QString &record : names)
            record = record.section(QLatin1Char('='), 0, 0);
        QCOMPARE(names, (QStringList{QStringLiteral("a"), QStringLiteral("b")}));
        QCOMPARE(points.entries(), 1);

        QString again;
        QVERIFY2(points.maintain(points.environment, &again) == 0, qPrintable(again.right(6000)));
        QVERIFY2(points.notWhole().isEmpty(), qPrintable(points.notWhole() + QLatin1Char('\n') + again.right(6000)));
        QVERIFY2(points.uninstall(points.environment, &output) == 0, qPrintable(output.right(6000)));
        QCOMPARE(points.leftovers(), QString());
    }

    // A stop signal half way through an uninstall: what it removed is no
    // longer recorded, while what is left is, with the entry and the tool
    // that, run again, finishes the uninstall.
    void stoppedUninstallKeepsRecordsInLine_data()
    {
        QTest::addColumn<int>("removal");
        for (const int removal : {2, 5})
            QTest::addRow("removal %d", removal) << removal;
    }
    void stoppedUninstallKeepsRecordsInLine()
    {
        QFETCH(int, removal);
        const OrvanTest::KillPoints points = killPoints(QStringLiteral("stopuninstall-%1").arg(removal), true);
        QString output;
        QVERIFY2(points.install(points.environment, &output) == 0, qPrintable(output));
        const int stopped =
            points.uninstall(stopping(points, QStringLiteral("unlink"), removal, SIGTERM), &output);
        QVERIFY2(stopped == 3, qPrintable(output.right(6000)));
        QCOMPARE(recorded(points.installation), installedFiles(points.installation));
        QVERIFY(QFileInfo::exists(points.tool));
        QCOMPARE(points.entries(), 1);

        QVERIFY2(points.uninstall(points.environment, &output) == 0, qPrintable(output.right(6000)));
        QCOMPARE(points.leftovers(), QString());
    }
};

ORVAN_TEST_MAIN(tst_ComponentMaintenance)
#include "tst_componentmaintenance.moc"
