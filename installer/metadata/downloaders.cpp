/*
 * Fetches a file over HTTP, from a local path or from the Qt resources, and hashes the bytes as
 * they pass. Each doDownload only starts the work; network signals or timer events then move the
 * data in the object's event loop until the run is reported as completed, aborted or canceled. The
 * HTTP side holds one reply at a time and keeps its file and hash across a resume, while a
 * redirect starts both afresh. Byte counts, hash and file content describe the same bytes, so code
 * that restarts the file has to reset them together.
 */
#include "metadata/downloaders.h"

#include "metadata/filedownloaderproxyfactory.h"
#include "metadata/sha1hash_p.h"
#include "foundation/fileutils.h"
#include "foundation/globals.h"
#include "foundation/messageboxhandler.h"
#include "http/httpaccessmanager.h"

#include <QApplication>
#include <QAuthenticator>
#include <QBasicTimer>
#include <QDebug>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QGridLayout>
#include <QHostInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QNetworkRequest>
#include <QPushButton>
#include <QRegularExpression>
#include <QSpacerItem>
#include <QTemporaryFile>
#include <QTimerEvent>

namespace Lumet {

namespace {

// Upper bounds for one step: 262144 bytes for a network block, 32768 for the stack buffer of the
// two timer-driven downloaders.
constexpr int kHttpChunk = 256 * 1024;
constexpr int kCopyChunk = 32768;

// Writes all of data, repeating partial writes; false on a failed write.
bool writeAll(QIODevice *device, const char *data, qint64 size)
{
    qint64 written = 0;
    while (written < size) {
        const qint64 n = device->write(data + written, size - written);
        // A write of 0 bytes counts as a failure too; otherwise a device that takes nothing would
        // keep the loop spinning.
        if (n <= 0)
            return false;
        written += n;
    }
    return true;
}

// Dialogs need a widget application; a console run (or a test) answers
// every question as refused instead of blocking on it.
bool canAskUser()
{
    return qobject_cast<QApplication *>(QCoreApplication::instance()) != nullptr;
}

// The server login form. Returns false when refused.
bool askForCredentials(const QString &realm, const QString &host, QAuthenticator &credentials)
{
    const QString question = QCoreApplication::translate(
        "Dialog", "You need to supply a Username and Password to access this site.");
    const QString siteText = QCoreApplication::translate("Dialog", "%1 at %2").arg(realm, host);
    // A run nobody can answer never waits on a form nobody sees: it ends
    // and says what it needed, as it does for a message box.
    Korvex::MessageBoxHandler *handler = Korvex::MessageBoxHandler::instance();
    if (handler && handler->nobodyToAsk()) {
        handler->reportUnanswered(QStringLiteral("HttpAuthenticationDialog"),
                                  question + QLatin1Char(' ') + siteText);
        return false;
    }
    // The widgets below are children of this stack object and go with it, so the typed texts must
    // be copied out before returning.
    QDialog dialog;
    dialog.setWindowTitle(QCoreApplication::translate("Dialog", "Http authentication required"));
    dialog.resize(389, 243);
    auto *grid = new QGridLayout(&dialog);
    grid->setObjectName(QLatin1String("gridLayout"));

    auto *label = new QLabel(question, &dialog);
    label->setObjectName(QLatin1String("label"));
    label->setWordWrap(false);
    grid->addWidget(label, 0, 0, 1, 2);

    auto *label4 = new QLabel(&dialog);
    label4->setObjectName(QLatin1String("label_4"));
    grid->addWidget(label4, 1, 0);
    auto *site = new QLabel(siteText, &dialog);
    site->setObjectName(QLatin1String("siteDescription"));
    QFont font = site->font();
    font.setBold(true);
    font.setWeight(75);
    site->setFont(font);
    site->setWordWrap(true);
    grid->addWidget(site, 1, 1);

    auto *label2 = new QLabel(QCoreApplication::translate("Dialog", "Username:"), &dialog);
    label2->setObjectName(QLatin1String("label_2"));
    grid->addWidget(label2, 2, 0);
    auto *user = new QLineEdit(credentials.user(), &dialog);
    user->setObjectName(QLatin1String("userEdit"));
    grid->addWidget(user, 2, 1);

    auto *label3 = new QLabel(QCoreApplication::translate("Dialog", "Password:"), &dialog);
    label3->setObjectName(QLatin1String("label_3"));
    grid->addWidget(label3, 3, 0);
    auto *password = new QLineEdit(credentials.password(), &dialog);
    password->setObjectName(QLatin1String("passwordEdit"));
    password->setEchoMode(QLineEdit::Password);
    grid->addWidget(password, 3, 1);

    grid->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding), 4, 0);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel,
                                         Qt::Horizontal, &dialog);
    buttons->setObjectName(QLatin1String("buttonBox"));
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    grid->addWidget(buttons, 5, 0, 1, 2);
    dialog.adjustSize();

    // credentials is both input and output: it fills the fields above and is written only after
    // acceptance.
    if (dialog.exec() != QDialog::Accepted)
        return false;
    credentials.setUser(user->text());
    credentials.setPassword(password->text());
    return true;
}

} // namespace

