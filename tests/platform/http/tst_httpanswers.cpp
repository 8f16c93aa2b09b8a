#include "common/orvantest.h"
#include "platform/http/rawhttppeer.h"

#include "http/httpaccessmanager.h"

#include <QAuthenticator>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QSignalSpy>

#include <algorithm>
#include <memory>

namespace {

using RawHttp::Headers;

// The request target of a head ("GET /hop/1 HTTP/1.1").
QByteArray targetOf(const QByteArray &head)
{
    return head.left(head.indexOf('\r')).split(' ').value(1);
}

} // namespace

// The curl-driven manager against a loopback peer whose answers are written
// byte for byte: how credentials are answered and kept to their server,
// which request headers go out, and how unusual answer headers are read.
class TestHttpAnswers : public QObject
{
    Q_OBJECT

private slots:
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
};

ORVAN_TEST_MAIN(TestHttpAnswers)
#include "tst_httpanswers.moc"
