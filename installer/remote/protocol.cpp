/*
 * Frames commands and payloads into length-prefixed packets on a QIODevice and takes them apart
 * again. Both senders build the front of a packet with packetHead and push the bytes out through
 * writeAll. The receiver only peeks at the length until the whole packet is buffered, so a caller
 * can try again when more data has arrived. Around this exchange stand helpers for splitting large
 * transfers, limits and time-outs, comparing keys and masking logged arguments. No state is kept
 * here between calls.
 */
#include "remote/protocol.h"

#include "foundation/testswitches.h"

#include <QIODevice>
#include <QStringList>
#include <QtEndian>

#include <limits>

#ifndef KORVEX_REMOTE_DEFAULT_SOCKET_NAME
#define KORVEX_REMOTE_DEFAULT_SOCKET_NAME "korvex_srv"
#endif
#ifndef KORVEX_REMOTE_DEFAULT_KEY
#define KORVEX_REMOTE_DEFAULT_KEY ""
#endif

namespace Protocol {

namespace {

// The length, the command and the separator, in a buffer with room for
// what the caller appends.
QByteArray packetHead(const QByteArray &command, qint64 payloadSize, int room)
{
    // The length leaves out its own four bytes: "Reply" with a 10-byte payload gives 5 + 1 + 10 =
    // 16, and 20 bytes go out.
    const qint32 length = qint32(command.size() + 1 + payloadSize);
    QByteArray head;
    head.reserve(4 + command.size() + 1 + room);
    char lengthBytes[4];
    qToLittleEndian<qint32>(length, lengthBytes);
    head.append(lengthBytes, 4);
    head.append(command);
    head.append('\0');
    return head;
}

bool writeAll(QIODevice *device, const char *data, qint64 size)
{
    // A device may take only part of the data, so the loop moves on by what was accepted.
    while (size > 0) {
        const qint64 written = device->write(data, size);
        if (written <= 0)
            return false; // writing again would give the same answer
        data += written;
        size -= written;
    }
    return true;
}

} // namespace

bool sendPacket(QIODevice *device, const QByteArray &command, const QByteArray &data)
{
    QByteArray packet = packetHead(command, data.size(), data.size());
    packet.append(data);
    return writeAll(device, packet.constData(), packet.size());
}

bool sendPacket(QIODevice *device, const QByteArray &command, const QByteArray &head,
                const QByteArray &body)
{
    const int Piece = 1024 * 1024;
    // The length covers head and body although only head joins this buffer, so the receiver sees
    // one ordinary packet.
    QByteArray start = packetHead(command, head.size() + qint64(body.size()), head.size());
    start.append(head);
    if (!writeAll(device, start.constData(), start.size()))
        return false;
    for (qint64 offset = 0; offset < body.size(); offset += Piece) {
        // Before each piece, wait until at most 1 MiB is still queued; the queue then stays near 2
        // MiB however large the body is.
        while (device->bytesToWrite() > Piece) {
            if (!device->waitForBytesWritten(connectTimeout()))
                return false;
        }
        if (!writeAll(device, body.constData() + offset, qMin<qint64>(Piece, body.size() - offset)))
            return false;
    }
    return true;
}

bool receivePacket(QIODevice *device, QByteArray *command, QByteArray *data)
{
    // No 32-bit length exceeds this limit, so false can only mean that the packet is still
    // incomplete.
    return receivePacket(device, command, data, std::numeric_limits<qint32>::max())
        == Received::Packet;
}

Received receivePacket(QIODevice *device, QByteArray *command, QByteArray *data,
                       qint64 maxLength)
{
    if (device->bytesAvailable() < 4)
        return Received::Nothing;
    // Peeked, not read: if the rest has not arrived, the next call must find the length again.
    const QByteArray lengthBytes = device->peek(4);
    if (lengthBytes.size() < 4)
        return Received::Nothing;
    const qint32 length = qFromLittleEndian<qint32>(lengthBytes.constData());
    // Such a packet has no content. Its four bytes are consumed and an empty command is reported,
    // so that it does not block what follows.
    if (length <= 0) {
        device->read(4);
        command->clear();
        data->clear();
        return Received::Packet;
    }
    if (length > maxLength)
        return Received::TooLarge;
    // Widened first, because adding 4 to a length near the 32-bit maximum would overflow.
    if (device->bytesAvailable() < qint64(length) + 4)
        return Received::Nothing;

    device->read(4);
    QByteArray packet = device->read(length);
    // The first zero byte ends the command; later ones belong to the payload. Without one,
    // everything becomes data under an empty command.
    const int separator = packet.indexOf('\0');
    if (separator < 0) {
        command->clear();
        *data = packet;
    } else {
        *command = packet.left(separator);
        // In place: a large payload is not copied again.
        packet.remove(0, separator + 1);
        *data = packet;
    }
    return Received::Packet;
}

qint64 transferInPieces(qint64 size,
                        const std::function<qint64(qint64 offset, qint64 length)> &transfer)
{
    // 150 MiB goes as 64, 64 and 22. If the second piece fails, the result is 64 MiB, not -1.
    qint64 done = 0;
    while (done < size) {
        const qint64 piece = qMin<qint64>(size - done, MaxDataPiece);
        const qint64 result = transfer(done, piece);
        if (result < 0)
            return done > 0 ? done : result;
        done += result;
        if (result < piece)
            break;
    }
    return done;
}

qint64 maxAuthorizeLength(const QString &key)
{
    // "Authorize", its separator, the key's length and its UTF-16 text.
    const qint64 needed = qint64(sizeof(Authorize)) + 4 + 2 * qint64(key.size());
    // A 32-character key needs 10 + 4 + 64 = 78 bytes, so 4096 applies; from 2042 characters on,
    // the key decides.
    return qMax<qint64>(needed, 4096);
}

QString defaultSocketName()
{
    return Korvex::TestSwitches::remoteSocketName().value_or(
        QString::fromUtf8(KORVEX_REMOTE_DEFAULT_SOCKET_NAME));
}

QString defaultAuthorizationKey()
{
    return Korvex::TestSwitches::remoteAuthorizationKey().value_or(
        QString::fromUtf8(KORVEX_REMOTE_DEFAULT_KEY));
}

int watchdogTimeout() { return Korvex::TestSwitches::remoteWatchdogMs().value_or(30000); }
int keepAliveInterval() { return Korvex::TestSwitches::remoteKeepAliveMs().value_or(5000); }
int connectTimeout() { return Korvex::TestSwitches::remoteConnectMs().value_or(30000); }
int serverStartTimeout() { return Korvex::TestSwitches::remoteStartMs().value_or(30000); }
int authorizeTimeout() { return Korvex::TestSwitches::remoteAuthorizeMs().value_or(10000); }
int maxConnections() { return Korvex::TestSwitches::remoteMaxConnections().value_or(512); }

bool keysMatch(const QString &expected, const QString &given)
{
    const QByteArray a = expected.toUtf8();
    const QByteArray b = given.toUtf8();
    if (a.isEmpty())
        return false;
    // Compare every byte of the longer text, so the time taken tells nothing
    // about where the first difference lies.
    const int size = qMax(a.size(), b.size());
    // Unequal lengths count as a difference from the start, since the zero padding below could
    // hide trailing zero bytes.
    unsigned char difference = a.size() == b.size() ? 0 : 1;
    for (int i = 0; i < size; ++i) {
        const unsigned char x = i < a.size() ? uchar(a.at(i)) : 0;
        const unsigned char y = i < b.size() ? uchar(b.at(i)) : 0;
        difference |= x ^ y;
    }
    return difference == 0;
}

QStringList maskedArguments(const QStringList &arguments)
{
    // The value of "--startserver" is "mode,socketname,key".
    QStringList masked = arguments;
    for (int i = 0; i < masked.size(); ++i) {
        QString &argument = masked[i];
        QString prefix;
        if (argument.startsWith(QLatin1String("--startserver="))) {
            prefix = QStringLiteral("--startserver=");
        } else if (i > 0 && arguments.at(i - 1) == QLatin1String("--startserver")) {
            prefix = QString();
        } else {
            continue;
        }
        QStringList parts = argument.mid(prefix.size()).split(QLatin1Char(','));
        // A key containing commas splits into several parts, so everything from the third on is
        // masked: "a,b,k1,k2" becomes "a,b,****,****".
        for (int part = 2; part < parts.size(); ++part) {
            if (!parts.at(part).isEmpty())
                parts[part] = QStringLiteral("****");
        }
        argument = prefix + parts.join(QLatin1Char(','));
    }
    return masked;
}

} // namespace Protocol
