#ifndef KORVEX_METADATAJOB_H
#define KORVEX_METADATAJOB_H

#include "metadata/abstracttask.h"
#include "metadata/job.h"
#include "foundation/fileutils.h"
#include "foundation/repository.h"

#include <QFutureWatcher>
#include <QHash>
#include <QList>
#include <QMultiHash>
#include <QSet>
#include <QStringList>

namespace Korvex {

class PackageManagerCore;
class UnzipArchiveTask;

// One fetched repository: the temporary folder that holds its Updates.xml
// and its unpacked meta archives, and the repository it came from.
struct RepositoryMetadata
{
    QString directory;
    Repository repository;
};

// Brings the metadata of the package repositories onto the disk: each
// repository's Updates.xml into a folder of its own, then the packages' meta
// archives in chunks, checked against their digests and unpacked beside it.
// Repository updates that a file asks for are applied to the core's settings
// and the fetch starts over; compressed repositories are unpacked and tested
// first.
class MetadataJob : public Job
{
    Q_OBJECT
    Q_DISABLE_COPY(MetadataJob)

public:
    enum FetchMode : quint8 {
        AllRepositories = 0,
        CompressedRepositories = 1
    };

    explicit MetadataJob(QObject *parent = nullptr);
    ~MetadataJob() override;

    void setCore(PackageManagerCore *core) { m_core = core; }
    void setFetchMode(FetchMode mode) { m_fetchMode = mode; }

    QList<RepositoryMetadata> metadata() const;
    Repository repositoryForDirectory(const QString &directory) const;
    QStringList checksumMismatchPackages() const { return m_checksumMismatchPackages; }

private Q_SLOTS:
    void doStart() override;
    void doCancel() override;
    void xmlTaskFinished();
    void unzipTaskFinished();
    void metadataTaskFinished();
    void progressChanged(int progress);
    void setProgressTotalAmount(int maximum);
    void unzipRepositoryTaskFinished();
    void startXMLTask(const QList<Korvex::FileTaskItem> &items);

private:
    enum ParseStatus {
        Retry = 0,
        Failure = 1,
        Success = 2
    };

    ParseStatus parseUpdatesXml(const QList<FileTaskResult> &results);
    bool fetchNextMetaArchives();
    QSet<Repository> repositoriesToFetch() const;
    void reset();
    void resetUnpacking();
    void waitForRunningTasks();
    void dropUnpackTasks();
    void unzipTaskDone(QFutureWatcher<void> *watcher);
    void startRepositoryUnzip(const Repository &repository);
    QUrl resolveRepositoryUrl(const FileTaskResult &result, const QString &text) const;
    void rewriteMaintenanceConfiguration();
    // Called inside a catch block: resets and finishes with the exception's text.
    void finishWithCurrentException();
    QString createTemporaryDirectory(const QString &templateName);

    PackageManagerCore *m_core = nullptr;
    QList<FileTaskItem> m_pendingMetaArchives;
    TempDirDeleter m_tempDirs;
    QFutureWatcher<FileTaskResult> m_xmlTask;
    QFutureWatcher<FileTaskResult> m_metaTask;
    QHash<QFutureWatcher<void> *, UnzipArchiveTask *> m_unzipTasks;
    QHash<QFutureWatcher<void> *, UnzipArchiveTask *> m_repositoryUnzipTasks;
    FetchMode m_fetchMode = AllRepositories;
    QList<FileTaskItem> m_unpackedRepositoryItems;
    QList<FileTaskResult> m_metaArchiveResults;
    int m_chunkSize = 1000;
    int m_chunkNumber = 0;
    int m_chunkCount = 0;
    QStringList m_checksumMismatchPackages;
    QMultiHash<QString, RepositoryMetadata> m_fetchedCategories;
    QHash<QString, RepositoryMetadata> m_defaultMetadata;
    QHash<QString, RepositoryMetadata> m_categoryMetadata;
    QString m_parseError; // why parseUpdatesXml refused a file, when it says
};

} // namespace Korvex

#endif // KORVEX_METADATAJOB_H
