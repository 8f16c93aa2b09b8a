#include "content/backgroundsaver.h"

#include "content/patchmanager.h"
#include "core/fileutils.h"
#include "telemetry/exceptionlogger.h"

#include <QCryptographicHash>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <QThreadPool>
#include <QtConcurrent>

#include <atomic>
#include <cerrno>
#include <exception>

namespace {

std::atomic<int> moveRetryDelayMs{ 300 };
const int moveAttempts = 5;
// What the writer is given at once, at most a little more.
const int writerBlockSize = 256 * 1024;

void report(const QString &type, const QString &message, const char *function, int line)
{
    ExceptionLogger::logException(type, message, QString::fromLatin1(function), QStringLiteral(__FILE__), line);
}

// Why a write failed. A write the disk took only part of leaves the file's
// own error text at "Unknown error"; the error number of the failed call
// still says why.
QString writeFailure(const QFile &file, int systemError)
{
    return systemError != 0 ? qt_error_string(systemError) : file.errorString();
}

} // namespace

BackgroundSaver::DownloadData::~DownloadData()
{
    delete file; // closes it; the file on disk stays
    delete md5;
}

BackgroundSaver::BackgroundSaver(QObject *parent)
    : QObject(parent)
{
}

BackgroundSaver::~BackgroundSaver()
{
    // The writer and the patch jobs use the records' files: let them end
    // first.
    if (m_writer)
        m_writer->waitForDone();
    for (DownloadData *data : qAsConst(m_records)) {
        if (data->patchWatcher) {
            data->patchWatcher->disconnect();
            data->patchWatcher->waitForFinished();
        }
        removeTemporaryFile(data);
        delete data;
    }
}

void BackgroundSaver::setWritesInBackground(bool on)
{
    if (on == (m_writer != nullptr))
        return;
    if (on) {
        m_writer = new QThreadPool(this);
        // One thread: a file's blocks are written in the order they came.
        m_writer->setMaxThreadCount(1);
        // Kept for the whole run rather than made again after each pause.
        m_writer->setExpiryTimeout(-1);
    } else {
        m_writer->waitForDone();
        delete m_writer;
        m_writer = nullptr;
    }
}

void BackgroundSaver::insertRecord(const QString &url, DownloadData *data)
{
    // The new record's file has the old one's name and is open already.
    if (DownloadData *old = m_records.take(url))
        deleteRecord(old, old->file && data->file && old->file->fileName() == data->file->fileName());
    data->serial = ++m_serial;
    m_records.insert(url, data);
}

void BackgroundSaver::deleteRecord(DownloadData *data, bool keepTemporaryFile)
{
    // Its file may still have work queued; the writer is quick to drain.
    if (data->queuedWrites.load() != 0)
        m_writer->waitForDone();
    if (!keepTemporaryFile)
        removeTemporaryFile(data);
    delete data;
}

void BackgroundSaver::removeTemporaryFile(DownloadData *data)
{
    // Moved into place it is the file itself; otherwise (a patch applied
    // from it, a wrong body, a failed write, a download given up) nothing
    // needs it any more.
    if (data->file && data->file->fileName() != data->finalPath)
        data->file->remove();
}

void BackgroundSaver::setMoveRetryDelayMs(int ms)
{
    moveRetryDelayMs.store(ms);
}

BackgroundSaver::DownloadData *BackgroundSaver::createTempFileHelper(const QString &url, const QString &finalPath,
                                                                     const QString &checksum)
{
    auto *data = new DownloadData;
    const QString tempPath = finalPath + QStringLiteral(".tmp");
    data->checksum = checksum;
    data->finalPath = finalPath;
    // The writer makes the folder and the file before it writes the first
    // block (startOpening).
    if (m_writer) {
        data->file = new QFile(tempPath);
        return data;
    }
    if (!createFolders(url, tempPath)) {
        report(QStringLiteral("CreateDirectoriesFailed"),
               QStringLiteral("Could not create directories for %1, %2").arg(url, tempPath),
               "BackgroundSaver::createTempFileHelper", __LINE__);
        delete data;
        return nullptr;
    }
    data->file = new QFile(tempPath);
    Outcome outcome;
    openTemporaryFile(data, outcome);
    if (outcome.kind != Outcome::Succeeded) {
        reportNotCreated(url, data, outcome.kind);
        delete data;
        return nullptr;
    }
    return data;
}

