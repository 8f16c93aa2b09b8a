/*
 * Pins the telemetry messages down to their bytes, together with the envelope around them and the
 * helpers that turn texts into codes or bytes. Raising an event puts a message into the queue of
 * the shared EventLogger; raise() drains that queue, makes one call and takes out what it added,
 * so nothing has to be sent. Because the instance is shared, a test that reads the queue has to
 * drain it first. A mismatch in the bytes means that a field's number, type or presence has
 * changed for whoever decodes these messages.
 */
#include "common/orvantest.h"

#include "telemetry/eventlogger.h"

#include "orvan_launcher/gateway.pb.h"
#include "orvan_launcher/launcher.pb.h"

#include <functional>

// Needed to keep a function in a QVariant, which is how Qt Test stores the data column and how
// QFETCH reads it back.
Q_DECLARE_METATYPE(std::function<void()>)

namespace {

// Raises one event and returns its message as the wire carries it.
QByteArray raise(const std::function<void()> &raiser, std::string *type = nullptr)
{
    // Events left over from an earlier test would be counted as this one's.
    EventLogger::instance()->takeQueuedEvents();
    raiser();
    const QList<EventLogger::EventQueueEntry> events = EventLogger::instance()->takeQueuedEvents();
    // No row expects this text, so a call that raises no event, or several, fails the comparison.
    // The type is then left as it was.
    if (events.size() != 1)
        return QByteArray("<not one event>");
    if (type)
        *type = events.first().message->GetTypeName();
    return QByteArray::fromStdString(events.first().message->SerializeAsString());
}

} // namespace

// The events' messages byte for byte, and the helpers that fill them. The
// sender runs against a refused loopback port, so the queue stays put.
class tst_Events : public QObject
{
    Q_OBJECT

private slots:
    void wireBytes_data()
    {
        QTest::addColumn<std::function<void()>>("raiser");
        QTest::addColumn<QString>("type");
        QTest::addColumn<QByteArray>("bytes");
        EventLogger *l = EventLogger::instance();
        // Only stores the function; the event is raised later, in wireBytes(). The hex text is
        // decoded here, and an empty one stands for a message without any bytes.
        auto row = [](const char *name, std::function<void()> f, const char *type, const char *hex) {
            QTest::newRow(name) << f << QString::fromLatin1(type) << QByteArray::fromHex(hex);
        };
        // A tag byte is the field number times 8 plus the wire type, so 10 is field 2 as a varint.
        // The false for closed is a default and is not written. The second argument picks the
        // field: 0 sets field 2, while 1 in the next row sets field 3, tag 18.
        row("settings closed native", [l] { l->settingsMenuToggled(false, 0); }, "SettingsMenuToggled", "1001");
        row("settings opened web", [l] { l->settingsMenuToggled(true, 1); }, "SettingsMenuToggled", "08011801");
        // 12 01 73 is field 2 with the text "s". The user is a nested record in field 4: -1 leaves
        // it empty but present, 22 00, while user 5 gives 22 02 08 05.
        row("client launched, no user", [l] { l->clientLaunched("s", -1); }, "ClientLaunched", "1201732200");
        row("client launched, user 5", [l] { l->clientLaunched("s", 5); }, "ClientLaunched", "120173220208" "05");
        // Messages without bytes look alike, so for this row and the next ones only the type
        // column tells the events apart.
        row("installed", [l] { l->launcherInstalled(1); }, "Installed", "");
        row("login cancelled", [l] { l->loginCancelled(); }, "LoginCancelled", "");
        row("bitness shown", [l] { l->bitnessWarningShown(); }, "BitnessWarningShown", "");
        row("bitness closed", [l] { l->bitnessWarningClosed(); }, "BitnessWarningClosed", "");
        row("error page 0", [l] { l->errorPageDisplayed(0); }, "ErrorPageDisplayed", "");
        // Protobuf extends a negative int32 to 64 bits before writing it as a varint, so -1 takes
        // ten bytes.
        row("negative notification", [l] { l->notificationDisplayed(-1); }, "NotificationDisplayed",
            "08ffffffffffffffffff01");
        // Each user is a record of its own in field 1. Here -1 takes only five bytes, ff ff ff ff
        // 0f, so the id travels as an unsigned 32-bit number, 4294967295, unlike the notification
        // above.
        row("users removed 3 and -1", [l] { l->usersRemoved("s", { 3, -1 }); }, "UsersRemoved",
            "0a0208030a0608ffffffff0f120173");
        // The nested record holds 0d, field 1 as four fixed bytes, lowest byte first: 01 00 00 0a
        // is 0x0A000001, or 10.0.0.1.
        row("ipv4 10.0.0.1", [l] { l->certificateErrorOccurred("", QHostAddress("10.0.0.1"), 0, false, false); },
            "CertificateErrorOccurred", "12050d0100000a");
        row("ipv4 0.0.0.0", [l] { l->certificateErrorOccurred("", QHostAddress("0.0.0.0"), 0, false, false); },
            "CertificateErrorOccurred", "12050d00000000");
        // An IPv6 address goes into another field of the record, as text: 12 03 and the three
        // characters of ::1.
        row("ipv6 loopback text", [l] { l->certificateErrorOccurred("", QHostAddress("::1"), 0, false, false); },
            "CertificateErrorOccurred", "120512033a3a31");
        row("other address: empty record", [l] { l->certificateErrorOccurred("", QHostAddress(), 0, false, false); },
            "CertificateErrorOccurred", "1200");
        // 1d is field 3 as four fixed bytes, and 00 00 80 3f is the float 1.0, lowest byte first.
        // The interrupted download carries the same value in field 1, tag 0d.
        row("update completed speed", [l] { l->clientUpdateCompleted("", 1.0f, "", 0); }, "ClientUpdateCompleted",
            "1d0000803f");
        row("interrupted speed", [l] { l->downloadInterrupted(1.0f, "", 0); }, "DownloadInterrupted", "0d0000803f");
        row("update started: no version", [l] { l->clientUpdateStarted("s"); }, "ClientUpdateStarted", "120173");
        row("play: no users", [l] { l->playButtonClicked("s", 2); }, "PlayButtonClicked", "0802120173");
        row("shutdown without users", [l] { l->launcherShutdown(0, 0, 0, UserList()); }, "Shutdown", "");
        // Each server is one record in field 4, in the order given: seven bytes for "a" with its
        // user 1, then three for "b", which is kept although it has no users.
        row("shutdown pinned in order", [l] { l->launcherShutdown(0, 0, 0, UserList{ { { "a", { 1 } }, { "b", {} } }, {} }); },
            "Shutdown", "22070a0161120208012203" "0a0162");
    }

