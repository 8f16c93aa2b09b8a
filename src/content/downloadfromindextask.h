#ifndef LAUNCHER_DOWNLOADFROMINDEXTASK_H
#define LAUNCHER_DOWNLOADFROMINDEXTASK_H

#include "core/task.h"

#include <QFutureWatcher>
#include <QJsonArray>
#include <QSharedPointer>
#include <QString>

class BundleUnpacker;
class DownloadQueue;
class Index;

// Makes the shared cache hold every file of an index: scans the cache for
// the missing files on a pool thread, then fetches them through its queue,
// or, when nearly the whole index is missing and it has a bundle, fetches
// the bundle's chunks and unpacks them. Any bundle failure ends in one
// rescan and single files. The error code is the queue's status.
class DownloadFromIndexTask : public Task
{
    Q_OBJECT
public:
    DownloadFromIndexTask(const QString &name, QSharedPointer<Index> index, const QString &baseUrl,
                          const QString &cacheFolder, int downloadType, QObject *parent = nullptr);
    ~DownloadFromIndexTask() override;

    qint64 bytesDownloaded() const;
    DownloadQueue *queue() const { return m_queue; }

    // A chunk name of the bundle information that may become part of a
    // cache path.
    static bool isSafeChunkName(const QString &name);
    // Removes the temporary files ("*.tmp") and bundle chunks below the
    // cache's "ResFiles/" folder: leftovers of a run that ended early. The
    // first scan of a start does it, when no task of the run owns any.
    static void removeStaleTemporaryFiles(const QString &resFiles);

public slots:
    void go() override;
    void cancel() override;
    void pause() override;
    void resume() override;

signals:
    void progressUpdate(float percentage, QString msg);
    void downloadSpeedUpdate(float bytesPerSecond);

protected slots:
    void onProgressUpdate(float percentage, QString msg);
    void onAddMissingFilesToQueueFinished();
    void onBundleInfoDownloadFinished(Task *task);
    void onDownloadQueueFinished();
    void onUnpackBundleFinished();
    void OnUnpackBundleProgressUpdate(float percentage, QString msg);
    void onUnpackBundleFailed();

private:
    void addMissingFilesToQueue();
    // Makes folders (below the cache folder) real folders where they are
    // links, so that nothing is written elsewhere through them.
    void makeRealFolders(const QString &folders) const;
    void removeChunks();
    void startBundleInfoDownload();
    void fallBack();
    QString taskName() const;

    QSharedPointer<Index> m_index;
    QString m_baseUrl;
    QString m_cacheFolder;
    DownloadQueue *m_queue = nullptr;
    bool m_paused = false;
    QFutureWatcher<void> m_scanWatcher;
    QFutureWatcher<void> m_unpackWatcher;
    BundleUnpacker *m_unpacker = nullptr;
    QJsonArray m_chunks;
    bool m_bundleMode = false;
    bool m_bundlesDisabled = false;
    int m_fileCount = 0;
    quint32 m_transferTotal = 0;
    bool m_scanConnected = false;
};

#endif // LAUNCHER_DOWNLOADFROMINDEXTASK_H
