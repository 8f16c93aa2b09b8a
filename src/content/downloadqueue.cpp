#include "content/downloadqueue.h"

#include "content/backgroundsaver.h"
#include "content/patchmanager.h"
#include "core/formatting.h"
#include "core/task.h"
#include "http/httpaccessmanager.h"
#include "net/diagnostics.h"
#include "net/downloader.h"
#include "net/replybody.h"
#include "net/urlsigning.h"
#include "telemetry/eventlogger.h"
#include "telemetry/exceptionlogger.h"
#include "telemetry/logging.h"

#include <QDebug>
#include <QFileInfo>
#include <QHash>
#include <QLoggingCategory>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

#include <new>

namespace {

QNetworkAccessManager *queueManager = nullptr;

// The files given up since the refresh cycle began, and whether each give-up
// stopped its queue. Every queue lives on the manager's thread.
bool keepGivenUpFiles = false;
QHash<QString, bool> givenUpFiles;

// The reply's URL as it may be logged: without the signature or user info.
QString plainUrl(QNetworkReply *reply, bool isAuth)
{
    const QUrl url = HttpAccessManager::withoutUserInfo(reply->url());
    return isAuth ? removeUrlSignature(url) : url.toString();
}

// The reply's error text as it may be logged: an HTTP error's text names
// the URL it was fetched from, signature and all.
QString plainErrorText(QNetworkReply *reply)
{
    QString text = HttpAccessManager::errorString(reply);
    for (const QUrl &named : { reply->url(), reply->request().url() })
        text = HttpAccessManager::hideUrl(text, named, removeUrlSignature(HttpAccessManager::withoutUserInfo(named)));
    return text;
}

// Milliseconds from earlier to later within one day (QTime wraps at midnight).
int msecsBetween(const QTime &earlier, const QTime &later)
{
    if (!earlier.isValid())
        return -1;
    int ms = earlier.msecsTo(later);
    if (ms < 0)
        ms += 24 * 60 * 60 * 1000;
    return ms;
}

} // namespace

DownloadQueue::DownloadQueue(const QString &name, const QString &baseUrl, const QString &cacheFolder,
                             int downloadType, QObject *parent)
    : QObject(parent)
    , m_name(name)
    , m_baseUrl(QUrl(baseUrl).toString(QUrl::RemoveUserInfo))
    , m_userInfo(QUrl(baseUrl).userInfo(QUrl::FullyEncoded))
    , m_cacheFolder(cacheFolder)
    , m_downloadType(downloadType)
{
    qRegisterMetaType<QNetworkReply *>("QNetworkReply*");
    if (!queueManager) {
        auto *manager = new HttpAccessManager;
        // A connection for each request a queue has in flight: a request
        // that waits for one of fewer is started late, after a round of
        // the event loop.
        manager->setMaximumConnectionsPerHost(maxInFlight);
        queueManager = manager;
    }
    // What every request of the queue asks for but its address.
    ReplyBody::prepare(m_request);
    m_clock.start();
    m_stallTimer = new QTimer(this);
    connect(m_stallTimer, &QTimer::timeout, this, &DownloadQueue::checkStalled);
    m_saver = new BackgroundSaver(this);
    // Many small files: the writes, hashes and moves would otherwise take
    // turns with the transfers on this thread.
    m_saver->setWritesInBackground(true);
    connect(m_saver, &BackgroundSaver::fileCorrupt, this, &DownloadQueue::onFileCorrupt, Qt::QueuedConnection);
    connect(m_saver, &BackgroundSaver::fileFailed, this, &DownloadQueue::onFileFailed, Qt::QueuedConnection);
    connect(m_saver, &BackgroundSaver::fileSucceeded, this, &DownloadQueue::onFileSucceeded, Qt::QueuedConnection);
    // Direct: it is handled before the fileFailed that may follow it, as a
    // creation that fails at once is.
    connect(m_saver, &BackgroundSaver::temporaryFileFailed, this, &DownloadQueue::onTemporaryFileFailed);
}

