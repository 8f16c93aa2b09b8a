/*
 * Drives HttpAccessManager against servers on the loopback interface and judges it through the
 * ordinary QNetworkReply interface: error code, attributes, headers, body and the number of times
 * signals fire. Two shared servers, one plain and one with TLS, are started once and serve the
 * same folder; faults set on the plain one are cleared before every test row. Tests that count
 * connections or dictate an answer start a small server of their own, which lives in the test's
 * thread and moves only when events are processed, so waiting goes through finish(), signal spies
 * or the QTRY macros. Data functions carry the expected outcome of each row, and the test function
 * of the same name fetches and checks it.
 */
#include "common/orvantest.h"
#include "common/testcertificate.h"
#include "src/downloadfixture.h"

#include "http/httpaccessmanager.h"

#include <QAuthenticator>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QSocketNotifier>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>

#include <atomic>
#include <functional>
#include <memory>

namespace {

// An HTTP/1.1 server in the test's thread that keeps connections open and
// counts them: every request is answered "hello".
class KeepAliveServer : public QTcpServer
{
public:
    // Requests are cut out of the byte stream at the blank line that ends a head. A head that
    // arrives in pieces waits in buffers for the rest, and several heads in one read are each
    // answered in turn. A request with a body would be misread, so only bodiless requests such as
    // GET may come here.
    KeepAliveServer()
    {
        connect(this, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = nextPendingConnection()) {
                ++connections;
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    // The first bytes from a socket create its entry in buffers, so a connection
                    // that has sent nothing is counted in connections but has no entry.
                    buffers[socket] += socket->readAll();
                    QByteArray &pending = buffers[socket];
                    int end;
                    // With the blank line at offset 40, the first 44 bytes go, which is the head
                    // and its four separator bytes. What follows is then searched again until no
                    // complete head is left and indexOf() gives -1.
                    while ((end = pending.indexOf("\r\n\r\n")) >= 0) {
                        pending.remove(0, end + 4);
                        ++requests;
                        // The explicit length tells the client where the body ends, so the
                        // connection need not be closed and can carry the next request.
                        socket->write("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello");
                    }
                });
            }
        });
        // No port is named, so the system picks a free one and url() asks for it afterwards. The
        // result is not looked at here; the tests check isListening() before they go on.
        listen(QHostAddress::LocalHost);
    }
    QUrl url(int i) const { return QUrl(QStringLiteral("http://127.0.0.1:%1/f%2").arg(serverPort()).arg(i)); }

    int connections = 0;
    int requests = 0;
    // Bytes received but not yet part of a complete head, by connection. Entries are not removed,
    // and the sockets stay children of the server after a disconnect, so a key can still be used
    // as a socket for as long as the server lives.
    QHash<QTcpSocket *, QByteArray> buffers;
};

// Waits for the reply's end; the body read as it came.
QByteArray finish(QNetworkReply *reply)
{
    QByteArray body;
    // Reading as the data comes keeps room in the reply's buffer, so a reply with a limited buffer
    // is not held up here.
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [reply, &body] { body += reply->readAll(); });
    QSignalSpy finished(reply, &QNetworkReply::finished);
    // A reply that has already ended emits no second finished(), and waiting for one would cost
    // the full 30 seconds. After a time-out the bytes so far are returned, so callers check the
    // reply's error beside the body.
    if (!reply->isFinished())
        finished.wait(30000);
    // Picks up what was buffered before the slot was connected or came without a further
    // readyRead().
    body += reply->readAll();
    return body;
}

// The manager's first request to the server, answered: the server's end of
// the one connection it came on, null when it did not come so.
QTcpSocket *answeredOnOneConnection(KeepAliveServer &server, HttpAccessManager &manager)
{
    // The reply is deleted when this function returns, which leaves the manager with an idle
    // connection for the caller's next request.
    const std::unique_ptr<QNetworkReply> first(manager.get(QNetworkRequest(server.url(0))));
    // Exactly one entry is demanded, not at least one: with two connections, the first key of the
    // hash could be either of them.
    if (finish(first.get()) != "hello" || server.buffers.size() != 1)
        return nullptr;
    return server.buffers.keys().constFirst();
}

// Counts the times a socket notifier of the manager's wakes the event loop.
class EngineWakeUps : public QObject
{
public:
    // A filter on the application object sees the events of all objects in the main thread, so the
    // notifiers need not be known beforehand. Counting starts here; wake-ups from before the
    // construction are not included. The filter is removed with this object.
    explicit EngineWakeUps(const QObject *manager)
        : m_manager(manager)
    {
        QCoreApplication::instance()->installEventFilter(this);
    }

    int count = 0;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::SockAct && qobject_cast<QSocketNotifier *>(watched)) {
            // The notifier may sit at any depth below the manager, so the whole chain of parents
            // is walked. Notifiers of the test's own servers have other ancestors and are not
            // counted.
            for (const QObject *owner = watched->parent(); owner; owner = owner->parent()) {
                if (owner == m_manager) {
                    ++count;
                    break;
                }
            }
        }
        // The event is passed on in every case: the count must not change how the manager reacts
        // to its sockets.
        return false;
    }

private:
    // Serves only for comparing addresses and is not dereferenced.
    const QObject *m_manager;
};

// An HTTP/1.1 server in the test's thread whose answers the test writes:
// the handler gets each request's head (request line and header lines).
class ScriptedServer : public QTcpServer
{
public:
    using Handler = std::function<void(QTcpSocket *, const QByteArray &)>;

    // Hands on at most one head per readyRead(): what follows it is kept until more bytes arrive.
    // A client must therefore wait for its answer before it sends another request on the same
    // connection.
    explicit ScriptedServer(Handler handler)
        : m_handler(std::move(handler))
    {
        connect(this, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = nextPendingConnection()) {
                // Unlike the sockets of KeepAliveServer, these delete themselves once
                // disconnected, so a handler must not keep the pointer beyond the connection.
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    // The unfinished head is stored as a property of the socket, so it goes away
                    // with the connection. Before the first bytes the property is unset and reads
                    // as an empty array.
                    const QByteArray pending = socket->property("pending").toByteArray() + socket->readAll();
                    const int end = pending.indexOf("\r\n\r\n");
                    // With the blank line at offset 20, the handler gets bytes 0 to 19 and the
                    // rest from byte 24 is stored. That is done before the handler runs, so the
                    // stored state is already right whatever the handler does with the socket.
                    socket->setProperty("pending", end < 0 ? pending : pending.mid(end + 4));
                    if (end >= 0)
                        m_handler(socket, pending.left(end));
                });
            }
        });
        listen(QHostAddress::LocalHost);
    }
    QUrl url(const QString &path) const
    {
        return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(serverPort()).arg(path));
    }

private:
    Handler m_handler;
};

