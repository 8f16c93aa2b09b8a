#include "http/httpreply_p.h"

#include "http/httpaccessmanager_p.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QFile>
#include <QNetworkProxyFactory>
#include <QNetworkProxyQuery>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslSocket>
#include <QTimerEvent>
#include <QtNetwork/private/qauthenticator_p.h>
#include <QtNetwork/private/qnetworkreply_p.h>

#include <openssl/ssl.h>
#include <zlib.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include <sys/socket.h>

// Whether the peer of a TLS connection said it had sent all (close_notify)
// before the connection closed: a body that only the close ends is whole
// only then, for anyone on the path can close a TCP connection. Held by the
// connection and by the reply reading from it; either may go first.
struct HttpTlsEnd
{
    std::atomic<bool> closeNotify{ false };
};

// Undoes the gzip and deflate codings of a body (one, or several stacked)
// as its blocks come, into output of the caller's size: however far the
// data inflates, no more of it exists at once than the caller makes room
// for. Each stage but the first reads from a small buffer of the one
// before it.
class HttpBodyDecoder
{
public:
    // The codings in the order the server applied them; null when one is
    // not gzip or deflate.
    static std::unique_ptr<HttpBodyDecoder> make(const QList<QByteArray> &codings)
    {
        std::unique_ptr<HttpBodyDecoder> decoder(new HttpBodyDecoder);
        for (auto it = codings.crbegin(); it != codings.crend(); ++it) {
            const bool gzip = *it == "gzip" || *it == "x-gzip";
            if (!gzip && *it != "deflate")
                return nullptr;
            decoder->m_stages.emplace_back(new Stage(gzip));
            if (!decoder->m_stages.back()->valid)
                decoder->fail(QCoreApplication::translate("HttpReply", "the decoder could not be set up"));
        }
        return decoder;
    }

    ~HttpBodyDecoder()
    {
        for (const auto &stage : m_stages) {
            if (stage->valid)
                inflateEnd(&stage->z);
        }
    }

    // Decodes from *in (taking what it reads off *in and *left) into out;
    // the bytes written.
    int decode(const char **in, size_t *left, char *out, int room)
    {
        return pull(int(m_stages.size()) - 1, in, left, out, room);
    }

    // Output waits inside without more input.
    bool pending() const
    {
        for (std::size_t i = 0; i < m_stages.size(); ++i) {
            const Stage &stage = *m_stages[i];
            if (stage.full || (i > 0 && stage.offset < stage.size))
                return true;
        }
        return false;
    }

    bool started() const { return m_stages.front()->started; }
    // The coding whose data has not ended yet, empty when all have.
    QByteArray unended() const
    {
        for (const auto &stage : m_stages) {
            if (!stage->ended)
                return stage->name();
        }
        return QByteArray();
    }
    const QString &error() const { return m_error; }

private:
    struct Stage
    {
        explicit Stage(bool isGzip)
            : gzip(isGzip)
        {
            valid = inflateInit2(&z, gzip ? 15 + 16 : 15) == Z_OK;
        }
        QByteArray name() const { return gzip ? "gzip" : "deflate"; }

        z_stream z{};
        bool valid = false;
        bool gzip;
        bool started = false;
        bool ended = false;
        // The last step filled its output: more may come without input.
        bool full = false;
        // Input taken from the stage before (none for the first).
        QByteArray buffer;
        int offset = 0;
        int size = 0;
    };

    bool fail(const QString &text)
    {
        if (m_error.isEmpty())
            m_error = text;
        return false;
    }

    int pull(int i, const char **in, size_t *left, char *out, int room)
    {
        Stage &stage = *m_stages[std::size_t(i)];
        int produced = 0;
        while (produced < room && m_error.isEmpty()) {
            if (i > 0 && stage.offset == stage.size) {
                if (stage.buffer.isEmpty())
                    stage.buffer.resize(16 * 1024);
                stage.size = pull(i - 1, in, left, stage.buffer.data(), stage.buffer.size());
                stage.offset = 0;
            }
            const Bytef *from = i == 0 ? reinterpret_cast<const Bytef *>(*in)
                                       : reinterpret_cast<const Bytef *>(stage.buffer.constData()) + stage.offset;
            const uInt available = i == 0 ? uInt(qMin<size_t>(*left, 1 << 30)) : uInt(stage.size - stage.offset);
            if (available == 0 && !stage.full)
                break;
            if (stage.ended && available > 0) {
                // Another gzip member; after deflate's end nothing may follow.
                if (!stage.gzip || inflateReset(&stage.z) != Z_OK) {
                    fail(QCoreApplication::translate("HttpReply", "%1 data is broken").arg(QLatin1String(stage.name())));
                    break;
                }
                stage.ended = false;
            }
            const auto step = [&] {
                stage.z.next_in = const_cast<Bytef *>(from);
                stage.z.avail_in = available;
                stage.z.next_out = reinterpret_cast<Bytef *>(out + produced);
                stage.z.avail_out = uInt(room - produced);
                return inflate(&stage.z, Z_NO_FLUSH);
            };
            int result = step();
            if (result == Z_DATA_ERROR && !stage.gzip && !stage.started) {
                // "deflate" without its zlib wrapper, as some servers send it.
                inflateEnd(&stage.z);
                if (inflateInit2(&stage.z, -15) != Z_OK) {
                    stage.valid = false;
                    fail(QCoreApplication::translate("HttpReply", "the decoder could not be set up"));
                    break;
                }
                result = step();
            }
            const uInt used = available - stage.z.avail_in;
            const int made = room - produced - int(stage.z.avail_out);
            stage.started = stage.started || used > 0;
            if (i == 0) {
                *in += used;
                *left -= used;
            } else {
                stage.offset += int(used);
            }
            produced += made;
            stage.full = stage.z.avail_out == 0 && result == Z_OK;
            if (result == Z_STREAM_END) {
                stage.ended = true;
            } else if (result != Z_OK && result != Z_BUF_ERROR) {
                fail(QCoreApplication::translate("HttpReply", "%1 data is broken").arg(QLatin1String(stage.name())));
                break;
            }
            if (used == 0 && made == 0)
                break;
        }
        return produced;
    }

    std::vector<std::unique_ptr<Stage>> m_stages;
    QString m_error;
};

namespace {

using TlsEndRef = std::shared_ptr<HttpTlsEnd>;

void freeTlsEnd(void *, void *data, CRYPTO_EX_DATA *, int, long, void *)
{
    delete static_cast<TlsEndRef *>(data);
}

int tlsEndIndex()
{
    static const int index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, &freeTlsEnd);
    return index;
}

TlsEndRef tlsEndOf(SSL *ssl)
{
    const int index = tlsEndIndex();
    if (index < 0)
        return {};
    auto *ref = static_cast<TlsEndRef *>(SSL_get_ex_data(ssl, index));
    if (!ref) {
        ref = new TlsEndRef(std::make_shared<HttpTlsEnd>());
        if (!SSL_set_ex_data(ssl, index, ref)) {
            delete ref;
            return {};
        }
    }
    return *ref;
}

void tlsInfo(const SSL *ssl, int where, int value)
{
    if ((where & SSL_CB_READ_ALERT) != SSL_CB_READ_ALERT || (value & 0xff) != SSL_AD_CLOSE_NOTIFY)
        return;
    if (const TlsEndRef end = tlsEndOf(const_cast<SSL *>(ssl)))
        end->closeNotify = true;
}

CURLcode watchTlsEnd(CURL *, void *context, void *)
{
    SSL_CTX_set_info_callback(static_cast<SSL_CTX *>(context), &tlsInfo);
    return CURLE_OK;
}

// curl hands out its TLS objects as OpenSSL's only when it runs on it.
bool curlOnOpenSsl()
{
    static const bool openSsl = [] {
        const curl_version_info_data *info = curl_version_info(CURLVERSION_NOW);
        return info && info->ssl_version && std::strncmp(info->ssl_version, "OpenSSL/", 8) == 0;
    }();
    return openSsl;
}