void BackgroundSaver::startOpening(const QString &url, DownloadData *data)
{
    if (!m_writer)
        return;
    ++data->queuedWrites;
    m_writer->start([this, url, data, serial = data->serial] {
        Outcome outcome;
        if (makeFolder(data->file->fileName()))
            openTemporaryFile(data, outcome);
        else
            outcome.kind = Outcome::FolderFailed;
        if (outcome.kind != Outcome::Succeeded) {
            data->notCreated = true;
            data->writeFailed = true;
        }
        --data->queuedWrites;
        if (outcome.kind != Outcome::Succeeded)
            post(url, serial, outcome);
    });
}

void BackgroundSaver::openTemporaryFile(DownloadData *data, Outcome &outcome)
{
    // Unbuffered: a write that the disk refuses fails in addData, not
    // unseen at close. A new file each time: one left over, or a link put
    // at its name in the shared cache, is replaced rather than written.
    if (!openNewFile(*data->file, data->file->fileName(), QIODevice::ReadWrite | QIODevice::Unbuffered))
        outcome.kind = Outcome::OpenFailed;
}

void BackgroundSaver::reportNotCreated(const QString &url, const DownloadData *data, Outcome::Kind kind)
{
    const QString tempPath = data->file->fileName();
    if (kind == Outcome::FolderFailed) {
        reportFolderFailed(tempPath);
        report(QStringLiteral("CreateDirectoriesFailed"),
               QStringLiteral("Could not create directories for %1, %2").arg(url, tempPath),
               "BackgroundSaver::createTempFileHelper", __LINE__);
    } else {
        report(QStringLiteral("TempFileOpenFailed"), QStringLiteral("Could not open temp file for %1, %2").arg(url, tempPath),
               "BackgroundSaver::createTempFileHelper", __LINE__);
    }
}

bool BackgroundSaver::makeFolder(const QString &path)
{
    const QString dir = QFileInfo(path).absolutePath();
    if (QFileInfo::exists(dir))
        return true;
    qDebug() << "Directory does not exist - creating" << dir;
    return QDir().mkpath(dir);
}

void BackgroundSaver::reportFolderFailed(const QString &path)
{
    report(QStringLiteral("CreateDirectoryFailed"),
           QStringLiteral("Couldn't create directory %1").arg(QFileInfo(path).absolutePath()),
           "BackgroundSaver::createFolders", __LINE__);
}

bool BackgroundSaver::createFolders(const QString &url, const QString &path)
{
    if (makeFolder(path))
        return true;
    reportFolderFailed(path);
    emit fileFailed(url);
    return false;
}

bool BackgroundSaver::createTempFile(const QString &url, const QString &finalPath, const QString &checksum)
{
    DownloadData *data = createTempFileHelper(url, finalPath, checksum);
    if (!data)
        return false;
    data->isPatch = false;
    data->md5 = new QCryptographicHash(QCryptographicHash::Md5);
    insertRecord(url, data);
    startOpening(url, data);
    return true;
}

bool BackgroundSaver::createTempFileForPatch(const QString &url, const QString &finalPath, int size,
                                             const QString &checksum, const QString &basePath)
{
    DownloadData *data = createTempFileHelper(url, finalPath, checksum);
    if (!data)
        return false;
    data->isPatch = true;
    data->basePath = basePath;
    data->expectedSize = size;
    insertRecord(url, data);
    startOpening(url, data);
    return true;
}

void BackgroundSaver::addData(const QString &url, const QByteArray &data)
{
    DownloadData *record = m_records.value(url);
    if (!record)
        return;
    if (!record->file) {
        report(QStringLiteral("NoTempFile"), QStringLiteral("No tempfile for %1").arg(url), "BackgroundSaver::addData",
               __LINE__);
        return;
    }
    if (!m_writer) {
        writeBlock(record, data);
        return;
    }
    record->unwritten += data;
    if (record->unwritten.size() < writerBlockSize)
        return;
    ++record->queuedWrites;
    m_writer->start([record, block = std::move(record->unwritten)] {
        writeBlock(record, block);
        --record->queuedWrites;
    });
    record->unwritten = QByteArray();
}

