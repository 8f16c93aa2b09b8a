#ifndef LAUNCHER_DOWNLOADQUEUE_H
#define LAUNCHER_DOWNLOADQUEUE_H

#include "content/index.h"

#include <QElapsedTimer>
#include <QList>
#include <QMap>
#include <QNetworkRequest>
#include <QObject>
#include <QSet>
#include <QSslError>
#include <QString>
#include <QTime>
#include <QUrl>

#include <memory>
#include <unordered_map>

class BackgroundSaver;
class ReplyBody;
class QTimer;
class QNetworkAccessManager;
class QNetworkReply;

// Fetches index entries into the shared cache ({cacheFolder}/ResFiles/
// {cachePath}), at most 10 requests at a time, asking for a binary patch
// when the patch manager knows an older version that is in the cache. Its
// saver writes, checks and moves the files; failed files are retried at
// the head of the queue. All queues share one network manager of their own.
//
// status(), a task error code: NoError all well, FilesNotDownloaded a file
// could not be downloaded or stayed corrupt, FilesNotWritten a file could
// not be saved (the last failure wins).
class DownloadQueue : public QObject
{
    Q_OBJECT
public:
    struct QueueEntry
    {
        IndexEntry entry;
        bool tryPatch = true;
        bool isAuth = true;
    };

    DownloadQueue(const QString &name, const QString &baseUrl, const QString &cacheFolder, int downloadType,
                  QObject *parent = nullptr);
    ~DownloadQueue() override;

    // May be called from a worker thread while the queue is idle.
    void addFile(const IndexEntry &entry);
    void clear();
    void startDownload();
    void pause();
    // Forgets earlier failures, so that a new run (after a bundle fall-back)
    // is judged on its own files.
    void resetFailures();

    int status() const { return m_status; }
    int pendingCount() const { return m_pending.size(); }
    qint64 queuedTransferSize() const { return m_transferTotal; }
    qint64 bytesDownloaded() const { return m_bytesDone; }
    int inFlight() const { return m_inFlight; }

    static QNetworkAccessManager *manager();
    // Servers share the cache and the addresses of its files. A file that
    // one server's download gave up on (the server sent it wrong or not at
    // all) is not fetched again by another refresh until the launcher's
    // next refresh cycle begins, the retry the user is told to wait for;
    // Play forgets them and tries again. Before a cycle has begun and after
    // the cycles end, nothing is kept.
    static void beginRefreshCycle();
    static void forgetGivenUpFiles();
    static void endRefreshCycles();
    // The most requests in flight per queue.
    static const int maxInFlight = 10;

signals:
    void progressUpdate(float percentage, QString msg);
    void finished();
    void downloadSpeedUpdate(float bytesPerSecond);

protected slots:
    void getFinished(QNetworkReply *reply);
    void onDownloadProgress(QNetworkReply *reply, qint64 bytesReceived);
    void onDataAvailable(QNetworkReply *reply);
    void onFileSucceeded(QString url);
    void onFileFailed(QString url);
    void onFileCorrupt(QString url);
    void onSslErrors(QNetworkReply *reply, QList<QSslError> errors);

private:
    // What the queue knows of each reply in flight: kept beside it rather
    // than in its dynamic properties, which every request would otherwise
    // set and every block look up by name.
    struct Transfer
    {
        // The file's key (its whole address, without signature or user info).
        QString key;
        // The body as it is taken: its coding, its limit (the entry's size
        // for a whole file) and its speed.
        std::unique_ptr<ReplyBody> body;
        qint64 lastDownloaded = 0;
        // On the queue's clock; -1 until the reply has shown a sign of life.
        qint64 lastActivityMs = -1;
        bool isPatch = false;
        bool isAuth = false;
        // Nothing more of it is stored: the file is refused at its end.
        bool refused = false;
        // Its temporary file failed: nothing of it was stored.
        bool givenUp = false;
    };

    QString finalPath(const IndexEntry &entry) const;
    QUrl fileUrl(const IndexEntry &entry) const;
    void downloadNextEntry();
    bool getNextEntry(QueueEntry &entry);
    bool givenUpInCycle(const IndexEntry &entry);
    void giveUp(const QString &key, int status, bool stopsQueue);
    bool issueRequest(QueueEntry e);
    void updateProgress();
    void rescheduleFile(const QString &key, qint64 lastDownloaded, bool isAuth);
    IndexEntry takeActive(const QString &key);
    void noteActivity(Transfer &transfer);
    QList<QNetworkReply *> replies() const;
    void checkStalled();
    void onSaverFailure(const QString &url, bool corrupt);
    void onTemporaryFileFailed(const QString &url);
    void noTemporaryFile(const IndexEntry &entry);
    int checkIntervalMs() const;
    void checkIfFinished();

    QString m_name;
    // Without the user name and password it may carry: the files' keys are
    // made of it, and they go to logs, reports and telemetry. Those go only
    // into the requests.
    QString m_baseUrl;
    QString m_userInfo;
    QNetworkRequest m_request;
    QList<QueueEntry> m_pending;
    QMap<QString, IndexEntry> m_active;
    // Final paths of the active entries: one request per file, even when an
    // index names a cache path twice.
    QSet<QString> m_activePaths;
    int m_inFlight = 0;
    QString m_cacheFolder;
    int m_filesAdded = 0;
    int m_filesDone = 0;
    int m_filesFailed = 0;
    qint64 m_bytesTotal = 0;
    qint64 m_bytesDone = 0;
    qint64 m_transferTotal = 0;
    bool m_paused = false;
    // finished has been emitted since the last startDownload.
    bool m_finishedSent = false;
    BackgroundSaver *m_saver = nullptr;
    std::unordered_map<QNetworkReply *, Transfer> m_transfers;
    QMap<QString, int> m_retries;
    int m_status = 0;
    QTime m_lastProgressTime;
    float m_progress = 0;
    QElapsedTimer m_timer;
    QString m_timeRemainingText;
    QTime m_lastTimeRemainingTime;
    float m_bytesPerSecond = 0;
    int m_downloadType = 0;
    // Stalled transfers: a reply that has begun and then receives nothing
    // for the transfer time-out, or less than the minimum speed over its
    // window, or a queue whose replies all receive nothing for that long,
    // is aborted and takes the retry path. Replies that wait for one of the
    // host's connections are not stalled while the others move.
    QTimer *m_stallTimer = nullptr;
    QElapsedTimer m_clock;
    qint64 m_lastActivityMs = 0;
};

#endif // LAUNCHER_DOWNLOADQUEUE_H
