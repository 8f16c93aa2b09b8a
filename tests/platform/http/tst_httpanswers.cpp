#include "common/orvantest.h"
#include "common/testcertificate.h"
#include "platform/http/rawhttppeer.h"

#include "http/httpaccessmanager.h"

#include <QAuthenticator>
#include <QNetworkCookie>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QDir>
#include <QEventLoop>
#include <QSignalSpy>
#include <QTimer>
#include <QSslConfiguration>
#include <QTemporaryDir>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <memory>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

using RawHttp::Headers;

// The request target of a head ("GET /hop/1 HTTP/1.1").
QByteArray targetOf(const QByteArray &head)
{
    return head.left(head.indexOf('\r')).split(' ').value(1);
}

// Three characters, distinct (in any case) for each of 46,656 numbers.
QByteArray shortName(int i)
{
    static const char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    const char name[] = { digits[i / 1296 % 36], digits[i / 36 % 36], digits[i % 36] };
    return QByteArray(name, 3);
}

} // namespace

// The curl-driven manager against a loopback peer whose answers are written
// byte for byte: how credentials are answered and kept to their server,
// which request headers go out, and how unusual answer headers are read.
class TestHttpAnswers : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    QString m_certificate;
    QString m_key;

    // A request that trusts the loopback certificate of the TLS peers.
    QNetworkRequest trusting(const QUrl &url) const
    {
        QNetworkRequest request(url);
        QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
        configuration.addCaCertificates(m_certificate);
        request.setSslConfiguration(configuration);
        return request;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(OrvanTest::makeLoopbackCertificate(m_dir.path(), &m_certificate, &m_key));
    }

    // A challenge is answered in its own scheme, Digest before Basic, and
    // one of a scheme the engine does not speak ends the reply unanswered.
    void challengeSchemes_data()
    {
        QTest::addColumn<QString>("proxy"); // "", "asks" or "carries" credentials
        QTest::addColumn<QByteArrayList>("challenges");
        QTest::addColumn<QByteArray>("scheme");
        QTest::addColumn<int>("error");
        const QByteArray digest = R"(Digest realm="content", nonce="n0nce", qop="auth")";
        const int serverError = QNetworkReply::AuthenticationRequiredError;
        const int proxyError = QNetworkReply::ProxyAuthenticationRequiredError;
        QTest::newRow("digest") << QString() << QByteArrayList{ digest } << QByteArray("Digest") << 0;
        QTest::newRow("digest without qop")
                << QString() << QByteArrayList{ R"(Digest nonce="n0nce", realm="content")" } << QByteArray("Digest") << 0;
        QTest::newRow("basic and digest in one header")
                << QString() << QByteArrayList{ R"(Basic realm="content", Digest realm="content", nonce="n0nce", qop="auth,auth-int")" }
                << QByteArray("Digest") << 0;
        QTest::newRow("digest after basic")
                << QString() << QByteArrayList{ R"(Basic realm="content")", digest } << QByteArray("Digest") << 0;
        QTest::newRow("basic") << QString() << QByteArrayList{ R"(Basic realm="content")" } << QByteArray("Basic") << 0;
        QTest::newRow("unknown scheme") << QString() << QByteArrayList{ R"(Bearer realm="content")" } << QByteArray()
                                        << serverError;
        QTest::newRow("no challenge") << QString() << QByteArrayList() << QByteArray() << serverError;
        QTest::newRow("proxy, digest") << "asks" << QByteArrayList{ digest } << QByteArray("Digest") << 0;
        QTest::newRow("proxy, unknown scheme") << "asks" << QByteArrayList{ "Negotiate" } << QByteArray()
                                               << proxyError;
        // Sent as Basic before the proxy asked, then in the scheme it asked for.
        QTest::newRow("proxy carrying credentials, digest")
                << "carries" << QByteArrayList{ digest } << QByteArray("Digest") << 0;
    }

    void challengeSchemes()
    {
        QFETCH(QString, proxy);
        QFETCH(QByteArrayList, challenges);
        QFETCH(QByteArray, scheme);
        QFETCH(int, error);
        const QByteArray credentialsHeader = proxy.isEmpty() ? "Authorization" : "Proxy-Authorization";
        const QByteArray basic = "Basic " + QByteArray("user:secret").toBase64();
        RawHttp::Peer peer([&](const QByteArray &head) {
            const QByteArray credentials = RawHttp::requestHeader(head, credentialsHeader);
            if ((scheme == "Basic" && credentials == basic)
                || (scheme == "Digest"
                    && RawHttp::digestMatches(credentials, "GET", "content", "n0nce", "user", "secret"))) {
                return RawHttp::sized(200, {}, "bee");
            }
            Headers headers;
            for (const QByteArray &challenge : challenges)
                headers.push_back({ proxy.isEmpty() ? "WWW-Authenticate" : "Proxy-Authenticate", challenge });
            return RawHttp::sized(proxy.isEmpty() ? 401 : 407, headers, "login");
        });
        HttpAccessManager manager;
        int asked = 0;
        const auto answer = [&](QAuthenticator *authenticator) {
            ++asked;
            QCOMPARE(authenticator->realm(), QString("content"));
            authenticator->setUser("user");
            authenticator->setPassword("secret");
        };
        connect(&manager, &QNetworkAccessManager::authenticationRequired, this,
                [&](QNetworkReply *, QAuthenticator *authenticator) { answer(authenticator); });
        connect(&manager, &QNetworkAccessManager::proxyAuthenticationRequired, this,
                [&](const QNetworkProxy &, QAuthenticator *authenticator) { answer(authenticator); });
        QUrl url = peer.url("/files/b.bin");
        if (!proxy.isEmpty()) {
            const bool carries = proxy == "carries";
            manager.setProxy(QNetworkProxy(QNetworkProxy::HttpProxy, "127.0.0.1", peer.serverPort(),
                                           carries ? "user" : QString(), carries ? "secret" : QString()));
            url = QUrl("http://files.invalid/files/b.bin");
        }
        std::unique_ptr<QNetworkReply> reply(manager.get(QNetworkRequest(url)));
        const QByteArray body = RawHttp::readToEnd(reply.get());

        QCOMPARE(int(reply->error()), error);
        QCOMPARE(asked, error || proxy == "carries" ? 0 : 1);
        QVERIFY(!peer.heads.isEmpty());
        if (proxy == "carries")
            QVERIFY(RawHttp::requestHeader(peer.heads.first(), credentialsHeader).startsWith("Basic "));
        for (const QByteArray &head : peer.heads.mid(proxy == "carries" ? 1 : 0)) {
            const QByteArray credentials = RawHttp::requestHeader(head, credentialsHeader);
            QVERIFY2(credentials.isEmpty() || credentials.startsWith(scheme + ' '), head.constData());
        }
        if (error) {
            QCOMPARE(peer.heads.size(), 1);
            QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(),
                     proxy.isEmpty() ? 401 : 407);
        } else {
            QCOMPARE(body, QByteArray("bee"));
            QVERIFY(RawHttp::requestHeader(peer.heads.last(), credentialsHeader).startsWith(scheme + ' '));
        }
    }

    // A proxy refusing CONNECT keeps its challenge between itself and
    // curl: curl answers it in its scheme with the slot's credentials.
    void tunnelChallenge_data()
    {
        QTest::addColumn<QByteArray>("challenge");
        QTest::addColumn<QByteArray>("scheme");
        QTest::newRow("basic") << QByteArray(R"(Basic realm="proxy")") << QByteArray("Basic");
        QTest::newRow("digest") << QByteArray(R"(Digest realm="proxy", nonce="n0nce", qop="auth")")
                                << QByteArray("Digest");
    }

    void tunnelChallenge()
    {
        QFETCH(QByteArray, challenge);
        QFETCH(QByteArray, scheme);
        const QByteArray basic = "Basic " + QByteArray("user:secret").toBase64();
        // A proxy that closes after refusing says so. Once the credentials
        // fit, the tunnel is refused all the same: the test ends here.
        RawHttp::Peer proxy([&](const QByteArray &head) {
            const QByteArray credentials = RawHttp::requestHeader(head, "Proxy-Authorization");
            if (credentials == basic
                || RawHttp::digestMatches(credentials, "CONNECT", "proxy", "n0nce", "user", "secret")) {
                return RawHttp::sized(403, {}, "no");
            }
            return RawHttp::sized(407, { { "Proxy-Authenticate", challenge }, { "Connection", "close" } },
                                  "proxy login");
        });
        HttpAccessManager manager;
        manager.setProxy(QNetworkProxy(QNetworkProxy::HttpProxy, "127.0.0.1", proxy.serverPort()));
        int asked = 0;
        connect(&manager, &QNetworkAccessManager::proxyAuthenticationRequired, this,
                [&](const QNetworkProxy &, QAuthenticator *authenticator) {
                    ++asked;
                    authenticator->setUser("user");
                    authenticator->setPassword("secret");
                });
        std::unique_ptr<QNetworkReply> reply(manager.get(QNetworkRequest(QUrl("https://files.invalid/files/b.bin"))));
        RawHttp::readToEnd(reply.get());
        QVERIFY(reply->isFinished());
        QCOMPARE(asked, 1);
        QVERIFY(!proxy.heads.isEmpty());
        for (const QByteArray &head : qAsConst(proxy.heads)) {
            QVERIFY2(head.startsWith("CONNECT files.invalid:443 "), head.constData());
            const QByteArray credentials = RawHttp::requestHeader(head, "Proxy-Authorization");
            QVERIFY2(credentials.isEmpty() || credentials.startsWith(scheme + ' '), head.constData());
        }
        QVERIFY(RawHttp::requestHeader(proxy.heads.last(), "Proxy-Authorization").startsWith(scheme + ' '));
        QVERIFY(reply->error() != QNetworkReply::NoError);
    }

    // The headers that identify the user or the machine go only to the
    // origin the request was made for, also when a redirect comes back to it.
    void originBoundHeaders_data()
    {
        QTest::addColumn<QByteArray>("chain");
        QTest::newRow("same origin") << QByteArray("AA");
        QTest::newRow("other port") << QByteArray("AB");
        QTest::newRow("other port and back") << QByteArray("ABA");
    }

    void originBoundHeaders()
    {
        QFETCH(QByteArray, chain);
        RawHttp::Peer a;
        RawHttp::Peer b;
        // "/hop/<i>" is answered by the peer chain[i]; it leads to the next one.
        const auto answer = [&](const QByteArray &head) {
            const int hop = targetOf(head).mid(5).toInt();
            if (hop + 1 >= chain.size())
                return RawHttp::sized(200, {}, "bee");
            const RawHttp::Peer &next = chain.at(hop + 1) == 'A' ? a : b;
            return RawHttp::sized(302, { { "Location", next.url(QString("/hop/%1").arg(hop + 1)).toEncoded() } },
                                  "moved");
        };
        a.setAnswer(answer);
        b.setAnswer(answer);
        const Headers bound = { { "Authorization", "Bearer t0ken" },
                                { "Proxy-Authorization", "Basic eDp5" },
                                { "Cookie", "session=1" },
                                { "Machine-Hash", "0123456789abcdef0123456789abcdef" } };
        HttpAccessManager manager;
        QNetworkRequest request(a.url("/hop/0"));
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
        for (const auto &header : bound)
            request.setRawHeader(header.first, header.second);
        request.setRawHeader("X-Other", "kept");
        std::unique_ptr<QNetworkReply> reply(manager.get(request));
        QCOMPARE(RawHttp::readToEnd(reply.get()), QByteArray("bee"));
        QCOMPARE(reply->error(), QNetworkReply::NoError);

        QCOMPARE(a.heads.size() + b.heads.size(), chain.size());
        QList<QByteArray> heads = a.heads + b.heads;
        std::sort(heads.begin(), heads.end(),
                  [](const QByteArray &x, const QByteArray &y) { return targetOf(x) < targetOf(y); });
        for (int hop = 0; hop < chain.size(); ++hop) {
            const QByteArray &head = heads.at(hop);
            QCOMPARE(targetOf(head), "/hop/" + QByteArray::number(hop));
            QCOMPARE(RawHttp::requestHeader(head, "X-Other"), QByteArray("kept"));
            for (const auto &header : bound) {
                QCOMPARE(RawHttp::requestHeader(head, header.first),
                         chain.at(hop) == 'A' ? header.second : QByteArray());
            }
        }
    }

    // A header that would break its line fails the request before anything
    // is sent.
    void invalidRequestHeaders_data()
    {
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<bool>("valid");
        QTest::newRow("CR LF in a value") << QByteArray("X-A") << QByteArray("1\r\nTransfer-Encoding : chunked")
                                          << false;
        QTest::newRow("LF in a value") << QByteArray("X-A") << QByteArray("1\nX-B: 2") << false;
        QTest::newRow("CR in a value") << QByteArray("X-A") << QByteArray("1\rX-B: 2") << false;
        QTest::newRow("NUL in a value") << QByteArray("X-A") << QByteArray("1\0X-B: 2", 8) << false;
        QTest::newRow("CR LF in a name") << QByteArray("X-A: 1\r\nTransfer-Encoding") << QByteArray("chunked")
                                         << false;
        QTest::newRow("space in a name") << QByteArray("Transfer-Encoding ") << QByteArray("chunked") << false;
        QTest::newRow("colon in a name") << QByteArray("X-A:B") << QByteArray("1") << false;
        QTest::newRow("spaces and tabs in a value") << QByteArray("X-A") << QByteArray("1 2\t3") << true;
    }

    void invalidRequestHeaders()
    {
        QFETCH(QByteArray, name);
        QFETCH(QByteArray, value);
        QFETCH(bool, valid);
        RawHttp::Peer peer([](const QByteArray &) { return RawHttp::sized(200, {}, "bee"); });
        HttpAccessManager manager;
        QNetworkRequest request(peer.url("/files/b.bin"));
        request.setRawHeader(name, value);
        std::unique_ptr<QNetworkReply> reply(manager.get(request));
        QSignalSpy errors(reply.get(), &QNetworkReply::errorOccurred);
        const QByteArray body = RawHttp::readToEnd(reply.get());
        if (valid) {
            QCOMPARE(reply->error(), QNetworkReply::NoError);
            QCOMPARE(RawHttp::requestHeader(peer.heads.value(0), name), value);
            return;
        }
        QCOMPARE(reply->error(), QNetworkReply::ProtocolInvalidOperationError);
        QCOMPARE(errors.size(), 1);
        QVERIFY(!reply->errorString().isEmpty());
        QVERIFY(body.isEmpty());
        QTest::qWait(50);
        QCOMPARE(peer.connections, 0);
    }

    // Lengths that do not parse or disagree are a protocol error, not a
    // success with a body the callers cannot check; equal ones are one.
    void contentLengths_data()
    {
        QTest::addColumn<Headers>("headers");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<qint64>("length"); // -1: a protocol error
        QTest::newRow("beyond 64 bits") << Headers{ { "Content-Length", "99999999999999999999" } }
                                        << QByteArray("abc") << qint64(-1);
        QTest::newRow("two that disagree") << Headers{ { "Content-Length", "10" }, { "Content-Length", "3" } }
                                           << QByteArray("abcdefghij") << qint64(-1);
        QTest::newRow("a list that disagrees") << Headers{ { "Content-Length", "3, 4" } } << QByteArray("abcd")
                                               << qint64(-1);
        QTest::newRow("digits and more") << Headers{ { "Content-Length", "3abc" } } << QByteArray("abc")
                                         << qint64(-1);
        // Chunks say where the body ends, the length says otherwise.
        QTest::newRow("chunked with a length")
                << Headers{ { "Transfer-Encoding", "chunked" }, { "Content-Length", "3" } }
                << QByteArray("5\r\nabcde\r\n0\r\n\r\n") << qint64(-1);
        QTest::newRow("a length with chunked last")
                << Headers{ { "content-length", "5" }, { "Transfer-Encoding", "Chunked" } }
                << QByteArray("5\r\nabcde\r\n0\r\n\r\n") << qint64(-1);
        QTest::newRow("two that agree") << Headers{ { "Content-Length", "3" }, { "Content-Length", "3" } }
                                        << QByteArray("abc") << qint64(3);
        QTest::newRow("a list that agrees") << Headers{ { "Content-Length", "3, 3" } } << QByteArray("abc")
                                            << qint64(3);
    }

    void contentLengths()
    {
        QFETCH(Headers, headers);
        QFETCH(QByteArray, body);
        QFETCH(qint64, length);
        RawHttp::Peer peer([&](const QByteArray &) { return RawHttp::answer(200, headers, body); });
        HttpAccessManager manager;
        std::unique_ptr<QNetworkReply> reply(manager.get(QNetworkRequest(peer.url("/files/a.bin"))));
        QSignalSpy errors(reply.get(), &QNetworkReply::errorOccurred);
        const QByteArray received = RawHttp::readToEnd(reply.get());
        if (length < 0) {
            QCOMPARE(reply->error(), QNetworkReply::ProtocolFailure);
            QCOMPARE(errors.size(), 1);
            QVERIFY(received.isEmpty());
            return;
        }
        QCOMPARE(reply->error(), QNetworkReply::NoError);
        QCOMPARE(received, body);
        QCOMPARE(reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(), length);
        QCOMPARE(reply->rawHeader("Content-Length"), QByteArray::number(length));
    }

    // The trailers of a chunked body change none of the headers the body
    // came with, and the headers are announced once.
    void trailers_data()
    {
        QTest::addColumn<int>("count");
        QTest::newRow("one that claims a header") << 1;
        QTest::newRow("thousands") << 5000;
    }

    void trailers()
    {
        QFETCH(int, count);
        QByteArray trailers = "Content-Type: application/evil\r\n";
        for (int i = 1; i < count; ++i)
            trailers += "X-" + shortName(i) + ": 1\r\n";
        const QByteArray body = "3\r\nbee\r\n0\r\n" + trailers + "\r\n";
        RawHttp::Peer peer([&](const QByteArray &) {
            return RawHttp::answer(200, { { "Content-Type", "text/plain" }, { "Transfer-Encoding", "chunked" } },
                                   body);
        });
        HttpAccessManager manager;
        std::unique_ptr<QNetworkReply> reply(manager.get(QNetworkRequest(peer.url("/files/b.bin"))));
        QSignalSpy changes(reply.get(), &QNetworkReply::metaDataChanged);
        QCOMPARE(RawHttp::readToEnd(reply.get()), QByteArray("bee"));
        QCOMPARE(reply->error(), QNetworkReply::NoError);
        QCOMPARE(changes.size(), 1);
        QCOMPARE(reply->rawHeaderPairs().size(), 2);
        QCOMPARE(reply->rawHeader("Content-Type"), QByteArray("text/plain"));
        QCOMPARE(reply->header(QNetworkRequest::ContentTypeHeader).toString(), QString("text/plain"));
    }

    // A body that only the connection's close ends is whole over TLS only
    // when the server ended TLS itself, not when the TCP connection was cut
    // under it; plain HTTP has no such end, and a length is an end anyway.
    void closeDelimitedBody_data()
    {
        QTest::addColumn<bool>("tls");
        QTest::addColumn<bool>("closeNotify");
        QTest::addColumn<bool>("sized");
        QTest::addColumn<int>("error");
        QTest::newRow("http") << false << false << false << 0;
        QTest::newRow("https, TLS ended") << true << true << false << 0;
        QTest::newRow("https, TCP cut") << true << false << false << int(QNetworkReply::RemoteHostClosedError);
        QTest::newRow("https, TCP cut after a length") << true << false << true << 0;
    }

    void closeDelimitedBody()
    {
        QFETCH(bool, tls);
        QFETCH(bool, closeNotify);
        QFETCH(bool, sized);
        QFETCH(int, error);
        const QByteArray body(500, 'x');
        RawHttp::Peer peer([&](const QByteArray &) {
            return sized ? RawHttp::sized(200, {}, body) : RawHttp::answer(200, {}, body);
        });
        if (tls)
            QVERIFY(peer.useTls(m_certificate, m_key, closeNotify));
        HttpAccessManager manager;
        std::unique_ptr<QNetworkReply> reply(manager.get(trusting(peer.url("/index.json"))));
        const QByteArray received = RawHttp::readToEnd(reply.get());
        QVERIFY(reply->isFinished());
        QCOMPARE(int(reply->error()), error);
        if (!error)
            QCOMPARE(received, body);
    }

    // Where curl gives up on an answer for a reason of its own, the reply
    // keeps its error code but says that reason, not a guess at another.
    void curlReasons_data()
    {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<int>("error");
        QTest::addColumn<QString>("reason");
        QTest::newRow("HTTP/0.9") << QByteArray("bee\r\n") << int(QNetworkReply::ProtocolUnknownError)
                                  << "HTTP/0.9";
        QTest::newRow("a header line of a megabyte")
                << "HTTP/1.1 200 OK\r\nX-Long: " + QByteArray(1 << 20, 'a') + "\r\n\r\nbee"
                << int(QNetworkReply::UnknownNetworkError) << "header line";
        QByteArray many = "HTTP/1.1 200 OK\r\n";
        for (int i = 0; i < 400; ++i)
            many += "X-" + shortName(i) + ": " + QByteArray(1000, 'a') + "\r\n";
        QTest::newRow("too many header bytes") << many + "\r\nbee" << int(QNetworkReply::RemoteHostClosedError)
                                               << "headers";
    }

    void curlReasons()
    {
        QFETCH(QByteArray, answer);
        QFETCH(int, error);
        QFETCH(QString, reason);
        RawHttp::Peer peer([&](const QByteArray &) { return answer; });
        HttpAccessManager manager;
        std::unique_ptr<QNetworkReply> reply(manager.get(QNetworkRequest(peer.url("/files/b.bin"))));
        RawHttp::readToEnd(reply.get());
        QVERIFY(reply->isFinished());
        QCOMPARE(int(reply->error()), error);
        QVERIFY2(reply->errorString().contains(reason, Qt::CaseInsensitive), qPrintable(reply->errorString()));
    }

    // Out of file descriptors, a request is refused as before, but says it
    // had no socket rather than that a server refused it.
    void socketsRunOut()
    {
        QTcpServer closed;
        QVERIFY(closed.listen(QHostAddress::LocalHost));
        const quint16 port = closed.serverPort();
        closed.close();
        HttpAccessManager manager;
        const QNetworkRequest request(QUrl(QString("http://127.0.0.1:%1/b.bin").arg(port)));
        // With a socket, the port refuses in the usual words.
        std::unique_ptr<QNetworkReply> refused(manager.get(request));
        RawHttp::readToEnd(refused.get());
        QCOMPARE(refused->error(), QNetworkReply::ConnectionRefusedError);
        QCOMPARE(refused->errorString(), QString("Connection refused"));
        rlimit before{};
        QCOMPARE(getrlimit(RLIMIT_NOFILE, &before), 0);
        // Every descriptor below a lowered limit taken, for the request only.
        const int devNull = ::open("/dev/null", O_RDONLY);
        QVERIFY(devNull >= 0);
        std::vector<int> taken{ devNull };
        int highest = 0;
        for (const QFileInfo &entry : QDir("/proc/self/fd").entryInfoList(QDir::Files | QDir::System))
            highest = qMax(highest, entry.fileName().toInt());
        rlimit lowered = before;
        lowered.rlim_cur = rlim_t(highest + 16);
        QCOMPARE(setrlimit(RLIMIT_NOFILE, &lowered), 0);
        for (int fd; (fd = ::dup(devNull)) >= 0;)
            taken.push_back(fd);
        std::unique_ptr<QNetworkReply> reply(manager.get(request));
        RawHttp::readToEnd(reply.get());
        for (const int fd : taken)
            ::close(fd);
        QCOMPARE(setrlimit(RLIMIT_NOFILE, &before), 0);
        QVERIFY(reply->isFinished());
        QCOMPARE(reply->error(), QNetworkReply::ConnectionRefusedError);
        QVERIFY2(reply->errorString().contains(qt_error_string(EMFILE)), qPrintable(reply->errorString()));
    }

    // Each reply reads its own Last-Modified, whatever the replies before it
    // on the same manager had: the same date, another, or none that parses.
    void lastModified()
    {
        const QList<QByteArray> dates{ "Sun, 06 Nov 1994 08:49:37 GMT", "Sun, 06 Nov 1994 08:49:37 GMT",
                                       "Tue, 15 Nov 1994 12:45:26 GMT", "not a date",
                                       "Sun, 06 Nov 1994 08:49:37 GMT", "not a date", "" };
        int next = 0;
        RawHttp::Peer peer([&](const QByteArray &) {
            const QByteArray date = dates.at(next++);
            return RawHttp::sized(200, date.isEmpty() ? Headers{} : Headers{ { "Last-Modified", date } }, "x");
        });
        HttpAccessManager manager;
        for (const QByteArray &date : dates) {
            std::unique_ptr<QNetworkReply> reply(manager.get(QNetworkRequest(peer.url("/dated"))));
            QCOMPARE(RawHttp::readToEnd(reply.get()), QByteArray("x"));
            const QDateTime expected = QDateTime::fromString(QString::fromLatin1(date), Qt::RFC2822Date);
            QCOMPARE(reply->header(QNetworkRequest::LastModifiedHeader).toDateTime(), expected);
            QCOMPARE(reply->header(QNetworkRequest::LastModifiedHeader).isValid(), expected.isValid());
            QCOMPARE(reply->rawHeader("Last-Modified"), date);
        }
    }

    // Tens of thousands of headers are read in one pass: repeated names
    // joined, the others each once. Sixteen such replies end well within
    // the usual wait, where a scan of the list per header took about three
    // seconds for each.
    void manyHeaders()
    {
        const int count = 30000;
        Headers headers;
        for (int i = 0; i < count; ++i)
            headers.push_back({ shortName(i), "1" });
        headers.push_back({ "X-Repeated", "a" });
        headers.push_back({ "Set-Cookie", "a=1" });
        headers.push_back({ "x-repeated", "b" });
        headers.push_back({ "Set-Cookie", "b=2" });
        const QByteArray answer = RawHttp::sized(200, headers, "bee");
        RawHttp::Peer peer([&](const QByteArray &) { return answer; });
        HttpAccessManager manager;
        const int replies = 16;
        std::vector<std::unique_ptr<QNetworkReply>> started;
        int done = 0;
        for (int i = 0; i < replies; ++i) {
            started.emplace_back(manager.get(QNetworkRequest(peer.url(QString("/many/%1").arg(i)))));
            connect(started.back().get(), &QNetworkReply::finished, this, [&done] { ++done; });
        }
        QTRY_COMPARE_WITH_TIMEOUT(done, replies, 30000);
        for (const auto &reply : started) {
            QCOMPARE(reply->error(), QNetworkReply::NoError);
            QCOMPARE(reply->readAll(), QByteArray("bee"));
            QCOMPARE(reply->rawHeaderList().size(), count + 3);
            QCOMPARE(reply->rawHeader(shortName(count - 1)), QByteArray("1"));
            QCOMPARE(reply->rawHeader("X-Repeated"), QByteArray("a, b"));
            QCOMPARE(reply->rawHeader("Set-Cookie"), QByteArray("a=1\nb=2"));
            QCOMPARE(reply->header(QNetworkRequest::SetCookieHeader).value<QList<QNetworkCookie>>().size(), 2);
            QCOMPARE(reply->header(QNetworkRequest::ContentLengthHeader).toInt(), 3);
        }
    }

    // A body curl decoded, through one coding or several, comes without
    // the coding and the length it was sent with.
    void stackedCodings_data()
    {
        const QByteArray data = QByteArray(5000, 'z') + "end";
        QTest::addColumn<Headers>("codings");
        QTest::addColumn<QByteArray>("sent");
        QTest::addColumn<bool>("decoded");
        QTest::newRow("gzip, gzip") << Headers{ { "Content-Encoding", "gzip, gzip" } }
                                    << RawHttp::gzip(RawHttp::gzip(data)) << true;
        QTest::newRow("gzip in two headers")
                << Headers{ { "Content-Encoding", "gzip" }, { "Content-Encoding", "GZIP" } }
                << RawHttp::gzip(RawHttp::gzip(data)) << true;
        QTest::newRow("gzip") << Headers{ { "Content-Encoding", "gzip" } } << RawHttp::gzip(data) << true;
        QTest::newRow("identity") << Headers{ { "Content-Encoding", "identity" } } << data << false;
    }

    // Only the codings asked for are undone; a body cut short in its coding
    // or broken in it is a protocol error, not a shorter file.
    void codings_data()
    {
        QTest::addColumn<Headers>("headers");
        QTest::addColumn<QByteArray>("sent");
        QTest::addColumn<QByteArray>("received"); // null: a protocol error
        QTest::addColumn<QString>("reason");
        const QByteArray data = QByteArray(5000, 'z') + "end";
        const QByteArray gzip = RawHttp::gzip(data);
        const Headers gzipped{ { "Content-Encoding", "gzip" } };
        const Headers deflated{ { "Content-Encoding", "deflate" } };
        const QByteArray zstd = QByteArray::fromHex("28b52ffd2003190000626565");
        QTest::newRow("deflate") << deflated << RawHttp::deflate(data, true) << data << QString();
        QTest::newRow("raw deflate") << deflated << RawHttp::deflate(data, false) << data << QString();
        QTest::newRow("x-gzip") << Headers{ { "Content-Encoding", "x-gzip" } } << gzip << data << QString();
        QTest::newRow("two gzip members") << gzipped << gzip + RawHttp::gzip("more") << data + "more" << QString();
        QTest::newRow("zstd, not asked for") << Headers{ { "Content-Encoding", "zstd" } } << zstd << zstd << QString();
        QTest::newRow("zstd over gzip") << Headers{ { "Content-Encoding", "gzip, zstd" } } << zstd << zstd
                                        << QString();
        QTest::newRow("gzip without its end") << gzipped << gzip.left(gzip.size() - 8) << QByteArray()
                                              << "gzip data ended early";
        QTest::newRow("deflate without its end") << deflated << RawHttp::deflate(data, true).left(20)
                                                 << QByteArray() << "deflate data ended early";
        QByteArray broken = gzip;
        broken[20] = char(broken.at(20) ^ 0x55);
        broken[21] = char(broken.at(21) ^ 0x55);
        QTest::newRow("broken gzip") << gzipped << broken << QByteArray() << "gzip data is broken";
        QTest::newRow("data after deflate's end") << deflated << RawHttp::deflate(data, true) + "junk"
                                                  << QByteArray() << "deflate data is broken";
        QTest::newRow("more codings than anyone applies")
                << Headers{ { "Content-Encoding", "gzip, gzip, gzip, gzip, gzip, gzip" } } << gzip << QByteArray()
                << "more than 5 content codings";
    }

    void codings()
    {
        QFETCH(Headers, headers);
        QFETCH(QByteArray, sent);
        QFETCH(QByteArray, received);
        QFETCH(QString, reason);
        QVERIFY(!sent.isEmpty());
        // No length: the end of the coded data is the only end there is.
        RawHttp::Peer peer([&](const QByteArray &) { return RawHttp::answer(200, headers, sent); });
        HttpAccessManager manager;
        std::unique_ptr<QNetworkReply> reply(manager.get(QNetworkRequest(peer.url("/files/a.bin"))));
        QSignalSpy errors(reply.get(), &QNetworkReply::errorOccurred);
        const QByteArray body = RawHttp::readToEnd(reply.get());
        QVERIFY(reply->isFinished());
        QCOMPARE(RawHttp::requestHeader(peer.heads.value(0), "Accept-Encoding"), QByteArray("gzip, deflate"));
        if (received.isNull()) {
            QCOMPARE(reply->error(), QNetworkReply::ProtocolFailure);
            QCOMPARE(errors.size(), 1);
            QVERIFY2(reply->errorString().contains(reason), qPrintable(reply->errorString()));
            return;
        }
        QCOMPARE(reply->error(), QNetworkReply::NoError);
        QCOMPARE(body, received);
        // A body left as it came keeps the coding it came in.
        QCOMPARE(reply->hasRawHeader("Content-Encoding"), received == sent);
    }

    // However far a body inflates, the engine holds no more than a few
    // blocks of it at once, and the reader gets all of it.
    void inflatingBodyHeldToAFewBlocks_data()
    {
        QTest::addColumn<QByteArray>("codings");
        QTest::addColumn<qint64>("readBuffer");
        QTest::newRow("gzip") << QByteArray("gzip") << qint64(0);
        QTest::newRow("deflate") << QByteArray("deflate") << qint64(0);
        QTest::newRow("gzip, gzip") << QByteArray("gzip, gzip") << qint64(0);
        QTest::newRow("gzip, small read buffer") << QByteArray("gzip") << qint64(16 * 1024);
    }

    void inflatingBodyHeldToAFewBlocks()
    {
        QFETCH(QByteArray, codings);
        QFETCH(qint64, readBuffer);
        const qint64 size = 16 << 20;
        QByteArray coded(int(size), '\0');
        for (const QByteArray &coding : codings.split(','))
            coded = coding.trimmed() == "gzip" ? RawHttp::gzip(coded) : RawHttp::deflate(coded, true);
        QVERIFY(!coded.isEmpty());
        RawHttp::Peer peer([&](const QByteArray &) {
            return RawHttp::sized(200, { { "Content-Encoding", codings } }, coded);
        });
        HttpAccessManager manager;
        std::unique_ptr<QNetworkReply> reply(manager.get(QNetworkRequest(peer.url("/files/zeros.bin"))));
        reply->setReadBufferSize(readBuffer);
        qint64 received = 0;
        bool zeros = true;
        QEventLoop loop;
        connect(reply.get(), &QNetworkReply::readyRead, &loop, [&] {
            const QByteArray block = HttpAccessManager::readBlock(reply.get(), 1 << 20);
            received += block.size();
            zeros = zeros && block.count('\0') == block.size();
        });
        connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
        QTimer::singleShot(60000, &loop, &QEventLoop::quit);
        loop.exec();
        QVERIFY(reply->isFinished());
        QCOMPARE(reply->error(), QNetworkReply::NoError);
        QCOMPARE(received, size);
        QVERIFY(zeros);
        QVERIFY2(manager.mostBytesQueued() <= 1 << 20, QByteArray::number(manager.mostBytesQueued()).constData());
    }

    // A reader that takes a little at a time, over TLS, gets the whole of
    // a body that inflates far: what waits in the TLS layer and in curl
    // while decoding is held comes out once the reader has made room.
    void slowReaderOverTls_data()
    {
        QTest::addColumn<QByteArray>("framing");
        QTest::addColumn<qint64>("readBuffer");
        for (const char *framing : { "length", "chunks", "close" }) {
            QTest::newRow(framing) << QByteArray(framing) << qint64(0);
            QTest::newRow(QByteArray(framing) + ", small read buffer") << QByteArray(framing) << qint64(16 * 1024);
        }
    }

    void slowReaderOverTls()
    {
        QFETCH(QByteArray, framing);
        QFETCH(qint64, readBuffer);
        QByteArray data(4 << 20, '\0');
        for (int i = 0; i < data.size(); i += 4093)
            data[i] = char(i / 4093);
        const QByteArray coded = RawHttp::gzip(data);
        QVERIFY(!coded.isEmpty());
        const Headers gzipped{ { "Content-Encoding", "gzip" } };
        RawHttp::Peer peer([&](const QByteArray &) {
            if (framing == "length")
                return RawHttp::sized(200, gzipped, coded);
            if (framing == "close")
                return RawHttp::answer(200, gzipped, coded);
            QByteArray chunks;
            for (int at = 0; at < coded.size(); at += 1000) {
                const QByteArray chunk = coded.mid(at, 1000);
                chunks += QByteArray::number(chunk.size(), 16) + "\r\n" + chunk + "\r\n";
            }
            return RawHttp::answer(200, gzipped + Headers{ { "Transfer-Encoding", "chunked" } }, chunks + "0\r\n\r\n");
        });
        QVERIFY(peer.useTls(m_certificate, m_key));
        HttpAccessManager manager;
        std::unique_ptr<QNetworkReply> reply(manager.get(trusting(peer.url("/files/zeros.bin"))));
        reply->setReadBufferSize(readBuffer);
        QByteArray received;
        QEventLoop loop;
        // A few KiB per turn of the event loop, until nothing waits.
        std::function<void()> step = [&] {
            received += reply->read(3000);
            if (reply->bytesAvailable() > 0)
                QTimer::singleShot(0, &loop, step);
        };
        connect(reply.get(), &QNetworkReply::readyRead, &loop, step);
        connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
        QTimer::singleShot(60000, &loop, &QEventLoop::quit);
        loop.exec();
        QVERIFY(reply->isFinished());
        received += reply->readAll();
        QCOMPARE(reply->error(), QNetworkReply::NoError);
        QCOMPARE(received.size(), data.size());
        QVERIFY(received == data);
    }

    void stackedCodings()
    {
        QFETCH(Headers, codings);
        QFETCH(QByteArray, sent);
        QFETCH(bool, decoded);
        QVERIFY(!sent.isEmpty());
        const QByteArray data = QByteArray(5000, 'z') + "end";
        RawHttp::Peer peer([&](const QByteArray &) { return RawHttp::sized(200, codings, sent); });
        HttpAccessManager manager;
        std::unique_ptr<QNetworkReply> reply(manager.get(QNetworkRequest(peer.url("/files/a.bin"))));
        QCOMPARE(RawHttp::readToEnd(reply.get()), data);
        QCOMPARE(reply->error(), QNetworkReply::NoError);
        QCOMPARE(reply->header(QNetworkRequest::ContentLengthHeader).isValid(), !decoded);
        QCOMPARE(reply->hasRawHeader("Content-Encoding"), !decoded);
        if (decoded)
            QCOMPARE(reply->attribute(QNetworkRequest::OriginalContentLengthAttribute).toLongLong(),
                     qint64(sent.size()));
    }

    // Error texts go to logs, boxes and reports: they name the URL, but
    // never the user name and password in it, nor those of a redirect's
    // target.
    void noCredentialsInErrors_data()
    {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<int>("error");
        QTest::addColumn<bool>("named"); // the text names the request's URL
        QTest::newRow("404") << RawHttp::sized(404, {}, "gone") << int(QNetworkReply::ContentNotFoundError) << true;
        QTest::newRow("500") << RawHttp::sized(500, {}, "down") << int(QNetworkReply::InternalServerError) << true;
        QTest::newRow("401, asked again")
                << RawHttp::sized(401, { { "WWW-Authenticate", R"(Basic realm="content")" } }, "no")
                << int(QNetworkReply::AuthenticationRequiredError) << false;
        QTest::newRow("invalid Content-Length") << RawHttp::answer(200, { { "Content-Length", "3abc" } }, "abc")
                                                << int(QNetworkReply::ProtocolFailure) << true;
        QTest::newRow("broken gzip") << RawHttp::sized(200, { { "Content-Encoding", "gzip" } }, "not gzip at all")
                                     << int(QNetworkReply::ProtocolFailure) << true;
        QTest::newRow("redirect to another scheme")
                << RawHttp::answer(302, { { "Location", "ftp://bob:r3dirPW@127.0.0.1/x" }, { "Content-Length", "0" } })
                << int(QNetworkReply::ProtocolUnknownError) << false;
    }

    void noCredentialsInErrors()
    {
        QFETCH(QByteArray, answer);
        QFETCH(int, error);
        QFETCH(bool, named);
        RawHttp::Peer peer([&](const QByteArray &) { return answer; });
        QUrl url = peer.url("/files/a.bin");
        url.setUserInfo("alice:s3cretPW");
        QNetworkRequest request(url);
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
        HttpAccessManager manager;
        std::unique_ptr<QNetworkReply> reply(manager.get(request));
        RawHttp::readToEnd(reply.get());
        QCOMPARE(int(reply->error()), error);
        const QString text = reply->errorString();
        QVERIFY(!text.isEmpty());
        if (named)
            QVERIFY2(text.contains(url.toString(QUrl::RemoveUserInfo)), qPrintable(text));
        for (const char *secret : { "alice", "s3cretPW", "bob", "r3dirPW" })
            QVERIFY2(!text.contains(QLatin1String(secret)), qPrintable(text));
    }

    // The one way every text hides a URL's user info: in each form a text
    // names it in, and, with the caller's shown text, the URL without its
    // user info as well; a text naming no such URL stays as it is.
    void hideUrl_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QUrl>("url");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QString>("hidden");
        const QUrl secret(QStringLiteral("https://al%69ce:s3cret@h.example/a%20b%2Fc?key1=k"));
        QTest::newRow("every form") << QStringLiteral("at https://alice:s3cret@h.example/a%20b%2Fc?key1=k, "
                                                      "https://alice:s3cret@h.example/a b/c?key1=k, "
                                                      "https://alice@h.example/a b%2Fc?key1=k")
                                    << secret << QString()
                                    << QStringLiteral("at https://h.example/a b%2Fc?key1=k, "
                                                      "https://h.example/a b%2Fc?key1=k, https://h.example/a b%2Fc?key1=k");
        QTest::newRow("shown by the caller")
                << QStringLiteral("at https://alice:s3cret@h.example/a b%2Fc?key1=k and https://h.example/a%20b%2Fc?key1=k")
                << secret << QStringLiteral("https://h.example/a b%2Fc")
                << QStringLiteral("at https://h.example/a b%2Fc and https://h.example/a b%2Fc");
        QTest::newRow("no user info") << QStringLiteral("at http://h.example/a%20b") << QUrl("http://h.example/a%20b")
                                      << QString() << QStringLiteral("at http://h.example/a%20b");
        QTest::newRow("no URL") << QStringLiteral("refused") << QUrl() << QStringLiteral("x")
                                << QStringLiteral("refused");
    }

    void hideUrl()
    {
        QFETCH(QString, text);
        QFETCH(QUrl, url);
        QFETCH(QString, shown);
        QFETCH(QString, hidden);
        QCOMPARE(HttpAccessManager::hideUrl(text, url, shown), hidden);
    }
};

ORVAN_TEST_MAIN(TestHttpAnswers)
#include "tst_httpanswers.moc"
