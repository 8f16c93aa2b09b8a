#ifndef LAUNCHER_EVENTLOGGER_H
#define LAUNCHER_EVENTLOGGER_H

#include "core/userlist.h"

#include <QByteArray>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFuture>
#include <QHostAddress>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QString>

#include <atomic>
#include <memory>

namespace google {
namespace protobuf {
class Message;
}
} // namespace google

namespace orvan_launcher {
class Event;
class OS;
class UsersOnServer;
} // namespace orvan_launcher

// The launcher's telemetry: one call per event, each building its message
// and appending it to the queue; one task on the global thread pool streams
// the queue to the gateway over gRPC. Nothing reports failure to its caller.
class EventLogger : public QObject
{
    Q_OBJECT
public:
    struct EventQueueEntry
    {
        // Milliseconds since the epoch when queued; 0 stands for the time of sending.
        qint64 occurred = 0;
        std::shared_ptr<google::protobuf::Message> message;
    };

    // The codes of notificationDisplayed for the launcher's own notices;
    // the web UI's are negative.
    enum Notification {
        ServerVersionUnknown = 1,
        AuthenticationRequired = 2,
        ManifestUnavailable = 3,
        ManifestUnknownError = 4,
        CopyBlockedByClients = 5,
        GameFilesNeedUpdate = 6,
        PlayCopyFailed = 7,
        LoginWindowFailed = 8,
        ConnectionError = 9,
        CacheNotWritable = 10,
        ClientLaunchFailure = 11,
        UnexpectedError = 12,
        FilesNotWritten = 13,
        FilesNotDownloaded = 14,
        ServerNotReady = 15,
    };

    static EventLogger *instance();
    ~EventLogger() override;

    // Takes ownership of message.
    void queueAllocatedEvent(google::protobuf::Message *message);
    // Takes ownership of all; they join the queue together, in order, so
    // the sender takes them as one batch.
    void queueAllocatedEvents(const QList<google::protobuf::Message *> &messages);
    void setAuthenticationToken(const QString &token);
    // Blocks until the sender has ended, when a shutdown was started.
    void waitForFinished();

    // ---- events ----------------------------------------------------------
    void launcherInstalled(qint64 firstRunSeconds = 0);
    void launcherStarted(const QDateTime &processStartTime, bool startedByUpdater);
    void launcherShutdown(int clientsRunning, int clientsStarted, int sessionSeconds, const UserList &users);
    void launcherShutdown(int clientsRunning, int clientsStarted, const UserList &users);
    void downloadInterrupted(float downloadSpeed, const QString &targetVersion, qint64 bytesDownloaded);
    void errorPageDisplayed(int errorCode);
    void notificationDisplayed(int code);
    void settingsMenuToggled(bool opened, int menuType);
    void webPageLoaded(const QString &startUrl, const QString &finishUrl, int loadDurationMs, bool success);
    void webLoaded(const QList<ServerUsers> &users, int platform);
    void loginFlowStarted(int displayMethod);
    void loginButtonClicked(const QString &server);
    void loginCancelled();
    void loginFailed(const QString &server, int errorType);
    void userAdded(const QString &server, int userId, int rememberType);
    void userRememberToggled(const QString &server, int userId, bool rememberEnabled);
    void usersRemoved(const QString &server, const QList<int> &userIds);
    void playButtonClicked(const QString &server, int sourceButton);
    void assignedToExperiment(const QString &name, const QString &group);
    void bitnessWarningShown();
    void bitnessWarningClosed();
    void uiSettings(bool settingsChanged, bool startClientOnLogin, unsigned startupDelaySeconds,
                    bool rememberAccounts, bool debugLogsEnabled);
    void systemBrowserOpened(const QString &url, const QString &medium);
    void clientInitiallyLaunched(const QString &targetServer, qint64 seconds = 0);
    void clientLaunched(const QString &targetServer, int userId);
    void clientCrashed(const QString &server, int userId, int exitCode);
    void clientShutdown(const QString &server, int userId);
    void clientUpdateStarted(const QString &targetServer);
    void clientUpdateCompleted(const QString &targetServer, float downloadSpeed, const QString &targetVersion,
                               quint64 bytesDownloaded);
    void clientUpdateFailed(const QString &targetServer, unsigned errorCode, float downloadSpeed,
                            quint64 bytesDownloaded);
    void fileUpdateFailed(unsigned errorCode, bool rescheduled, const QString &url, int downloadType,
                          float downloadSpeed);
    // fileName is the copy item's name.
    void copierFailed(unsigned errorCode, const QString &fileName);
    void unpackingBundlesStarted(unsigned bundleCount, unsigned fileCount);
    void unpackingBundlesCompleted(unsigned bundleCount, unsigned fileCount, quint64 extractedByteSize);
    void unpackingBundlesFailed(const QString &fileName, int stage);
    void launcherUpdateStarted(const QString &targetVersion);
    void launcherUpdateDownloaded(const QString &targetVersion, float downloadSpeed);
    void launcherUpdateAccepted(const QString &targetVersion, bool automatic, bool updaterStarted);
    void launcherUpdateCancelled(const QString &targetVersion, float downloadSpeed);
    void launcherUpdateFailed(unsigned errorCode, const QString &targetVersion, float downloadSpeed);
    void certificateErrorOccurred(const QString &url, const QHostAddress &hostAddress, int errorCode,
                                  bool userPrompted, bool userIgnored);
    void releaseWineLaunched(const QString &targetServer, const QString &wineBuild, const QString &directXMode);
    void developmentWineLaunched(const QString &targetServer, const QString &wineBuild, const QString &wineBranch,
                                 const QString &directXMode);
    void customWineLaunched(const QString &targetServer, const QString &directXMode);

