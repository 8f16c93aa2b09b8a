/*
 * Opens an encrypted socket and turns the signals it raises into text. connectToHost only starts
 * the handshake; the outcome arrives later in onEncrypted or onError, and onSslErrors may run
 * before either. These handlers write to log, a text stream over m_output, so a flush has to come
 * before output() can be relied on. finish() ends the test and sets m_finished, which keeps a late
 * signal from adding a second ending. The two describe functions are static and need no
 * connection.
 */
#include "net/sslconnector.h"

#include "core/editionconfig.h"

#include <QSslCertificate>
#include <QSslCipher>
#include <QSslSocket>

#include <algorithm>

namespace {

QString label(const char *name)
{
    // Pads with spaces to 24 columns, so that the values line up: "CommonName:" has 11 characters
    // and gets 13 spaces. The longest label, "OrganizationalUnitName:", has 23; a label beyond 24
    // would not be cut but would push its value out of line.
    return QString::fromLatin1(name).leftJustified(24);
}

// Qt hands out the entries of one attribute or one kind of alternate name
// newest first; the reports list them in the certificate's order.
QStringList inCertificateOrder(QStringList entries)
{
    std::reverse(entries.begin(), entries.end());
    return entries;
}

// The issuer flag picks whose names are read. An attribute with several entries gives one line,
// joined with commas; an attribute the certificate lacks still gets its line, with nothing after
// the label.
QString describeNames(const QSslCertificate &certificate, bool issuer)
{
    const auto info = [&](QSslCertificate::SubjectInfo attribute) {
        return inCertificateOrder(issuer ? certificate.issuerInfo(attribute) : certificate.subjectInfo(attribute))
                .join(QLatin1Char(','));
    };
    QString text;
    text += label("CommonName:") + info(QSslCertificate::CommonName) + QLatin1Char('\n');
    text += label("Organization:") + info(QSslCertificate::Organization) + QLatin1Char('\n');
    text += label("LocalityName:") + info(QSslCertificate::LocalityName) + QLatin1Char('\n');
    text += label("OrganizationalUnitName:") + info(QSslCertificate::OrganizationalUnitName) + QLatin1Char('\n');
    text += label("StateOrProvinceName:") + info(QSslCertificate::StateOrProvinceName) + QLatin1Char('\n');
    return text;
}

} // namespace

// m_output must stay declared before log: the stream keeps its address, and members are destroyed
// in reverse order, so log can still write into a living string at the end.
SslConnector::SslConnector(QObject *parent)
    : QObject(parent)
    , log(&m_output)
{
}

quint16 SslConnector::diagnosticsPort()
{
    bool ok = false;
    const uint port = EditionConfig::instance().value(QStringLiteral("sslDiagnosticsPort"), 443).toUInt(&ok);
    // The range is checked before the narrowing cast: 70000 would otherwise wrap to 4464. Text
    // that is not a number, a negative value and 0 give 443 as well.
    return ok && port > 0 && port <= 65535 ? quint16(port) : quint16(443);
}

void SslConnector::connectToHost(const QString &host, quint16 port)
{
    // The connector is the socket's parent and so deletes it. The signals are connected before the
    // connection is started, so that no outcome can be missed.
    socket = new QSslSocket(this);
    connect(socket, &QSslSocket::encrypted, this, &SslConnector::onEncrypted);
    connect(socket, &QAbstractSocket::errorOccurred, this, &SslConnector::onError);
    connect(socket, QOverload<const QList<QSslError> &>::of(&QSslSocket::sslErrors), this,
            &SslConnector::onSslErrors);

    log << QString(81, QLatin1Char('+')) << '\n';
    log << "Opening encrypted connection to " << host << ':' << QString::number(port) << "\n\n";
    log.flush();
    socket->connectToHostEncrypted(host, port, QIODevice::ReadWrite, QAbstractSocket::AnyIPProtocol);
}

void SslConnector::onEncrypted()
{
    if (m_finished)
        return;
    log << "=== Peer Certificate ===\n";
    log << describeCertificate(socket->peerCertificate());
    log << '\n';
    // The session cipher can be asked for only now: before the handshake is through, the socket
    // has none to report.
    log << describeCipher(socket->sessionCipher());
    finish();
}

void SslConnector::onError(QAbstractSocket::SocketError socketError)
{
    // A peer closing the connection after a reported handshake is no news.
    if (m_finished)
        return;
    log << "Error:" << QString::number(int(socketError)) << '\n';
    log << socket->errorString() << '\n';
    finish();
}

// The socket waits for this slot to return and drops the connection unless ignoreSslErrors was
// called by then, so that call cannot be moved to a later event.
void SslConnector::onSslErrors(const QList<QSslError> &errors)
{
    for (const QSslError &error : errors)
        log << "SSL error:" << error.errorString() << '\n';
    log.flush();
    // Only the handshake goes over this connection: carry on so that the
    // certificate and the cipher can be reported.
    socket->ignoreSslErrors();
}

void SslConnector::finish()
{
    // The order matters: a slot on done may read output(), which needs the flush, and a socket
    // signal raised while done is being handled must already find m_finished set.
    log.flush();
    m_finished = true;
    emit done();
}

QString SslConnector::describeCertificate(const QSslCertificate &certificate)
{
    QString text;
    text += QString::fromLatin1(certificate.toPem()) + QLatin1Char('\n');
    text += QLatin1String("== Subject Info ==\n");
    text += describeNames(certificate, false);

    const auto alternates = certificate.subjectAlternativeNames();
    // Without alternate names the whole part is left out; with at least one, both headings appear,
    // even if one of them has no entries below it.
    if (!alternates.isEmpty()) {
        const auto entries = [&](QSsl::AlternativeNameEntryType type) {
            QString lines;
            for (const QString &name : inCertificateOrder(alternates.values(type)))
                lines += name + QLatin1Char('\n');
            return lines;
        };
        text += QLatin1String("Alternate Subject Names (DNS):\n") + entries(QSsl::DnsEntry);
        text += QLatin1String("Alternate Subject Names (Email):\n") + entries(QSsl::EmailEntry);
    }

    text += QLatin1String("\n== Issuer Info ==\n");
    text += describeNames(certificate, true);

    text += QLatin1String("\n== Certificate ==\n");
    text += label("Effective Date:") + certificate.effectiveDate().toString(Qt::TextDate) + QLatin1Char('\n');
    text += label("Expiry Date:") + certificate.expiryDate().toString(Qt::TextDate) + QLatin1Char('\n');
    text += label("Blacklisted:") + (certificate.isBlacklisted() ? QLatin1String("Yes") : QLatin1String("No"))
            + QLatin1Char('\n');
    return text;
}

// Each line is written whatever the cipher holds: a null cipher gives empty values and 0 bits.
QString SslConnector::describeCipher(const QSslCipher &cipher)
{
    QString text = QStringLiteral("\n== Cipher ==\n");
    text += label("Authentication:") + cipher.authenticationMethod() + QLatin1Char('\n');
    text += label("Encryption:") + cipher.encryptionMethod() + QLatin1Char('\n');
    text += label("Key Exchange:") + cipher.keyExchangeMethod() + QLatin1Char('\n');
    text += label("Cipher Name:") + cipher.name() + QLatin1Char('\n');
    text += label("Protocol:") + cipher.protocolString() + QLatin1Char('\n');
    text += label("Supported Bits:") + QString::number(cipher.supportedBits()) + QLatin1Char('\n');
    text += label("Used Bits:") + QString::number(cipher.usedBits()) + QLatin1Char('\n');
    return text;
}