bool isWebUrl(const QUrl &url)
{
    // A relative URL has an empty scheme and is refused, so a redirect target has to be resolved
    // before it is tested here.
    const QString scheme = url.scheme().toLower();
    return scheme == QLatin1String("http") || scheme == QLatin1String("https");
}

QString unsupportedRedirectText(const QUrl &target)
{
    // The engine's words in the engine's context, so that one translation
    // serves both.
    return QCoreApplication::translate("QNetworkReply", "Unsupported redirect to %1")
        .arg(target.toDisplayString(QUrl::RemoveUserInfo));
}

// ---- HttpDownloader ---------------------------------------------------------

class HttpDownloader::Private
{
public:
    explicit Private(HttpDownloader *qq)
        : q(qq)
    {}

    // Each request gets this downloader's proxy factory, also from a manager
    // shared with other downloaders.
    QNetworkReply *get(QNetworkRequest request)
    {
        // A downloader of its own gets its manager only now: most are handed
        // a shared one first, and a manager that never runs a transfer would
        // be made and torn down for nothing, once per file.
        if (!manager) {
            manager.reset(new HttpAccessManager);
            // Must follow the reset, because connectManager reads the manager back from d.
            q->connectManager();
        }
        FileDownloaderProxyFactory *factory = q->proxyFactory();
        // The manager takes ownership of the factory, so it gets a clone. It is set before each
        // request because another downloader may have left its own factory on a shared manager;
        // null clears that one.
        manager->setProxyFactory(factory ? factory->clone() : nullptr);
        // Left to the network stack, a gzip body would be inflated unseen:
        // neither its length on the wire nor its decoded size could be
        // checked.
        request.setRawHeader("Accept-Encoding", "identity");
        // Both belong to a single reply: the count starts at zero, and the speed window stays
        // invalid until the first progress, so time spent connecting is not judged as slow.
        replyBytes = 0;
        speedWindow.invalidate();
        return manager->get(request);
    }

    HttpDownloader *q;
    QSharedPointer<QNetworkAccessManager> manager;
    QNetworkReply *reply = nullptr;
    QUrl url;
    QFile *destination = nullptr;
    bool aborted = false;
    int authenticationCount = 0;
    int redirects = 0;
    // The reply of a resume has been checked to continue where the file ends.
    bool rangeChecked = true;
    int resumesWithoutProgress = 0;
    // No byte count equals -1, so the first resume of a run is never counted as one without
    // progress.
    qint64 bytesAtLastResume = -1;
    // Bytes written from the running reply.
    qint64 replyBytes = 0;
    qint64 maximumSize = DefaultMaximumSize;
    qint64 minimumSpeed = DefaultMinimumSpeed;
    int minimumSpeedWindow = DefaultMinimumSpeedWindow;
    // Runs from the running reply's first progress on.
    QElapsedTimer speedWindow;
    // The value of bytesWritten() when the current speed window began.
    qint64 speedWindowBytes = 0;
};

HttpDownloader::HttpDownloader(QObject *parent)
    : FileDownloader(QLatin1String("http"), parent)
    , d(new Private(this))
{
}

// Runs once for each manager taken on, since a second run would connect the slots twice. A shared
// manager signals for the requests of all its users, which is why the slots that receive a reply
// compare it with d->reply.
void HttpDownloader::connectManager()
{
    QNetworkAccessManager *manager = d->manager.data();
    connect(manager, &QNetworkAccessManager::sslErrors, this, &HttpDownloader::onSslErrors);
    connect(manager, &QNetworkAccessManager::authenticationRequired, this,
            &HttpDownloader::onAuthenticationRequired);
QT_WARNING_PUSH
QT_WARNING_DISABLE_DEPRECATED
    connect(manager, &QNetworkAccessManager::networkAccessibleChanged, this,
            &HttpDownloader::onNetworkAccessibleChanged);
QT_WARNING_POP
}

void HttpDownloader::setNetworkManager(const QSharedPointer<QNetworkAccessManager> &manager)
{
    // The manager cannot change under a running reply, which belongs to the manager that made it.
    // Taking the same one again would double its connections.
    if (!manager || manager == d->manager || d->reply)
        return;
    // The old manager may live on in other downloaders and must no longer call these slots.
    if (d->manager)
        d->manager->disconnect(this);
    d->manager = manager;
    connectManager();
}

void HttpDownloader::setMaximumSize(qint64 bytes)
{
    // The limit covers the whole file across resumes, because it is compared with bytesWritten()
    // and not with the bytes of one reply.
    d->maximumSize = bytes;
}

void HttpDownloader::setMinimumSpeed(qint64 bytesPerSecond, int windowMs)
{
    // Zero or less for either value turns the speed check off.
    d->minimumSpeed = bytesPerSecond;
    d->minimumSpeedWindow = windowMs;
}

HttpDownloader::~HttpDownloader()
{
    if (d->reply) {
        // Has to come before abort(), which emits signals at once and would call slots of an
        // object that is being destroyed.
        d->reply->disconnect(this);
        d->reply->abort();
        delete d->reply;
        d->reply = nullptr;
    }
    delete d->destination;
    d->destination = nullptr;
}

bool HttpDownloader::canDownload() const
{
    // No request is made to find out; an unreachable server shows up later as a transfer error.
    return true;
}

