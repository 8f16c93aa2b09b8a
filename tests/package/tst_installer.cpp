// The shipped installer end to end: the built OrvanSetup, copied under a
// name that carries a journey, installs the launcher unattended into a
// private world (its own home, registry root and target) with its telemetry
// pointed at a loopback HTTPS sink and the webhook at a second sink; then
// the launcher starts once and the maintenance tool uninstalls.

#include "common/fulldisk.h"
#include "common/killpoints.h"
#include "common/orvantest.h"
#include "common/sinkpeer.h"
#include "common/testcertificate.h"
#include "registry/registry.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QUuid>

#include <algorithm>

#ifndef KILL_FIXTURE
#define KILL_FIXTURE ""
#endif

namespace {

const char SetupName[] = "OrvanSetup_6F1C2A9E-8D47-4B53-A0E1-3C5D7F9B2E14";
const char JourneyText[] = "{6f1c2a9e-8d47-4b53-a0e1-3c5d7f9b2e14}";
const char JourneyBase64[] = "bxwqno1HS1Og4Txdf5suFA==";
const char LauncherKey[] = "HKEY_CURRENT_USER\\Software\\Telvar\\Orvan";
const char CacheKey[] = "HKEY_CURRENT_USER\\Software\\Telvar\\ORVANONLINE";
const char ProductVersion[] = "6.4.10";
const char SharedCacheQuestion[] = "SharedCacheFolderInUse";
const int Yes = 0x4000;
// How many points of a run are killed at, spread evenly over its calls.
const int KillPoints = 3;
// And each of the last calls of an install, from the tool's placing on, and
// the last few of an uninstall.
const int LastInstallKillCalls = 10;
const int LastUninstallKillCalls = 4;

// One telemetry post: "installer.Started", its payload and its envelope.
struct Event
{
    QString name;
    QJsonObject payload;
    QJsonObject envelope;
};

QString field(const Event &event, const char *name)
{
    return event.payload.value(QLatin1String(name)).toString();
}

// A private world for one run: home, registry root, the installer's own
// folder (a copy of OrvanSetup under the journey name) and the target.
struct World
{
    QString root;
    QString installerDir;
    QString installer;
    QString target;
    QProcessEnvironment env;

    // The introduction page puts the product into its own folder.
    QString installation() const { return target + QLatin1String("/ORVAN"); }
    QString sharedCache() const { return installation() + QLatin1String("/SharedCache/"); }
};

} // namespace

class tst_Installer : public QObject
{
    Q_OBJECT

    QString m_setup;
    QString m_cert;
    QString m_key;
    QTemporaryDir m_work;
    OrvanTest::SinkPeer m_gateway;
    OrvanTest::SinkPeer m_webhook;
    int m_worlds = 0;

    World makeWorld()
    {
        World world;
        world.root = m_work.filePath(QStringLiteral("world%1").arg(++m_worlds));
        world.env = OrvanTest::isolatedEnvironment(world.root);
        world.installerDir = world.root + QLatin1String("/download");
        world.installer = world.installerDir + QLatin1Char('/') + QLatin1String(SetupName);
        world.target = world.root + QLatin1String("/Orvan Online");
        if (!QDir().mkpath(world.installerDir) || !QFile::copy(m_setup, world.installer))
            qWarning("cannot copy the installer");
        // The test reads and seeds the same registry as the programs it runs.
        qputenv("ORVAN_REGISTRY_ROOT", QFile::encodeName(world.env.value(
            QStringLiteral("ORVAN_REGISTRY_ROOT"))));
        return world;
    }

    QProcessEnvironment telemetryEnvironment(const World &world, int gatewayPort) const
    {
        QProcessEnvironment env = world.env;
        env.insert(QStringLiteral("ORVAN_TELEMETRY_HOST_LIVE_CHINA"), QStringLiteral("127.0.0.1"));
        env.insert(QStringLiteral("ORVAN_TELEMETRY_PORT"), QString::number(gatewayPort));
        env.insert(QStringLiteral("ORVAN_TELEMETRY_CA_FILE"), m_cert);
        // The program gives a post still unfinished after "ShutDown" one
        // second before it ends; on a machine loaded by the sanitizer suite a
        // TLS post to the gateway can take longer, and the event was lost.
        env.insert(QStringLiteral("ORVAN_TELEMETRY_SHUTDOWN_WAIT_MS"), QStringLiteral("5000"));
        return env;
    }

    OrvanTest::ProgramRun install(const World &world, const QStringList &answers = QStringList(),
                                  QProcessEnvironment env = QProcessEnvironment())
    {
        if (env.isEmpty())
            env = telemetryEnvironment(world, m_gateway.port());
        if (!answers.isEmpty())
            env.insert(QStringLiteral("KORVEX_AUTOMATIC_ANSWERS"), answers.join(QLatin1Char(';')));
        return OrvanTest::runProgram(world.installer,
            {QStringLiteral("--verbose"), QStringLiteral("Unattended=true"),
             QStringLiteral("TargetDir=") + world.target,
             QStringLiteral("WebhookUrl=http://127.0.0.1:%1/installed").arg(m_webhook.port())},
            env);
    }

    OrvanTest::ProgramRun uninstall(const World &world)
    {
        return OrvanTest::runProgram(world.installation() + QLatin1String("/maintenancetool.exe"),
            {QStringLiteral("--verbose"), QStringLiteral("Unattended=true")},
            telemetryEnvironment(world, m_gateway.port()));
    }