// Large blocks, as the command-line tool reads them, yet below the size
// the allocator maps (and unmaps) afresh for every transfer.
const long receiveBufferBytes = 100 * 1024;
// downloadProgress at most this often, besides the last one.
const int progressIntervalMs = 100;
// Of a redirect's body, which nobody reads, no more than this: a server
// that sends on has the next request start early.
const qint64 unreadBodyBytes = 16 * 1024;

QString replyText(const char *text)
{
    return QCoreApplication::translate("QNetworkReply", text);
}

// A URL as error texts name it: they end up in logs, boxes and reports.
QString shownUrl(const QUrl &url)
{
    return HttpAccessManager::withoutUserInfo(url).toString();
}

QNetworkReply::NetworkError errorOfStatus(int status)
{
    switch (status) {
    case 400: return QNetworkReply::ProtocolInvalidOperationError;
    case 401: return QNetworkReply::AuthenticationRequiredError;
    case 403: return QNetworkReply::ContentAccessDenied;
    case 404: return QNetworkReply::ContentNotFoundError;
    case 405: return QNetworkReply::ContentOperationNotPermittedError;
    case 407: return QNetworkReply::ProxyAuthenticationRequiredError;
    case 409: return QNetworkReply::ContentConflictError;
    case 410: return QNetworkReply::ContentGoneError;
    case 418: return QNetworkReply::ProtocolInvalidOperationError;
    case 500: return QNetworkReply::InternalServerError;
    case 501: return QNetworkReply::OperationNotImplementedError;
    case 503: return QNetworkReply::ServiceUnavailableError;
    default:
        return status > 500 ? QNetworkReply::UnknownServerError : QNetworkReply::UnknownContentError;
    }
}

bool isRedirect(int status)
{
    return status == 301 || status == 302 || status == 303 || status == 305 || status == 307
        || status == 308;
}

// A header value as the request may have it; curl takes "Name;" for an
// empty one.
QByteArray requestHeader(const QByteArray &name, const QByteArray &value)
{
    return value.isEmpty() ? name + ';' : name + ": " + value;
}

// A name curl would send as it is: a token, so that it can neither end
// the line nor start another.
bool isHeaderName(const QByteArray &name)
{
    static const QByteArray punctuation("!#$%&'*+-.^_`|~");
    if (name.isEmpty())
        return false;
    for (const char c : name) {
        if (!(c >= 'a' && c <= 'z') && !(c >= 'A' && c <= 'Z') && !(c >= '0' && c <= '9')
            && !punctuation.contains(c)) {
            return false;
        }
    }
    return true;
}

bool isHeaderValue(const QByteArray &value)
{
    return !value.contains('\r') && !value.contains('\n') && !value.contains('\0');
}