    // ---- helpers ---------------------------------------------------------
    static int rememberTypeFromString(const QString &text);
    static int directXModeFromString(const QString &text);
    static QByteArray hexStringToByteArray(const QString &text);
    static void fillUsersOnServer(const ServerUsers &users, orvan_launcher::UsersOnServer *out);
    static void makeOperatingSystem(orvan_launcher::OS *os);

    // ---- what the sender uses, open for tests ------------------------------
    QByteArray sessionMd5() const { return m_sessionMd5; }
    QByteArray operatingSystemUuid() const { return m_operatingSystemUuid; }
    QString caCertificates() const { return m_caCertificates; }
    // The envelope of one entry, as the sender writes it.
    orvan_launcher::Event makeEnvelope(const EventQueueEntry &entry) const;
    // Empties the queue and returns what it held.
    QList<EventQueueEntry> takeQueuedEvents();
    // The PEM text of the certificates, each taken once, in order.
    static QString concatenateCertificates(const QList<QByteArray> &pems);

private:
    EventLogger();

    void sendQueuedEvents();
    bool setupGrpc();
    bool sendAllocatedEvent(const EventQueueEntry &entry);
    // Ends the batch's stream; true if the gateway answered OK.
    bool finishStream();
    void cleanupGrpc();
    void releaseGrpc();
    bool shutdownTimedOut();
    bool waitOrAbandon(int ms);
    static void abandonAtExit();

    struct Grpc;

    QByteArray m_sessionMd5;
    QByteArray m_operatingSystemUuid;
    QString m_gatewayTarget;
    int m_buildTag = 0;
    QString m_caCertificates;
    QString m_typeUrlPrefix;
    int m_shutdownTimeoutMs = 30000;
    int m_streamDeadlineMs = 10000;
    int m_pollIntervalMs = 1000;
    QElapsedTimer m_shutdownTimer;
    std::unique_ptr<Grpc> m_grpc;
    QString m_authenticationToken;
    QMutex m_queueMutex;
    QList<EventQueueEntry> m_eventQueue;
    QFuture<void> m_senderFuture;
    bool m_senderStarted = false;
    // Set when the process ends without a shutdown, so the sender does not
    // hold the thread pool (and with it the exit) hostage.
    std::atomic<bool> m_abandoned{ false };
};

#endif // LAUNCHER_EVENTLOGGER_H
