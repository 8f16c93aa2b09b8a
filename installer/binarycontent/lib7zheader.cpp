// Reads enough of a 7z header to tell which solid block (folder) holds the
// data of each item, where in the block it lies and how the block is coded.
// The extraction uses it to decode blocks, or the segments of one LZMA2
// block, side by side.

#include "binarycontent/lib7zextract_p.h"
#include "binarycontent/lib7z_p.h"

#include <QCoreApplication>
#include <QFileDevice>
#include <QtEndian>
#include <QDebug>

#include <lzma.h>
#include <zlib.h>

#include <cstdlib>
#include <limits>

namespace Lib7z {

namespace {

enum PropertyId {
    kEnd = 0, kHeader = 1, kArchiveProperties = 2, kAdditionalStreamsInfo = 3,
    kMainStreamsInfo = 4, kFilesInfo = 5, kPackInfo = 6, kUnPackInfo = 7, kSubStreamsInfo = 8,
    kSize = 9, kCRC = 10, kFolder = 11, kCodersUnPackSize = 12, kNumUnPackStream = 13,
    kEmptyStream = 14, kEncodedHeader = 23
};

struct Malformed { int line; }; // where the header stopped making sense

QByteArray signature()
{
    return QByteArray::fromHex("377ABCAF271C");
}

quint32 crcOf(const char *data, qint64 size)
{
    return quint32(crc32(0, reinterpret_cast<const Bytef *>(data), uInt(size)));
}

// The start header: signature, version, the checksum of the 20 bytes that
// follow it, then the next header's offset, size and checksum.
bool startHeaderIntact(const QByteArray &start)
{
    return crcOf(start.constData() + 12, 20) == qFromLittleEndian<quint32>(start.constData() + 8);
}

// Reads from bytes it does not own: the array must outlive the reader, so a
// temporary is refused at compile time.
class ByteReader
{
public:
    explicit ByteReader(const QByteArray &data)
        : m_p(reinterpret_cast<const uchar *>(data.constData())), m_end(m_p + data.size()) {}
    explicit ByteReader(QByteArray &&) = delete;

    quint8 byte()
    {
        if (m_p >= m_end)
            throw Malformed{__LINE__};
        return *m_p++;
    }
    quint64 number()
    {
        const quint8 first = byte();
        quint8 mask = 0x80;
        quint64 value = 0;
        for (int i = 0; i < 8; ++i) {
            if ((first & mask) == 0)
                return value | (quint64(first & (mask - 1)) << (8 * i));
            value |= quint64(byte()) << (8 * i);
            mask >>= 1;
        }
        return value;
    }
    // A count of items that follow; each takes at least one bit, so more
    // than the remaining data can describe is a damaged header.
    int count(quint64 limit = 1u << 24)
    {
        const quint64 n = number();
        if (n > limit || n > quint64(m_end - m_p) * 8 + 8)
            throw Malformed{__LINE__};
        return int(n);
    }
    QByteArray bytes(quint64 n)
    {
        if (quint64(m_end - m_p) < n)
            throw Malformed{__LINE__};
        QByteArray out(reinterpret_cast<const char *>(m_p), int(n));
        m_p += n;
        return out;
    }
    void skip(quint64 n)
    {
        if (quint64(m_end - m_p) < n)
            throw Malformed{__LINE__};
        m_p += n;
    }
    QVector<bool> bits(int n)
    {
        QVector<bool> out(n);
        quint8 current = 0;
        for (int i = 0; i < n; ++i) {
            if (i % 8 == 0)
                current = byte();
            out[i] = current & (0x80 >> (i % 8));
        }
        return out;
    }

private:
    const uchar *m_p;
    const uchar *m_end;
};

struct Coder
{
    QByteArray id;
    QByteArray properties;
    int inStreams = 1;
    int outStreams = 1;
};

struct Folder
{
    QVector<Coder> coders;
    QVector<quint64> unpackSizes;
    QVector<int> boundIn;
    QVector<int> boundOut;
    int numUnpackStreams = 1;
    int packedStreams = 1;
    bool hasCrc = false;
    quint32 crc = 0;