// Headers that identify the user or the machine: they go to the origin the
// request was made for, never to another one a redirect leads to.
bool isOriginBound(const QByteArray &name)
{
    for (const char *bound : { "Authorization", "Proxy-Authorization", "Cookie", "Machine-Hash" }) {
        if (name.compare(bound, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

// Whether the Content-Length headers of an answer are all decimal numbers
// and agree ("10" twice, or "10, 10", is one length; none at all is fine).
bool lengthsAgree(const QList<QPair<QByteArray, QByteArray>> &headers)
{
    qint64 agreed = -1;
    for (const auto &header : headers) {
        if (header.first.compare("Content-Length", Qt::CaseInsensitive) != 0)
            continue;
        for (QByteArray item : header.second.split(',')) {
            item = item.trimmed();
            bool ok = !item.isEmpty();
            for (const char c : qAsConst(item))
                ok = ok && c >= '0' && c <= '9';
            const qint64 length = ok ? item.toLongLong(&ok) : -1;
            if (!ok || (agreed >= 0 && length != agreed))
                return false;
            agreed = length;
        }
    }
    return true;
}

// Whether the answer's body comes in chunks: a length beside that is no
// length of the body, and a sign of an answer made to be read two ways.
bool isChunked(const QList<QPair<QByteArray, QByteArray>> &headers)
{
    for (const auto &header : headers) {
        if (header.first.compare("Transfer-Encoding", Qt::CaseInsensitive) != 0)
            continue;
        for (const QByteArray &coding : header.second.split(',')) {
            if (coding.trimmed().compare("chunked", Qt::CaseInsensitive) == 0)
                return true;
        }
    }
    return false;
}

bool hasLength(const QList<QPair<QByteArray, QByteArray>> &headers)
{
    for (const auto &header : headers) {
        if (header.first.compare("Content-Length", Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

// The schemes of a challenge header such as 'Digest realm="a", nonce="b",
// Basic realm="a"', each (in lower case) with its own parameters.
QList<QPair<QByteArray, QByteArray>> challengesOf(const QByteArray &value)
{
    QList<QByteArray> pieces;
    bool quoted = false;
    int from = 0;
    for (int i = 0; i <= value.size(); ++i) {
        if (i == value.size() || (value.at(i) == ',' && !quoted)) {
            pieces.append(value.mid(from, i - from).trimmed());
            from = i + 1;
        } else if (value.at(i) == '"' && (i == 0 || value.at(i - 1) != '\\')) {
            quoted = !quoted;
        }
    }
    QList<QPair<QByteArray, QByteArray>> challenges;
    for (const QByteArray &piece : qAsConst(pieces)) {
        if (piece.isEmpty())
            continue;
        const int space = piece.indexOf(' ');
        const QByteArray first = space < 0 ? piece : piece.left(space);
        if (!first.contains('='))
            challenges.append({ first.toLower(), piece });
        else if (!challenges.isEmpty())
            challenges.last().second += ", " + piece;
    }
    return challenges;
}

struct Snapshot
{
    QString user;
    QString password;
};

Snapshot snapshot(const QAuthenticator &authenticator)
{
    return { authenticator.user(), authenticator.password() };
}

// Filled in (or changed) by the slot: worth another try. The same
// credentials again would only be refused again.
bool changed(const Snapshot &before, const QAuthenticator &after)
{
    return before.user != after.user() || before.password != after.password();
}

// The realm of a challenge such as 'Basic realm="content"'.
QString realmOf(const QByteArray &challenge)
{
    const int at = challenge.toLower().indexOf("realm=");
    if (at < 0)
        return QString();
    QByteArray value = challenge.mid(at + 6).trimmed();
    if (value.startsWith('"')) {
        const int end = value.indexOf('"', 1);
        value = value.mid(1, end > 0 ? end - 1 : -1);
    } else {
        const int end = value.indexOf(',');
        value = value.left(end).trimmed();
    }
    return QString::fromLatin1(value);
}

} // namespace

HttpReply::HttpReply(HttpAccessManagerPrivate *engine, QNetworkAccessManager::Operation operation,
                     const QNetworkRequest &request, QNetworkAccessManager *manager)
    : QNetworkReply(manager)
    , m_engine(engine)
    , m_manager(manager)
    , m_operation(operation)
{
    setRequest(request);
    setUrl(request.url());
    setOperation(operation);
    QNetworkReply::open(QIODevice::ReadOnly);
    m_redirectsLeft = request.maximumRedirectsAllowed();
    m_easy = engine->takeHandle();
    // The request goes out at once: a caller that asks for one after
    // another waits for no pass of the event loop before each. Signals
    // still come from the event loop only, after the caller has connected
    // to the reply, a failure to start too.
    NetworkError code = NoError;
    QString text;
    if (prepare(&code, &text)) {
        engine->add(this, m_easy, hostKey(), true);
    } else {
        QMetaObject::invokeMethod(
            this, [this, code, text] { fail(code, text); }, Qt::QueuedConnection);
    }
}

HttpReply::~HttpReply()
{
    engineGone();
}

void HttpReply::engineGone()
{
    stopTransfer();
    if (m_engine)
        m_engine->forget(this);
    if (m_easy && m_engine)
        m_engine->keepHandle(m_easy);
    else if (m_easy)
        curl_easy_cleanup(m_easy);
    m_engine = nullptr;
    m_easy = nullptr;
    curl_slist_free_all(m_headerList);
    m_headerList = nullptr;
}

void HttpReply::stopTransfer()
{
    if (m_active && m_engine && m_easy)
        m_engine->remove(this, m_easy);
    m_active = false;
    m_paused = false;
    m_timeout.stop();
    if (m_probe) {
        m_probe->disconnect(this);
        m_probe->abort();
        m_probe->deleteLater();
    }
}

// ---- starting a transfer ----------------------------------------------------

void HttpReply::start()
{
    if (m_done)
        return;
    NetworkError code = NoError;
    QString text;
    if (!prepare(&code, &text)) {
        fail(code, text);
        return;
    }
    m_engine->add(this, m_easy, hostKey(), false);
}

// Everything of a start but handing the transfer to curl, with no signal:
// false, with what the reply fails with, when it cannot start.
bool HttpReply::prepare(NetworkError *code, QString *text)
{
    stopTransfer();
    m_status = 0;
    m_reason.clear();
    m_headers.clear();
    m_location.clear();
    m_body = Body::Deliver;
    m_metaPending = false;
    m_challengePending = false;
    m_curlAnswersServer = false;
    m_curlAnswersProxy = false;
    m_authDeclined = false;
    m_discarded = 0;
    m_bodyCut = false;
    m_callbackFailed = false;
    m_incoming.clear();
    m_incomingBytes = 0;
    m_badLength = false;
    m_headersFixed = false;
    m_tlsEnd.reset();
    m_decoded = false;
    m_decoder.reset();
    m_decodeSkip = 0;
    m_decodeError.clear();
    if (!m_engine || !m_easy) {
        *code = UnknownNetworkError;
        *text = replyText("Network access is disabled.");
        return false;
    }
    if (!chooseProxy(code, text) || !configure(code, text))
        return false;
    m_active = true;
    ++m_transfer;
    restartTimeout();
    return true;
}

QNetworkRequest::RedirectPolicy HttpReply::redirectPolicy() const
{
    const QNetworkRequest req = request();
    const QVariant policy = req.attribute(QNetworkRequest::RedirectPolicyAttribute);
    if (policy.isValid())
        return QNetworkRequest::RedirectPolicy(policy.toInt());
    QT_WARNING_PUSH
    QT_WARNING_DISABLE_DEPRECATED
    const QVariant follow = req.attribute(QNetworkRequest::FollowRedirectsAttribute);
    QT_WARNING_POP
    if (follow.isValid())
        return follow.toBool() ? QNetworkRequest::NoLessSafeRedirectPolicy
                               : QNetworkRequest::ManualRedirectPolicy;
    return m_manager ? m_manager->redirectPolicy() : QNetworkRequest::ManualRedirectPolicy;
}

QString HttpReply::origin(const QUrl &url) const
{
    const QString scheme = url.scheme().toLower();
    const int port = url.port(scheme == QLatin1String("https") ? 443 : 80);
    return scheme + QLatin1String("://") + url.host().toLower() + QLatin1Char(':') + QString::number(port);
}

// What curl limits the connections of: the server, or a proxy that is
// not a tunnel.
QString HttpReply::hostKey() const
{
    const QNetworkProxy::ProxyType type = m_proxy.type();
    const bool tunnel = url().scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0;
    if (!tunnel && (type == QNetworkProxy::HttpProxy || type == QNetworkProxy::HttpCachingProxy))
        return QLatin1String("proxy ") + proxyKey();
    return origin(url());
}

QString HttpReply::proxyKey() const
{
    return m_proxy.hostName().toLower() + QLatin1Char(':') + QString::number(m_proxy.port());
}

bool HttpReply::chooseProxy(NetworkError *code, QString *text)
{
    const QNetworkProxyQuery query(url());
    QList<QNetworkProxy> proxies;
    QNetworkProxyFactory *factory = m_manager ? m_manager->proxyFactory() : nullptr;
    if (factory)
        proxies = factory->queryProxy(query);
    else if (m_manager && m_manager->proxy().type() != QNetworkProxy::DefaultProxy)
        proxies << m_manager->proxy();
    else
        proxies = QNetworkProxyFactory::proxyForQuery(query);
    if (proxies.isEmpty())
        proxies << QNetworkProxy(QNetworkProxy::NoProxy);

    const bool tls = url().scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0;
    for (QNetworkProxy proxy : qAsConst(proxies)) {
        if (proxy.type() == QNetworkProxy::DefaultProxy)
            proxy = QNetworkProxy::applicationProxy();
        if (proxy.type() == QNetworkProxy::DefaultProxy)
            proxy = QNetworkProxy(QNetworkProxy::NoProxy);
        const QNetworkProxy::ProxyType type = proxy.type();
        if (type == QNetworkProxy::NoProxy || type == QNetworkProxy::HttpProxy
            || type == QNetworkProxy::Socks5Proxy || (!tls && type == QNetworkProxy::HttpCachingProxy)) {
            if (m_proxy.hostName() != proxy.hostName() || m_proxy.port() != proxy.port()) {
                m_proxyAuth = QAuthenticator();
                m_proxyAuthCacheTried = false;
            }
            m_proxy = proxy;
            if (m_proxyAuth.isNull() && !proxy.user().isEmpty()) {
                m_proxyAuth.setUser(proxy.user());
                m_proxyAuth.setPassword(proxy.password());
            }
            return true;
        }
    }
    *code = ProxyNotFoundError;
    *text = replyText("No suitable proxy found");
    return false;
}

bool HttpReply::configure(NetworkError *code, QString *text)
{
    CURL *e = m_easy;
    curl_easy_reset(e);
    curl_slist_free_all(m_headerList);
    m_headerList = nullptr;

    const QByteArray target = url().adjusted(QUrl::RemoveUserInfo | QUrl::RemoveFragment).toEncoded();
    curl_easy_setopt(e, CURLOPT_URL, target.constData());
    curl_easy_setopt(e, CURLOPT_PRIVATE, this);
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, m_errorBuffer);
    m_errorBuffer[0] = 0;
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &HttpReply::headerCallback);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &HttpReply::writeCallback);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(e, CURLOPT_BUFFERSIZE, receiveBufferBytes);
    curl_easy_setopt(e, CURLOPT_OPENSOCKETFUNCTION, &HttpReply::openSocketCallback);
    curl_easy_setopt(e, CURLOPT_OPENSOCKETDATA, this);
    curl_easy_setopt(e, CURLOPT_CLOSESOCKETFUNCTION, &HttpAccessManagerPrivate::closeSocketCallback);
    curl_easy_setopt(e, CURLOPT_CLOSESOCKETDATA, m_engine.data());
    m_socketError = 0;
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    if (m_operation == QNetworkAccessManager::HeadOperation)
        curl_easy_setopt(e, CURLOPT_NOBODY, 1L);

    // The request's headers in its order; curl adds Host and Accept only.
    const QNetworkRequest req = request();
    bool agent = false;
    bool authorization = false;
    m_decoding = !req.hasRawHeader("Accept-Encoding");
    const bool home = url() == req.url() || origin(url()) == origin(req.url());
    for (const QByteArray &name : req.rawHeaderList()) {
        const QByteArray value = req.rawHeader(name);
        // curl sends a header as it is: a line break in it would start
        // lines of the caller's making.
        if (!isHeaderName(name) || !isHeaderValue(value)) {
            *code = ProtocolInvalidOperationError;
            *text = replyText("Invalid request header");
            return false;
        }
        if (!home && isOriginBound(name))
            continue;
        agent = agent || name.compare("User-Agent", Qt::CaseInsensitive) == 0;
        authorization = authorization || name.compare("Authorization", Qt::CaseInsensitive) == 0;
        m_headerList = curl_slist_append(m_headerList, requestHeader(name, value).constData());
    }
    if (!agent)
        m_headerList = curl_slist_append(m_headerList, "User-Agent: Mozilla/5.0");
    // Credentials belong to the server that asked for them, in the scheme it
    // asked for.
    if (!authorization && !m_auth.isNull() && m_authOrigin == origin(url())) {
        if (m_authScheme == CURLAUTH_DIGEST) {
            m_curlAnswersServer = true;
            curl_easy_setopt(e, CURLOPT_HTTPAUTH, long(CURLAUTH_DIGEST));
            curl_easy_setopt(e, CURLOPT_USERNAME, m_auth.user().toUtf8().constData());
            curl_easy_setopt(e, CURLOPT_PASSWORD, m_auth.password().toUtf8().constData());
        } else {
            const QByteArray basic = (m_auth.user() + QLatin1Char(':') + m_auth.password()).toUtf8().toBase64();
            m_headerList = curl_slist_append(m_headerList, ("Authorization: Basic " + basic).constData());
        }
    }
    // The body is decoded here, not by curl: curl undoes every coding it
    // knows, asked for or not, and hands over all that a socket's data
    // inflates to at once.
    if (m_decoding)
        m_headerList = curl_slist_append(m_headerList, "Accept-Encoding: gzip, deflate");
    curl_easy_setopt(e, CURLOPT_HTTP_CONTENT_DECODING, 0L);
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, m_headerList);

    // Never the environment's proxy: only what the manager's query said.
    curl_easy_setopt(e, CURLOPT_NOPROXY, "");
    switch (m_proxy.type()) {
    case QNetworkProxy::HttpProxy:
    case QNetworkProxy::HttpCachingProxy:
    case QNetworkProxy::Socks5Proxy: {
        const QByteArray scheme = m_proxy.type() == QNetworkProxy::Socks5Proxy ? "socks5h://" : "http://";
        const QByteArray address = scheme + QUrl::toAce(m_proxy.hostName()) + ':'
            + QByteArray::number(m_proxy.port());
        curl_easy_setopt(e, CURLOPT_PROXY, address.constData());
        if (!m_proxyAuth.isNull()) {
            curl_easy_setopt(e, CURLOPT_PROXYUSERNAME, m_proxyAuth.user().toUtf8().constData());
            curl_easy_setopt(e, CURLOPT_PROXYPASSWORD, m_proxyAuth.password().toUtf8().constData());
            // Credentials the proxy carries go before it asked, as Basic.
            curl_easy_setopt(e, CURLOPT_PROXYAUTH, m_proxyAuthScheme ? m_proxyAuthScheme : long(CURLAUTH_BASIC));
            m_curlAnswersProxy = (m_proxyAuthScheme & CURLAUTH_DIGEST) != 0;
        }
        break;
    }
    default:
        curl_easy_setopt(e, CURLOPT_PROXY, "");
        break;
    }

    if (url().scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0) {
        const QByteArray pin = pinnedKey();
        const QSslConfiguration &configuration = requestSslConfiguration();
        const bool verify = configuration.peerVerifyMode() != QSslSocket::VerifyNone && pin.isEmpty();
        curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, verify ? 1L : 0L);
        curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, verify ? 2L : 0L);
        if (!pin.isEmpty())
            curl_easy_setopt(e, CURLOPT_PINNEDPUBLICKEY, pin.constData());
        if (curlOnOpenSsl())
            curl_easy_setopt(e, CURLOPT_SSL_CTX_FUNCTION, &watchTlsEnd);
        const QString caFile = m_engine->caFile(configuration);
        if (!caFile.isEmpty()) {
            // curl keeps what it read of the file only when no folder of
            // certificates is looked in as well: the bundle has them all.
            curl_easy_setopt(e, CURLOPT_CAINFO, QFile::encodeName(caFile).constData());
            curl_easy_setopt(e, CURLOPT_CAPATH, nullptr);
        } else if (const QByteArray &bundle = m_engine->caBundle(configuration); !bundle.isEmpty()) {
            curl_blob blob;
            blob.data = const_cast<char *>(bundle.constData());
            blob.len = size_t(bundle.size());
            blob.flags = CURL_BLOB_NOCOPY;
            curl_easy_setopt(e, CURLOPT_CAINFO_BLOB, &blob);
        }
    }
    return true;
}

// ---- curl's callbacks (no signals here) -------------------------------------
// Nothing thrown may pass through curl: a callback that fails ends the
// transfer with an error instead.

// As curl opens its sockets, but what went wrong is kept: out of file
// descriptors, curl tells only that it could not connect.
curl_socket_t HttpReply::openSocketCallback(void *self, curlsocktype, curl_sockaddr *address)
{
    const curl_socket_t fd = ::socket(address->family, address->socktype, address->protocol);
    if (fd == CURL_SOCKET_BAD && self)
        static_cast<HttpReply *>(self)->m_socketError = errno;
    return fd;
}

size_t HttpReply::headerCallback(char *data, size_t size, size_t count, void *self)
{
    auto *reply = static_cast<HttpReply *>(self);
    try {
        // A view of curl's buffer, without the line's end: what is kept of
        // it is copied, a line only looked at is not.
        size_t n = size * count;
        while (n > 0 && (data[n - 1] == '\n' || data[n - 1] == '\r'))
            --n;
        reply->headerLine(QByteArray::fromRawData(data, int(n)));
    } catch (...) {
        reply->m_callbackFailed = true;
        return 0;
    }
    // Anything but the count ends the transfer.
    return reply->m_badLength || !reply->m_decodeError.isEmpty() ? 0 : size * count;
}

void HttpReply::headerLine(const QByteArray &line)
{
    restartTimeout();
    // Lines after an answer's head are the trailers of its chunked body:
    // the headers stay as they were when the body began. Only an answer
    // that curl answers itself is followed by another one.
    if (m_headersFixed && (m_body != Body::Negotiate || !line.startsWith("HTTP/")))
        return;
    m_headersFixed = false;
    if (line.startsWith("HTTP/")) {
        // A new answer: an interim one, or the one after a proxy's.
        m_status = line.mid(line.indexOf(' ') + 1, 3).toInt();
        const int reason = line.indexOf(' ', line.indexOf(' ') + 1);
        m_reason = reason > 0 ? line.mid(reason + 1).trimmed() : QByteArray();
        m_headers.clear();
        m_location.clear();
        // What the answer before had its body read by is not this one's.
        m_tlsEnd.reset();
        m_decoded = false;
        m_decoder.reset();
        m_decodeSkip = 0;
        return;
    }
    if (line.isEmpty()) {
        headersComplete();
        return;
    }
    if ((line.startsWith(' ') || line.startsWith('\t')) && !m_headers.isEmpty()) {
        m_headers.last().second += ' ' + line.trimmed();
        return;
    }
    const int colon = line.indexOf(':');
    if (colon <= 0)
        return;
    const QByteArray name = line.left(colon).trimmed();
    const QByteArray value = line.mid(colon + 1).trimmed();
    if (name.compare("Location", Qt::CaseInsensitive) == 0)
        m_location = value;
    m_headers.append({ name, value });
}

void HttpReply::headersComplete()
{
    if (m_status >= 100 && m_status < 200)
        return; // the real answer follows
    // Lengths that do not parse or disagree leave the body's end unknown
    // (and the callers' length checks without a length); so does a length
    // beside chunks, which a sender must never send together.
    if (!lengthsAgree(m_headers) || (hasLength(m_headers) && isChunked(m_headers))) {
        m_badLength = true;
        return;
    }
    m_headersFixed = true;
    watchCloseDelimitedTls();
    m_body = Body::Deliver;
    if (isRedirect(m_status) && !m_location.isEmpty()
        && redirectPolicy() != QNetworkRequest::ManualRedirectPolicy) {
        m_body = Body::Discard;
    } else if ((m_status == 401 && m_curlAnswersServer) || (m_status == 407 && m_curlAnswersProxy)) {
        // The first challenge of a Digest round: curl answers it with the
        // credentials it was given and the real answer follows.
        (m_status == 401 ? m_curlAnswersServer : m_curlAnswersProxy) = false;
        m_body = Body::Negotiate;
    } else if (m_status == 401 || m_status == 407) {
        // The slot is asked now, the body read only if no credentials come.
        m_body = Body::Hold;
        m_challengePending = true;
        if (!m_dirty && m_engine) {
            m_dirty = true;
            m_engine->markDirty(this);
        }
    } else {
        m_metaPending = true;
        if (!m_dirty && m_engine) {
            m_dirty = true;
            m_engine->markDirty(this);
        }
    }
    // A body that is read away unseen is not decoded.
    if (m_decoding && (m_body == Body::Deliver || m_body == Body::Hold))
        setUpDecoding();
}

// A body without length or chunks ends where the connection does: over
// TLS, that end is looked at when the transfer is done.
void HttpReply::watchCloseDelimitedTls()
{
    if (bodyless() || hasLength(m_headers) || isChunked(m_headers) || !curlOnOpenSsl()
        || url().scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) != 0) {
        return;
    }
    curl_tlssessioninfo *session = nullptr;
    if (curl_easy_getinfo(m_easy, CURLINFO_TLS_SSL_PTR, &session) == CURLE_OK && session
        && session->backend == CURLSSLBACKEND_OPENSSL && session->internals) {
        m_tlsEnd = tlsEndOf(static_cast<SSL *>(session->internals));
    }
}

