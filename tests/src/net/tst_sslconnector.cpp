/*
 * Runs SslConnector against certificates made on the spot by the openssl tool. The text reports
 * for a certificate and a cipher are checked on their own; two further tests make real connections
 * on loopback, one to a TlsPeer and one to a port nobody listens on. initTestCase fills the
 * certificates and the key once, and later tests only read them. Expected texts are built from the
 * certificate, port and cipher of the current run, since these can differ each time.
 */
#include "common/orvantest.h"

#include "net/sslconnector.h"

#include "src/testcertificate.h"

#include <QDir>
#include <QProcess>
#include <QSignalSpy>
#include <QSslCertificate>
#include <QSslCipher>
#include <QSslKey>
#include <QSslSocket>
#include <QStandardPaths>
#include <QTcpServer>

namespace {

// The first line of the connector's output, expected by both connection tests.
const QString padding(81, QLatin1Char('+'));

} // namespace

class tst_SslConnector : public QObject
{
    Q_OBJECT

private:
    QSslCertificate m_withNames;
    // Belongs to m_withNames, so the two are handed to TlsPeer together.
    QSslKey m_key;
    // Its key is not kept, so it serves only for the report and not for a peer.
    QSslCertificate m_plain;

    // A self-signed certificate made by openssl; empty on failure.
    static QSslCertificate makeCertificate(const QString &name, const QStringList &extra, QSslKey *key)
    {
        // A folder for each name keeps one certificate's key.pem and cert.pem from overwriting the
        // other's.
        const QString dir = QDir::temp().filePath(name);
        QDir().mkpath(dir);
        QProcess openssl;
        // With -nodes the key is written unencrypted, so openssl asks for no passphrase and
        // QSslKey can load the file without one.
        openssl.start(QStringLiteral("openssl"),
                      QStringList{ "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-keyout",
                                   dir + "/key.pem", "-out", dir + "/cert.pem" }
                              + extra);
        // The wait comes first because the exit code means nothing until the process has ended. It
        // is also false when openssl could not be started. On failure key is left as it was.
        if (!openssl.waitForFinished(60000) || openssl.exitCode() != 0) {
            qWarning() << openssl.readAllStandardError();
            return QSslCertificate();
        }
        if (key)
            *key = QSslKey(OrvanTest::readFile(dir + "/key.pem"), QSsl::Rsa);
        return QSslCertificate(OrvanTest::readFile(dir + "/cert.pem"));
    }

private slots:
    // Qt Test runs this once before the other tests, and a skip here skips them all.
    void initTestCase()
    {
        if (!QSslSocket::supportsSsl())
            QSKIP("no TLS library");
        if (QStandardPaths::findExecutable(QStringLiteral("openssl")).isEmpty())
            QSKIP("openssl is not installed");
        // Two DNS names and one email address let the report show how it groups alternate names by
        // kind.
        m_withNames = makeCertificate(
                QStringLiteral("named"),
                { "-subj", "/CN=probe.test/O=Orvan Test/L=Town/OU=QA/ST=Shire", "-addext",
                  "subjectAltName=DNS:probe.test,DNS:alt.test,email:ops@probe.test" },
                &m_key);
        // The repeated O must come out as "A,B"; L, OU and ST are left out to show that their
        // labels stay, with an empty value.
        m_plain = makeCertificate(QStringLiteral("plain"), { "-subj", "/CN=plain.test/O=A/O=B" }, nullptr);
        QVERIFY(!m_withNames.isNull());
        QVERIFY(!m_key.isNull());
        QVERIFY(!m_plain.isNull());
    }

    void certificateReport_data()
    {
        QTest::addColumn<bool>("named");
        QTest::newRow("with alternate names") << true;
        QTest::newRow("without") << false;
    }
    void certificateReport()
    {
        QFETCH(bool, named);
        const QSslCertificate &certificate = named ? m_withNames : m_plain;
        // Used for both subject and issuer, which are the same in a self-signed certificate.
        // Values start at column 24, counted from 0, whatever the label's length.
        const QString names = named ? QStringLiteral("CommonName:             probe.test\n"
                                                     "Organization:           Orvan Test\n"
                                                     "LocalityName:           Town\n"
                                                     "OrganizationalUnitName: QA\n"
                                                     "StateOrProvinceName:    Shire\n")
                                    : QStringLiteral("CommonName:             plain.test\n"
                                                     "Organization:           A,B\n"
                                                     "LocalityName:           \n"
                                                     "OrganizationalUnitName: \n"
                                                     "StateOrProvinceName:    \n");
        // Without alternate names the headings are missing too, rather than standing over an empty
        // list.
        const QString alternates = named ? QStringLiteral("Alternate Subject Names (DNS):\nprobe.test\nalt.test\n"
                                                          "Alternate Subject Names (Email):\nops@probe.test\n")
                                         : QString();
        const QString expected = QString::fromLatin1(certificate.toPem()) + "\n== Subject Info ==\n" + names
                + alternates + "\n== Issuer Info ==\n" + names + "\n== Certificate ==\n"
                + "Effective Date:         " + certificate.effectiveDate().toString(Qt::TextDate) + "\n"
                + "Expiry Date:            " + certificate.expiryDate().toString(Qt::TextDate) + "\n"
                + "Blacklisted:            No\n";
        // Line by line, so that a difference shows where it is.
        QCOMPARE(SslConnector::describeCertificate(certificate).split('\n'), expected.split('\n'));
    }

