#include "remote/protocol.h"

#include <QIODevice>
#include <QStringList>
#include <QtEndian>

#ifndef KORVEX_REMOTE_DEFAULT_SOCKET_NAME
#define KORVEX_REMOTE_DEFAULT_SOCKET_NAME "korvex_srv"
#endif
#ifndef KORVEX_REMOTE_DEFAULT_KEY
#define KORVEX_REMOTE_DEFAULT_KEY ""
#endif

namespace Protocol {

bool sendPacket(QIODevice *device, const QByteArray &command, const QByteArray &data)
{
    const qint32 length = qint32(command.size() + 1 + data.size());
    QByteArray packet;
    packet.reserve(length + 4);
    char lengthBytes[4];
    qToLittleEndian<qint32>(length, lengthBytes);
    packet.append(lengthBytes, 4);
    packet.append(command);
    packet.append('\0');
    packet.append(data);

    while (!packet.isEmpty()) {
        const qint64 written = device->write(packet);
        if (written <= 0)
            return false; // writing again would give the same answer
        if (written == packet.size())
            return true;
        packet.remove(0, int(written));
    }
    return true;
}

bool receivePacket(QIODevice *device, QByteArray *command, QByteArray *data)
{
    if (device->bytesAvailable() < 4)
        return false;
    const QByteArray lengthBytes = device->peek(4);
    if (lengthBytes.size() < 4)
        return false;
    const qint32 length = qFromLittleEndian<qint32>(lengthBytes.constData());
    if (length <= 0) {
        device->read(4);
        command->clear();
        data->clear();
        return true;
    }
    if (device->bytesAvailable() < qint64(length) + 4)
        return false;

    device->read(4);
    const QByteArray packet = device->read(length);
    const int separator = packet.indexOf('\0');
    if (separator < 0) {
        command->clear();
        *data = packet;
    } else {
        *command = packet.left(separator);
        *data = packet.mid(separator + 1);
    }
    return true;
}

namespace {

QString setting(const char *name, const char *buildDefault)
{
    if (qEnvironmentVariableIsSet(name))
        return qEnvironmentVariable(name);
    return QString::fromUtf8(buildDefault);
}

int milliseconds(const char *name, int defaultValue)
{
    bool ok = false;
    const int value = qEnvironmentVariableIntValue(name, &ok);
    return ok && value > 0 ? value : defaultValue;
}

} // namespace

QString defaultSocketName()
{
    return setting("ORVAN_REMOTE_SOCKET_NAME", KORVEX_REMOTE_DEFAULT_SOCKET_NAME);
}

QString defaultAuthorizationKey()
{
    return setting("ORVAN_REMOTE_AUTHORIZATION_KEY", KORVEX_REMOTE_DEFAULT_KEY);
}

int watchdogTimeout() { return milliseconds("ORVAN_REMOTE_WATCHDOG_MS", 30000); }
int keepAliveInterval() { return milliseconds("ORVAN_REMOTE_KEEPALIVE_MS", 5000); }
int connectTimeout() { return milliseconds("ORVAN_REMOTE_CONNECT_MS", 30000); }
int serverStartTimeout() { return milliseconds("ORVAN_REMOTE_START_MS", 30000); }

bool keysMatch(const QString &expected, const QString &given)
{
    const QByteArray a = expected.toUtf8();
    const QByteArray b = given.toUtf8();
    if (a.isEmpty())
        return false;
    // Compare every byte of the longer text, so the time taken tells nothing
    // about where the first difference lies.
    const int size = qMax(a.size(), b.size());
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
        for (int part = 2; part < parts.size(); ++part) {
            if (!parts.at(part).isEmpty())
                parts[part] = QStringLiteral("****");
        }
        argument = prefix + parts.join(QLatin1Char(','));
    }
    return masked;
}

} // namespace Protocol