HttpDownloader *HttpDownloader::clone(QObject *parent) const
{
    // The new downloader starts with default limits and without this one's URL or manager; the
    // caller sets what it needs.
    return new HttpDownloader(parent);
}

void HttpDownloader::doDownload()
{
    if (isDownloaded() || d->reply)
        return;
    // Reset here and not in startDownload: that runs again for each followed redirect, and the
    // count would never reach MaxRedirects.
    d->redirects = 0;
    d->resumesWithoutProgress = 0;
    d->bytesAtLastResume = -1;
    startDownload(url());
    // A target that could not be created has ended the run already; no
    // timer may bring it back.
    if (!d->reply)
        return;
    if (!speedTimer().isActive())
        speedTimer().start(speedTimerInterval(), this);
    // When this fires, timerEvent drops the silent reply and asks for the rest of the file.
    timeoutTimer().start(timeoutInterval(), this);
}

void HttpDownloader::connectReply()
{
    connect(d->reply, &QIODevice::readyRead, this, &HttpDownloader::httpReadyRead);
    connect(d->reply, &QNetworkReply::downloadProgress, this, &HttpDownloader::httpReadProgress);
    connect(d->reply, &QNetworkReply::finished, this, &HttpDownloader::httpReqFinished);
    connect(d->reply, &QNetworkReply::errorOccurred, this,
            &HttpDownloader::httpError);
}

void HttpDownloader::startDownload(const QUrl &url)
{
    // d->url follows the redirects, while url() stays the configured address, which the error
    // messages name and sameOrigin compares against.
    d->url = url;
    d->authenticationCount = 0;
    // True means there is nothing to check: a request without a Range header expects the whole
    // file.
    d->rangeChecked = true;
    setBytesWritten(0);
    setBytesBeforeResume(0);

    d->reply = d->get(QNetworkRequest(url));
    connectReply();

    d->destination = openDestination();
    if (!d->destination->isOpen()) {
        // Both texts are copied first, because shutDown sets d->destination to null.
        const QString error = d->destination->errorString();
        const QString fileName = d->destination->fileName();
        shutDown();
        setDownloadAborted(tr("Cannot download %1. Cannot create file \"%2\": %3")
                               .arg(url.toDisplayString(QUrl::RemoveUserInfo), fileName, error));
    }
}

// Lets go of the reply and, with closeFile, of the file and the hash as well. With false the file
// stays open and the hash keeps its state, which resumeDownload needs to append to them.
void HttpDownloader::shutDown(bool closeFile)
{
    if (d->reply) {
        disconnect(d->reply, &QNetworkReply::finished, this, &HttpDownloader::httpReqFinished);
        disconnect(d->reply, &QNetworkReply::downloadProgress, this,
                   &HttpDownloader::httpReadProgress);
        disconnect(d->reply, &QNetworkReply::errorOccurred,
                   this, &HttpDownloader::httpError);
        // Deferred, because this can run inside a slot called by the reply itself, and deleting a
        // sender in the middle of its signal is not allowed.
        d->reply->deleteLater();
        d->reply = nullptr;
    }
    if (closeFile && d->destination) {
        d->destination->close();
        d->destination->deleteLater();
        d->destination = nullptr;
        // The hash covers exactly what went into the file, so it is dropped with it.
        hash().reset();
    }
}

void HttpDownloader::failTransfer(const QString &error)
{
    // Callers build the error text before the call and return right after it: d->reply and
    // d->destination are null from here on.
    shutDown();
    onError();
    setDownloadAborted(error);
}

// A resumed transfer may only append what continues the file: a 206 whose
// range starts where the file ends. Anything else (a server that ignores
// the range answers 200 with the whole file) starts the file again.
bool HttpDownloader::acceptRangeAnswer()
{
    if (d->rangeChecked)
        return true;
    // Set before the outcome is known, so the check runs once per reply and later blocks pass
    // straight through.
    d->rangeChecked = true;
    const int status = d->reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QByteArray range = d->reply->rawHeader("Content-Range");
    const QRegularExpressionMatch match =
        QRegularExpression(QStringLiteral("^bytes (\\d+)-")).match(QString::fromLatin1(range));
    // With 1000 bytes in the file, "bytes 1000-4999/5000" captures 1000 and is accepted. A range
    // starting at 0, or a 206 without the header, is not.
    if (status == 206 && match.hasMatch() && match.captured(1).toLongLong() == bytesWritten())
        return true;

    // Both steps have to succeed, or the new body would be mixed with bytes of the earlier
    // attempt.
    if (!d->destination->resize(0) || !d->destination->seek(0)) {
        failTransfer(tr("Cannot download %1. Writing to file \"%2\" failed: %3")
            .arg(url().toDisplayString(QUrl::RemoveUserInfo), d->destination->fileName(),
                 d->destination->errorString()));
        return false;
    }
    hash().reset();
    setBytesWritten(0);
    setBytesBeforeResume(0);
    // From here the reply counts as a whole download, so httpReadProgress no longer adds the bytes
    // from before the resume.
    setResumed(false);
    // The mark of the old window may lie above the new count of zero, which would make the
    // measured amount negative and fail the transfer as too slow.
    d->speedWindow.invalidate();
    return true;
}

