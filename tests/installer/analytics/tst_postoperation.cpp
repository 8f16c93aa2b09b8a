/*
 * Exercises the Post operation, which sends a payload to a URL, against local peers. The tests
 * separate two kinds of trouble: a wrong number of arguments makes the operation fail with an
 * error, whereas a failed transfer leaves it successful and appears only in the message log. One
 * peer started in initTestCase() serves the ordinary cases, and the failure cases start their own.
 * The log is cleared before an operation whose messages are checked.
 */
#include "analyticstest.h"

#include "operations/init.h"
#include "operations/updateoperation.h"
#include "operations/updateoperationfactory.h"

#include <QScopedPointer>
#include <QTcpServer>
#include <QTemporaryDir>

using namespace AnalyticsTest;

namespace {

const int Timeout = 60000;

// The caller owns the result, and the tests put it straight into a QScopedPointer. It is null if
// the factory made no operation.
Lumet::UpdateOperation *createPost(const QStringList &args)
{
    Lumet::UpdateOperation *op =
        Lumet::UpdateOperationFactory::instance().create(QStringLiteral("Post"), nullptr);
    if (op)
        op->setArguments(args);
    return op;
}

// A loopback port on which nothing listens.
int closedPort()
{
    // With no port given, the system picks a free one. The server is destroyed on return, which
    // closes the port again while its number is handed back. Zero reports that listening failed,
    // and failures() checks for it.
    QTcpServer server;
    if (!server.listen(QHostAddress::LocalHost))
        return 0;
    return server.serverPort();
}

} // namespace

class tst_PostOperation : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void argumentErrors_data();
    void argumentErrors();
    void posts_data();
    void posts();
    void failures_data();
    void failures();
    void undoSendsNothing();

private:
    QString url(const SinkPeer &peer, const QString &path) const
    {
        return QStringLiteral("https://localhost:%1%2").arg(peer.port()).arg(path);
    }

    QTemporaryDir m_dir;
    // Kept as members because failures() starts further peers with the same certificate and key.
    QString m_cert;
    QString m_key;
    SinkPeer m_peer;
};

void tst_PostOperation::initTestCase()
{
    QVERIFY(m_dir.isValid());
    QVERIFY(makeTrustedCertificate(m_dir.path(), &m_cert, &m_key));
    QVERIFY(m_peer.start(m_dir.filePath(QStringLiteral("hook.jsonl")), 200, m_cert, m_key));
    Korvex::init();
    // After init, which installs the framework's own handler.
    MessageLog::install();
}

void tst_PostOperation::argumentErrors_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("message");
    QTest::newRow("one") << QStringList({ QStringLiteral("https://localhost:1/") })
        << QStringLiteral("Invalid arguments in Post: 1 arguments given, exactly 2 arguments expected in the form:  (Url, Payload).");
    QTest::newRow("three") << QStringList({ QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c") })
        << QStringLiteral("Invalid arguments in Post: 3 arguments given, exactly 2 arguments expected in the form:  (Url, Payload).");
}

void tst_PostOperation::argumentErrors()
{
    QFETCH(QStringList, args);
    QFETCH(QString, message);
    // The count is compared again at the end to show that a refused argument list sends nothing.
    const int before = m_peer.count();
    QScopedPointer<Lumet::UpdateOperation> op(createPost(args));
    QVERIFY(op);
    QVERIFY(!op->performOperation());
    QCOMPARE(op->error(), int(Lumet::UpdateOperation::InvalidArguments));
    QCOMPARE(op->errorString(), message);
    QCOMPARE(m_peer.count(), before);
}

void tst_PostOperation::posts_data()
{
    QTest::addColumn<QString>("payload");
    QTest::addColumn<QByteArray>("body");
    // The line breaks are CR LF and must reach the peer unchanged.
    const QString notice = QStringLiteral("{\r\n    \"type\": \"dev\",\r\n    \"version\": \"6-0-x/6.4.10\"\r\n}");
    QTest::newRow("notice") << notice << notice.toUtf8();
    // The payload ends at the first NUL character: of the seven characters here, only "abc" is
    // sent.
    QTest::newRow("cut at nul") << QStringLiteral("abc") + QChar(0) + QStringLiteral("def") << QByteArray("abc");
    QTest::newRow("utf-8") << QStringLiteral("caf\u00e9") << QByteArray("caf\xc3\xa9");
    QTest::newRow("empty") << QString() << QByteArray();
}

void tst_PostOperation::posts()
{
    QFETCH(QString, payload);
    QFETCH(QByteArray, body);
    // The peer is shared by the rows, so its log is removed to let each of them expect a count of
    // exactly 1.
    QFile::remove(m_dir.filePath(QStringLiteral("hook.jsonl")));
    MessageLog::clear();
    QScopedPointer<Lumet::UpdateOperation> op(createPost({ url(m_peer, QStringLiteral("/hook?id=7")), payload }));
    QVERIFY(op->performOperation());

    // The reply has finished when the operation returns.
    QCOMPARE(m_peer.count(), 1);
    const QJsonObject request = m_peer.requests().first();
    QCOMPARE(request.value(QLatin1String("method")).toString(), QStringLiteral("POST"));
    QCOMPARE(request.value(QLatin1String("path")).toString(), QStringLiteral("/hook?id=7"));
    QCOMPARE(SinkPeer::header(request, "content-type"), QStringLiteral("application/x-www-form-urlencoded"));
    QCOMPARE(SinkPeer::body(request), body);
    QTRY_VERIFY_WITH_TIMEOUT(MessageLog::contains(QStringLiteral("HTTP POST sent")), Timeout);
    QVERIFY(!MessageLog::contains(QStringLiteral("Failed to send HTTP POST")));
}

// Each row pairs a way to fail with the network error name that the log must contain.
void tst_PostOperation::failures_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("error");
    QTest::newRow("status 500") << "500" << "QNetworkReply::InternalServerError";
    QTest::newRow("refused") << "refused" << "QNetworkReply::ConnectionRefusedError";
    QTest::newRow("no answer") << "hold" << "QNetworkReply::OperationCanceledError";
    QTest::newRow("untrusted") << "plain" << "QNetworkReply::SslHandshakeFailedError";
}

