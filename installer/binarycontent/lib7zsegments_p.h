#ifndef LIB7ZSEGMENTS_P_H
#define LIB7ZSEGMENTS_P_H

#include "binarycontent/lib7zextract_p.h"

#include <QByteArray>
#include <QScopedPointer>
#include <QVector>

#include <functional>

namespace Lib7z {

// Where an archive's bytes lie for positional reads: a descriptor and the
// stretch of its file that holds the archive (an archive in an installer's
// payload starts somewhere inside the installer's file). Offsets given to the
// readers count from start; nothing outside the stretch is read. A size
// below 0 lets reads go up to the file's end. Made from a descriptor alone
// for an archive that is a file of its own.
struct ArchiveSpan
{
    ArchiveSpan(int fd, qint64 start = 0, qint64 size = -1) : fd(fd), start(start), size(size) {}
    int fd;
    qint64 start;
    qint64 size;
};

// A stretch of an LZMA2 stream that starts with a dictionary reset and so
// decodes without what came before it.
struct Lzma2Segment
{
    qint64 packStart = 0, packEnd = 0;     // within the packed stream
    qint64 unpackStart = 0, unpackEnd = 0; // within the LZMA2 output
};
// Walks the chunk headers of a folder's LZMA2 stream (read from the archive) and cuts
// it at every dictionary reset. Empty when the chunks do not add up to the
// sizes the header gives or lie outside the archive.
QVector<Lzma2Segment> lzma2Segments(const ArchiveSpan &archive, const SevenZipFolder &folder);

// Decodes one segment of the folder's packed stream (read from the archive) and hands
// its output to sink in order; false when the data does not decode to
// exactly the segment's size or sink refuses it.
bool decodeLzma2Segment(const ArchiveSpan &archive, const SevenZipFolder &folder,
                        const Lzma2Segment &segment,
                        const std::function<bool(const char *data, qint64 size)> &sink);

// The x86 branch filter's decoding direction, run over a folder's bytes in
// order (its state runs across the whole folder). Output lags input by a few
// bytes; finish flushes them.
class X86Filter
{
public:
    X86Filter();
    ~X86Filter();
    X86Filter(const X86Filter &) = delete;
    X86Filter &operator=(const X86Filter &) = delete;

    bool run(const char *data, qint64 size, bool finish, QByteArray *out);

private:
    class Private;
    QScopedPointer<Private> d;
};

} // namespace Lib7z

#endif // LIB7ZSEGMENTS_P_H