// Only what was asked for: an uncoded body.
bool HttpDownloader::acceptCoding()
{
    // A missing header reads as empty and passes; trimming and lowering the case lets " Identity"
    // pass as well.
    const QByteArray coding = d->reply->rawHeader("Content-Encoding").trimmed().toLower();
    if (coding.isEmpty() || coding == "identity")
        return true;
    failTransfer(tr("Cannot download %1. The server sent the body coded as \"%2\", "
                    "which was not asked for.")
        .arg(url().toDisplayString(QUrl::RemoveUserInfo), QString::fromLatin1(coding)));
    return false;
}

void HttpDownloader::checkMinimumSpeed()
{
    // Nothing is measured before the first progress of a reply.
    if (!d->reply || !d->speedWindow.isValid() || d->minimumSpeed <= 0 || d->minimumSpeedWindow <= 0)
        return;
    const qint64 elapsed = d->speedWindow.elapsed();
    if (elapsed < d->minimumSpeedWindow)
        return;
    // The real elapsed time is used, since a tick can come later than the window's end. At 100
    // bytes a second and 30000 ms, 3000 new bytes pass and 2999 fail.
    if (bytesWritten() - d->speedWindowBytes < d->minimumSpeed * elapsed / 1000) {
        failTransfer(tr("Cannot download %1. Fewer than %2 bytes a second arrived over %3 ms.")
            .arg(url().toDisplayString(QUrl::RemoveUserInfo)).arg(d->minimumSpeed).arg(elapsed));
        return;
    }
    // Each window is judged by its own bytes, so a fast start cannot make up for a later crawl.
    d->speedWindow.restart();
    d->speedWindowBytes = bytesWritten();
}

void HttpDownloader::httpReadyRead()
{
    // Catches calls after a failure has dropped the reply or the file.
    if (!d->reply || !d->destination)
        return;
    // The range check comes first because it may set bytesWritten() back to zero, and the size
    // checks below build on that count.
    if (!acceptRangeAnswer() || !acceptCoding())
        return;
    // Every body is held to the size expected of it, announced or not: a
    // length is only the server's word, and a server that announces
    // gigabytes would otherwise be taken at it.
    const auto failTooLarge = [this] {
        failTransfer(tr("Cannot download %1. The body is larger than %2 bytes.")
            .arg(url().toDisplayString(QUrl::RemoveUserInfo)).arg(d->maximumSize));
    };
    const QVariant length = d->reply->header(QNetworkRequest::ContentLengthHeader);
    // What the file held before this reply. Content-Length covers only this reply's body: with a
    // limit of 10000 and 4000 bytes already there, an announced 6001 fails before anything is
    // written.
    const qint64 atReplyStart = bytesWritten() - d->replyBytes;
    if (length.isValid() && length.toLongLong() > d->maximumSize - atReplyStart) {
        failTooLarge();
        return;
    }
    // What has arrived is taken block by block as the network engine holds
    // it, without copying it: written here, hashed on the hashing thread.
    while (d->reply->bytesAvailable()) {
        // No more than one byte past the limit is taken. What is left below
        // it is never negative here (a body past it has failed), and one
        // more is only added to what is less than a chunk: a limit near the
        // largest size must not overflow.
        const qint64 room = qMax<qint64>(0, d->maximumSize - bytesWritten());
        // With 5 bytes of room, 6 are asked for: a body of exactly 5 ends cleanly, and a sixth
        // byte proves it too large.
        const qint64 wanted = room < kHttpChunk ? room + 1 : kHttpChunk;
        const QByteArray block = HttpAccessManager::readBlock(d->reply, wanted);
        const qint64 read = block.size();
        // An empty block ends the loop even if bytes are still announced, so it cannot spin
        // without progress.
        if (read <= 0)
            break;
        // Written before it is counted or hashed, so neither includes bytes that did not reach the
        // file.
        if (!writeAll(d->destination, block.constData(), read)) {
            failTransfer(tr("Cannot download %1. Writing to file \"%2\" failed: %3")
                .arg(url().toDisplayString(QUrl::RemoveUserInfo), d->destination->fileName(),
                     d->destination->errorString()));
            return;
        }
        addSample(read);
        addBytesWritten(read);
        // Compared with Content-Length when the reply finishes.
        d->replyBytes += read;
        hash().addData(block);
        if (bytesWritten() > d->maximumSize) {
            failTooLarge();
            return;
        }
    }
}

void HttpDownloader::httpReadProgress(qint64 done, qint64 total)
{
    // The body of a redirect answer is not the file, so its progress is not reported and does not
    // restart the timeout.
    if (d->reply && followRedirects()
        && d->reply->attribute(QNetworkRequest::RedirectionTargetAttribute).toUrl().isValid()) {
        return;
    }
    if (!d->speedWindow.isValid()) {
        d->speedWindow.start();
        d->speedWindowBytes = bytesWritten();
    }
    // A resumed reply counts only its own part: with 1000 bytes before it, 500 of 4000 is reported
    // as 1500 of 5000.
    if (isResumed()) {
        setBytesReceived(done + bytesBeforeResume());
        setBytesToReceive(total + bytesBeforeResume());
    } else {
        setBytesReceived(done);
        setBytesToReceive(total);
    }
    // Starting it again with each report means it fires only after a full interval without
    // progress.
    timeoutTimer().start(timeoutInterval(), this);
    // A total of 0 would divide by zero, so it is reported as no progress.
    emit downloadProgress(bytesToReceive() == 0 ? 0.0
                                                : double(bytesReceived()) / double(bytesToReceive()));
}

