/*
 * Keeps the state and reporting that downloaders of one URL into one local file share, and leaves
 * the transfer itself to subclasses. The public start call queues the subclass's doDownload(),
 * which can open a destination here, feed the hash and the counters while data arrives, and then
 * keep or discard the file. The subclass announces the outcome through the protected setters for
 * aborted, canceled or completed, which emit the signals. On each speed tick the counted bytes
 * become a speed, a status text, a progress and an estimated time.
 */
#include "metadata/filedownloader.h"

#include "metadata/filedownloaderproxyfactory.h"
#include "foundation/fileutils.h"
#include "metadata/sha1hash_p.h"

#include <QBasicTimer>
#include <QFile>
#include <QTemporaryFile>

namespace Lumet {

namespace {
// Length of the ring of speed samples: at the 100 ms interval, 50 samples average about the last 5
// seconds.
constexpr int kSampleCount = 50;
}

class FileDownloader::Private
{
public:
    explicit Private(const QString &scheme)
        : m_scheme(scheme)
    {}
    ~Private() { delete m_proxyFactory; }

    QUrl m_url;
    QString m_scheme;
    Sha1Hash m_hash;
    QString m_errorString;
    bool m_autoRemoveDownloadedFile = true;
    bool m_followRedirects = false;

    QBasicTimer m_speedTimer;
    int m_speedInterval = 100;
    QBasicTimer m_timeoutTimer;
    int m_timeout = 30000;

    bool m_networkLost = false;
    bool m_resumed = false;

    // These counters change only through the protected setters. The status, progress and time
    // methods read the received and expected counts, and treat an expected count of 0 or less as
    // an unknown size.
    qint64 m_bytesReceived = 0;
    qint64 m_bytesToReceive = 0;
    qint64 m_bytesWritten = 0;
    qint64 m_bytesBeforeResume = 0;

    qint64 m_samples[kSampleCount] = {};
    qint64 m_currentSampleBytes = 0;
    int m_sampleCount = 0;
    qint64 m_bytesPerSecond = 0;

    QAuthenticator m_authenticator;
    FileDownloaderProxyFactory *m_proxyFactory = nullptr;

