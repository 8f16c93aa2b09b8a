#ifndef LAUNCHER_SERVERMANAGER_H
#define LAUNCHER_SERVERMANAGER_H

#include "content/copier.h"
#include "core/task.h"

#include <QFuture>
#include <QFutureWatcher>
#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QSharedPointer>
#include <QString>
#include <QStringList>

class AttachedProcess;
class Index;
class QProcess;

// The build manager of one game server of the server list: which build the
// server announces, which build its client folder holds, the indices of
// those builds, and the game clients of the server that run.
//
// Shared cache layout ({cache} ends with "/"): {cache}index_{key}.txt is the
// binary index as last downloaded, {cache}ResFiles/{cachePath} every file of
// an index, {cache}{key}/ the client folder.
class ServerManager : public QObject
{
    Q_OBJECT
public:
    // Which weighted stage the progress reports belong to.
    enum UpdateStage {
        BinariesDownload = 0,
        PrefetchDownload = 1,
        Copying = 2,
        FullResourceDownload = 4,
    };
    Q_ENUM(UpdateStage)

    // The error of updateFailed and of the update-failed telemetry. A failed
    // task's error code is handed on as it is; the manager's own failures
    // use the same numbers, and MissingToken is its alone.
    enum UpdateFailure : int {
        UnknownError = Task::UnknownDownloadError,
        DownloadError = Task::ContentNotFound,
        DiskWriteError = Task::FilesNotWritten,
        // Play refused while the build is not ready. It shares its number
        // with DiskWriteError: whoever tells the two apart asks
        // isRefreshing() (a refusal never ends a refresh).
        NotReady = 3,
        ClientsRunning = Task::ClientsRunning,
        SourceMissing = Task::SourceMissing,
        CopyFailed = Task::CopyFailed,
        // A protected server still had no token at the last attempt.
        MissingToken = 8,
        AccessDenied = Task::AccessDenied,
    };

    // key: the server's key in the list; server: its entry ("displayName",
    // "server").
    ServerManager(const QString &key, const QJsonObject &server, QObject *parent = nullptr);
    ~ServerManager() override;

    QString name() const { return m_name; }
    QString serverName() const { return m_serverName; }
    QString displayName() const { return m_displayName; }
    QString currentBuild() const { return m_currentBuild; }
    QString stagingBuild() const { return m_stagingBuild; }
    QString lastDownloadedBuild() const { return m_lastDownloadedBuild; }
    QString buildInfoUrl() const { return m_buildInfoUrl; }
    UpdateStage stage() const { return m_stage; }

    bool isEnabled() const { return m_enabled; }
    void setEnabled(bool enabled) { m_enabled = enabled; }
    bool isActive() const { return m_active; }
    void setActive(bool active) { m_active = active; }
    bool isReady() const { return m_ready; }
    // A refresh chain runs: from refresh() until its updateEnded or
    // updateFailed. An updateFailed while this holds came from play and did
    // not end the refresh.
    bool isRefreshing() const { return m_refreshing; }
    bool hasRunningProcesses() const { return !m_runningProcesses.isEmpty(); }
    QSet<AttachedProcess *> runningProcesses() const { return m_runningProcesses; }

    void setToken(const QString &token);
    QString token() const { return m_token; }
    void resetCurrentBuild();
    void resetLastDownloadedBuild();

    float downloadSpeed() const { return m_downloadSpeed; }
    // Bytes of this server's finished downloads since start, plus what the
    // running one has fetched so far.
    quint64 bytesDownloaded() const;

    // One refresh: the build information, and for a new build the binary
    // index, the missing binaries, the prefetch resources and the copy into
    // the client folder; ends with exactly one updateEnded or updateFailed.
    // Asked for while one runs, it joins that one. The installed build stays
    // playable while the build information is fetched.
    void refresh();
    // A build or version text from a server that may become part of a URL,
    // a file name or a setting: [0-9A-Za-z._-]+ without "..".
    static bool isSafeVersion(const QString &version);
    // Delay between binary-index attempts of a protected server while no
    // token is known (edition setting "protectedIndexRetryMs", 10000).
    static int protectedIndexRetryMs();