DownloadQueue::~DownloadQueue()
{
    // Nobody would read what is still coming.
    const QList<QNetworkReply *> replies = this->replies();
    m_transfers.clear();
    for (QNetworkReply *reply : replies) {
        disconnect(reply, nullptr, this, nullptr);
        reply->abort();
        reply->deleteLater();
    }
}

QNetworkAccessManager *DownloadQueue::manager()
{
    return queueManager;
}

// A copy: aborting one may end others before the loop is through.
QList<QNetworkReply *> DownloadQueue::replies() const
{
    QList<QNetworkReply *> replies;
    replies.reserve(int(m_transfers.size()));
    for (const auto &transfer : m_transfers)
        replies.append(transfer.first);
    return replies;
}

void DownloadQueue::beginRefreshCycle()
{
    givenUpFiles.clear();
    keepGivenUpFiles = true;
}

void DownloadQueue::forgetGivenUpFiles()
{
    givenUpFiles.clear();
}

void DownloadQueue::endRefreshCycles()
{
    givenUpFiles.clear();
    keepGivenUpFiles = false;
}

QString DownloadQueue::finalPath(const IndexEntry &entry) const
{
    return m_cacheFolder + QStringLiteral("/ResFiles/") + entry.cachePath();
}

// The whole file's address, without signature or user info: its text is
// the key of its request and of its give-up.
QUrl DownloadQueue::fileUrl(const IndexEntry &entry) const
{
    return QUrl(m_baseUrl + entry.cachePath());
}

void DownloadQueue::addFile(const IndexEntry &entry)
{
    m_pending.append({ entry, true, true });
    ++m_filesAdded;
    m_bytesTotal += entry.size();
    m_transferTotal += entry.transferSize();
}

void DownloadQueue::clear()
{
    m_pending.clear();
    m_filesAdded = 0;
    m_filesDone = 0;
    m_bytesDone = 0;
    m_bytesTotal = 0;
    m_transferTotal = 0;
    m_timer.invalidate();
}

void DownloadQueue::resetFailures()
{
    m_status = Task::NoError;
    m_filesFailed = 0;
}

void DownloadQueue::startDownload()
{
    PatchManager::instance()->resetStats();
    m_paused = false;
    m_finishedSent = false;
    if (m_filesAdded != 0) {
        m_timer.start();
        qCDebug(lcDownload).noquote() << m_name << "has" << m_filesAdded - m_filesDone << "files to download";
        while (m_filesFailed == 0 && !m_pending.isEmpty() && m_inFlight < maxInFlight)
            downloadNextEntry();
    } else {
        qCDebug(lcDownload).noquote() << m_name << "has no files to download";
    }
    checkIfFinished();
}

void DownloadQueue::pause()
{
    m_paused = true;
}

void DownloadQueue::downloadNextEntry()
{
    if (m_paused || m_filesFailed != 0)
        return;
    QueueEntry entry;
    if (getNextEntry(entry))
        issueRequest(entry);
}

bool DownloadQueue::getNextEntry(QueueEntry &entry)
{
    while (!m_pending.isEmpty()) {
        QueueEntry next = m_pending.takeFirst();
        const QString path = finalPath(next.entry);
        // Already there (another queue or an earlier run), or being fetched
        // under this request already: a second request would truncate the
        // first one's temporary file.
        if (QFileInfo::exists(path) || m_activePaths.contains(path))
            continue;
        if (givenUpInCycle(next.entry)) {
            if (m_filesFailed != 0)
                return false;
            continue;
        }
        entry = next;
        return true;
    }
    return false;
}

// The file ends as it did for the server that gave up on it, without a
// request: the server still gets it wrong, as far as this cycle knows.
bool DownloadQueue::givenUpInCycle(const IndexEntry &entry)
{
    if (givenUpFiles.isEmpty())
        return false;
    const auto it = givenUpFiles.constFind(fileUrl(entry).toString());
    if (it == givenUpFiles.constEnd())
        return false;
    qWarning() << "Not fetching" << entry.cachePath() << "(" << entry.name() << ")"
               << "again: its download was given up earlier in this refresh cycle";
    m_status = Task::FilesNotDownloaded;
    if (it.value())
        ++m_filesFailed;
    return true;
}