bool HttpDownloader::sameOrigin(const QUrl &other) const
{
    // port(-1) gives -1 for a URL that names no port, so a port written out matches only the same
    // port written out.
    const QUrl configured = url();
    return other.scheme() == configured.scheme()
        && other.host().compare(configured.host(), Qt::CaseInsensitive) == 0
        && other.port(-1) == configured.port(-1);
}

void HttpDownloader::httpReqFinished()
{
    // An error may have been handled already, in which case its slot has let go of the reply.
    if (!d->reply)
        return;
    // A canceled transfer is finished by cancelDownload, never as a success.
    if (d->aborted)
        return;

    // Looked at before the status, because a 3xx answer would fail the range test of 200 to 299
    // below.
    const QUrl redirect = d->reply->attribute(QNetworkRequest::RedirectionTargetAttribute).toUrl();
    if (followRedirects() && redirect.isValid()) {
        // A relative Location is allowed; resolving leaves an absolute one as it is.
        const QUrl target = d->url.resolved(redirect);
        // Only the web's own schemes: a redirect to a local file, to data
        // of the server's making or to another protocol is not the file.
        if (!isWebUrl(target)) {
            failTransfer(tr("Cannot download %1. %2")
                .arg(url().toDisplayString(QUrl::RemoveUserInfo), unsupportedRedirectText(target)));
            return;
        }
        if (d->url.scheme() == QLatin1String("https") && target.scheme() != QLatin1String("https")) {
            failTransfer(tr("Cannot download %1. Redirect to the insecure address %2 refused.")
                .arg(url().toDisplayString(QUrl::RemoveUserInfo),
                     target.toDisplayString(QUrl::RemoveUserInfo)));
            return;
        }
        // Counted before the comparison: redirect number MaxRedirects is still followed, and the
        // next one fails.
        if (++d->redirects > MaxRedirects) {
            failTransfer(tr("Cannot download %1. Too many redirects.")
                .arg(url().toDisplayString(QUrl::RemoveUserInfo)));
            return;
        }
        // Closes the file and resets the hash, so nothing written for the redirect answer ends up
        // in what startDownload opens next.
        shutDown();
        startDownload(target);
        return;
    }
    // Goes through httpDone and not failTransfer, because an error in a resumed transfer keeps the
    // file for another attempt.
    if (d->reply->error() != QNetworkReply::NoError) {
        httpDone(true);
        return;
    }
    // A redirect that is not followed, or one without a target, is not the file.
    const QVariant status = d->reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (status.isValid() && (status.toInt() < 200 || status.toInt() > 299)) {
        failTransfer(tr("Cannot download %1. The server answered with status %2.")
            .arg(url().toDisplayString(QUrl::RemoveUserInfo)).arg(status.toInt()));
        return;
    }

    const QUrl replyUrl = d->reply->url();
    // QHostInfo::fromName blocks until the name is resolved, so the lookup is made only when debug
    // output is on, and not for files with the sha1 suffix.
    if (replyUrl.isValid() && Korvex::lcNetwork().isDebugEnabled()
        && QFileInfo(replyUrl.fileName()).suffix() != QLatin1String("sha1")) {
        const QHostInfo info = QHostInfo::fromName(replyUrl.host());
        QStringList addresses;
        for (const QHostAddress &address : info.addresses())
            addresses << address.toString();
        qCDebug(Korvex::lcNetwork) << "Using host:" << replyUrl.host() << "for"
                                   << replyUrl.fileName() << "\nIP:" << addresses;
    }

    // finished can arrive with data still unread. Draining it through the same slot applies the
    // same range, coding and size checks.
    httpReadyRead();
    if (!d->reply || !d->destination)
        return; // the drain failed and reported it
    const QVariant length = d->reply->header(QNetworkRequest::ContentLengthHeader);
    // replyBytes is compared and not bytesWritten(): a resume at 1000 of 5000 bytes announces
    // 4000, and 4000 must arrive. Without the header there is nothing to compare.
    if (length.isValid() && d->replyBytes != length.toLongLong()) {
        failTransfer(tr("Cannot download %1. The transfer was cut short: %2 of %3 bytes arrived.")
            .arg(url().toDisplayString(QUrl::RemoveUserInfo))
            .arg(d->replyBytes)
            .arg(length.toLongLong()));
        return;
    }
    // Buffered bytes have to be in the file before completion is reported.
    d->destination->flush();
    setDownloadCompleted();
    // Tested again, because what runs during setDownloadCompleted may have dropped the reply.
    if (d->reply) {
        d->reply->deleteLater();
        d->reply = nullptr;
    }
}

void HttpDownloader::httpError(QNetworkReply::NetworkError)
{
    // While a cancel is under way abort() raises this signal too; cancelDownload then calls
    // httpDone itself.
    if (!d->aborted)
        httpDone(true);
}