    QSharedPointer<Index> binariesIndex() const { return m_binariesIndex; }
    QSharedPointer<Index> installedBinariesIndex() const { return m_installedBinariesIndex; }
    QSharedPointer<Index> installedPrefetchIndex() const { return m_installedPrefetchIndex; }
    QSharedPointer<Index> prefetchIndex() const { return m_prefetchIndex; }
    QSharedPointer<Index> fullResourceIndex() const { return m_fullResourceIndex; }
    // {cache}{key}/resfileindex.txt, read on first request; a failed read is
    // tried again at the next call.
    QSharedPointer<Index> getCurrentResourceIndex();

    // {cache}{key}, without a trailing separator.
    QString clientFolder() const;
    // The check a copier of this server makes before it copies.
    Copier::RunningCheck clientsRunningCheck() const;
    QString clientExecutablePath() const;
    // {cache}ResFiles/ and the cache path of the binary index's entry name;
    // empty without a binary index or such an entry.
    QString resourceFilePath(const QString &name) const;

    // The parsed index of the file; null when it cannot be read or names a
    // path outside its folder ("InvalidIndex" report).
    static QSharedPointer<Index> readIndexFromFile(const QString &path);

    // Starts the game client for a signed-in user (or, with an empty token
    // and user id -1, from the server list): refused while the build is not
    // ready; the client folder is brought in line with the binary index
    // first, synchronously.
    void play(const QString &token, const QString &settingsProfile, const QString &username, int userId,
              const QString &refreshToken, const QString &sdkTicket);
    // The client's argument list for a play request, in the client's order.
    QStringList clientArguments(const QString &token, const QString &settingsProfile,
                                const QString &refreshToken, const QString &sdkTicket) const;
    // Starts the program (its executable bit set first) and watches it as a
    // running client of this server.
    void startProcess(const QString &program, const QStringList &arguments, const QString &workingFolder,
                      const QString &username, int userId);
    // The process's console lines go to the log: standard error by its Wine
    // channel prefix ("fixme:", "info:", "warn:", "err:") in the category
    // "wine", anything else and standard output as debug lines.
    static void routeConsoleOutputToLog(QProcess *process);

