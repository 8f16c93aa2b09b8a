// The written maintenance tool end to end: an unattended install from a
// payload'd setuphost, then the tool itself checking a file:// repository
// for updates, updating (also from a misbehaving online one, which changes
// nothing), uninstalling, refusing a damaged data file, and uninstalling a
// moved copy of the installation.

#include "apptest.h"
#include "../metadata/contentserver.h"
#include "binarycontent/lib7z.h"
#include "common/fulldisk.h"
#include "common/killpoints.h"
#include "common/orvantest.h"
#include "installer/metadata/contentserver.h"
#include "foundation/repository.h"
#include "foundation/singleinstanceguard.h"
#include "registry/registry.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QDomDocument>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QUrl>
#include <QUuid>
#include <QtEndian>

#include <csignal>
#include <sys/stat.h>

namespace {

const char ProductName[] = "Orvan Tool Test";
// How many points of a run are killed at, spread evenly over its calls.
const int Points = 8;
// And each of the last calls of a run, from the tool's placing on.
const int LastCalls = 8;
const char UninstallRoot[] =
    "HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall";

// Clicks through whichever wizard the run shows; "Mode" chooses on a plain
// introduction page.
const char ControlScript[] = R"(
function Controller() {
    installer.setMessageBoxAutomaticAnswer("OverwriteTargetDirectory", QMessageBox.Yes);
    installer.setMessageBoxAutomaticAnswer("cancelInstallation", QMessageBox.No);
    installer.setMessageBoxAutomaticAnswer("installationError", QMessageBox.Ok);
}
Controller.prototype.IntroductionPageCallback = function() {
    var page = gui.currentPageWidget();
    if (installer.value("Mode") === "uninstall")
        page.UninstallerRadioButton.checked = true;
    gui.clickButton(buttons.NextButton);
}
Controller.prototype.CustomIntroductionPageCallback = function() {
    gui.clickButton(buttons.CommitButton);
}
Controller.prototype.ComponentSelectionPageCallback = function() {
    gui.clickButton(buttons.NextButton);
}
Controller.prototype.LicenseAgreementPageCallback = function() {
    gui.currentPageWidget().AcceptLicenseRadioButton.checked = true;
    gui.clickButton(buttons.NextButton);
}
Controller.prototype.ReadyForInstallationPageCallback = function() {
    gui.clickButton(buttons.CommitButton);
}
Controller.prototype.FinishedPageCallback = function() {
    gui.clickButton(buttons.FinishButton);
}
)";

using AppTest::Run;

// Every file below the folder with a digest of its bytes.
QMap<QString, QByteArray> snapshot(const QString &folder)
{
    QMap<QString, QByteArray> files;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        files.insert(QDir(folder).relativeFilePath(path),
                     QCryptographicHash::hash(OrvanTest::readFile(path), QCryptographicHash::Sha1));
    }
    return files;
}

QStringList productUninstallKeys()
{
    QStringList keys;
    const QString root = QLatin1String(UninstallRoot);
    for (const QString &key : Platform::Registry::subKeys(root)) {
        if (Platform::Registry::value(root + QLatin1Char('\\') + key, QStringLiteral("DisplayName"))
                .toString()
            == QLatin1String(ProductName)) {
            keys.append(key);
        }
    }
    return keys;
}

} // namespace