void DownloadQueue::giveUp(const QString &key, int status, bool stopsQueue)
{
    takeActive(key);
    m_status = status;
    if (stopsQueue)
        ++m_filesFailed;
    // What the server sent, not a disk of ours that failed to take it.
    if (keepGivenUpFiles && status == Task::FilesNotDownloaded)
        givenUpFiles.insert(key, stopsQueue);
}

bool DownloadQueue::issueRequest(QueueEntry e)
{
    const QString path = finalPath(e.entry);
    QString url;
    IndexEntry base;
    QString basePath;
    if (e.tryPatch) {
        base = PatchManager::instance()->baseEntryFor(e.entry);
        if (base.isNull()) {
            e.tryPatch = false;
        } else {
            basePath = finalPath(base);
            if (QFileInfo::exists(basePath)) {
                url = QStringLiteral("%1patches/%2_%3.patch").arg(m_baseUrl, base.cachePath(), e.entry.checksum());
            } else {
                qWarning() << "Patch base does not exist for" << base.name();
                e.tryPatch = false;
            }
        }
    }

    // The address is parsed once: its text is the file's key, and the
    // request goes to it (signed, with the user info).
    QUrl requestUrl;
    bool ok;
    if (e.tryPatch) {
        qDebug() << "Patching" << e.entry.cachePath() << "from" << base.cachePath() << "(" << base.name() << ")";
        requestUrl = QUrl(url);
        url = requestUrl.toString();
        ok = m_saver->createTempFileForPatch(url, path, int(e.entry.size()), e.entry.checksum(), basePath);
    } else {
        // Its text alone costs more than the test whether anybody reads it.
        if (QLoggingCategory::defaultCategory()->isDebugEnabled())
            qDebug() << "Downloading" << e.entry.cachePath() << "(" << e.entry.name() << ")";
        requestUrl = fileUrl(e.entry);
        url = requestUrl.toString();
        ok = m_saver->createTempFile(url, path, e.entry.checksum());
    }
    if (!ok) {
        noTemporaryFile(e.entry);
        return false;
    }

    ++m_inFlight;
    if (e.isAuth)
        requestUrl = signUrl(requestUrl);
    if (!m_userInfo.isEmpty())
        requestUrl.setUserInfo(m_userInfo);
    QNetworkRequest request(m_request);
    request.setUrl(requestUrl);
    QNetworkReply *reply = queueManager->get(request);
    if (m_transfers.empty())
        m_lastActivityMs = m_clock.elapsed();
    Transfer &transfer = m_transfers[reply];
    transfer.key = url;
    // A whole file is never larger than the index says; the size of a
    // patch is not known beforehand.
    transfer.body.reset(new ReplyBody(e.tryPatch ? 0 : e.entry.size()));
    transfer.isPatch = e.tryPatch;
    transfer.isAuth = e.isAuth;
    if (!m_stallTimer->isActive()) {
        const int interval = checkIntervalMs();
        if (interval > 0)
            m_stallTimer->start(interval);
    }
    m_active.insert(url, e.entry);
    m_activePaths.insert(path);

    connect(reply, &QNetworkReply::downloadProgress, this,
            [this, reply](qint64 received, qint64) { onDownloadProgress(reply, received); });
    connect(reply, &QNetworkReply::readyRead, this, [this, reply] { onDataAvailable(reply); });
    connect(reply, &QNetworkReply::metaDataChanged, this, [this, reply] { noteActivity(m_transfers.at(reply)); });
    connect(reply, &QNetworkReply::sslErrors, this,
            [this, reply](const QList<QSslError> &errors) { onSslErrors(reply, errors); });
    // Queued, so the data handlers of the reply have all run first.
    connect(reply, &QNetworkReply::finished, this, [this, reply] { getFinished(reply); }, Qt::QueuedConnection);
    return true;
}

