#include "common/orvantest.h"

#include "orvan_launcher/application.pb.h"
#include "orvan_launcher/installer.pb.h"
#include "orvan_launcher/uninstaller.pb.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/util/json_util.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

namespace app = orvan_launcher::application;
namespace ins = orvan_launcher::installer;
namespace unins = orvan_launcher::uninstaller;

namespace {

// Looked up first thing in main, before any message of the schemas exists.
QStringList s_filesAtStart;

QJsonObject toJson(const google::protobuf::Message &message)
{
    std::string text;
    const auto status = google::protobuf::util::MessageToJsonString(message, &text);
    if (!status.ok())
        return QJsonObject();
    return QJsonDocument::fromJson(QByteArray::fromStdString(text)).object();
}

const google::protobuf::FieldDescriptor *field(const char *message, const char *name)
{
    const auto *descriptor =
        google::protobuf::DescriptorPool::generated_pool()->FindMessageTypeByName(message);
    return descriptor ? descriptor->FindFieldByName(name) : nullptr;
}

} // namespace

class tst_Schemas : public QObject
{
    Q_OBJECT

private slots:
    void descriptorsRegisteredBeforeMain();
    void fieldNumbers_data();
    void fieldNumbers();
    void emptyEvent();
    void addressOneof();
    void unknownEnumValue();
    void providerOneof();
    void metadataJson();
    void eventJsonKeys();
    void uninstallerEvents();
};

void tst_Schemas::descriptorsRegisteredBeforeMain()
{
    QCOMPARE(s_filesAtStart, QStringList({ QStringLiteral("orvan_launcher/application.proto"),
                                           QStringLiteral("orvan_launcher/installer.proto"),
                                           QStringLiteral("orvan_launcher/uninstaller.proto") }));
}

void tst_Schemas::fieldNumbers_data()
{
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("field");
    QTest::addColumn<int>("number");
    QTest::newRow("initialisation duration") << "orvan_launcher.installer.ComponentInitializationFinished" << "duration" << 4;
    QTest::newRow("component duration") << "orvan_launcher.installer.ComponentInstallationFinished" << "duration" << 4;
    QTest::newRow("error redist") << "orvan_launcher.installer.ErrorEncountered" << "redist_version" << 5;
    QTest::newRow("started start menu") << "orvan_launcher.installer.Started" << "start_menu_item_path" << 5;
    QTest::newRow("started file name") << "orvan_launcher.installer.Started" << "filename" << 4;
    QTest::newRow("envelope payload") << "orvan_launcher.installer.Event" << "payload" << 6;
    QTest::newRow("envelope journey") << "orvan_launcher.installer.Event" << "journey" << 7;
    QTest::newRow("metadata os") << "orvan_launcher.application.EventMetadata" << "operating_system_uuid" << 3;
    QTest::newRow("provider") << "orvan_launcher.application.Application" << "installer_provider" << 5;
    QTest::newRow("installer machine") << "orvan_launcher.installer.Started" << "system_information" << 3;
    QTest::newRow("uninstaller machine") << "orvan_launcher.uninstaller.Started" << "system_information" << 3;
    QTest::newRow("uninstaller page") << "orvan_launcher.uninstaller.ErrorEncountered" << "page" << 3;
}

void tst_Schemas::fieldNumbers()
{
    QFETCH(QString, message);
    QFETCH(QString, field);
    QFETCH(int, number);
    const auto *f = ::field(message.toLatin1().constData(), field.toLatin1().constData());
    QVERIFY(f);
    QCOMPARE(f->number(), number);
    if (field == QLatin1String("system_information"))
        QCOMPARE(QString::fromStdString(f->message_type()->full_name()), QStringLiteral("platform.Information"));
}

void tst_Schemas::emptyEvent()
{
    ins::Started started;
    QCOMPARE(started.ByteSizeLong(), size_t(0));
    std::string text;
    QVERIFY(google::protobuf::util::MessageToJsonString(started, &text).ok());
    QCOMPARE(QString::fromStdString(text), QStringLiteral("{}"));

    // Zero values are left out: only the metadata remains.
    unins::ShutDown shutDown;
    shutDown.mutable_event_metadata()->set_journey("j");
    shutDown.set_page(unins::PAGE_UNSPECIFIED);
    shutDown.set_state(unins::ShutDown::STATE_UNSPECIFIED);
    shutDown.set_finish_button(false);
    QCOMPARE(toJson(shutDown).keys(), QStringList({ QStringLiteral("eventMetadata") }));

    ins::ErrorEncountered error;
    error.set_code(ins::ErrorEncountered::ERRORCODE_UNSPECIFIED);
    QCOMPARE(error.ByteSizeLong(), size_t(0));
}

void tst_Schemas::addressOneof()
{
    ins::IPAddress address;
    address.set_v4(0x7f000001);
    address.set_v6(std::string(16, '\1'));
    QCOMPARE(address.version_case(), ins::IPAddress::kV6);
    QCOMPARE(address.v4(), 0u);
    address.set_v4(1);
    QCOMPARE(address.version_case(), ins::IPAddress::kV4);
    QVERIFY(address.v6().empty());
}

