/*
 * Adds the signature to a URL's query and takes it out again. Both directions ask isSignedHost
 * first, so a URL is signed and stripped by the same rule. The replacement clock is shared by the
 * whole process, while the parsed host is cached per thread.
 */
#include "net/urlsigning.h"

#include "core/editionconfig.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QUrlQuery>

namespace {

std::function<quint32()> &signingClock()
{
    static std::function<quint32()> clock;
    return clock;
}

quint32 now()
{
    if (signingClock())
        return signingClock()();
    return quint32(QDateTime::currentSecsSinceEpoch());
}

// The configured host may carry a port; then the URL's port must match too.
bool isSignedHost(const QUrl &url)
{
    // Parsed again only when the setting changes: every download asks.
    struct SignedHost
    {
        QString setting;
        QString host;
        int port = -1;
    };
    // One copy per thread, so the cache needs no lock. A null host marks the first use.
    thread_local SignedHost signedHost;
    const QString &setting = EditionConfig::instance().signedCdnHost;
    if (signedHost.host.isNull() || signedHost.setting != setting) {
        // The leading slashes make the parser read the setting as host and port; "cdn:8080" alone
        // would be taken for a scheme and a path.
        const QUrl parsed(QLatin1String("//") + setting);
        signedHost = { setting, parsed.host(QUrl::FullyDecoded), parsed.port() };
    }
    if (url.host(QUrl::FullyDecoded) != signedHost.host)
        return false;
    // Port -1 means the setting names none, and then the URL may use whatever port it likes.
    return signedHost.port == -1 || url.port() == signedHost.port;
}

} // namespace

void setUrlSigningClock(std::function<quint32()> clock)
{
    signingClock() = std::move(clock);
}

QUrl signUrl(const QString &url)
{
    return signUrl(QUrl(url, QUrl::TolerantMode));
}

QUrl signUrl(const QUrl &url)
{
    if (!isSignedHost(url))
        return url;
    // The time is read once, since the hash and key2 must hold the same text: 1700000000 becomes
    // "6553f100".
    const QString time = QString::number(now(), 16);
    const QByteArray hash = QCryptographicHash::hash(
            (EditionConfig::instance().signedCdnSecret + url.path(QUrl::FullyDecoded) + time).toLatin1(),
            QCryptographicHash::Md5);
    QUrl signedUrl(url);
    QUrlQuery query(signedUrl);
    query.addQueryItem(QStringLiteral("key1"), QString::fromLatin1(hash.toHex()));
    query.addQueryItem(QStringLiteral("key2"), time);
    signedUrl.setQuery(query);
    return signedUrl;
}

QString removeUrlSignature(const QUrl &url)
{
    if (!isSignedHost(url))
        return url.toString();
    QUrl copy(url);
    QUrlQuery query(copy);
    query.removeQueryItem(QStringLiteral("key1"));
    query.removeQueryItem(QStringLiteral("key2"));
    copy.setQuery(query);
    return copy.toString();
}