// Writes the block again and again for as long as the client reads.
void sendEndlessly(QTcpSocket *socket, const QByteArray &block)
{
    // Tops the socket's queue up to four blocks, 256 KiB for blocks of 64 KiB. The limit keeps
    // memory bounded when the client stops reading, since no bytesWritten() comes then and nothing
    // is added. The block is captured by value because the slot outlives this call.
    const auto more = [socket, block] {
        while (socket->bytesToWrite() < 4 * block.size())
            socket->write(block);
    };
    QObject::connect(socket, &QTcpSocket::bytesWritten, socket, more);
    // The first filling has to be done by hand: bytesWritten() fires only after something was
    // written.
    more();
}

// A TLS server whose first connection presents its certificate, which curl
// refuses; the later ones (the manager's own look at the certificate) are
// accepted and never answered.
class StallingTlsServer : public QTcpServer
{
public:
    // Reads the PEM files that the certificate helper left behind. value(0) gives a null
    // certificate when the file holds none, and the key stays null when its file cannot be opened.
    StallingTlsServer(const QString &certificate, const QString &key)
        : m_certificate(QSslCertificate::fromPath(certificate).value(0))
    {
        QFile file(key);
        if (file.open(QIODevice::ReadOnly))
            m_key = QSslKey(&file, QSsl::Rsa);
        listen(QHostAddress::LocalHost);
    }
    QUrl url() const { return QUrl(QStringLiteral("https://127.0.0.1:%1/f").arg(serverPort())); }

    // Raised as soon as a connection is accepted, before any handshake, so a test can wait for 2
    // to know that the manager's second look has begun.
    int connections = 0;

protected:
    void incomingConnection(qintptr descriptor) override
    {
        // The held socket takes over the descriptor and keeps the connection open, but no one
        // reads from it or answers. The client's handshake therefore neither succeeds nor fails
        // and can end only from the client's side.
        if (++connections > 1) {
            auto *held = new QTcpSocket(this);
            held->setSocketDescriptor(descriptor);
            return;
        }
        auto *socket = new QSslSocket(this);
        socket->setSocketDescriptor(descriptor);
        socket->setLocalCertificate(m_certificate);
        socket->setPrivateKey(m_key);
        // Only starts the handshake; the rest of it runs in the event loop, so the test must keep
        // processing events for curl to get the certificate.
        socket->startServerEncryption();
    }

private:
    QSslCertificate m_certificate;
    QSslKey m_key;
};

} // namespace

// The curl-driven manager against real loopback servers: what a reply
// reports for good and bad answers, redirects, credentials for servers and
// proxies, TLS, time-outs, back-pressure and connection reuse.
class TestHttpAccessManager : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    // Both servers use one root, so a file written there is reachable over http and https alike.
    // The folder is declared ahead of them because their initializers need its path, and because
    // members are destroyed in reverse, so the servers go before the folder does.
    FaultyContentServer m_server{ m_dir.filePath("root") };
    FaultyContentServer m_tls{ m_dir.filePath("root") };
    // 300003 bytes. The different ending means that a body cut short or run together does not pass
    // for the whole one.
    const QByteArray m_data = QByteArray(300000, 'd') + "end";

