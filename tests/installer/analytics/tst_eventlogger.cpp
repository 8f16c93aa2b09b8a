/*
 * Drives the EventLogger singleton against a loopback HTTPS peer and checks what arrives there. A
 * posting test points the telemetry hosts and port at a peer with initializeFor, fires an event,
 * waits until the peer has counted the request, then reads back its path, headers and body. The
 * logger, the environment variables, the captured log and the recorded requests of m_peer are
 * shared by the tests, so their order matters. The first ones need a logger that is not yet
 * initialized, and postsEnvelopeAsJson expects to make the first post. The last two tests use
 * peers that leave requests unanswered, to check waiting and teardown.
 */
#include "analyticstest.h"

#include "analytics/eventlogger.h"
#include "analytics/httpthreadcontroller.h"
#include "foundation/loggingutils.h"
#include "registry/registry.h"

#include "orvan_launcher/installer.pb.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QScopedPointer>
#include <QTemporaryDir>

using namespace AnalyticsTest;
using Korvex::EventLogger;

namespace {

// Milliseconds. The QTRY macros go on as soon as their condition holds, so a passing run does not
// spend this time.
const int Timeout = 60000;
const char Prefix[] = "type.maker.test";
// Lower case here but upper case in the file name that initTestCase sets, so the identity test
// also shows that letter case does not matter.
const char JourneyInName[] = "6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b";

// Gives the four variables one host, so whichever region and build type a test picks, its posts
// reach the loopback peer. This also replaces the separate host names left behind by gatewayUrl.
void setAllHosts(const QByteArray &host)
{
    for (const char *name : { "ORVAN_TELEMETRY_HOST_LIVE_WORLD", "ORVAN_TELEMETRY_HOST_LIVE_CHINA",
                              "ORVAN_TELEMETRY_HOST_DEV_WORLD", "ORVAN_TELEMETRY_HOST_DEV_CHINA" }) {
        qputenv(name, host);
    }
}

// Protobuf's JSON form writes bytes fields as base64, so raw ids pass through here before
// comparison. A 16-byte id becomes 24 characters ending in "==".
QString b64(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.toBase64());
}

// Picks requests by exact path and keeps their recorded order. One peer receives both the gateway
// post and its copy, and a test cannot rely on which arrives first.
QList<QJsonObject> requestsTo(const SinkPeer &peer, const QString &path)
{
    QList<QJsonObject> result;
    for (const QJsonObject &request : peer.requests()) {
        if (request.value(QLatin1String("path")).toString() == path)
            result << request;
    }
    return result;
}

} // namespace

// Qt Test runs the private slots in the order they are declared here. Moving an initializing test
// above identity or eventBeforeInitialize breaks those two, and a post to m_peer before
// postsEnvelopeAsJson upsets its count of 1.
class tst_EventLogger : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void journeyFromFileName_data();
    void journeyFromFileName();
    void identity();
    void eventBeforeInitialize();
    void gatewayUrl_data();
    void gatewayUrl();
    void postsEnvelopeAsJson();
    void startedCarriesMachineDescription();
    void providerAndChina();
    void telemetryEndpointCopy();
    void protoMessagesCopy();
    void shutDownWaitsForPendingPosts();
    void controllerDestroyedWithPostInFlight();

private:
    // The defaults 1 and 1 show up in the envelope as REGION_WORLD and BUILDTYPE_RELEASE. With
    // hasProvider false the provider text stays empty.
    void initializeFor(const SinkPeer &peer, int region = 1, int buildType = 1,
                       bool hasProvider = false, const QString &provider = QString());

    // Declared before m_peer and therefore destroyed after it, so the folder with the certificate
    // and the record file outlasts the peer.
    QTemporaryDir m_dir;
    QString m_cert;
    QString m_key;
    // Serves most of the posting tests and collects their requests in gateway.jsonl. Tests either
    // compare with a count taken beforehand or remove that file to count from zero.
    SinkPeer m_peer;
};

