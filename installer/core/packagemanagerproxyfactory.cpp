/*
 * Answers each network query with a list of proxies. The proxy type decides between none, the
 * system's and the configured ones, and credentials are then matched to the chosen proxy by host
 * and port. Settings come live from the core on its own thread and otherwise from the stored copy,
 * which clone() renews when called on that thread. Credentials are copied along, so later
 * additions to one factory do not reach its clones.
 */
#include "core/packagemanagerproxyfactory.h"

#include "core/packagemanagercore.h"

#include <QThread>

namespace Korvex {

namespace {
// Any type other than these two makes queryProxy() use the configured proxies.
constexpr int kNoProxy = 0;
constexpr int kSystemProxy = 1;
}

// Reads the core's settings directly, so a non-null core requires its own thread here. With null
// the type stays 0, which means no proxy.
PackageManagerProxyFactory::PackageManagerProxyFactory(const PackageManagerCore *core)
    : m_core(core)
    , m_corePointer(core)
    , m_coreThread(core ? core->thread() : nullptr)
{
    if (core) {
        const Settings settings = core->settings();
        m_settings.type = settings.proxyType();
        m_settings.ftpProxy = settings.ftpProxy();
        m_settings.httpProxy = settings.httpProxy();
    }
}

PackageManagerProxyFactory::~PackageManagerProxyFactory() = default;

PackageManagerProxyFactory::ProxySettings PackageManagerProxyFactory::currentSettings() const
{
    // The QPointer is read on its own thread only, where it stays valid; the
    // core itself only once the QPointer says it still exists.
    if (m_coreThread && QThread::currentThread() == m_coreThread && m_core) {
        const Settings settings = m_corePointer->settings();
        ProxySettings live;
        live.type = settings.proxyType();
        live.ftpProxy = settings.ftpProxy();
        live.httpProxy = settings.httpProxy();
        return live;
    }
    // Reached on other threads, after the core is gone, and when there never was one.
    return m_settings;
}

// Without a match the proxy keeps the user and password it came with.
void PackageManagerProxyFactory::applyCredential(QNetworkProxy &proxy) const
{
    for (const ProxyCredential &credential : m_credentials) {
        if (credential.host == proxy.hostName() && credential.port == proxy.port()) {
            proxy.setUser(credential.user);
            proxy.setPassword(credential.password);
            return;
        }
    }
}

QList<QNetworkProxy> PackageManagerProxyFactory::queryProxy(const QNetworkProxyQuery &query)
{
    const ProxySettings settings = currentSettings();
    if (settings.type == kSystemProxy) {
        QList<QNetworkProxy> proxies = QNetworkProxyFactory::systemProxyForQuery(query);
        for (QNetworkProxy &proxy : proxies)
            applyCredential(proxy);
        return proxies;
    }
    if (settings.type == kNoProxy)
        return QList<QNetworkProxy>() << QNetworkProxy(QNetworkProxy::NoProxy);

    if (query.queryType() == QNetworkProxyQuery::UrlRequest) {
        // Other schemes keep this default-constructed proxy, which stands for the application's
        // default; https shares the http entry.
        QNetworkProxy proxy;
        const QString scheme = query.url().scheme();
        if (scheme == QLatin1String("ftp"))
            proxy = settings.ftpProxy;
        else if (scheme == QLatin1String("http") || scheme == QLatin1String("https"))
            proxy = settings.httpProxy;
        applyCredential(proxy);
        return QList<QNetworkProxy>() << proxy;
    }
    return QList<QNetworkProxy>() << QNetworkProxy(QNetworkProxy::DefaultProxy, QString(), 0,
                                                   QString(), QString());
}

PackageManagerProxyFactory *PackageManagerProxyFactory::clone() const
{
    // Passing null keeps the constructor from reading the core on a foreign thread; the members
    // are copied by hand instead.
    auto *factory = new PackageManagerProxyFactory(nullptr);
    factory->m_credentials = m_credentials;
    factory->m_core = m_core;
    factory->m_corePointer = m_corePointer;
    factory->m_coreThread = m_coreThread;
    factory->m_settings = currentSettings();
    return factory;
}

// Replaces an existing entry in place, because applyCredential() stops at the first match and
// would never reach a corrected password appended behind it.
void PackageManagerProxyFactory::setProxyCredentials(const QNetworkProxy &proxy,
        const QString &user, const QString &password)
{
    for (ProxyCredential &credential : m_credentials) {
        if (credential.host == proxy.hostName() && credential.port == proxy.port()) {
            credential.user = user;
            credential.password = password;
            return;
        }
    }
    m_credentials.append(ProxyCredential{ proxy.hostName(), user, password, proxy.port() });
}

} // namespace Korvex
