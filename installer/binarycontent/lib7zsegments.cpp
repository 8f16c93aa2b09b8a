// Decoding one LZMA2 block of a 7z archive in pieces. A multi-threaded packer
// resets the LZMA2 dictionary at the start of each of its blocks; the stream
// from one reset to the next decodes on its own, so the pieces of one block
// can be decoded side by side. liblzma does the decoding.

#include "binarycontent/lib7zsegments_p.h"

#include <QtEndian>

#include <lzma.h>
#include <unistd.h>

#include <cerrno>

namespace Lib7z {

namespace {

// Reads exactly size bytes at offset within the archive; false on a short
// read, an error, or bytes that lie outside the archive.
bool readAt(const ArchiveSpan &archive, qint64 offset, char *data, qint64 size)
{
    if (offset < 0 || size < 0 || archive.start < 0
        || (archive.size >= 0 && (offset > archive.size || size > archive.size - offset)))
        return false;
    offset += archive.start;
    while (size > 0) {
        const ssize_t n = ::pread(archive.fd, data, size_t(size), off_t(offset));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= n;
        offset += n;
    }
    return true;
}

// The dictionary size an LZMA2 property byte stands for.
quint64 dictionaryOf(quint8 property)
{
    if (property >= 40)
        return 0xFFFFFFFFu;
    return quint64(2 | (property & 1)) << (property / 2 + 11);
}

} // namespace

QVector<Lzma2Segment> lzma2Segments(const ArchiveSpan &archive, const SevenZipFolder &folder)
{
    QVector<Lzma2Segment> segments;
    if (folder.method == SevenZipFolder::Other || folder.packOffset < 0 || folder.packSize <= 0)
        return segments;
    // Only the chunk headers (at most 6 bytes each) are read, not the data
    // between them.
    uchar h[6];
    qint64 pos = 0, unpacked = 0;
    bool ended = false;
    while (pos < folder.packSize) {
        const int available = int(qMin<qint64>(6, folder.packSize - pos));
        if (!readAt(archive, folder.packOffset + pos, reinterpret_cast<char *>(h), available))
            return {};
        const quint8 control = h[0];
        if (control == 0x00) {
            ended = true;
            ++pos;
            break;
        }
        bool reset = false;
        qint64 header = 0, packed = 0, size = 0;
        if (control == 0x01 || control == 0x02) {
            header = 3;
            if (available < header)
                return {};
            size = qint64(qFromBigEndian<quint16>(h + 1)) + 1;
            packed = size;
            reset = control == 0x01;
        } else if (control >= 0x80) {
            header = ((control >> 5) & 3) >= 2 ? 6 : 5;
            if (available < header)
                return {};
            size = (qint64(control & 0x1F) << 16) + qFromBigEndian<quint16>(h + 1) + 1;
            packed = qint64(qFromBigEndian<quint16>(h + 3)) + 1;
            reset = control >= 0xE0;
        } else {
            return {};
        }
        if (pos == 0 && !reset)
            return {};
        if (reset) {
            if (!segments.isEmpty()) {
                segments.last().packEnd = pos;
                segments.last().unpackEnd = unpacked;
            }
            Lzma2Segment segment;
            segment.packStart = pos;
            segment.unpackStart = unpacked;
            segments.append(segment);
        }
        pos += header + packed;
        unpacked += size;
        if (pos > folder.packSize || unpacked > folder.lzma2UnpackSize)
            return {};
    }
    // The stream must end where the header says, with or without its end
    // marker; trailing bytes after the marker are not ours to guess about.
    if (unpacked != folder.lzma2UnpackSize || pos != folder.packSize || segments.isEmpty())
        return {};
    segments.last().packEnd = ended ? pos - 1 : pos;
    segments.last().unpackEnd = unpacked;
    return segments;
}

bool decodeLzma2Segment(const ArchiveSpan &archive, const SevenZipFolder &folder,
                        const Lzma2Segment &segment,
                        const std::function<bool(const char *, qint64)> &sink)
{
    const qint64 expected = segment.unpackEnd - segment.unpackStart;
    // The decoder never looks further back than the segment's own output.
    const quint64 dictionary = qBound<quint64>(LZMA_DICT_SIZE_MIN,
                                               dictionaryOf(folder.lzma2Property),
                                               quint64(qMax<qint64>(expected, LZMA_DICT_SIZE_MIN)));
    lzma_options_lzma options {};
    options.dict_size = quint32(dictionary);
    lzma_filter filters[2] = { { LZMA_FILTER_LZMA2, &options },
                               { LZMA_VLI_UNKNOWN, nullptr } };
    lzma_stream stream = LZMA_STREAM_INIT;
    if (lzma_raw_decoder(&stream, filters) != LZMA_OK)
        return false;
    struct Ender { lzma_stream *s; ~Ender() { lzma_end(s); } } ender { &stream };

    constexpr qint64 inSize = 1 << 20;
    constexpr size_t outSize = 1 << 20;
    QByteArray in(int(inSize) + 1, Qt::Uninitialized);
    QByteArray out(int(outSize), Qt::Uninitialized);
    qint64 position = segment.packStart;
    qint64 produced = 0;
    bool endAppended = false;
    for (;;) {
        if (stream.avail_in == 0 && !endAppended) {
            const qint64 n = qMin(inSize, segment.packEnd - position);
            if (n > 0 && !readAt(archive, folder.packOffset + position, in.data(), n))
                return false;
            position += n;
            qint64 given = n;
            if (position == segment.packEnd) {
                in[int(n)] = '\0'; // the end marker the segment lacks
                ++given;
                endAppended = true;
            }
            stream.next_in = reinterpret_cast<const uint8_t *>(in.constData());
            stream.avail_in = size_t(given);
        }
        stream.next_out = reinterpret_cast<uint8_t *>(out.data());
        stream.avail_out = outSize;
        const lzma_ret r = lzma_code(&stream, endAppended ? LZMA_FINISH : LZMA_RUN);
        const qint64 n = qint64(outSize - stream.avail_out);
        produced += n;
        if (produced > expected)
            return false;
        if (n > 0 && !sink(out.constData(), n))
            return false;
        if (r == LZMA_STREAM_END)
            return produced == expected && stream.avail_in == 0;
        if (r != LZMA_OK)
            return false;
        if (n == 0 && stream.avail_in == 0 && endAppended)
            return false;
    }
}

// The branch filter is liblzma's; liblzma runs it only behind an LZMA coder,
// so the bytes are handed to it wrapped in stored LZMA2 chunks, which the
// LZMA2 decoder passes through unchanged.
class X86Filter::Private
{
public:
    lzma_stream stream = LZMA_STREAM_INIT;
    bool ok = false;
    bool first = true;
    QByteArray chunk;
};

X86Filter::X86Filter()
    : d(new Private)
{
    lzma_options_lzma options {};
    options.dict_size = 1 << 16;
    lzma_filter filters[3] = { { LZMA_FILTER_X86, nullptr }, { LZMA_FILTER_LZMA2, &options },
                               { LZMA_VLI_UNKNOWN, nullptr } };
    d->ok = lzma_raw_decoder(&d->stream, filters) == LZMA_OK;
}

X86Filter::~X86Filter()
{
    lzma_end(&d->stream);
}

bool X86Filter::run(const char *data, qint64 size, bool finish, QByteArray *out)
{
    out->clear();
    if (!d->ok)
        return false;
    QByteArray output(int(qMin<qint64>(size, 1 << 16)) + (1 << 16), Qt::Uninitialized);
    auto drain = [&](const uint8_t *input, size_t length, lzma_action action) {
        d->stream.next_in = input;
        d->stream.avail_in = length;
        for (;;) {
            d->stream.next_out = reinterpret_cast<uint8_t *>(output.data());
            d->stream.avail_out = size_t(output.size());
            const lzma_ret r = lzma_code(&d->stream, action);
            out->append(output.constData(), output.size() - int(d->stream.avail_out));
            if (r == LZMA_STREAM_END)
                return action == LZMA_FINISH;
            if (r != LZMA_OK)
                return false;
            if (d->stream.avail_in == 0 && d->stream.avail_out != 0)
                return action != LZMA_FINISH;
        }
    };
    while (size > 0) {
        const int n = int(qMin<qint64>(size, 1 << 16));
        d->chunk.resize(3 + n);
        d->chunk[0] = char(d->first ? 0x01 : 0x02);
        d->chunk[1] = char((n - 1) >> 8);
        d->chunk[2] = char((n - 1) & 0xFF);
        memcpy(d->chunk.data() + 3, data, size_t(n));
        d->first = false;
        if (!drain(reinterpret_cast<const uint8_t *>(d->chunk.constData()), size_t(d->chunk.size()),
                   LZMA_RUN))
            return false;
        data += n;
        size -= n;
    }
    if (finish) {
        static const uint8_t end = 0;
        if (!drain(&end, 1, LZMA_FINISH))
            return false;
        d->ok = false; // a finished filter takes nothing more
    }
    return true;
}

} // namespace Lib7z