void tst_EventLogger::initTestCase()
{
    // Capture starts before the logger is first used, because identity looks back for the lines
    // about the journey.
    MessageLog::install();
    QVERIFY(m_dir.isValid());
    // Fills in the two paths that the peer needs on the next line. The CA list it sets is
    // process-wide, so the later peers can reuse the same certificate and key.
    QVERIFY(makeTrustedCertificate(m_dir.path(), &m_cert, &m_key));
    QVERIFY(m_peer.start(m_dir.filePath(QStringLiteral("gateway.jsonl")), 200, m_cert, m_key));
    qputenv("ORVAN_TELEMETRY_TYPE_URL_PREFIX", Prefix);
    // Set before any test asks for the logger, so that its journey can come from this name.
    Korvex::setInstallerFileName(QStringLiteral("/downloads/OrvanSetup_%1.exe")
                                     .arg(QString::fromLatin1(JourneyInName).toUpper()));
}

void tst_EventLogger::journeyFromFileName_data()
{
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QString>("journey");
    const QString uuid = QStringLiteral("6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b");
    QTest::newRow("upper case") << QStringLiteral("Setup_6F1C2A3B-4D5E-4F60-8A7B-9C0D1E2F3A4B.exe") << uuid;
    // 37 characters with no separator before the uuid: the match may begin right after another
    // letter.
    QTest::newRow("lower case") << QStringLiteral("x") + uuid << uuid;
    QTest::newRow("exactly 36") << uuid << uuid;
    // One character short of a uuid, so there is nothing to find.
    QTest::newRow("35 characters") << uuid.left(35) << QString();
    // The third group starts with 3, the version digit, where a version 4 uuid has 4.
    QTest::newRow("not version 4") << QStringLiteral("Setup_6f1c2a3b-4d5e-3f60-8a7b-9c0d1e2f3a4b.exe") << QString();
    // The fourth group starts with c, binary 1100. The accepted variant has the top bits 10, which
    // means 8, 9, a or b.
    QTest::newRow("bad variant") << QStringLiteral("Setup_6f1c2a3b-4d5e-4f60-ca7b-9c0d1e2f3a4b.exe") << QString();
    // Both uuids are valid version 4 ones, so the leftmost wins.
    QTest::newRow("first of two")
        << QStringLiteral("a_11111111-2222-4333-9444-555555555555_6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b")
        << QStringLiteral("11111111-2222-4333-9444-555555555555");
    // At 41 characters the name is long enough to hold a uuid, so the empty result comes from its
    // content and not from its length.
    QTest::newRow("long without uuid") << QStringLiteral("OrvanOnlineInstallerWithAVeryLongName.exe") << QString();
}

void tst_EventLogger::journeyFromFileName()
{
    QFETCH(QString, fileName);
    QFETCH(QString, journey);
    const QUuid found = EventLogger::journeyFromFileName(fileName);
    // A null QUuid would print as zeros, so it is turned into an empty string to match the rows
    // that expect no journey. toString gives lower case, which is why the upper case row expects
    // lower case too.
    QCOMPARE(found.isNull() ? QString() : found.toString(QUuid::WithoutBraces), journey);
}

void tst_EventLogger::identity()
{
    EventLogger *logger = EventLogger::instance();
    QCOMPARE(EventLogger::instance(), logger);

    const QUuid journey(QString::fromLatin1(JourneyInName));
    // The 16 bytes in the order of the text: 6f 1c 2a 3b, then 4d 5e and so on.
    QCOMPARE(logger->journey(), journey.toRfc4122());
    QCOMPARE(Korvex::journeyId(), journey);
    QVERIFY(MessageLog::contains(QStringLiteral("JourneyId found in filename:")));
    // The quotes belong to the expected text, since QDebug puts them around a QString.
    QVERIFY(MessageLog::contains(QStringLiteral("JourneyId (base64): \"%1\"")
                                     .arg(b64(journey.toRfc4122()))));

    // An MD5 digest is 16 bytes long; the envelope carries it as md5Session.
    QCOMPARE(logger->sessionDigest().size(), 16);
    // Reads the Windows machine id independently of the logger, which must report the same uuid as
    // RFC 4122 bytes.
    const QString machine = Platform::Registry::value(
        QStringLiteral("HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Cryptography"),
        QStringLiteral("MachineGuid")).toString();
    QCOMPARE(logger->operatingSystemUuid(), QUuid(machine).toRfc4122());
    QCOMPARE(logger->operatingSystemUuid().size(), 16);
    QVERIFY(logger->controller());
    // Holds just because no earlier test calls initialize. The controller, by contrast, already
    // exists at this point.
    QVERIFY(!logger->isInitialized());
}

