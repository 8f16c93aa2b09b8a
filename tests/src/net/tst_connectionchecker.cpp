/*
 * Checks which results and signals ConnectionChecker gives for a reachable, a refused and an
 * untrusted host. initTestCase() starts two TLS servers that last for all tests; each test then
 * points the edition at a port with usePort(), attaches its spies and only then calls run(), which
 * starts the check and waits for it. The certificate setting lives in the shared Settings object,
 * so init() turns it off before each test.
 */
#include "common/orvantest.h"
#include "core/settings.h"
#include "net/connectionchecker.h"

#include "src/contentfixture.h"
#include "src/downloadfixture.h"
#include "src/logcapture.h"
#include "src/testcertificate.h"

#include <QSignalSpy>

// TLS handshakes against loopback servers with a trusted and an untrusted
// certificate, on the port the edition setting names.
class TestConnectionChecker : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    // Declared after m_dir because the initialisers use its path, and destroyed before it, so the
    // folder outlives both servers.
    FaultyContentServer m_trusted{ m_dir.filePath("root") };
    FaultyContentServer m_untrusted{ m_dir.filePath("root") };

    static void usePort(int port) { ContentFixture::useLoopbackEdition({ { "connectionCheckPort", port } }); }

    // Runs the check until every host has a result.
    static bool run(ConnectionChecker &checker, const QStringList &hosts, QSignalSpy &finished)
    {
        // wait() counts only signals that arrive after it is called, so finished has to come from
        // the event loop and not from within the start call; 20 s without one fails the run.
        checker.startSecureConnectionCheck(hosts);
        if (!finished.wait(20000))
            return false;
        QTest::qWait(200); // a second report of the same host comes later
        return true;
    }

private slots:
    void initTestCase()
    {
        // Comes before the server start, which is given gateway.pem and gateway.key from the same
        // folder.
        QVERIFY(makeTrustedCertificate(m_dir.path()));
        QDir().mkpath(m_dir.filePath("root"));
        QVERIFY(m_trusted.start({ "--cert", m_dir.filePath("gateway.pem"), "--key", m_dir.filePath("gateway.key") }));
        const QStringList untrusted = untrustedCertificateArguments(m_dir.path());
        QVERIFY(!untrusted.isEmpty());
        QVERIFY(m_untrusted.start(untrusted));
    }

    void init() { Settings::instance()->setIgnoreCertErrors(false); }

    void reachableHosts()
    {
        usePort(m_trusted.port());
        QCOMPARE(ConnectionChecker::port(), quint16(m_trusted.port()));
        LogCapture log;
        ConnectionChecker checker;
        QSignalSpy failed(&checker, &ConnectionChecker::connectionFailed);
        QSignalSpy finished(&checker, &ConnectionChecker::finished);
        QVERIFY(run(checker, { "127.0.0.1", "localhost" }, finished));
        QCOMPARE(failed.size(), 0);
        // Two hosts, yet finished comes once: it ends the whole check, not a single host.
        QCOMPARE(finished.size(), 1);
        QCOMPARE(checker.results(), (QMap<QString, QString>{ { "127.0.0.1", "ok" }, { "localhost", "ok" } }));
        QCOMPARE(log.count("connected"), 2);
        // Nothing is sent: the server sees no request.
        QVERIFY(m_trusted.requests().isEmpty());
    }

    void refused()
    {
        // Nothing is expected to listen on port 1 of the loopback address, so the connection is
        // refused.
        usePort(1);
        ConnectionChecker checker;
        QSignalSpy failed(&checker, &ConnectionChecker::connectionFailed);
        QSignalSpy finished(&checker, &ConnectionChecker::finished);
        QVERIFY(run(checker, { "127.0.0.1" }, finished));
        QCOMPARE(failed.size(), 1);
        QCOMPARE(failed.first().at(0).toString(), QStringLiteral("127.0.0.1"));
        // The second signal argument is the error text, and results() keeps the same text for the
        // host.
        QCOMPARE(checker.results().value("127.0.0.1"), failed.first().at(1).toString());
        QVERIFY(!checker.results().value("127.0.0.1").isEmpty());
    }

    void untrustedCertificate_data()
    {
        QTest::addColumn<bool>("ignoreSetting");
        QTest::newRow("setting off") << false;
        QTest::newRow("setting on") << true;
    }

    void untrustedCertificate()
    {
        QFETCH(bool, ignoreSetting);
        Settings::instance()->setIgnoreCertErrors(ignoreSetting);
        usePort(m_untrusted.port());
        ConnectionChecker checker;
        QSignalSpy failed(&checker, &ConnectionChecker::connectionFailed);
        QSignalSpy finished(&checker, &ConnectionChecker::finished);
        QVERIFY(run(checker, { "127.0.0.1" }, finished));
        if (ignoreSetting) {
            QCOMPARE(failed.size(), 0);
            QCOMPARE(checker.results().value("127.0.0.1"), QStringLiteral("certErrorIgnored"));
        } else {
            // Once for the certificate, once for the failed handshake.
            QCOMPARE(failed.size(), 2);
            QVERIFY(failed.first().at(1).toString().contains("self signed", Qt::CaseInsensitive)
                    || failed.first().at(1).toString().contains("self-signed", Qt::CaseInsensitive));
            // Both reports are for the same host, so results() holds the later one.
            QCOMPARE(checker.results().value("127.0.0.1"), failed.last().at(1).toString());
        }
    }
};

ORVAN_TEST_MAIN(TestConnectionChecker)
#include "tst_connectionchecker.moc"
