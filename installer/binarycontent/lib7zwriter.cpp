// The 7z container written by hand, the LZMA2 data by liblzma: libarchive's
// 7z writer drives one encoder on one thread, which leaves all but one
// processor idle when a large archive is made.

#include "binarycontent/lib7zwriter_p.h"

#include <QCoreApplication>
#include <QIODevice>
#include <QThread>
#include <QVector>
#include <QtEndian>

#include <lzma.h>
#include <zlib.h>

#include <deque>
#include <future>

namespace Lib7z {

namespace {

// Tags that open the header's sections and properties, each written as one byte; kEnd closes the
// section opened last. A next header that starts with kEncodedHeader instead of kHeader describes
// a packed header, which a reader has to unpack first.
enum PropertyId : quint8 {
    kEnd = 0, kHeader = 1, kMainStreamsInfo = 4, kFilesInfo = 5, kPackInfo = 6,
    kUnPackInfo = 7, kSubStreamsInfo = 8, kSize = 9, kCRC = 10, kFolder = 11,
    kCodersUnPackSize = 12, kNumUnPackStream = 13, kEmptyStream = 14, kEmptyFile = 15,
    kName = 17, kCTime = 18, kATime = 19, kMTime = 20, kWinAttributes = 21, kEncodedHeader = 23
};

QString tr(const char *text)
{
    return QCoreApplication::translate("Lib7z", text);
}

// The header's own encoding of numbers: the leading one bits of the first
// byte count the bytes that follow.
void writeNumber(QByteArray &out, quint64 value)
{
    quint8 first = 0;
    quint8 mask = 0x80;
    int i = 0;
    // Each further byte adds seven bits of room, and the high bits of the value share the first
    // byte with the length mark. 0x1234 does not fit in 7 bits but fits in 14, so it becomes 0x92
    // 0x34; the remaining bytes go out lowest first. From 2^56 on the first byte is 0xFF and eight
    // bytes follow.
    for (; i < 8; ++i) {
        if (value < (quint64(1) << (7 * (i + 1)))) {
            first |= quint8(value >> (8 * i));
            break;
        }
        first |= mask;
        mask >>= 1;
    }
    out.append(char(first));
    for (; i > 0; --i) {
        out.append(char(value & 0xFF));
        value >>= 8;
    }
}

void writeUInt32(QByteArray &out, quint32 value)
{
    const quint32 le = qToLittleEndian(value);
    out.append(reinterpret_cast<const char *>(&le), 4);
}

void writeUInt64(QByteArray &out, quint64 value)
{
    const quint64 le = qToLittleEndian(value);
    out.append(reinterpret_cast<const char *>(&le), 8);
}

// One bit per item, the first item in the highest bit, padded with zero bits to a whole byte:
// true, false, true gives 0xA0.
QByteArray bitField(const QVector<bool> &bits)
{
    QByteArray out((bits.size() + 7) / 8, '\0');
    for (int i = 0; i < bits.size(); ++i) {
        if (bits.at(i))
            out[i / 8] = char(quint8(out.at(i / 8)) | (0x80 >> (i % 8)));
    }
    return out;
}

// A property holding one optional value per item ("all defined" or a bit
// field, then the values of the defined items).
void writeOptionalValues(QByteArray &out, quint8 id, const QVector<bool> &defined,
                         const std::function<void(QByteArray &, int)> &value)
{
    // A property that no item has is left out altogether.
    if (!defined.contains(true))
        return;
    QByteArray body;
    if (defined.contains(false)) {
        body.append(char(0));
        body.append(bitField(defined));
    } else {
        body.append(char(1));
    }
    body.append(char(0)); // not external
    for (int i = 0; i < defined.size(); ++i) {
        if (defined.at(i))
            value(body, i);
    }
    // The body is built apart from the header because its length has to be written before it.
    out.append(char(id));
    writeNumber(out, quint64(body.size()));
    out.append(body);
}

// Pack info of one packed stream and the start of the unpack info of one
// folder with one coder; the coder itself follows.
void writeOnePackedFolder(QByteArray &out, quint64 packPos, quint64 packSize)
{
    out.append(char(kPackInfo));
    writeNumber(out, packPos);
    writeNumber(out, 1);
    out.append(char(kSize));
    writeNumber(out, packSize);
    out.append(char(kEnd));
    // This section is left open: the caller must still add the coder, its properties if it has
    // some, kCodersUnPackSize with the size, and the kEnd that closes it.
    out.append(char(kUnPackInfo));
    out.append(char(kFolder));
    writeNumber(out, 1);
    out.append(char(0)); // not external
    writeNumber(out, 1); // one coder
}

// Finds the smallest property byte whose dictionary holds at least the given size. The sizes run
// 4096, 6144, 8192, 12288 and so on, so 5000 gives 1, which stands for 6144. 40 is the format's
// value for 4 GiB less one byte.
quint8 propertyFor(quint32 dictionary)
{
    for (quint8 p = 0; p < 40; ++p) {
        if ((quint64(2 | (p & 1)) << (p / 2 + 11)) >= dictionary)
            return p;
    }
    return 40;
}

// Result of one encoder thread. data is a complete LZMA2 stream with its end marker, but just when
// ok is true.
struct Encoded
{
    bool ok = false;
    QByteArray data;
};

// Runs on a thread of its own, so options and input come by value: the filter chain points at this
// call's copy of the options. Each call sets up a new encoder, whose output starts with a
// dictionary reset and so depends on no earlier block. That is what lets the blocks be encoded
// side by side and joined afterwards.
Encoded encodeBlock(lzma_options_lzma options, QByteArray input)
{
    Encoded result;
    lzma_filter filters[2] = { { LZMA_FILTER_LZMA2, &options }, { LZMA_VLI_UNKNOWN, nullptr } };
    lzma_stream stream = LZMA_STREAM_INIT;
    if (lzma_raw_encoder(&stream, filters) != LZMA_OK)
        return result;
    // Incompressible data grows by a few bytes per 64 KiB chunk.
    result.data.resize(input.size() + input.size() / 1024 + 4096);
    stream.next_in = reinterpret_cast<const uint8_t *>(input.constData());
    stream.avail_in = size_t(input.size());
    stream.next_out = reinterpret_cast<uint8_t *>(result.data.data());
    stream.avail_out = size_t(result.data.size());
    for (;;) {
        // The whole input is present from the start, so the action is LZMA_FINISH in each call;
        // liblzma does not allow going back to LZMA_RUN after it.
        const lzma_ret r = lzma_code(&stream, LZMA_FINISH);
        if (r == LZMA_STREAM_END) {
            result.data.resize(int(stream.total_out));
            result.ok = true;
            break;
        }
        if (r != LZMA_OK)
            break;
        if (stream.avail_out == 0) {
            // Growing the array can move it, so next_out is worked out again from the new address
            // and the bytes already written.
            const int used = int(stream.total_out);
            result.data.resize(result.data.size() + (1 << 20));
            stream.next_out = reinterpret_cast<uint8_t *>(result.data.data()) + used;
            stream.avail_out = size_t(result.data.size() - used);
        }
    }
    lzma_end(&stream);
    return result;
}

// The header packed as the packer packs it: LZMA (not LZMA2) with the size
// known from the header's own description, so without an end marker.
bool encodeHeader(const QByteArray &header, QByteArray *packed, QByteArray *properties)
{
    lzma_options_lzma options {};
    lzma_lzma_preset(&options, 5);
    // The dictionary covers the whole header, within 4 KiB and 4 MiB: a header of 1000 bytes gets
    // 4096.
    options.dict_size = quint32(qBound(4096, int(header.size()), 1 << 22));
    options.ext_flags = 0;
    lzma_filter filters[2] = { { LZMA_FILTER_LZMA1EXT, &options }, { LZMA_VLI_UNKNOWN, nullptr } };
    {
        lzma_stream stream = LZMA_STREAM_INIT;
        if (lzma_raw_encoder(&stream, filters) != LZMA_OK)
            return false;
        packed->resize(header.size() + header.size() / 64 + 1024);
        stream.next_in = reinterpret_cast<const uint8_t *>(header.constData());
        stream.avail_in = size_t(header.size());
        stream.next_out = reinterpret_cast<uint8_t *>(packed->data());
        stream.avail_out = size_t(packed->size());
        // There is one call and no growing of the buffer. Output that does not fit ends without
        // LZMA_STREAM_END and counts as failure, upon which finish() writes the header unpacked.
        const lzma_ret r = lzma_code(&stream, LZMA_FINISH);
        packed->resize(int(stream.total_out));
        lzma_end(&stream);
        if (r != LZMA_STREAM_END)
            return false;
    }
    properties->clear();
    // The five property bytes of LZMA: lc, lp and pb folded into one, then the dictionary size.
    // With lc 3, lp 0 and pb 2 the first byte is (2 * 5 + 0) * 9 + 3 = 93.
    properties->append(char((options.pb * 5 + options.lp) * 9 + options.lc));
    writeUInt32(*properties, options.dict_size);
    return true;
}

} // namespace

// State of one archive being written. Data gathers in block, submit() passes it to an encoder
// thread, and collect() writes the results in the order of submission, whichever thread finishes
// first. Once error is set, addItem(), write() and finish() refuse to go on.
class SevenZipWriter::Private
{
public:
    struct Item
    {
        WriterItem meta;
        qint64 size = 0;
        quint32 crc = 0;
    };