    // The gateway's posts in the order the events were raised: by their
    // time, and within one millisecond as the run's log raised them.
    QList<Event> events(const QString &output) const
    {
        QStringList raised;
        const QRegularExpression raise(QStringLiteral(
            "InstallerEventOperation::performOperation \\| \\(\"(\\w+)\", \"(\\w+)\""));
        for (auto it = raise.globalMatch(output); it.hasNext();) {
            const QRegularExpressionMatch match = it.next();
            raised.append(match.captured(1) + QLatin1Char('.') + match.captured(2));
        }
        QList<Event> result;
        for (const QJsonObject &request : m_gateway.requests()) {
            if (request.value(QLatin1String("path")).toString() != QLatin1String("/v1/event/publish"))
                continue;
            Event event;
            event.envelope = OrvanTest::SinkPeer::jsonBody(request);
            event.payload = event.envelope.value(QLatin1String("payload")).toObject();
            const QString type = event.payload.value(QLatin1String("@type")).toString();
            const QStringList parts = type.split(QLatin1Char('.'));
            if (parts.size() >= 2)
                event.name = parts.at(parts.size() - 2) + QLatin1Char('.') + parts.last();
            result.append(event);
        }
        // RFC 3339 times with 0, 3, 6 or 9 fraction digits, made comparable.
        const auto occurred = [](const Event &event) {
            QString time = event.envelope.value(QLatin1String("occurred")).toString();
            time.chop(1);
            const int dot = time.indexOf(QLatin1Char('.'));
            const QString fraction = dot < 0 ? QString() : time.mid(dot + 1);
            return time.left(dot < 0 ? time.size() : dot) + QLatin1Char('.')
                + fraction.leftJustified(9, QLatin1Char('0'));
        };
        std::stable_sort(result.begin(), result.end(), [&](const Event &a, const Event &b) {
            const QString left = occurred(a);
            const QString right = occurred(b);
            return left != right ? left < right : raised.indexOf(a.name) < raised.indexOf(b.name);
        });
        return result;
    }

    static QStringList names(const QList<Event> &events)
    {
        QStringList result;
        for (const Event &event : events)
            result.append(event.name);
        return result;
    }

    static Event find(const QList<Event> &events, const QString &name)
    {
        for (const Event &event : events) {
            if (event.name == name)
                return event;
        }
        return Event();
    }

    static QString registryText(const char *key, const char *name)
    {
        return Platform::Registry::value(QLatin1String(key), QLatin1String(name)).toString();
    }

    static bool hasRegistryValue(const char *key, const char *name)
    {
        return Platform::Registry::contains(QLatin1String(key), QLatin1String(name));
    }