void tst_EventLogger::eventBeforeInitialize()
{
    // Clears older lines so that the warning found below comes from this event. Its "warning: "
    // prefix is added by MessageLog, so the check covers the message level as well.
    MessageLog::clear();
    EventLogger::instance()->installerEulaAccepted();
    QVERIFY(MessageLog::contains(QStringLiteral("warning: framework | EventLogger::sendAllocatedEvent | not initialized")));
    // Nothing was kept for later: the first post of the next test is its own.
}

void tst_EventLogger::gatewayUrl_data()
{
    QTest::addColumn<int>("region");
    QTest::addColumn<int>("buildType");
    QTest::addColumn<QString>("host");
    // Region 2 selects the China hosts and build type 3 the dev hosts. The other values used here,
    // including 0 for both, lead to the world and live ones.
    QTest::newRow("unspecified") << 0 << 0 << "live-world.test";
    QTest::newRow("world release") << 1 << 1 << "live-world.test";
    QTest::newRow("world beta") << 1 << 2 << "live-world.test";
    QTest::newRow("world dev") << 1 << 3 << "dev-world.test";
    QTest::newRow("china release") << 2 << 1 << "live-china.test";
    QTest::newRow("china dev") << 2 << 3 << "dev-china.test";
}

void tst_EventLogger::gatewayUrl()
{
    QFETCH(int, region);
    QFETCH(int, buildType);
    QFETCH(QString, host);
    // Four different names, so the resulting URL reveals which variable was used. Nothing is
    // posted, so the names need not resolve.
    qputenv("ORVAN_TELEMETRY_HOST_LIVE_WORLD", "live-world.test");
    qputenv("ORVAN_TELEMETRY_HOST_LIVE_CHINA", "live-china.test");
    qputenv("ORVAN_TELEMETRY_HOST_DEV_WORLD", "dev-world.test");
    qputenv("ORVAN_TELEMETRY_HOST_DEV_CHINA", "dev-china.test");
    // Without the variable the port is 8081. initializeFor sets it again for the tests that post.
    qunsetenv("ORVAN_TELEMETRY_PORT");
    // Runs once per row on the same singleton, so a later call has to replace the URL of an
    // earlier one.
    EventLogger::instance()->initialize(region, QStringLiteral("1.0"), buildType, false, QString());
    QCOMPARE(EventLogger::instance()->gatewayUrl(),
             QStringLiteral("https://%1:8081/v1/event/publish").arg(host));
}

void tst_EventLogger::initializeFor(const SinkPeer &peer, int region, int buildType,
                                    bool hasProvider, const QString &provider)
{
    // The environment is written before initialize so that the gateway URL leads to this peer. The
    // host has to be a name that the test certificate covers, and localhost is one.
    setAllHosts("localhost");
    qputenv("ORVAN_TELEMETRY_PORT", QByteArray::number(peer.port()));
    EventLogger::instance()->initialize(region, QStringLiteral("6.4.10"), buildType, hasProvider,
                                        provider);
}