void DownloadQueue::noTemporaryFile(const IndexEntry &entry)
{
    qDebug() << "No temp file for" << entry.cachePath() << "(" << entry.name() << ")";
    ++m_filesFailed;
    m_status = Task::FilesNotWritten;
}

// The saver has made the temporary file of a request already under way
// on its writer, and could not: the file is given up as if no request had
// been made for it.
void DownloadQueue::onTemporaryFileFailed(const QString &url)
{
    if (!m_active.contains(url))
        return;
    noTemporaryFile(m_active.value(url));
    // A reply still running is aborted with the others and settles the
    // file at its end, so that the queue ends after its last reply, as it
    // does when no request was made.
    bool running = false;
    for (auto &transfer : m_transfers) {
        if (transfer.second.key == url) {
            transfer.second.givenUp = true;
            running = true;
        }
    }
    if (!running)
        takeActive(url);
    checkIfFinished();
}

void DownloadQueue::noteActivity(Transfer &transfer)
{
    m_lastActivityMs = m_clock.elapsed();
    transfer.lastActivityMs = m_lastActivityMs;
}

// The stall checks' period: a quarter of the shorter of the transfer
// time-out and the minimum-speed window; 0 when both are off.
int DownloadQueue::checkIntervalMs() const
{
    int shortest = 0;
    for (const int limit : { Downloader::transferTimeoutMs(), ReplyBody::minimumSpeed() > 0
                                                                      ? ReplyBody::minimumSpeedWindowMs()
                                                                      : 0 }) {
        if (limit > 0)
            shortest = shortest > 0 ? qMin(shortest, limit) : limit;
    }
    return shortest > 0 ? qBound(10, shortest / 4, 1000) : 0;
}

void DownloadQueue::checkStalled()
{
    if (m_transfers.empty()) {
        m_stallTimer->stop();
        return;
    }
    const qint64 timeout = Downloader::transferTimeoutMs();
    const qint64 now = m_clock.elapsed();
    const bool queueStalled = timeout > 0 && now - m_lastActivityMs >= timeout;
    for (QNetworkReply *reply : replies()) {
        const auto it = m_transfers.find(reply);
        if (it == m_transfers.end())
            continue;
        const Transfer &transfer = it->second;
        const qint64 last = transfer.lastActivityMs;
        if (queueStalled || (timeout > 0 && last >= 0 && now - last >= timeout)) {
            qWarning() << "DownloadQueue: no data for" << timeout << "ms from" << plainUrl(reply, transfer.isAuth);
            reply->abort();
        } else if (last >= 0 && !transfer.body->fastEnough(now)) {
            qWarning() << "DownloadQueue:" << transfer.body->errorText() << "from"
                       << plainUrl(reply, transfer.isAuth);
            reply->abort();
        }
    }
    if (queueStalled)
        m_lastActivityMs = now;
}

void DownloadQueue::onDataAvailable(QNetworkReply *reply)
{
    Transfer &transfer = m_transfers.at(reply);
    noteActivity(transfer);
    try {
        QByteArray data;
        if (!transfer.body->read(reply, data)) {
            transfer.refused = true;
            reply->abort();
            return;
        }
        if (!data.isEmpty())
            m_saver->addData(transfer.key, data);
    } catch (const std::bad_alloc &e) {
        qWarning() << "DownloadQueue::onDataAvailable:" << (e.what() ? e.what() : "Unknown exception");
    }
}

void DownloadQueue::onDownloadProgress(QNetworkReply *reply, qint64 bytesReceived)
{
    qint64 &last = m_transfers.at(reply).lastDownloaded;
    m_bytesDone += bytesReceived - last;
    last = bytesReceived;
    updateProgress();
}