namespace {

// More codings on one body than anyone applies: each would hold a decoder.
constexpr int maxCodings = 5;
// Decoded blocks waiting to be handed on: beyond these the transfer pauses.
constexpr qint64 maxDecodedBytes = 4 * receiveBufferBytes;

} // namespace

// The codings of the answer's body, undone as it comes when each is one
// that was asked for; any other leaves the body as it came, its
// Content-Encoding kept.
void HttpReply::setUpDecoding()
{
    QList<QByteArray> codings;
    for (const auto &header : qAsConst(m_headers)) {
        if (header.first.compare("Content-Encoding", Qt::CaseInsensitive) != 0)
            continue;
        for (const QByteArray &coding : header.second.split(',')) {
            const QByteArray name = coding.trimmed().toLower();
            if (!name.isEmpty() && name != "identity")
                codings.append(name);
        }
    }
    if (codings.isEmpty())
        return;
    if (codings.size() > maxCodings) {
        m_decodeError = tr("more than %1 content codings").arg(maxCodings);
        return;
    }
    std::unique_ptr<HttpBodyDecoder> decoder = HttpBodyDecoder::make(codings);
    if (!decoder)
        return;
    m_decoded = true;
    if (!bodyless())
        m_decoder = std::move(decoder);
}

bool HttpReply::bodyless() const
{
    return m_operation == QNetworkAccessManager::HeadOperation || m_status == 204 || m_status == 304;
}