void tst_EventLogger::postsEnvelopeAsJson()
{
    initializeFor(m_peer);
    EventLogger *logger = EventLogger::instance();
    QCOMPARE(logger->gatewayUrl(),
             QStringLiteral("https://localhost:%1/v1/event/publish").arg(m_peer.port()));
    logger->installerInstallationStarted(QStringLiteral("C:/Games/Orvan"), 1);
    // The post is made asynchronously, so the test waits for the peer. The absolute count of 1
    // also proves that the event sent before initialization was dropped.
    QTRY_COMPARE_WITH_TIMEOUT(m_peer.count(), 1, Timeout);

    const QJsonObject request = m_peer.requests().first();
    QCOMPARE(request.value(QLatin1String("method")).toString(), QStringLiteral("POST"));
    QCOMPARE(request.value(QLatin1String("path")).toString(), QStringLiteral("/v1/event/publish"));
    QCOMPARE(SinkPeer::header(request, "content-type"), QStringLiteral("application/json"));
    // The gateway always gets the compact form.
    QVERIFY(!SinkPeer::body(request).contains('\n'));

    const QJsonObject envelope = SinkPeer::jsonBody(request);
    QStringList keys = envelope.keys();
    // QJsonObject returns its keys sorted, so the order is fixed. Comparing the whole list also
    // shows that unset envelope fields are left out.
    QCOMPARE(keys, QStringList({ QStringLiteral("occurred"), QStringLiteral("payload"),
                                 QStringLiteral("tenant") }));
    // The tenant follows the region: this one for region 1, "Ambrel" for region 2 in
    // providerAndChina.
    QCOMPARE(envelope.value(QLatin1String("tenant")).toString(), QStringLiteral("Solvane"));
    QVERIFY(QDateTime::fromString(envelope.value(QLatin1String("occurred")).toString(),
                                  Qt::ISODateWithMs).isValid());

    const QJsonObject payload = envelope.value(QLatin1String("payload")).toObject();
    // The type is the prefix from the environment, a slash and the full protobuf message name.
    QCOMPARE(payload.value(QLatin1String("@type")).toString(),
             QStringLiteral("%1/orvan_launcher.installer.InstallationStarted").arg(QLatin1String(Prefix)));
    QCOMPARE(payload.value(QLatin1String("installPath")).toString(), QStringLiteral("C:/Games/Orvan"));
    // The 1 passed to the event comes out as the name of the enum value, not as a number.
    QCOMPARE(payload.value(QLatin1String("redistVersion")).toString(), QStringLiteral("REDISTVERSION_NONE"));

    const QJsonObject metadata = payload.value(QLatin1String("eventMetadata")).toObject();
    QCOMPARE(metadata.value(QLatin1String("md5Session")).toString(), b64(logger->sessionDigest()));
    QCOMPARE(metadata.value(QLatin1String("operatingSystemUuid")).toString(),
             b64(logger->operatingSystemUuid()));
    QCOMPARE(metadata.value(QLatin1String("journey")).toString(), b64(logger->journey()));
    const QJsonObject application = metadata.value(QLatin1String("application")).toObject();
    // Compared as a whole object, so an additional field would fail the test too.
    // noInstallerProvider is true because initializeFor passed no provider.
    QCOMPARE(application, QJsonObject({ { QLatin1String("version"), QLatin1String("6.4.10") },
                                        { QLatin1String("buildType"), QLatin1String("BUILDTYPE_RELEASE") },
                                        { QLatin1String("region"), QLatin1String("REGION_WORLD") },
                                        { QLatin1String("noInstallerProvider"), true } }));
}

// Both programs describe the machine in their Started events.
void tst_EventLogger::startedCarriesMachineDescription()
{
    // Requests from earlier tests are still recorded, so the new one is recognized by the count
    // growing by one and is then the last in the list.
    const int before = m_peer.count();
    initializeFor(m_peer);
    EventLogger::instance()->installerStarted(QStringLiteral("Orvan"), 5);
    QTRY_COMPARE_WITH_TIMEOUT(m_peer.count(), before + 1, Timeout);

    const QJsonObject payload = SinkPeer::jsonBody(m_peer.requests().last())
                                    .value(QLatin1String("payload")).toObject();
    QCOMPARE(payload.value(QLatin1String("@type")).toString(),
             QStringLiteral("%1/orvan_launcher.installer.Started").arg(QLatin1String(Prefix)));
    const QJsonObject system = payload.value(QLatin1String("systemInformation")).toObject();
    // The contents differ from machine to machine, so the test asks just for a non-empty object.
    QVERIFY2(!system.isEmpty(), "no machine description in the Started event");
}

