/*
 * Fetches the files of an index that the cache lacks or holds in the wrong size, singly or, when
 * nearly all are missing, as chunks of a bundle. go() scans the cache on a pool thread; the end of
 * that scan starts either the queue of single files or the download of the chunk list, whose
 * chunks pass through the same queue and are then unpacked on a pool thread. A failed bundle stage
 * scans again for single files, but a refused disk write ends the task. The scan fills the queue
 * and the mode flag that later slots read, so these wait for its finished signal.
 */
#include "content/downloadfromindextask.h"

#include "content/bundleunpacker.h"
#include "content/downloadqueue.h"
#include "content/index.h"
#include "core/fileutils.h"
#include "net/downloader.h"
#include "telemetry/exceptionlogger.h"
#include "telemetry/logging.h"

#include <QDebug>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QMutex>
#include <QMutexLocker>
#include <QRegularExpression>
#include <QSet>
#include <QtConcurrent>

DownloadFromIndexTask::DownloadFromIndexTask(const QString &name, QSharedPointer<Index> index,
                                             const QString &baseUrl, const QString &cacheFolder, int downloadType,
                                             QObject *parent)
    : Task(parent)
    , m_index(std::move(index))
    , m_baseUrl(baseUrl)
    , m_cacheFolder(cacheFolder)
{
    m_queue = new DownloadQueue(name, baseUrl, cacheFolder, downloadType, this);
    connect(m_queue, &DownloadQueue::progressUpdate, this, &DownloadFromIndexTask::onProgressUpdate);
    connect(m_queue, &DownloadQueue::finished, this, &DownloadFromIndexTask::onDownloadQueueFinished);
    // Relayed in whichever thread the queue emits it from, without a pass through this object's
    // event loop; a receiver has to allow for that.
    connect(m_queue, &DownloadQueue::downloadSpeedUpdate, this, &DownloadFromIndexTask::downloadSpeedUpdate,
            Qt::DirectConnection);
}

DownloadFromIndexTask::~DownloadFromIndexTask()
{
    // The scan uses this object's members, so it must have ended before they go. A function
    // started with QtConcurrent::run cannot be interrupted by cancel(); it is the wait that
    // counts.
    if (m_scanWatcher.isRunning()) {
        m_scanWatcher.cancel();
        m_scanWatcher.waitForFinished();
    }
    // The unpacker is a child of this object and is deleted only after this body, so the worker
    // can still use it while the wait below runs. Asking it to cancel first is meant to keep that
    // wait short.
    if (m_unpacker)
        m_unpacker->cancel();
    if (m_unpackWatcher.isRunning()) {
        m_unpackWatcher.cancel();
        m_unpackWatcher.waitForFinished();
    }
}

QString DownloadFromIndexTask::taskName() const
{
    // Read from the object's "name" property, not from the constructor's name, which goes to the
    // queue alone. Without that property the log lines carry an empty name.
    return property("name").toString();
}

qint64 DownloadFromIndexTask::bytesDownloaded() const
{
    return m_queue ? m_queue->bytesDownloaded() : 0;
}

// The pattern has no "/", "\" or ":", and the second test refuses "..": "part-01.bin" passes,
// "a/b" fails the pattern and "a..b" the second test. An empty name, which is also what a chunk
// without a name yields, fails because at least one character is required.
bool DownloadFromIndexTask::isSafeChunkName(const QString &name)
{
    static const QRegularExpression allowed(QStringLiteral("^[0-9A-Za-z._-]+$"));
    return allowed.match(name).hasMatch() && !name.contains(QLatin1String(".."));
}

void DownloadFromIndexTask::go()
{
    // fallBack() calls go() a second time. Connecting again would run the slot twice for each scan
    // and so start the queue or the bundle twice.
    if (!m_scanConnected) {
        connect(&m_scanWatcher, &QFutureWatcher<void>::finished, this,
                &DownloadFromIndexTask::onAddMissingFilesToQueueFinished);
        m_scanConnected = true;
    }
    m_scanWatcher.setFuture(QtConcurrent::run([this] { addMissingFilesToQueue(); }));
}

