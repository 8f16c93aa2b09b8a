#ifndef LAUNCHER_SSLCONNECTOR_H
#define LAUNCHER_SSLCONNECTOR_H

#include <QAbstractSocket>
#include <QList>
#include <QObject>
#include <QSslError>
#include <QString>
#include <QTextStream>

class QSslCertificate;
class QSslCipher;
class QSslSocket;

// Opens one TLS connection and writes a readable report of its handshake:
// the certificate problems, the peer certificate and the cipher. Certificate
// problems do not end the test; a socket error does.
class SslConnector : public QObject
{
    Q_OBJECT
public:
    explicit SslConnector(QObject *parent = nullptr);

    void connectToHost(const QString &host, quint16 port);
    // The port the network diagnostics test each host on: the edition's
    // "sslDiagnosticsPort", 443 unless it names another.
    static quint16 diagnosticsPort();
    QString output() const { return m_output; }

    static QString describeCertificate(const QSslCertificate &certificate);
    static QString describeCipher(const QSslCipher &cipher);

signals:
    // Emitted once: the handshake or the error is reported.
    void done();

private slots:
    void onEncrypted();
    void onError(QAbstractSocket::SocketError socketError);
    void onSslErrors(const QList<QSslError> &errors);

private:
    void finish();

    QString m_output;
    QTextStream log;
    QSslSocket *socket = nullptr;
    bool m_finished = false;
};

#endif // LAUNCHER_SSLCONNECTOR_H