    // Watches a client that runs already (found at start-up).
    AttachedProcess *attachProcess(qint64 processId, const QString &username);
    // Counts the process as running until its end; emits processStarted.
    void registerProcess(AttachedProcess *process);

signals:
    void updateStarted(ServerManager *server);
    void updateEnded(ServerManager *server, bool changesMade);
    void updateFailed(ServerManager *server, int error, QString msg);
    void ready(ServerManager *server);
    void versionUpdated(ServerManager *server, QString version);
    void updateProgress(ServerManager *server, float progress, QString msg);
    void processRequested(ServerManager *server);
    void processStarted(ServerManager *server, AttachedProcess *process);
    void showErrorMessage(QString title, QString message, int timeout);
    void showUiNotification(QString title, QString message, int timeout);
    void processFailedToStart(QString userName, bool shouldRequeue);
    // The server stopped being playable other than by an update starting
    // (which updateStarted tells): a failed refresh or copy, a reset build.
    void readyLost(ServerManager *server);

private slots:
    void onPatchInfoDownloadFinished(Task *task);
    void onBinariesIndexDownloadFinished(Task *task);
    void onDownloadFromBinariesIndexFinished(Task *task);
    void onDownloadFromPrefetchIndexFinished(Task *task);
    void onCopyFinished(Task *task);
    void onClientFolderCheckFinished(Task *task);
    void onDownloadFromFullResourceIndexFinished(Task *task);
    void onProgressUpdate(float percentage, QString msg);
    void onDownloadSpeedUpdate(float bytesPerSecond);
    void downloadFromPrefetchIndex();
    void downloadFromFullResourceIndex();

protected:
    void downloadPatchInfo();
    void downloadBinariesIndex();
    void downloadFromBinariesIndex();
    void saveLastDownloadedBuild();
    void parsePrefetchIndex();
    void startCopy();
    void finishUpdate();
    // A new build (or files found missing) is fetched: not playable until
    // the chain ends well; emits updateStarted.
    void startUpdate();
    void setReady(bool ready);
    void parseResourceIndex();
    // error: the task's error code; detail: its error text, which says
    // what could not be written and why.
    void onTaskFailed(int error, const QString &detail = QString());
    // The announced build is the installed one: Ready once the client
    // folder is found in line with its index.
    void checkClientFolder(const QString &build);
    // Fetches build from its binary index on: the update of a new build, or
    // of a client folder found out of line.
    void updateToBuild(const QString &build);
    // Names the task, routes its end to slot (queued) and queues it.
    void schedule(Task *task, const QString &name, void (ServerManager::*slot)(Task *),
                  const QString &key = QString());
    // A download of an index's files whose progress and speed reach us.
    void startIndexDownload(const QString &name, const QSharedPointer<Index> &index, const QString &baseUrl,
                            int downloadType, UpdateStage stage, void (ServerManager::*slot)(Task *),
                            const QString &key = QString());
    // Adds the finished download's bytes (once) and lets it go.
    void accountFor(Task *task);
    // A parse of the index file at path on the pool; then calls next.
    void parseOnPool(const QString &path, QFutureWatcher<QSharedPointer<Index>> *&watcher, void (ServerManager::*next)());
    QSharedPointer<Index> takeResult(QFutureWatcher<QSharedPointer<Index>> *&watcher);

    // A failed refresh: the chain ends, and the server stays unplayable
    // until a later refresh ends well; then as announceFailure.
    void reportFailure(UpdateFailure error, int notification, const QString &msg);
    // Telemetry, then progress 0 and updateFailed with the message; no state
    // changes (a failed play). notification is an EventLogger::Notification.
    void announceFailure(UpdateFailure error, int notification, const QString &msg);
    QString getStagingFolderBuild() const;
    QString cacheFolder() const;

    QString m_name;
    QString m_serverName;
    QString m_displayName;
    QString m_buildInfoUrl;
    QString m_currentBuild;
    QString m_stagingBuild;
    QString m_lastDownloadedBuild;
    QString m_token;
    int m_missingTokenCount = 0;
    bool m_isProtected = false;
    bool m_ready = false;
    bool m_refreshing = false;
    // Past the build information: a new build (or missing files) is fetched.
    bool m_updating = false;
    // This chain has fetched the binaries again for a copy that found a
    // source gone from the cache; a second such copy fails.
    bool m_refetchedForCopy = false;
    bool m_enabled = false;
    bool m_active = false;
    bool m_fullDownloadStarted = false;
    UpdateStage m_stage = BinariesDownload;
    float m_downloadSpeed = -1.0f;
    quint64 m_bytesDownloaded = 0;
    QSharedPointer<Index> m_binariesIndex;
    QSharedPointer<Index> m_installedBinariesIndex;
    QSharedPointer<Index> m_prefetchIndex;
    QSharedPointer<Index> m_installedPrefetchIndex;
    QSharedPointer<Index> m_fullResourceIndex;
    QSharedPointer<Index> m_currentResourceIndex;
    QPointer<Task> m_currentDownload;
    QFutureWatcher<QSharedPointer<Index>> *m_prefetchWatcher = nullptr;
    QFutureWatcher<QSharedPointer<Index>> *m_fullWatcher = nullptr;
    QSet<AttachedProcess *> m_runningProcesses;

    // The play tests give a manager the state a refresh would leave.
    friend class TestPlay;
    friend class TestRefresh;
    friend class tst_MainWindow;
};

#endif // LAUNCHER_SERVERMANAGER_H