// Expects resFiles to end in "/". The "bundles" folder goes as a whole, so chunks left by an
// earlier run are fetched anew. isDir() is also true for a link to a folder, hence the separate
// link test before the recursive removal.
void DownloadFromIndexTask::removeStaleTemporaryFiles(const QString &resFiles)
{
    // Links are not followed: only what lies in the cache itself goes.
    QDirIterator it(resFiles, { QStringLiteral("*.tmp") }, QDir::Files | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    int removed = 0;
    while (it.hasNext()) {
        if (QFile::remove(it.next()))
            ++removed;
    }
    const QFileInfo bundles(resFiles + QStringLiteral("bundles"));
    if (bundles.isDir() && !bundles.isSymLink() && QDir(bundles.filePath()).removeRecursively())
        ++removed;
    if (removed > 0)
        qCDebug(lcDownload).noquote() << "Removed" << removed << "temporary files and bundle folders from" << resFiles;
}

// Runs on a pool thread. It compares sizes only and hashes nothing: a file of the right size but
// other content stays until something removes it, as Copier does when a source fails its MD5, and
// the next scan then finds it missing.
void DownloadFromIndexTask::addMissingFilesToQueue()
{
    if (!m_index) {
        ExceptionLogger::logException(QStringLiteral("InvalidIndex"), QStringLiteral("Invalid index for %1").arg(taskName()),
                                      QStringLiteral("DownloadFromIndexTask::addMissingFilesToQueue"),
                                      QStringLiteral(__FILE__), __LINE__);
        return;
    }
    const QVector<IndexEntry> &entries = m_index->entries();
    qCDebug(lcDownload).noquote() << taskName() << "addMissingFilesToQueue checking" << entries.size() << "files";
    QElapsedTimer stopwatch;
    stopwatch.start();

    // Grouped by the first two characters of the cache path, so each folder is listed once instead
    // of asking the disk for every entry. "ab/xyz" belongs to folder "ab" and is looked up there
    // as "xyz", which is what mid(3) leaves.
    QMap<QString, QVector<IndexEntry>> folders;
    for (const IndexEntry &entry : entries)
        folders[entry.cachePath().left(2)].append(entry);

    m_fileCount = 0;
    m_transferTotal = 0;
    const QString resFiles = m_cacheFolder + QStringLiteral("ResFiles/");
    {
        // Once a start, before the first download writes anything: what is
        // there then belongs to no task of this run.
        static QMutex sweptLock;
        static QSet<QString> swept;
        // Held through the whole sweep: the folder is marked as swept before the work starts, so a
        // second task on the same cache must wait here or it could begin downloading while
        // temporary files are still being removed.
        QMutexLocker lock(&sweptLock);
        if (!swept.contains(resFiles)) {
            swept.insert(resFiles);
            removeStaleTemporaryFiles(resFiles);
        }
    }
    for (auto it = folders.cbegin(); it != folders.cend(); ++it) {
        // A file of another size than its entry's is not the entry's file
        // (a write cut short, or an older file under its name).
        // A folder of the cache that is a link would have the files
        // written elsewhere: the link goes, and a real folder takes its place.
        makeRealFolders(QStringLiteral("ResFiles/") + it.key());
        QHash<QString, qint64> present;
        const QFileInfoList files = QDir(resFiles + it.key()).entryInfoList(QDir::Files | QDir::Hidden);
        present.reserve(files.size());
        // A link is not the entry's file, whatever it leads to: as one of
        // the wrong size it is removed (the link alone) and fetched.
        for (const QFileInfo &file : files)
            present.insert(file.fileName(), file.isSymLink() ? -1 : file.size());
        // An entry the index repeats is fetched once: two requests for one
        // file would write it twice at once.
        QSet<QString> queued;
        for (const IndexEntry &entry : it.value()) {
            if (entry.cachePath().startsWith(QLatin1String("sym:")))
                continue;
            // Both totals cover files already present and repeated entries too. They are the
            // denominators of the shares that decide on the bundle below.
            ++m_fileCount;
            m_transferTotal += quint32(entry.transferSize());
            const auto found = present.constFind(entry.cachePath().mid(3));
            if (found != present.cend() && found.value() != entry.size()) {
                // A fetched file is never put over one that is there.
                qCDebug(lcDownload).noquote() << taskName() << "fetching again, wrong size:" << entry.cachePath();
                QFile::remove(resFiles + entry.cachePath());
            }
            if ((found == present.cend() || found.value() != entry.size()) && !queued.contains(entry.cachePath())) {
                queued.insert(entry.cachePath());
                m_queue->addFile(entry);
            }
        }
    }
    qCDebug(lcDownload).noquote() << taskName() << "addMissingFilesToQueue took" << double(stopwatch.elapsed()) / 1000.0
                        << "seconds";

    m_bundleMode = false;
    // The two totals must be above zero as they are divided by. Once fallBack() has disabled
    // bundles this is skipped, which keeps a failing bundle from being chosen again by the rescan.
    if (!m_bundlesDisabled && !m_index->bundleName().isEmpty() && m_transferTotal > 0 && m_fileCount > 0) {
        // The shares are cut to whole percent, so a bundle needs 91 or more in either: 915 of 1000
        // files missing gives 91 and takes the bundle, 905 gives 90 and does not unless the
        // transfer size does. The single files then leave the queue to make room for the chunks.
        const int byTransfer = int(float(m_queue->queuedTransferSize()) / float(m_transferTotal) * 100.0f);
        const int byCount = int(float(m_queue->pendingCount()) / float(m_fileCount) * 100.0f);
        if (byTransfer > 90 || byCount > 90) {
            qDebug() << "Downloading bundle for" << m_index->bundleName();
            m_bundleMode = true;
            m_queue->clear();
        }
    }
}

// A failure is only logged and the caller goes on. Folders that are already real are left alone.
void DownloadFromIndexTask::makeRealFolders(const QString &folders) const
{
    QString linkFailure;
    if (!isRealFolderBelow(m_cacheFolder, folders) && !makeRealFoldersBelow(m_cacheFolder, folders, &linkFailure))
        qWarning().noquote() << taskName() << "cannot make" << m_cacheFolder + folders << "a folder:" << linkFailure;
}

// For single files, a pause() made during the scan takes effect here: the queue is filled but
// stays idle until resume().
void DownloadFromIndexTask::onAddMissingFilesToQueueFinished()
{
    if (m_bundleMode)
        startBundleInfoDownload();
    else if (!m_paused)
        resume();
}

void DownloadFromIndexTask::startBundleInfoDownload()
{
    // The base URL must end in "/", since "bundles" is appended directly: version "7" and name "n"
    // give "bundles/7/n.bundle.chunks" below it.
    const QUrl url(QStringLiteral("%1bundles/%2/%3")
                           .arg(m_baseUrl, m_index->bundleVersion(),
                                m_index->bundleName() + QStringLiteral(".bundle.chunks")));
    // Created without a parent; onBundleInfoDownloadFinished releases it with deleteLater(), on
    // success and on error alike.
    auto *downloader = new Downloader(url, nullptr);
    connect(downloader, &Task::finished, this, &DownloadFromIndexTask::onBundleInfoDownloadFinished,
            Qt::QueuedConnection);
    downloader->setProperty("name", QStringLiteral("Bundle info downloader for %1").arg(m_index->bundleName()));
    downloader->go();
}

void DownloadFromIndexTask::onBundleInfoDownloadFinished(Task *task)
{
    task->deleteLater();
    if (task->hasError()) {
        qWarning() << "Couldn't get bundle info for" << m_index->bundleName() << " - " << task->errorString();
        fallBack();
        return;
    }
    // Content that is not a JSON array gives an empty list, which counts as invalid below. The
    // cast holds because the slot is connected only to the Downloader made in
    // startBundleInfoDownload().
    m_chunks = QJsonDocument::fromJson(static_cast<Downloader *>(task)->getContents()).array();
    // Chunk names become cache paths: a name that could leave the bundle's
    // folder makes the whole information unusable.
    bool valid = !m_chunks.isEmpty();
    for (const QJsonValue &chunk : qAsConst(m_chunks)) {
        if (!isSafeChunkName(chunk.toObject().value(QStringLiteral("name")).toString()))
            valid = false;
    }
    if (!valid) {
        qWarning() << "Bundle info invalid for" << m_index->bundleName();
        fallBack();
        return;
    }
    // The chunks, like the single files, are written below real folders of
    // the cache only.
    makeRealFolders(QStringLiteral("ResFiles/bundles/") + m_index->bundleVersion());
    for (const QJsonValue &value : qAsConst(m_chunks)) {
        const QJsonObject chunk = value.toObject();
        const QString path = QStringLiteral("bundles/") + m_index->bundleVersion() + QLatin1Char('/')
                + chunk.value(QStringLiteral("name")).toString();
        // Going through QVariant keeps sizes beyond 32 bits and also accepts a number written as
        // text; a missing size becomes 0.
        const qint64 size = chunk.value(QStringLiteral("size")).toVariant().toLongLong();
        m_queue->addFile(IndexEntry(path, path, chunk.value(QStringLiteral("checksum")).toString(), size, size, 0));
    }
    resume();
}

void DownloadFromIndexTask::removeChunks()
{
    // Chunks of a bundle given up (or not to be unpacked) serve nothing.
    const QString folder = m_cacheFolder + QStringLiteral("ResFiles/bundles/") + m_index->bundleVersion()
            + QLatin1Char('/');
    for (const QJsonValue &chunk : qAsConst(m_chunks)) {
        const QString name = chunk.toObject().value(QStringLiteral("name")).toString();
        // Checked again because fallBack() also comes here with a list just rejected for a bad
        // name, and such a name must not reach the removal.
        if (isSafeChunkName(name)) {
            QFile::remove(folder + name);
            QFile::remove(folder + name + QStringLiteral(".tmp"));
        }
    }
    m_chunks = QJsonArray();
}

// Bundles must be disabled before go(), as the new scan reads that flag. onUnpackBundleFinished()
// reads it as well, to leave the end of the task to this second round.
void DownloadFromIndexTask::fallBack()
{
    removeChunks();
    m_bundlesDisabled = true;
    // The single files are judged on their own: neither the chunks still
    // pending nor a chunk's failure carries over.
    m_queue->clear();
    m_queue->resetFailures();
    go();
}

void DownloadFromIndexTask::onProgressUpdate(float percentage, QString msg)
{
    // In bundle mode the download fills the first half of the bar and unpacking the second: a
    // queue at 0.8 shows 0.4, an unpacker at 0.2 shows 0.6.
    emit progressUpdate(m_bundleMode ? percentage * 0.5f : percentage, msg);
}

void DownloadFromIndexTask::onDownloadQueueFinished()
{
    m_errorCode = m_queue->status();
    if (m_errorCode != NoError)
        qWarning() << "DownloadFromIndexTask error code" << m_errorCode;
    if (!m_bundleMode) {
        emit finished(this);
        return;
    }
    // The error code set above is not final here: no finished signal goes out, and the queue's
    // next end overwrites it.
    if (m_errorCode != NoError) {
        qWarning() << "Bundle download failed, rescanning missing files";
        fallBack();
        return;
    }
    m_unpacker = new BundleUnpacker(this);
    connect(m_unpacker, &BundleUnpacker::error, this, &DownloadFromIndexTask::onUnpackBundleFailed,
            Qt::QueuedConnection);
    connect(m_unpacker, &BundleUnpacker::progressUpdate, this, &DownloadFromIndexTask::OnUnpackBundleProgressUpdate,
            Qt::QueuedConnection);
    connect(&m_unpackWatcher, &QFutureWatcher<void>::finished, this, &DownloadFromIndexTask::onUnpackBundleFinished,
            Qt::UniqueConnection);
    // Copied into locals so that the worker reads none of this object's members while slots may
    // change them, as removeChunks() does with m_chunks. The shared pointer keeps the index alive
    // for the worker.
    BundleUnpacker *unpacker = m_unpacker;
    const QSharedPointer<Index> index = m_index;
    const QString name = QStringLiteral("bundles/") + m_index->bundleVersion() + QLatin1Char('/') + m_index->bundleName();
    const QJsonArray chunks = m_chunks;
    const QString folder = m_cacheFolder + QStringLiteral("ResFiles/");
    m_unpackWatcher.setFuture(QtConcurrent::run([=] { unpacker->start(index, name, chunks, folder); }));
}

void DownloadFromIndexTask::OnUnpackBundleProgressUpdate(float percentage, QString msg)
{
    emit progressUpdate(0.5f + percentage * 0.5f, msg);
}

void DownloadFromIndexTask::onUnpackBundleFailed()
{
    fallBack();
}

void DownloadFromIndexTask::onUnpackBundleFinished()
{
    const QString writeFailure = m_unpacker ? m_unpacker->writeFailure() : QString();
    if (m_unpacker)
        m_unpacker->deleteLater();
    // Cleared so that the destructor does not call cancel() on an unpacker already deleted.
    m_unpacker = nullptr;
    if (!writeFailure.isEmpty()) {
        // The disk refused: the single files would fare no better, and
        // the chunks take room it lacks.
        removeChunks();
        m_errorCode = FilesNotWritten;
        m_errorString = writeFailure;
        emit finished(this);
        return;
    }
    // With bundles disabled, fallBack() has already started the scan for single files, and the end
    // of their queue reports the task. Emitting here as well would report it finished twice.
    if (!m_bundlesDisabled) {
        m_errorCode = NoError;
        emit finished(this);
    }
}

void DownloadFromIndexTask::pause()
{
    qCDebug(lcDownload).noquote() << "Pausing" << taskName();
    m_paused = true;
    m_queue->pause();
}

void DownloadFromIndexTask::resume()
{
    qCDebug(lcDownload).noquote() << "Resuming" << taskName();
    m_paused = false;
    // During a scan only the pause flag is cleared: the scan thread is still adding files, and
    // onAddMissingFilesToQueueFinished() moves on once it ends.
    if (m_scanWatcher.isFinished())
        m_queue->startDownload();
    else
        qCDebug(lcDownload).noquote() << taskName() << "still scanning for files";
}

void DownloadFromIndexTask::cancel()
{
    m_queue->clear();
    qDebug() << QStringLiteral("Cancelling %1").arg(taskName());
}
