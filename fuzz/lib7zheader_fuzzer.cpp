// Feeds arbitrary bytes, as a 7z archive, to the header reader that plans
// which solid block holds each item. Any crash, sanitizer report or runaway
// allocation is a bug, and so is a plan the extraction could not follow:
// damaged input must give an empty plan or a consistent one.
#include "binarycontent/lib7zextract_p.h"

#include <QBuffer>
#include <QByteArray>
#include <QtEndian>

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

quint32 crcOf(const char *data, qint64 size)
{
    return quint32(crc32(0, reinterpret_cast<const Bytef *>(data), uInt(size)));
}

void readHeader(QByteArray bytes)
{
    QBuffer buffer(&bytes);
    if (!buffer.open(QIODevice::ReadOnly))
        return;
    Lib7z::sevenZipStartHeaderDamage(&buffer);
    const Lib7z::SevenZipLayout layout = Lib7z::sevenZipLayout(&buffer);
    if (layout.folderOfItem.size() != layout.sizeOfItem.size())
        abort();
    for (int i = 0; i < layout.folderOfItem.size(); ++i) {
        const int folder = layout.folderOfItem.at(i);
        if (folder < -1 || folder >= layout.folders || layout.sizeOfItem.at(i) < 0
            || (folder < 0 && layout.sizeOfItem.at(i) != 0))
            abort();
    }
}

// The checksums made right, so that a mutation reaches the header itself
// instead of stopping at them.
QByteArray withChecksums(QByteArray bytes)
{
    char *start = bytes.data();
    const quint64 offset = qFromLittleEndian<quint64>(start + 12);
    const quint64 size = qFromLittleEndian<quint64>(start + 20);
    const quint64 available = quint64(bytes.size() - 32);
    if (offset <= available && size <= available - offset)
        qToLittleEndian(crcOf(start + 32 + offset, qint64(size)), start + 28);
    qToLittleEndian(crcOf(start + 12, 20), start + 8);
    return bytes;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > (1u << 24))
        return 0;
    const QByteArray bytes(reinterpret_cast<const char *>(data), int(size));
    readHeader(bytes);
    if (bytes.size() >= 32)
        readHeader(withChecksums(bytes));
    return 0;
}