void tst_EventLogger::providerAndChina()
{
    const int before = m_peer.count();
    // China and dev would select another host variable, but all four hold localhost, so the post
    // still reaches m_peer.
    initializeFor(m_peer, 2, 3, true, QStringLiteral("partner"));
    EventLogger::instance()->installerPreparationFinished(42);
    QTRY_COMPARE_WITH_TIMEOUT(m_peer.count(), before + 1, Timeout);

    const QJsonObject envelope = SinkPeer::jsonBody(m_peer.requests().last());
    QCOMPARE(envelope.value(QLatin1String("tenant")).toString(), QStringLiteral("Ambrel"));
    const QJsonObject payload = envelope.value(QLatin1String("payload")).toObject();
    // toInt gives 0 for a JSON string, so this also shows that the duration is sent as a number.
    QCOMPARE(payload.value(QLatin1String("duration")).toInt(), 42);
    const QJsonObject application = payload.value(QLatin1String("eventMetadata")).toObject()
                                        .value(QLatin1String("application")).toObject();
    QCOMPARE(application.value(QLatin1String("installerProvider")).toString(), QStringLiteral("partner"));
    // A named provider takes the place of the noInstallerProvider flag; the two do not appear
    // together.
    QVERIFY(!application.contains(QLatin1String("noInstallerProvider")));
    QCOMPARE(application.value(QLatin1String("region")).toString(), QStringLiteral("REGION_CHINA"));
    QCOMPARE(application.value(QLatin1String("buildType")).toString(), QStringLiteral("BUILDTYPE_DEV"));
}

void tst_EventLogger::telemetryEndpointCopy()
{
    initializeFor(m_peer);
    EventLogger *logger = EventLogger::instance();
    const QString gatewayPath = QStringLiteral("/v1/event/publish");
    const QString copyPath = QStringLiteral("/copy");

    // The same address as the gateway: one post only. The next event's post
    // shows that no second one was on its way.
    Korvex::setTelemetryEndpoint(logger->gatewayUrl());
    int before = m_peer.count();
    logger->installerEulaAccepted();
    QTRY_COMPARE_WITH_TIMEOUT(m_peer.count(), before + 1, Timeout);

    // Same peer but another path, which is enough to count as a different address and lets
    // requestsTo tell the two posts apart.
    const QString copy = QStringLiteral("https://localhost:%1%2").arg(m_peer.port()).arg(copyPath);
    Korvex::setTelemetryEndpoint(copy);
    for (bool verbose : { false, true }) {
        Korvex::setVerbose(verbose);
        // Removing the record makes the peer count from zero, so the 2 awaited below is one
        // gateway post plus one copy.
        QFile::remove(m_dir.filePath(QStringLiteral("gateway.jsonl")));
        // Both values are zero on purpose. Protobuf's JSON output omits fields at their default
        // value unless told otherwise, so timeDisplayed and messageBoxButton appear just in the
        // verbose copy.
        logger->installerSharedCacheMessageClosed(0, 0);
        QTRY_COMPARE_WITH_TIMEOUT(m_peer.count(), 2, Timeout);
        const QList<QJsonObject> toGateway = requestsTo(m_peer, gatewayPath);
        const QList<QJsonObject> toCopy = requestsTo(m_peer, copyPath);
        QCOMPARE(toGateway.count(), 1);
        QCOMPARE(toCopy.count(), 1);
        QCOMPARE(SinkPeer::header(toCopy.first(), "content-type"), QStringLiteral("application/json"));

        const QByteArray gatewayBody = SinkPeer::body(toGateway.first());
        const QByteArray copyBody = SinkPeer::body(toCopy.first());
        // Checked in both rounds: verbose changes the copy, while the gateway body stays compact
        // and without default fields.
        QVERIFY(!gatewayBody.contains('\n'));
        QVERIFY(!gatewayBody.contains("timeDisplayed"));
        QCOMPARE(copyBody.contains('\n'), verbose);
        const QJsonObject payload = SinkPeer::jsonBody(toCopy.first())
                                        .value(QLatin1String("payload")).toObject();
        QCOMPARE(payload.contains(QLatin1String("timeDisplayed")), verbose);
        QCOMPARE(payload.contains(QLatin1String("messageBoxButton")), verbose);
    }
    // Verbose and the endpoint are process-wide. Left set, the endpoint would add a second post to
    // each event of the later tests and upset their counts.
    Korvex::setVerbose(false);
    Korvex::setTelemetryEndpoint(QString());
}

