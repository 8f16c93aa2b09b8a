/*
 * Creates the downloader that fits a URL scheme and gives it the shared settings. The single
 * instance fills its table of creators in the constructor, then hands the repository code a
 * function through which it can ask for the list of schemes. create() looks up the creator, builds
 * the downloader and passes on the redirect switch and a clone of the proxy factory, so a changed
 * setting reaches only downloaders created afterwards.
 */
#include "metadata/filedownloaderfactory.h"

#include "metadata/downloaders.h"
#include "metadata/filedownloader.h"
#include "metadata/filedownloaderproxyfactory.h"
#include "foundation/repository.h"

#include <QDebug>
#include <QSslSocket>

namespace Lumet {

namespace {

template<typename T>
FileDownloader *createDownloader(QObject *parent)
{
    return new T(parent);
}

QStringList supportedSchemesOfInstance()
{
    return FileDownloaderFactory::instance().supportedSchemes();
}

} // namespace

class FileDownloaderFactory::Private
{
public:
    ~Private() { delete m_proxyFactory; }

    bool m_followRedirects = false;
    QStringList m_supportedSchemes;
    FileDownloaderProxyFactory *m_proxyFactory = nullptr;
};

FileDownloaderFactory &FileDownloaderFactory::instance()
{
    static FileDownloaderFactory factory;
    return factory;
}

FileDownloaderFactory::FileDownloaderFactory()
    : d(new Private)
{
    registerDownloader(QLatin1String("file"), &createDownloader<LocalFileDownloader>);
    registerDownloader(QLatin1String("ftp"), &createDownloader<HttpDownloader>);
    registerDownloader(QLatin1String("http"), &createDownloader<HttpDownloader>);
    registerDownloader(QLatin1String("resource"), &createDownloader<ResourceFileDownloader>);
    // Without SSL support https enters neither the table nor the list, so create() gives null for
    // it and isSupportedScheme() gives false.
    if (QSslSocket::supportsSsl()) {
        registerDownloader(QLatin1String("https"), &createDownloader<HttpDownloader>);
    } else {
        qWarning() << "Cannot register file downloader for https protocol: "
                      "QSslSocket::supportsSsl() returns false";
    }
    d->m_followRedirects = false;

    // The repository records live below this library; they learn the
    // schemes from here.
    Korvex::Repository::setSupportedSchemesProvider(&supportedSchemesOfInstance);
}

FileDownloaderFactory::~FileDownloaderFactory()
{
    Korvex::Repository::setSupportedSchemesProvider(nullptr);
}

void FileDownloaderFactory::registerDownloader(const QString &scheme, Creator creator)
{
    registerCreator(scheme, std::move(creator));
    // Registering a scheme again must not list it twice.
    if (!d->m_supportedSchemes.contains(scheme))
        d->m_supportedSchemes.append(scheme);
}

FileDownloader *FileDownloaderFactory::create(const QString &scheme, QObject *parent) const
{
    FileDownloader *downloader = GenericFactory::create(scheme, parent);
    if (!downloader)
        return nullptr;
    downloader->setFollowRedirects(d->m_followRedirects);
    // The factory keeps its own object and deletes it later, so a downloader gets a clone and
    // never the held pointer.
    if (d->m_proxyFactory)
        downloader->setProxyFactory(d->m_proxyFactory->clone());
    return downloader;
}

bool FileDownloaderFactory::isSupportedScheme(const QString &scheme) const
{
    return d->m_supportedSchemes.contains(scheme, Qt::CaseInsensitive);
}

QStringList FileDownloaderFactory::supportedSchemes() const
{
    return d->m_supportedSchemes;
}

bool FileDownloaderFactory::followRedirects() const
{
    return d->m_followRedirects;
}

void FileDownloaderFactory::setFollowRedirects(bool follow)
{
    d->m_followRedirects = follow;
}

FileDownloaderProxyFactory *FileDownloaderFactory::proxyFactory() const
{
    return d->m_proxyFactory;
}

// Null is allowed: it drops the held factory, and create() then skips the proxy step.
void FileDownloaderFactory::setProxyFactory(FileDownloaderProxyFactory *factory)
{
    // Setting the held factory again must stop here, or the delete below would leave a dangling
    // pointer stored.
    if (factory == d->m_proxyFactory)
        return;
    delete d->m_proxyFactory;
    d->m_proxyFactory = factory;
}

} // namespace Lumet