void HttpDownloader::httpDone(bool error)
{
    if (!error) {
        setResumed(false);
        return;
    }
    if (isResumed()) {
        // An error in a resumed transfer need not end the run: file and hash stay, and the timeout
        // timer, if running, starts the next attempt.
        shutDown(false);
        return;
    }

    QString errorText;
    if (d->reply) {
        // Read while the reply is still there; it is let go right below.
        errorText = HttpAccessManager::errorString(d->reply);
        // Cuts all its connections, so the finished signal that follows an error is not handled as
        // a second end.
        d->reply->disconnect(this);
        d->reply->deleteLater();
        d->reply = nullptr;
        onError();
    }
    if (d->aborted) {
        // Cleared so that a later run of this object is not taken for a canceled one.
        d->aborted = false;
        setDownloadCanceled();
        setResumed(false);
    } else {
        setDownloadAborted(errorText);
    }
}

void HttpDownloader::cancelDownload()
{
    // Must be set before abort(), which emits the error and finished signals at once; both slots
    // step aside when they see it.
    d->aborted = true;
    if (d->reply) {
        d->reply->abort();
        httpDone(true);
    }
}

void HttpDownloader::resumeDownload()
{
    // Without an open file there is nothing to continue.
    if (!d->destination)
        return;
    // A stall that brings nothing new, again and again, ends the transfer.
    if (bytesWritten() == d->bytesAtLastResume) {
        // With a limit of 3 and a file stuck at 1000 bytes, the first call records 1000, the next
        // two count to 2, and the fourth ends the transfer. One new byte sets the count back to
        // zero.
        if (++d->resumesWithoutProgress >= MaxResumesWithoutProgress) {
            failTransfer(tr("Cannot download %1. The transfer made no progress after %2 attempts "
                            "to resume it.").arg(url().toDisplayString(QUrl::RemoveUserInfo))
                                            .arg(MaxResumesWithoutProgress));
            return;
        }
    } else {
        d->resumesWithoutProgress = 0;
    }
    d->bytesAtLastResume = bytesWritten();

    // The offset httpReadProgress adds while this reply runs.
    setBytesBeforeResume(bytesWritten());
    // A new request is challenged anew, so the stored credentials get their first try again.
    d->authenticationCount = 0;
    // Continues at the last redirect target, not at the configured address. Offsets start at 0, so
    // with 1000 bytes written "bytes=1000-" asks for the first missing one.
    QNetworkRequest request(d->url);
    request.setRawHeader("Range",
                         QStringLiteral("bytes=%1-").arg(bytesWritten()).toLatin1());
    setResumed(true);
    // Makes the first data of the new reply go through the range check before anything is
    // appended.
    d->rangeChecked = false;
    d->reply = d->get(request);
    connectReply();
    if (!speedTimer().isActive())
        speedTimer().start(speedTimerInterval(), this);
    timeoutTimer().start(timeoutInterval(), this);
}

void HttpDownloader::timerEvent(QTimerEvent *event)
{
    if (event->timerId() == speedTimer().timerId()) {
        runSpeedTimerTick();
        // The check depends on the speed timer, so a window is judged at the first tick after its
        // length has passed.
        checkMinimumSpeed();
    } else if (event->timerId() == timeoutTimer().timerId()) {
        // Keeps the file and the hash, which the resume continues.
        shutDown(false);
        resumeDownload();
    }
}

void HttpDownloader::onError()
{
    discardDestination(d->destination);
    speedTimer().stop();
    // Left running, the timeout timer would later try to resume a transfer that has ended.
    timeoutTimer().stop();
}

void HttpDownloader::onSuccess()
{
    keepDestination(d->destination);
    speedTimer().stop();
    timeoutTimer().stop();
    // A flag left set would add an old offset to the progress of the next run.
    setResumed(false);
}

QT_WARNING_PUSH
QT_WARNING_DISABLE_DEPRECATED
void HttpDownloader::onNetworkAccessibleChanged(QNetworkAccessManager::NetworkAccessibility accessible)
{
    switch (accessible) {
    case QNetworkAccessManager::NotAccessible:
        // What has arrived is kept, so the transfer can go on when the network returns.
        shutDown(false);
        setNetworkLost(true);
        setResumed(false);
        // Without a network each timeout would use up one of the limited resume attempts.
        timeoutTimer().stop();
        break;
    case QNetworkAccessManager::Accessible:
        // Only a loss noted above is answered with a resume; otherwise a plain report of access
        // would start a second request beside the running one.
        if (isNetworkLost()) {
            setNetworkLost(false);
            resumeDownload();
        }
        break;
    default:
        break;
    }
}
QT_WARNING_POP