// Decodes the block while few decoded ones wait; the rest of it (or what
// waits in the decoder) holds the transfer, and curl hands the block over
// again once they have gone on: of that, the bytes decoded before are skipped.
size_t HttpReply::decodeBlock(const char *data, size_t n)
{
    const size_t skip = size_t(qMin(m_decodeSkip, qint64(n)));
    const qint64 rest = m_decodeSkip - qint64(skip);
    const char *in = data + skip;
    size_t left = n - skip;
    while ((left > 0 || m_decoder->pending()) && m_incomingBytes < maxDecodedBytes
           && (m_readBufferSize <= 0 || m_buffered + m_incomingBytes < m_readBufferSize)) {
        QByteArray block = m_engine ? m_engine->takeSpare(receiveBufferBytes) : QByteArray();
        if (block.isNull())
            block.reserve(int(receiveBufferBytes));
        block.resize(int(receiveBufferBytes));
        const int made = m_decoder->decode(&in, &left, block.data(), block.size());
        // Nothing made of what there is: the data leads nowhere (and a
        // pause would wait for room that is there).
        if (!m_decoder->error().isEmpty() || (made == 0 && (left > 0 || m_decoder->pending()))) {
            m_decodeError = m_decoder->error().isEmpty() ? tr("the coded data is broken") : m_decoder->error();
            return 0;
        }
        if (made == 0) {
            if (m_engine)
                m_engine->keepSpare(std::move(block));
            break;
        }
        block.resize(made);
        queueBlock(std::move(block));
    }
    if (left > 0 || m_decoder->pending()) {
        m_decodeSkip = rest + qint64(n - left);
        m_paused = true;
        return CURL_WRITEFUNC_PAUSE;
    }
    m_decodeSkip = rest;
    return n;
}

void HttpReply::queueBlock(QByteArray &&block)
{
    m_incomingBytes += block.size();
    m_incoming.push_back(std::move(block));
    if (m_engine && m_incomingBytes > m_engine->mostBytesQueued)
        m_engine->mostBytesQueued = m_incomingBytes;
    if (!m_dirty && m_engine) {
        m_dirty = true;
        m_engine->markDirty(this);
    }
}

void HttpReply::failDecoding(const QString &reason)
{
    // The reason stands where curl's own would, had curl decoded the body.
    qstrncpy(m_errorBuffer, reason.toLocal8Bit().constData(), sizeof m_errorBuffer);
    NetworkError code = ProtocolFailure;
    const QString text = curlError(CURLE_BAD_CONTENT_ENCODING, &code);
    fail(code, text);
}

size_t HttpReply::writeCallback(char *data, size_t size, size_t count, void *self)
{
    auto *reply = static_cast<HttpReply *>(self);
    try {
        return reply->bodyBlock(data, size * count);
    } catch (...) {
        reply->m_callbackFailed = true;
        return 0;
    }
}

size_t HttpReply::bodyBlock(const char *data, size_t n)
{
    restartTimeout();
    switch (m_body) {
    case Body::Discard:
    case Body::Negotiate:
        m_discarded += qint64(n);
        if (m_discarded > unreadBodyBytes) {
            m_bodyCut = true;
            return 0;
        }
        return n;
    case Body::Hold:
        // curl keeps the block until the slot has answered.
        m_paused = true;
        return CURL_WRITEFUNC_PAUSE;
    case Body::Deliver:
        break;
    }
    if (m_readBufferSize > 0 && m_buffered + m_incomingBytes >= m_readBufferSize) {
        m_paused = true;
        return CURL_WRITEFUNC_PAUSE;
    }
    if (m_decoder)
        return decodeBlock(data, n);
    // A block a reader emptied is filled again: a fresh one per callback
    // has the allocator grow and trim the heap, faulting its pages in anew
    // each time. New ones have room for the largest block curl hands over.
    QByteArray block = m_engine ? m_engine->takeSpare(qint64(n)) : QByteArray();
    if (block.isNull())
        block.reserve(int(qMax<size_t>(n, size_t(receiveBufferBytes))));
    block.resize(int(n));
    std::memcpy(block.data(), data, n);
    queueBlock(std::move(block));
    return n;
}

// ---- handing on -------------------------------------------------------------