void BackgroundSaver::writeBlock(DownloadData *data, const QByteArray &block)
{
    if (data->writeFailed)
        return;
    errno = 0;
    if (data->file->write(block) != block.size()) {
        data->writeError = writeFailure(*data->file, errno);
        qWarning() << "Could not write" << data->file->fileName() << ":" << data->writeError;
        data->writeFailed = true;
        return;
    }
    if (data->md5)
        data->md5->addData(block);
}

namespace {

// Whether all the data was stored; the error is kept in the record.
bool stored(BackgroundSaver::DownloadData *data)
{
    errno = 0;
    if (!data->writeFailed && data->file->flush())
        return true;
    if (!data->writeFailed)
        data->writeError = writeFailure(*data->file, errno);
    return false;
}

} // namespace

void BackgroundSaver::reportWriteFailure(const QString &url, const DownloadData *data)
{
    report(QStringLiteral("WriteFailed"),
           QStringLiteral("Could not write temp file for %1, %2: %3").arg(url, data->file->fileName(), data->writeError),
           "BackgroundSaver::recordToFinalize", __LINE__);
}

BackgroundSaver::DownloadData *BackgroundSaver::recordToFinalize(const QString &url)
{
    DownloadData *data = m_records.value(url);
    if (!data) {
        emit fileFailed(url);
        return nullptr;
    }
    // The patch job reads the file: what is queued for it is written first.
    if (data->queuedWrites.load() != 0)
        m_writer->waitForDone();
    // Its own outcome is on its way and settles it.
    if (data->notCreated)
        return nullptr;
    if (!data->unwritten.isEmpty()) {
        writeBlock(data, data->unwritten);
        data->unwritten.clear();
    }
    if (stored(data))
        return data;
    reportWriteFailure(url, data);
    removeUrl(url);
    emit fileFailed(url);
    return nullptr;
}

void BackgroundSaver::finalize(const QString &url)
{
    DownloadData *data = m_records.value(url);
    if (!data) {
        emit fileFailed(url);
        return;
    }
    const quint64 serial = data->serial;
    if (!m_writer) {
        settle(url, serial, checkAndMove(url, data));
        return;
    }
    ++data->queuedWrites;
    m_writer->start([this, url, data, serial, block = std::move(data->unwritten)] {
        if (!block.isEmpty())
            writeBlock(data, block);
        const Outcome outcome = checkAndMove(url, data);
        --data->queuedWrites;
        post(url, serial, outcome);
    });
}

void BackgroundSaver::post(const QString &url, quint64 serial, const Outcome &outcome)
{
    QMutexLocker lock(&m_postedLock);
    m_posted.append({ url, serial, outcome });
    if (m_posted.size() == 1)
        QMetaObject::invokeMethod(this, &BackgroundSaver::settlePosted, Qt::QueuedConnection);
}

void BackgroundSaver::settlePosted()
{
    QVector<Settled> posted;
    {
        QMutexLocker lock(&m_postedLock);
        posted.swap(m_posted);
    }
    for (const Settled &settled : qAsConst(posted))
        settle(settled.url, settled.serial, settled.outcome);
}

BackgroundSaver::Outcome BackgroundSaver::checkAndMove(const QString &url, DownloadData *data)
{
    Outcome outcome;
    if (!stored(data)) {
        outcome.kind = Outcome::WriteFailed;
        outcome.writeError = data->writeError;
    } else if (QString::fromLatin1(data->md5->result().toHex()) != data->checksum) {
        outcome.kind = Outcome::Corrupt;
    } else if (!copyTempFileToFinalLocation(url, data)) {
        outcome.kind = Outcome::CopyFailed;
    }
    return outcome;
}