void DownloadQueue::updateProgress()
{
    // Only intervals count: the steady clock in a time's form, as the time
    // of day costs a look at the time zone on every call.
    const QTime now = QTime::fromMSecsSinceStartOfDay(int(m_clock.elapsed() % (24 * 60 * 60 * 1000)));
    const int sinceLast = msecsBetween(m_lastProgressTime, now);
    if (sinceLast >= 1 && sinceLast <= 124)
        return;
    m_lastProgressTime = now;

    const qint64 elapsed = m_timer.isValid() ? m_timer.elapsed() : 0;
    const float speed = elapsed > 0 ? float(double(m_bytesDone) * 1000.0 / double(elapsed)) : 0.0f;
    if (speed != m_bytesPerSecond) {
        m_bytesPerSecond = speed;
        emit downloadSpeedUpdate(m_bytesPerSecond);
    }

    const int sinceRemaining = msecsBetween(m_lastTimeRemainingTime, now);
    if (sinceRemaining < 1 || sinceRemaining > 499) {
        m_lastTimeRemainingTime = now;
        TransferProgress progress;
        progress.timer = m_timer;
        progress.done = m_bytesDone;
        progress.total = m_bytesTotal;
        m_timeRemainingText = formatTimeRemaining(progress);
    }

    const QString msg = tr("Downloading %1 @ %2 %3")
                                .arg(formatSize(m_bytesTotal - m_bytesDone),
                                     tr("%1/s").arg(formatSize(m_bytesPerSecond)), m_timeRemainingText);
    m_progress = m_bytesTotal > 0 ? float(m_bytesDone) / float(m_bytesTotal) : 0.0f;
    emit progressUpdate(m_progress, msg);
}

IndexEntry DownloadQueue::takeActive(const QString &key)
{
    const IndexEntry entry = m_active.take(key);
    if (!entry.isNull())
        m_activePaths.remove(finalPath(entry));
    return entry;
}

void DownloadQueue::getFinished(QNetworkReply *reply)
{
    const auto it = m_transfers.find(reply);
    if (it == m_transfers.end())
        return;
    // Whatever arrived with the end of the reply.
    if (reply->bytesAvailable() > 0)
        onDataAvailable(reply);

    const Transfer transfer = std::move(it->second);
    m_transfers.erase(it);
    const bool isPatch = transfer.isPatch;
    const bool isAuth = transfer.isAuth;
    const QString &key = transfer.key;
    const std::unique_ptr<ReplyBody> &body = transfer.body;
    // A body too large, cut short, unreadable or not a 2xx answer (a
    // redirect that was not followed) is wrong content, not a network
    // failure: a file is fetched again as a corrupt one is, a patch is
    // given up for the whole file.
    const bool refused = transfer.refused
            || (reply->error() == QNetworkReply::NoError && !body->complete(reply));

    if (transfer.givenUp) {
        // Nothing of it was stored; the saver has forgotten it.
        takeActive(key);
    } else if (refused) {
        qWarning() << "DownloadQueue refused" << plainUrl(reply, isAuth) << ":" << body->errorText();
        m_saver->removeUrl(key);
        if (isPatch)
            rescheduleFile(key, transfer.lastDownloaded, isAuth);
        else
            QMetaObject::invokeMethod(this, [this, key] { onFileCorrupt(key); }, Qt::QueuedConnection);
    } else if (reply->error() != QNetworkReply::NoError) {
        const int e = int(reply->error());
        const qint64 last = transfer.lastDownloaded;
        if (isPatch) {
            // A missing or broken patch: the whole file at once, not a retry.
            rescheduleFile(key, last, isAuth);
        } else {
            const int r = m_retries.value(key);
            if (e == QNetworkReply::ConnectionRefusedError || e == QNetworkReply::ContentAccessDenied
                || e == QNetworkReply::ContentOperationNotPermittedError || e == QNetworkReply::ContentNotFoundError
                || r >= 10) {
                ExceptionLogger::logException(QStringLiteral("DownloadFailed"),
                                              QStringLiteral("%1 downloading %2 after %3 retries with error code %4")
                                                      .arg(plainErrorText(reply), plainUrl(reply, isAuth))
                                                      .arg(r)
                                                      .arg(e),
                                              QStringLiteral("DownloadQueue::getFinished"),
                                              QStringLiteral(__FILE__), __LINE__);
                giveUp(key, Task::FilesNotDownloaded, true);
            } else {
                m_retries[key] = r + 1;
                // The first three retries keep the signed address.
                rescheduleFile(key, last, r < 3);
            }
        }
        m_saver->removeUrl(key);
    } else if (isPatch) {
        m_saver->finalizePatch(key);
    } else {
        m_saver->finalize(key);
    }

    updateProgress();
    reply->deleteLater();
    --m_inFlight;
    downloadNextEntry();
    checkIfFinished();
}