    // Certificate errors are written to the output but don't stop the connection: the peer's
    // certificate and the cipher still follow them.
    void selfSignedPeerIsReported()
    {
        TlsPeer peer(m_withNames, m_key);
        QVERIFY(peer.listen(QHostAddress::LocalHost, 0));
        SslConnector connector;
        // Must exist before connectToHost, or an early signal would go uncounted.
        QSignalSpy done(&connector, &SslConnector::done);
        connector.connectToHost(QStringLiteral("127.0.0.1"), peer.serverPort());
        QVERIFY(done.wait(20000));
        QCOMPARE(peer.sockets.size(), 1);
        // The client can finish before the server side has completed its half of the handshake,
        // and the session cipher is read from that side below.
        QTRY_VERIFY_WITH_TIMEOUT(peer.sockets.at(0)->isEncrypted(), 10000);

        QStringList expectedErrors;
        for (const QSslError &error : QSslCertificate::verify({ m_withNames }, QStringLiteral("127.0.0.1")))
            expectedErrors.append("SSL error:" + error.errorString());
        // Otherwise two empty lists would compare equal and prove nothing.
        QVERIFY(!expectedErrors.isEmpty());

        const QString output = connector.output();
        const QString head = padding + "\nOpening encrypted connection to 127.0.0.1:"
                + QString::number(peer.serverPort()) + "\n\n";
        QVERIFY(output.startsWith(head));
        const int certificateAt = output.indexOf(QStringLiteral("=== Peer Certificate ===\n"));
        QVERIFY(certificateAt > 0);
        // What lies between the head and the certificate is the error lines. Both lists are sorted
        // because their order doesn't matter here.
        QStringList errors = output.mid(head.size(), certificateAt - head.size()).split('\n', Qt::SkipEmptyParts);
        errors.sort();
        expectedErrors.sort();
        QCOMPARE(errors, expectedErrors);
        QCOMPARE(output.mid(certificateAt),
                 "=== Peer Certificate ===\n" + SslConnector::describeCertificate(m_withNames) + "\n"
                         + SslConnector::describeCipher(peer.sockets.at(0)->sessionCipher()));

        // The peer going away afterwards is not a second result.
        peer.close();
        // Deleting the sockets drops the connection; clearing the list afterwards leaves no
        // dangling pointers in peer.
        qDeleteAll(peer.sockets);
        peer.sockets.clear();
        // Runs the event loop so that the disconnect reaches the connector before the count is
        // checked.
        QTest::qWait(200);
        QCOMPARE(done.size(), 1);
        QCOMPARE(connector.output(), output);
    }

    void cipherReport()
    {
        // Looked up by name without a connection; it is null if the TLS library doesn't offer this
        // cipher.
        const QSslCipher cipher(QStringLiteral("ECDHE-RSA-AES256-GCM-SHA384"), QSsl::TlsV1_2);
        QVERIFY(!cipher.isNull());
        QCOMPARE(SslConnector::describeCipher(cipher),
                 QStringLiteral("\n== Cipher ==\n"
                                "Authentication:         RSA\n"
                                "Encryption:             AESGCM(256)\n"
                                "Key Exchange:           ECDH\n"
                                "Cipher Name:            ECDHE-RSA-AES256-GCM-SHA384\n"
                                "Protocol:               TLSv1.2\n"
                                "Supported Bits:         256\n"
                                "Used Bits:              256\n"));
    }

    void closedPortEndsWithTheError()
    {
        quint16 port = 0;
        {
            // Listening on port 0 yields a free port, and the end of the block closes it again, so
            // that the connection is refused.
            QTcpServer probe;
            QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
            port = probe.serverPort();
        }
        SslConnector connector;
        QSignalSpy done(&connector, &SslConnector::done);
        connector.connectToHost(QStringLiteral("127.0.0.1"), port);
        QVERIFY(done.wait(20000));
        QTest::qWait(100);
        QCOMPARE(done.size(), 1);
        // The error appears as its enum number and then its text; ConnectionRefusedError is 0, so
        // the line reads "Error:0".
        QCOMPARE(connector.output(), padding + "\nOpening encrypted connection to 127.0.0.1:" + QString::number(port)
                         + "\n\nError:" + QString::number(int(QAbstractSocket::ConnectionRefusedError))
                         + "\nConnection refused\n");
    }
};

ORVAN_TEST_MAIN(tst_SslConnector)
#include "tst_sslconnector.moc"
