/*
 * Opens an encrypted socket for each host in parallel and gathers the outcomes in a map keyed by
 * host name. The sockets share their slots, which read the host back from a property of the
 * sender, store its result and then look for entries that are still empty. A certificate problem
 * passes through two slots, onSslErrors and then onError once the handshake fails, so both consult
 * the ignore setting.
 */
#include "net/connectionchecker.h"

#include "core/editionconfig.h"
#include "core/settings.h"

#include <QDebug>
#include <QSslSocket>

namespace {

const char hostProperty[] = "host";

QString hostOf(QObject *sender)
{
    return sender ? sender->property(hostProperty).toString() : QString();
}

} // namespace

ConnectionChecker::ConnectionChecker(QObject *parent)
    : QObject(parent)
{
}

quint16 ConnectionChecker::port()
{
    return quint16(EditionConfig::instance().value(QStringLiteral("connectionCheckPort"), 443).toUInt());
}

void ConnectionChecker::startSecureConnectionCheck(const QStringList &hosts)
{
    m_results.clear();
    // All hosts are entered before the first socket starts. An empty entry is what holds finished
    // back, so a host entered later could be missed by an early result.
    for (const QString &host : hosts)
        m_results.insert(host, QString());
    for (const QString &host : hosts) {
        auto *socket = new QSslSocket(this);
        socket->setProperty(hostProperty, host);
        connect(socket, &QSslSocket::encrypted, this, &ConnectionChecker::onEncrypted);
        connect(socket, &QAbstractSocket::errorOccurred, this, &ConnectionChecker::onError);
        connect(socket, QOverload<const QList<QSslError> &>::of(&QSslSocket::sslErrors), this,
                &ConnectionChecker::onSslErrors);
        qDebug() << "Checking connection to" << host;
        socket->connectToHostEncrypted(host, port());
    }
}

void ConnectionChecker::onEncrypted()
{
    const QString host = hostOf(sender());
    qDebug() << host << "connected";
    m_results[host] = QStringLiteral("ok");
    checkForEnd();
}

void ConnectionChecker::onError(QAbstractSocket::SocketError socketError)
{
    auto *socket = qobject_cast<QSslSocket *>(sender());
    const QString host = hostOf(socket);
    const QString text = socket ? socket->errorString() : QString();
    qDebug() << host << "connection error:" << socketError << text;
    // Without this case, fail would overwrite the "certErrorIgnored" that onSslErrors has just
    // stored. The setting covers handshake failures only: a refused connection is reported
    // whatever its value.
    if (socketError == QAbstractSocket::SslHandshakeFailedError && Settings::instance()->ignoreCertErrors())
        m_results[host] = QStringLiteral("certErrorIgnored");
    else
        fail(host, text);
    checkForEnd();
}

void ConnectionChecker::onSslErrors(QList<QSslError> errors)
{
    const QString host = hostOf(sender());
    if (!errors.isEmpty()) {
        const QString msg = errors.first().errorString();
        qDebug() << host << "SSL error:" << msg;
        if (Settings::instance()->ignoreCertErrors())
            m_results[host] = QStringLiteral("certErrorIgnored");
        else
            fail(host, msg);
    } else {
        qWarning() << host << "Unspecified SSL error";
        fail(host, QStringLiteral("Unknown error"));
    }
    // The errors are not ignored: the handshake fails and onError follows.
    checkForEnd();
}

void ConnectionChecker::fail(const QString &host, const QString &msg)
{
    // An empty text would read as "still running".
    m_results[host] = msg.isEmpty() ? QStringLiteral("Unknown error") : msg;
    // Listeners get msg as it came, even when the map holds the substitute text.
    emit connectionFailed(host, msg);
}

void ConnectionChecker::checkForEnd()
{
    // With one host at "ok" and another still empty, nothing is emitted. Once the second holds a
    // text, even an error, finished follows.
    for (const QString &result : qAsConst(m_results)) {
        if (result.isEmpty())
            return;
    }
    emit finished();
}
