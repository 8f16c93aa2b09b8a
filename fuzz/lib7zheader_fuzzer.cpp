// Feeds arbitrary bytes, as a 7z archive, to the header reader that plans
// which solid block holds each item, where in it and how it is coded, and to
// the walk over the LZMA2 chunk headers that cuts a block into segments. Any
// crash, sanitizer report or runaway allocation is a bug, and so is a plan
// the extraction could not follow: damaged input must give an empty plan or
// a consistent one.
#include "binarycontent/lib7zextract_p.h"
#include "binarycontent/lib7zsegments_p.h"

#include <QBuffer>
#include <QByteArray>
#include <QtEndian>

#include <sys/mman.h>
#include <unistd.h>
#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

quint32 crcOf(const char *data, qint64 size)
{
    return quint32(crc32(0, reinterpret_cast<const Bytef *>(data), uInt(size)));
}

// The segments of a folder must tile its LZMA2 output and lie in its
// packed stream, or there must be none.
void checkSegments(const QByteArray &bytes, const Lib7z::SevenZipFolder &folder)
{
    if (folder.method == Lib7z::SevenZipFolder::Other)
        return;
    if (folder.packOffset < 32 || folder.packSize < 0
        || folder.packSize > bytes.size() - folder.packOffset)
        abort();
    // The walk reads the archive through a descriptor, as the extraction does.
    const int fd = memfd_create("lib7zheader", MFD_CLOEXEC);
    if (fd < 0)
        return;
    if (::write(fd, bytes.constData(), size_t(bytes.size())) == bytes.size()) {
        const QVector<Lib7z::Lzma2Segment> segments = Lib7z::lzma2Segments(fd, folder);
        qint64 unpacked = 0, packed = 0;
        for (const Lib7z::Lzma2Segment &segment : segments) {
            if (segment.unpackStart != unpacked || segment.unpackEnd <= segment.unpackStart
                || segment.packStart != packed || segment.packEnd <= segment.packStart)
                abort();
            unpacked = segment.unpackEnd;
            packed = segment.packEnd;
        }
        if (!segments.isEmpty()
            && (unpacked != folder.lzma2UnpackSize || packed > folder.packSize))
            abort();
        // The same archive inside a larger file (as in an installer's
        // payload) is walked alike: nothing before or after it is read.
        const int outer = memfd_create("lib7zheader-payload", MFD_CLOEXEC);
        const QByteArray junk(13, char(0x80));
        const QByteArray file = junk + bytes + junk;
        if (outer >= 0 && ::write(outer, file.constData(), size_t(file.size())) == file.size()) {
            const QVector<Lib7z::Lzma2Segment> inside = Lib7z::lzma2Segments(
                Lib7z::ArchiveSpan(outer, junk.size(), bytes.size()), folder);
            if (inside.size() != segments.size())
                abort();
            for (int i = 0; i < inside.size(); ++i) {
                if (inside.at(i).packStart != segments.at(i).packStart
                    || inside.at(i).packEnd != segments.at(i).packEnd
                    || inside.at(i).unpackEnd != segments.at(i).unpackEnd)
                    abort();
            }
        }
        if (outer >= 0)
            ::close(outer);
    }
    ::close(fd);
}

void readHeader(QByteArray bytes)
{
    QBuffer buffer(&bytes);
    if (!buffer.open(QIODevice::ReadOnly))
        return;
    Lib7z::sevenZipStartHeaderDamage(&buffer);
    const Lib7z::SevenZipLayout layout = Lib7z::sevenZipLayout(&buffer);
    const int items = layout.folderOfItem.size();
    if (layout.sizeOfItem.size() != items || layout.offsetOfItem.size() != items
        || layout.hasCrcOfItem.size() != items || layout.crcOfItem.size() != items
        || layout.folderInfo.size() != layout.folders)
        abort();
    for (int i = 0; i < items; ++i) {
        const int folder = layout.folderOfItem.at(i);
        const qint64 size = layout.sizeOfItem.at(i);
        const qint64 offset = layout.offsetOfItem.at(i);
        if (folder < -1 || folder >= layout.folders || size < 0 || offset < 0
            || (folder < 0 && size != 0))
            abort();
        // An item lies inside its folder's output.
        if (folder >= 0 && layout.folderInfo.at(folder).unpackSize >= 0
            && quint64(offset) + quint64(size) > quint64(layout.folderInfo.at(folder).unpackSize))
            abort();
    }
    for (const Lib7z::SevenZipFolder &folder : layout.folderInfo)
        checkSegments(bytes, folder);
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
