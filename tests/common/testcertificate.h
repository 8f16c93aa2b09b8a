/*
 * Has the openssl command line tool write a new key and its certificate, and returns whether that
 * worked. Both paths are set before the tool runs, so they are filled in even when the result is
 * false.
 */
#ifndef ORVAN_TEST_TESTCERTIFICATE_H
#define ORVAN_TEST_TESTCERTIFICATE_H

#include <QProcess>
#include <QString>
#include <QStringList>

namespace OrvanTest {

// Makes a self-signed certificate for localhost and 127.0.0.1 in the folder
// ("cert.pem" and "key.pem"), valid for two days.
inline bool makeLoopbackCertificate(const QString &dir, QString *cert, QString *key)
{
    *cert = dir + QLatin1String("/cert.pem");
    *key = dir + QLatin1String("/key.pem");
    QProcess openssl;
    // With -nodes the key is stored without a passphrase, so neither openssl nor a server loading
    // the key has to ask for one.
    openssl.start(QStringLiteral("openssl"),
                  { QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                    QStringLiteral("rsa:2048"), QStringLiteral("-nodes"), QStringLiteral("-keyout"),
                    *key, QStringLiteral("-out"), *cert, QStringLiteral("-days"),
                    QStringLiteral("2"), QStringLiteral("-subj"), QStringLiteral("/CN=localhost"),
                    QStringLiteral("-addext"),
                    QStringLiteral("subjectAltName=DNS:localhost,IP:127.0.0.1") });
    // This is also false when openssl could not be started.
    return openssl.waitForFinished(120000) && openssl.exitStatus() == QProcess::NormalExit
        && openssl.exitCode() == 0;
}

} // namespace OrvanTest

#endif // ORVAN_TEST_TESTCERTIFICATE_H