void HttpReply::applyMetaData()
{
    setAttribute(QNetworkRequest::HttpStatusCodeAttribute, m_status);
    setAttribute(QNetworkRequest::HttpReasonPhraseAttribute, QString::fromLatin1(m_reason));
    setAttribute(QNetworkRequest::ConnectionEncryptedAttribute,
                 url().scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0);
    setAttribute(QNetworkRequest::HttpPipeliningWasUsedAttribute, false);
    setAttribute(QNetworkRequest::Http2WasUsedAttribute, false);
    // Every coding is undone (one or several, stacked), or none.
    const bool decoded = m_decoded;
    // One pass over the headers, however many came: repeated names joined
    // in the order they first came (Set-Cookie line by line), one length of
    // those that agree.
    QList<QPair<QByteArray, QByteArray>> joined;
    QHash<QByteArray, int> positions;
    for (const auto &header : qAsConst(m_headers)) {
        const bool length = header.first.compare("Content-Length", Qt::CaseInsensitive) == 0;
        // A body decoded here has neither the coding nor the length it came with.
        if (decoded && header.first.compare("Content-Encoding", Qt::CaseInsensitive) == 0)
            continue;
        if (decoded && length) {
            setAttribute(QNetworkRequest::OriginalContentLengthAttribute,
                         header.second.split(',').first().trimmed().toLongLong());
            continue;
        }
        if (header.first.isEmpty())
            continue;
        const QByteArray key = header.first.toLower();
        const auto at = positions.constFind(key);
        if (at == positions.constEnd()) {
            positions.insert(key, joined.size());
            joined.append({ header.first, length ? header.second.split(',').first().trimmed() : header.second });
            continue;
        }
        if (length)
            continue;
        QByteArray &value = joined[*at].second;
        if (!value.isEmpty())
            value += key == "set-cookie" ? "\n" : ", ";
        value += header.second;
    }
    // setRawHeader() looks through all headers set before: each is set
    // alone, for the base class to parse the ones it knows, and the list is
    // put in place whole.
    auto *headers = static_cast<QNetworkReplyPrivate *>(QObjectPrivate::get(this));
    headers->rawHeaders.clear();
    headers->cookedHeaders.clear();
    for (const auto &header : qAsConst(joined)) {
        // A date is read in the local time zone first, which looks at the
        // zone's file each time: the files of one server mostly share it.
        const bool date = m_engine && header.first.compare("Last-Modified", Qt::CaseInsensitive) == 0;
        if (date && m_engine->lastModified.first == header.second) {
            const QVariant &value = m_engine->lastModified.second;
            if (value.isValid())
                headers->cookedHeaders.insert(QNetworkRequest::LastModifiedHeader, value);
            continue;
        }
        setRawHeader(header.first, header.second);
        headers->rawHeaders.clear();
        if (date)
            m_engine->lastModified = { header.second, QNetworkReply::header(QNetworkRequest::LastModifiedHeader) };
    }
    headers->rawHeaders = joined;
    if (isRedirect(m_status) && !m_location.isEmpty())
        setAttribute(QNetworkRequest::RedirectionTargetAttribute, QUrl::fromEncoded(m_location));
    const QVariant length = header(QNetworkRequest::ContentLengthHeader);
    m_total = length.isValid() ? length.toLongLong() : -1;
}

void HttpReply::deliver()
{
    m_dirty = false;
    if (m_done)
        return;
    QPointer<HttpReply> self(this);
    if (m_challengePending) {
        m_challengePending = false;
        if (authenticate())
            return; // asked again with credentials, or gone
        // No credentials: the answer is the reply's, its body as it comes.
        m_authDeclined = true;
        m_body = Body::Deliver;
        m_metaPending = true;
        if (m_paused)
            QMetaObject::invokeMethod(this, &HttpReply::resumeTransfer, Qt::QueuedConnection);
    }
    if (m_metaPending) {
        m_metaPending = false;
        applyMetaData();
        emit metaDataChanged();
        if (!self || m_done)
            return;
    }
    if (m_incoming.empty())
        return;
    // Decoding goes on once these have gone on.
    if (m_paused && m_decoder && m_body == Body::Deliver)
        QMetaObject::invokeMethod(this, &HttpReply::resumeTransfer, Qt::QueuedConnection);
    // Block by block: a reader that takes all it is offered reads pieces of
    // the size curl read, not all a busy socket held.
    while (!m_incoming.empty()) {
        QByteArray block = std::move(m_incoming.front());
        m_incoming.pop_front();
        m_incomingBytes -= block.size();
        m_received += block.size();
        m_buffered += block.size();
        m_chunks.push_back(std::move(block));
        emit readyRead();
        if (!self || m_done)
            return;
    }
    emitProgress(false);
}

void HttpReply::emitProgress(bool force)
{
    if (!force && m_progressChoke.isValid() && m_progressChoke.elapsed() < progressIntervalMs)
        return;
    m_progressChoke.start();
    emit downloadProgress(m_received, force && m_total < 0 ? m_received : m_total);
}

void HttpReply::restartTimeout()
{
    // Also while the certificate is looked at after curl's refusal.
    if (!m_active && !m_probe)
        return;
    int ms = request().transferTimeout();
    if (ms <= 0 && m_manager)
        ms = m_manager->transferTimeout();
    if (ms <= 0)
        return;
    m_lastActivity.start();
    if (!m_timeout.isActive() || ms != m_timeoutMs)
        m_timeout.start(ms, this);
    m_timeoutMs = ms;
}

void HttpReply::timerEvent(QTimerEvent *event)
{
    if (event->timerId() != m_timeout.timerId()) {
        QNetworkReply::timerEvent(event);
        return;
    }
    const qint64 idle = m_lastActivity.elapsed();
    if (idle < m_timeoutMs) {
        m_timeout.start(int(m_timeoutMs - idle), this);
        return;
    }
    m_timeout.stop();
    abort();
}

qint64 HttpReply::bytesAvailable() const
{
    return QNetworkReply::bytesAvailable() + m_buffered;
}

qint64 HttpReply::readData(char *data, qint64 maxSize)
{
    qint64 copied = 0;
    while (copied < maxSize && !m_chunks.empty()) {
        const QByteArray &chunk = m_chunks.front();
        const qint64 n = qMin(maxSize - copied, qint64(chunk.size()) - m_chunkOffset);
        std::memcpy(data + copied, chunk.constData() + m_chunkOffset, size_t(n));
        copied += n;
        m_chunkOffset += n;
        if (m_chunkOffset == chunk.size()) {
            if (m_engine)
                m_engine->keepSpare(std::move(m_chunks.front()));
            m_chunks.pop_front();
            m_chunkOffset = 0;
        }
    }
    taken(copied);
    if (copied == 0 && m_done)
        return -1;
    return copied;
}

void HttpReply::taken(qint64 n)
{
    m_buffered -= n;
    if (m_paused && (m_readBufferSize <= 0 || m_buffered < m_readBufferSize))
        QMetaObject::invokeMethod(this, &HttpReply::resumeTransfer, Qt::QueuedConnection);
}

QByteArray HttpReply::readBlock(qint64 maxSize)
{
    // What the base class holds (after a peek or a small read) comes first.
    if (QNetworkReply::bytesAvailable() > 0 || m_chunks.empty())
        return read(qMin(maxSize, bytesAvailable()));
    QByteArray &front = m_chunks.front();
    QByteArray block;
    if (m_chunkOffset == 0 && front.size() <= maxSize) {
        block = std::move(front);
        m_chunks.pop_front();
        if (m_engine)
            m_engine->keepSpare(block);
    } else {
        const int n = int(qMin(maxSize, qint64(front.size()) - m_chunkOffset));
        block = front.mid(int(m_chunkOffset), n);
        m_chunkOffset += n;
        if (m_chunkOffset == front.size()) {
            if (m_engine)
                m_engine->keepSpare(std::move(front));
            m_chunks.pop_front();
            m_chunkOffset = 0;
        }
    }
    taken(block.size());
    return block;
}

void HttpReply::resumeTransfer()
{
    if (!m_paused || !m_active || !m_engine)
        return;
    if (m_readBufferSize > 0 && m_buffered >= m_readBufferSize)
        return;
    m_paused = false;
    curl_easy_pause(m_easy, CURLPAUSE_CONT);
    m_engine->afterAction();
}

void HttpReply::setReadBufferSize(qint64 size)
{
    m_readBufferSize = size;
    QNetworkReply::setReadBufferSize(size);
    if (m_paused)
        QMetaObject::invokeMethod(this, &HttpReply::resumeTransfer, Qt::QueuedConnection);
}

// ---- the end of a transfer --------------------------------------------------