void tst_EventLogger::protoMessagesCopy()
{
    initializeFor(m_peer);
    const QString protoPath = QStringLiteral("/proto");
    Korvex::setProtoMessagesEndpoint(
        QStringLiteral("https://localhost:%1%2").arg(m_peer.port()).arg(protoPath));
    QFile::remove(m_dir.filePath(QStringLiteral("gateway.jsonl")));
    EventLogger::instance()->installerAnalyticsMessageSent(QStringLiteral("page | intro"));
    // Two requests from one event: JSON to the gateway and the binary form to the extra endpoint.
    QTRY_COMPARE_WITH_TIMEOUT(m_peer.count(), 2, Timeout);
    // Cleared before the detailed checks, so a failure among them does not leave the endpoint set
    // for later tests.
    Korvex::setProtoMessagesEndpoint(QString());

    const QList<QJsonObject> binary = requestsTo(m_peer, protoPath);
    QCOMPARE(binary.count(), 1);
    QCOMPARE(SinkPeer::header(binary.first(), "content-type"), QStringLiteral("application/x-protobuf"));
    orvan_launcher::installer::Event envelope;
    QVERIFY(envelope.ParseFromString(SinkPeer::body(binary.first()).toStdString()));
    const QString expectedType =
        QStringLiteral("%1/orvan_launcher.installer.AnalyticsMessageSent").arg(QLatin1String(Prefix));
    QCOMPARE(QString::fromStdString(envelope.payload().type_url()), expectedType);
    QCOMPARE(QString::fromStdString(envelope.tenant()), QStringLiteral("Solvane"));
    QVERIFY(envelope.has_occurred());
    // The fields checked here and below stay unset, which matches the three keys of the JSON
    // envelope: occurred, payload and tenant.
    QVERIFY(!envelope.has_received());
    QVERIFY(!envelope.has_ip_address());
    QVERIFY(envelope.uuid().empty());
    QVERIFY(envelope.journey().empty());
    orvan_launcher::installer::AnalyticsMessageSent sent;
    // UnpackTo compares the message name after the last slash of the type URL and returns false on
    // a mismatch, so the custom prefix does not get in its way.
    QVERIFY(envelope.payload().UnpackTo(&sent));
    QCOMPARE(QString::fromStdString(sent.message()), QStringLiteral("page | intro"));

    const QJsonObject json = SinkPeer::jsonBody(requestsTo(m_peer, QStringLiteral("/v1/event/publish")).first());
    QCOMPARE(json.value(QLatin1String("payload")).toObject().value(QLatin1String("@type")).toString(),
             expectedType);
}

