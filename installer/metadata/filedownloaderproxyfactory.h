#ifndef LUMET_FILEDOWNLOADERPROXYFACTORY_H
#define LUMET_FILEDOWNLOADERPROXYFACTORY_H

#include <QNetworkProxyFactory>

namespace Lumet {

// A network proxy factory that can be copied, so that the downloader factory
// can hand every downloader its own instance.
class FileDownloaderProxyFactory : public QNetworkProxyFactory
{
public:
    ~FileDownloaderProxyFactory() override = default;
    virtual FileDownloaderProxyFactory *clone() const = 0;
};

} // namespace Lumet

#endif // LUMET_FILEDOWNLOADERPROXYFACTORY_H
