#ifndef PLATFORM_HTTPACCESSMANAGER_H
#define PLATFORM_HTTPACCESSMANAGER_H

#include <QNetworkAccessManager>
#include <QScopedPointer>
#include <QUrl>

class HttpAccessManagerPrivate;

// A network access manager whose http and https GET and HEAD requests run on
// one libcurl multi handle in the manager's thread: bodies are read in large
// blocks and connections are kept open for the requests that follow. Every
// other request (other schemes, uploads, custom verbs) is the base class'.
//
// The replies behave like the base class' own: the same error codes and
// texts for failed connections and HTTP statuses, the request's (or the
// manager's) redirect policy, proxies from proxyFactory() or proxy() with
// their credentials and proxyAuthenticationRequired() on a 407,
// authenticationRequired() on a 401, the request's transfer time-out, the
// CA certificates of the request's TLS configuration besides the system's,
// and sslErrors() with the peer's certificates when verification fails, so
// that ignoreSslErrors() can let the transfer go on (then for that
// certificate at that host and port only; a list given before the errors
// came is applied to them). Without an "Accept-Encoding" of the request's
// own the body is asked for gzip or deflate and arrives decoded, its length
// header dropped (a body in any other coding arrives as it came, its
// Content-Encoding kept; one cut short in its coding is a ProtocolFailure).
//
// Towards hostile servers: a challenge is answered in its scheme (Digest or
// Basic) or not at all; "Authorization", "Proxy-Authorization", "Cookie" and
// "Machine-Hash" go only to the origin of the request, not to one a
// redirect leads to; a request header that would break its line fails the
// request before anything is sent; Content-Length headers that do not parse
// or disagree, or come beside chunks, make the reply a ProtocolFailure; the
// trailers of a chunked body are dropped; an https body that only the
// connection's close ends, closed without TLS's own end, is a
// RemoteHostClosedError.
class HttpAccessManager : public QNetworkAccessManager
{
    Q_OBJECT

public:
    explicit HttpAccessManager(QObject *parent = nullptr);
    ~HttpAccessManager() override;

    // The most connections open to one host at once (6, as browsers keep).
    void setMaximumConnectionsPerHost(int count);
    int maximumConnectionsPerHost() const;

    // The next piece of a reply's body, at most maxSize bytes. For a reply
    // of this class it is the block as curl handed it over, not a copy: a
    // reader that writes it out and hashes it elsewhere touches the bytes no
    // more than it must, and once everyone has let go of the block it is
    // filled again. For any other reply the same as read(). Empty when
    // nothing is waiting.
    static QByteArray readBlock(QNetworkReply *reply, qint64 maxSize);

    // The most bytes of a body that one of the manager's replies has held
    // at once before handing them to its reader: a decoded body is held to
    // a few blocks however far it inflates.
    qint64 mostBytesQueued() const;

    // The reply's error text as it may be logged or shown: a URL it names
    // (the request's or the one a redirect led to) appears without its user
    // name and password. This class' own texts never carry them; the base
    // class' (other schemes) name the URL whole.
    static QString errorString(const QNetworkReply *reply);

    // The URL as a text that is logged or shown may name it: without the
    // user name and password it may carry.
    static QUrl withoutUserInfo(const QUrl &url);
    // The text with the URL replaced wherever it names it, in any of the
    // forms a text takes it in (as given, encoded, decoded, for display):
    // by shown, or without it by the URL without its user info. A caller
    // that shows less still (no signature, no query) has the URL without
    // its user info replaced by shown as well.
    static QString hideUrl(QString text, const QUrl &url, const QString &shown = QString());

protected:
    QNetworkReply *createRequest(Operation op, const QNetworkRequest &request,
                                 QIODevice *outgoingData = nullptr) override;

private:
    friend class HttpReply;
    QScopedPointer<HttpAccessManagerPrivate> d;
};

#endif // PLATFORM_HTTPACCESSMANAGER_H
