#ifndef KORVEX_DOWNLOADFILETASK_H
#define KORVEX_DOWNLOADFILETASK_H

#include "metadata/abstracttask.h"

#include <QList>
#include <QReadWriteLock>

namespace Lumet {
class FileDownloaderProxyFactory;
}

namespace Korvex {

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

    void doTask(QFutureInterface<FileTaskResult> &futureInterface) override;

private:
    Lumet::FileDownloaderProxyFactory *m_proxyFactory = nullptr;
};

} // namespace Korvex

#endif // KORVEX_DOWNLOADFILETASK_H