    quint64 unpackSize() const
    {
        for (int i = unpackSizes.size() - 1; i >= 0; --i) {
            if (!boundOut.contains(i))
                return unpackSizes.at(i);
        }
        return 0;
    }
};

struct StreamsInfo
{
    quint64 packPos = 0;
    QVector<quint64> packSizes;
    QVector<Folder> folders;
    QVector<quint64> streamSizes; // of every unpacked stream, in order
    QVector<bool> streamHasCrc;
    QVector<quint32> streamCrcs;
};

struct Digests
{
    QVector<bool> defined;
    QVector<quint32> values;
};

Digests readDigests(ByteReader &r, int n)
{
    Digests digests;
    digests.defined.fill(true, n);
    digests.values.fill(0, n);
    if (r.byte() == 0)
        digests.defined = r.bits(n);
    for (int i = 0; i < n; ++i) {
        if (digests.defined.at(i)) {
            const QByteArray value = r.bytes(4);
            digests.values[i] = qFromLittleEndian<quint32>(value.constData());
        }
    }
    return digests;
}

Folder readFolder(ByteReader &r)
{
    Folder folder;
    const int coders = r.count(64);
    int inTotal = 0, outTotal = 0;
    for (int i = 0; i < coders; ++i) {
        Coder coder;
        const quint8 flags = r.byte();
        if (flags & 0x80)
            throw Malformed{__LINE__};
        coder.id = r.bytes(flags & 0x0F);
        if (flags & 0x10) {
            coder.inStreams = r.count(64);
            coder.outStreams = r.count(64);
        }
        if (flags & 0x20)
            coder.properties = r.bytes(r.count(1 << 16));
        inTotal += coder.inStreams;
        outTotal += coder.outStreams;
        folder.coders.append(coder);
    }
    if (outTotal < 1)
        throw Malformed{__LINE__};
    for (int i = 0; i < outTotal - 1; ++i) {
        folder.boundIn.append(r.count(64));
        folder.boundOut.append(r.count(64));
    }
    const int packed = inTotal - (outTotal - 1);
    if (packed < 1)
        throw Malformed{__LINE__};
    if (packed > 1) {
        for (int i = 0; i < packed; ++i)
            r.number();
    }
    folder.packedStreams = packed;
    folder.unpackSizes.resize(outTotal);
    return folder;
}

StreamsInfo readStreamsInfo(ByteReader &r)
{
    StreamsInfo info;
    bool haveSubStreams = false;
    quint64 previous = kEnd;
    for (;;) {
        const quint64 id = r.number();
        if (id == kEnd)
            break;
        // Pack, folder and sub-stream information, each once and in this
        // order: a repeated part would add folders or streams twice over.
        if (id <= previous)
            throw Malformed{__LINE__};
        previous = id;
        if (id == kPackInfo) {
            info.packPos = r.number();
            info.packSizes.resize(r.count());
            for (;;) {
                const quint64 t = r.number();
                if (t == kEnd)
                    break;
                if (t == kSize) {
                    for (quint64 &s : info.packSizes)
                        s = r.number();
                } else if (t == kCRC) {
                    readDigests(r, info.packSizes.size());
                } else {
                    throw Malformed{__LINE__};
                }
            }
        } else if (id == kUnPackInfo) {
            if (r.number() != kFolder)
                throw Malformed{__LINE__};
            const int folders = r.count();
            if (r.byte() != 0)
                throw Malformed{__LINE__};
            for (int i = 0; i < folders; ++i)
                info.folders.append(readFolder(r));
            if (r.number() != kCodersUnPackSize)
                throw Malformed{__LINE__};
            for (Folder &f : info.folders) {
                for (quint64 &s : f.unpackSizes)
                    s = r.number();
            }
            for (;;) {
                const quint64 t = r.number();
                if (t == kEnd)
                    break;
                if (t != kCRC)
                    throw Malformed{__LINE__};
                const Digests digests = readDigests(r, info.folders.size());
                for (int i = 0; i < digests.defined.size(); ++i) {
                    info.folders[i].hasCrc = digests.defined.at(i);
                    info.folders[i].crc = digests.values.at(i);
                }
            }
        } else if (id == kSubStreamsInfo) {
            haveSubStreams = true;
            quint64 t = r.number();
            if (t == kNumUnPackStream) {
                for (Folder &f : info.folders)
                    f.numUnpackStreams = r.count();
                t = r.number();
            }
            const bool sizes = t == kSize;
            for (const Folder &f : qAsConst(info.folders)) {
                if (f.numUnpackStreams == 0)
                    continue;
                quint64 sum = 0;
                for (int i = 0; i < f.numUnpackStreams - 1; ++i) {
                    if (!sizes)
                        throw Malformed{__LINE__};
                    const quint64 s = r.number();
                    info.streamSizes.append(s);
                    sum += s;
                    if (sum > f.unpackSize())
                        throw Malformed{__LINE__};
                }
                info.streamSizes.append(f.unpackSize() - sum);
            }
            if (sizes)
                t = r.number();
            // A folder of one stream with a folder checksum lends it to its
            // stream; the digests here are for all other streams, in order.
            info.streamHasCrc.fill(false, info.streamSizes.size());
            info.streamCrcs.fill(0, info.streamSizes.size());
            {
                int stream = 0;
                for (const Folder &f : qAsConst(info.folders)) {
                    if (f.numUnpackStreams == 1 && f.hasCrc) {
                        info.streamHasCrc[stream] = true;
                        info.streamCrcs[stream] = f.crc;
                    }
                    stream += f.numUnpackStreams;
                }
            }
            while (t != kEnd) {
                if (t != kCRC)
                    throw Malformed{__LINE__};
                int unknown = 0;
                for (const Folder &f : qAsConst(info.folders))
                    unknown += (f.numUnpackStreams == 1 && f.hasCrc) ? 0 : f.numUnpackStreams;
                const Digests digests = readDigests(r, unknown);
                int stream = 0, next = 0;
                for (const Folder &f : qAsConst(info.folders)) {
                    if (f.numUnpackStreams == 1 && f.hasCrc) {
                        ++stream;
                        continue;
                    }
                    for (int i = 0; i < f.numUnpackStreams; ++i, ++stream, ++next) {
                        info.streamHasCrc[stream] = digests.defined.at(next);
                        info.streamCrcs[stream] = digests.values.at(next);
                    }
                }
                t = r.number();
            }
        } else {
            throw Malformed{__LINE__};
        }
    }
    if (!haveSubStreams) {
        for (const Folder &f : qAsConst(info.folders)) {
            info.streamSizes.append(f.unpackSize());
            info.streamHasCrc.append(f.hasCrc);
            info.streamCrcs.append(f.crc);
        }
    }
    return info;
}

// A dictionary for decoding size bytes: no match reaches further back than
// what was decoded, so a larger dictionary than that is never needed (and a
// damaged property must not make the decoder reserve gigabytes).
quint32 dictionaryFor(quint64 declared, quint64 size)
{
    const quint64 needed = qMin(declared, size);
    quint32 rounded = 4096;
    while (rounded < needed)
        rounded <<= 1;
    return rounded;
}

// An LZMA stream with the 13-byte "alone" preamble in front is something
// libarchive decodes on its own.
QByteArray decodeLzma(const QByteArray &properties, const QByteArray &packed, quint64 unpackSize)
{
    if (properties.size() != 5)
        throw Malformed{__LINE__};
    QByteArray alone = properties;
    // libarchive recognises the preamble only with a power-of-two dictionary;
    // a larger dictionary than the encoder used decodes the same.
    const quint32 dictionary = qToLittleEndian(
        dictionaryFor(qFromLittleEndian<quint32>(alone.constData() + 1), unpackSize));
    memcpy(alone.data() + 1, &dictionary, 4);
    const quint64 sizeLe = qToLittleEndian(unpackSize);
    alone.append(reinterpret_cast<const char *>(&sizeLe), 8);
    alone.append(packed);

    struct archive *a = archive_read_new();
    archive_read_support_format_raw(a);
    archive_read_support_filter_lzma(a);
    QByteArray header;
    struct archive_entry *entry = nullptr;
    if (archive_read_open_memory(a, alone.constData(), size_t(alone.size())) == ARCHIVE_OK
        && archive_read_next_header(a, &entry) == ARCHIVE_OK
        && archive_filter_code(a, 0) == ARCHIVE_FILTER_LZMA) {
        header.resize(int(unpackSize));
        const la_ssize_t n = archive_read_data(a, header.data(), size_t(header.size()));
        if (n != la_ssize_t(unpackSize))
            header.clear();
    }
    archive_read_free(a);
    return header;
}

// LZMA2, as libarchive's writer packs the header: a raw stream that ends
// with its own end mark.
QByteArray decodeLzma2(const QByteArray &properties, const QByteArray &packed, quint64 unpackSize)
{
    if (properties.size() != 1)
        throw Malformed{__LINE__};
    lzma_filter filters[2] = { { LZMA_FILTER_LZMA2, nullptr }, { LZMA_VLI_UNKNOWN, nullptr } };
    if (lzma_properties_decode(&filters[0], nullptr,
                               reinterpret_cast<const uint8_t *>(properties.constData()), 1)
        != LZMA_OK)
        throw Malformed{__LINE__};
    auto options = static_cast<lzma_options_lzma *>(filters[0].options);
    options->dict_size = qMax<quint32>(LZMA_DICT_SIZE_MIN, dictionaryFor(options->dict_size, unpackSize));
    QByteArray header(int(unpackSize), Qt::Uninitialized);
    size_t inPosition = 0, outPosition = 0;
    const lzma_ret result = lzma_raw_buffer_decode(
        filters, nullptr, reinterpret_cast<const uint8_t *>(packed.constData()), &inPosition,
        size_t(packed.size()), reinterpret_cast<uint8_t *>(header.data()), &outPosition,
        size_t(header.size()));
    free(options);
    if (result != LZMA_OK || outPosition != size_t(unpackSize))
        return QByteArray();
    return header;
}

// The header itself is usually packed, described by a small header of its
// own: one folder of one coder.
QByteArray decodeHeader(QIODevice *device, const StreamsInfo &info)
{
    if (info.folders.size() != 1 || info.packSizes.size() != 1)
        throw Malformed{__LINE__};
    const Folder &folder = info.folders.first();
    if (folder.coders.size() != 1)
        throw Malformed{__LINE__};
    const quint64 unpackSize = folder.unpackSize();
    if (unpackSize > (64u << 20) || info.packSizes.first() > (64u << 20))
        throw Malformed{__LINE__};
    const Coder &coder = folder.coders.first();
    const bool lzma = coder.id == QByteArray::fromHex("030101");
    if (!lzma && coder.id != QByteArray::fromHex("21"))
        throw Malformed{__LINE__};
    if (info.packPos > quint64(device->size()) || !device->seek(qint64(32 + info.packPos)))
        throw Malformed{__LINE__};
    const QByteArray packed = device->read(qint64(info.packSizes.first()));
    if (packed.size() != int(info.packSizes.first()))
        throw Malformed{__LINE__};
    const QByteArray header = lzma ? decodeLzma(coder.properties, packed, unpackSize)
                                   : decodeLzma2(coder.properties, packed, unpackSize);
    if (header.isEmpty())
        throw Malformed{__LINE__};
    return header;
}

// Where each folder's packed data lies and whether the segment decoder knows
// its coders: LZMA2 alone, or the x86 filter fed by LZMA2 (which is how the
// packer stores executables).
QVector<SevenZipFolder> describeFolders(const StreamsInfo &info, quint64 deviceSize)
{
    static const QByteArray lzma2Id = QByteArray::fromHex("21");
    static const QByteArray x86Id = QByteArray::fromHex("03030103");
    QVector<SevenZipFolder> result;
    quint64 packOffset = 32 + info.packPos;
    int packIndex = 0;
    for (const Folder &f : info.folders) {
        SevenZipFolder out;
        if (packIndex + f.packedStreams > info.packSizes.size())
            throw Malformed{__LINE__};
        out.unpackSize = qint64(f.unpackSize());
        if (f.packedStreams == 1 && f.unpackSize() < (quint64(1) << 62)) {
            const quint64 size = info.packSizes.at(packIndex);
            if (packOffset <= deviceSize && size <= deviceSize - packOffset) {
                out.packOffset = qint64(packOffset);
                out.packSize = qint64(size);
            }
            const auto simple = [](const Coder &c) { return c.inStreams == 1 && c.outStreams == 1; };
            if (f.coders.size() == 1 && f.coders.at(0).id == lzma2Id && simple(f.coders.at(0))
                && f.coders.at(0).properties.size() == 1) {
                out.method = SevenZipFolder::Lzma2;
                out.lzma2Property = quint8(f.coders.at(0).properties.at(0));
                out.lzma2UnpackSize = out.unpackSize;
            } else if (f.coders.size() == 2 && simple(f.coders.at(0)) && simple(f.coders.at(1))
                       && f.unpackSizes.size() == 2 && f.unpackSizes.at(0) == f.unpackSizes.at(1)) {
                // Either order of the two coders, as long as the filter reads
                // what LZMA2 writes and LZMA2 reads the packed stream.
                const int lzma2 = f.coders.at(0).id == lzma2Id ? 0 : 1;
                const int x86 = 1 - lzma2;
                const Coder &l = f.coders.at(lzma2);
                const Coder &x = f.coders.at(x86);
                if (l.id == lzma2Id && l.properties.size() == 1 && x.id == x86Id
                    && x.properties.isEmpty() && f.boundIn == QVector<int>{ x86 }
                    && f.boundOut == QVector<int>{ lzma2 }) {
                    out.method = SevenZipFolder::Lzma2X86;
                    out.lzma2Property = quint8(l.properties.at(0));
                    out.lzma2UnpackSize = out.unpackSize;
                }
            }
            if (out.packOffset < 0 || out.lzma2Property > 40)
                out.method = SevenZipFolder::Other;
        }
        for (int i = 0; i < f.packedStreams; ++i) {
            packOffset += info.packSizes.at(packIndex++);
            if (packOffset > deviceSize)
                packOffset = deviceSize + 1; // nothing after this lies in the file
        }
        result.append(out);
    }
    return result;
}

} // namespace

SevenZipLayout sevenZipLayout(QIODevice *device)
{
    SevenZipLayout layout;
    const qint64 position = device->pos();
    try {
        if (!device->seek(0))
            throw Malformed{__LINE__};
        const QByteArray start = device->read(32);
        if (start.size() != 32 || !start.startsWith(signature()) || !startHeaderIntact(start))
            throw Malformed{__LINE__};
        const quint64 nextOffset = qFromLittleEndian<quint64>(start.constData() + 12);
        const quint64 nextSize = qFromLittleEndian<quint64>(start.constData() + 20);
        const quint64 available = quint64(qMax<qint64>(0, device->size() - 32));
        if (nextSize == 0 || nextSize > (64u << 20) || nextOffset > available
            || nextSize > available - nextOffset)
            throw Malformed{__LINE__};
        if (!device->seek(qint64(32 + nextOffset)))
            throw Malformed{__LINE__};
        const QByteArray stored = device->read(qint64(nextSize));
        if (stored.size() != int(nextSize)
            || crcOf(stored.constData(), stored.size())
                != qFromLittleEndian<quint32>(start.constData() + 28))
            throw Malformed{__LINE__};

        // The header is stored as is, or packed and described by a small
        // header of its own; either way it starts with the header marker.
        ByteReader outer(stored);
        const quint64 kind = outer.number();
        if (kind != kEncodedHeader && kind != kHeader)
            throw Malformed{__LINE__};
        const QByteArray header = kind == kEncodedHeader
            ? decodeHeader(device, readStreamsInfo(outer)) : stored;
        ByteReader r(header);
        if (r.number() != kHeader)
            throw Malformed{__LINE__};

        StreamsInfo main;
        QVector<bool> emptyStream;
        int files = 0;
        for (;;) {
            const quint64 id = r.number();
            if (id == kEnd)
                break;
            if (id == kArchiveProperties) {
                while (r.number() != kEnd)
                    r.skip(r.number());
            } else if (id == kAdditionalStreamsInfo) {
                readStreamsInfo(r);
            } else if (id == kMainStreamsInfo) {
                main = readStreamsInfo(r);
            } else if (id == kFilesInfo) {
                files = r.count();
                emptyStream.fill(false, files);
                for (;;) {
                    const quint64 t = r.number();
                    if (t == kEnd)
                        break;
                    const quint64 size = r.number();
                    if (t == kEmptyStream) {
                        const QByteArray property = r.bytes(size);
                        ByteReader bits(property);
                        emptyStream = bits.bits(files);
                    } else {
                        r.skip(size);
                    }
                }
            } else {
                throw Malformed{__LINE__};
            }
        }

        int folder = 0, left = main.folders.isEmpty() ? 0 : main.folders.first().numUnpackStreams;
        int stream = 0;
        qint64 offset = 0;
        layout.folderOfItem.fill(-1, files);
        layout.sizeOfItem.fill(0, files);
        layout.offsetOfItem.fill(0, files);
        layout.hasCrcOfItem.fill(false, files);
        layout.crcOfItem.fill(0, files);
        for (int i = 0; i < files; ++i) {
            if (emptyStream.at(i))
                continue;
            while (left == 0) {
                if (++folder >= main.folders.size())
                    throw Malformed{__LINE__};
                left = main.folders.at(folder).numUnpackStreams;
                offset = 0;
            }
            // Offsets within a folder add up item sizes: neither may pass
            // what a file offset can hold.
            if (stream >= main.streamSizes.size()
                || main.streamSizes.at(stream)
                    > quint64(std::numeric_limits<qint64>::max() - offset))
                throw Malformed{__LINE__};
            layout.folderOfItem[i] = folder;
            layout.sizeOfItem[i] = qint64(main.streamSizes.at(stream));
            layout.offsetOfItem[i] = offset;
            layout.hasCrcOfItem[i] = main.streamHasCrc.value(stream);
            layout.crcOfItem[i] = main.streamCrcs.value(stream);
            offset += qint64(main.streamSizes.at(stream++));
            --left;
        }
        layout.folders = main.folders.size();
        layout.folderInfo = describeFolders(main, quint64(device->size()));
    } catch (const Malformed &) {
        // Not understood: the caller decodes block after block instead.
        layout = SevenZipLayout();
    }
    device->seek(position);
    return layout;
}

QString sevenZipStartHeaderDamage(QIODevice *device)
{
    const qint64 position = device->pos();
    QByteArray start;
    if (device->seek(0))
        start = device->read(32);
    device->seek(position);
    // Not a 7z archive, or too short for one: that is for the decoder to say.
    if (start.size() != 32 || !start.startsWith(signature()))
        return QString();
    if (startHeaderIntact(start))
        return QString();
    return QCoreApplication::translate("Lib7z", "the checksum of its start header is wrong "
                                                "(the archive is damaged)");
}

} // namespace Lib7z
