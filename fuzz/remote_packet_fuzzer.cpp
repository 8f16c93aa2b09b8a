// Feeds arbitrary bytes to the remote server's packet reader and to the
// argument decoding of every command it serves, as one connection's stream
// would reach them. A damaged packet may only be refused, never crash, hang
// or allocate beyond what its bytes can hold.

#include "remote/protocol.h"
#include "remote/request.h"

#include "foundation/repository.h"

#include <QBuffer>
#include <QByteArray>
#include <QStringList>

#include <cstddef>
#include <cstdint>

namespace {

void quiet(QtMsgType, const QMessageLogContext &, const QString &) {}

const QList<QByteArray> &commands()
{
    static const QList<QByteArray> names = [] {
        QList<QByteArray> list;
        for (const QString &name : Protocol::serverCommands())
            list.append(name.toLatin1());
        return list;
    }();
    return names;
}

void decodeAs(const QByteArray &command, const QByteArray &payload)
{
    Protocol::Request request;
    QString error;
    if (Protocol::decodeRequest(command, payload, &request, &error)) {
        // Touch what was decoded, as the handlers would.
        for (const QVariant &argument : request.arguments)
            (void)argument.toString();
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    qInstallMessageHandler(quiet);
    // The server registers the repository record so that settings values of
    // its type come through.
    Korvex::registerRepositoryMetaType();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    QBuffer buffer;
    buffer.setData(reinterpret_cast<const char *>(data), int(size));
    buffer.open(QIODevice::ReadOnly);

    // The packets of a stream, in order, as the server reads them after
    // authorisation.
    for (;;) {
        QByteArray command, payload;
        const Protocol::Received received =
            Protocol::receivePacket(&buffer, &command, &payload, Protocol::MaxPacketLength);
        if (received != Protocol::Received::Packet)
            break;
        decodeAs(command, payload);
    }

    // The whole input as the payload of each command.
    const QByteArray payload = QByteArray::fromRawData(reinterpret_cast<const char *>(data),
                                                       int(size));
    for (const QByteArray &command : commands())
        decodeAs(command, payload);
    return 0;
}
