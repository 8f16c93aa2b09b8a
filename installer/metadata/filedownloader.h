#ifndef LUMET_FILEDOWNLOADER_H
#define LUMET_FILEDOWNLOADER_H

#include "metadata/authenticatormetatype.h"

#include <QAuthenticator>
#include <QByteArray>
#include <QObject>
#include <QScopedPointer>
#include <QString>
#include <QUrl>

class QBasicTimer;
class QFile;

namespace Lumet {

class FileDownloaderProxyFactory;
class Sha1Hash;

// The abstract downloader of one URL into one local file. Subclasses do the
// transfer for their scheme; the factory configures each one it creates.
class FileDownloader : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(FileDownloader)
    Q_PROPERTY(QUrl url READ url WRITE setUrl)
    Q_PROPERTY(QString scheme READ scheme WRITE setScheme)
    Q_PROPERTY(bool autoRemoveDownloadedFile READ isAutoRemoveDownloadedFile WRITE setAutoRemoveDownloadedFile)

public:
    explicit FileDownloader(const QString &scheme, QObject *parent = nullptr);
    ~FileDownloader() override;

    // Starts the transfer from the event loop, after the caller returned.
    void download();

    QUrl url() const;
    void setUrl(const QUrl &url);

    QString scheme() const;
    void setScheme(const QString &scheme);

    bool isAutoRemoveDownloadedFile() const;
    void setAutoRemoveDownloadedFile(bool autoRemove);

    bool followRedirects() const;
    void setFollowRedirects(bool follow);

    QAuthenticator authenticator() const;
    void setAuthenticator(const QAuthenticator &authenticator);

    FileDownloaderProxyFactory *proxyFactory() const;
    // Takes ownership; the factory held so far is deleted.
    void setProxyFactory(FileDownloaderProxyFactory *factory);

    // How long a transfer may stall before it is resumed; 30000 ms unless
    // changed.
    void setTimeoutInterval(int milliseconds);

    // SHA-1 (raw bytes) of everything received so far.
    QByteArray sha1Sum() const;
    QString errorString() const;

    virtual bool canDownload() const = 0;
    virtual bool isDownloaded() const;
    virtual QString downloadedFileName() const;
    virtual void setDownloadedFileName(const QString &name);
    virtual FileDownloader *clone(QObject *parent = nullptr) const = 0;

    // Status-line pieces shared with the download tasks: "<received> of
    // <total>" (the unit said once when both share it), and " - <time>
    // remaining." or " - unknown time remaining.".
    static QString sizeProgressText(qint64 received, qint64 total);
    static QString remainingTimeText(qint64 received, qint64 total, qint64 bytesPerSecond);

public Q_SLOTS:
    virtual void cancelDownload();

Q_SIGNALS:
    void downloadStarted();
    void downloadCanceled();
    void downloadProgress(double progress);
    void estimatedDownloadTime(int seconds);
    void downloadSpeed(qint64 bytesPerSecond);
    void downloadStatus(const QString &status);
    void downloadProgress(qint64 bytesReceived, qint64 bytesToReceive);
    void authenticatorChanged(const QAuthenticator &authenticator);
    void downloadCompleted();
    void downloadAborted(const QString &errorMessage);

protected:
    virtual void onError() = 0;
    virtual void onSuccess() = 0;

    void setDownloaded(bool downloaded);
    // The file a transfer writes to: the downloaded file name when one is
    // set, else a new temporary file; owned by this downloader. The caller
    // checks isOpen().
    QFile *openDestination();
    // A completed transfer: the destination becomes the downloaded file
    // (a temporary one stays on disk) and is released.
    void keepDestination(QFile *&destination);
    // A failed transfer: nothing counts as downloaded any more.
    void discardDestination(QFile *&destination);

    void setDownloadAborted(const QString &error);
    void setDownloadCanceled();
    void setDownloadCompleted();

    // Called on every speed-timer tick, in this order.
    void emitDownloadSpeed();
    void emitDownloadStatus();
    void emitDownloadProgress();
    void emitEstimatedDownloadTime();
    void runSpeedTimerTick();

    Sha1Hash &hash();
    QBasicTimer &speedTimer();
    int speedTimerInterval() const;
    QBasicTimer &timeoutTimer();
    int timeoutInterval() const;

    bool isNetworkLost() const;
    void setNetworkLost(bool lost);
    bool isResumed() const;
    void setResumed(bool resumed);

    qint64 bytesReceived() const;
    void setBytesReceived(qint64 bytes);
    qint64 bytesToReceive() const;
    void setBytesToReceive(qint64 bytes);
    qint64 bytesWritten() const;
    void setBytesWritten(qint64 bytes);
    void addBytesWritten(qint64 bytes);
    qint64 bytesBeforeResume() const;
    void setBytesBeforeResume(qint64 bytes);
    void addSample(qint64 bytes);
    qint64 bytesPerSecond() const;

protected Q_SLOTS:
    virtual void doDownload() = 0;

private:
    class Private;
    QScopedPointer<Private> d;
};

} // namespace Lumet

#endif // LUMET_FILEDOWNLOADER_H