void DownloadQueue::rescheduleFile(const QString &key, qint64 lastDownloaded, bool isAuth)
{
    if (!m_active.contains(key)) {
        qWarning() << "Couldn't reschedule" << key;
        return;
    }
    const IndexEntry entry = takeActive(key);
    QString note;
    if (lastDownloaded < 0) {
        m_bytesTotal += entry.size();
        note = QStringLiteral("Added %1 bytes to remaining to download").arg(entry.size());
    } else {
        m_bytesDone -= lastDownloaded;
        note = QStringLiteral("Reset progress by %1 bytes").arg(lastDownloaded);
    }
    m_pending.prepend({ entry, false, isAuth });
    qDebug() << "Rescheduling" << entry.cachePath() << "(" << m_retries.value(key) << "," << entry.name() << ")"
             << note;
}

void DownloadQueue::onFileSucceeded(QString url)
{
    takeActive(url);
    ++m_filesDone;
    checkIfFinished();
}

void DownloadQueue::onFileCorrupt(QString url)
{
    onSaverFailure(url, true);
}

void DownloadQueue::onFileFailed(QString url)
{
    onSaverFailure(url, false);
}

void DownloadQueue::onSaverFailure(const QString &url, bool corrupt)
{
    const int r = m_retries.value(url);
    // The file update's telemetry code is the status it leaves.
    const Task::Error code = corrupt ? Task::FilesNotDownloaded : Task::FilesNotWritten;
    EventLogger::instance()->fileUpdateFailed(code, r < 3, url, m_downloadType, m_bytesPerSecond);
    if (r >= 3) {
        giveUp(url, code, !corrupt);
        checkIfFinished();
        return;
    }
    m_retries[url] = r + 1;
    rescheduleFile(url, -1, r < 2);
    // The refetch needs a request of its own; nothing else would start it
    // when this was the last file in flight.
    downloadNextEntry();
    checkIfFinished();
}

void DownloadQueue::onSslErrors(QNetworkReply *reply, QList<QSslError> errors)
{
    const QString url = plainUrl(reply, m_transfers.at(reply).isAuth);
    qWarning() << "DownloadQueue got ssl errors on" << url << errors;
    if (errors.isEmpty())
        return;
    if (Diagnostics::handleCertificateError(errors.first().error(), errors.first().errorString(), url))
        reply->ignoreSslErrors();
}

void DownloadQueue::checkIfFinished()
{
    if (m_filesFailed != 0) {
        for (QNetworkReply *reply : replies())
            reply->abort();
    }
    if (!m_active.isEmpty())
        return;
    if (m_filesFailed == 0 && !m_pending.isEmpty())
        return;
    // A file given up after the run has ended (its saver's signal came
    // late) does not end it again.
    if (m_finishedSent)
        return;
    m_finishedSent = true;
    const int seconds = m_timer.isValid() ? int(m_timer.elapsed() / 1000) : 0;
    qCDebug(lcDownload).noquote() << "Downloaded" << m_filesDone << "files (" + formatSize(m_bytesDone) + ")"
                                  << formatDuration(seconds);
    PatchManager::instance()->logStats(m_name);
    m_timer.invalidate();
    emit finished();
}
