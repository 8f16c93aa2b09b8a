#ifndef LAUNCHER_TEST_TESTCERTIFICATE_H
#define LAUNCHER_TEST_TESTCERTIFICATE_H

#include <QList>
#include <QProcess>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslSocket>
#include <QString>
#include <QTcpServer>

// A self-signed certificate for 127.0.0.1 ("gateway.pem", "gateway.key" in
// folder), trusted through Qt's default configuration, where the launcher
// takes its roots from.
inline bool makeTrustedCertificate(const QString &folder)
{
    QProcess openssl;
    openssl.setProcessChannelMode(QProcess::MergedChannels);
    openssl.start(
            QStringLiteral("openssl"),
            { "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=127.0.0.1",
              "-addext", "subjectAltName=IP:127.0.0.1,DNS:localhost", "-keyout", folder + "/gateway.key",
              "-out", folder + "/gateway.pem" });
    if (!openssl.waitForFinished(30000) || openssl.exitCode() != 0)
        return false;
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.addCaCertificates(QSslCertificate::fromPath(folder + "/gateway.pem"));
    QSslConfiguration::setDefaultConfiguration(configuration);
    return true;
}

// A TLS peer on loopback that presents one certificate and keeps its
// connections open.
class TlsPeer : public QTcpServer
{
public:
    TlsPeer(const QSslCertificate &certificate, const QSslKey &key)
        : m_certificate(certificate)
        , m_key(key)
    {
    }
    QList<QSslSocket *> sockets;

protected:
    void incomingConnection(qintptr handle) override
    {
        auto *socket = new QSslSocket(this);
        socket->setSocketDescriptor(handle);
        socket->setLocalCertificate(m_certificate);
        socket->setPrivateKey(m_key);
        sockets.append(socket);
        socket->startServerEncryption();
    }

private:
    QSslCertificate m_certificate;
    QSslKey m_key;
};

#endif // LAUNCHER_TEST_TESTCERTIFICATE_H