void HttpReply::transferDone(quint64 transfer, CURLcode result)
{
    if (transfer != m_transfer || !m_active || m_done)
        return;
    if (m_engine)
        m_engine->remove(this, m_easy);
    m_active = false;
    m_timeout.stop();
    QPointer<HttpReply> self(this);
    deliver();
    if (!self || m_done || transfer != m_transfer)
        return;

    if (m_badLength) {
        fail(ProtocolFailure, replyText("Error reading from %1: %2")
                                  .arg(shownUrl(url()), replyText("invalid Content-Length")));
        return;
    }
    if (!m_decodeError.isEmpty()) {
        failDecoding(m_decodeError);
        return;
    }
    if (result == CURLE_WRITE_ERROR && m_bodyCut && !m_callbackFailed)
        result = CURLE_OK;
    if (result == CURLE_OK) {
        switch (m_body) {
        case Body::Discard:
            followRedirect();
            return;
        case Body::Hold:
        case Body::Negotiate:
            if (!authenticate())
                failAuthentication();
            return;
        case Body::Deliver:
            finishHttp();
            return;
        }
    }
    long connectCode = 0;
    curl_easy_getinfo(m_easy, CURLINFO_HTTP_CONNECTCODE, &connectCode);
    if (connectCode == 407) {
        m_status = 407;
        if (!authenticate())
            failAuthentication();
        return;
    }
    const QString text = QString::fromLocal8Bit(m_errorBuffer[0] ? m_errorBuffer : curl_easy_strerror(result));
    if (result == CURLE_PEER_FAILED_VERIFICATION && pinnedKey().isEmpty()) {
        checkCertificate(text);
        return;
    }
    NetworkError code = UnknownNetworkError;
    const QString message = curlError(result, &code);
    fail(code, message);
}

QString HttpReply::curlError(CURLcode result, NetworkError *code) const
{
    const bool proxied = m_proxy.type() != QNetworkProxy::NoProxy;
    long connectCode = 0;
    curl_easy_getinfo(m_easy, CURLINFO_HTTP_CONNECTCODE, &connectCode);
    switch (result) {
    case CURLE_COULDNT_RESOLVE_HOST:
        *code = HostNotFoundError;
        return replyText("Host %1 not found").arg(url().host());
    case CURLE_COULDNT_RESOLVE_PROXY:
        *code = ProxyNotFoundError;
        return replyText("Proxy %1 not found").arg(m_proxy.hostName());
    case CURLE_COULDNT_CONNECT: {
        *code = proxied ? ProxyConnectionRefusedError : ConnectionRefusedError;
        // Refused, or not tried at all: the text says which.
        long osError = 0;
        curl_easy_getinfo(m_easy, CURLINFO_OS_ERRNO, &osError);
        if (m_socketError)
            return tr("Cannot open a socket: %1").arg(qt_error_string(m_socketError));
        if (osError && osError != ECONNREFUSED)
            return tr("Cannot connect: %1").arg(qt_error_string(int(osError)));
        return proxied ? replyText("Connection to proxy refused") : replyText("Connection refused");
    }
    case CURLE_OUT_OF_MEMORY:
        *code = UnknownNetworkError;
        // curl's buffer for one header line is full; memory is not short.
        if (!m_errorBuffer[0] && !m_headersFixed)
            return tr("A header line of the answer is longer than %1 bytes").arg(CURL_MAX_HTTP_HEADER);
        return QString::fromLocal8Bit(m_errorBuffer[0] ? m_errorBuffer : curl_easy_strerror(result));
    case CURLE_OPERATION_TIMEDOUT:
        *code = proxied && connectCode == 0 ? ProxyTimeoutError : TimeoutError;
        return replyText("Socket operation timed out");
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
        *code = SslHandshakeFailedError;
        return replyText("SSL handshake failed");
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
        if (proxied && connectCode >= 300) {
            *code = UnknownProxyError;
            return replyText("Proxy server replied %1").arg(connectCode);
        }
        *code = RemoteHostClosedError;
        // Closed, or given up on by curl (too many header bytes, a reset):
        // curl's own words then.
        if ((result == CURLE_SEND_ERROR || result == CURLE_RECV_ERROR) && m_errorBuffer[0])
            return QString::fromLocal8Bit(m_errorBuffer);
        return replyText("Connection closed");
    case CURLE_UNSUPPORTED_PROTOCOL:
        *code = ProtocolUnknownError;
        // The scheme is always one curl speaks here: the answer was not
        // (HTTP/0.9).
        if (m_errorBuffer[0])
            return QString::fromLocal8Bit(m_errorBuffer);
        return replyText("Protocol \"%1\" is unknown").arg(url().scheme());
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_BAD_CONTENT_ENCODING:
        *code = ProtocolFailure;
        return replyText("Error reading from %1: %2")
            .arg(shownUrl(url()), QString::fromLocal8Bit(m_errorBuffer));
    default:
        *code = UnknownNetworkError;
        return QString::fromLocal8Bit(m_errorBuffer[0] ? m_errorBuffer : curl_easy_strerror(result));
    }
}

void HttpReply::followRedirect()
{
    const QUrl target = url().resolved(QUrl::fromEncoded(m_location));
    const QString before = url().scheme().toLower();
    const QString after = target.scheme().toLower();
    if (m_redirectsLeft <= 0) {
        fail(TooManyRedirectsError, replyText("Too many redirects"));
        return;
    }
    if (after != QLatin1String("http") && after != QLatin1String("https")) {
        fail(ProtocolUnknownError, replyText("Unsupported redirect to %1").arg(shownUrl(target)));
        return;
    }
    const QNetworkRequest::RedirectPolicy policy = redirectPolicy();
    const bool lessSafe = before == QLatin1String("https") && after == QLatin1String("http");
    if ((policy == QNetworkRequest::NoLessSafeRedirectPolicy && lessSafe)
        || (policy == QNetworkRequest::SameOriginRedirectPolicy && origin(target) != origin(url()))) {
        fail(InsecureRedirectError, replyText("Insecure redirect"));
        return;
    }
    --m_redirectsLeft;
    setUrl(target);
    QPointer<HttpReply> self(this);
    if (policy == QNetworkRequest::UserVerifiedRedirectPolicy) {
        // Listened to from the first redirect that waits for it on: most
        // replies never see one, and a connection costs each of them.
        if (!m_redirectAllowedWatched) {
            m_redirectAllowedWatched = true;
            connect(this, &QNetworkReply::redirectAllowed, this, [this] {
                if (!m_awaitingRedirect)
                    return;
                m_awaitingRedirect = false;
                start();
            });
        }
        m_awaitingRedirect = true;
        emit redirected(target);
        return;
    }
    emit redirected(target);
    if (self && !m_done)
        start();
}

// True when the request goes again with credentials (or the reply has
// ended or gone meanwhile); false when none came.
bool HttpReply::authenticate()
{
    const bool proxy = m_status == 407;
    QAuthenticator &authenticator = proxy ? m_proxyAuth : m_auth;
    bool &cacheTried = proxy ? m_proxyAuthCacheTried : m_authCacheTried;
    const QString key = proxy ? proxyKey() : origin(url());
    QHash<QString, HttpAccessManagerPrivate::Credentials> &cache =
        proxy ? m_engine->proxyCredentials : m_engine->serverCredentials;
    // The scheme the server asks for is answered, Digest before Basic; no
    // credentials go out in one it did not ask for. The slot sees the realm
    // of the challenge, as the base class shows it.
    const QByteArray challengeHeader = proxy ? "Proxy-Authenticate" : "WWW-Authenticate";
    long scheme = 0;
    QByteArray challenge;
    for (const auto &header : qAsConst(m_headers)) {
        if (header.first.compare(challengeHeader, Qt::CaseInsensitive) != 0)
            continue;
        for (const auto &offered : challengesOf(header.second)) {
            if (offered.first == "digest" && scheme != CURLAUTH_DIGEST) {
                scheme = CURLAUTH_DIGEST;
                challenge = offered.second;
            } else if (offered.first == "basic" && scheme == 0) {
                scheme = CURLAUTH_BASIC;
                challenge = offered.second;
            }
        }
    }
    // curl keeps a proxy's answer to CONNECT to itself: it picks the scheme
    // from that challenge.
    long connectCode = 0;
    curl_easy_getinfo(m_easy, CURLINFO_HTTP_CONNECTCODE, &connectCode);
    if (proxy && !scheme && connectCode == 407)
        scheme = CURLAUTH_BASIC | CURLAUTH_DIGEST;
    long &answered = proxy ? m_proxyAuthScheme : m_authScheme;
    const long sent = proxy && !answered ? long(CURLAUTH_BASIC) : answered;
    answered = scheme;
    if (scheme) {
        if (authenticator.isNull())
            authenticator.setUser(QString());
        QAuthenticatorPrivate::getPrivate(authenticator)->realm = realmOf(challenge);
    }
    const Snapshot before = snapshot(authenticator);

    // Credentials sent in another scheme (a proxy's own go as Basic before
    // it asks) are tried once in the one asked for.
    if (scheme && sent != scheme && !before.user.isEmpty() && (proxy || m_authOrigin == key)
        && !m_otherSchemeTried) {
        m_otherSchemeTried = true;
        start();
        return true;
    }

    // Credentials of the address, or given before, are tried once unasked.
    if (!cacheTried && scheme) {
        cacheTried = true;
        HttpAccessManagerPrivate::Credentials known = cache.value(key);
        if (!proxy && !url().userName().isEmpty() && !url().password().isEmpty())
            known = { url().userName(QUrl::FullyDecoded), url().password(QUrl::FullyDecoded) };
        if (!known.user.isEmpty() && (known.user != before.user || known.password != before.password)) {
            authenticator.setUser(known.user);
            authenticator.setPassword(known.password);
            if (!proxy)
                m_authOrigin = key;
            start();
            return true;
        }
    }

    QPointer<HttpReply> self(this);
    if (scheme && proxy)
        emit m_manager->proxyAuthenticationRequired(m_proxy, &authenticator);
    else if (scheme)
        emit m_manager->authenticationRequired(this, &authenticator);
    if (!self || m_done)
        return true;
    if (scheme && changed(before, authenticator)) {
        cache.insert(key, { authenticator.user(), authenticator.password() });
        if (!proxy)
            m_authOrigin = key;
        start();
        return true;
    }
    return false;
}

