#ifndef LUMET_FILEDOWNLOADER_H
#define LUMET_FILEDOWNLOADER_H

#include <QObject>
#include <QScopedPointer>
#include <QString>
#include <QUrl>

namespace Lumet {

class FileDownloaderProxyFactory;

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

    QUrl url() const;
    void setUrl(const QUrl &url);

    QString scheme() const;
    void setScheme(const QString &scheme);

    bool isAutoRemoveDownloadedFile() const;
    void setAutoRemoveDownloadedFile(bool autoRemove);

    bool followRedirects() const;
    void setFollowRedirects(bool follow);

    FileDownloaderProxyFactory *proxyFactory() const;
    // Takes ownership; the factory held so far is deleted.
    void setProxyFactory(FileDownloaderProxyFactory *factory);

    virtual bool canDownload() const = 0;
    virtual bool isDownloaded() const = 0;
    virtual QString downloadedFileName() const = 0;
    virtual void setDownloadedFileName(const QString &name) = 0;
    virtual FileDownloader *clone(QObject *parent = nullptr) const = 0;

public Q_SLOTS:
    virtual void cancelDownload();

protected:
    virtual void onError() = 0;
    virtual void onSuccess() = 0;

protected Q_SLOTS:
    virtual void doDownload() = 0;

private:
    class Private;
    QScopedPointer<Private> d;
};

} // namespace Lumet

#endif // LUMET_FILEDOWNLOADER_H