    void wireBytes()
    {
        QFETCH(std::function<void()>, raiser);
        QFETCH(QString, type);
        QFETCH(QByteArray, bytes);
        std::string name;
        // Both sides are compared as hex so that a failure prints readable bytes.
        QCOMPARE(raise(raiser, &name).toHex(), bytes.toHex());
        QCOMPARE(QString::fromStdString(name), "orvan_launcher." + type);
    }

    void startedProviderOneof()
    {
        EventLogger::instance()->takeQueuedEvents();
        EventLogger::instance()->launcherStarted(QDateTime::fromMSecsSinceEpoch(1700000000123), true);
        const auto events = EventLogger::instance()->takeQueuedEvents();
        QCOMPARE(events.size(), 1);
        // The queue holds base class pointers; the cast gives null if the event is of another
        // type, which the next check catches.
        const auto *started = dynamic_cast<const orvan_launcher::Started *>(events.first().message.get());
        QVERIFY(started);
        // No provider setting: field 6 (30 01), never field 7.
        QVERIFY(started->no_installer_provider());
        QCOMPARE(int(started->provider_case()), int(orvan_launcher::Started::kNoInstallerProvider));
        QVERIFY(QByteArray::fromStdString(started->SerializeAsString()).contains(QByteArray::fromHex("3001")));
        QCOMPARE(started->process_start_time().seconds(), qint64(1700000000));
        // The 1700000000123 ms given above split into 1700000000 whole seconds and 123 ms, which
        // are 123000000 ns.
        QCOMPARE(started->process_start_time().nanos(), 123000000);
        QVERIFY(started->started_by_updater());
        QVERIFY(!started->settings().run_clients_with_dx9());
        QCOMPARE(started->settings().language(), std::string("zh"));
        QVERIFY(started->host().has_os());
        QCOMPARE(started->host().os().processorarchitecture(), std::string("x86_64"));
        QVERIFY(started->has_system_information());
    }

    void envelope()
    {
        EventLogger *logger = EventLogger::instance();
        EventLogger::EventQueueEntry entry;
        entry.occurred = 1700000000123;
        // A message without fields, so that the payload's value must be empty while its type
        // address still names the event.
        entry.message = std::make_shared<orvan_launcher::Installed>();
        const orvan_launcher::Event event = logger->makeEnvelope(entry);
        QCOMPARE(event.timestamp().seconds(), qint64(1700000000));
        QCOMPARE(event.timestamp().nanos(), 123000000);
        QCOMPARE(event.payload().type_url(), std::string("type.telvargames.com/orvan_launcher.Installed"));
        QVERIFY(event.payload().value().empty());
        // Session, journey and machine identifiers travel as 16 raw bytes, not as hex text, which
        // would be twice as long or more.
        QCOMPARE(event.md5_session().size(), size_t(16));
        QCOMPARE(event.journey().size(), size_t(16));
        // The sandbox's registry holds a machine identifier.
        QCOMPARE(event.operatingsystemuuid().size(), size_t(16));
        QCOMPARE(int(event.application().locale()), 1);
        // 0 stands for the time of sending.
        entry.occurred = 0;
        // Whole seconds, taken before the call, so the comparison holds even when both fall within
        // the same second.
        const qint64 before = QDateTime::currentSecsSinceEpoch();
        QVERIFY(logger->makeEnvelope(entry).timestamp().seconds() >= before);
    }