void BackgroundSaver::settle(const QString &url, quint64 serial, const Outcome &outcome)
{
    DownloadData *data = m_records.value(url);
    // Removed while its check was queued: nothing is told of it then.
    if (!data || data->serial != serial)
        return;
    if (outcome.kind == Outcome::FolderFailed || outcome.kind == Outcome::OpenFailed) {
        // As if the creation had failed: no record, no file of its own.
        reportNotCreated(url, data, outcome.kind);
        m_records.remove(url);
        deleteRecord(data, true);
        emit temporaryFileFailed(url);
        if (outcome.kind == Outcome::FolderFailed)
            emit fileFailed(url);
        return;
    }
    switch (outcome.kind) {
    case Outcome::WriteFailed:
        reportWriteFailure(url, data);
        break;
    case Outcome::Corrupt:
        qWarning() << "Corrupt download:" << url;
        break;
    case Outcome::CopyFailed:
        report(QStringLiteral("CopyFailed"),
               QStringLiteral("Couldn't copy temp file to final location for %1 to %2 after %3 attempts")
                       .arg(url, data->finalPath)
                       .arg(moveAttempts),
               "BackgroundSaver::copyTempFileToFinalLocation", __LINE__);
        break;
    case Outcome::Succeeded:
    case Outcome::FolderFailed:
    case Outcome::OpenFailed:
        break;
    }
    removeUrl(url);
    if (outcome.kind == Outcome::Succeeded)
        emit fileSucceeded(url);
    else if (outcome.kind == Outcome::Corrupt)
        emit fileCorrupt(url);
    else
        emit fileFailed(url);
}

// May run on the writer: it reports nothing, the caller does.
bool BackgroundSaver::copyTempFileToFinalLocation(const QString &url, DownloadData *data)
{
    for (int attempts = 0;; ++attempts) {
        if (attempts == moveAttempts)
            return false;
        // Not QFile::rename: over a link that leads nowhere it would write
        // the link's target. A link at the final name is replaced; a file
        // there is kept.
        const QString tempPath = data->file->fileName();
        data->file->close();
        errno = 0;
        if (renameOverLink(tempPath, data->finalPath)) {
            data->file->setFileName(data->finalPath);
            return true;
        }
        qDebug() << "Error when copying temp file to final location" << qt_error_string(errno);
        if (QFileInfo::exists(data->finalPath)) {
            qDebug() << "File exists for" << url << "to" << data->finalPath;
            return true;
        }
        qDebug() << "Retrying copy of temp file to final location for" << url << "to" << data->finalPath;
        QThread::msleep(ulong(moveRetryDelayMs.load()));
    }
}

void BackgroundSaver::finalizePatch(const QString &url)
{
    DownloadData *data = recordToFinalize(url);
    if (!data)
        return;
    data->patchWatcher.reset(new QFutureWatcher<bool>);
    // Queued: the handler deletes the record and with it this watcher.
    connect(data->patchWatcher.get(), &QFutureWatcher<bool>::finished, this, [this, url] { onApplyPatchFinished(url); },
            Qt::QueuedConnection);
    QFile *file = data->file;
    const QString basePath = data->basePath;
    const QString finalPath = data->finalPath;
    const quint64 size = quint64(data->expectedSize);
    const QString checksum = data->checksum;
    data->patchWatcher->setFuture(QtConcurrent::run([=] {
        return PatchManager::instance()->applyPatch(basePath, finalPath, size, checksum, file);
    }));
}

void BackgroundSaver::onApplyPatchFinished(QString url)
{
    DownloadData *data = m_records.value(url);
    if (!data) {
        qWarning() << "BackgroundSaver::onApplyPatchFinished" << url << "does not exist";
        return;
    }
    bool ok = false;
    try {
        ok = data->patchWatcher && data->patchWatcher->result();
    } catch (const std::exception &e) {
        qWarning() << "BackgroundSaver::onApplyPatchFinished" << url << e.what();
        ok = false;
    } catch (...) {
        qWarning() << "BackgroundSaver::onApplyPatchFinished" << url << "Unknown exception";
        ok = false;
    }
    removeUrl(url);
    if (ok)
        emit fileSucceeded(url);
    else
        emit fileCorrupt(url);
}

void BackgroundSaver::removeUrl(const QString &url)
{
    DownloadData *data = m_records.value(url);
    if (!data) {
        qWarning() << "Background saver trying to remove" << url << "but it does not exist";
        return;
    }
    if (data->patchWatcher && data->patchWatcher->isRunning()) {
        qWarning() << "Background saver removing" << url << "while patch is being applied";
        data->patchWatcher->disconnect();
        data->patchWatcher->cancel();
        data->patchWatcher->waitForFinished();
    }
    m_records.remove(url);
    deleteRecord(data);
}