void tst_Schemas::unknownEnumValue()
{
    // page = 2, a reserved number of the installer's pages.
    const std::string wire("\x10\x02", 2);
    ins::ShutDown shutDown;
    QVERIFY(shutDown.ParseFromString(wire));
    QCOMPARE(int(shutDown.page()), 2);
    QCOMPARE(toJson(shutDown).value(QLatin1String("page")).toInt(), 2);
    QVERIFY(!ins::Page_IsValid(2));
    // The same number is a page of its own in the uninstaller schema.
    QVERIFY(unins::Page_IsValid(5));
    QVERIFY(!ins::Page_IsValid(5));
}

void tst_Schemas::providerOneof()
{
    app::Application application;
    application.set_no_installer_provider(true);
    application.set_installer_provider("");
    QCOMPARE(application.provider_case(), app::Application::kInstallerProvider);
    QVERIFY(!application.no_installer_provider());
    // A oneof member is written even with its zero value.
    QVERIFY(application.ByteSizeLong() > 0);
    QJsonObject json = toJson(application);
    QVERIFY(json.contains(QLatin1String("installerProvider")));
    QVERIFY(!json.contains(QLatin1String("noInstallerProvider")));

    application.set_no_installer_provider(true);
    QCOMPARE(application.provider_case(), app::Application::kNoInstallerProvider);
    json = toJson(application);
    QCOMPARE(json.value(QLatin1String("noInstallerProvider")).toBool(), true);
    QVERIFY(!json.contains(QLatin1String("installerProvider")));
}

void tst_Schemas::metadataJson()
{
    app::EventMetadata metadata;
    metadata.set_md5_session(std::string("\x01\x02\x03", 3));
    metadata.mutable_application()->set_build_type(app::Application::BUILDTYPE_DEV);
    metadata.mutable_application()->set_region(app::Application::REGION_CHINA);
    metadata.set_journey("abc");
    const QJsonObject json = toJson(metadata);
    QCOMPARE(json.value(QLatin1String("md5Session")).toString(), QStringLiteral("AQID"));
    QCOMPARE(json.value(QLatin1String("journey")).toString(), QStringLiteral("YWJj"));
    const QJsonObject application = json.value(QLatin1String("application")).toObject();
    QCOMPARE(application.value(QLatin1String("buildType")).toString(), QStringLiteral("BUILDTYPE_DEV"));
    QCOMPARE(application.value(QLatin1String("region")).toString(), QStringLiteral("REGION_CHINA"));
    // An empty identifier is not written at all.
    QVERIFY(!json.contains(QLatin1String("operatingSystemUuid")));
}

void tst_Schemas::eventJsonKeys()
{
    ins::SharedCacheMessageClosed closed;
    closed.set_message_box_button(ins::MESSAGEBOXBUTTON_NO);
    closed.set_time_displayed(12);
    QJsonObject json = toJson(closed);
    QCOMPARE(json.value(QLatin1String("messageBoxButton")).toString(), QStringLiteral("MESSAGEBOXBUTTON_NO"));
    QCOMPARE(json.value(QLatin1String("timeDisplayed")).toInt(), 12);

    ins::InstallationFinished finished;
    finished.set_shared_cache_path("C:/cache");
    finished.set_duration(5);
    json = toJson(finished);
    QCOMPARE(json.value(QLatin1String("sharedCachePath")).toString(), QStringLiteral("C:/cache"));

    ins::Event envelope;
    envelope.set_tenant("Solvane");
    envelope.mutable_occurred()->set_seconds(1);
    envelope.mutable_payload()->PackFrom(finished);
    json = toJson(envelope);
    QCOMPARE(json.value(QLatin1String("occurred")).toString(), QStringLiteral("1970-01-01T00:00:01Z"));
    const QJsonObject payload = json.value(QLatin1String("payload")).toObject();
    QCOMPARE(payload.value(QLatin1String("@type")).toString(),
             QStringLiteral("type.googleapis.com/orvan_launcher.installer.InstallationFinished"));
    QCOMPARE(payload.value(QLatin1String("duration")).toInt(), 5);
}

void tst_Schemas::uninstallerEvents()
{
    // Both packages travel in the installer's envelope; the type URL tells
    // their Started events apart.
    ins::Event envelope;
    envelope.mutable_payload()->PackFrom(unins::Started());
    QVERIFY(envelope.payload().Is<unins::Started>());
    QVERIFY(!envelope.payload().Is<ins::Started>());
    QCOMPARE(QString::fromStdString(envelope.payload().type_url()),
             QStringLiteral("type.googleapis.com/orvan_launcher.uninstaller.Started"));
    QVERIFY(!field("orvan_launcher.uninstaller.Started", "filename"));
    QVERIFY(!field("orvan_launcher.uninstaller.ErrorEncountered", "redist_version"));
}

int main(int argc, char *argv[])
{
    const auto *pool = google::protobuf::DescriptorPool::generated_pool();
    for (const char *file : { "orvan_launcher/application.proto", "orvan_launcher/installer.proto",
                              "orvan_launcher/uninstaller.proto" }) {
        if (pool->FindFileByName(file))
            s_filesAtStart << QString::fromLatin1(file);
    }
    OrvanTest::Sandbox sandbox;
    QCoreApplication application(argc, argv);
    tst_Schemas test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_schemas.moc"