    // The name has two roles: set beforehand it selects the target file, and after a kept transfer
    // it tells where the result lies. The flag tells the two apart.
    bool m_downloaded = false;
    QString m_downloadedFileName;
};

FileDownloader::FileDownloader(const QString &scheme, QObject *parent)
    : QObject(parent)
    , d(new Private(scheme))
{
    // Queued connections copy their arguments by registered type, so authenticatorChanged needs
    // this to cross threads.
    qRegisterMetaType<QAuthenticator>("QAuthenticator");
}

FileDownloader::~FileDownloader()
{
    d->m_speedTimer.stop();
    d->m_timeoutTimer.stop();
    // Goes by the name alone, so a file named by the caller is removed too unless auto-removal is
    // turned off. An unfinished temporary file has no name here; it goes when its QTemporaryFile
    // child is destroyed.
    if (d->m_autoRemoveDownloadedFile && !d->m_downloadedFileName.isEmpty())
        QFile::remove(d->m_downloadedFileName);
}

bool FileDownloader::isDownloaded() const
{
    return d->m_downloaded;
}

QString FileDownloader::downloadedFileName() const
{
    return d->m_downloadedFileName;
}

void FileDownloader::setDownloadedFileName(const QString &name)
{
    d->m_downloadedFileName = name;
}

void FileDownloader::setDownloaded(bool downloaded)
{
    d->m_downloaded = downloaded;
}

QFile *FileDownloader::openDestination()
{
    if (!d->m_downloadedFileName.isEmpty()) {
        // Truncate empties an existing file of that name, so earlier content never mixes with the
        // new transfer.
        auto *file = new QFile(d->m_downloadedFileName, this);
        // Unbuffered: the downloaders write large blocks, which a buffer
        // would only copy once more.
        file->open(QIODevice::ReadWrite | QIODevice::Truncate | QIODevice::Unbuffered);
        return file;
    }
    auto *temporary = new QTemporaryFile(this);
    temporary->open();
    return temporary;
}

void FileDownloader::keepDestination(QFile *&destination)
{
    d->m_downloaded = true;
    d->m_downloadedFileName = destination->fileName();
    // Must precede the delete below: a QTemporaryFile that still auto-removes would take the
    // finished download with it. From here on this class's own auto-remove setting decides.
    if (auto *temporary = qobject_cast<QTemporaryFile *>(destination))
        temporary->setAutoRemove(false);
    destination->close();
    delete destination;
    destination = nullptr;
}

void FileDownloader::discardDestination(QFile *&destination)
{
    d->m_downloaded = false;
    // Clears a name set by the caller as well, so the next openDestination() makes a temporary
    // file unless a name is set again.
    d->m_downloadedFileName.clear();
    delete destination;
    destination = nullptr;
}

void FileDownloader::download()
{
    // Looked up by name, so doDownload has to stay a slot. The call runs only once the event loop
    // of this object's thread does.
    QMetaObject::invokeMethod(this, "doDownload", Qt::QueuedConnection);
}

QUrl FileDownloader::url() const
{
    return d->m_url;
}

void FileDownloader::setUrl(const QUrl &url)
{
    d->m_url = url;
}

QString FileDownloader::scheme() const
{
    return d->m_scheme;
}

void FileDownloader::setScheme(const QString &scheme)
{
    d->m_scheme = scheme;
}

bool FileDownloader::isAutoRemoveDownloadedFile() const
{
    return d->m_autoRemoveDownloadedFile;
}

void FileDownloader::setAutoRemoveDownloadedFile(bool autoRemove)
{
    d->m_autoRemoveDownloadedFile = autoRemove;
}

bool FileDownloader::followRedirects() const
{
    return d->m_followRedirects;
}

void FileDownloader::setFollowRedirects(bool follow)
{
    d->m_followRedirects = follow;
}

QAuthenticator FileDownloader::authenticator() const
{
    return d->m_authenticator;
}

void FileDownloader::setAuthenticator(const QAuthenticator &authenticator)
{
    // Setting an equal authenticator again emits nothing; while the held one is null, any value is
    // stored and announced.
    if (d->m_authenticator.isNull() || d->m_authenticator != authenticator) {
        d->m_authenticator = authenticator;
        emit authenticatorChanged(authenticator);
    }
}

FileDownloaderProxyFactory *FileDownloader::proxyFactory() const
{
    return d->m_proxyFactory;
}

void FileDownloader::setProxyFactory(FileDownloaderProxyFactory *factory)
{
    // Without this check, setting the factory already held would delete it and keep a dangling
    // pointer.
    if (factory == d->m_proxyFactory)
        return;
    delete d->m_proxyFactory;
    d->m_proxyFactory = factory;
}

QByteArray FileDownloader::sha1Sum() const
{
    return d->m_hash.result();
}

QString FileDownloader::errorString() const
{
    return d->m_errorString;
}

void FileDownloader::cancelDownload()
{
    // Downloaders that can stop a running transfer override this.
}

void FileDownloader::setDownloadAborted(const QString &error)
{
    // Stored before the signals, so a directly connected slot can already read errorString().
    d->m_errorString = error;
    emit downloadStatus(error);
    emit downloadAborted(error);
}

void FileDownloader::setDownloadCanceled()
{
    emit downloadCanceled();
    emit downloadStatus(tr("Download canceled."));
}

void FileDownloader::setDownloadCompleted()
{
    // The subclass's success handling runs first, so listeners to the signals see its result.
    onSuccess();
    emit downloadCompleted();
    emit downloadStatus(tr("Download finished."));
}

void FileDownloader::emitDownloadSpeed()
{
    // Overwrites the oldest sample once the ring is full. Ticks without data store 0, which lets
    // the speed of a stalled transfer sink gradually.
    d->m_samples[d->m_sampleCount % kSampleCount] = d->m_currentSampleBytes;
    d->m_currentSampleBytes = 0;
    ++d->m_sampleCount;

    const int n = qMin(d->m_sampleCount, kSampleCount);
    qint64 sum = 0;
    for (int i = 0; i < n; ++i)
        sum += d->m_samples[i];
    const qint64 average = sum / n;
    // Scales bytes per tick to bytes per second: samples of 10000, 20000 and 30000 average 20000,
    // which at 100 ms gives 200000.
    d->m_bytesPerSecond = qint64(double(average) * (1000.0 / d->m_speedInterval));
    emit downloadSpeed(d->m_bytesPerSecond);
}

QString FileDownloader::sizeProgressText(qint64 received, qint64 total)
{
    QString r = Korvex::formatByteSize(received);
    const QString t = Korvex::formatByteSize(total);
    // Keeps the leading space, so that a unit "B" does not match the end of "KB" and cut it apart.
    const QString unit = t.mid(t.indexOf(QLatin1Char(' ')));
    if (r.endsWith(unit))
        r.chop(unit.length());
    return tr("%1 of %2").arg(r, t);
}

QString FileDownloader::remainingTimeText(qint64 received, qint64 total, qint64 bytesPerSecond)
{
    if (total <= 0 || bytesPerSecond <= 0)
        return tr(" - unknown time remaining.");

    // Whole seconds, split below: 93784 gives 1 day, 2 hours, 3 minutes and 4 seconds, of which
    // the seconds are not shown.
    const qint64 time = (total - received) / bytesPerSecond;
    const qint64 seconds = time % 60;
    const qint64 days = time / 86400;
    const qint64 hours = time / 3600 - 24 * days;
    const qint64 minutes = time / 60 - 60 * (time / 3600);

    QString daysText, hoursText, minutesText, secondsText;
    if (days > 0)
        daysText = tr("%n day(s), ", "", int(days));
    if (hours > 0)
        hoursText = tr("%n hour(s), ", "", int(hours));
    if (minutes > 0)
        minutesText = tr("%n minute(s)", "", int(minutes));
    // Seconds appear only when there are no minutes to show, and at least 1, so a nearly finished
    // transfer does not read as 0 seconds.
    if (seconds >= 0 && minutesText.isEmpty())
        secondsText = tr("%n second(s)", "", int(qMax<qint64>(seconds, 1)));
    return tr(" - %1%2%3%4 remaining.").arg(daysText, hoursText, minutesText, secondsText);
}

void FileDownloader::emitDownloadStatus()
{
    QString status;
    const qint64 received = d->m_bytesReceived;
    const qint64 total = d->m_bytesToReceive;
    if (total > 0)
        status = sizeProgressText(received, total);
    else if (received > 0)
        status = tr("%1 downloaded.").arg(Korvex::formatByteSize(received));

    status += QLatin1Char(' ') + tr("(%1/sec)").arg(Korvex::formatByteSize(d->m_bytesPerSecond));
    status += remainingTimeText(received, total, d->m_bytesPerSecond);
    emit downloadStatus(status);
}

void FileDownloader::emitDownloadProgress()
{
    emit downloadProgress(d->m_bytesReceived, d->m_bytesToReceive);
}

void FileDownloader::emitEstimatedDownloadTime()
{
    if (d->m_bytesToReceive > 0 && d->m_bytesPerSecond > 0) {
        emit estimatedDownloadTime(
            int((d->m_bytesToReceive - d->m_bytesReceived) / d->m_bytesPerSecond));
    } else {
        // -1 stands for unknown: without a size or a speed there is nothing to divide.
        emit estimatedDownloadTime(-1);
    }
}

void FileDownloader::runSpeedTimerTick()
{
    // The speed comes first because the status text and the estimated time are computed from it.
    emitDownloadSpeed();
    emitDownloadStatus();
    emitDownloadProgress();
    emitEstimatedDownloadTime();
}

Sha1Hash &FileDownloader::hash()
{
    return d->m_hash;
}

// Handed out by reference for the subclass to start and stop. This class handles no timer events,
// so the subclass also has to pass each tick on to runSpeedTimerTick().
QBasicTimer &FileDownloader::speedTimer()
{
    return d->m_speedTimer;
}

int FileDownloader::speedTimerInterval() const
{
    return d->m_speedInterval;
}

QBasicTimer &FileDownloader::timeoutTimer()
{
    return d->m_timeoutTimer;
}

void FileDownloader::setTimeoutInterval(int milliseconds)
{
    // Only stores the value; a timer already running keeps the interval it was started with.
    d->m_timeout = milliseconds;
}

int FileDownloader::timeoutInterval() const
{
    return d->m_timeout;
}

bool FileDownloader::isNetworkLost() const
{
    return d->m_networkLost;
}

void FileDownloader::setNetworkLost(bool lost)
{
    d->m_networkLost = lost;
}

bool FileDownloader::isResumed() const
{
    return d->m_resumed;
}

void FileDownloader::setResumed(bool resumed)
{
    d->m_resumed = resumed;
}

qint64 FileDownloader::bytesReceived() const
{
    return d->m_bytesReceived;
}

void FileDownloader::setBytesReceived(qint64 bytes)
{
    d->m_bytesReceived = bytes;
}

qint64 FileDownloader::bytesToReceive() const
{
    return d->m_bytesToReceive;
}

void FileDownloader::setBytesToReceive(qint64 bytes)
{
    d->m_bytesToReceive = bytes;
}

qint64 FileDownloader::bytesWritten() const
{
    return d->m_bytesWritten;
}

void FileDownloader::setBytesWritten(qint64 bytes)
{
    d->m_bytesWritten = bytes;
}

void FileDownloader::addBytesWritten(qint64 bytes)
{
    d->m_bytesWritten += bytes;
}

qint64 FileDownloader::bytesBeforeResume() const
{
    return d->m_bytesBeforeResume;
}

void FileDownloader::setBytesBeforeResume(qint64 bytes)
{
    d->m_bytesBeforeResume = bytes;
}

void FileDownloader::addSample(qint64 bytes)
{
    // Collects bytes for the current tick until emitDownloadSpeed() moves them into the ring. The
    // received count is separate and has to be updated as well.
    d->m_currentSampleBytes += bytes;
}

qint64 FileDownloader::bytesPerSecond() const
{
    return d->m_bytesPerSecond;
}

} // namespace Lumet