void tst_EventLogger::shutDownWaitsForPendingPosts()
{
    const QString path = QStringLiteral("/v1/event/publish");
    // On the heap so that the test can destroy the peer midway and see the held posts fail. The
    // last argument of start names the path whose requests stay unanswered.
    QScopedPointer<SinkPeer> holding(new SinkPeer);
    QVERIFY(holding->start(m_dir.filePath(QStringLiteral("holding.jsonl")), 200, m_cert, m_key, path));
    initializeFor(*holding);
    EventLogger *logger = EventLogger::instance();
    Korvex::HttpThreadController *controller = logger->controller();

    MessageLog::clear();
    logger->installerShutDown(10, 1, true);
    QVERIFY(MessageLog::contains(QStringLiteral("framework | EventLogger::installerShutDown | 10 | 1 | true")));
    // The first post has to reach the peer before the second call, so that it is certainly in
    // flight when that call begins to wait.
    QTRY_COMPARE_WITH_TIMEOUT(holding->count(), 1, Timeout);

    // The first post is held unanswered, so the second ShutDown takes the
    // extra wait.
    qputenv("ORVAN_TELEMETRY_SHUTDOWN_WAIT_MS", "400");
    QElapsedTimer timer;
    timer.start();
    logger->uninstallerShutDown(6, 2, false);
    // Just a lower bound, since a slow machine may take longer. With no answer coming, the call
    // has to use up the full 400 ms.
    QVERIFY2(timer.elapsed() >= 400, qPrintable(QString::number(timer.elapsed())));
    qunsetenv("ORVAN_TELEMETRY_SHUTDOWN_WAIT_MS");
    QTRY_COMPARE_WITH_TIMEOUT(holding->count(), 2, Timeout);

    QStringList types;
    for (const QJsonObject &request : holding->requests()) {
        const QJsonObject payload = SinkPeer::jsonBody(request).value(QLatin1String("payload")).toObject();
        const QString type = payload.value(QLatin1String("@type")).toString();
        types << type.mid(type.lastIndexOf(QLatin1Char('/')) + 1);
        // "uninstaller.ShutDown" also ends in "installer.ShutDown", so the second condition is
        // needed to keep the uninstaller's event out of this branch.
        if (type.endsWith(QLatin1String("installer.ShutDown"))
                && !type.endsWith(QLatin1String("uninstaller.ShutDown"))) {
            QCOMPARE(payload.value(QLatin1String("page")).toString(), QStringLiteral("PAGE_FINISHED"));
            QCOMPARE(payload.value(QLatin1String("state")).toString(), QStringLiteral("STATE_INSTALLED"));
            QCOMPARE(payload.value(QLatin1String("finishButton")).toBool(), true);
        } else {
            // The two programs number their pages and states separately: 10 was passed for the
            // installer and 6 here, and both mean PAGE_FINISHED.
            QCOMPARE(payload.value(QLatin1String("page")).toString(), QStringLiteral("PAGE_FINISHED"));
            QCOMPARE(payload.value(QLatin1String("state")).toString(),
                     QStringLiteral("STATE_UNINSTALLATION_FAILED"));
            QVERIFY(!payload.contains(QLatin1String("finishButton")));
        }
    }
    // Sorted because the order in which the two posts are recorded does not matter.
    types.sort();
    QCOMPARE(types, QStringList({ QStringLiteral("orvan_launcher.installer.ShutDown"),
                                  QStringLiteral("orvan_launcher.uninstaller.ShutDown") }));

    // Both posts were begun and are held unanswered: the wait takes its
    // extra time.
    QVERIFY(controller->worker()->hasPending());
    timer.restart();
    controller->waitForPending(300);
    QVERIFY2(timer.elapsed() >= 300, qPrintable(QString::number(timer.elapsed())));

    // Once the peer is gone the posts end in errors, and nothing is pending.
    holding.reset();
    // A post that ends in an error counts as finished, just like an answered one.
    QTRY_VERIFY_WITH_TIMEOUT(!controller->worker()->hasPending(), Timeout);
    timer.restart();
    // With nothing pending the wait returns early, although its limit is a full minute.
    controller->waitForPending(Timeout);
    QVERIFY(timer.elapsed() < Timeout);
}

void tst_EventLogger::controllerDestroyedWithPostInFlight()
{
    // Declared before the controller, so the peer outlives it even if a check ends the test early.
    SinkPeer holding;
    const QString path = QStringLiteral("/held");
    QVERIFY(holding.start(m_dir.filePath(QStringLiteral("held.jsonl")), 200, m_cert, m_key, path));
    // A controller of its own, because the logger's must survive for as long as the singleton uses
    // it.
    QScopedPointer<Korvex::HttpThreadController> controller(new Korvex::HttpThreadController);
    emit controller->postTelemetry("{}", QStringLiteral("https://localhost:%1%2").arg(holding.port()).arg(path),
                                   QStringLiteral("application/json"));
    // Waits for arrival so that the controller is destroyed with a request really in flight, not
    // one still queued for its thread.
    QTRY_COMPARE_WITH_TIMEOUT(holding.count(), 1, Timeout);
    QVERIFY(controller->worker()->hasPending());
    // Returns once the thread has ended; the request is dropped.
    controller.reset();
}

// The moc output is included after this line because the Q_OBJECT class is defined in a .cpp file
// and not in a header.
ORVAN_TEST_MAIN(tst_EventLogger)
#include "tst_eventlogger.moc"