private slots:
    void initTestCase()
    {
        // Lets signal spies record the reply pointer that the manager's signals carry as an
        // argument.
        qRegisterMetaType<QNetworkReply *>();
        OrvanTest::writeFile(m_dir.filePath("root/files/a.bin"), m_data);
        OrvanTest::writeFile(m_dir.filePath("root/files/b.bin"), "bee");
        // These credentials are the ones serverCredentials() answers with; the two places must
        // agree.
        QVERIFY(m_server.start({ "--auth", "user:secret" }));
        // The call leaves untrusted.pem and untrusted.key in m_dir, which later tests open by
        // those names. An empty list means that no certificate could be made.
        const QStringList tls = untrustedCertificateArguments(m_dir.path());
        QVERIFY(!tls.isEmpty());
        QVERIFY(m_tls.start(tls));
    }

    // Runs before every row of every test, so a fault set by one row of outcome() cannot reach the
    // next.
    void init() { m_server.setFaults({}); }

    void outcome_data()
    {
        // The error column holds the QNetworkReply code as a number, 0 for none. A status of 0
        // means that no answer came. wholeBody is true only when the body equals m_data, so it is
        // false for error pages and for a body left in its coded form; lengthHeader tells whether
        // the reply reports a Content-Length.
        QTest::addColumn<QString>("path");
        QTest::addColumn<QJsonObject>("fault");
        QTest::addColumn<QByteArray>("acceptEncoding");
        QTest::addColumn<int>("error");
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("wholeBody");
        QTest::addColumn<bool>("lengthHeader");
        QTest::newRow("ok") << "/files/a.bin" << QJsonObject() << QByteArray() << 0 << 200 << true << true;
        // Asked for by the manager, the coding is undone and the length of
        // the coded body is not the body's.
        QTest::newRow("gzip decoded") << "/files/a.bin" << QJsonObject{ { "mode", "gzip" } } << QByteArray() << 0
                                      << 200 << true << false;
        // Asked for by the caller, the body stays as it came.
        QTest::newRow("gzip kept") << "/files/a.bin" << QJsonObject{ { "mode", "gzip" } } << QByteArray("gzip")
                                   << 0 << 200 << false << true;
        QTest::newRow("404") << "/files/missing" << QJsonObject() << QByteArray()
                             << int(QNetworkReply::ContentNotFoundError) << 404 << false << true;
        QTest::newRow("403") << "/files/a.bin" << QJsonObject{ { "mode", "status" }, { "code", 403 } }
                             << QByteArray() << int(QNetworkReply::ContentAccessDenied) << 403 << false << true;
        QTest::newRow("500") << "/files/a.bin" << QJsonObject{ { "mode", "status" }, { "code", 500 } }
                             << QByteArray() << int(QNetworkReply::InternalServerError) << 500 << false << true;
        // The head arrived intact before the connection broke, so status and length stay readable
        // although the reply fails.
        QTest::newRow("cut short") << "/files/a.bin" << QJsonObject{ { "mode", "cut" } } << QByteArray()
                                   << int(QNetworkReply::RemoteHostClosedError) << 200 << false << true;
        // The path is only a marker here: outcome() replaces the whole address by one on port 1,
        // where no server of the test listens.
        QTest::newRow("refused") << "refused" << QJsonObject() << QByteArray()
                                 << int(QNetworkReply::ConnectionRefusedError) << 0 << false << false;
        // Not followed under the manager's manual policy: the answer is the reply's.
        QTest::newRow("redirect, manual") << "/redirect?to=/files/b.bin" << QJsonObject() << QByteArray() << 0
                                          << 302 << false << true;
    }

    void outcome()
    {
        QFETCH(QString, path);
        QFETCH(QJsonObject, fault);
        QFETCH(QByteArray, acceptEncoding);
        QFETCH(int, error);
        QFETCH(int, status);
        QFETCH(bool, wholeBody);
        QFETCH(bool, lengthHeader);
        if (!fault.isEmpty())
            m_server.setFaults({ { path, fault } });
        HttpAccessManager manager;
        QNetworkRequest request(path == "refused" ? QUrl("http://127.0.0.1:1/files/a.bin") : m_server.url(path));
        // Set only when the row asks for it, because a caller's own Accept-Encoding is what turns
        // the manager's decoding off: the same gzip answer then has to come through coded and with
        // its length.
        if (!acceptEncoding.isEmpty())
            request.setRawHeader("Accept-Encoding", acceptEncoding);
        QSignalSpy managerFinished(&manager, &QNetworkAccessManager::finished);
        std::unique_ptr<QNetworkReply> reply(manager.get(request));
        // Attached after get(), so it relies on errors being reported from the event loop and not
        // from within get(), also for a refused connection.
        QSignalSpy errors(reply.get(), &QNetworkReply::errorOccurred);
        const QByteArray body = finish(reply.get());

        QVERIFY(reply->isFinished());
        QCOMPARE(int(reply->error()), error);
        // A failure is reported exactly once and a success not at all. For the 404 row error is
        // 203, so one signal is expected; for "ok" it is 0, so none.
        QCOMPARE(errors.size(), error ? 1 : 0);
        QCOMPARE(managerFinished.size(), 1);
        // An attribute that was never set converts to 0, which is what the refused row expects.
        QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), status);
        QCOMPARE(body == m_data, wholeBody);
        QCOMPARE(reply->header(QNetworkRequest::ContentLengthHeader).isValid(), lengthHeader);
        if (error)
            QVERIFY(!reply->errorString().isEmpty());
        if (status == 302) {
            QCOMPARE(reply->attribute(QNetworkRequest::RedirectionTargetAttribute).toUrl().path(),
                     QString("/files/b.bin"));
            // No test declared ahead of this one asks for b.bin, so a count of zero shows that the
            // target was left alone. A new test that fetches it belongs after this one, or must
            // clear the requests.
            QCOMPARE(m_server.requestCount("/files/b.bin"), 0);
        }
        if (status == 404)
            QVERIFY(reply->errorString().contains("server replied"));
    }

    void redirects_data()
    {
        // The body column matters only in rows whose error is 0; redirects() does not compare it
        // for a reply that failed.
        QTest::addColumn<QUrl>("url");
        QTest::addColumn<int>("policy");
        QTest::addColumn<int>("error");
        QTest::addColumn<QByteArray>("body");
        const int noLessSafe = QNetworkRequest::NoLessSafeRedirectPolicy;
        // Together with the next row this brackets the limit of 10 set in redirects(): the tenth
        // redirect is still followed, the eleventh ends the reply.
        QTest::newRow("ten hops") << m_server.url("/hops/10/files/b.bin") << noLessSafe << 0 << QByteArray("bee");
        QTest::newRow("eleven hops") << m_server.url("/hops/11/files/b.bin") << noLessSafe
                                     << int(QNetworkReply::TooManyRedirectsError) << QByteArray();
        QTest::newRow("relative") << m_server.url("/redirect-relative?to=files/b.bin") << noLessSafe << 0
                                  << QByteArray("bee");
        QTest::newRow("https to http") << QUrl(m_tls.url("/redirect-to").toString() + "?url="
                                               + m_server.url("/files/b.bin").toString())
                                       << noLessSafe << int(QNetworkReply::InsecureRedirectError) << QByteArray();
        // An origin is scheme, host and port together. The step from http to https would pass the
        // no-less-safe policy, so it is the stricter policy of this row that refuses it.
        QTest::newRow("same origin, other port")
                << QUrl(m_server.url("/redirect-to").toString() + "?url=" + m_tls.url("/files/b.bin").toString())
                << int(QNetworkRequest::SameOriginRedirectPolicy) << int(QNetworkReply::InsecureRedirectError)
                << QByteArray();
    }

    void redirects()
    {
        QFETCH(QUrl, url);
        QFETCH(int, policy);
        QFETCH(int, error);
        QFETCH(QByteArray, body);
        HttpAccessManager manager;
        // The https server's certificate is trusted for this test.
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        // Without this the https row would fail on the certificate and never reach the redirect it
        // is about.
        tls.addCaCertificates(QSslCertificate::fromPath(m_dir.filePath("untrusted.pem")));
        QNetworkRequest request(url);
        request.setSslConfiguration(tls);
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, policy);
        request.setMaximumRedirectsAllowed(10);
        std::unique_ptr<QNetworkReply> reply(manager.get(request));
        // Followed redirects are announced by this signal; for the successful rows at least one is
        // required, however many hops there were.
        QSignalSpy redirected(reply.get(), &QNetworkReply::redirected);
        const QByteArray received = finish(reply.get());
        QCOMPARE(int(reply->error()), error);
        if (error == 0) {
            QCOMPARE(received, body);
            // After redirects url() names the address that answered last, not the one that was
            // asked for.
            QVERIFY(reply->url().path().endsWith("/files/b.bin"));
            QVERIFY(!redirected.isEmpty());
        }
    }

    void serverCredentials_data()
    {
        QTest::addColumn<QString>("user");
        QTest::addColumn<int>("error");
        QTest::newRow("given") << "user" << 0;
        QTest::newRow("none") << QString() << int(QNetworkReply::AuthenticationRequiredError);
    }

    void serverCredentials()
    {
        QFETCH(QString, user);
        QFETCH(int, error);
        HttpAccessManager manager;
        int asked = 0;
        // The slot runs while the manager waits for the answer, so the credentials must be filled
        // in before it returns. Leaving the authenticator untouched declines the challenge.
        connect(&manager, &QNetworkAccessManager::authenticationRequired, this,
                [&](QNetworkReply *, QAuthenticator *authenticator) {
                    ++asked;
                    QCOMPARE(authenticator->realm(), QString("content"));
                    if (!user.isEmpty()) {
                        authenticator->setUser(user);
                        authenticator->setPassword("secret");
                    }
                });
        // Both requests go through one manager, so the second shows what it remembers. With
        // credentials given, the slot runs once for the two; a declined challenge is not
        // remembered, so it runs once for each, twice in all.
        for (int i = 0; i < 2; ++i) {
            std::unique_ptr<QNetworkReply> reply(manager.get(QNetworkRequest(m_server.url("/auth/files/b.bin"))));
            const QByteArray body = finish(reply.get());
            QCOMPARE(int(reply->error()), error);
            // For a declined challenge the body is compared with itself: the wording of the
            // server's error page is left open.
            QCOMPARE(body, error ? body : QByteArray("bee"));
            if (error)
                QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 401);
        }
        // Credentials once given are used again without asking.
        QCOMPARE(asked, error ? 2 : 1);
    }

    void proxyCredentials_data()
    {
        QTest::addColumn<bool>("answer");
        QTest::newRow("answered") << true;
        QTest::newRow("unanswered") << false;
    }

    void proxyCredentials()
    {
        QFETCH(bool, answer);
        // Requests of earlier tests are dropped so that the count of zero further down speaks of
        // this test alone.
        m_server.clearRequests();
        ContentServer proxy;
        QVERIFY(proxy.start(m_dir.filePath("root"), { "--proxy-auth", "pu:pp" }));
        HttpAccessManager manager;
        // The port is checked again in the slot, which shows that the proxy named to the caller is
        // the one set here.
        manager.setProxy(QNetworkProxy(QNetworkProxy::HttpProxy, "127.0.0.1", quint16(proxy.port())));
        int asked = 0;
        connect(&manager, &QNetworkAccessManager::proxyAuthenticationRequired, this,
                [&](const QNetworkProxy &asking, QAuthenticator *authenticator) {
                    ++asked;
                    QCOMPARE(asking.port(), quint16(proxy.port()));
                    QCOMPARE(authenticator->realm(), QString("proxy"));
                    if (answer) {
                        authenticator->setUser("pu");
                        authenticator->setPassword("pp");
                    }
                });
        // Any host: the proxy serves its own folder.
        const QUrl url("http://files.invalid/files/b.bin");
        // The name ends in .invalid, which is reserved and does not resolve, so the body can come
        // only by way of the proxy. As with a server, answered credentials are asked for once and
        // declined ones at each request.
        for (int i = 0; i < 2; ++i) {
            std::unique_ptr<QNetworkReply> reply(manager.get(QNetworkRequest(url)));
            const QByteArray body = finish(reply.get());
            QCOMPARE(int(reply->error()), answer ? 0 : int(QNetworkReply::ProxyAuthenticationRequiredError));
            if (answer)
                QCOMPARE(body, QByteArray("bee"));
        }
        QCOMPARE(asked, answer ? 1 : 2);
        QCOMPARE(m_server.requestCount("/files/b.bin"), 0);

        // Credentials the proxy itself carries are sent unasked.
        HttpAccessManager carried;
        // A new manager, because the one above may still remember the credentials it was given. No
        // slot is connected to this one, so the body arrives only if user and password are taken
        // from the proxy object.
        carried.setProxy(QNetworkProxy(QNetworkProxy::HttpProxy, "127.0.0.1", quint16(proxy.port()), "pu", "pp"));
        std::unique_ptr<QNetworkReply> reply(carried.get(QNetworkRequest(url)));
        QCOMPARE(finish(reply.get()), QByteArray("bee"));
    }

    // Answers the manager reads for itself that never end: a challenge
    // nobody answers is the reply's from its first byte (the reader stops
    // it), one answered and a redirect go on to the next request.
    void endlessBodyOfItsOwn_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("answer");
        QTest::addColumn<int>("error");
        QTest::addColumn<QByteArray>("body");
        // The cancel expected here is the test's own: its reader aborts after enough of the body
        // has come. The manager is not expected to end the reply by itself.
        QTest::newRow("challenge declined") << "/auth" << false << int(QNetworkReply::OperationCanceledError)
                                            << QByteArray();
        // Only "ok" may arrive. A single byte of the challenge's endless body in the reply would
        // make the comparison fail.
        QTest::newRow("challenge answered") << "/auth" << true << 0 << QByteArray("ok");
        QTest::newRow("redirect") << "/redirect" << false << 0 << QByteArray("ok");
        // A short one declined ends as it always did.
        QTest::newRow("short challenge declined") << "/auth-short" << false
                                                  << int(QNetworkReply::AuthenticationRequiredError)
                                                  << QByteArray("nope!");
    }

    void endlessBodyOfItsOwn()
    {
        QFETCH(QString, path);
        QFETCH(bool, answer);
        QFETCH(int, error);
        QFETCH(QByteArray, body);
        const QByteArray block(64 * 1024, 'z');
        // The request line "GET /auth HTTP/1.1" split at blanks gives "/auth" as its second part.
        // The Authorization header is looked for first, so a repeated request to /auth that
        // carries credentials gets its answer instead of a new challenge.
        ScriptedServer server([&](QTcpSocket *socket, const QByteArray &head) {
            const QByteArray target = head.split(' ').value(1);
            if (head.contains("\r\nAuthorization: ") || target == "/ok") {
                socket->write("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
            } else if (target == "/auth-short") {
                socket->write("HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"x\"\r\n"
                              "Content-Length: 5\r\n\r\nnope!");
            } else if (target == "/auth") {
                // There is no Content-Length, so the body would end only with the connection. A
                // manager that waited for its end before repeating the request would wait forever.
                socket->write("HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"x\"\r\n\r\n");
                sendEndlessly(socket, block);
            } else {
                socket->write("HTTP/1.1 302 Found\r\nLocation: /ok\r\n\r\n");
                sendEndlessly(socket, block);
            }
        });
        QVERIFY(server.isListening());
        HttpAccessManager manager;
        manager.setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
        int asked = 0;
        connect(&manager, &QNetworkAccessManager::authenticationRequired, this,
                [&](QNetworkReply *, QAuthenticator *authenticator) {
                    ++asked;
                    if (answer) {
                        authenticator->setUser("user");
                        authenticator->setPassword("secret");
                    }
                });
        std::unique_ptr<QNetworkReply> reply(manager.get(QNetworkRequest(server.url(path))));
        QByteArray received;
        int statusWhileReading = 0;
        // The status is read inside the slot to show that it is known while the body is still
        // arriving. The reader stops once more than four blocks, 262144 bytes, have come, which
        // the two-byte and five-byte bodies of the other rows do not approach.
        connect(reply.get(), &QNetworkReply::readyRead, this, [&] {
            statusWhileReading = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            received += reply->readAll();
            if (received.size() > 4 * block.size())
                reply->abort();
        });
        QSignalSpy finished(reply.get(), &QNetworkReply::finished);
        QVERIFY(finished.wait(30000));
        QCOMPARE(int(reply->error()), error);
        // Both "/auth" and "/auth-short" begin this way and ask exactly once; the redirect row
        // asks for nothing.
        QCOMPARE(asked, path.startsWith("/auth") ? 1 : 0);
        if (error == int(QNetworkReply::OperationCanceledError)) {
            QCOMPARE(statusWhileReading, 401);
            QVERIFY(received.startsWith(block));
        } else {
            // Bytes that came with the end and had no readyRead() of their own are added before
            // the comparison.
            QCOMPARE(received + reply->readAll(), body);
        }
        if (error == int(QNetworkReply::AuthenticationRequiredError)) {
            QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 401);
            QCOMPARE(reply->errorString(), QString("Host requires authentication"));
        }
    }

    void untrustedCertificate_data()
    {
        QTest::addColumn<bool>("ignore");
        QTest::newRow("refused") << false;
        QTest::newRow("ignored") << true;
    }

    void untrustedCertificate()
    {
        QFETCH(bool, ignore);
        HttpAccessManager manager;
        QList<QSslError> seen;
        QSignalSpy managerErrors(&manager, &QNetworkAccessManager::sslErrors);
        std::unique_ptr<QNetworkReply> reply(manager.get(QNetworkRequest(m_tls.url("/files/a.bin"))));
        // Ignoring works as a decision made during the signal: when the slot returns without it,
        // the reply fails.
        connect(reply.get(), &QNetworkReply::sslErrors, this, [&](const QList<QSslError> &errors) {
            seen = errors;
            if (ignore)
                reply->ignoreSslErrors();
        });
        const QByteArray body = finish(reply.get());
        QVERIFY(!seen.isEmpty());
        // The error has to show at the manager as well as at the reply, and once only, for callers
        // that listen to either.
        QCOMPARE(managerErrors.size(), 1);
        const QSslCertificate served = QSslCertificate::fromPath(m_dir.filePath("untrusted.pem")).value(0);
        QCOMPARE(seen.first().certificate(), served);
        QCOMPARE(reply->sslConfiguration().peerCertificate(), served);
        if (ignore) {
            QCOMPARE(reply->error(), QNetworkReply::NoError);
            QCOMPARE(body, m_data);
        } else {
            // A refusal must leave no body behind, as nothing received over an unverified
            // connection may reach the reader.
            QCOMPARE(reply->error(), QNetworkReply::SslHandshakeFailedError);
            QVERIFY(body.isEmpty());
        }
    }

    // Certificate errors ignored for one server are that server's: a
    // redirect to another is verified afresh, whether it presents the same
    // certificate under a name it lacks or a certificate the request trusts.
    void ignoredCertificateStaysWithItsServer_data()
    {
        QTest::addColumn<QString>("target");
        QTest::addColumn<bool>("ignoreAgain");
        QTest::addColumn<int>("asked");
        QTest::addColumn<int>("error");
        QTest::newRow("same certificate, other name") << "localhost" << false << 2
                                                      << int(QNetworkReply::SslHandshakeFailedError);
        QTest::newRow("same certificate, other name, ignored again") << "localhost" << true << 2 << 0;
        // Only the first server raises errors here. The second passes because its certificate is
        // in the request's configuration, so asked is 1.
        QTest::newRow("trusted certificate") << "trusted" << false << 1 << 0;
    }

    void ignoredCertificateStaysWithItsServer()
    {
        QFETCH(QString, target);
        QFETCH(bool, ignoreAgain);
        QFETCH(int, asked);
        QFETCH(int, error);
        // A folder of its own keeps the new untrusted.pem from replacing the one in m_dir, which
        // m_tls and the other tests use.
        const QString folder = m_dir.filePath("trusted");
        QVERIFY(QDir().mkpath(folder));
        const QStringList certificate = untrustedCertificateArguments(folder);
        QVERIFY(!certificate.isEmpty());
        FaultyContentServer trusted{ m_dir.filePath("root") };
        QVERIFY(trusted.start(certificate));
        // The localhost address leads to the same server and port as the first request, so the
        // name is the only thing that differs.
        const QUrl to = target == "trusted"
            ? trusted.url("/files/b.bin")
            : QUrl(QStringLiteral("https://localhost:%1/files/b.bin").arg(m_tls.port()));

        HttpAccessManager manager;
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.addCaCertificates(QSslCertificate::fromPath(folder + "/untrusted.pem"));
        QNetworkRequest request(QUrl(m_tls.url("/redirect-to").toString() + "?url=" + to.toString()));
        request.setSslConfiguration(tls);
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
        std::unique_ptr<QNetworkReply> reply(manager.get(request));
        int seen = 0;
        connect(reply.get(), &QNetworkReply::sslErrors, this, [&](const QList<QSslError> &) {
            // The first signal belongs to the server asked first and is always ignored, otherwise
            // the redirect would not be seen at all. Any later one is ignored only if the row says
            // so.
            if (++seen == 1 || ignoreAgain)
                reply->ignoreSslErrors();
        });
        const QByteArray body = finish(reply.get());
        QCOMPARE(int(reply->error()), error);
        QCOMPARE(seen, asked);
        // The port shows that the reply had moved on to the target, also in the row where it then
        // fails there.
        QCOMPARE(reply->url().port(), to.port());
        QCOMPARE(body, error ? QByteArray() : QByteArray("bee"));
    }

    // A list of errors to ignore given before they come is kept for them;
    // one for another certificate lets nothing through.
    void ignoreListGivenBeforehand_data()
    {
        QTest::addColumn<bool>("served");
        QTest::newRow("the served certificate") << true;
        QTest::newRow("another certificate") << false;
    }

    void ignoreListGivenBeforehand()
    {
        QFETCH(bool, served);
        QString path = m_dir.filePath("untrusted.pem");
        // A freshly made certificate stands in for the served one, and path is changed to point at
        // it. The list below then has the right kinds of error but for a certificate the server
        // does not present.
        if (!served) {
            QString key;
            QVERIFY(OrvanTest::makeLoopbackCertificate(m_dir.path(), &path, &key));
        }
        const QSslCertificate certificate = QSslCertificate::fromPath(path).value(0);
        QVERIFY(!certificate.isNull());
        HttpAccessManager manager;
        std::unique_ptr<QNetworkReply> reply(manager.get(QNetworkRequest(m_tls.url("/files/b.bin"))));
        // Given before the event loop has run, hence before any error can have been found. An
        // error counts as listed only if kind and certificate both match, so each expected kind is
        // named.
        reply->ignoreSslErrors({ QSslError(QSslError::SelfSignedCertificate, certificate),
                                 QSslError(QSslError::HostNameMismatch, certificate) });
        QSignalSpy errors(reply.get(), &QNetworkReply::sslErrors);
        const QByteArray body = finish(reply.get());
        // The signal comes in both rows: a list given beforehand decides the outcome but does not
        // silence the report.
        QCOMPARE(errors.size(), 1);
        QCOMPARE(reply->error(), served ? QNetworkReply::NoError : QNetworkReply::SslHandshakeFailedError);
        QCOMPARE(body, served ? QByteArray("bee") : QByteArray());
    }

    // The CA certificates of the request's configuration are trusted
    // beside the system's, on every connection. The bundle that holds them
    // has no name in the temporary folder: a program killed while its
    // manager lives leaves nothing there.
    void configuredCa()
    {
        const QTemporaryDir temp;
        QVERIFY(temp.isValid());
        // A null array means that the variable was not set, which is different from set but empty;
        // the restoring step below needs to tell the two apart.
        const QByteArray previousTemp = qgetenv("TMPDIR");
        qputenv("TMPDIR", QFile::encodeName(temp.path()));
        // Serves as a scope guard: a shared_ptr with a deleter calls it even for a null pointer,
        // which a unique_ptr would not. It runs also when a failed check returns early. Being
        // declared before the manager, it puts the variable back only after the manager is gone.
        const std::shared_ptr<void> restoreTemp(nullptr, [previousTemp](void *) {
            if (previousTemp.isNull())
                qunsetenv("TMPDIR");
            else
                qputenv("TMPDIR", previousTemp);
        });

        HttpAccessManager manager;
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.addCaCertificates(QSslCertificate::fromPath(m_dir.filePath("untrusted.pem")));
        QNetworkRequest request(m_tls.url("/files/b.bin"));
        request.setSslConfiguration(tls);
        // Both at once: each on a connection of its own.
        std::unique_ptr<QNetworkReply> replies[] = { std::unique_ptr<QNetworkReply>(manager.get(request)),
                                                     std::unique_ptr<QNetworkReply>(manager.get(request)) };
        for (const auto &reply : replies) {
            QSignalSpy errors(reply.get(), &QNetworkReply::sslErrors);
            QCOMPARE(finish(reply.get()), QByteArray("bee"));
            QCOMPARE(reply->error(), QNetworkReply::NoError);
            QVERIFY(errors.isEmpty());
            QVERIFY(reply->attribute(QNetworkRequest::ConnectionEncryptedAttribute).toBool());
        }
        // Listed while the manager still lives, since a bundle deleted by its destructor would
        // otherwise go unnoticed. Hidden and system entries are included so that a dot file or a
        // socket is found too.
        const QStringList left =
            QDir(temp.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        QVERIFY2(left.isEmpty(), qPrintable(left.join(QLatin1Char(' '))));
    }

    // A server that goes silent mid-body, and an abort by the caller: one
    // end each, as a cancel.
    void stopped_data()
    {
        QTest::addColumn<bool>("timeout");
        QTest::newRow("transfer time-out") << true;
        QTest::newRow("abort") << false;
    }

    void stopped()
    {
        QFETCH(bool, timeout);
        HttpAccessManager manager;
        QNetworkRequest request(m_server.url("/hold/files/a.bin"));
        if (timeout)
            request.setTransferTimeout(300);
        std::unique_ptr<QNetworkReply> reply(manager.get(request));
        QSignalSpy finished(reply.get(), &QNetworkReply::finished);
        QSignalSpy data(reply.get(), &QNetworkReply::readyRead);
        // Waits for the first bytes, so that the time-out or the abort strikes in the middle of
        // the body and not during the connection.
        QVERIFY(data.wait(30000));
        if (!timeout) {
            reply->abort();
            QCOMPARE(finished.size(), 1); // at once, as the caller expects
        }
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 30000);
        QCOMPARE(reply->error(), QNetworkReply::OperationCanceledError);
        // Gives a second finished() time to show itself; the check after it requires that none
        // came.
        QTest::qWait(50);
        QCOMPARE(finished.size(), 1);
    }

    // A server that stalls the manager's own look at its refused
    // certificate: the time-out and an abort end the reply there too.
    void certificateLookStalls_data()
    {
        QTest::addColumn<bool>("timeout");
        QTest::newRow("transfer time-out") << true;
        QTest::newRow("abort") << false;
    }

    void certificateLookStalls()
    {
        QFETCH(bool, timeout);
        StallingTlsServer server(m_dir.filePath("untrusted.pem"), m_dir.filePath("untrusted.key"));
        QVERIFY(server.isListening());
        HttpAccessManager manager;
        // The time-out must outlast curl's own handshake, which takes
        // seconds under the sanitizers: twice what a whole refusal takes.
        QElapsedTimer clock;
        clock.start();
        // A complete refusal by the ordinary TLS server is timed first, including the look at the
        // certificate. If it takes 900 ms, the time-out becomes 1800 ms; if it takes 100 ms, the
        // floor of 300 ms applies.
        std::unique_ptr<QNetworkReply> first(manager.get(QNetworkRequest(m_tls.url("/files/b.bin"))));
        finish(first.get());
        QNetworkRequest request(server.url());
        if (timeout)
            request.setTransferTimeout(int(qMax<qint64>(300, 2 * clock.elapsed())));
        std::unique_ptr<QNetworkReply> reply(manager.get(request));
        QSignalSpy finished(reply.get(), &QNetworkReply::finished);
        QSignalSpy errors(reply.get(), &QNetworkReply::sslErrors);
        // The second connection means that curl has refused the certificate and the manager's own
        // look is under way. An abort before this point would test something else.
        QTRY_COMPARE_WITH_TIMEOUT(server.connections, 2, 30000);
        if (!timeout) {
            reply->abort();
            QCOMPARE(finished.size(), 1);
        }
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 30000);
        QCOMPARE(reply->error(), QNetworkReply::OperationCanceledError);
        QTest::qWait(50);
        QCOMPARE(finished.size(), 1);
        // The stalled look yielded no certificate to report, so the caller is not asked about
        // errors, only told of the cancel.
        QVERIFY(errors.isEmpty());
    }

    // A reader that takes its time holds the transfer: the buffer stays
    // near its size and nothing is lost.
    void readBufferHoldsTheTransfer()
    {
        // 4194308 bytes, 64 times the buffer size asked for below, so the transfer has to be held
        // and resumed many times. The ending shows that the last part came through.
        const QByteArray big = QByteArray(4 << 20, 'x') + "tail";
        OrvanTest::writeFile(m_dir.filePath("root/files/big.bin"), big);
        HttpAccessManager manager;
        std::unique_ptr<QNetworkReply> reply(manager.get(QNetworkRequest(m_server.url("/files/big.bin"))));
        reply->setReadBufferSize(64 * 1024);
        QByteArray body;
        qint64 mostBuffered = 0;
        QSignalSpy finished(reply.get(), &QNetworkReply::finished);
        // A finished reply can still hold unread bytes, so both conditions are needed; with
        // isFinished() alone the tail would be lost.
        while (!reply->isFinished() || reply->bytesAvailable() > 0) {
            mostBuffered = qMax(mostBuffered, reply->bytesAvailable());
            body += reply->read(16 * 1024);
            // A wait of 0 only lets events through while there is more to read; the 5 ms apply
            // when the buffer is empty and the transfer has to catch up.
            QTest::qWait(reply->bytesAvailable() > 0 ? 0 : 5);
        }
        QCOMPARE(body.size(), big.size());
        QVERIFY(body == big);
        // The limit is 1048576 bytes: well above the 64 KiB asked for, as a transfer may overshoot
        // before it is held, but only a quarter of the body.
        QVERIFY2(mostBuffered < 2 * 512 * 1024, QByteArray::number(mostBuffered));
    }

    // Many requests to one server share a few connections.
    void connectionsKeptOpen()
    {
        KeepAliveServer server;
        QVERIFY(server.isListening());
        HttpAccessManager manager;
        QList<QNetworkReply *> replies;
        int done = 0;
        // All 200 are started without a pass of the event loop in between, so they compete for
        // connections at the same time. A connection for each would put the server's count far
        // above the manager's limit.
        for (int i = 0; i < 200; ++i) {
            QNetworkReply *reply = manager.get(QNetworkRequest(server.url(i)));
            connect(reply, &QNetworkReply::finished, this, [&done] { ++done; });
            replies.append(reply);
        }
        QTRY_COMPARE_WITH_TIMEOUT(done, 200, 30000);
        for (QNetworkReply *reply : replies) {
            QCOMPARE(reply->error(), QNetworkReply::NoError);
            QCOMPARE(reply->readAll(), QByteArray("hello"));
            delete reply;
        }
        QCOMPARE(server.requests, 200);
        QVERIFY2(server.connections <= manager.maximumConnectionsPerHost(), QByteArray::number(server.connections));
    }

    // More requests to one server than it gets connections: one that waits
    // for a connection and is aborted or deleted ends alone, the others
    // all come.
    void waitingReplyEnds_data()
    {
        QTest::addColumn<bool>("deleted");
        QTest::newRow("aborted") << false;
        QTest::newRow("deleted") << true;
    }

    void waitingReplyEnds()
    {
        QFETCH(bool, deleted);
        KeepAliveServer server;
        QVERIFY(server.isListening());
        HttpAccessManager manager;
        // With two connections for twenty requests, the one at index 10 is still in the queue when
        // it is stopped right after the loop.
        manager.setMaximumConnectionsPerHost(2);
        std::vector<std::unique_ptr<QNetworkReply>> replies;
        for (int i = 0; i < 20; ++i)
            replies.emplace_back(manager.get(QNetworkRequest(server.url(i))));
        QSignalSpy canceled(replies[10].get(), &QNetworkReply::finished);
        if (deleted)
            replies[10].reset();
        else
            replies[10]->abort();
        // Checked without running the event loop: abort() must report the end before it returns,
        // whereas a deleted reply must not emit finished() at all.
        QCOMPARE(canceled.size(), deleted ? 0 : 1);
        // Passes over the deleted reply, which is null, the aborted one, and those that ended
        // while an earlier one was waited for; the request count below covers them all.
        for (auto &reply : replies) {
            if (!reply || reply->isFinished())
                continue;
            QCOMPARE(finish(reply.get()), QByteArray("hello"));
            QCOMPARE(reply->error(), QNetworkReply::NoError);
        }
        if (!deleted)
            QCOMPARE(replies[10]->error(), QNetworkReply::OperationCanceledError);
        // Twenty were asked for and one was stopped in the queue, so 19 reach the server. A count
        // of 20 would mean that the stopped request was sent all the same.
        QCOMPARE(server.requests, 19);
        QVERIFY2(server.connections <= 2, QByteArray::number(server.connections));
    }

    // A request on a connection kept open goes out before get() returns,
    // not a pass of the event loop later; what comes back still waits for
    // the event loop.
    void requestGoesOutAtOnce()
    {
        KeepAliveServer server;
        QVERIFY(server.isListening());
        HttpAccessManager manager;
        QTcpSocket *connection = answeredOnOneConnection(server, manager);
        QVERIFY(connection);
        std::unique_ptr<QNetworkReply> second(manager.get(QNetworkRequest(server.url(1))));
        QSignalSpy metaData(second.get(), &QNetworkReply::metaDataChanged);
        QSignalSpy finished(second.get(), &QNetworkReply::finished);
        // A wait outside the event loop: the request is there already.
        QVERIFY(connection->waitForReadyRead(10000));
        // waitForReadyRead() emits the server socket's signal, so the request has been counted and
        // answered by now: one from the helper and this one. The manager has not looked at its
        // socket yet, hence the empty spy on the next line.
        QCOMPARE(server.requests, 2);
        QVERIFY(metaData.isEmpty());
        QCOMPARE(finish(second.get()), QByteArray("hello"));
        QCOMPARE(metaData.size(), 1);
        QCOMPARE(finished.size(), 1);
        QCOMPARE(server.connections, 1);
    }

    // A connection kept open that the server closes between two requests:
    // the close wakes the manager once (its parked notifier does not go on
    // firing), the next request gets a connection of its own, and no
    // notifier is left on a socket that went.
    void keptConnectionClosedByServer()
    {
        // Static because the message handler is a plain function pointer, so its lambda can
        // capture nothing. It keeps its content between calls and is cleared for that reason.
        static QStringList warnings;
        warnings.clear();
        const QtMessageHandler previous = qInstallMessageHandler(
                [](QtMsgType type, const QMessageLogContext &, const QString &text) {
                    if (type != QtDebugMsg)
                        warnings.append(text);
                });
        {
            // The inner scope destroys server and manager while the handler is still installed, so
            // a warning raised during their destruction is caught as well.
            KeepAliveServer server;
            QVERIFY(server.isListening());
            HttpAccessManager manager;
            QTcpSocket *connection = answeredOnOneConnection(server, manager);
            QVERIFY(connection);
            // Created after the first request has been answered, so that its socket traffic is not
            // counted and only the close remains.
            const EngineWakeUps wakeUps(&manager);
            connection->disconnectFromHost();
            QTRY_COMPARE(connection->state(), QAbstractSocket::UnconnectedState);
            // The manager's side sees the end while nothing runs on it (or
            // does not look until the next request); a notifier left on
            // would go on waking the loop for it.
            (void)QTest::qWaitFor([&wakeUps] { return wakeUps.count > 0; }, 10000);
            // A notifier left on for a closed socket would fire again at each pass of the event
            // loop, so 50 ms are enough to push the count above one.
            QTest::qWait(50);
            QVERIFY2(wakeUps.count <= 1, QByteArray::number(wakeUps.count));
            std::unique_ptr<QNetworkReply> second(manager.get(QNetworkRequest(server.url(1))));
            QCOMPARE(finish(second.get()), QByteArray("hello"));
            QCOMPARE(second->error(), QNetworkReply::NoError);
            // One connection for the first request and one for the second: the closed one must not
            // be used again.
            QCOMPARE(server.connections, 2);
        }
        qInstallMessageHandler(previous);
        QVERIFY2(warnings.isEmpty(), qPrintable(warnings.join(QLatin1Char('\n'))));
    }

    // Replies still running when the manager goes are ended with it, also
    // when a slot of one of them deletes it.
    void managerGoesFirst_data()
    {
        QTest::addColumn<QString>("when");
        QTest::newRow("between signals") << "";
        QTest::newRow("in readyRead") << "readyRead";
        QTest::newRow("in finished") << "finished";
    }

    void managerGoesFirst()
    {
        QFETCH(QString, when);
        auto *manager = new HttpAccessManager;
        // Guards the deletion below: once the manager is gone the pointer is null, and deleting
        // null does nothing should the slot run again.
        QPointer<HttpAccessManager> alive(manager);
        // The held path keeps the reply running for as long as the test needs. Only the row that
        // acts on finished() needs a reply that ends by itself.
        const QString path = when == "finished" ? "/files/b.bin" : "/hold/files/a.bin";
        QPointer<QNetworkReply> reply = manager->get(QNetworkRequest(m_server.url(path)));
        // Another reply whose end curl reports with the first one's.
        manager->get(QNetworkRequest(m_server.url("/files/b.bin")));
        const auto goes = [&] { delete alive.data(); };
        if (when == "readyRead")
            connect(reply.data(), &QNetworkReply::readyRead, this, goes);
        else if (when == "finished")
            connect(reply.data(), &QNetworkReply::finished, this, goes);
        // In this row the manager is deleted from outside any of its signals, but with a transfer
        // known to be under way.
        if (when.isEmpty()) {
            QSignalSpy data(reply.data(), &QNetworkReply::readyRead);
            QVERIFY(data.wait(30000));
            delete manager;
        }
        QTRY_VERIFY_WITH_TIMEOUT(alive.isNull(), 30000);
        // Deleting the manager must have deleted its reply too, although the slot that did it may
        // have been called by that very reply.
        QVERIFY(reply.isNull());
    }

    // A manager moved to another thread runs its requests there.
    void managerInAnotherThread()
    {
        QThread thread;
        auto *manager = new HttpAccessManager;
        // Works only for an object without a parent, and before the manager has any requests
        // running.
        manager->moveToThread(&thread);
        thread.start();
        std::atomic<bool> done{ false };
        QByteArray body;
        int error = -1;
        const QUrl url = m_server.url("/files/b.bin");
        // Queued to the manager's thread, since a manager may only be used where it lives. The
        // address is worked out beforehand because m_server belongs to the test's thread.
        QMetaObject::invokeMethod(manager, [&, manager] {
            QNetworkReply *reply = manager->get(QNetworkRequest(url));
            connect(reply, &QNetworkReply::finished, reply, [&, reply] {
                body = reply->readAll();
                error = int(reply->error());
                reply->deleteLater();
                // Set last: the test's thread reads body and error only after it has seen this
                // atomic flag, so both are complete by then.
                done = true;
            });
        });
        QTRY_VERIFY_WITH_TIMEOUT(done, 30000);
        // The manager is deleted in its own thread, and the call blocks until that is done. The
        // thread may only be told to quit afterwards, as the deletion needs its event loop.
        QMetaObject::invokeMethod(manager, [manager] { delete manager; }, Qt::BlockingQueuedConnection);
        thread.quit();
        QVERIFY(thread.wait(30000));
        QCOMPARE(error, 0);
        QCOMPARE(body, QByteArray("bee"));
    }

    // Blocks handed out whole are the reader's for as long as it holds them:
    // later transfers of the manager refill only those it has let go of.
    void readBlockHandsOutBlocks_data()
    {
        QTest::addColumn<bool>("local");
        QTest::addColumn<int>("peekEvery");
        QTest::newRow("blocks") << false << 0;
        // What the base class buffered after a peek comes first.
        QTest::newRow("with peeks") << false << 3;
        QTest::newRow("another class's reply") << true << 0;
    }

    void readBlockHandsOutBlocks()
    {
        QFETCH(bool, local);
        QFETCH(int, peekEvery);
        QByteArray first(3 << 20, Qt::Uninitialized);
        // 7 * i alone repeats every 256 bytes, so byte 4096 would equal byte 0. The added i / 4093
        // makes it 1 instead, so blocks that are swapped or repeated do not pass for the right
        // ones.
        for (int i = 0; i < first.size(); ++i)
            first[i] = char(i * 7 + i / 4093);
        // One value throughout, so that even a small part of it written into a block still held
        // from the first file shows up in the comparison.
        const QByteArray second(3 << 20, 'z');
        OrvanTest::writeFile(m_dir.filePath("root/files/first.bin"), first);
        OrvanTest::writeFile(m_dir.filePath("root/files/second.bin"), second);
        const auto url = [this, local](const QString &name) {
            return local ? QUrl::fromLocalFile(m_dir.filePath("root/files/" + name))
                         : m_server.url("/files/" + name);
        };
        HttpAccessManager manager;
        const auto fetch = [&manager, peekEvery](const QUrl &source, QList<QByteArray> *blocks) {
            std::unique_ptr<QNetworkReply> reply(manager.get(QNetworkRequest(source)));
            int calls = 0;
            const auto take = [&] {
                while (reply->bytesAvailable() > 0) {
                    // With peekEvery at 3, the calls 3, 6, 9 and so on peek first, which moves
                    // bytes into the base class's buffer ahead of the read. At 0 the condition
                    // stops early and nothing is peeked.
                    if (peekEvery && ++calls % peekEvery == 0)
                        reply->peek(10);
                    const QByteArray block = HttpAccessManager::readBlock(reply.get(), 256 * 1024);
                    // An empty block although bytes are reported would otherwise keep this loop
                    // running without progress.
                    if (block.isEmpty())
                        break;
                    QVERIFY(block.size() <= 256 * 1024);
                    blocks->append(block);
                }
            };
            connect(reply.get(), &QNetworkReply::readyRead, reply.get(), take);
            QSignalSpy finished(reply.get(), &QNetworkReply::finished);
            if (!reply->isFinished())
                QVERIFY(finished.wait(30000));
            // Takes what is left after the end, and everything in the case of a reply that had
            // finished before the slot was connected.
            take();
            QCOMPARE(reply->error(), QNetworkReply::NoError);
        };
        const auto joined = [](const QList<QByteArray> &blocks) {
            QByteArray all;
            for (const QByteArray &block : blocks)
                all += block;
            return all;
        };

        // These blocks are held through the two fetches that follow, and must read the same
        // afterwards.
        QList<QByteArray> held;
        fetch(url("first.bin"), &held);
        QCOMPARE(joined(held).size(), first.size());
        QVERIFY(joined(held) == first);
        // The blocks of each round are released at its end, so the second round can be given
        // memory the first one used, while those in held stay out of reach.
        for (int round = 0; round < 2; ++round) {
            QList<QByteArray> dropped;
            fetch(url("second.bin"), &dropped);
            QVERIFY(joined(dropped) == second);
        }
        QVERIFY(joined(held) == first);
        // With the last holder gone these blocks may be refilled too, and the final fetch shows
        // that reused ones carry the new data in full.
        held.clear();
        QList<QByteArray> again;
        fetch(url("first.bin"), &again);
        QVERIFY(joined(again) == first);
    }

    // Other schemes are the base class'.
    void otherSchemes()
    {
        HttpAccessManager manager;
        const QString path = m_dir.filePath("root/files/b.bin");
        // The reply comes from the base class, but is obtained and read just like the others, so
        // callers need not tell the schemes apart.
        std::unique_ptr<QNetworkReply> reply(manager.get(QNetworkRequest(QUrl::fromLocalFile(path))));
        QCOMPARE(finish(reply.get()), QByteArray("bee"));
    }
};

ORVAN_TEST_MAIN(TestHttpAccessManager)
#include "tst_httpaccessmanager.moc"
