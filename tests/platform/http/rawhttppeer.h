// A loopback HTTP peer in the caller's thread whose answers are bytes of
// the caller's choosing, byte for byte: the engine's tests and its fuzz
// target (fuzz/httpreply_fuzzer.cpp) use it, the latter with its seeds made
// of the answers below.
#ifndef ORVAN_TEST_RAWHTTPPEER_H
#define ORVAN_TEST_RAWHTTPPEER_H

#include <QByteArray>
#include <QCryptographicHash>
#include <QEventLoop>
#include <QFile>
#include <QHash>
#include <QList>
#include <QNetworkReply>
#include <QPair>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>

#include <zlib.h>

#include <functional>

#include <sys/socket.h>

namespace RawHttp {

using Headers = QList<QPair<QByteArray, QByteArray>>;

// An answer as it goes over the wire; the body goes as it is given.
inline QByteArray answer(int status, const Headers &headers, const QByteArray &body = QByteArray())
{
    QByteArray bytes = "HTTP/1.1 " + QByteArray::number(status) + " Status\r\n";
    for (const auto &header : headers)
        bytes += header.first + ": " + header.second + "\r\n";
    return bytes + "\r\n" + body;
}

// An answer with the length of its body announced.
inline QByteArray sized(int status, Headers headers, const QByteArray &body)
{
    headers.push_back({ "Content-Length", QByteArray::number(body.size()) });
    return answer(status, headers, body);
}

// data compressed whole: windowBits as zlib takes them (15 + 16: gzip,
// 15: the zlib format, -15: raw deflate).
inline QByteArray compressed(const QByteArray &data, int windowBits)
{
    z_stream stream = {};
    QByteArray out(int(compressBound(uLong(data.size()))) + 64, '\0');
    if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return QByteArray();
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.constData()));
    stream.avail_in = uInt(data.size());
    stream.next_out = reinterpret_cast<Bytef *>(out.data());
    stream.avail_out = uInt(out.size());
    const int result = ::deflate(&stream, Z_FINISH);
    out.resize(int(stream.total_out));
    deflateEnd(&stream);
    return result == Z_STREAM_END ? out : QByteArray();
}

// data in the gzip format.
inline QByteArray gzip(const QByteArray &data)
{
    return compressed(data, 15 + 16);
}

// data in the "deflate" coding: in the zlib format, or raw as some
// servers send it.
inline QByteArray deflate(const QByteArray &data, bool zlibFormat)
{
    return compressed(data, zlibFormat ? 15 : -15);
}

// The value of the request header name (the first one), empty without it.
inline QByteArray requestHeader(const QByteArray &head, const QByteArray &name)
{
    for (const QByteArray &line : head.split('\n')) {
        const int colon = line.indexOf(':');
        if (colon > 0 && line.left(colon).trimmed().compare(name, Qt::CaseInsensitive) == 0)
            return line.mid(colon + 1).trimmed();
    }
    return QByteArray();
}

// The parameters of an answer to a Digest challenge ('Digest username="u",
// realm="r", ...'), by lower-case name.
inline QHash<QByteArray, QByteArray> digestParameters(const QByteArray &credentials)
{
    QHash<QByteArray, QByteArray> result;
    if (!credentials.startsWith("Digest "))
        return result;
    const QByteArray rest = credentials.mid(7);
    int at = 0;
    while (at < rest.size()) {
        const int equals = rest.indexOf('=', at);
        if (equals < 0)
            break;
        const QByteArray name = rest.mid(at, equals - at).trimmed().toLower();
        int end;
        QByteArray value;
        if (rest.mid(equals + 1, 1) == "\"") {
            end = rest.indexOf('"', equals + 2);
            if (end < 0)
                break;
            value = rest.mid(equals + 2, end - equals - 2);
            end = rest.indexOf(',', end);
        } else {
            end = rest.indexOf(',', equals);
            value = rest.mid(equals + 1, end < 0 ? -1 : end - equals - 1).trimmed();
        }
        result.insert(name, value);
        if (end < 0)
            break;
        at = end + 1;
    }
    return result;
}

// Whether credentials (an Authorization or Proxy-Authorization value)
// answer a Digest challenge of realm and nonce for user and password, with
// or without "qop=auth".
inline bool digestMatches(const QByteArray &credentials, const QByteArray &method, const QByteArray &realm,
                          const QByteArray &nonce, const QByteArray &user, const QByteArray &password)
{
    const QHash<QByteArray, QByteArray> p = digestParameters(credentials);
    const auto md5 = [](const QByteArray &text) { return QCryptographicHash::hash(text, QCryptographicHash::Md5).toHex(); };
    if (p.value("username") != user || p.value("realm") != realm || p.value("nonce") != nonce)
        return false;
    const QByteArray ha1 = md5(user + ':' + realm + ':' + password);
    const QByteArray ha2 = md5(method + ':' + p.value("uri"));
    const QByteArray expected = p.contains("qop")
        ? md5(ha1 + ':' + nonce + ':' + p.value("nc") + ':' + p.value("cnonce") + ':' + p.value("qop") + ':' + ha2)
        : md5(ha1 + ':' + nonce + ':' + ha2);
    return p.value("response") == expected;
}

