#ifndef KORVEX_PACKAGEMANAGERPROXYFACTORY_H
#define KORVEX_PACKAGEMANAGERPROXYFACTORY_H

#include "metadata/filedownloaderproxyfactory.h"

#include <QList>
#include <QNetworkProxy>
#include <QPointer>

QT_BEGIN_NAMESPACE
class QThread;
QT_END_NAMESPACE

namespace Korvex {

class PackageManagerCore;

// Chooses the proxy of each download request from the installer's proxy
// settings and adds the proxy credentials the user typed in this run.
//
// Downloads run on pool threads, where the core's settings must not be read;
// a factory therefore carries a copy of the proxy settings, taken when the
// factory is made (or cloned) on the core's thread. Queries on that thread
// read the live settings.
class PackageManagerProxyFactory : public Lumet::FileDownloaderProxyFactory
{
public:
    explicit PackageManagerProxyFactory(const PackageManagerCore *core);
    ~PackageManagerProxyFactory() override;

    QList<QNetworkProxy> queryProxy(const QNetworkProxyQuery &query) override;
    PackageManagerProxyFactory *clone() const override;

    void setProxyCredentials(const QNetworkProxy &proxy, const QString &user,
                             const QString &password);

private:
    struct ProxyCredential
    {
        QString host;
        QString user;
        QString password;
        int port;
    };

    struct ProxySettings
    {
        int type = 0;
        QNetworkProxy ftpProxy;
        QNetworkProxy httpProxy;
    };

    ProxySettings currentSettings() const;
    void applyCredential(QNetworkProxy &proxy) const;

    QList<ProxyCredential> m_credentials;
    QPointer<const QObject> m_core;
    const PackageManagerCore *m_corePointer;
    // Kept apart: a core that is gone must not be asked for its thread.
    QThread *m_coreThread = nullptr;
    ProxySettings m_settings;
};

} // namespace Korvex

#endif // KORVEX_PACKAGEMANAGERPROXYFACTORY_H
