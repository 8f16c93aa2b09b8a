/*
 * Fetches a list of files over the network side by side and delivers results through a
 * QFutureInterface. doTask runs a Downloader inside a local event loop; the Downloader sends one
 * request per item, writes the body in chunks to a named or temporary file while hashing it, and
 * reports a result when the reply finishes. The state of a running transfer sits in m_downloads
 * under its reply until dropReply removes it. Reporting an exception cancels the future, and a
 * one-second timer then notices this and ends the loop. The same timer enforces the time limits,
 * while the size limit is checked as headers and data arrive.
 */
#include "metadata/downloadfiletask.h"
#include "metadata/downloadfiletask_p.h"

#include "metadata/downloaders.h"
#include "metadata/filedownloaderproxyfactory.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QNetworkProxyFactory>
#include <QNetworkRequest>
#include <QTemporaryFile>

namespace Korvex {

namespace {
// Upper bound for one read and size of the copy buffer. readyRead looks for a cancel between
// chunks, so this also bounds the work done before a cancel is noticed.
constexpr int kChunkSize = 32768;
// Redirects followed for one item at most.
constexpr int kMaxRedirects = 10;
}

// ---- AbstractFileTask -------------------------------------------------------

AbstractFileTask::AbstractFileTask()
{
    registerMetaTypes();
}

AbstractFileTask::AbstractFileTask(const FileTaskItem &item)
{
    registerMetaTypes();
    setTaskItem(item);
}

// Qt needs these types registered under their qualified names before they can travel through
// queued connections. Both constructors call this; registering a type again is harmless.
void AbstractFileTask::registerMetaTypes()
{
    qRegisterMetaType<FileTaskItem>("Korvex::FileTaskItem");
    qRegisterMetaType<FileTaskResult>("Korvex::FileTaskResult");
    qRegisterMetaType<TaskException>("Korvex::TaskException");
}

// Returns a copy taken under the read lock, so a caller can iterate over it while another thread
// replaces the items.
QList<FileTaskItem> AbstractFileTask::taskItems() const
{
    QReadLocker _(&m_lock);
    return m_items;
}

// clearTaskItems takes m_lock itself, so it has to run before the guard here is created; calling
// it with the lock held would lock twice.
void AbstractFileTask::setTaskItem(const FileTaskItem &item)
{
    clearTaskItems();
    QWriteLocker _(&m_lock);
    m_items.append(item);
}

void AbstractFileTask::setTaskItems(const QList<FileTaskItem> &items)
{
    clearTaskItems();
    QWriteLocker _(&m_lock);
    m_items.append(items);
}

void AbstractFileTask::clearTaskItems()
{
    QWriteLocker _(&m_lock);
    m_items.clear();
}

// ---- DownloadFileTask -------------------------------------------------------

DownloadFileTask::DownloadFileTask(const FileTaskItem &item)
    : AbstractFileTask(item)
{}

DownloadFileTask::DownloadFileTask(const QList<FileTaskItem> &items)
{
    setTaskItems(items);
}

// The task owns its factory; the network manager of a run only ever gets a clone.
DownloadFileTask::~DownloadFileTask()
{
    delete m_proxyFactory;
}

// Takes ownership of the factory and deletes the previous one. Passing the pointer already held
// must change nothing, since deleting it first would leave a dangling pointer.
void DownloadFileTask::setProxyFactory(Lumet::FileDownloaderProxyFactory *factory)
{
    if (factory == m_proxyFactory)
        return;
    delete m_proxyFactory;
    m_proxyFactory = factory;
}

// Blocks until the Downloader has finished. The Downloader lives on this stack and keeps a pointer
// to fi, so its signals are handled by the loop started here, and it is destroyed before the loop
// object it is connected to.
void DownloadFileTask::doTask(QFutureInterface<FileTaskResult> &fi)
{
    QEventLoop el;
    Downloader downloader;
    QObject::connect(&downloader, &Downloader::finished, &el, &QEventLoop::quit);

    const QList<FileTaskItem> items = taskItems();
    // The network manager takes ownership of the factory it is given, so it gets a clone; handing
    // over m_proxyFactory itself would have it deleted twice.
    Lumet::FileDownloaderProxyFactory *proxy = m_proxyFactory ? m_proxyFactory->clone() : nullptr;
    // This only schedules the work. Nothing can emit finished() before exec() runs, which matters
    // because a quit() sent to a loop that has not started is lost.
    downloader.download(fi, items, proxy, m_limits);
    el.exec();
}

// ---- Downloader -------------------------------------------------------------

Downloader::Downloader()
{
    connect(&m_timer, &QTimer::timeout, this, &Downloader::onTimeout);
    // Connected once on the manager, this covers the replies of all items as well as those started
    // later for redirects.
    connect(&m_nam, &QNetworkAccessManager::finished, this, &Downloader::onFinished);
}

// The signals are cut before abort(), because abort() emits them at once: onFinished would
// otherwise erase entries from m_downloads while this loop walks over it.
Downloader::~Downloader()
{
    m_nam.disconnect(this);
    for (auto &entry : m_downloads) {
        QNetworkReply *reply = entry.first;
        reply->disconnect(this);
        reply->abort();
        reply->deleteLater();
    }
}

// Stores the inputs and defers the start to the event loop. fi is kept by address and must outlive
// the transfers.
void Downloader::download(QFutureInterface<FileTaskResult> &fi, const QList<FileTaskItem> &items,
                          QNetworkProxyFactory *networkProxyFactory, const TransferLimits &limits)
{
    m_items = items;
    m_limits = limits;
    m_futureInterface = &fi;

    fi.reportStarted();
    fi.setExpectedResultCount(items.count());

    m_nam.setProxyFactory(networkProxyFactory); // the manager takes ownership
    connect(&m_nam, &QNetworkAccessManager::authenticationRequired, this,
            &Downloader::onAuthenticationRequired);
    connect(&m_nam, &QNetworkAccessManager::proxyAuthenticationRequired, this,
            &Downloader::onProxyAuthenticationRequired);
    QTimer::singleShot(0, this, &Downloader::doDownload);
}

// Can be reached more than once in a run, for instance from a reply and then from the timer. A
// future that is already finished ignores the second report, and a repeated quit() does no harm.
void Downloader::finish()
{
    m_futureInterface->reportFinished();
    emit finished();
}

// Starts the requests for all items at once; the network manager queues what exceeds its
// connections. A failed start has reported an exception, which cancels the future, so the rest is
// not started.
void Downloader::doDownload()
{
    m_timer.start(1000);
    m_sinceActivity.start();
    for (const FileTaskItem &item : qAsConst(m_items)) {
        if (!startDownload(item))
            break;
    }
    // Without items no reply would ever finish, and the loop in doTask would never be told to
    // quit.
    if (m_items.isEmpty() || m_futureInterface->isCanceled())
        finish();
}

// A pause cannot be honoured, so it is undone and turned into an exception. As that cancels the
// future, the function returns true after a pause as well as after a cancel.
bool Downloader::testCanceledOrPaused()
{
    if (m_futureInterface->isPaused()) {
        m_futureInterface->togglePaused();
        m_futureInterface->reportException(
            TaskException(tr("Pause and resume not supported by network transfers.")));
    }
    return m_futureInterface->isCanceled();
}

// Opens the item's target, or a temporary file when the target is empty. data.file is set only on
// success, so a non-null file means that opening worked. On false an exception has been reported
// and the run is ending.
bool Downloader::openTarget(Data &data)
{
    const QString target = data.taskItem.target();
    std::unique_ptr<QFile> file;
    if (target.isEmpty()) {
        auto *temporary = new QTemporaryFile;
        // The file has to outlive its QTemporaryFile object, which goes with the Data entry: the
        // result hands its path to the caller, who then has to remove it.
        temporary->setAutoRemove(false);
        file.reset(temporary);
    } else {
        file.reset(new QFile(target));
    }

    // A temporary file gets a name of its own that nothing else holds yet;
    // a named one is looked at once (exists and isFile share one stat).
    if (!target.isEmpty()) {
        const QFileInfo info(target);
        if (info.exists() && !info.isFile()) {
            m_futureInterface->reportException(
                TaskException(tr("Target file \"%1\" already exists but is not a file.")
                                  .arg(file->fileName())));
            return false;
        }
    }
    // A temporary file is created (and opened) by its own open().
    const bool opened = target.isEmpty()
        ? static_cast<QTemporaryFile *>(file.get())->open()
        : file->open(QIODevice::WriteOnly | QIODevice::Truncate);
    if (!opened) {
        m_futureInterface->reportException(
            TaskException(tr("Cannot open file \"%1\" for writing: %2")
                              .arg(QDir::toNativeSeparators(file->fileName()), file->errorString())));
        return false;
    }
    data.file = std::move(file);
    return true;
}

// Moves one chunk from the reply to the file, the checksum and the progress figures. False has two
// meanings that callers tell apart by data.limitProblem: empty means that writing failed and an
// exception is reported, set means that the size limit was passed and the caller has to end the
// transfer.
bool Downloader::writeChunk(Data &data, QNetworkReply *reply, char *buffer)
{
    // No more than one byte past the maximum is taken, so that a body
    // beyond it is told from one that ends there. What is left below it is
    // never negative here, and one more is only added to less than a chunk:
    // a maximum near the largest size must not overflow.
    const qint64 room = qMax<qint64>(0, m_limits.maximumSize - data.written);
    // With a maximum of 100000 bytes, three full chunks make 98304 and leave room for 1696, so the
    // next read asks for at most 1697. If all of them arrive, the total is 100001 and the limit
    // check below fires.
    const qint64 read = reply->read(buffer, room < kChunkSize ? room + 1 : kChunkSize);
    qint64 written = 0;
    // write() may take fewer bytes than offered, so the rest is offered again until the chunk is
    // on its way.
    while (written < read) {
        const qint64 n = data.file->write(buffer + written, read - written);
        if (n <= 0) {
            m_futureInterface->reportException(
                TaskException(tr("Writing to file \"%1\" failed: %2")
                                  .arg(QDir::toNativeSeparators(data.file->fileName()),
                                       data.file->errorString())));
            return false;
        }
        written += n;
    }
    if (read > 0) {
        data.written += read;
        // Only bytes that really arrived restart the clocks; an empty read must not keep a stalled
        // transfer alive.
        data.sinceData.start();
        m_sinceActivity.start();
        data.observer->addSampleBytes(read);
        data.observer->addBytesTransfered(read);
        data.observer->addCheckSumData(buffer, int(read));
        recount(data);
    }
    if (data.written > m_limits.maximumSize) {
        data.limitProblem = sizeProblem();
        return false;
    }
    return true;
}

// Keeps m_progressInFlight equal to the sum of the progress values in m_downloads without adding
// them all up again. If the sum is 90 and this transfer goes from 30 to 45, the sum becomes 105.
// It has to follow whatever changes the observer's progress.
void Downloader::recount(Data &data)
{
    const int value = data.observer->progressValue();
    m_progressInFlight += value - data.progress;
    data.progress = value;
}

void Downloader::updateProgress(const Data &data, QNetworkReply *reply)
{
    // A finished item counts as 100, a running one with its own value. With four items, one
    // finished and two running at 50 and 30, this gives (100 + 80) / 4 = 45.
    const int progress = (m_finished * 100 + m_progressInFlight) / qMax(1, m_items.count());
    // The future keeps neither a value below the one it has nor that one
    // again, with its text: the text is built only for a value it takes.
    if (progress <= m_futureInterface->progressValue())
        return;
    if (!reply->attribute(QNetworkRequest::RedirectionTargetAttribute).isValid())
        m_futureInterface->setProgressValueAndText(progress, data.observer->progressText());
}

void Downloader::onReadyRead()
{
    readyRead(qobject_cast<QNetworkReply *>(sender()));
}

// Writes what has arrived so far. The file is opened with the first data rather than with the
// request, so a transfer that fails before its body leaves an existing target untouched.
void Downloader::readyRead(QNetworkReply *reply)
{
    if (testCanceledOrPaused()) {
        finish();
        return;
    }
    if (!reply)
        return;
    auto it = m_downloads.find(reply);
    if (it == m_downloads.end())
        return;
    Data &data = *it->second;

    if (!data.file && !openTarget(data))
        return;
    if (!data.file->isOpen()) {
        m_futureInterface->reportException(
            TaskException(tr("File \"%1\" not open for writing: %2")
                              .arg(QDir::toNativeSeparators(data.file->fileName()),
                                   data.file->errorString())));
        return;
    }

    QByteArray buffer(kChunkSize, Qt::Uninitialized);
    while (reply->bytesAvailable()) {
        if (testCanceledOrPaused()) {
            finish();
            return;
        }
        if (!writeChunk(data, reply, buffer.data())) {
            // abort() can run onFinished before it returns, which erases the entry that data
            // refers to. Nothing may use data after this call.
            if (!data.limitProblem.isEmpty())
                reply->abort(); // reported as it finishes
            return;
        }
        updateProgress(data, reply);
    }
}

// Ends the bookkeeping for a reply. Its share of the progress sum is taken out before the entry
// goes, and erasing the entry destroys the file object too. The reply itself is deleted later, as
// this runs inside one of its own signals.
void Downloader::dropReply(QNetworkReply *reply)
{
    auto it = m_downloads.find(reply);
    if (it != m_downloads.end()) {
        m_progressInFlight -= it->second->progress;
        m_downloads.erase(it);
    }
    m_redirects.remove(reply);
    reply->deleteLater();
}

// Ends a transfer in one of three ways: it follows a redirect with a new request, reports a
// result, or returns early after an exception. An early return leaves the entry in m_downloads;
// the exception has canceled the future, so the timer ends the run and the destructor aborts and
// releases the reply.
void Downloader::onFinished(QNetworkReply *reply)
{
    auto it = m_downloads.find(reply);
    if (it == m_downloads.end())
        return;
    Data &data = *it->second;
    const QString filename = data.file ? data.file->fileName() : QString();
    m_sinceActivity.start();

    // A 3xx without a Location carries an empty target: not a redirect.
    const QVariant redirect = reply->attribute(QNetworkRequest::RedirectionTargetAttribute);
    if (data.limitProblem.isEmpty() && !m_futureInterface->isCanceled()
        && redirect.toUrl().isValid()) {
        // A Location may be relative: for a reply from "/a/b.7z", the target "c.7z" becomes
        // "/a/c.7z" on the same host.
        const QUrl url = reply->url().resolved(redirect.toUrl());
        if (!Lumet::isWebUrl(url)) {
            m_futureInterface->reportException(TaskException(Lumet::unsupportedRedirectText(url)));
            return;
        }
        // The targets followed so far on the way to this reply. The item's first address is not
        // among them, so a page that redirects to itself is followed once and recognised the
        // second time.
        const QList<QUrl> visited = m_redirects.values(reply);
        if (visited.contains(url)) {
            m_futureInterface->reportException(
                TaskException(tr("Redirect loop detected for \"%1\".")
                                  .arg(url.toDisplayString(QUrl::RemoveUserInfo))));
            return;
        }
        // Ten targets may be followed; the eleventh redirect finds ten entries here and fails.
        if (visited.size() >= kMaxRedirects) {
            m_futureInterface->reportException(
                TaskException(tr("Too many redirects for \"%1\".")
                                  .arg(url.toDisplayString(QUrl::RemoveUserInfo))));
            return;
        }
        // Compared with the address of this hop, not with the item's first one: a chain may go
        // from http to https, but not back.
        if (reply->url().scheme() == QLatin1String("https")
            && url.scheme() != QLatin1String("https")) {
            m_futureInterface->reportException(
                TaskException(tr("Redirect to the insecure address \"%1\" refused.")
                                  .arg(url.toDisplayString(QUrl::RemoveUserInfo))));
            return;
        }
        // What was written so far is the body of the redirect answer, not the file. The new
        // request gets a fresh Data entry, so its size and checksum start from zero.
        if (data.file) {
            data.file->close();
            data.file->remove();
        }
        // A copy, since dropReply below destroys the entry. Target and expected checksum carry
        // over to the new request; only the source changes.
        FileTaskItem item = data.taskItem;
        item.insert(SourceFile, url.toString());
        QNetworkReply *newReply = startDownload(item);
        // The history is stored per reply, so it has to move to the new one; otherwise neither the
        // loop check nor the redirect limit would see earlier hops.
        if (newReply) {
            for (const QUrl &previous : visited)
                m_redirects.insert(newReply, previous);
            m_redirects.insert(newReply, url);
        }
        dropReply(reply);
        return;
    }

    // Data can still be buffered when the reply finishes. It has to be written before the length
    // and the checksum are judged.
    if (data.limitProblem.isEmpty() && reply->bytesAvailable()) {
        if (!data.file && !openTarget(data))
            return;
        QByteArray buffer(kChunkSize, Qt::Uninitialized);
        while (reply->bytesAvailable()) {
            if (!writeChunk(data, reply, buffer.data())) {
                // No limit problem means that the write failed and is already reported. Otherwise
                // the limit branch below removes the file.
                if (data.limitProblem.isEmpty())
                    return;
                break;
            }
        }
    }
    QString target;
    if (!data.limitProblem.isEmpty()) {
        // Nothing of a transfer a limit ended is kept: a repository's
        // Updates.xml is then one that did not arrive.
        if (data.file) {
            data.file->close();
            data.file->remove();
        }
        // True comes back only for an Updates.xml. The code then goes on and reports a result
        // whose target is empty.
        if (!reportNetworkError(reply, data.limitProblem))
            return;
    } else {
        // A reply that ended with a network error was already handled in networkError, so only
        // seemingly good ones are examined here.
        if (reply->error() == QNetworkReply::NoError) {
            const QString problem = bodyProblem(data, reply);
            if (!problem.isEmpty() && !reportNetworkError(reply, problem))
                return;
        }
        target = data.file ? data.file->fileName() : filename;
    }

    // The expected value is compared as text with toHex(), so it has to be the SHA-1 in lower-case
    // hex. An empty value turns the check off. A mismatch is no exception; it is passed on as a
    // flag in the result.
    const QByteArray expected = data.taskItem.value(Checksum).toByteArray();
    const bool mismatch = !expected.isEmpty() && expected != data.observer->checkSum().toHex();

    // Results are appended as transfers end, which need not be the order of the items; the item
    // inside the result tells which one it belongs to.
    m_futureInterface->reportResult(
        FileTaskResult(target, data.observer->checkSum(), data.taskItem, mismatch));

    dropReply(reply); // closes the file; a temporary one stays on disk
    // dropReply has just taken this item's partial progress out of the sum, so it now counts once,
    // as a full 100.
    ++m_finished;
    if (m_downloads.empty() || m_futureInterface->isCanceled())
        finish();
}

// What makes a reply that ended without a network error no answer: a 3xx
// without a target (an error, as a 4xx or 5xx is), a coded body that was
// not asked for, or fewer bytes than announced. Empty when it is none.
QString Downloader::bodyProblem(const Data &data, QNetworkReply *reply) const
{
    // Redirects with a usable target never get here, as onFinished follows them first. A reply
    // without an HTTP status skips this check.
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (status.isValid() && status.toInt() >= 300 && status.toInt() <= 399)
        return tr("the server answered with status %1").arg(status.toInt());
    const QByteArray coding = reply->rawHeader("Content-Encoding").trimmed().toLower();
    if (!coding.isEmpty() && coding != "identity")
        return tr("the body is coded as \"%1\", which was not asked for")
            .arg(QString::fromLatin1(coding));
    // Without an announced length, as in a chunked answer, a short body cannot be recognised here.
    // With 1000 announced and 600 written, the transfer counts as cut short.
    const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
    if (length.isValid() && data.written != length.toLongLong())
        return tr("the transfer was cut short: %1 of %2 bytes arrived")
            .arg(data.written)
            .arg(length.toLongLong());
    return QString();
}

void Downloader::onError(QNetworkReply::NetworkError error)
{
    networkError(qobject_cast<QNetworkReply *>(sender()), error);
}

// Only reports the error. The reply's finished signal follows, and onFinished does the cleaning
// up.
void Downloader::networkError(QNetworkReply *reply, QNetworkReply::NetworkError error)
{
    if (error == QNetworkReply::ProxyAuthenticationRequiredError
        || error == QNetworkReply::AuthenticationRequiredError) {
        return; // the authentication slots answer these
    }
    if (!reply) {
        m_futureInterface->reportException(
            TaskException(tr("Unknown network error while downloading \"%1\".").arg(int(error))));
        return;
    }
    const auto it = m_downloads.find(reply);
    if (it != m_downloads.end() && !it->second->limitProblem.isEmpty())
        return; // the abort of a limit, which tells its own reason
    reportNetworkError(reply, HttpAccessManager::errorString(reply));
}

// Tells the caller whether the run may go on. True means that the source names an Updates.xml, in
// any letter case, and the error was only logged; false means that an exception was reported and
// the future is canceled.
bool Downloader::reportNetworkError(QNetworkReply *reply, const QString &error)
{
    auto it = m_downloads.find(reply);
    // Texts and the log never show a URL's user name or password.
    const QString source = QUrl(it != m_downloads.end() ? it->second->taskItem.source()
                                                        : reply->url().toString())
                               .toDisplayString(QUrl::RemoveUserInfo);
    if (source.contains(QLatin1String("Updates.xml"), Qt::CaseInsensitive)) {
        // The metadata job decides what a missing repository file means.
        qDebug().noquote() << QString::fromLatin1("Network error while downloading '%1': %2.")
                                  .arg(source, error);
        return true;
    }
    m_futureInterface->reportException(
        TaskException(tr("Network error while downloading '%1': %2.").arg(source, error)));
    return false;
}

// Logs the errors without ignoring them, so Qt fails the connection and the failure comes back
// through networkError.
void Downloader::onSslErrors(const QList<QSslError> &sslErrors)
{
    for (const QSslError &error : sslErrors)
        qDebug() << "SSL error:" << error.errorString();
}

void Downloader::onDownloadProgress(qint64 bytesReceived, qint64 bytesTotal)
{
    Q_UNUSED(bytesReceived)
    downloadProgress(qobject_cast<QNetworkReply *>(sender()), bytesTotal);
}

// Takes only the total from the signal, since writeChunk counts the bytes itself. Qt gives -1 for
// an unknown total. The progress value depends on the total, so it is recounted.
void Downloader::downloadProgress(QNetworkReply *reply, qint64 bytesTotal)
{
    if (!reply)
        return;
    auto it = m_downloads.find(reply);
    if (it != m_downloads.end()) {
        it->second->observer->setBytesToTransfer(bytesTotal);
        recount(*it->second);
    }
}

void Downloader::onAuthenticationRequired(QNetworkReply *reply, QAuthenticator *authenticator)
{
    if (!reply || !authenticator)
        return;
    auto it = m_downloads.find(reply);
    if (it == m_downloads.end())
        return;
    FileTaskItem &item = it->second->taskItem;
    // Credentials stored in the item answer the first challenge and are then cleared. If the
    // server rejects them, it asks again, and the second challenge ends in the exception below
    // instead of repeating the same answer.
    const QAuthenticator credentials = item.value(Authenticator).value<QAuthenticator>();
    if (!credentials.user().isEmpty()) {
        authenticator->setUser(credentials.user());
        authenticator->setPassword(credentials.password());
        item.insert(Authenticator, QVariant()); // answers one challenge only
        return;
    }
    const QString message = QCoreApplication::translate("AuthenticationRequiredException", "%1 at %2")
                                .arg(authenticator->realm(), reply->url().host(QUrl::FullyDecoded));
    // The exception carries the item with the server's authenticator inside. Once a user name and
    // password are set in it, a new run with that item takes the branch above.
    item.insert(Authenticator, QVariant::fromValue(*authenticator));
    AuthenticationRequiredException e(AuthenticationRequiredException::Server, message);
    e.setFileTaskItem(item);
    m_futureInterface->reportException(e);
}

// No stored credentials are tried here: a proxy challenge ends the run with an exception that
// names the proxy.
void Downloader::onProxyAuthenticationRequired(const QNetworkProxy &proxy, QAuthenticator *)
{
    AuthenticationRequiredException e(AuthenticationRequiredException::Proxy,
        QCoreApplication::translate("AuthenticationRequiredException",
                                    "Proxy requires authentication."));
    e.setProxy(proxy);
    m_futureInterface->reportException(e);
}

void Downloader::onTimeout()
{
    // This is what ends the run after an exception reported elsewhere: it canceled the future but
    // left the event loop running, so the end can come up to about a second later.
    if (testCanceledOrPaused()) {
        m_futureInterface->reportException(TaskException(tr("Network transfers canceled.")));
        finish();
        return;
    }
    checkTimeLimits();
}

// Runs when the headers arrive. A valid sinceData marks the transfer as answered, which moves it
// in checkTimeLimits from the answer timeout to the stall and speed rules. The signal can come
// again, and the clocks must not restart then.
void Downloader::headArrived(QNetworkReply *reply)
{
    const auto it = m_downloads.find(reply);
    if (it == m_downloads.end())
        return;
    Data &data = *it->second;
    m_sinceActivity.start();
    if (!data.sinceData.isValid()) {
        data.sinceData.start();
        data.speedWindow.start();
        data.speedWindowBytes = data.written;
    }
    // A length beyond the maximum fails before the body is taken: it is
    // only the server's word, and no file of a repository is that large.
    const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
    if (length.isValid() && length.toLongLong() > m_limits.maximumSize)
        stopAtLimit(reply, data, sizeProblem());
}

QString Downloader::sizeProblem() const
{
    return tr("the body is larger than %1 bytes").arg(m_limits.maximumSize);
}

void Downloader::stopAtLimit(QNetworkReply *reply, Data &data, const QString &problem)
{
    // Has to be set before abort(): the error and finished signals it triggers look at
    // limitProblem to tell a limit from an ordinary network error.
    data.limitProblem = problem;
    reply->abort(); // reported as it finishes
}

void Downloader::checkTimeLimits()
{
    // The clock is shared by all transfers. A request still queued behind others is not timed out
    // as long as any of them shows activity.
    const bool idle = m_limits.answerTimeout > 0
        && m_sinceActivity.elapsed() >= m_limits.answerTimeout;
    // Collected first: a stopped transfer may finish, and leave the map,
    // while it is stopped.
    QList<QPair<QNetworkReply *, QString>> stopped;
    for (auto &entry : m_downloads) {
        Data &data = *entry.second;
        if (!data.limitProblem.isEmpty())
            continue;
        if (!data.sinceData.isValid()) {
            if (idle)
                stopped.append({ entry.first, tr("no answer came within %1 ms")
                                                  .arg(m_limits.answerTimeout) });
            continue;
        }
        if (m_limits.transferTimeout > 0 && data.sinceData.elapsed() >= m_limits.transferTimeout) {
            stopped.append({ entry.first, tr("no data came for %1 ms")
                                              .arg(m_limits.transferTimeout) });
            continue;
        }
        const qint64 window = data.speedWindow.elapsed();
        if (m_limits.minimumSpeed <= 0 || m_limits.minimumSpeedWindow <= 0
            || window < m_limits.minimumSpeedWindow) {
            continue;
        }
        // The elapsed time is used instead of the configured window, since the timer checks only
        // once a second. At 1024 bytes a second and 30500 ms, at least 31232 bytes must have come.
        if (data.written - data.speedWindowBytes < m_limits.minimumSpeed * window / 1000) {
            stopped.append({ entry.first, tr("fewer than %1 bytes a second arrived over %2 ms")
                                              .arg(m_limits.minimumSpeed).arg(window) });
            continue;
        }
        // Each window is judged on its own, so a fast start cannot make up for a later trickle.
        data.speedWindow.start();
        data.speedWindowBytes = data.written;
    }
    for (const auto &stop : qAsConst(stopped)) {
        // Looked up again because stopping an earlier transfer may have removed entries or
        // canceled the future.
        const auto it = m_downloads.find(stop.first);
        if (it == m_downloads.end() || m_futureInterface->isCanceled())
            continue;
        stopAtLimit(stop.first, *it->second, stop.second);
    }
}

// Sends the request and registers its state. Null means that the address was invalid and an
// exception has been reported. Redirects are not left to the network manager's policy here;
// onFinished checks and follows them.
QNetworkReply *Downloader::startDownload(const FileTaskItem &item)
{
    const QUrl source(item.source(), QUrl::TolerantMode);
    if (!source.isValid()) {
        m_futureInterface->reportException(
            TaskException(tr("Invalid source URL \"%1\": %2")
                              .arg(source.toDisplayString(QUrl::RemoveUserInfo),
                                   source.errorString())));
        return nullptr;
    }

    QNetworkRequest request(source);
    // Left to the network stack, a gzip body would be inflated unseen, and
    // a cut one could not be told from a whole one.
    request.setRawHeader("Accept-Encoding", "identity");
    QNetworkReply *reply = m_nam.get(request);
    auto data = std::make_unique<Data>();
    data->taskItem = item;
    // SHA-1 is what the item's expected checksum is compared with in onFinished.
    data->observer = std::make_unique<FileTaskObserver>(QCryptographicHash::Sha1);
    // Should the map still hold an entry under this address, its progress is taken out first so
    // that the running sum stays right.
    std::unique_ptr<Data> &slot = m_downloads[reply];
    if (slot)
        m_progressInFlight -= slot->progress;
    slot = std::move(data);

    // The reply is captured: sender() would look through the connections of
    // every request in flight, on each signal of each of them.
    connect(reply, &QIODevice::readyRead, this, [this, reply] { readyRead(reply); });
    connect(reply, &QNetworkReply::errorOccurred, this,
            [this, reply](QNetworkReply::NetworkError error) { networkError(reply, error); });
    connect(reply, &QNetworkReply::metaDataChanged, this, [this, reply] { headArrived(reply); });
    connect(reply, &QNetworkReply::sslErrors, this, &Downloader::onSslErrors);
    connect(reply, &QNetworkReply::downloadProgress, this,
            [this, reply](qint64, qint64 bytesTotal) { downloadProgress(reply, bytesTotal); });
    return reply;
}

} // namespace Korvex