// The peer: every request head it reads is handed to the answer function,
// whose bytes go back as they are; then the connection is closed.
class Peer : public QTcpServer
{
public:
    using Answer = std::function<QByteArray(const QByteArray &head)>;

    explicit Peer(Answer answer = {})
        : m_answer(std::move(answer))
    {
        connect(this, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = nextPendingConnection()) {
                ++connections;
                connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
                    m_pending.remove(socket);
                    socket->deleteLater();
                });
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket] { read(socket); });
            }
        });
        listen(QHostAddress::LocalHost);
    }

    void setAnswer(Answer answer) { m_answer = std::move(answer); }
    // Speaks TLS with this certificate and key (PEM files) from now on;
    // closeNotify false ends each connection without TLS's own end, as a
    // close of the TCP connection by anyone on the path would.
    bool useTls(const QString &certificate, const QString &key, bool closeNotify = true)
    {
        m_certificate = QSslCertificate::fromPath(certificate).value(0);
        QFile file(key);
        if (file.open(QIODevice::ReadOnly))
            m_key = QSslKey(&file, QSsl::Rsa);
        m_closeNotify = closeNotify;
        return !m_certificate.isNull() && !m_key.isNull();
    }
    QUrl url(const QString &path = QStringLiteral("/")) const
    {
        return QUrl(QStringLiteral("%1://127.0.0.1:%2%3")
                            .arg(m_certificate.isNull() ? "http" : "https")
                            .arg(serverPort())
                            .arg(path));
    }

    // Each request's head, as it came.
    QList<QByteArray> heads;
    int connections = 0;

protected:
    void incomingConnection(qintptr descriptor) override
    {
        if (m_certificate.isNull()) {
            QTcpServer::incomingConnection(descriptor);
            return;
        }
        auto *socket = new QSslSocket(this);
        if (!socket->setSocketDescriptor(descriptor)) {
            delete socket;
            return;
        }
        socket->setLocalCertificate(m_certificate);
        socket->setPrivateKey(m_key);
        addPendingConnection(socket);
        socket->startServerEncryption();
    }

private:
    void close(QTcpSocket *socket)
    {
        auto *tls = qobject_cast<QSslSocket *>(socket);
        if (!tls || m_closeNotify) {
            socket->disconnectFromHost();
            return;
        }
        // Once every byte is out, the TCP connection ends under TLS.
        const auto cut = [tls] {
            if (tls->bytesToWrite() == 0 && tls->encryptedBytesToWrite() == 0)
                ::shutdown(int(tls->socketDescriptor()), SHUT_RDWR);
        };
        connect(tls, &QSslSocket::encryptedBytesWritten, tls, cut);
        cut();
    }

    void read(QTcpSocket *socket)
    {
        if (socket->state() != QAbstractSocket::ConnectedState)
            return;
        QByteArray &pending = m_pending[socket];
        pending += socket->readAll();
        const int end = pending.indexOf("\r\n\r\n");
        if (end < 0) {
            // A request without an end is not one.
            if (pending.size() > 1024 * 1024)
                socket->abort();
            return;
        }
        const QByteArray head = pending.left(end + 4);
        m_pending.remove(socket);
        heads.append(head);
        socket->write(m_answer ? m_answer(head) : QByteArray());
        close(socket);
    }

    Answer m_answer;
    QSslCertificate m_certificate;
    QSslKey m_key;
    bool m_closeNotify = true;
    QHash<QTcpSocket *, QByteArray> m_pending;
};

// Runs the event loop until the reply has ended, for waitMs at most; the
// body, read as it came.
inline QByteArray readToEnd(QNetworkReply *reply, int waitMs = 30000)
{
    QByteArray body;
    QEventLoop loop;
    QTimer::singleShot(waitMs, &loop, &QEventLoop::quit);
    QObject::connect(reply, &QNetworkReply::readyRead, &loop, [reply, &body] { body += reply->readAll(); });
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    if (!reply->isFinished())
        loop.exec();
    return body + reply->readAll();
}

} // namespace RawHttp

#endif // ORVAN_TEST_RAWHTTPPEER_H