class tst_MaintenanceRun : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    QString m_installer;
    QString m_script;
    int m_installs = 0;
    QString m_onlineInstallation;

    QString path(const QString &name) const { return m_dir.filePath(name); }
    QString repository() const { return path(QStringLiteral("repository")); }

    // "<name>/<version>content.7z" holding "app/<file>".
    static QString writeArchive(const QString &folder, const QString &version, const QString &file)
    {
        QTemporaryDir staging;
        OrvanTest::writeFile(staging.filePath(QStringLiteral("app/") + file),
                             "version " + version.toUtf8() + "\n");
        const QString archive = folder + QLatin1Char('/') + version + QLatin1String("content.7z");
        QDir().mkpath(folder);
        Lib7z::createArchive(archive, {staging.filePath(QStringLiteral("app"))});
        return archive;
    }

    static QByteArray updatesXml(const QString &version)
    {
        return "<?xml version=\"1.0\"?>\n<Updates>\n"
               "<ApplicationName>{AnyApplication}</ApplicationName>\n"
               "<ApplicationVersion>1.0.0</ApplicationVersion>\n<Checksum>false</Checksum>\n"
               "<PackageUpdate><Name>org.test.app</Name><DisplayName>Test App</DisplayName>"
               "<Description>The application.</Description><Version>"
            + version.toUtf8()
            + "</Version><ReleaseDate>2026-12-01</ReleaseDate><Default>true</Default>"
              "<DownloadableArchives>content.7z</DownloadableArchives>"
              "<UpdateFile CompressedSize=\"100\" UncompressedSize=\"4321\" OS=\"Any\"/>"
              "</PackageUpdate>\n</Updates>\n";
    }

    // The repository the tool asks: what it offers is the version given.
    void offer(const QString &version)
    {
        QDir(repository()).removeRecursively();
        OrvanTest::writeFile(repository() + QLatin1String("/Updates.xml"), updatesXml(version));
        writeArchive(repository() + QLatin1String("/org.test.app"), version,
                     QStringLiteral("v") + version.left(1) + QLatin1String(".txt"));
    }

    Run run(const QString &program, const QStringList &arguments,
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment()) const
    {
        QProcess process;
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        process.setProcessEnvironment(env);
        process.start(program, QStringList{QStringLiteral("--no-automatic-logging")} + arguments);
        return AppTest::finish(&process, 120000);
    }

    QStringList scripted(const QStringList &values = QStringList()) const
    {
        return QStringList{QStringLiteral("--script"), m_script} + values;
    }

    // A fresh installation of 1.0.0 in its own folder; the product folder.
    QString install()
    {
        const QString target = path(QStringLiteral("install%1").arg(++m_installs));
        const Run result = run(m_installer, scripted({QStringLiteral("TargetDir=") + target}));
        if (result.exitCode != 0)
            qWarning().noquote() << result.out << result.err;
        return result.exitCode == 0 ? target + QLatin1String("/ORVAN") : QString();
    }

    static QString tool(const QString &installation)
    {
        return installation + QLatin1String("/maintenancetool.exe");
    }

    static QString installedVersion(const QString &installation)
    {
        QDomDocument document;
        document.setContent(OrvanTest::readFile(installation + QLatin1String("/components.xml")));
        const QDomElement package =
            document.documentElement().firstChildElement(QStringLiteral("Package"));
        return package.firstChildElement(QStringLiteral("Version")).text();
    }

    // The environment of a run stopped by the kill fixture.
    static QProcessEnvironment killEnvironment(QProcessEnvironment env)
    {
        env.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(KILL_AT_CALL_FIXTURE));
        // The sanitizer runtime need not be the first library in that run.
        env.insert(QStringLiteral("ASAN_OPTIONS"), env.value(QStringLiteral("ASAN_OPTIONS"))
                                                       + QLatin1String(":verify_asan_link_order=0"));
        return env;
    }

    // The environment of an uninstall killed as it is about to remove one
    // of the files named (':'-separated).
    static QProcessEnvironment killedBeforeRemoving(const QString &names)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(KILL_FIXTURE));
        env.insert(QStringLiteral("ORVAN_TEST_KILL_BEFORE_REMOVING"), names);
        // The sanitizer runtime need not be the first library in that run.
        env.insert(QStringLiteral("ASAN_OPTIONS"), env.value(QStringLiteral("ASAN_OPTIONS"))
                                                       + QLatin1String(":verify_asan_link_order=0"));
        return env;
    }

    // A world of its own for a run: home, registry and temporary folder
    // below root, the installation below root/target.
    struct World
    {
        QString root;
        QProcessEnvironment env;
        QString target() const { return root + QLatin1String("/target"); }
        QString installation() const { return target() + QLatin1String("/ORVAN"); }
    };
    World world(const QString &name) const
    {
        World world;
        world.root = path(name);
        world.env = OrvanTest::isolatedEnvironment(world.root);
        world.env.insert(QStringLiteral("TMPDIR"), world.root + QLatin1String("/tmp"));
        QDir().mkpath(world.root + QLatin1String("/tmp"));
        // The test reads the same registry as the programs it runs.
        qputenv("ORVAN_REGISTRY_ROOT",
                QFile::encodeName(world.env.value(QStringLiteral("ORVAN_REGISTRY_ROOT"))));
        return world;
    }
    Run installIn(const World &world, const QProcessEnvironment &env,
                  const QStringList &options = QStringList()) const
    {
        return run(m_installer, options + scripted({QStringLiteral("TargetDir=") + world.target()}), env);
    }
    Run uninstallIn(const World &world, const QProcessEnvironment &env) const
    {
        return run(tool(world.installation()), scripted({QStringLiteral("Mode=uninstall")}), env);
    }

    // What of the product is left in the world: its folder (with what is
    // in it), its entries, its scripts in the temporary folder.
    static QString productLeftovers(const World &world)
    {
        QStringList left;
        if (QFileInfo::exists(world.target())) {
            QDirIterator it(world.target(), QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                            QDirIterator::Subdirectories);
            while (it.hasNext())
                left.append(it.next());
            left.append(world.target());
        }
        left += QDir(world.root + QLatin1String("/tmp"))
                    .entryList({QStringLiteral("deferredrename*"), QStringLiteral("uninstall.vbs")},
                               QDir::Files | QDir::Hidden);
        left += productUninstallKeys();
        return left.join(QLatin1Char(' '));
    }

    OrvanTest::KillPoints killPoints(const World &world) const
    {
        OrvanTest::KillPoints points;
        points.fixture = QStringLiteral(KILL_AT_CALL_FIXTURE);
        points.root = world.root;
        points.environment = world.env;
        const auto runner = [](const Run &result, QString *output) {
            *output += result.out + result.err;
            return result.exitCode;
        };
        points.install = [=](const QProcessEnvironment &env, QString *output) {
            return runner(installIn(world, env), output);
        };
        points.uninstall = [=](const QProcessEnvironment &env, QString *output) {
            return runner(uninstallIn(world, env), output);
        };
        points.installation = world.installation();
        points.tool = tool(world.installation());
        points.data = world.installation() + QLatin1String("/maintenancetool.dat");
        points.entries = [] { return int(productUninstallKeys().size()); };
        points.leftovers = [world] { return productLeftovers(world); };
        points.createdParent = world.target();
        return points;
    }

    static void addOnlineRepositoryColumns()
    {
        QTest::addColumn<QString>("repository"); // the path on the server, or a whole URL
        // "PLANTED" stands for the planted files' folder, "PORT" for the server's port.
        QTest::addColumn<QString>("faults");
        QTest::addColumn<QString>("reason");
        // On standard error (a question nobody answers), else in the verbose output.
        QTest::addColumn<bool>("onErrors");
    }

    // The silent update of a 1.0.0 installation from a server offering 2.0.0
    // that misbehaves as the row says.
    void updateFromOnlineRepository()
    {
        QFETCH(QString, repository);
        QFETCH(QString, faults);
        QFETCH(QString, reason);
        QFETCH(bool, onErrors);
        // One installation for every row: each leaves it as it was.
        QString &installation = m_onlineInstallation;
        if (installation.isEmpty()) {
            offer(QStringLiteral("1.0.0"));
            installation = install();
            const QString online = path(QStringLiteral("served/online"));
            OrvanTest::writeFile(online + QLatin1String("/Updates.xml"), updatesXml("2.0.0"));
            writeArchive(online + QLatin1String("/org.test.app"), QStringLiteral("2.0.0"),
                         QStringLiteral("v2.txt"));
            const QString planted = path(QStringLiteral("planted"));
            OrvanTest::writeFile(planted + QLatin1String("/Updates.xml"), updatesXml("6.6.6"));
            writeArchive(planted + QLatin1String("/org.test.app"), QStringLiteral("6.6.6"),
                         QStringLiteral("v6.txt"));
        }
        QVERIFY(!installation.isEmpty());
        const QString planted = path(QStringLiteral("planted"));
        const QString faultsFile = path(QStringLiteral("online-faults.json"));
        faults.replace(QLatin1String("PLANTED"), planted);
        OrvanTest::writeFile(faultsFile, faults.isEmpty() ? QByteArray("{}") : faults.toUtf8());
        ContentServer server;
        QVERIFY(server.start(path(QStringLiteral("served")),
                             { QStringLiteral("--faults"), faultsFile, QStringLiteral("--proxy-auth"),
                               QStringLiteral("user:secret") }));

        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char *name : { "http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "no_proxy",
                                  "NO_PROXY", "all_proxy", "ALL_PROXY" })
            env.remove(QLatin1String(name));
        QStringList arguments{ QStringLiteral("-v"), QStringLiteral("--silentUpdate"),
                               QStringLiteral("--setTempRepository") };
        if (repository.contains(QLatin1String("://"))) {
            // The proxy refuses the credentials it is given.
            env.insert(QStringLiteral("http_proxy"),
                       QStringLiteral("http://someone:wrong@127.0.0.1:%1").arg(server.port()));
            arguments << repository << QStringLiteral("--proxy");
        } else {
            arguments << server.url(repository).toString();
        }
        const Run result = run(tool(installation), arguments, env);
        const QString output = onErrors ? result.err : result.out + result.err;
        QVERIFY2(result.exitCode >= 0, "the update did not end, or crashed");
        reason.replace(QLatin1String("PLANTED"), planted)
            .replace(QLatin1String("PORT"), QString::number(server.port()));
        QVERIFY2(output.contains(reason), qPrintable(output.right(3000)));
        // An update that could not be done has failed, for scripts too.
        QVERIFY2(result.exitCode == 1, qPrintable(QString::number(result.exitCode) + output.right(3000)));
        QCOMPARE(installedVersion(installation), QStringLiteral("1.0.0"));
        QCOMPARE(OrvanTest::readFile(installation + QLatin1String("/app/v1.txt")),
                 QByteArray("version 1.0.0\n"));
        for (const char *file : { "/app/v2.txt", "/app/v6.txt" })
            QVERIFY(!QFileInfo::exists(installation + QLatin1String(file)));
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        offer(QStringLiteral("1.0.0"));
        const QString package = path(QStringLiteral("package"));
        OrvanTest::writeFile(package + QLatin1String("/installer-config/config.xml"),
            "<?xml version=\"1.0\"?>\n<Installer><Name>" + QByteArray(ProductName)
                + "</Name><Version>1.0.0</Version><Title>" + QByteArray(ProductName)
                + "</Title><Publisher>Orvan Games</Publisher><RemoteRepositories><Repository><Url>"
                + QUrl::fromLocalFile(repository()).toEncoded()
                + "</Url></Repository></RemoteRepositories></Installer>\n");
        OrvanTest::writeFile(package + QLatin1String("/Updates.xml"), updatesXml("1.0.0"));
        const QString archive = writeArchive(path(QStringLiteral("archives")),
                                             QStringLiteral("1.0.0"), QStringLiteral("v1.txt"));
        m_script = path(QStringLiteral("auto.qs"));
        OrvanTest::writeFile(m_script, ControlScript);

        m_installer = path(QStringLiteral("bin/setuphost"));
        QVERIFY(QDir().mkpath(path(QStringLiteral("bin"))));
        QProcess writer;
        writer.start(OrvanTest::binaryPath(QStringLiteral("installer/tools/payloadwriter")),
                     {QStringLiteral("--package"), package, QStringLiteral("--archive"),
                      QStringLiteral("org.test.app=") + archive, QStringLiteral("--program"),
                      OrvanTest::binaryPath(QStringLiteral("installer/app/setuphost")),
                      QStringLiteral("--output"), m_installer});
        QVERIFY(writer.waitForFinished(120000));
        QVERIFY2(writer.exitCode() == 0, writer.readAllStandardError().constData());
    }

    // What an install leaves for the tool: its program, the two data files
    // and the settings, all relocatable.
    void installWritesTheTool()
    {
        const QString installation = install();
        QVERIFY(!installation.isEmpty());
        QCOMPARE(OrvanTest::readFile(installation + QLatin1String("/app/v1.txt")),
                 QByteArray("version 1.0.0\n"));

        QCOMPARE(OrvanTest::readFile(installation + QLatin1String("/installer.dat")).toHex(' '),
                 QByteArray(24, '\0').toHex(' ') + " 20 00 00 00 00 00 00 00 34 32 02 12 00 00 00 "
                 "00 f8 68 d6 99 1c 0a 63 c2");
        QCOMPARE(OrvanTest::readFile(tool(installation)),
                 OrvanTest::readFile(OrvanTest::binaryPath(QStringLiteral("installer/app/setuphost"))));
        QVERIFY(QFileInfo(tool(installation)).isExecutable());

        const QByteArray data = OrvanTest::readFile(installation + QLatin1String("/maintenancetool.dat"));
        QVERIFY(data.size() > 24);
        QCOMPARE(data.right(8).toHex(' '), QByteArray("f9 68 d6 99 1c 0a 63 c2"));
        QCOMPARE(qFromLittleEndian<quint64>(data.constData() + data.size() - 16),
                 quint64(0x12023234));
        QCOMPARE(qFromLittleEndian<quint64>(data.constData() + data.size() - 24),
                 quint64(data.size()));
        QVERIFY(data.contains("@RELOCATABLE_PATH@"));

        const Korvex::Repository readable; // registers the type the file stores
        Q_UNUSED(readable)
        QSettings ini(installation + QLatin1String("/maintenancetool.ini"), QSettings::IniFormat);
        const QVariantHash variables = ini.value(QStringLiteral("Variables")).toHash();
        QCOMPARE(variables.value(QStringLiteral("TargetDir")).toString(),
                 QStringLiteral("@RELOCATABLE_PATH@"));
        QVERIFY(!variables.contains(QStringLiteral("RunProgram")));
        QDirIterator staged(installation, {QStringLiteral("*.new")}, QDir::Files,
                            QDirIterator::Subdirectories);
        QVERIFY(!staged.hasNext());
    }

    void checkUpdates_data()
    {
        QTest::addColumn<QString>("offered");
        QTest::addColumn<bool>("asInstaller");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("out");
        QTest::addColumn<QString>("err");
        QTest::newRow("newer version")
            << "2.0.0" << false << 0
            << "<updates>\n    <update name=\"Test App\" version=\"2.0.0\" size=\"4321\"/>\n"
               "</updates>\n"
            << "";
        QTest::newRow("nothing newer") << "1.0.0" << false << 1 << ""
                                       << "There are currently no updates available.\n";
        QTest::newRow("the installer") << "2.0.0" << true << 1 << ""
                                       << "Installers cannot check for updates.\n";
    }
    void checkUpdates()
    {
        QFETCH(QString, offered);
        QFETCH(bool, asInstaller);
        QFETCH(int, exitCode);
        QFETCH(QString, out);
        QFETCH(QString, err);
        static const QString installation = install();
        QVERIFY(!installation.isEmpty());
        offer(offered);
        const Run result = run(asInstaller ? m_installer : tool(installation),
                               {QStringLiteral("--checkupdates")});
        QCOMPARE(result.out, out);
        QVERIFY2(err.isEmpty() ? result.err.isEmpty() : result.err.endsWith(err),
                 qPrintable(result.err));
        QCOMPARE(result.exitCode, exitCode);
    }

    // A stale lock file alone does not stop a check; a held lock with a
    // second process of the tool (a check under way) does.
    void secondCheckIsRefused()
    {
        offer(QStringLiteral("1.0.0"));
        const QString installation = install();
        QVERIFY(!installation.isEmpty());
        const QString lockFile =
            SingleInstanceGuard::lockFilePath(QStringLiteral("maintenancetool15021976.lock"));
        OrvanTest::writeFile(lockFile, "");
        const QString refused = QStringLiteral("An instance is already checking for updates.");
        Run result = run(tool(installation), {QStringLiteral("--checkupdates")});
        QVERIFY2(result.err.contains(QLatin1String("There are currently no updates available.")),
                 qPrintable(result.err));

        QProcess other;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        other.setProcessEnvironment(env);
        // Another instance of the tool: its remote server runs until killed.
        other.start(tool(installation), {QStringLiteral("--startserver"),
                                         QStringLiteral("DEBUG,maintenancerun-test-%1,key")
                                             .arg(QUuid::createUuid().toString(QUuid::Id128))});
        QVERIFY(other.waitForStarted());
        // The lock's name in the shared temporary folder, held as another
        // user's check would hold it, is not this user's lock.
        SingleInstanceGuard shared(QDir::tempPath() + QLatin1String("/maintenancetool15021976.lock"));
        QVERIFY(!shared.anotherInstanceRunning(SingleInstanceGuard::LockFileCheck));
        result = run(tool(installation), {QStringLiteral("--checkupdates")});
        QVERIFY2(!result.err.contains(refused), qPrintable(result.err));

        SingleInstanceGuard held(lockFile);
        QVERIFY(!held.anotherInstanceRunning(SingleInstanceGuard::LockFileCheck));
        result = run(tool(installation), {QStringLiteral("--checkupdates")});
        other.kill();
        other.waitForFinished();
        QCOMPARE(result.exitCode, 1);
        QVERIFY2(result.err.endsWith(refused + QLatin1Char('\n')), qPrintable(result.err));
    }

    // Both ways of updating replace 1.0's files with 2.0's; the rewritten
    // tool then knows it is current.
    void update_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::newRow("silent") << QStringList{QStringLiteral("--silentUpdate")};
        QTest::newRow("wizard") << QStringList{QStringLiteral("--updater"), QStringLiteral("--script"),
                                               QString()};
    }
    void update()
    {
        QFETCH(QStringList, arguments);
        if (arguments.last().isEmpty())
            arguments.last() = m_script;
        offer(QStringLiteral("1.0.0"));
        const QString installation = install();
        QVERIFY(!installation.isEmpty());
        offer(QStringLiteral("2.0.0"));

        const Run result = run(tool(installation), QStringList{QStringLiteral("-v")} + arguments);
        QVERIFY2(result.exitCode == 0, qPrintable(result.out + result.err));
        QVERIFY2(!QFileInfo::exists(installation + QLatin1String("/app/v1.txt")),
                 qPrintable(result.out + result.err));
        QCOMPARE(OrvanTest::readFile(installation + QLatin1String("/app/v2.txt")),
                 QByteArray("version 2.0.0\n"));
        QCOMPARE(installedVersion(installation), QStringLiteral("2.0.0"));

        const Run again = run(tool(installation), {QStringLiteral("--checkupdates")});
        QCOMPARE(again.exitCode, 1);
        QVERIFY2(again.err.contains(QLatin1String("There are currently no updates available.")),
                 qPrintable(again.err));
    }

    // An update from an online repository that misbehaves ends within the
    // run's wait, with its reason in the output, and keeps 1.0.0 whole: a
    // metadata file too large, a redirect that leaves http for a local file
    // (of metadata or of an archive), or credentials that nobody in the run
    // can give.
    void hostileOnlineRepository_data()
    {
        addOnlineRepositoryColumns();
        const QString updates = QStringLiteral(R"({"/online/Updates.xml": %1})");
        QTest::newRow("Updates.xml announcing 100 GB")
            << "/online" << updates.arg(R"({"mode": "endless", "length": 107374182400})")
            << "the body is larger than 268435456 bytes" << false;
        QTest::newRow("Updates.xml redirected to a local file")
            << "/online" << updates.arg("{\"mode\": \"redirect\", \"to\": \"file://PLANTED/Updates.xml\"}")
            << "Unsupported redirect to file://PLANTED/Updates.xml" << false;
        QTest::newRow("archive redirected to a planted one")
            << "/online"
            << "{\"/online/org.test.app/2.0.0content.7z\": {\"mode\": \"redirect\", "
               "\"to\": \"file://PLANTED/org.test.app/6.6.6content.7z\"}}"
            << "Unsupported redirect to file://PLANTED/org.test.app/6.6.6content.7z" << false;
        QTest::newRow("archive asks for credentials")
            << "/online"
            << "{\"/online/org.test.app/2.0.0content.7z\": {\"mode\": \"redirect\", "
               "\"to\": \"/auth/online/org.test.app/2.0.0content.7z\"}}"
            << "Host requires authentication" << true;
        QTest::newRow("server asks for credentials")
            << "/auth/online" << QString()
            << "You need to supply a username and password to access this site. content at 127.0.0.1"
            << true;
        QTest::newRow("proxy asks for credentials")
            << "http://repository.invalid/online" << QString()
            << "The proxy 127.0.0.1:PORT requires a username and password." << true;
    }
    void hostileOnlineRepository()
    {
        updateFromOnlineRepository();
    }

    // Its metadata time-outs end an update that gets no answer, an answer
    // whose head never ends, or a body that stalls (each after the default
    // 30 s), with the reason.
    void onlineRepositoryTimesOut_data()
    {
        addOnlineRepositoryColumns();
        QTest::newRow("no answer") << "/never/online" << QString() << "no answer came within 30000 ms"
                                   << false;
        QTest::newRow("head that never ends")
            << "/online" << QStringLiteral(R"({"/online/Updates.xml": {"mode": "slowhead", "ms": 2000}})")
            << "no answer came within 30000 ms" << false;
        QTest::newRow("stalled Updates.xml") << "/hold/online" << QString() << "no data came for 30000 ms"
                                             << false;
    }
    void onlineRepositoryTimesOut()
    {
        updateFromOnlineRepository();
    }

    // The tool removes everything it installed, its entry and itself; the
    // parent folder is left as it was before the install.
    void uninstall()
    {
        offer(QStringLiteral("1.0.0"));
        const QString parent = path(QStringLiteral("install%1").arg(m_installs + 1));
        QVERIFY(QDir().mkpath(parent));
        OrvanTest::writeFile(parent + QLatin1String("/keep.txt"), "mine");
        const QMap<QString, QByteArray> before = snapshot(parent);
        const QStringList keysBefore = productUninstallKeys();
        const QStringList allKeysBefore = Platform::Registry::subKeys(QLatin1String(UninstallRoot));
        const QString installation = install();
        QVERIFY(!installation.isEmpty());
        QCOMPARE(productUninstallKeys().size(), keysBefore.size() + 1);

        const Run result = run(tool(installation), scripted({QStringLiteral("Mode=uninstall")}));
        QVERIFY2(result.exitCode == 0, qPrintable(result.out + result.err));
        QVERIFY(!QFileInfo::exists(installation));
        QCOMPARE(snapshot(parent), before);
        QCOMPARE(productUninstallKeys(), keysBefore);
        // The entry's key goes as a whole, not only its values.
        QCOMPARE(Platform::Registry::subKeys(QLatin1String(UninstallRoot)), allKeysBefore);
    }

    // A tool moved into the home folder and run there as uninstaller: the
    // home folder and the user's files in it stay, what the tool brought
    // goes.
    void toolMovedIntoHomeKeepsHome()
    {
        const QString installation = install();
        QVERIFY(!installation.isEmpty());
        const QProcessEnvironment world =
            OrvanTest::isolatedEnvironment(path(QStringLiteral("world%1").arg(m_installs)));
        const QString home = world.value(QStringLiteral("HOME"));
        OrvanTest::writeFile(home + QLatin1String("/notes.txt"), "mine");
        OrvanTest::writeFile(home + QLatin1String("/Documents/letter.txt"), "mine");
        const QMap<QString, QByteArray> users = snapshot(home);
        const QStringList brought =
            QDir(installation).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
        QVERIFY(brought.contains(QStringLiteral("maintenancetool.dat")));
        for (const QString &file : brought) {
            QVERIFY(QFile::rename(installation + QLatin1Char('/') + file,
                                  home + QLatin1Char('/') + file));
        }

        const Run result =
            run(tool(home), scripted({QStringLiteral("Mode=uninstall")}), world);
        QVERIFY2(result.exitCode == 0, qPrintable(result.out + result.err));
        const QMap<QString, QByteArray> after = snapshot(home);
        for (auto it = users.cbegin(); it != users.cend(); ++it)
            QVERIFY2(after.value(it.key()) == it.value(), qPrintable(it.key()));
        for (const QString &file : brought)
            QVERIFY2(!after.contains(file), qPrintable(file));
    }

    // An uninstall killed half way is run again and finishes: the tool and
    // its data are the last files to go, after everything else has gone.
    void killedUninstallRunsAgain()
    {
        const QString installation = install();
        QVERIFY(!installation.isEmpty());
        const QStringList toolFiles{ QStringLiteral("installer.dat"),
                                     QStringLiteral("maintenancetool.dat"),
                                     QStringLiteral("maintenancetool.exe"),
                                     QStringLiteral("maintenancetool.ini"),
                                     QStringLiteral("network.xml") };
        for (const QString &file : toolFiles)
            QVERIFY2(QFileInfo::exists(installation + QLatin1Char('/') + file), qPrintable(file));
        // What the program made while it ran, which only the removal of the
        // whole folder takes.
        for (int i = 0; i < 100; ++i) {
            OrvanTest::writeFile(installation + QStringLiteral("/cache/%1.bin").arg(i), "cached");
            OrvanTest::writeFile(installation + QStringLiteral("/log%1.txt").arg(i), "log");
        }
        const QStringList keysBefore = productUninstallKeys();

        const Run first = run(tool(installation), scripted({QStringLiteral("Mode=uninstall")}),
                              killedBeforeRemoving(toolFiles.join(QLatin1Char(':'))));
        QCOMPARE(first.exitCode, -2);
        // The tool's files and the record of what their removal is to take.
        QStringList left = toolFiles + QStringList(QStringLiteral("maintenancetool.uninstalling"));
        left.sort();
        QCOMPARE(snapshot(installation).keys(), left);

        const Run again = run(tool(installation), scripted({QStringLiteral("Mode=uninstall")}));
        QVERIFY2(again.exitCode == 0, qPrintable(again.out + again.err));
        QVERIFY(!QFileInfo::exists(installation));
        QCOMPARE(productUninstallKeys().size(), keysBefore.size() - 1);
    }

    // Killed once the removal of the tool's own files has begun: the tool,
    // started again without its data, finishes the removal from the record
    // it left, down to the folder the install made for the target. Once the
    // record has gone the tool is alone, and finishes from the sign the
    // uninstall put on it.
    void uninstallKilledWithoutItsDataIsFinished_data()
    {
        QTest::addColumn<QString>("killedAt");
        QTest::newRow("installer.dat") << "installer.dat";
        QTest::newRow("settings") << "maintenancetool.ini";
        QTest::newRow("network.xml") << "network.xml";
        QTest::newRow("the record") << "maintenancetool.uninstalling";
        QTest::newRow("the tool") << "maintenancetool.exe";
    }
    void uninstallKilledWithoutItsDataIsFinished()
    {
        QFETCH(QString, killedAt);
        const QString installation = install();
        QVERIFY(!installation.isEmpty());
        const QString created = QFileInfo(installation).absolutePath();
        const QStringList keysBefore = productUninstallKeys();

        const Run first = run(tool(installation), scripted({QStringLiteral("Mode=uninstall")}),
                              killedBeforeRemoving(killedAt));
        QCOMPARE(first.exitCode, -2);
        QVERIFY(!QFileInfo::exists(installation + QLatin1String("/maintenancetool.dat")));
        QVERIFY(QFileInfo::exists(tool(installation)));

        const Run again = run(tool(installation), scripted({QStringLiteral("Mode=uninstall")}));
        QVERIFY2(again.exitCode == 0, qPrintable(again.out + again.err));
        QVERIFY(!QFileInfo::exists(installation));
        QVERIFY(!QFileInfo::exists(created));
        QCOMPARE(productUninstallKeys().size(), keysBefore.size() - 1);
    }

    // A stop that comes while the tool finishes such a removal lets the
    // removal end, and the tool ends as stopped, with the reason.
    void stopWhileFinishingARemoval()
    {
        const QString installation = install();
        QVERIFY(!installation.isEmpty());
        const Run first = run(tool(installation), scripted({QStringLiteral("Mode=uninstall")}),
                              killedBeforeRemoving(QStringLiteral("maintenancetool.exe")));
        QCOMPARE(first.exitCode, -2);
        QVERIFY(!QFileInfo::exists(installation + QLatin1String("/maintenancetool.dat")));

        // SIGTERM at the removal's first change below the installation.
        QProcessEnvironment env = killEnvironment(QProcessEnvironment::systemEnvironment());
        env.insert(QStringLiteral("ORVAN_TEST_KILL_BELOW"), installation);
        env.insert(QStringLiteral("ORVAN_TEST_KILL_AT_CALL"), QStringLiteral("1"));
        env.insert(QStringLiteral("ORVAN_TEST_KILL_SIGNAL"), QString::number(SIGTERM));
        const Run stopped = run(tool(installation), scripted({QStringLiteral("Mode=uninstall")}), env);
        QVERIFY2(stopped.exitCode == 3, qPrintable(stopped.out + stopped.err));
        QVERIFY2(stopped.err.contains(QLatin1String("SIGTERM received: the run is canceled.")),
                 qPrintable(stopped.err));
        QVERIFY(!QFileInfo::exists(installation));
    }

    // A tool that an uninstall stopped as it was about to remove it is left
    // alone in its folder, with neither data nor record but the sign that
    // uninstall put on it: it removes itself, the folder and the folder
    // made for the target. A plain copy alone in a folder, one that carries
    // the sign of a tool elsewhere, or a tool with anything beside it
    // removes nothing, and fails to start as it would.
    void loneToolFinishesOnlyItself_data()
    {
        QTest::addColumn<QString>("copy");   // how the tool got into the folder run in
        QTest::addColumn<QString>("beside");
        QTest::addColumn<bool>("removed");
        QTest::newRow("alone with its sign") << "" << "" << true;
        QTest::newRow("plain copy alone") << "plain" << "" << false;
        QTest::newRow("copy with the sign of another path") << "whole" << "" << false;
        QTest::newRow("beside a file") << "" << "photo.jpg" << false;
        QTest::newRow("beside an empty folder") << "" << "empty/" << false;
        QTest::newRow("beside a link") << "" << "link" << false;
    }
    void loneToolFinishesOnlyItself()
    {
        QFETCH(QString, copy);
        QFETCH(QString, beside);
        QFETCH(bool, removed);
        const QString installation = install();
        QVERIFY(!installation.isEmpty());
        const QString created = QFileInfo(installation).absolutePath();
        const Run killed = run(tool(installation), scripted({QStringLiteral("Mode=uninstall")}),
                               killedBeforeRemoving(QStringLiteral("maintenancetool.exe")));
        QCOMPARE(killed.exitCode, -2);
        QCOMPARE(QDir(installation).entryList(QDir::AllEntries | QDir::Hidden | QDir::System
                                              | QDir::NoDotAndDotDot),
                 QStringList(QStringLiteral("maintenancetool.exe")));

        QString folder = installation;
        if (!copy.isEmpty()) {
            folder = path(QStringLiteral("lone-%1").arg(QTest::currentDataTag()));
            QVERIFY(QDir().mkpath(folder));
            // cp -a keeps the sign, a plain copy drops it.
            const QStringList arguments = copy == QLatin1String("whole")
                ? QStringList{ QStringLiteral("-a"), tool(installation), tool(folder) }
                : QStringList{ tool(installation), tool(folder) };
            QCOMPARE(QProcess::execute(QStringLiteral("cp"), arguments), 0);
        }
        const QString other = folder + QLatin1Char('/') + beside;
        if (beside.endsWith(QLatin1Char('/')))
            QVERIFY(QDir().mkpath(other));
        else if (beside == QLatin1String("link"))
            QVERIFY(QFile::link(m_script, other));
        else if (!beside.isEmpty())
            OrvanTest::writeFile(other, "mine");
        const QMap<QString, QByteArray> before = snapshot(folder);

        const Run result = run(tool(folder), scripted({QStringLiteral("Mode=uninstall")}));
        if (removed) {
            QVERIFY2(result.exitCode == 0, qPrintable(result.out + result.err));
            QVERIFY(!QFileInfo::exists(folder));
            QVERIFY(!QFileInfo::exists(created));
            return;
        }
        QVERIFY2(result.exitCode != 0, qPrintable(result.out + result.err));
        QCOMPARE(snapshot(folder), before);
        QVERIFY(QFileInfo::exists(tool(folder)));
        QVERIFY(QFileInfo::exists(tool(installation)));
        // The tool it was, once alone again, still finishes.
        if (!beside.isEmpty()) {
            QVERIFY(beside.endsWith(QLatin1Char('/')) ? QDir().rmdir(other) : QFile::remove(other));
            const Run alone = run(tool(folder), scripted({QStringLiteral("Mode=uninstall")}));
            QVERIFY2(alone.exitCode == 0, qPrintable(alone.out + alone.err));
            QVERIFY(!QFileInfo::exists(created));
        }
    }

    // An installer that finds a removal record beside itself (a download
    // folder holds whatever was saved there) removes nothing: only the tool
    // that an uninstall stopped finishes it. The installer installs as ever.
    void installerBesideARecordRemovesNothing_data()
    {
        QTest::addColumn<QString>("data");
        QTest::newRow("a tool's data") << "maintenancetool.dat";
        QTest::newRow("data named after the installer") << "setuphost.dat";
    }
    void installerBesideARecordRemovesNothing()
    {
        QFETCH(QString, data);
        const World world = this->world(QStringLiteral("beside-record-%1").arg(QTest::currentDataTag()));
        const QString downloads = world.root + QLatin1String("/Downloads");
        const QString installer = downloads + QLatin1String("/setuphost");
        QVERIFY(QDir().mkpath(downloads));
        QVERIFY(QFile::copy(m_installer, installer));
        OrvanTest::writeFile(downloads + QLatin1String("/photo.jpg"), "photo");
        OrvanTest::writeFile(downloads + QLatin1String("/sub/other.pdf"), "pdf");
        OrvanTest::writeFile(downloads + QLatin1String("/setuphost.uninstalling"),
                             "[General]\ndata=" + data.toUtf8()
                                 + "\ntool=setuphost\nfolder=.\nfiles=photo.jpg, sub/other.pdf\n"
                                   "emptyFolders=@Invalid()\n");
        const QMap<QString, QByteArray> before = snapshot(downloads);

        const Run result = run(installer, scripted({QStringLiteral("TargetDir=") + world.target()}),
                               world.env);
        QVERIFY2(result.exitCode == 0, qPrintable(result.out + result.err));
        QCOMPARE(snapshot(downloads), before);
        QVERIFY(QFileInfo::exists(tool(world.installation())));
    }

    // Where an install or an uninstall keeps its own unfinished work, a
    // FIFO or a link that someone left is neither read through nor waited
    // on, and nothing is written through a link: the run goes on as if the
    // name were free, and the file the link leads to stays as it was.
    void plantedFileAtAFixedName_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("link");
        QTest::addColumn<bool>("uninstalling");
        QTest::newRow("staged data, FIFO") << "maintenancetool.dat.new" << false << true;
        QTest::newRow("removal record, FIFO") << "maintenancetool.uninstalling" << false << true;
        QTest::newRow("install note, FIFO") << "maintenancetool.created" << false << false;
        QTest::newRow("install note, link") << "maintenancetool.created" << true << false;
    }
    void plantedFileAtAFixedName()
    {
        QFETCH(QString, name);
        QFETCH(bool, link);
        QFETCH(bool, uninstalling);
        const World world = this->world(QStringLiteral("planted-%1").arg(QTest::currentDataTag())
                                            .remove(QLatin1Char(' ')).remove(QLatin1Char(',')));
        const QString letter = world.root + QLatin1String("/letter.txt");
        OrvanTest::writeFile(letter, "Dear user,\n");
        if (uninstalling)
            QCOMPARE(installIn(world, world.env).exitCode, 0);
        const QString planted = world.installation() + QLatin1Char('/') + name;
        QVERIFY(QDir().mkpath(world.installation()));
        if (link)
            QVERIFY(QFile::link(letter, planted));
        else
            QCOMPARE(::mkfifo(QFile::encodeName(planted).constData(), 0644), 0);

        const Run result = uninstalling ? uninstallIn(world, world.env) : installIn(world, world.env);
        QVERIFY2(result.exitCode == 0, qPrintable(result.out + result.err));
        QCOMPARE(OrvanTest::readFile(letter), QByteArray("Dear user,\n"));
        if (uninstalling) {
            QCOMPARE(productLeftovers(world), QString());
        } else {
            QVERIFY(QFileInfo::exists(tool(world.installation())));
            QVERIFY(!QFileInfo::exists(planted) && !QFileInfo(planted).isSymLink());
        }
    }

    // The tool cannot be put in place (its folder turned read-only at that
    // moment): the install fails, names the file and the reason, and rolls
    // back, without an entry for a product that is not there.
    void toolThatCannotBePlacedRollsBack()
    {
        const World world = this->world(QStringLiteral("readonly"));
        QProcessEnvironment env = killEnvironment(world.env);
        env.insert(QStringLiteral("ORVAN_TEST_READ_ONLY_RENAME"), QStringLiteral("maintenancetool.exe"));
        const Run result = installIn(world, env, {QStringLiteral("--verbose")});
        const QString output = result.out + result.err;
        QVERIFY2(result.exitCode != 0, qPrintable(output));
        QVERIFY2(output.contains(QStringLiteral("Cannot move \"%1.new\" to \"%1\": Read-only file system")
                                     .arg(tool(world.installation()))),
                 qPrintable(output));
        QCOMPARE(productLeftovers(world), world.target());
    }

    // An update whose data cannot be put in place once the tool has ended
    // fails, with the file and the reason.
    void updateWhoseDataCannotBePlacedFails()
    {
        offer(QStringLiteral("1.0.0"));
        const QString installation = install();
        QVERIFY(!installation.isEmpty());
        offer(QStringLiteral("2.0.0"));
        QProcessEnvironment env = killEnvironment(QProcessEnvironment::systemEnvironment());
        env.insert(QStringLiteral("ORVAN_TEST_READ_ONLY_RENAME"), QStringLiteral("maintenancetool.dat"));
        const Run result = run(tool(installation), {QStringLiteral("--silentUpdate")}, env);
        QCOMPARE(result.exitCode, 1);
        const QString data = installation + QLatin1String("/maintenancetool.dat");
        QVERIFY2(result.err.contains(QStringLiteral("Cannot move \"%1.new\" to \"%1\": Read-only file system")
                                         .arg(data)),
                 qPrintable(result.err));
    }

    // A silent update from an http repository whose archive cannot be had
    // leaves 1.0.0 whole and says so, as a failed install does: exit 1,
    // the reason last on stderr. One with nothing to do has not failed.
    void silentUpdateOutcome_data()
    {
        QTest::addColumn<QString>("offered");
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("reason"); // in what stderr says; empty: success
        QTest::newRow("nothing to do") << "1.0.0" << "" << "";
        QTest::newRow("archive not found") << "2.0.0" << "missing" << "server replied: Not Found";
        QTest::newRow("checksum") << "2.0.0" << "sha1" << "Cannot verify Hash";
        QTest::newRow("larger than announced") << "2.0.0" << "announced" << "The body is larger than";
        QTest::newRow("cut short") << "2.0.0" << "cut" << "Connection closed";
    }
    void silentUpdateOutcome()
    {
        QFETCH(QString, offered);
        QFETCH(QString, fault);
        QFETCH(QString, reason);
        offer(QStringLiteral("1.0.0"));
        const QString installation = install();
        QVERIFY(!installation.isEmpty());

        offer(offered);
        const QString archive = QStringLiteral("/org.test.app/%1content.7z").arg(offered);
        const qint64 size = QFileInfo(repository() + archive).size();
        QByteArray xml = updatesXml(offered).replace("CompressedSize=\"100\"",
            "CompressedSize=\"" + QByteArray::number(fault == QLatin1String("announced") ? size / 2 : size) + '"');
        if (fault == QLatin1String("sha1")) {
            xml.replace("<Checksum>false</Checksum>", "<Checksum>true</Checksum>");
            OrvanTest::writeFile(repository() + archive + QLatin1String(".sha1"), QByteArray(40, '0'));
        }
        OrvanTest::writeFile(repository() + QLatin1String("/Updates.xml"), xml);
        if (fault == QLatin1String("missing"))
            QVERIFY(QFile::remove(repository() + archive));
        const QString faults = path(QStringLiteral("faults.json"));
        OrvanTest::writeFile(faults, fault == QLatin1String("cut")
                                         ? "{\"" + archive.toUtf8() + "\": {\"mode\": \"cut\"}}" : "{}");
        ContentServer server;
        QVERIFY(server.start(repository(), {QStringLiteral("--faults"), faults}));

        const Run result = run(tool(installation), {QStringLiteral("--silentUpdate"),
                                                    QStringLiteral("--setTempRepository"),
                                                    server.url(QString()).toString()});
        const QString output = result.out + result.err;
        // The update asked the server, not the tool's own repository.
        QVERIFY2(!server.requestPaths().filter(QStringLiteral("Updates.xml")).isEmpty(), qPrintable(output));
        QCOMPARE(installedVersion(installation), QStringLiteral("1.0.0"));
        QCOMPARE(OrvanTest::readFile(installation + QLatin1String("/app/v1.txt")), QByteArray("version 1.0.0\n"));
        QVERIFY2(!QFileInfo::exists(installation + QLatin1String("/app/v2.txt")), qPrintable(output));
        if (reason.isEmpty()) {
            QVERIFY2(result.exitCode == 0, qPrintable(output));
            QVERIFY2(result.err.isEmpty(), qPrintable(result.err));
            return;
        }
        QVERIFY2(result.exitCode == 1, qPrintable(output));
        // The reason names the archive, in the last thing said.
        QVERIFY2(result.err.contains(reason), qPrintable(result.err));
        QVERIFY2(result.err.trimmed().section(QLatin1Char('\n'), -1).contains(archive.section(QLatin1Char('/'), -1)),
                 qPrintable(result.err));
    }

    // The disk fills while the tool is written: the staged files go with
    // the rollback, and the error says which file and why.
    void fullDiskWhileWritingTheTool()
    {
        const World world = this->world(QStringLiteral("fulldisk"));
        FullDisk full(world.target(), 1 << 20);
        if (!full.mounted())
            QSKIP("A small disk needs a tmpfs, which only root can mount.");
        const Run result = installIn(world, world.env, {QStringLiteral("--verbose")});
        const QString output = result.out + result.err;
        QVERIFY2(result.exitCode != 0, qPrintable(output));
        QVERIFY2(output.contains(QStringLiteral("Cannot write maintenance tool to \"%1.new\": No space left on device")
                                     .arg(tool(world.installation()))),
                 qPrintable(output));
        QCOMPARE(QDir(world.target()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList());
        QCOMPARE(productUninstallKeys(), QStringList());
    }

    // Killed at a sample of its file-system calls and at each of its last
    // ones, an install is run again, as a user would: it finishes what the
    // killed run left, or refuses an installation that was listed already,
    // and the tool removes it. An uninstall is finished by its tool (or,
    // once the tool went, by the installer and the new tool). Each time
    // nothing of the product is left, and the product was listed once.
    void killedAtAnyCall_data()
    {
        OrvanTest::KillPoints::addRows(Points, LastCalls, LastCalls);
    }
    void killedAtAnyCall()
    {
        QFETCH(bool, uninstalling);
        QFETCH(int, point);
        const QString failure = OrvanTest::KillPoints::row(
            [this](const QString &name) { return killPoints(world(name)); }, uninstalling, point, Points);
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
    }

    // A stop signal half way through a run is taken as the user's Cancel:
    // an install rolls back there and then, an uninstall stops before its
    // next step (its tool, run again, finishes it) or, once past its last
    // undo, finishes. The reason is printed and the run ends as canceled.
    void stopSignalCancels_data()
    {
        QTest::addColumn<bool>("uninstalling");
        QTest::addColumn<int>("signal");
        QTest::addColumn<QString>("name");
        for (const bool uninstalling : { false, true }) {
            const char *run = uninstalling ? "uninstall" : "install";
            QTest::addRow("%s, SIGTERM", run) << uninstalling << int(SIGTERM) << "SIGTERM";
            QTest::addRow("%s, SIGINT", run) << uninstalling << int(SIGINT) << "SIGINT";
            QTest::addRow("%s, SIGHUP", run) << uninstalling << int(SIGHUP) << "SIGHUP";
        }
    }
    void stopSignalCancels()
    {
        QFETCH(bool, uninstalling);
        QFETCH(int, signal);
        QFETCH(QString, name);
        static int totals[2] = { 0, 0 };
        int &total = totals[uninstalling ? 1 : 0];
        QString output;
        if (total == 0) {
            total = killPoints(world(QStringLiteral("stopcount-%1").arg(uninstalling)))
                        .count(uninstalling, &output);
            QVERIFY2(total > 2, qPrintable(output.right(3000)));
        }
        const World world = this->world(QStringLiteral("stop-%1-%2").arg(uninstalling).arg(signal));
        const OrvanTest::KillPoints points = killPoints(world);
        if (uninstalling)
            QCOMPARE(points.install(points.environment, &output), 0);
        // While the install extracts, a third of the way; while the
        // uninstall undoes, at its second removal, wherever its other calls
        // put that.
        QProcessEnvironment env = points.killing(uninstalling ? 2 : total / 3);
        if (uninstalling)
            env.insert(QStringLiteral("ORVAN_TEST_KILL_ONLY"), QStringLiteral("unlink"));
        env.insert(QStringLiteral("ORVAN_TEST_KILL_SIGNAL"), QString::number(signal));
        const int stopped = (uninstalling ? points.uninstall : points.install)(env, &output);
        QVERIFY2(stopped == 3, qPrintable(output.right(3000)));
        QVERIFY2(output.contains(name + QLatin1String(" received: the run is canceled.")),
                 qPrintable(output.right(3000)));
        // Never half made: a run past its last step that can stop finishes,
        // and its tool removes the installation.
        const bool finished = points.entries() == 1 && QFileInfo::exists(points.tool);
        if (!uninstalling && !finished) {
            // What the run made goes with it, but the folder made for the
            // target, which no run can tell from one of the user's.
            const QString left = productLeftovers(world);
            QVERIFY2(left.isEmpty() || left == world.target(), qPrintable(left));
            return;
        }
        QVERIFY(points.entries() <= 1);
        if (QFileInfo::exists(points.tool))
            QVERIFY2(points.uninstall(points.environment, &output) == 0, qPrintable(output.right(3000)));
        QCOMPARE(productLeftovers(world), QString());
    }

    // A stop signal that comes once an install is all but done (while its
    // tool is placed and its entry written) still rolls it back, or comes
    // too late to cancel it: the run then ends as it would have, saying
    // so, over a whole and listed installation. Never canceled over one.
    void stopOnceInstalledComesTooLate_data()
    {
        QTest::addColumn<int>("fromEnd");
        for (const int fromEnd : {1, 2, 3, 4, 6, 9, 12})
            QTest::addRow("open %d from the end", fromEnd) << fromEnd;
    }
    void stopOnceInstalledComesTooLate()
    {
        QFETCH(int, fromEnd);
        static int total = 0;
        QString output;
        if (total == 0) {
            const World counting = world(QStringLiteral("stoplate-count"));
            const OrvanTest::KillPoints points = killPoints(counting);
            const QString countFile = counting.root + QLatin1String(".count");
            QProcessEnvironment env = points.killing(0, countFile);
            env.insert(QStringLiteral("ORVAN_TEST_KILL_ONLY"), QStringLiteral("open"));
            QVERIFY2(points.install(env, &output) == 0, qPrintable(output.right(3000)));
            total = OrvanTest::readFile(countFile).trimmed().toInt();
            QVERIFY2(total > 12, qPrintable(output.right(3000)));
        }
        const World world = this->world(QStringLiteral("stoplate-%1").arg(fromEnd));
        const OrvanTest::KillPoints points = killPoints(world);
        QProcessEnvironment env = points.killing(total + 1 - fromEnd);
        env.insert(QStringLiteral("ORVAN_TEST_KILL_ONLY"), QStringLiteral("open"));
        env.insert(QStringLiteral("ORVAN_TEST_KILL_SIGNAL"), QString::number(SIGTERM));
        const int stopped = points.install(env, &output);
        if (stopped == 3) {
            QVERIFY2(output.contains(QLatin1String("SIGTERM received: the run is canceled.")),
                     qPrintable(output.right(3000)));
            QCOMPARE(points.entries(), 0);
            const QString left = productLeftovers(world);
            QVERIFY2(left.isEmpty() || left == world.target(), qPrintable(left));
            return;
        }
        QVERIFY2(stopped == 0
                     && output.contains(QLatin1String("SIGTERM received too late to cancel: the run is complete.")),
                 qPrintable(output.right(3000)));
        QVERIFY2(!output.contains(QLatin1String("canceled")), qPrintable(output.right(3000)));
        QCOMPARE(points.entries(), 1);
        QVERIFY(QFileInfo::exists(points.tool) && QFileInfo::exists(points.data));
        QCOMPARE(installedVersion(world.installation()), QStringLiteral("1.0.0"));
        QVERIFY2(points.uninstall(points.environment, &output) == 0, qPrintable(output.right(3000)));
        QCOMPARE(productLeftovers(world), QString());
    }

    // A second stop signal ends the program at once, as a kill would (the
    // first one may be caught by a step that never returns): here the
    // second comes while the install rolls back, and the install run again
    // finishes what it left, as after a kill.
    void secondStopSignalEndsAtOnce_data()
    {
        QTest::addColumn<int>("signal");
        QTest::newRow("SIGTERM") << int(SIGTERM);
        QTest::newRow("SIGINT") << int(SIGINT);
    }
    void secondStopSignalEndsAtOnce()
    {
        QFETCH(int, signal);
        static int total = 0;
        QString output;
        if (total == 0) {
            total = killPoints(world(QStringLiteral("secondcount"))).count(false, &output);
            QVERIFY2(total > 2, qPrintable(output.right(3000)));
        }
        OrvanTest::KillPoints points = killPoints(world(QStringLiteral("second-%1").arg(signal)));
        // Only the runs with the kill fixture preloaded see these.
        const int first = total / 3;
        points.environment.insert(QStringLiteral("ORVAN_TEST_KILL_SIGNAL"), QString::number(signal));
        points.environment.insert(QStringLiteral("ORVAN_TEST_KILL_AGAIN_AT_CALL"), QString::number(first + 1));
        const QString failure = points.killAndFinish(false, first);
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
    }

    // An installed file that cannot be removed (immutable: root cannot
    // remove it either) fails the uninstall and keeps the tool, its data
    // and its entry, while the rest goes; once the file can go, the tool run
    // again finishes the uninstall.
    void unremovableFileKeepsTheTool()
    {
        const QString installation = install();
        QVERIFY(!installation.isEmpty());
        for (int i = 0; i < 20; ++i)
            OrvanTest::writeFile(installation + QStringLiteral("/cache/%1.bin").arg(i), "cached");
        const QStringList keysBefore = productUninstallKeys();
        const QString stuck = installation + QLatin1String("/app/v1.txt");
        const auto immutable = [&stuck](bool on) {
            QProcess chattr;
            chattr.start(QStringLiteral("chattr"), {on ? QStringLiteral("+i") : QStringLiteral("-i"), stuck});
            return chattr.waitForFinished() && chattr.exitStatus() == QProcess::NormalExit
                && chattr.exitCode() == 0;
        };
        if (!immutable(true))
            QSKIP("files cannot be made immutable here");
        auto release = qScopeGuard([&immutable] { immutable(false); });
        QVERIFY(QFileInfo::exists(stuck) && !QFile::remove(stuck));

        const Run first = run(tool(installation), scripted({QStringLiteral("Mode=uninstall")}));
        QCOMPARE(first.exitCode, 1);
        const QString log = first.out + first.err;
        QVERIFY2(log.contains(QStringLiteral("Not undone: Cannot remove \"%1\".").arg(stuck)),
                 qPrintable(log));
        QCOMPARE(snapshot(installation).keys(),
                 (QStringList{ QStringLiteral("app"), QStringLiteral("app/v1.txt"),
                               QStringLiteral("installer.dat"), QStringLiteral("maintenancetool.dat"),
                               QStringLiteral("maintenancetool.exe"),
                               QStringLiteral("maintenancetool.ini"), QStringLiteral("network.xml") }));
        QCOMPARE(productUninstallKeys(), keysBefore);

        QVERIFY(immutable(false));
        const Run again = run(tool(installation), scripted({QStringLiteral("Mode=uninstall")}));
        QVERIFY2(again.exitCode == 0, qPrintable(again.out + again.err));
        QVERIFY(!QFileInfo::exists(installation));
        QCOMPARE(productUninstallKeys().size(), keysBefore.size() - 1);
    }

    // A damaged data file is refused before anything is touched.
    void damagedDataFile_data()
    {
        QTest::addColumn<bool>("cut");
        QTest::newRow("cut short") << true;
        QTest::newRow("flipped trailer byte") << false;
    }
    void damagedDataFile()
    {
        QFETCH(bool, cut);
        const QString installation = install();
        QVERIFY(!installation.isEmpty());
        const QString dataFile = installation + QLatin1String("/maintenancetool.dat");
        QByteArray data = OrvanTest::readFile(dataFile);
        if (cut)
            data.chop(data.size() / 2);
        else
            data[data.size() - 3] = char(data.at(data.size() - 3) ^ 0x01);
        QFile::remove(dataFile);
        OrvanTest::writeFile(dataFile, data);
        const QMap<QString, QByteArray> before = snapshot(installation);

        const Run result = run(tool(installation), scripted({QStringLiteral("Mode=uninstall")}));
        QCOMPARE(result.exitCode, 1);
        // The reader's own error, alone on stderr.
        QVERIFY2(result.err.startsWith(QLatin1String("No marker found"))
                     && result.err.count(QLatin1Char('\n')) == 1,
                 qPrintable(result.err));
        QCOMPARE(snapshot(installation), before);
    }

    // A copy of the installation moved elsewhere removes itself there and
    // leaves the original alone.
    void movedInstallationUninstallsItself()
    {
        const QString installation = install();
        QVERIFY(!installation.isEmpty());
        const QString moved = path(QStringLiteral("moved/ORVAN"));
        QVERIFY(QDir().mkpath(path(QStringLiteral("moved"))));
        QProcess copy;
        copy.start(QStringLiteral("cp"), {QStringLiteral("-a"), installation, moved});
        QVERIFY(copy.waitForFinished() && copy.exitCode() == 0);
        const QMap<QString, QByteArray> original = snapshot(installation);

        const Run result = run(tool(moved), scripted({QStringLiteral("Mode=uninstall")}));
        QVERIFY2(result.exitCode == 0, qPrintable(result.out + result.err));
        QVERIFY(!QFileInfo::exists(moved));
        QCOMPARE(snapshot(installation), original);
    }
};

ORVAN_TEST_MAIN(tst_MaintenanceRun)
#include "tst_maintenancerun.moc"
