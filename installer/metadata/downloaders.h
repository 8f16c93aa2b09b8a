#ifndef LUMET_DOWNLOADERS_H
#define LUMET_DOWNLOADERS_H

#include "metadata/filedownloader.h"

#include <QList>
#include <QSharedPointer>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSslError>

class QAuthenticator;
class QNetworkProxy;

namespace Lumet {

// Whether a redirect may lead to url: to http or https only, as the network
// engine's own redirects do. A local file, data of the server's making or
// another protocol is never what the download asked for.
bool isWebUrl(const QUrl &url);
// The network engine's text for a redirect it refuses, naming the target
// without its user name and password.
QString unsupportedRedirectText(const QUrl &target);

// "http", "https" and "ftp": fetches through its own network manager into a
// named or temporary file, resuming stalled transfers with a byte range.
// The body is asked for uncoded, so what is written is what came on the
// wire: it must be as long as announced, and only a 2xx answer succeeds.
class HttpDownloader : public FileDownloader
{
    Q_OBJECT

public:
    explicit HttpDownloader(QObject *parent = nullptr);
    ~HttpDownloader() override;

    // Resumes in a row that bring no new byte before the transfer fails.
    static constexpr int MaxResumesWithoutProgress = 5;
    // Redirects followed for one download at most.
    static constexpr int MaxRedirects = 10;
    // A body fails beyond this size, whatever length it announces, unless
    // the caller sets the size it expects (setMaximumSize).
    static constexpr qint64 DefaultMaximumSize = qint64(4) << 30;
    // A transfer that brings fewer bytes a second than this over a whole
    // window fails (a trickle would keep the stall timer from ever firing).
    static constexpr qint64 DefaultMinimumSpeed = 1024;
    static constexpr int DefaultMinimumSpeedWindow = 30000;

    bool canDownload() const override;
    HttpDownloader *clone(QObject *parent = nullptr) const override;

    // Every downloader has a network manager of its own unless given one to
    // share (before the download starts). A new manager costs a network
    // thread and a new connection per file; a job that fetches many files
    // one after another shares one for its run, keeping the connection.
    void setNetworkManager(const QSharedPointer<QNetworkAccessManager> &manager);

    // The most bytes the file may have; an announced length beyond it fails
    // the transfer before its body is taken.
    void setMaximumSize(qint64 bytes);
    // 0 bytes a second turns the rule off.
    void setMinimumSpeed(qint64 bytesPerSecond, int windowMs);

public Q_SLOTS:
    void cancelDownload() override;

protected:
    void onError() override;
    void onSuccess() override;
    void timerEvent(QTimerEvent *event) override;

protected Q_SLOTS:
    void doDownload() override;

private Q_SLOTS:
    void httpReadyRead();
    void httpReadProgress(qint64 done, qint64 total);
    void httpError(QNetworkReply::NetworkError error);
    void httpDone(bool error);
    void httpReqFinished();
    void onAuthenticationRequired(QNetworkReply *reply, QAuthenticator *authenticator);
#ifndef Q_MOC_RUN // the accessibility enum is deprecated, and still the one signal to use
QT_WARNING_PUSH
QT_WARNING_DISABLE_DEPRECATED
#endif
    void onNetworkAccessibleChanged(QNetworkAccessManager::NetworkAccessibility accessible);
#ifndef Q_MOC_RUN
QT_WARNING_POP
#endif
    void onSslErrors(QNetworkReply *reply, const QList<QSslError> &errors);

private:
    void connectManager();
    void startDownload(const QUrl &url);
    void resumeDownload();
    void shutDown(bool closeFile = true);
    void connectReply();
    bool acceptRangeAnswer();
    bool acceptCoding();
    void checkMinimumSpeed();
    bool sameOrigin(const QUrl &url) const;
    void failTransfer(const QString &error);

    class Private;
    QScopedPointer<Private> d;
};

// "file": copies a local file in steps driven by a zero-interval timer.
class LocalFileDownloader : public FileDownloader
{
    Q_OBJECT

public:
    explicit LocalFileDownloader(QObject *parent = nullptr);
    ~LocalFileDownloader() override;

    bool canDownload() const override;
    LocalFileDownloader *clone(QObject *parent = nullptr) const override;

public Q_SLOTS:
    void cancelDownload() override;

protected:
    void onError() override;
    void onSuccess() override;
    void timerEvent(QTimerEvent *event) override;

protected Q_SLOTS:
    void doDownload() override;

private:
    class Private;
    QScopedPointer<Private> d;
};

// "resource": reads (and hashes) a file of the program's own resources; the
// resource itself is the downloaded file.
class ResourceFileDownloader : public FileDownloader
{
    Q_OBJECT

public:
    explicit ResourceFileDownloader(QObject *parent = nullptr);
    ~ResourceFileDownloader() override;

    bool canDownload() const override;
    bool isDownloaded() const override;
    QString downloadedFileName() const override;
    void setDownloadedFileName(const QString &name) override;
    ResourceFileDownloader *clone(QObject *parent = nullptr) const override;

public Q_SLOTS:
    void cancelDownload() override;

protected:
    void onError() override;
    void onSuccess() override;
    void timerEvent(QTimerEvent *event) override;

protected Q_SLOTS:
    void doDownload() override;

private:
    class Private;
    QScopedPointer<Private> d;
};

} // namespace Lumet

#endif // LUMET_DOWNLOADERS_H