    void sharedRecordsOnTheWire()
    {
        orvan_launcher::Application application;
        application.set_version("1");
        QCOMPARE(QByteArray::fromStdString(application.SerializeAsString()).toHex(), QByteArray("0a0131"));
        orvan_launcher::Settings settings;
        // Setting false explicitly leaves no trace on the wire: a receiver cannot tell it from a
        // setting that was not filled in.
        settings.set_run_clients_with_dx9(false);
        QVERIFY(settings.SerializeAsString().empty());
        orvan_launcher::OS os;
        // An untouched record already reads as Windows, since that is the kind's default, whereas
        // the bitness starts out as unknown.
        QCOMPARE(int(os.kind()), int(orvan_launcher::OS::WINDOWS));
        QCOMPARE(int(os.bitness()), int(orvan_launcher::BITNESS_UNKNOWN));
        QVERIFY(orvan_launcher::graphics::DirectXMode_IsValid(2));
        QVERIFY(!orvan_launcher::graphics::DirectXMode_IsValid(3));
    }

    void hexString_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("colons") << "00:1A:2B:3C:4D:5E" << QByteArray::fromHex("001a2b3c4d5e");
        QTest::newRow("hyphens") << "00-1A-2B-3C-4D-5E" << QByteArray::fromHex("001a2b3c4d5e");
        QTest::newRow("dots") << "001a.2b3c.4d5e" << QByteArray::fromHex("001a2b3c4d5e");
        // An odd number of digits gives an empty result, not the bytes that could still be paired
        // up.
        QTest::newRow("odd") << "abc" << QByteArray();
        QTest::newRow("empty") << "" << QByteArray();
    }

    void hexString()
    {
        QFETCH(QString, text);
        QFETCH(QByteArray, bytes);
        QCOMPARE(EventLogger::hexStringToByteArray(text), bytes);
    }

    void textCodes_data()
    {
        QTest::addColumn<bool>("remember");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("code");
        QTest::newRow("none") << true << "none" << 1;
        QTest::newRow("SSO in capitals") << true << "SSO" << 2;
        // Case is ignored for the remember type, but spaces are not trimmed, so this text is
        // unknown and gives 0. The DirectX mode is stricter: DX11 in capitals gives 0 as well.
        QTest::newRow("sso and a space") << true << "sso " << 0;
        QTest::newRow("ui-setting") << true << "UI-Setting" << 3;
        QTest::newRow("dx9") << false << "dx9" << 1;
        QTest::newRow("dx11") << false << "dx11" << 2;
        QTest::newRow("DX11 in capitals") << false << "DX11" << 0;
    }

    void textCodes()
    {
        QFETCH(bool, remember);
        QFETCH(QString, text);
        QFETCH(int, code);
        // The remember column picks the function under test, so one table serves both.
        QCOMPARE(remember ? EventLogger::rememberTypeFromString(text) : EventLogger::directXModeFromString(text), code);
    }

    void wineLaunchCarriesTheSystem()
    {
        std::string type;
        const QByteArray bytes = raise([] { EventLogger::instance()->releaseWineLaunched("s", "7.0", "dx11"); }, &type);
        orvan_launcher::ReleaseWineLaunched event;
        QVERIFY(event.ParseFromString(bytes.toStdString()));
        QCOMPARE(int(event.directx_mode()), 2);
        QVERIFY(event.has_os());
        // Which of the two texts is filled depends on the system the test runs on, so either will
        // do.
        QVERIFY(!event.os().version().empty() || !event.os().buildversion().empty());
    }

    void certificatesTakenOnce()
    {
        const QByteArray a = "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n";
        const QByteArray b = "-----BEGIN CERTIFICATE-----\nBBBB\n-----END CERTIFICATE-----\n";
        // The repeated certificate is dropped and the others keep the order of their first
        // appearance: a, b, a gives a followed by b.
        QCOMPARE(EventLogger::concatenateCertificates({ a, b, a }), QString::fromLatin1(a + b));
        // Never empty: the system's list stands in for an empty Qt list.
        QVERIFY(!EventLogger::instance()->caCertificates().isEmpty()
                || QSslConfiguration::systemCaCertificates().isEmpty());
    }
};

ORVAN_TEST_MAIN(tst_Events)
#include "tst_events.moc"
