#ifndef KORVEX_DOWNLOADFILETASK_H
#define KORVEX_DOWNLOADFILETASK_H

#include "metadata/abstracttask.h"
#include "metadata/downloaders.h"

#include <QList>
#include <QReadWriteLock>

namespace Lumet {
class FileDownloaderProxyFactory;
}

namespace Korvex {

// What a download task holds each of its transfers to, as the archive
// downloads are held.
struct TransferLimits
{
    // A file beyond this size fails, whatever length it announces: far above
    // any real repository's metadata, and bounded still, so that a server
    // that sends on and on fills no disk.
    qint64 maximumSize = qint64(256) << 20;
    // A request without an answer head fails once nothing of the task has
    // arrived (no head, no byte, no finished file) for this long: requests
    // queued behind others for a connection wait while those progress.
    int answerTimeout = 30000;
    // A transfer whose head came fails when no byte follows for this long,
    int transferTimeout = 30000;
    // or when fewer bytes a second than this arrive over a whole window.
    // A time-out, a speed or a window of 0 turns its rule off.
    qint64 minimumSpeed = Lumet::HttpDownloader::DefaultMinimumSpeed;
    int minimumSpeedWindow = Lumet::HttpDownloader::DefaultMinimumSpeedWindow;
};

class AbstractFileTask : public AbstractTask<FileTaskResult>
{
public:
    AbstractFileTask();
    explicit AbstractFileTask(const FileTaskItem &item);

    QList<FileTaskItem> taskItems() const;
    void setTaskItem(const FileTaskItem &item);
    void setTaskItems(const QList<FileTaskItem> &items);
    void clearTaskItems();

private:
    void registerMetaTypes();

    QList<FileTaskItem> m_items;
    mutable QReadWriteLock m_lock;
};

// Fetches its items at once over one network manager on a pool thread; one
// result per finished item, failures as exceptions in the future.
class DownloadFileTask : public AbstractFileTask
{
public:
    DownloadFileTask() = default;
    explicit DownloadFileTask(const FileTaskItem &item);
    explicit DownloadFileTask(const QList<FileTaskItem> &items);
    ~DownloadFileTask() override;

    // Takes ownership.
    void setProxyFactory(Lumet::FileDownloaderProxyFactory *factory);

    // What every transfer of the task is held to; the defaults unless set.
    TransferLimits limits() const { return m_limits; }
    void setLimits(const TransferLimits &limits) { m_limits = limits; }

    void doTask(QFutureInterface<FileTaskResult> &futureInterface) override;

private:
    Lumet::FileDownloaderProxyFactory *m_proxyFactory = nullptr;
    TransferLimits m_limits;
};

} // namespace Korvex

#endif // KORVEX_DOWNLOADFILETASK_H
