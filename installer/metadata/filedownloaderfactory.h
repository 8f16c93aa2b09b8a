#ifndef LUMET_FILEDOWNLOADERFACTORY_H
#define LUMET_FILEDOWNLOADERFACTORY_H

#include "foundation/genericfactory.h"

#include <QObject>
#include <QScopedPointer>
#include <QString>
#include <QStringList>

namespace Lumet {

class FileDownloader;
class FileDownloaderProxyFactory;

// The process-wide registry of downloaders by URL scheme. Besides the table
// it holds the redirect switch and the proxy factory that every downloader it
// creates receives.
class FileDownloaderFactory : public GenericFactory<FileDownloader, QString, QObject *>
{
    Q_DISABLE_COPY(FileDownloaderFactory)

public:
    static FileDownloaderFactory &instance();
    ~FileDownloaderFactory() override;

    // Null when nothing is registered under exactly this scheme or the
    // creator gives nothing; otherwise a configured downloader owned by the
    // caller (through the parent or directly).
    FileDownloader *create(const QString &scheme, QObject *parent = nullptr) const;

    // Case-insensitive, unlike create().
    bool isSupportedScheme(const QString &scheme) const;
    // The schemes registered at construction, in registration order.
    QStringList supportedSchemes() const;

    bool followRedirects() const;
    void setFollowRedirects(bool follow);

    FileDownloaderProxyFactory *proxyFactory() const;
    // Takes ownership; the factory held so far is deleted.
    void setProxyFactory(FileDownloaderProxyFactory *factory);

private:
    FileDownloaderFactory();
    void registerDownloader(const QString &scheme, Creator creator);

    class Private;
    QScopedPointer<Private> d;
};

} // namespace Lumet

#endif // LUMET_FILEDOWNLOADERFACTORY_H