void HttpDownloader::onAuthenticationRequired(QNetworkReply *reply, QAuthenticator *authenticator)
{
    if (!reply || reply != d->reply)
        return; // another downloader's request
    // The credentials belong to the configured server: a redirect to another
    // scheme, host or port never receives them, nor a login form for them.
    if (!sameOrigin(reply->url()))
        return;
    // Each challenge moves one step: the stored credentials are sent unasked, a second challenge
    // means they were refused and the user is asked, and a third gets no answer.
    switch (d->authenticationCount) {
    case 0:
        authenticator->setUser(this->authenticator().user());
        authenticator->setPassword(this->authenticator().password());
        d->authenticationCount = 1;
        break;
    case 1: {
        QAuthenticator credentials = this->authenticator();
        // The application test comes first, so a console run counts as a refusal and no form is
        // made.
        const bool accepted = canAskUser()
            && askForCredentials(authenticator->realm(), url().host(QUrl::FullyDecoded), credentials);
        d->authenticationCount = 2;
        if (accepted) {
            authenticator->setUser(credentials.user());
            authenticator->setPassword(credentials.password());
            // A fresh object passes on the user name and password and nothing else held by the
            // stored authenticator.
            QAuthenticator changed;
            changed.setUser(credentials.user());
            changed.setPassword(credentials.password());
            emit authenticatorChanged(changed);
        } else {
            // Comes first to disconnect the reply, so the failure of the unanswered request is not
            // reported as a second end.
            shutDown();
            onError();
            setDownloadAborted(tr("Authentication request canceled."));
            emit downloadCanceled();
        }
        break;
    }
    default:
        break; // left empty: the request fails with the authentication error
    }
}

void HttpDownloader::onSslErrors(QNetworkReply *reply, const QList<QSslError> &errors)
{
    if (!reply || reply != d->reply)
        return; // another downloader's request
    // One handshake can bring several errors; they are put into a single question.
    QStringList texts;
    for (const QSslError &error : errors)
        texts << error.errorString();
    const QString joined = texts.join(QLatin1String(", "));
    qDebug().noquote() << joined;

    // Asked through the message-box handler, so an unattended run answers
    // (Cancel, unless told otherwise) instead of trusting an unknown peer.
    const QString text = tr("There was an error during connection to: %1.")
            .arg(url().toDisplayString(QUrl::RemoveUserInfo))
        + QLatin1String("\n\n")
        + tr("This could be a problem with the server's configuration, or it could be someone "
             "trying to impersonate the server.")
        + QLatin1Char(' ')
        + tr("If you have connected to this server successfully in the past or trust this "
             "server, the error may be temporary and you can try again.")
        + QLatin1String("\n\n") + joined;
    const QMessageBox::StandardButton answer = Korvex::MessageBoxHandler::instance()->showMessageBox(
        Korvex::MessageBoxHandler::warningType, Korvex::MessageBoxHandler::bestParentWidget(),
        QLatin1String("SslErrorQuestion"), tr("Secure Connection Failed"), text,
        QMessageBox::Yes | QMessageBox::Cancel, QMessageBox::Cancel,
        { { QMessageBox::Yes, tr("Continue anyway") } });
    if (answer == QMessageBox::Yes)
        reply->ignoreSslErrors();
    // Refused: the reply fails with the handshake error and ends through httpError.
}

// ---- LocalFileDownloader ----------------------------------------------------

class LocalFileDownloader::Private
{
public:
    QFile *source = nullptr;
    QFile *destination = nullptr;
    // Doubles as the running flag: -1 means idle, which doDownload and cancelDownload test.
    int timerId = -1;
};

LocalFileDownloader::LocalFileDownloader(QObject *parent)
    : FileDownloader(QLatin1String("file"), parent)
    , d(new Private)
{}

LocalFileDownloader::~LocalFileDownloader()
{
    // The source is also a child of this object. Deleting it here takes it off the child list, so
    // it is not deleted again.
    delete d->source;
    delete d->destination;
}

bool LocalFileDownloader::canDownload() const
{
    const QFileInfo info(url().toLocalFile());
    return info.exists() && info.isReadable();
}

LocalFileDownloader *LocalFileDownloader::clone(QObject *parent) const
{
    return new LocalFileDownloader(parent);
}

void LocalFileDownloader::doDownload()
{
    if (isDownloaded() || d->timerId != -1)
        return;

    const QString localPath = url().toLocalFile();
    d->source = new QFile(localPath, this);
    if (!d->source->open(QIODevice::ReadOnly)) {
        // The text is built before onError, which deletes the source that holds the reason.
        const QString error = tr("Cannot open file \"%1\" for reading: %2")
                                  .arg(QFileInfo(localPath).fileName(), d->source->errorString());
        onError();
        setDownloadAborted(error);
        return;
    }

    d->destination = openDestination();
    if (!d->destination->isOpen()) {
        const QString error = tr("Cannot open file \"%1\" for writing: %2")
                                  .arg(QFileInfo(d->destination->fileName()).fileName(),
                                       d->destination->errorString());
        onError();
        setDownloadAborted(error);
        return;
    }

    if (!speedTimer().isActive())
        speedTimer().start(speedTimerInterval(), this);
    // A zero timer fires once per round of the event loop and moves one chunk, so a cancel and
    // other events get their turn between chunks.
    d->timerId = startTimer(0);
    emit downloadStarted();
    emit downloadProgress(0.0);
}