    // Every file under folder with its bytes.
    static QMap<QString, QByteArray> contents(const QString &folder)
    {
        QMap<QString, QByteArray> files;
        QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString file = it.next();
            files.insert(QDir(folder).relativeFilePath(file), OrvanTest::readFile(file));
        }
        return files;
    }

    // The Start-menu and desktop shortcuts, each a link to the launcher.
    static QStringList shortcuts(const World &world)
    {
        QStringList found;
        const QString home = world.env.value(QStringLiteral("HOME"));
        QDirIterator it(home, {QStringLiteral("Orvan Online.lnk")}, QDir::Files | QDir::Hidden,
                        QDirIterator::Subdirectories);
        while (it.hasNext())
            found.append(it.next());
        found.sort();
        return found;
    }

    // Every file a shortcut's write leaves under the home folder: the links
    // and any unfinished copy of them.
    static QStringList shortcutFiles(const World &world)
    {
        QStringList found;
        QDirIterator it(world.env.value(QStringLiteral("HOME")), {QStringLiteral("Orvan Online.lnk*")},
                        QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
        while (it.hasNext())
            found.append(it.next());
        found.sort();
        return found;
    }

    // An archive of the files under folder, made with the build's writer.
    QString makeArchive(const QString &folder, const QString &archive)
    {
        const OrvanTest::ProgramRun run = OrvanTest::runProgram(
            OrvanTest::binaryPath(QStringLiteral("installer/tools/archivewriter/archivewriter")),
            {archive, folder}, QProcessEnvironment::systemEnvironment(), 60000);
        return run.exitCode == 0 ? archive : run.output;
    }

    // A setting of the built package, as its payload holds it.
    static QByteArray packageSetting(const char *name)
    {
        const QJsonDocument settings = QJsonDocument::fromJson(OrvanTest::readFile(
            OrvanTest::binaryPath(QStringLiteral("package/payload/orvan.launcher/settings.json"))));
        return settings.object().value(QLatin1String(name)).toString().toUtf8();
    }

    static QByteArray waitForLauncherLog(const World &world, const QByteArray &text)
    {
        const QString folder = world.env.value(QStringLiteral("XDG_DATA_HOME"))
            + QLatin1String("/Telvar/Orvan/Launcher");
        QElapsedTimer timer;
        timer.start();
        QByteArray all;
        // The launcher writes the line well into its start, which beside a
        // full sanitized suite has taken longer than half a minute: a limit,
        // not a measure.
        while (timer.elapsed() < 180000) {
            all.clear();
            for (const QFileInfo &file : QDir(folder).entryInfoList({QStringLiteral("launcherlog*.txt")}))
                all += OrvanTest::readFile(file.filePath());
            if (all.contains(text))
                break;
            QTest::qWait(100);
        }
        return all;
    }

    // How to kill and finish runs of the package in the world.
    OrvanTest::KillPoints killPoints(World world)
    {
        OrvanTest::KillPoints points;
        points.fixture = QStringLiteral(KILL_AT_CALL_FIXTURE);
        points.root = world.root;
        world.env.insert(QStringLiteral("TMPDIR"), world.root + QLatin1String("/tmp"));
        QDir().mkpath(world.root + QLatin1String("/tmp"));
        points.environment = telemetryEnvironment(world, m_gateway.port());
        points.installation = world.installation();
        points.tool = world.installation() + QLatin1String("/maintenancetool.exe");
        points.data = world.installation() + QLatin1String("/maintenancetool.dat");
        // A cache folder recorded by the killed run is kept.
        const QStringList answers{QLatin1String(SharedCacheQuestion) + QLatin1Char('=') + QString::number(Yes)};
        points.install = [this, world, answers](const QProcessEnvironment &env, QString *output) {
            const OrvanTest::ProgramRun run = install(world, answers, env);
            *output += run.output;
            return run.exitCode;
        };
        points.uninstall = [world](const QProcessEnvironment &env, QString *output) {
            const OrvanTest::ProgramRun run = OrvanTest::runProgram(
                world.installation() + QLatin1String("/maintenancetool.exe"),
                {QStringLiteral("--verbose"), QStringLiteral("Unattended=true")}, env);
            *output += run.output;
            return run.exitCode;
        };
        const QString uninstallRoot =
            QStringLiteral("HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall");
        points.entries = [uninstallRoot] { return int(Platform::Registry::subKeys(uninstallRoot).size()); };
        points.leftovers = [world, uninstallRoot] {
            QStringList left;
            if (QFileInfo::exists(world.target)) {
                QDirIterator it(world.target, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                QDirIterator::Subdirectories);
                while (it.hasNext())
                    left.append(it.next());
                left.append(world.target);
            }
            left += shortcutFiles(world);
            left += QDir(world.root + QLatin1String("/tmp")).entryList(
                {QStringLiteral("deferredrename*"), QStringLiteral("uninstall.vbs")}, QDir::Files | QDir::Hidden);
            left += Platform::Registry::subKeys(uninstallRoot);
            return left.join(QLatin1Char(' '));
        };
        points.createdParent = world.target;
        return points;
    }

private slots:
    void initTestCase()
    {
        m_setup = OrvanTest::binaryPath(QStringLiteral("package/OrvanSetup"));
        QVERIFY2(QFileInfo(m_setup).isExecutable(), "the package_installer target builds it");
        QVERIFY(m_work.isValid());
        QVERIFY(OrvanTest::makeLoopbackCertificate(m_work.path(), &m_cert, &m_key));
    }

    void init()
    {
        QVERIFY(m_gateway.start(m_work.filePath(QStringLiteral("gateway.jsonl")), 200, m_cert, m_key));
        QVERIFY(m_webhook.start(m_work.filePath(QStringLiteral("webhook.jsonl")), 200, QString(),
                                QString(), QStringLiteral("/held")));
    }

    void cleanup()
    {
        m_gateway.stop();
        m_webhook.stop();
    }

    // A full install, the launcher's first start and the uninstall.
    void installStartAndUninstall()
    {
        const World world = makeWorld();
        const OrvanTest::ProgramRun run = install(world);
        QVERIFY2(run.exitCode == 0, qPrintable(run.output.right(3000)));
        // The launcher's archive is extracted on several threads; the bar
        // still only grows and the archive counts once.
        QVERIFY(!run.output.contains(QLatin1String("Something is wrong with the calculation of the progress")));
        QVERIFY(!run.output.contains(QLatin1String("is bigger than 100")));

        const QList<Event> posted = events(run.output);
        const QStringList sequence = names(posted);
        QVERIFY2(!posted.isEmpty(), qPrintable(run.output.right(3000)));
        const Event started = posted.first();
        QCOMPARE(started.name, QStringLiteral("installer.Started"));
        QCOMPARE(started.envelope.value(QLatin1String("tenant")).toString(), QStringLiteral("Ambrel"));
        const QJsonObject metadata = started.payload.value(QLatin1String("eventMetadata")).toObject();
        QCOMPARE(metadata.value(QLatin1String("journey")).toString(), QLatin1String(JourneyBase64));
        const QJsonObject application = metadata.value(QLatin1String("application")).toObject();
        QCOMPARE(application.value(QLatin1String("region")).toString(), QStringLiteral("REGION_CHINA"));
        QCOMPARE(application.value(QLatin1String("buildType")).toString(),
                 QStringLiteral("BUILDTYPE_RELEASE"));
        QCOMPARE(application.value(QLatin1String("noInstallerProvider")).toBool(), true);
        QCOMPARE(application.value(QLatin1String("version")).toString(), QLatin1String(ProductVersion));
        const QString startMenu = field(started, "startMenuItemPath");
        QVERIFY(startMenu.endsWith(QLatin1String("Orvan Online")));

        QCOMPARE(sequence.last(), QStringLiteral("installer.ShutDown"));
        QCOMPARE(sequence.count(QStringLiteral("installer.ShutDown")), 1);
        const Event shutDown = posted.last();
        QCOMPARE(field(shutDown, "page"), QStringLiteral("PAGE_FINISHED"));
        QCOMPARE(field(shutDown, "state"), QStringLiteral("STATE_INSTALLED"));
        QCOMPARE(shutDown.payload.value(QLatin1String("finishButton")).toBool(), true);
        for (const char *name : {"IntroductionPageDisplayed", "RedistSearchConcluded",
                                 "EulaPageDisplayed", "EulaAccepted", "InstallationStarted",
                                 "ExecutionPageDisplayed", "ComponentInitializationFinished",
                                 "ComponentInstallationFinished", "InstallationFinished",
                                 "FinishedPageDisplayed"}) {
            QVERIFY2(sequence.contains(QLatin1String("installer.") + QLatin1String(name)), name);
        }
        for (const char *name : {"AnalyticsMessageSent", "DetailsDisplayed", "UserCancelled",
                                 "SharedCacheMessageShown", "ProvidedClientFound",
                                 "ErrorEncountered"}) {
            QVERIFY2(!sequence.contains(QLatin1String("installer.") + QLatin1String(name)), name);
        }
        QVERIFY(sequence.indexOf(QStringLiteral("installer.InstallationStarted"))
                < sequence.indexOf(QStringLiteral("installer.ComponentInitializationFinished")));
        const Event redist = find(posted, QStringLiteral("installer.RedistSearchConcluded"));
        QCOMPARE(field(redist, "reason"), QStringLiteral("REDISTREASON_NOT_WINDOWS"));
        QCOMPARE(field(redist, "version"), QStringLiteral("REDISTVERSION_NONE"));
        const Event installation = find(posted, QStringLiteral("installer.InstallationStarted"));
        QCOMPARE(field(installation, "redistVersion"), QStringLiteral("REDISTVERSION_NONE"));
        QCOMPARE(field(installation, "installPath"), world.installation());
        QCOMPARE(field(find(posted, QStringLiteral("installer.InstallationFinished")), "sharedCachePath"),
                 world.sharedCache());

        // What the launcher reads afterwards.
        QCOMPARE(registryText(CacheKey, "CACHEFOLDER"), world.sharedCache());
        QVERIFY(hasRegistryValue(LauncherKey, "InstallerProvider"));
        QCOMPARE(registryText(LauncherKey, "InstallerProvider"), QString());
        QCOMPARE(QUuid(registryText(LauncherKey, "InstallerJourneyId")), QUuid(JourneyText));

        // One form post to the webhook with the package's notice.
        const QList<QJsonObject> notices = m_webhook.requests();
        QCOMPARE(notices.size(), 1);
        QCOMPARE(notices.first().value(QLatin1String("method")).toString(), QStringLiteral("POST"));
        QCOMPARE(OrvanTest::SinkPeer::header(notices.first(), "content-type"),
                 QStringLiteral("application/x-www-form-urlencoded"));
        const QByteArray secret = packageSetting("webhookSecret");
        QCOMPARE(secret.size(), 32);
        // The log keeps the endpoint, never the secret.
        QVERIFY(!run.output.contains(QString::fromUtf8(secret)));
        QVERIFY(run.output.contains(QLatin1String("<payload not logged>")));
        QCOMPARE(OrvanTest::SinkPeer::body(notices.first()),
                 QByteArray("{\r\n    \"type\": \"dev\",\r\n    \"version\": \"6-0-x/6.4.10\",\r\n"
                            "    \"secret\": \"") + secret + "\"\r\n}");

        // The launcher archive's files, and shortcuts that start it.
        for (const char *name : {"orvanlauncher", "crashuploader", "orvanlauncher_zh.qm",
                                 "maintenancetool.exe", "components.xml"}) {
            QVERIFY2(QFileInfo::exists(world.installation() + QLatin1Char('/') + QLatin1String(name)),
                     name);
        }
        const QStringList links = shortcuts(world);
        QCOMPARE(links.size(), 2);
        for (const QString &link : links) {
            QSettings shortcut(link, QSettings::IniFormat);
            QCOMPARE(shortcut.value(QStringLiteral("Shortcut/Target")).toString(),
                     world.installation() + QLatin1String("/orvanlauncher"));
        }
        QVERIFY(links.contains(QString(startMenu).replace(QLatin1Char('\\'), QLatin1Char('/'))
                               + QLatin1String("/Orvan Online.lnk")));

        // The installed launcher's first start takes over the journey.
        QProcess launcher;
        QProcessEnvironment launcherEnv = world.env;
        launcherEnv.insert(QStringLiteral("ORVAN_FORCE_ONLINE"), QStringLiteral("1"));
        launcher.setProcessEnvironment(launcherEnv);
        launcher.setStandardOutputFile(QProcess::nullDevice());
        launcher.setStandardErrorFile(QProcess::nullDevice());
        launcher.start(world.installation() + QLatin1String("/orvanlauncher"), QStringList());
        QVERIFY(launcher.waitForStarted());
        const QByteArray journeyLine = QByteArray("Journey Id: ") + JourneyText + ", base64: "
            + JourneyBase64;
        const QByteArray log = waitForLauncherLog(world, journeyLine);
        launcher.kill();
        launcher.waitForFinished();
        QVERIFY2(log.contains(journeyLine), log.constData());

        // The maintenance tool takes everything away again.
        m_gateway.stop();
        QVERIFY(m_gateway.start(m_work.filePath(QStringLiteral("gateway.jsonl")), 200, m_cert, m_key));
        const OrvanTest::ProgramRun removal = uninstall(world);
        QVERIFY2(removal.exitCode == 0, qPrintable(removal.output.right(3000)));
        const QList<Event> uninstallEvents = events(removal.output);
        const QStringList uninstallSequence = names(uninstallEvents);
        QVERIFY2(!uninstallEvents.isEmpty(), qPrintable(removal.output.right(3000)));
        QCOMPARE(uninstallSequence.first(), QStringLiteral("uninstaller.Started"));
        QVERIFY(uninstallSequence.contains(QStringLiteral("uninstaller.UninstallationStarted")));
        QVERIFY(uninstallSequence.contains(QStringLiteral("uninstaller.UninstallationFinished")));
        QCOMPARE(uninstallSequence.count(QStringLiteral("uninstaller.ShutDown")), 1);
        QCOMPARE(uninstallSequence.last(), QStringLiteral("uninstaller.ShutDown"));
        QCOMPARE(field(uninstallEvents.last(), "page"), QStringLiteral("PAGE_FINISHED"));
        QCOMPARE(field(uninstallEvents.last(), "state"), QStringLiteral("STATE_UNINSTALLED"));
        QVERIFY(!QFileInfo::exists(world.installation() + QLatin1String("/orvanlauncher")));
        QCOMPARE(shortcuts(world), QStringList());
    }

    // A folder recorded by an earlier installation: the unattended run asks
    // and keeps it, the question's answer and how long it was shown go to
    // the gateway. (What "No" does is the component script's, tested with
    // the scripts.)
    void sharedCacheAlreadyRecorded()
    {
        const World world = makeWorld();
        const QString earlier = world.root + QLatin1String("/EarlierCache/");
        QVERIFY(Platform::Registry::setValue(QLatin1String(CacheKey), QStringLiteral("CACHEFOLDER"),
                                             earlier));
        const OrvanTest::ProgramRun run = install(world);
        QVERIFY2(run.exitCode == 0, qPrintable(run.output.right(3000)));

        const QList<Event> posted = events(run.output);
        const QStringList sequence = names(posted);
        const int shown = sequence.indexOf(QStringLiteral("installer.SharedCacheMessageShown"));
        const int closed = sequence.indexOf(QStringLiteral("installer.SharedCacheMessageClosed"));
        QVERIFY2(shown >= 0 && closed > shown, qPrintable(sequence.join(QLatin1Char(' '))));
        QCOMPARE(field(posted.at(closed), "messageBoxButton"), QStringLiteral("MESSAGEBOXBUTTON_YES"));
        QCOMPARE(registryText(CacheKey, "CACHEFOLDER"), earlier);
        QCOMPARE(field(find(posted, QStringLiteral("installer.InstallationFinished")), "sharedCachePath"),
                 earlier);
    }

    // Run again over its installation, the unattended installer stops at
    // the target's refusal at once and changes nothing; run again after an
    // install killed once it had recorded the shared cache, it finishes and
    // keeps that cache.
    void installedTwiceAndAfterAKill()
    {
        const World world = makeWorld();
        const OrvanTest::ProgramRun first = install(world);
        QVERIFY2(first.exitCode == 0, qPrintable(first.output.right(3000)));
        const QMap<QString, QByteArray> installed = contents(world.installation());

        const OrvanTest::ProgramRun second = OrvanTest::runProgram(world.installer,
            {QStringLiteral("Unattended=true"), QStringLiteral("TargetDir=") + world.target},
            telemetryEnvironment(world, m_gateway.port()), 60000);
        QVERIFY2(second.exitCode == 1, qPrintable(second.output.right(3000)));
        QVERIFY2(second.output.split(QLatin1Char('\n')).contains(QStringLiteral(
                     "The directory you selected already exists and contains an installation. "
                     "Choose a different target for installation.")),
                 qPrintable(second.output));
        QCOMPARE(contents(world.installation()), installed);
        QCOMPARE(registryText(CacheKey, "CACHEFOLDER"), world.sharedCache());

        if (QLatin1String(KILL_FIXTURE).isEmpty())
            QSKIP("The kill fixture is not built.");
        const World again = makeWorld();
        QProcessEnvironment killed = telemetryEnvironment(again, m_gateway.port());
        // The first shortcut is made after the cache folder was recorded.
        killed.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(KILL_FIXTURE));
        killed.insert(QStringLiteral("ORVAN_TEST_KILL_BEFORE_REMOVING"),
                      QStringLiteral("Orvan Online.lnk.lock"));
        killed.insert(QStringLiteral("ASAN_OPTIONS"), killed.value(QStringLiteral("ASAN_OPTIONS"))
                                                          + QLatin1String(":verify_asan_link_order=0"));
        const OrvanTest::ProgramRun interrupted = install(again, QStringList(), killed);
        QCOMPARE(interrupted.exitCode, -2);
        QCOMPARE(registryText(CacheKey, "CACHEFOLDER"), again.sharedCache());
        QVERIFY(!QFileInfo::exists(again.installation() + QLatin1String("/maintenancetool.exe")));

        const OrvanTest::ProgramRun rerun = install(again);
        QVERIFY2(rerun.exitCode == 0, qPrintable(rerun.output.right(3000)));
        const QList<Event> posted = events(rerun.output);
        QCOMPARE(field(find(posted, QStringLiteral("installer.SharedCacheMessageClosed")),
                       "messageBoxButton"), QStringLiteral("MESSAGEBOXBUTTON_YES"));
        QCOMPARE(registryText(CacheKey, "CACHEFOLDER"), again.sharedCache());
        QVERIFY(QFileInfo::exists(again.installation() + QLatin1String("/maintenancetool.exe")));
        QVERIFY(QFileInfo::exists(again.installation() + QLatin1String("/orvanlauncher")));
    }

    // A folder of the user's where the product would go: the unattended run
    // does not agree for the user to its being wiped with the uninstallation.
    // It ends with the question's text and writes nothing. Files by the
    // product's own names beside the user's, or a link by the note's name
    // alone, prove nothing: neither what is in the folder nor what a link
    // there leads to changes.
    void usersFolderIsRefused_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("link");
        QTest::newRow("saved games") << QString() << QByteArray() << false;
        QTest::newRow("empty note") << "maintenancetool.created" << QByteArray() << false;
        QTest::newRow("note beside the user's files") << "maintenancetool.created" << QByteArray("\n")
                                                      << false;
        QTest::newRow("short removal record") << "maintenancetool.uninstalling"
            << QByteArray("[General]\ndata=maintenancetool.dat\ntool=maintenancetool.exe\n"
                          "folder=.\nfiles=saves/slot1.sav, readme-mine.txt\n")
            << false;
        QTest::newRow("removal record naming the user's files") << "maintenancetool.uninstalling"
            << QByteArray("[General]\ndata=maintenancetool.dat\ntool=maintenancetool.exe\n"
                          "folder=.\nfiles=saves/slot1.sav, readme-mine.txt\nemptyFolders=@Invalid()\n")
            << false;
        QTest::newRow("note linked to a letter") << "maintenancetool.created" << QByteArray() << true;
    }
    void usersFolderIsRefused()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, content);
        QFETCH(bool, link);
        const World world = makeWorld();
        const QString letter = world.env.value(QStringLiteral("HOME")) + QLatin1String("/letter.txt");
        OrvanTest::writeFile(letter, "Dear user,\n");
        const QString planted = world.installation() + QLatin1Char('/') + name;
        if (link) {
            QVERIFY(QDir().mkpath(world.installation()));
            QVERIFY(QFile::link(letter, planted));
        } else {
            OrvanTest::writeFile(world.installation() + QLatin1String("/saves/slot1.sav"), "mine");
            OrvanTest::writeFile(world.installation() + QLatin1String("/readme-mine.txt"), "mine");
            // Planted later than the user's files were made.
            if (!name.isEmpty()) {
                OrvanTest::waitUntilLaterThan(world.installation() + QLatin1String("/readme-mine.txt"));
                OrvanTest::writeFile(planted, content);
            }
        }
        const QMap<QString, QByteArray> before = contents(world.target);
        const OrvanTest::ProgramRun run = install(world);
        QVERIFY2(run.exitCode == 1, qPrintable(run.output.right(3000)));
        QVERIFY2(run.output.split(QLatin1Char('\n')).contains(QStringLiteral(
                     "You have selected an existing, non-empty directory for installation.")),
                 qPrintable(run.output.right(3000)));
        QCOMPARE(contents(world.target), before);
        QCOMPARE(OrvanTest::readFile(letter), QByteArray("Dear user,\n"));
        QCOMPARE(shortcutFiles(world), QStringList());
        QCOMPARE(Platform::Registry::subKeys(QStringLiteral(
                     "HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall")),
                 QStringList());
        QVERIFY(!hasRegistryValue(CacheKey, "CACHEFOLDER"));
    }

    // A control script of the caller's that answers no box: the question
    // asked during the run ends it with its text, and the run rolls back.
    void unansweredQuestionEndsTheRun()
    {
        const World world = makeWorld();
        const QString earlier = world.root + QLatin1String("/EarlierCache/");
        QVERIFY(Platform::Registry::setValue(QLatin1String(CacheKey), QStringLiteral("CACHEFOLDER"),
                                             earlier));
        const QString script = world.root + QLatin1String("/clickthrough.qs");
        OrvanTest::writeFile(script,
            "function Controller() {}\n"
            "Controller.prototype.CustomIntroductionPageCallback = function() {\n"
            "    gui.clickButton(buttons.CommitButton);\n"
            "}\n"
            "Controller.prototype.LicenseAgreementPageCallback = function() {\n"
            "    gui.currentPageWidget().AcceptLicenseRadioButton.checked = true;\n"
            "    gui.clickButton(buttons.NextButton);\n"
            "}\n"
            "Controller.prototype.FinishedPageCallback = function() {\n"
            "    gui.clickButton(buttons.FinishButton);\n"
            "}\n");
        const OrvanTest::ProgramRun run = OrvanTest::runProgram(world.installer,
            {QStringLiteral("--script"), script, QStringLiteral("TargetDir=") + world.target},
            telemetryEnvironment(world, m_gateway.port()), 60000);
        QVERIFY2(run.exitCode == 1, qPrintable(run.output.right(3000)));
        QVERIFY2(run.output.split(QLatin1Char('\n')).contains(QStringLiteral(
                     "Orvan Online already keeps its game files in %1. Keep using that folder?")
                         .arg(earlier)),
                 qPrintable(run.output));
        QCOMPARE(registryText(CacheKey, "CACHEFOLDER"), earlier);
        QVERIFY(!QFileInfo::exists(world.installation() + QLatin1String("/orvanlauncher")));
        QCOMPARE(shortcuts(world), QStringList());
    }

    // A client archive beside the installer seeds the shared cache.
    void providedClientArchive()
    {
        const World world = makeWorld();
        const QString client = world.root + QLatin1String("/client");
        OrvanTest::writeFile(client + QLatin1String("/bin64/orvanclient.exe"), "client program");
        OrvanTest::writeFile(client + QLatin1String("/index.bin"), QByteArray(4096, 'i'));
        const QString archive = world.installerDir + QLatin1String("/OrvanResources.7z");
        QCOMPARE(makeArchive(client, archive), archive);

        const OrvanTest::ProgramRun run = install(world);
        QVERIFY2(run.exitCode == 0, qPrintable(run.output.right(3000)));
        QVERIFY(names(events(run.output)).contains(QStringLiteral("installer.ProvidedClientFound")));
        QCOMPARE(OrvanTest::readFile(world.sharedCache() + QLatin1String("bin64/orvanclient.exe")),
                 QByteArray("client program"));
        QCOMPARE(OrvanTest::readFile(world.sharedCache() + QLatin1String("index.bin")),
                 QByteArray(4096, 'i'));
    }

    // No gateway listening and a webhook that never answers: the install
    // still ends, after the Post operation's time limit.
    void unreachablePeers()
    {
        const World world = makeWorld();
        m_gateway.stop();
        const int closedPort = m_gateway.port();
        m_webhook.stop();
        QVERIFY(m_webhook.start(m_work.filePath(QStringLiteral("webhook.jsonl")), 200, QString(),
                                QString(), QStringLiteral("/installed")));
        QProcessEnvironment env = telemetryEnvironment(world, closedPort);
        env.insert(QStringLiteral("ORVAN_POST_TIMEOUT_MS"), QStringLiteral("1500"));
        const OrvanTest::ProgramRun run = install(world, QStringList(), env);
        QVERIFY2(run.exitCode == 0, qPrintable(run.output.right(3000)));
        QCOMPARE(m_webhook.count(), 1);
        QVERIFY(run.output.contains(QLatin1String("Failed to send HTTP POST")));
        QVERIFY(QFileInfo::exists(world.installation() + QLatin1String("/orvanlauncher")));
        QCOMPARE(registryText(CacheKey, "CACHEFOLDER"), world.sharedCache());
    }

    // A damaged client archive fails the installation: the unattended run
    // gives up its retries of the step, and everything rolls back.
    void damagedClientArchive()
    {
        const World world = makeWorld();
        const QString client = world.root + QLatin1String("/client");
        OrvanTest::writeFile(client + QLatin1String("/index.bin"), QByteArray(65536, 'x'));
        const QString archive = world.installerDir + QLatin1String("/OrvanResources.7z");
        QCOMPARE(makeArchive(client, archive), archive);
        QByteArray bytes = OrvanTest::readFile(archive);
        for (int i = 40; i < bytes.size() - 64; i += 7)
            bytes[i] = char(bytes.at(i) ^ 0x5a);
        OrvanTest::writeFile(archive, bytes);

        const OrvanTest::ProgramRun run = install(world);
        QVERIFY2(run.exitCode == 1, qPrintable(run.output.right(3000)));
        const QList<Event> posted = events(run.output);
        const QStringList sequence = names(posted);
        for (const char *name : {"ProvidedClientFound", "ErrorEncountered",
                                 "InstallationFailed", "FailedPageDisplayed"}) {
            QVERIFY2(sequence.contains(QLatin1String("installer.") + QLatin1String(name)), name);
        }
        QVERIFY(!sequence.contains(QStringLiteral("installer.InstallationFinished")));
        QVERIFY(!sequence.contains(QStringLiteral("installer.InstallationInterrupted")));
        QCOMPARE(sequence.count(QStringLiteral("installer.ShutDown")), 1);
        QCOMPARE(field(posted.last(), "page"), QStringLiteral("PAGE_FAILED"));
        QCOMPARE(field(posted.last(), "state"), QStringLiteral("STATE_INSTALLATION_FAILED"));

        QVERIFY(!hasRegistryValue(CacheKey, "CACHEFOLDER"));
        QVERIFY(!hasRegistryValue(LauncherKey, "InstallerProvider"));
        QVERIFY(!QFileInfo::exists(world.installation() + QLatin1String("/orvanlauncher")));
        QCOMPARE(shortcuts(world), QStringList());
    }

    // The same failure ends the same way in the demo and in the shipped
    // package: a disk that fills up under the install fails it (nobody
    // cancelled it), the failed step's error is the last line on standard
    // error, and the install is rolled back.
    void fullDiskFailsWithTheReason_data()
    {
        QTest::addColumn<bool>("demo");
        QTest::newRow("demo") << true;
        QTest::newRow("OrvanSetup") << false;
    }
    void fullDiskFailsWithTheReason()
    {
        QFETCH(bool, demo);
        World world = makeWorld();
        const QString disk = world.root + QLatin1String("/disk");
        FullDisk full(disk, 4096); // room for one small file
        if (!full.mounted())
            QSKIP("A small disk needs a tmpfs, which only root can mount.");
        world.target = disk + QLatin1String("/Orvan Online");
        OrvanTest::ProgramRun run;
        if (demo) {
            const QString setup = OrvanTest::binaryPath(QStringLiteral("demo/setuphost"));
            if (!QFileInfo::exists(OrvanTest::binaryPath(QStringLiteral("demo/installer.dat"))))
                QSKIP("The demo installer is not assembled in this build.");
            QProcessEnvironment env = world.env;
            env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
            run = OrvanTest::runProgram(setup,
                {QStringLiteral("--verbose"), QStringLiteral("--script"),
                 OrvanTest::sourcePath(QStringLiteral("demo/control/install.qs")),
                 QStringLiteral("TargetDir=") + world.target},
                env, 240000, OrvanTest::Channels::Separate);
        } else {
            run = OrvanTest::runProgram(world.installer,
                {QStringLiteral("--verbose"), QStringLiteral("Unattended=true"),
                 QStringLiteral("TargetDir=") + world.target},
                telemetryEnvironment(world, m_gateway.port()), 240000, OrvanTest::Channels::Separate);
        }
        const QString all = run.output + run.errors;
        QVERIFY2(run.exitCode == 1, qPrintable(all.right(3000)));
        QVERIFY2(all.contains(QLatin1String("Giving up the automatic retries of installationErrorWithRetry")),
                 qPrintable(all.right(3000)));
        // The reason is the text of the run's error box.
        const QString reason = run.errors.trimmed().section(QLatin1Char('\n'), -1);
        QVERIFY2(!reason.isEmpty(), qPrintable(all.right(3000)));
        const QString box = QStringLiteral("Created critical message box \"installationError\": \"Error\", \"%1\"")
                                .arg(QString(reason).replace(QLatin1Char('"'), QLatin1String("\\\"")));
        QVERIFY2(all.contains(box), qPrintable(reason + QLatin1Char('\n') + all.right(3000)));
        QStringList files;
        QDirIterator it(disk, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
        while (it.hasNext())
            files << it.next();
        QVERIFY2(files.isEmpty(), qPrintable(files.join(QLatin1Char(' '))));
    }

    // A control script that closes the wizard on its first page, while the
    // page is entered and before the window was shown: the program ends as
    // cancelled instead of showing the closed wizard and waiting for ever.
    void wizardClosedByScriptAtStart()
    {
        const World world = makeWorld();
        const QString script = world.root + QLatin1String("/closeatstart.qs");
        OrvanTest::writeFile(script,
            "function Controller() {}\n"
            "Controller.prototype.CustomIntroductionPageCallback = function() {\n"
            "    gui.cancelButtonClicked();\n"
            "}\n");
        const OrvanTest::ProgramRun run = OrvanTest::runProgram(world.installer,
            {QStringLiteral("--verbose"), QStringLiteral("--script"), script,
             QStringLiteral("TargetDir=") + world.target},
            telemetryEnvironment(world, m_gateway.port()));
        QVERIFY2(run.exitCode == 3, qPrintable(run.output.right(3000)));
        QVERIFY(!QFileInfo::exists(world.installation()));
    }

    // Killed at a sample of its file-system calls and at each of its last
    // ones, an install or uninstall of the package is finished by running
    // the installer or the tool again, and then nothing of the product is
    // left (an unfinished copy of a shortcut neither).
    void killedAtAnyCall_data()
    {
        OrvanTest::KillPoints::addRows(KillPoints, LastInstallKillCalls, LastUninstallKillCalls);
    }
    void killedAtAnyCall()
    {
        QFETCH(bool, uninstalling);
        QFETCH(int, point);
        const QString failure = OrvanTest::KillPoints::row(
            [this](const QString &) { return killPoints(makeWorld()); }, uninstalling, point, KillPoints);
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
    }

    // A target that cannot be made fails the run: the error is reported on
    // the installation page, and the last page counts as a failed one.
    void targetCannotBeMade()
    {
        World world = makeWorld();
        OrvanTest::writeFile(world.root + QLatin1String("/file"), "not a folder");
        world.target = world.root + QLatin1String("/file/Orvan Online");
        const OrvanTest::ProgramRun run = install(world);
        QVERIFY2(run.exitCode == 1, qPrintable(run.output.right(3000)));
        const QList<Event> posted = events(run.output);
        const QStringList sequence = names(posted);
        const Event error = find(posted, QStringLiteral("installer.ErrorEncountered"));
        QCOMPARE(field(error, "code"), QStringLiteral("ERRORCODE_QT_STATUS_FAILURE"));
        QCOMPARE(field(error, "page"), QStringLiteral("PAGE_EXECUTION"));
        QCOMPARE(field(error, "redistVersion"), QStringLiteral("REDISTVERSION_NONE"));
        QVERIFY(sequence.contains(QStringLiteral("installer.InstallationFailed")));
        QVERIFY(sequence.contains(QStringLiteral("installer.FailedPageDisplayed")));
        QVERIFY(!sequence.contains(QStringLiteral("installer.InstallationFinished")));
        QCOMPARE(sequence.count(QStringLiteral("installer.ShutDown")), 1);
        QCOMPARE(field(posted.last(), "page"), QStringLiteral("PAGE_FAILED"));
        QCOMPARE(field(posted.last(), "state"), QStringLiteral("STATE_INSTALLATION_FAILED"));
    }
};

ORVAN_TEST_MAIN(tst_Installer)
#include "tst_installer.moc"