void tst_PostOperation::failures()
{
    QFETCH(QString, kind);
    QFETCH(QString, error);
    // Local to the row, so failed requests do not enter m_peer's count and the peer goes away with
    // the row.
    SinkPeer peer;
    QString target;
    if (kind == QLatin1String("500")) {
        QVERIFY(peer.start(m_dir.filePath(QStringLiteral("failing.jsonl")), 500, m_cert, m_key));
        target = url(peer, QStringLiteral("/hook"));
    } else if (kind == QLatin1String("hold")) {
        QVERIFY(peer.start(m_dir.filePath(QStringLiteral("held.jsonl")), 200, m_cert, m_key,
                           QStringLiteral("/hook")));
        target = url(peer, QStringLiteral("/hook"));
        // The peer holds back its answer for this path, so the operation has to give up by itself.
        // Half a second keeps the row short, and the expected error is a cancelled operation.
        qputenv("ORVAN_POST_TIMEOUT_MS", "500");
    } else if (kind == QLatin1String("plain")) {
        // A peer that speaks no TLS at all.
        QVERIFY(peer.start(m_dir.filePath(QStringLiteral("plain.jsonl"))));
        target = url(peer, QStringLiteral("/hook"));
    } else {
        const int port = closedPort();
        QVERIFY(port > 0);
        target = QStringLiteral("https://localhost:%1/hook").arg(port);
    }

    MessageLog::clear();
    QScopedPointer<Lumet::UpdateOperation> op(createPost({ target, QStringLiteral("x=1") }));
    const bool ok = op->performOperation();
    // Unset before the result is checked, because a failing QVERIFY returns at once and would
    // leave the short timeout in force for later rows.
    qunsetenv("ORVAN_POST_TIMEOUT_MS");
    QVERIFY(ok);
    // A failed transfer must not fail the operation, so both the return value and the error code
    // report success.
    QCOMPARE(op->error(), 0);
    // "HTTP POST sent" is logged for failed transfers too, so only the failure line checked next
    // tells them apart from good ones.
    QTRY_VERIFY_WITH_TIMEOUT(MessageLog::contains(QStringLiteral("HTTP POST sent")), Timeout);
    QVERIFY2(MessageLog::contains(QStringLiteral("Failed to send HTTP POST, error code:  %1").arg(error)),
             qPrintable(MessageLog::lines().join(QLatin1Char('\n'))));
}

void tst_PostOperation::undoSendsNothing()
{
    const int before = m_peer.count();
    QScopedPointer<Lumet::UpdateOperation> op(createPost({ url(m_peer, QStringLiteral("/hook")), QStringLiteral("x") }));
    // The arguments are complete and point at a listening peer, so an undo that did post would
    // raise the count.
    QVERIFY(op->undoOperation());
    QVERIFY(op->testOperation());
    QCOMPARE(m_peer.count(), before);
}

ORVAN_TEST_MAIN(tst_PostOperation)
#include "tst_postoperation.moc"