void HttpReply::failAuthentication()
{
    if (m_status == 407)
        fail(ProxyAuthenticationRequiredError, replyText("Proxy requires authentication"));
    else
        fail(AuthenticationRequiredError, replyText("Host requires authentication"));
}

// curl refused the peer. The certificates and Qt's own verdict come from a
// handshake of a socket of Qt's, so that the question about them can be
// asked as usual.
void HttpReply::checkCertificate(const QString &curlText)
{
    auto *socket = new QSslSocket(this);
    m_probe = socket;
    socket->setProxy(m_proxy);
    socket->setSslConfiguration(requestSslConfiguration());
    socket->setPeerVerifyName(url().host());
    socket->setProperty("curlText", curlText);
    connect(socket, QOverload<const QList<QSslError> &>::of(&QSslSocket::sslErrors), this, [this, socket](const QList<QSslError> &errors) {
        m_peerConfiguration = socket->sslConfiguration();
        const QList<QSslError> found = errors;
        QMetaObject::invokeMethod(this, [this, socket, found] { certificateChecked(socket, found); },
                                  Qt::QueuedConnection);
        socket->disconnect(this);
        socket->abort();
    });
    const auto nothingFound = [this, socket] {
        socket->disconnect(this);
        QMetaObject::invokeMethod(this, [this, socket] { certificateChecked(socket, {}); },
                                  Qt::QueuedConnection);
        socket->abort();
    };
    connect(socket, &QSslSocket::encrypted, this, nothingFound);
    connect(socket, &QAbstractSocket::errorOccurred, this, nothingFound);
    const int port = url().port(443);
    socket->connectToHostEncrypted(url().host(), quint16(port));
    restartTimeout();
}

void HttpReply::certificateChecked(QSslSocket *socket, const QList<QSslError> &errors)
{
    const QString curlText = socket->property("curlText").toString();
    socket->deleteLater();
    if (m_done)
        return;
    // The peer has answered; the slot takes the time it needs.
    m_timeout.stop();
    if (errors.isEmpty()) {
        fail(SslHandshakeFailedError, replyText("SSL handshake failed: %1").arg(curlText));
        return;
    }
    // A list given before (or in an earlier round) is kept: its errors
    // name their certificates.
    m_sslErrors = errors;
    QPointer<HttpReply> self(this);
    emit sslErrors(errors);
    if (!self || m_done)
        return;
    const bool ignored = sslErrorsIgnored(errors);
    // Ignoring whatever came is a decision about this peer only: another
    // one is asked about afresh.
    m_ignoreAllSslErrors = false;
    const QSslCertificate peer = m_peerConfiguration ? m_peerConfiguration->peerCertificate() : QSslCertificate();
    const QByteArray key = peer.publicKey().toDer();
    if (!ignored || key.isEmpty()) {
        fail(SslHandshakeFailedError, replyText("SSL handshake failed"));
        return;
    }
    // Going on without verification, but with this peer's key only, and
    // only for this host and port: a redirect elsewhere is verified.
    m_pinnedKeys.insert(origin(url()),
                        "sha256//" + QCryptographicHash::hash(key, QCryptographicHash::Sha256).toBase64());
    start();
}

// The request's, taken when first needed: a copy of the default one costs
// more than a plain request does.
const QSslConfiguration &HttpReply::requestSslConfiguration() const
{
    if (!m_sslConfiguration)
        m_sslConfiguration = request().sslConfiguration();
    return *m_sslConfiguration;
}

QByteArray HttpReply::pinnedKey() const
{
    return m_pinnedKeys.value(origin(url()));
}

bool HttpReply::sslErrorsIgnored(const QList<QSslError> &errors) const
{
    if (m_ignoreAllSslErrors)
        return true;
    if (m_ignoredErrors.isEmpty())
        return false;
    for (const QSslError &error : errors) {
        if (!m_ignoredErrors.contains(error) && !m_ignoredErrors.contains(QSslError(error.error())))
            return false;
    }
    return true;
}

void HttpReply::ignoreSslErrors()
{
    m_ignoreAllSslErrors = true;
}

void HttpReply::ignoreSslErrorsImplementation(const QList<QSslError> &errors)
{
    m_ignoredErrors = errors;
}

void HttpReply::sslConfigurationImplementation(QSslConfiguration &configuration) const
{
    configuration = m_peerConfiguration ? *m_peerConfiguration : requestSslConfiguration();
}

void HttpReply::setSslConfigurationImplementation(const QSslConfiguration &configuration)
{
    m_sslConfiguration = configuration;
}

void HttpReply::finishHttp()
{
    if (m_authDeclined) {
        failAuthentication();
        return;
    }
    if (m_status >= 400) {
        fail(errorOfStatus(m_status), replyText("Error transferring %1 - server replied: %2")
                                          .arg(shownUrl(url()), QString::fromLatin1(m_reason)));
        return;
    }
    if (m_decoder && m_decoder->started() && !m_decoder->unended().isEmpty()) {
        failDecoding(tr("%1 data ended early").arg(QLatin1String(m_decoder->unended())));
        return;
    }
    if (m_tlsEnd && !m_tlsEnd->closeNotify) {
        fail(RemoteHostClosedError, tr("Connection closed before the server ended TLS: "
                                       "the body may be cut short"));
        return;
    }
    finish();
}

void HttpReply::fail(NetworkError code, const QString &text)
{
    if (m_done)
        return;
    QPointer<HttpReply> self(this);
    setError(code, text);
    emit errorOccurred(code);
    if (!self)
        return;
    QT_WARNING_PUSH
    QT_WARNING_DISABLE_DEPRECATED
    emit error(code);
    QT_WARNING_POP
    if (self)
        finish();
}

void HttpReply::finish()
{
    if (m_done)
        return;
    stopTransfer();
    m_done = true;
    setFinished(true);
    QPointer<HttpReply> self(this);
    emitProgress(true);
    if (!self)
        return;
    emit readChannelFinished();
    if (!self)
        return;
    emit finished();
}

void HttpReply::abort()
{
    if (m_done)
        return;
    stopTransfer();
    QNetworkReply::close();
    fail(OperationCanceledError, replyText("Operation canceled"));
}

void HttpReply::close()
{
    abort();
}
