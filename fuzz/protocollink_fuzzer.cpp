// Feeds arbitrary bytes to both ends of a forwarded link: as a program
// argument from which the link's query is taken, and as the message that the
// link server reads. A malformed link or message is ignored, never a crash.

#include "core/settings.h"
#include "web/protocolreceiver.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QUrlQuery>

#include <cstddef>
#include <cstdint>

namespace {

void quiet(QtMsgType, const QMessageLogContext &, const QString &) {}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    qInstallMessageHandler(quiet);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), int(size));

    const QString argument = QStringLiteral("orvanonline://") + QString::fromUtf8(bytes);
    const QUrlQuery query = Settings::protocolLinkFromArguments({ QStringLiteral("orvanlauncher"), argument });
    query.query();

    QByteArray copy = bytes;
    QBuffer buffer(&copy);
    buffer.open(QIODevice::ReadOnly);
    QString message;
    const ProtocolReceiver::ReadResult result = ProtocolReceiver::readLinkMessage(&buffer, &message);
    if (result == ProtocolReceiver::ReadResult::Incomplete && buffer.pos() != 0)
        __builtin_trap(); // an incomplete message must leave the data unread
    if (result == ProtocolReceiver::ReadResult::Complete && buffer.pos() < 4)
        __builtin_trap();
    return 0;
}
