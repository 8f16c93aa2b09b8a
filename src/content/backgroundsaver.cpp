#include "content/backgroundsaver.h"

#include "content/patchmanager.h"
#include "telemetry/exceptionlogger.h"

#include <QCryptographicHash>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <QtConcurrent>

#include <atomic>
#include <cerrno>
#include <exception>

namespace {

std::atomic<int> moveRetryDelayMs{ 300 };
const int moveAttempts = 5;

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
    // Patch jobs use the records' files: let them end first.
    for (DownloadData *data : qAsConst(m_records)) {
        data->patchWatcher.disconnect();
        data->patchWatcher.waitForFinished();
        delete data;
    }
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
    if (!createFolders(url, tempPath)) {
        report(QStringLiteral("CreateDirectoriesFailed"),
               QStringLiteral("Could not create directories for %1, %2").arg(url, tempPath),
               "BackgroundSaver::createTempFileHelper", __LINE__);
        delete data;
        return nullptr;
    }
    data->file = new QFile(tempPath);
    // Unbuffered: a write that the disk refuses fails in addData, not
    // unseen at close.
    if (!data->file->open(QIODevice::ReadWrite | QIODevice::Truncate | QIODevice::Unbuffered)) {
        report(QStringLiteral("TempFileOpenFailed"), QStringLiteral("Could not open temp file for %1, %2").arg(url, tempPath),
               "BackgroundSaver::createTempFileHelper", __LINE__);
        delete data;
        return nullptr;
    }
    data->checksum = checksum;
    data->finalPath = finalPath;
    return data;
}

bool BackgroundSaver::createFolders(const QString &url, const QString &path)
{
    const QString dir = QFileInfo(path).absolutePath();
    if (!QFileInfo::exists(dir)) {
        qDebug() << "Directory does not exist - creating" << dir;
        if (!QDir().mkpath(dir)) {
            report(QStringLiteral("CreateDirectoryFailed"), QStringLiteral("Couldn't create directory %1").arg(dir),
                   "BackgroundSaver::createFolders", __LINE__);
            emit fileFailed(url);
            return false;
        }
    }
    return true;
}

bool BackgroundSaver::createTempFile(const QString &url, const QString &finalPath, const QString &checksum)
{
    DownloadData *data = createTempFileHelper(url, finalPath, checksum);
    if (!data)
        return false;
    data->isPatch = false;
    data->md5 = new QCryptographicHash(QCryptographicHash::Md5);
    delete m_records.take(url);
    m_records.insert(url, data);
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
    delete m_records.take(url);
    m_records.insert(url, data);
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
    if (record->writeFailed)
        return;
    errno = 0;
    if (record->file->write(data) != data.size()) {
        record->writeError = writeFailure(*record->file, errno);
        qWarning() << "Could not write" << record->file->fileName() << ":" << record->writeError;
        record->writeFailed = true;
        return;
    }
    if (record->md5)
        record->md5->addData(data);
}

BackgroundSaver::DownloadData *BackgroundSaver::recordToFinalize(const QString &url)
{
    DownloadData *data = m_records.value(url);
    if (!data) {
        emit fileFailed(url);
        return nullptr;
    }
    errno = 0;
    if (!data->writeFailed && data->file->flush())
        return data;
    if (!data->writeFailed)
        data->writeError = writeFailure(*data->file, errno);
    report(QStringLiteral("WriteFailed"),
           QStringLiteral("Could not write temp file for %1, %2: %3").arg(url, data->file->fileName(), data->writeError),
           "BackgroundSaver::recordToFinalize", __LINE__);
    removeUrl(url);
    emit fileFailed(url);
    return nullptr;
}

void BackgroundSaver::finalize(const QString &url)
{
    DownloadData *data = recordToFinalize(url);
    if (!data)
        return;
    if (QString::fromLatin1(data->md5->result().toHex()) == data->checksum) {
        const bool ok = copyTempFileToFinalLocation(url, data);
        removeUrl(url);
        if (ok)
            emit fileSucceeded(url);
        else
            emit fileFailed(url);
    } else {
        qWarning() << "Corrupt download:" << url;
        removeUrl(url);
        emit fileCorrupt(url);
    }
}

bool BackgroundSaver::copyTempFileToFinalLocation(const QString &url, DownloadData *data)
{
    for (int attempts = 0;; ++attempts) {
        if (attempts == moveAttempts) {
            report(QStringLiteral("CopyFailed"),
                   QStringLiteral("Couldn't copy temp file to final location for %1 to %2 after %3 attempts")
                           .arg(url, data->finalPath)
                           .arg(attempts),
                   "BackgroundSaver::copyTempFileToFinalLocation", __LINE__);
            return false;
        }
        if (data->file->rename(data->finalPath))
            return true;
        qDebug() << "Error when copying temp file to final location" << data->file->errorString();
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
    // Queued: the handler deletes the record and with it this watcher.
    connect(&data->patchWatcher, &QFutureWatcher<bool>::finished, this, [this, url] { onApplyPatchFinished(url); },
            Qt::QueuedConnection);
    QFile *file = data->file;
    const QString basePath = data->basePath;
    const QString finalPath = data->finalPath;
    const quint64 size = quint64(data->expectedSize);
    const QString checksum = data->checksum;
    data->patchWatcher.setFuture(QtConcurrent::run([=] {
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
        ok = data->patchWatcher.result();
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
    if (data->patchWatcher.isRunning()) {
        qWarning() << "Background saver removing" << url << "while patch is being applied";
        data->patchWatcher.disconnect();
        data->patchWatcher.cancel();
        data->patchWatcher.waitForFinished();
    }
    m_records.remove(url);
    delete data;
}
