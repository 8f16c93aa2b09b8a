#ifndef KORVEX_EVENTLOGGER_H
#define KORVEX_EVENTLOGGER_H

#include "analytics/httpthreadcontroller.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUuid>

namespace google {
namespace protobuf {
class Message;
}
}

namespace orvan_launcher {
namespace application {
class Application;
class EventMetadata;
}
namespace installer {
class Event;
}
}

namespace Korvex {

// The installer's telemetry client: one per process. Holds the identity of
// the run (session digest, machine identifier, journey), is configured by the
// package's control script and posts every event, wrapped in the installer
// envelope, as JSON from the telemetry thread. Callers never wait, except
// after the two ShutDown events.
//
// The methods are not locked: the framework performs one operation at a time.
class EventLogger : public QObject
{
public:
    static EventLogger *instance();
    ~EventLogger() override;

    void initialize(int region, const QString &version, int buildType, bool hasProvider,
                    const QString &providerName);
    bool isInitialized() const { return m_initialized; }
    int region() const { return m_region; }
    QString version() const { return m_version; }
    int buildType() const { return m_buildType; }
    bool hasProvider() const { return m_hasProvider; }
    QString providerName() const { return m_providerName; }
    QString gatewayUrl() const { return m_gatewayUrl; }
    QByteArray sessionDigest() const { return m_md5Session; }
    QByteArray operatingSystemUuid() const { return m_osUuid; }
    QByteArray journey() const { return m_journey; }
    HttpThreadController *controller() const { return m_controller.data(); }

    // The version-4 UUID in an installer's file name (searched only when the
    // name is longer than 35 characters); null when there is none.
    static QUuid journeyFromFileName(const QString &fileName);
    // The JSON text of a message with the maker's type-URL prefix. Compact
    // and without default values unless verbose.
    static QByteArray toTelemetryJson(const google::protobuf::Message &message, bool verbose);

    void installerStarted(const QString &startMenuPath, int duration);
    void installerIntroductionPageDisplayed();
    void installerEulaPageDisplayed();
    void installerExecutionPageDisplayed();
    void installerFinishedPageDisplayed();
    void installerFailedPageDisplayed();
    void installerShutDown(int page, int state, bool finishButton);
    void installerPreparationStarted();
    void installerPreparationFinished(int duration);
    void installerAutoRunEnabled();
    void installerAutoRunDisabled();
    void installerEulaAccepted();
    void installerEulaDeclined();
    void installerRedistSearchConcluded(int version, int reason);
    void installerProvidedClientFound();
    void installerSharedCacheMessageShown();
    void installerSharedCacheMessageClosed(int button, int timeDisplayed);
    void installerInstallationStarted(const QString &installPath, int redistVersion);
    void installerInstallationInterrupted(int duration);
    void installerInstallationFinished(const QString &sharedCachePath, int duration);
    void installerInstallationFailed(int duration);
    void installerUninstallerCreationStarted();
    void installerUninstallerCreationFinished(int duration);
    void installerComponentInitializationStarted();
    void installerComponentInitializationFinished(int duration);
    void installerComponentInstallationStarted();
    void installerComponentInstallationFinished(int duration);
    void installerErrorEncountered(int code, int page, int redistVersion);
    void installerAnalyticsMessageSent(const QString &message);

    void uninstallerStarted(int duration);
    void uninstallerIntroductionPageDisplayed();
    void uninstallerExecutionPageDisplayed();
    void uninstallerFinishedPageDisplayed();
    void uninstallerFailedPageDisplayed();
    void uninstallerShutDown(int page, int state, bool finishButton);
    void uninstallerUninstallationStarted();
    void uninstallerUninstallationInterrupted(int duration);
    void uninstallerUninstallationFinished(int duration);
    void uninstallerUninstallationFailed(int duration);
    void uninstallerErrorEncountered(int code, int page);
    void uninstallerAnalyticsMessageSent(const QString &message);

private:
    EventLogger();
    Q_DISABLE_COPY(EventLogger)

    template <typename T>
    void sendEvent(T &event);
    void makeApplication(orvan_launcher::application::Application *application) const;
    void makeEventMetadata(orvan_launcher::application::EventMetadata *metadata) const;
    QString buildGatewayUrl() const;
    void sendAllocatedEvent(const google::protobuf::Message &message);
    void sendJsonMessage(const orvan_launcher::installer::Event &envelope);
    void sendProtoMessage(const orvan_launcher::installer::Event &envelope);
    void waitForPendingPosts();

    QByteArray m_md5Session;
    QByteArray m_osUuid;
    QByteArray m_journey;
    QPointer<HttpThreadController> m_controller;
    int m_region = 0;
    QString m_version;
    int m_buildType = 0;
    bool m_hasProvider = false;
    QString m_providerName;
    bool m_initialized = false;
    QString m_gatewayUrl;
};

} // namespace Korvex

#endif // KORVEX_EVENTLOGGER_H
