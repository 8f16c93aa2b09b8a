#include "filedownloader.h"

#include "filedownloaderproxyfactory.h"

namespace Lumet {

class FileDownloader::Private
{
public:
    explicit Private(const QString &scheme)
        : m_scheme(scheme)
    {}
    ~Private() { delete m_proxyFactory; }

    QUrl m_url;
    QString m_scheme;
    bool m_autoRemoveDownloadedFile = true;
    bool m_followRedirects = false;
    FileDownloaderProxyFactory *m_proxyFactory = nullptr;
};

FileDownloader::FileDownloader(const QString &scheme, QObject *parent)
    : QObject(parent)
    , d(new Private(scheme))
{}

FileDownloader::~FileDownloader() = default;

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

FileDownloaderProxyFactory *FileDownloader::proxyFactory() const
{
    return d->m_proxyFactory;
}

void FileDownloader::setProxyFactory(FileDownloaderProxyFactory *factory)
{
    if (factory == d->m_proxyFactory)
        return;
    delete d->m_proxyFactory;
    d->m_proxyFactory = factory;
}

void FileDownloader::cancelDownload()
{
    // Downloaders that can stop a running transfer override this.
}

} // namespace Lumet
