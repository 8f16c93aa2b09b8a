/*
 * Turns steps of the installer and uninstaller into protobuf messages and posts them to a
 * telemetry gateway. Each event method fills its own message and passes it to sendEvent, which
 * adds the common metadata; the message is then wrapped in an envelope with time and tenant and
 * sent as JSON, and also in binary form when an endpoint for that is set. Session, machine and
 * journey values are set when the single logger is built. Region, version and provider come from
 * initialize(), which must run first, since events sent before it are dropped. The two shutdown
 * methods also wait for pending posts.
 */
#include "ravlo/ravlo.h"
#include "ravlo/ravloproto.h"
#include "analytics/eventlogger.h"

#include "analytics/httpthreadcontroller.h"
#include "foundation/loggingutils.h"
#include "analytics/telemetrysettings.h"

#include "orvan_launcher/application.pb.h"
#include "orvan_launcher/installer.pb.h"
#include "orvan_launcher/uninstaller.pb.h"

#include <google/protobuf/util/json_util.h>

#include <QCryptographicHash>
#include <QDateTime>
#include <QDebug>
#include <QNetworkInterface>
#include <QRegularExpression>
#include <QUrl>

#include <algorithm>
#include <array>
#include <random>

namespace Korvex {

namespace {

namespace app = orvan_launcher::application;
namespace ins = orvan_launcher::installer;
namespace unins = orvan_launcher::uninstaller;

// PackFrom puts a slash and the message's full type name after this. It is also the text
// toTelemetryJson searches for, so both uses must stay the same.
const char StandardTypeUrlPrefix[] = "type.googleapis.com";
const char GatewayPath[] = "/v1/event/publish";

// Passes the size along, because serialized protobuf may hold zero bytes that would end a C string
// early.
QByteArray toBytes(const std::string &s)
{
    return QByteArray(s.data(), static_cast<int>(s.size()));
}

// Keeps zero bytes too, which the raw digest and UUID values can contain.
std::string toStd(const QByteArray &bytes)
{
    return std::string(bytes.constData(), static_cast<size_t>(bytes.size()));
}

// Goes through UTF-8, the encoding protobuf requires for string fields.
std::string toStd(const QString &text)
{
    return toStd(text.toUtf8());
}

// The machine's identifier as Windows keeps it, upper case; empty when the
// key or the value is missing or not a string.
QString machineUuidString()
{
    return QString::fromStdString(Ravlo::GetMachineUuidString());
}

// Mixes the first network interface's hardware address, the time in milliseconds and a random
// number, so two runs on one machine get different values. The result is 16 raw bytes, not hex
// text.
QByteArray makeSessionDigest()
{
    QCryptographicHash hash(QCryptographicHash::Md5);
    const QList<QNetworkInterface> interfaces = QNetworkInterface::allInterfaces();
    // With no interface the address is left out, and the time and the random number still set the
    // digest apart.
    if (!interfaces.isEmpty())
        hash.addData(interfaces.first().hardwareAddress().toLocal8Bit());
    hash.addData(QByteArray::number(QDateTime::currentMSecsSinceEpoch()));

    std::random_device device;
    // One word for each of the 624 words of the generator's state, so the seed draws on as much
    // random data as the state can hold.
    std::array<std::uint32_t, std::mt19937::state_size> words;
    // std::ref is needed because generate takes its function by value and a random_device cannot
    // be copied.
    std::generate(words.begin(), words.end(), std::ref(device));
    std::seed_seq seed(words.begin(), words.end());
    std::mt19937 generator(seed);
    hash.addData(QByteArray::number(static_cast<quint32>(generator())));
    return hash.result();
}

// Splits at forward slashes only. For "C:/dl/setup.exe" the last slash is at 5, so the part from 6
// on, "setup.exe", is returned. Without a slash lastIndexOf gives -1 and the whole text comes
// back.
QString fileNamePart(const QString &path)
{
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

// Logs two forms of the same value. The second is base64 of the 16 raw bytes, the way protobuf's
// JSON shows bytes fields, so a log can be matched with a JSON message.
void logJourney(const QUuid &journey)
{
    qDebug() << "framework | EventLogger::EventLogger | JourneyId:"
             << journey.toString(QUuid::WithoutBraces);
    qDebug() << "framework | EventLogger::EventLogger | JourneyId (base64):"
             << QString::fromLatin1(journey.toRfc4122().toBase64());
}

} // namespace

EventLogger *EventLogger::instance()
{
    // Constructed once, on first use, from whichever thread performs the
    // first analytics operation; destroyed at process exit.
    static EventLogger logger;
    return &logger;
}

EventLogger::EventLogger()
{
    m_md5Session = makeSessionDigest();

    const QString osUuid = machineUuidString();
    qDebug() << "framework | EventLogger::EventLogger | os uuid =" << osUuid;
    const QUuid parsedOsUuid(osUuid);
    m_osUuid = parsedOsUuid.toRfc4122(); // all zero when it is no UUID

    // A journey carried in the installer's file name is kept, so its events share that identifier;
    // otherwise this run gets a new random one.
    QUuid journey = journeyFromFileName(fileNamePart(installerFileName()));
    if (!journey.isNull()) {
        qDebug() << "framework | EventLogger::EventLogger | JourneyId found in filename:"
                 << journey.toString(QUuid::WithoutBraces);
    } else {
        qDebug() << "framework | EventLogger::EventLogger | No JourneyId provided, one will be created instead";
        journey = QUuid::createUuid();
    }
    logJourney(journey);
    setJourneyId(journey);
    // Stored as 16 raw bytes, the form makeEventMetadata puts into each event.
    m_journey = journey.toRfc4122();

    m_controller = new HttpThreadController;
}

EventLogger::~EventLogger()
{
    // The logger owns the controller. Deleting null does nothing, so no check is needed first.
    delete m_controller.data();
}

// Finds a version 4 UUID anywhere in the name, in either letter case, and returns a null UUID when
// there is none. The third group must start with 4 and the fourth with 8, 9, A or B, so UUIDs of
// other versions are passed over.
QUuid EventLogger::journeyFromFileName(const QString &fileName)
{
    // A UUID in text is 32 hex digits and 4 hyphens, 36 characters, so a shorter name cannot hold
    // one.
    if (fileName.size() <= 35)
        return QUuid();
    static const QRegularExpression pattern(
        QStringLiteral("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}"),
        QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch match = pattern.match(fileName);
    if (!match.hasMatch())
        return QUuid();
    return QUuid(match.captured(0));
}

// Sets what the later events share. Calling it again replaces all the values and builds the
// gateway address anew.
void EventLogger::initialize(int region, const QString &version, int buildType, bool hasProvider,
                             const QString &providerName)
{
    qDebug() << "framework | EventLogger::initialize | starting |" << region << version
             << buildType << hasProvider << providerName;
    m_region = region;
    m_version = version;
    m_buildType = buildType;
    m_hasProvider = hasProvider;
    m_providerName = providerName;
    m_initialized = true;
    // Must follow the assignments above, since buildGatewayUrl reads the region and the build type
    // from the members.
    m_gatewayUrl = buildGatewayUrl();
    qDebug() << "framework | EventLogger::initialize | initialized |" << region << version
             << buildType << hasProvider << providerName << m_gatewayUrl;
}

QString EventLogger::buildGatewayUrl() const
{
    QUrl url;
    url.setScheme(QStringLiteral("https"));
    // Only two questions choose the host: is it a development build, and is the region China. Any
    // other build type or region counts as a no.
    url.setHost(TelemetrySettings::gatewayHost(m_buildType == app::Application::BUILDTYPE_DEV,
                                               m_region == app::Application::REGION_CHINA));
    url.setPort(TelemetrySettings::gatewayPort());
    url.setPath(QLatin1String(GatewayPath));
    return url.toString();
}

// Sets exactly one of the two provider fields. The flag decides, not the name, so a provider with
// an empty name is still reported as a provider.
void EventLogger::makeApplication(app::Application *application) const
{
    application->set_version(toStd(m_version));
    // The numbers are cast without a check, so callers of initialize() must pass values of these
    // protobuf enums.
    application->set_build_type(static_cast<app::Application::BuildType>(m_buildType));
    application->set_region(static_cast<app::Application::Region>(m_region));
    if (m_hasProvider)
        application->set_installer_provider(toStd(m_providerName));
    else
        application->set_no_installer_provider(true);
}

void EventLogger::makeEventMetadata(app::EventMetadata *metadata) const
{
    metadata->set_md5_session(toStd(m_md5Session));
    makeApplication(metadata->mutable_application());
    if (!m_osUuid.isEmpty())
        metadata->set_operating_system_uuid(toStd(m_osUuid));
    metadata->set_journey(toStd(m_journey));
}

// Works for any message type with an event_metadata field. It takes the event by non-const
// reference because it fills that field in; after that the concrete type no longer matters, and
// one function sends them all.
template <typename T>
void EventLogger::sendEvent(T &event)
{
    makeEventMetadata(event.mutable_event_metadata());
    sendAllocatedEvent(event);
}

void EventLogger::sendAllocatedEvent(const google::protobuf::Message &message)
{
    qDebug() << "framework | EventLogger::sendAllocatedEvent";
    // An early event is dropped with a warning, not kept for later.
    if (!m_initialized) {
        qWarning() << "framework | EventLogger::sendAllocatedEvent | not initialized";
        return;
    }

    ins::Event envelope;
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    // Splits the milliseconds into whole seconds and the rest as nanoseconds: 1700000000123 gives
    // 1700000000 s and 123 * 1000000 = 123000000 ns. The largest rest, 999000000, still fits an
    // int.
    envelope.mutable_occurred()->set_seconds(now / 1000);
    envelope.mutable_occurred()->set_nanos(static_cast<int>(now % 1000) * 1000000);
    envelope.set_tenant(m_region == app::Application::REGION_CHINA ? "Ambrel" : "Solvane");
    // The JSON printer resolves Any payloads only under the standard prefix;
    // toTelemetryJson puts the maker's prefix into the text afterwards.
    envelope.mutable_payload()->PackFrom(message, StandardTypeUrlPrefix);

    qDebug() << "framework | EventLogger::sendAllocatedEvent | gateway url =" << m_gatewayUrl;
    sendJsonMessage(envelope);

    if (hasProtoMessagesEndpoint()) {
        // Packs the same message again, replacing the payload, now with the maker's prefix. This
        // has to come after the JSON is sent, because the JSON printer could not resolve that
        // prefix. Binary output needs no such lookup.
        envelope.mutable_payload()->PackFrom(message, toStd(TelemetrySettings::typeUrlPrefix()));
        sendProtoMessage(envelope);
    }
}

// Verbose output adds line breaks and prints primitive fields that hold their default. In the
// compact form a duration of 0 is simply absent.
QByteArray EventLogger::toTelemetryJson(const google::protobuf::Message &message, bool verbose)
{
    google::protobuf::util::JsonPrintOptions options;
    options.add_whitespace = verbose;
    options.always_print_primitive_fields = verbose;
    std::string text;
    (void)google::protobuf::util::MessageToJsonString(message, &text, options);

    QByteArray json = toBytes(text);
    const QByteArray standard(StandardTypeUrlPrefix);
    // Replaces the first match only. That is the payload's type entry, which comes ahead of the
    // event's own fields, so an event text that happens to contain the same words stays as it was.
    const int at = json.indexOf(standard);
    if (at >= 0)
        json.replace(at, standard.size(), TelemetrySettings::typeUrlPrefix().toUtf8());
    return json;
}

// The gateway gets the compact form. A separate telemetry endpoint, if set, gets its own copy,
// whose layout follows isVerbose().
void EventLogger::sendJsonMessage(const ins::Event &envelope)
{
    qDebug() << "framework | EventLogger::sendJsonMessage | Sending messages as json";
    const QString json = QStringLiteral("application/json");
    if (m_controller)
        emit m_controller->postTelemetry(toTelemetryJson(envelope, false), m_gatewayUrl, json);

    if (!hasTelemetryEndpoint())
        return;
    const QString endpoint = telemetryEndpoint();
    qDebug() << "framework | EventLogger::sendJsonMessage | Telemetry endpoint provided ="
             << endpoint;
    // Compares the plain texts, so two spellings of one address, say with and without a trailing
    // slash, count as different and both get the event.
    if (endpoint == m_gatewayUrl) {
        qDebug() << "framework | EventLogger::sendJsonMessage | Telemetry endpoint same as real endpoint, no need to send twice";
        return;
    }
    qDebug() << "framework | EventLogger::sendJsonMessage | Also sending to user provided telemetry endpoint ="
             << endpoint;
    if (m_controller)
        emit m_controller->postTelemetry(toTelemetryJson(envelope, isVerbose()), endpoint, json);
}

void EventLogger::sendProtoMessage(const ins::Event &envelope)
{
    qDebug() << "framework | EventLogger::sendProtoMessage | Sending messages as proto";
    std::string bytes;
    // Fails when a required field is unset. Just the binary copy is lost then, as the JSON has
    // already been handed over.
    if (!envelope.SerializeToString(&bytes)) {
        qWarning() << "framework | EventLogger::sendProtoMessage | Couldn't serialize proto, no event sent!";
        return;
    }
    if (m_controller) {
        emit m_controller->postTelemetry(toBytes(bytes), protoMessagesEndpoint(),
                                         QStringLiteral("application/x-protobuf"));
    }
}

// Called after the last event of a run, when the process may end soon and take unfinished posts
// with it.
void EventLogger::waitForPendingPosts()
{
    if (m_controller)
        m_controller->waitForPending(TelemetrySettings::shutdownWait());
}

// Installer events

void EventLogger::installerStarted(const QString &startMenuPath, int duration)
{
    qDebug().nospace() << "framework | EventLogger::installerStarted | " << startMenuPath << ", "
                       << duration << "ms";
    ins::Started event;
    event.set_start_menu_item_path(toStd(startMenuPath));
    event.set_duration(duration);
    // Only the last part of the path is sent, without its folder. It is the same name the
    // constructor searched for a journey.
    const QString fileName = fileNamePart(installerFileName());
    qDebug().nospace() << "framework | EventLogger::installerStarted | " << fileName;
    event.set_filename(toStd(fileName));
    *event.mutable_system_information() = ravlo_proto::GetData();
    sendEvent(event);
}

// Defines the whole method for an event that carries nothing beyond the common metadata. Both
// macros are undefined again at the end of the namespace.
#define KORVEX_PLAIN_EVENT(method, type) \
    void EventLogger::method() \
    { \
        type event; \
        sendEvent(event); \
    }

// Same, for events whose one field of their own is a duration, passed on as given.
#define KORVEX_DURATION_EVENT(method, type) \
    void EventLogger::method(int duration) \
    { \
        type event; \
        event.set_duration(duration); \
        sendEvent(event); \
    }

// Each line defines one method, so its name must match a declaration in the class. An event that
// needs other fields is written out in full, like those below.
KORVEX_PLAIN_EVENT(installerIntroductionPageDisplayed, ins::IntroductionPageDisplayed)
KORVEX_PLAIN_EVENT(installerEulaPageDisplayed, ins::EulaPageDisplayed)
KORVEX_PLAIN_EVENT(installerExecutionPageDisplayed, ins::ExecutionPageDisplayed)
KORVEX_PLAIN_EVENT(installerFinishedPageDisplayed, ins::FinishedPageDisplayed)
KORVEX_PLAIN_EVENT(installerFailedPageDisplayed, ins::FailedPageDisplayed)
KORVEX_PLAIN_EVENT(installerPreparationStarted, ins::PreparationStarted)
KORVEX_DURATION_EVENT(installerPreparationFinished, ins::PreparationFinished)
KORVEX_PLAIN_EVENT(installerAutoRunEnabled, ins::AutoRunEnabled)
KORVEX_PLAIN_EVENT(installerAutoRunDisabled, ins::AutoRunDisabled)
KORVEX_PLAIN_EVENT(installerEulaAccepted, ins::EulaAccepted)
KORVEX_PLAIN_EVENT(installerEulaDeclined, ins::EulaDeclined)
KORVEX_PLAIN_EVENT(installerProvidedClientFound, ins::ProvidedClientFound)
KORVEX_PLAIN_EVENT(installerSharedCacheMessageShown, ins::SharedCacheMessageShown)
KORVEX_DURATION_EVENT(installerInstallationInterrupted, ins::InstallationInterrupted)
KORVEX_DURATION_EVENT(installerInstallationFailed, ins::InstallationFailed)
KORVEX_PLAIN_EVENT(installerUninstallerCreationStarted, ins::UninstallerCreationStarted)
KORVEX_DURATION_EVENT(installerUninstallerCreationFinished, ins::UninstallerCreationFinished)
KORVEX_PLAIN_EVENT(installerComponentInitializationStarted, ins::ComponentInitializationStarted)
KORVEX_DURATION_EVENT(installerComponentInitializationFinished, ins::ComponentInitializationFinished)
KORVEX_PLAIN_EVENT(installerComponentInstallationStarted, ins::ComponentInstallationStarted)
KORVEX_DURATION_EVENT(installerComponentInstallationFinished, ins::ComponentInstallationFinished)

void EventLogger::installerShutDown(int page, int state, bool finishButton)
{
    qDebug() << "framework | EventLogger::installerShutDown |" << page << "|" << state << "|"
             << finishButton;
    ins::ShutDown event;
    // The installer and the uninstaller each have their own Page enum, so one number need not mean
    // the same page in both.
    event.set_page(static_cast<ins::Page>(page));
    event.set_state(static_cast<ins::ShutDown::State>(state));
    event.set_finish_button(finishButton);
    sendEvent(event);
    // Comes after sendEvent so that the shutdown event itself is among the posts waited for.
    waitForPendingPosts();
}

// Both numbers are cast unchecked to the message's enums. The version uses the same RedistVersion
// type as the installation and error events.
void EventLogger::installerRedistSearchConcluded(int version, int reason)
{
    ins::RedistSearchConcluded event;
    event.set_version(static_cast<ins::RedistVersion>(version));
    event.set_reason(static_cast<ins::RedistSearchConcluded::RedistReason>(reason));
    sendEvent(event);
}

void EventLogger::installerSharedCacheMessageClosed(int button, int timeDisplayed)
{
    ins::SharedCacheMessageClosed event;
    event.set_message_box_button(static_cast<ins::MessageBoxButton>(button));
    event.set_time_displayed(timeDisplayed);
    sendEvent(event);
}

void EventLogger::installerInstallationStarted(const QString &installPath, int redistVersion)
{
    qDebug().nospace() << "framework | EventLogger::installerInstallationStarted | "
                       << installPath << ", " << redistVersion;
    ins::InstallationStarted event;
    event.set_install_path(toStd(installPath));
    event.set_redist_version(static_cast<ins::RedistVersion>(redistVersion));
    sendEvent(event);
}

void EventLogger::installerInstallationFinished(const QString &sharedCachePath, int duration)
{
    qDebug().nospace() << "framework | EventLogger::installerInstallationFinished | "
                       << sharedCachePath;
    ins::InstallationFinished event;
    event.set_shared_cache_path(toStd(sharedCachePath));
    event.set_duration(duration);
    sendEvent(event);
}

// The code belongs to an enum nested in this event, while page and version use the types shared by
// the installer's events.
void EventLogger::installerErrorEncountered(int code, int page, int redistVersion)
{
    ins::ErrorEncountered event;
    event.set_code(static_cast<ins::ErrorEncountered::ErrorCode>(code));
    event.set_page(static_cast<ins::Page>(page));
    event.set_redist_version(static_cast<ins::RedistVersion>(redistVersion));
    sendEvent(event);
}

// The text goes out unchanged apart from the conversion to UTF-8.
void EventLogger::installerAnalyticsMessageSent(const QString &message)
{
    ins::AnalyticsMessageSent event;
    event.set_message(toStd(message));
    sendEvent(event);
}

// Uninstaller events

void EventLogger::uninstallerStarted(int duration)
{
    // Reports the duration and system information as the installer's start does, but no menu path
    // or file name.
    qDebug().nospace() << "framework | EventLogger::uninstallerStarted | " << duration << "ms";
    unins::Started event;
    event.set_duration(duration);
    *event.mutable_system_information() = ravlo_proto::GetData();
    sendEvent(event);
}

// The uninstaller's messages live in their own namespace, so equal names such as
// FailedPageDisplayed are distinct types here and arrive under different type names.
KORVEX_PLAIN_EVENT(uninstallerIntroductionPageDisplayed, unins::IntroductionPageDisplayed)
KORVEX_PLAIN_EVENT(uninstallerExecutionPageDisplayed, unins::ExecutionPageDisplayed)
KORVEX_PLAIN_EVENT(uninstallerFinishedPageDisplayed, unins::FinishedPageDisplayed)
KORVEX_PLAIN_EVENT(uninstallerFailedPageDisplayed, unins::FailedPageDisplayed)
KORVEX_PLAIN_EVENT(uninstallerUninstallationStarted, unins::UninstallationStarted)
KORVEX_DURATION_EVENT(uninstallerUninstallationInterrupted, unins::UninstallationInterrupted)
KORVEX_DURATION_EVENT(uninstallerUninstallationFinished, unins::UninstallationFinished)
KORVEX_DURATION_EVENT(uninstallerUninstallationFailed, unins::UninstallationFailed)

void EventLogger::uninstallerShutDown(int page, int state, bool finishButton)
{
    unins::ShutDown event;
    event.set_page(static_cast<unins::Page>(page));
    event.set_state(static_cast<unins::ShutDown::State>(state));
    event.set_finish_button(finishButton);
    sendEvent(event);
    // As in the installer, the wait must follow the send.
    waitForPendingPosts();
}

// Has no redistributable version, unlike the installer's error event.
void EventLogger::uninstallerErrorEncountered(int code, int page)
{
    unins::ErrorEncountered event;
    event.set_code(static_cast<unins::ErrorEncountered::ErrorCode>(code));
    event.set_page(static_cast<unins::Page>(page));
    sendEvent(event);
}

void EventLogger::uninstallerAnalyticsMessageSent(const QString &message)
{
    unins::AnalyticsMessageSent event;
    event.set_message(toStd(message));
    sendEvent(event);
}

#undef KORVEX_PLAIN_EVENT
#undef KORVEX_DURATION_EVENT

} // namespace Korvex