void LocalFileDownloader::timerEvent(QTimerEvent *event)
{
    if (event->timerId() == d->timerId) {
        if (!d->source || !d->destination)
            return;
        char buffer[kCopyChunk];
        const qint64 read = d->source->read(buffer, kCopyChunk);
        if (read > 0 && !writeAll(d->destination, buffer, read)) {
            const QString error = tr("Writing to file \"%1\" failed: %2")
                                      .arg(QDir::toNativeSeparators(d->destination->fileName()),
                                           d->destination->errorString());
            // The timer is stopped and marked idle before the failure is reported, so whoever
            // reacts to the report finds no copy running.
            killTimer(d->timerId);
            d->timerId = -1;
            onError();
            setDownloadAborted(error);
            return;
        }
        if (read > 0) {
            addSample(read);
            hash().addData(buffer, int(read));
        }
        // The end shows only on a read that brings nothing: 100000 bytes take three full chunks
        // (98304) and one of 1696, and the fifth tick completes.
        if (read <= 0) {
            d->destination->flush();
            killTimer(d->timerId);
            d->timerId = -1;
            setDownloadCompleted();
        } else {
            setBytesReceived(d->source->pos());
            setBytesToReceive(d->source->size());
            emit downloadProgress(d->source->size() == 0
                                      ? 0.0 : double(d->source->pos()) / double(d->source->size()));
        }
    } else if (event->timerId() == speedTimer().timerId()) {
        runSpeedTimerTick();
    }
}

void LocalFileDownloader::cancelDownload()
{
    // With no copy running there is nothing to cancel and nothing is reported.
    if (d->timerId == -1)
        return;
    killTimer(d->timerId);
    d->timerId = -1;
    onError();
    setDownloadCanceled();
}

// Serves failure and cancel alike: the destination is discarded and the source closed by deleting
// it.
void LocalFileDownloader::onError()
{
    discardDestination(d->destination);
    delete d->source;
    d->source = nullptr;
    speedTimer().stop();
}

void LocalFileDownloader::onSuccess()
{
    // The destination is kept, while the source is no longer needed and is closed by deleting it.
    keepDestination(d->destination);
    delete d->source;
    d->source = nullptr;
    speedTimer().stop();
}

// ---- ResourceFileDownloader -------------------------------------------------

class ResourceFileDownloader::Private
{
public:
    int timerId = -1;
    // The resource itself. There is no destination, because nothing is copied.
    QFile file;
    bool downloaded = false;
};

ResourceFileDownloader::ResourceFileDownloader(QObject *parent)
    : FileDownloader(QLatin1String("resource"), parent)
    , d(new Private)
{}

ResourceFileDownloader::~ResourceFileDownloader() = default;

bool ResourceFileDownloader::canDownload() const
{
    const QFileInfo info(Korvex::localPathOfUrl(url()));
    return info.exists() && info.isReadable();
}

bool ResourceFileDownloader::isDownloaded() const
{
    // A flag of its own, set by onSuccess and cleared by onError.
    return d->downloaded;
}

QString ResourceFileDownloader::downloadedFileName() const
{
    // A path starting with a colon once a run has begun; empty again after a failure.
    return d->file.fileName();
}

void ResourceFileDownloader::setDownloadedFileName(const QString &)
{
    // The resource itself is the downloaded file.
}

ResourceFileDownloader *ResourceFileDownloader::clone(QObject *parent) const
{
    return new ResourceFileDownloader(parent);
}

void ResourceFileDownloader::doDownload()
{
    if (d->downloaded || d->timerId != -1)
        return;
    QUrl source = url();
    source.setScheme(QLatin1String("file"));
    d->file.setFileName(QLatin1Char(':') + source.toLocalFile());
    emit downloadStarted();
    emit downloadProgress(0.0);
    // The outcome is looked at in the first timer tick, so a failure is reported from the event
    // loop after this call has returned.
    d->file.open(QIODevice::ReadOnly);
    d->timerId = startTimer(0);
}

void ResourceFileDownloader::timerEvent(QTimerEvent *event)
{
    if (event->timerId() == d->timerId) {
        if (!d->file.isOpen()) {
            // Name and reason are read first, because onError closes the file and clears its name.
            const QString name = d->file.fileName();
            const QString error = d->file.errorString();
            onError();
            killTimer(d->timerId);
            d->timerId = -1;
            emit downloadProgress(1.0);
            setDownloadAborted(tr("Cannot read resource file \"%1\": %2").arg(name, error));
            return;
        }
        char buffer[kCopyChunk];
        // The bytes are read only to be counted and hashed.
        const qint64 read = d->file.read(buffer, kCopyChunk);
        if (read > 0) {
            addSample(read);
            hash().addData(buffer, int(read));
        }
        if (read <= 0) {
            killTimer(d->timerId);
            d->timerId = -1;
            setDownloadCompleted();
        } else {
            setBytesReceived(d->file.pos());
            setBytesToReceive(d->file.size());
            emit downloadProgress(d->file.size() == 0
                                      ? 0.0 : double(d->file.pos()) / double(d->file.size()));
        }
    } else if (event->timerId() == speedTimer().timerId()) {
        runSpeedTimerTick();
    }
}

void ResourceFileDownloader::cancelDownload()
{
    if (d->timerId == -1)
        return;
    killTimer(d->timerId);
    d->timerId = -1;
    setDownloadCanceled();
}

void ResourceFileDownloader::onError()
{
    // The file has to be closed before its name is changed below.
    d->file.close();
    d->downloaded = false;
    speedTimer().stop();
    d->file.setFileName(QString());
}

void ResourceFileDownloader::onSuccess()
{
    // Closed but not renamed, so downloadedFileName() still leads to the resource.
    d->file.close();
    d->downloaded = true;
    speedTimer().stop();
}

} // namespace Lumet