    // Keeps the first reason, since later failures tend to follow from it, and returns false so
    // that callers can return the call itself.
    bool fail(const QString &reason)
    {
        if (error.isEmpty())
            error = reason;
        return false;
    }

    // Data and headers both go out through here, which keeps packed equal to the position behind
    // the signature header. finish() takes its offsets from it. A short write counts as failure.
    bool put(const char *data, qint64 size)
    {
        if (device->write(data, size) != size)
            return fail(device->errorString());
        packed += size;
        return true;
    }

    // Writes the oldest encoded block; every block but the last loses its
    // end marker, so the blocks join into one stream.
    bool collect(bool last)
    {
        // Waits until the oldest block is encoded. Taking them from the front keeps the output in
        // the order of the input.
        Encoded block = pending.front().get();
        pending.pop_front();
        // An LZMA2 stream ends with a zero byte. It is checked here because the cut below removes
        // the final byte unseen.
        if (!block.ok || !block.data.endsWith('\0'))
            return fail(tr("The data could not be compressed."));
        const qint64 size = block.data.size() - (last ? 0 : 1);
        return put(block.data.constData(), size);
    }

    // Starts encoding the gathered block and makes room by writing finished ones. With last set it
    // empties the queue.
    bool submit(bool last)
    {
        pending.push_back(std::async(std::launch::async, encodeBlock, options, std::move(block)));
        block = QByteArray();
        block.reserve(int(blockSize));
        // With 4 threads the fourth block in the queue makes this wait for the oldest, so no more
        // than 4 are in flight. In the last round the queue drains completely, and the block that
        // is then alone in it keeps the end marker.
        while (int(pending.size()) >= threads || (last && !pending.empty())) {
            if (!collect(last && pending.size() == 1))
                return false;
        }
        return true;
    }

    QIODevice *device = nullptr;
    int level = 5;
    lzma_options_lzma options {};
    qint64 blockSize = 0;
    int threads = 1;
    QByteArray block;
    std::deque<std::future<Encoded>> pending;
    QVector<Item> items;
    // Bytes taken by write() over all items, which is the unpacked size of the single folder.
    qint64 unpacked = 0;
    // Bytes written behind the 32-byte signature header.
    qint64 packed = 0;
    QString error;
    bool finished = false;
};

// The device must be seekable and stand at its start, because finish() goes back to offset 0 to
// fill in the signature header. Level 0 stores the data as it is and needs neither encoder options
// nor blocks. A failed write here is kept in error, so it shows at the first addItem().
SevenZipWriter::SevenZipWriter(QIODevice *device, int level, quint64 sizeHint)
    : d(new Private)
{
    d->device = device;
    d->level = qBound(0, level, 9);
    if (d->level > 0) {
        lzma_lzma_preset(&d->options, uint32_t(d->level));
        // No larger dictionary than the data needs; readers allocate it.
        if (sizeHint > 0 && sizeHint < d->options.dict_size)
            d->options.dict_size = quint32(qMax<quint64>(sizeHint, LZMA_DICT_SIZE_MIN));
        // The archive records the dictionary as one property byte, so the size is rounded up to
        // one that such a byte can express. Encoder and header then agree: a hint of 5000 ends up
        // as 6144.
        const quint8 property = propertyFor(d->options.dict_size);
        d->options.dict_size = quint32(qMin<quint64>(quint64(2 | (property & 1)) << (property / 2 + 11),
                                                     0xFFFFFFFFu));
        // Matches cannot reach across a block's start, so blocks are made large against the
        // dictionary: 8 MiB gives blocks of 32 MiB, and small dictionaries still get 1 MiB.
        d->blockSize = qMax<qint64>(qint64(d->options.dict_size) * 4, 1 << 20);
        // Each encoder needs several times its dictionary, and each block in
        // flight its input and output: keep the whole under about 1.5 GiB.
        lzma_filter filters[2] = { { LZMA_FILTER_LZMA2, &d->options },
                                   { LZMA_VLI_UNKNOWN, nullptr } };
        const quint64 perThread = lzma_raw_encoder_memusage(filters) + 2 * quint64(d->blockSize);
        // 3 << 29 is 1.5 GiB. At 200 MiB per thread that allows 7 threads; a single thread remains
        // even if it alone exceeds the limit.
        const int byMemory = int(qBound<quint64>(1, (quint64(3) << 29) / qMax<quint64>(perThread, 1), 8));
        d->threads = qBound(1, qMin(QThread::idealThreadCount(), byMemory), 8);
        d->block.reserve(int(d->blockSize));
    }
    // The signature header is rewritten when the archive is complete.
    d->put(QByteArray(32, '\0').constData(), 32);
    // Pack positions and the next header's offset count from the end of the signature header, so
    // its placeholder must not be included.
    d->packed = 0;
}

SevenZipWriter::~SevenZipWriter()
{
    // Encoders still running are waited for by their futures.
    d->pending.clear();
}

// Opens a new item; the bytes of the following write() calls belong to it until the next
// addItem(). An item that gets no bytes is recorded as an empty file or a directory.
bool SevenZipWriter::addItem(const WriterItem &item)
{
    if (!d->error.isEmpty())
        return false;
    Private::Item entry;
    entry.meta = item;
    entry.crc = quint32(crc32_z(0, nullptr, 0));
    d->items.append(entry);
    return true;
}

// Adds bytes to the item opened last. Its CRC and size cover the bytes before compression.
bool SevenZipWriter::write(const char *data, qint64 size)
{
    if (!d->error.isEmpty() || d->items.isEmpty())
        return false;
    Private::Item &item = d->items.last();
    item.crc = quint32(crc32_z(item.crc, reinterpret_cast<const Bytef *>(data), size_t(size)));
    item.size += size;
    d->unpacked += size;
    if (d->level == 0)
        return d->put(data, size);
    // Blocks take no notice of item boundaries: one can hold many small items, and a large item
    // can span several. The items are told apart again by the sizes in the header. An encoder's
    // failure may thus surface during a later item or in finish().
    while (size > 0) {
        const qint64 n = qMin(size, d->blockSize - qint64(d->block.size()));
        d->block.append(data, int(n));
        data += n;
        size -= n;
        if (d->block.size() == d->blockSize && !d->submit(false))
            return false;
    }
    return true;
}

// Completes the archive, once: a second call returns false. The order matters, as the remaining
// blocks must be out before the header can state the packed size, and the signature header comes
// last because it holds the offset, size and CRC of the next header.
bool SevenZipWriter::finish()
{
    if (!d->error.isEmpty() || d->finished)
        return false;
    d->finished = true;
    // If the data filled its last block exactly, block is empty here and encodes to the end marker
    // alone, which the stream still needs.
    if (d->level > 0 && d->unpacked > 0 && !d->submit(true))
        return false;

    QVector<int> streams; // items with data, in order
    QVector<bool> emptyStream, emptyFile, hasMtime, hasAtime, hasCtime, hasAttributes;
    for (int i = 0; i < d->items.size(); ++i) {
        const Private::Item &item = d->items.at(i);
        const bool empty = item.size == 0;
        emptyStream.append(empty);
        // emptyFile has one entry per empty item, not per item. An empty file, a directory and a
        // file with data give emptyStream 1, 1, 0 but emptyFile 1, 0.
        if (empty)
            emptyFile.append(!item.meta.directory);
        else
            streams.append(i);
        hasMtime.append(item.meta.hasMtime);
        hasAtime.append(item.meta.hasAtime);
        hasCtime.append(item.meta.hasCtime);
        hasAttributes.append(true);
    }

    QByteArray header;
    header.append(char(kHeader));
    if (!streams.isEmpty()) {
        header.append(char(kMainStreamsInfo));
        writeOnePackedFolder(header, 0, quint64(d->packed)); // right after the signature header
        if (d->level == 0) {
            header.append(char(0x01)); // id of one byte, no properties
            header.append(char(0x00)); // Copy
        } else {
            header.append(char(0x21)); // id of one byte, with properties
            header.append(char(0x21)); // LZMA2
            writeNumber(header, 1);
            header.append(char(propertyFor(d->options.dict_size)));
        }
        header.append(char(kCodersUnPackSize));
        writeNumber(header, quint64(d->unpacked));
        header.append(char(kEnd));

        // Splits the folder's output into the items with data, which lie in it one after another
        // in the order of streams.
        header.append(char(kSubStreamsInfo));
        header.append(char(kNumUnPackStream));
        writeNumber(header, quint64(streams.size()));
        // The last size is left out, since a reader gets it by subtracting the others from the
        // folder's size: for items of 10, 20 and 30 bytes, 10 and 20 are written.
        if (streams.size() > 1) {
            header.append(char(kSize));
            for (int k = 0; k < streams.size() - 1; ++k)
                writeNumber(header, quint64(d->items.at(streams.at(k)).size));
        }
        header.append(char(kCRC));
        header.append(char(1)); // all defined
        for (int index : qAsConst(streams))
            writeUInt32(header, d->items.at(index).crc);
        // The first kEnd closes the substreams, the second the whole streams section.
        header.append(char(kEnd));
        header.append(char(kEnd));
    }

    if (!d->items.isEmpty()) {
        header.append(char(kFilesInfo));
        writeNumber(header, quint64(d->items.size()));
        if (emptyStream.contains(true)) {
            const QByteArray bits = bitField(emptyStream);
            header.append(char(kEmptyStream));
            writeNumber(header, quint64(bits.size()));
            header.append(bits);
            // Empty items not marked here are read as directories, so the property can be absent
            // when there are just directories.
            if (emptyFile.contains(true)) {
                const QByteArray fileBits = bitField(emptyFile);
                header.append(char(kEmptyFile));
                writeNumber(header, quint64(fileBits.size()));
                header.append(fileBits);
            }
        }
        // Names are joined as little-endian UTF-16, each closed by a two-byte zero, in the order
        // of the items.
        QByteArray names;
        names.append(char(0)); // not external
        for (const Private::Item &item : qAsConst(d->items)) {
            const QString name = item.meta.name;
            for (const QChar c : name) {
                const quint16 u = qToLittleEndian(c.unicode());
                names.append(reinterpret_cast<const char *>(&u), 2);
            }
            names.append(2, '\0');
        }
        header.append(char(kName));
        writeNumber(header, quint64(names.size()));
        header.append(names);
        const auto &items = d->items;
        writeOptionalValues(header, kCTime, hasCtime,
                            [&](QByteArray &out, int i) { writeUInt64(out, items.at(i).meta.ctime); });
        writeOptionalValues(header, kATime, hasAtime,
                            [&](QByteArray &out, int i) { writeUInt64(out, items.at(i).meta.atime); });
        writeOptionalValues(header, kMTime, hasMtime,
                            [&](QByteArray &out, int i) { writeUInt64(out, items.at(i).meta.mtime); });
        writeOptionalValues(header, kWinAttributes, hasAttributes,
                            [&](QByteArray &out, int i) { writeUInt32(out, items.at(i).meta.attributes); });
        header.append(char(kEnd));
    }
    header.append(char(kEnd));

    if (d->items.isEmpty())
        header.clear(); // the empty archive has no header at all
    QByteArray packedHeader, properties;
    // With stored data, or if packing fails, the header is written plainly and the steps below
    // work on it unchanged.
    if (d->level > 0 && !header.isEmpty() && encodeHeader(header, &packedHeader, &properties)) {
        // The packed header lies after the data; the next header describes it.
        const qint64 packPos = d->packed;
        if (!d->put(packedHeader.constData(), packedHeader.size()))
            return false;
        QByteArray encoded;
        encoded.append(char(kEncodedHeader));
        writeOnePackedFolder(encoded, quint64(packPos), quint64(packedHeader.size()));
        encoded.append(char(0x23)); // id of three bytes, with properties
        encoded.append(QByteArray::fromHex("030101")); // LZMA
        writeNumber(encoded, quint64(properties.size()));
        encoded.append(properties);
        encoded.append(char(kCodersUnPackSize));
        // Size and CRC of the header before packing. The LZMA data has no end marker, so a reader
        // depends on this size to know where to stop.
        writeNumber(encoded, quint64(header.size()));
        encoded.append(char(kCRC));
        encoded.append(char(1));
        writeUInt32(encoded, quint32(crc32_z(0, reinterpret_cast<const Bytef *>(header.constData()),
                                             size_t(header.size()))));
        encoded.append(char(kEnd));
        encoded.append(char(kEnd));
        // From here on header is the short description; the offset, size and CRC below refer to it
        // and not to the packed header.
        header = encoded;
    }
    // A packed header is already counted here: after 1000 bytes of data and 80 of packed header,
    // the packed header lies at 1000 and the next header at 1080.
    const qint64 nextHeaderOffset = d->packed;
    if (!header.isEmpty() && !d->put(header.constData(), header.size()))
        return false;

    // An archive without entries is the classic empty archive, version 0.3.
    QByteArray start = QByteArray::fromHex(header.isEmpty() ? "377ABCAF271C0003" : "377ABCAF271C0004");
    // The 20 bytes covered by the start CRC. With 8 bytes of signature and version and 4 of CRC
    // before them they make 32, exactly the placeholder's size.
    QByteArray tail;
    writeUInt64(tail, quint64(header.isEmpty() ? 0 : nextHeaderOffset));
    writeUInt64(tail, quint64(header.size()));
    writeUInt32(tail, header.isEmpty() ? 0
                                       : quint32(crc32_z(0, reinterpret_cast<const Bytef *>(header.constData()),
                                                         size_t(header.size()))));
    writeUInt32(start, quint32(crc32_z(0, reinterpret_cast<const Bytef *>(tail.constData()),
                                       size_t(tail.size()))));
    start.append(tail);
    if (!d->device->seek(0) || d->device->write(start) != start.size())
        return d->fail(d->device->errorString());
    return true;
}

QString SevenZipWriter::errorString() const
{
    return d->error;
}

// Turns Unix time into a Windows file time, 100-nanosecond steps since 1601. One second and 500
// nanoseconds give 11644473601 * 10000000 + 5. Times before 1601 become 0, and negative
// nanoseconds count as 0.
quint64 SevenZipWriter::fileTime(qint64 secondsSinceEpoch, qint64 nanoseconds)
{
    // 1601-01-01 to 1970-01-01 in seconds.
    constexpr qint64 epochOffset = 11644473600LL;
    const qint64 seconds = secondsSinceEpoch + epochOffset;
    if (seconds < 0)
        return 0;
    return quint64(seconds) * 10000000u + quint64(qMax<qint64>(nanoseconds, 0) / 100);
}

} // namespace Lib7z
