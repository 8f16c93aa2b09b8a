/*
 * Rebuilds a file of a new build in memory from a base file and a patch, and writes it out only
 * once its MD5 matches. applyPatch checks the 12-byte head of the patch, maps the base and hands
 * an InflatingReader to applyPatchStream, which pulls control, diff and extra bytes in turn, so
 * the stream is unpacked only as far as the output needs it. Each failure of applyPatch leaves
 * through fail, which keeps the counters in step. setBaseIndex has to run before baseEntryFor can
 * find an entry.
 */
#include "content/patchmanager.h"

#include "content/servermanager.h"
#include "core/fileutils.h"
#include "core/settings.h"

#include <QCryptographicHash>
#include <QDebug>
#include <QElapsedTimer>
#include <QFile>
#include <QtEndian>

#include <zlib.h>

#include <cstring>
#include <limits>
#include <memory>
#include <new>

namespace {

const char patchMagic[] = "TLVPATCH";
const qint64 ioPiece = 1 << 20;

// Patch numbers are little-endian whatever the host is. Qt's reader takes unaligned bytes, so the
// control block can be a plain char array.
qint64 readInt64(const char *bytes)
{
    return qFromLittleEndian<qint64>(bytes);
}

// Inflates the zlib stream after the 4-byte length of qCompress's form as
// the patch is applied. The length is not trusted: nothing is allocated
// from it, and the stream ends where the data ends.
class InflatingReader : public PatchStreamReader
{
public:
    // The source must stand at the 4-byte length, which is read only to get past it. The zeroed
    // fields select zlib's default allocator and leave no input, so the first read fetches some.
    explicit InflatingReader(QIODevice *source)
        : m_source(source)
    {
        std::memset(&m_stream, 0, sizeof m_stream);
        m_ok = inflateInit(&m_stream) == Z_OK;
        char header[4];
        m_ok = m_ok && m_source->read(header, 4) == 4;
    }
    ~InflatingReader() override { inflateEnd(&m_stream); }

    // Loops because one inflate call may stop when its input or its output room runs out. m_stream
    // keeps its state between calls, so reads of 24, x and y bytes carry on one stream.
    bool read(char *buffer, qint64 n) override
    {
        while (n > 0) {
            if (!m_ok || m_ended)
                return false;
            if (m_stream.avail_in == 0) {
                const qint64 got = m_source->read(m_input, sizeof m_input);
                if (got <= 0)
                    return false;
                m_stream.next_in = reinterpret_cast<Bytef *>(m_input);
                m_stream.avail_in = uInt(got);
            }
            // zlib counts output room in 32 bits, so a larger request is cut up: 3 GiB takes at
            // least three rounds.
            const uInt piece = uInt(qMin<qint64>(n, 1 << 30));
            m_stream.next_out = reinterpret_cast<Bytef *>(buffer);
            m_stream.avail_out = piece;
            const int result = inflate(&m_stream, Z_NO_FLUSH);
            // Z_BUF_ERROR only says that this call could make no progress; with the input used up,
            // the next round refills it.
            if (result != Z_OK && result != Z_STREAM_END && result != Z_BUF_ERROR) {
                m_ok = false;
                return false;
            }
            const uInt produced = piece - m_stream.avail_out;
            // With input left and nothing produced, another round would repeat the same call
            // without end.
            if (result == Z_BUF_ERROR && produced == 0 && m_stream.avail_in > 0) {
                m_ok = false;
                return false;
            }
            // An end before the piece is full makes the next round return false, as bytes are
            // missing. An end on the last byte wanted still lets this read succeed.
            if (result == Z_STREAM_END)
                m_ended = produced < piece;
            buffer += produced;
            n -= produced;
        }
        return true;
    }

private:
    QIODevice *m_source;
    z_stream m_stream;
    char m_input[64 * 1024];
    bool m_ok = false;
    bool m_ended = false;
};

QString md5Hex(const char *data, qint64 size)
{
    QCryptographicHash hash(QCryptographicHash::Md5);
    for (qint64 done = 0; done < size; done += ioPiece)
        hash.addData(data + done, int(qMin(ioPiece, size - done)));
    return QString::fromLatin1(hash.result().toHex());
}

} // namespace

PatchManager *PatchManager::instance()
{
    static PatchManager *manager = new PatchManager;
    return manager;
}

PatchManager::PatchManager()
    : QObject(nullptr)
{
}

// Returns false so that callers can log, count and leave in one statement.
bool PatchManager::fail(const QString &message)
{
    qWarning().noquote() << message;
    m_failed.fetchAndAddOrdered(1);
    return false;
}

bool PatchManager::applyPatch(const QString &basePath, const QString &outputPath, quint64 expectedSize,
                              const QString &expectedMd5, QFile *patchFile)
{
    QElapsedTimer stopwatch;
    stopwatch.start();
    m_requested.fetchAndAddOrdered(1);

    // The seek makes the caller's file position irrelevant. A file shorter than 8 bytes gives a
    // shorter array and fails the comparison as well.
    if (!patchFile || !patchFile->seek(0) || patchFile->read(8) != QByteArray(patchMagic, 8))
        return fail(QStringLiteral("Not a valid patch file"));
    const QByteArray version = patchFile->read(4);
    if (version.size() != 4 || qFromLittleEndian<qint32>(version.constData()) != 1)
        return fail(QStringLiteral("Unrecognized version of patch file"));

    // Only a regular file of the cache is a base: a FIFO would block the
    // open, a link would patch from elsewhere.
    QFile baseFile;
    if (!openRegularFile(baseFile, basePath))
        return fail(QStringLiteral("Couldn't read base file for patching: ") + basePath);
    const qint64 baseSize = baseFile.size();
    // Mapped rather than read: the base is only ever read.
    const char *base = baseSize > 0 ? reinterpret_cast<const char *>(baseFile.map(0, baseSize)) : "";
    QByteArray baseCopy;
    // Reached when the file cannot be mapped; an empty base points at "" instead. baseCopy is
    // declared outside this block because base points into it until the patch is applied.
    if (!base) {
        baseCopy = baseFile.readAll();
        if (baseCopy.size() != baseSize)
            return fail(QStringLiteral("Couldn't read base file for patching: ") + basePath);
        base = baseCopy.constData();
    }

    // Without this check the cast below could turn a huge size negative.
    if (expectedSize > quint64(std::numeric_limits<qint64>::max()))
        return fail(QStringLiteral("Failed applying patch"));
    const qint64 outputSize = qint64(expectedSize);
    // A size too large for memory fails the patch instead of throwing. At least one byte is asked
    // for, so an empty output has a buffer too.
    std::unique_ptr<char[]> output(new (std::nothrow) char[size_t(qMax<qint64>(outputSize, 1))]);
    if (!output)
        return fail(QStringLiteral("Failed applying patch"));
    std::memset(output.get(), 0, size_t(outputSize));
    InflatingReader reader(patchFile);
    if (applyPatchStream(base, baseSize, output.get(), outputSize, reader) != 0)
        return fail(QStringLiteral("Failed applying patch"));

    if (md5Hex(output.get(), outputSize) != expectedMd5)
        return fail(QStringLiteral("Checksum does not match after applying patch"));

    // A temporary file renamed into place once all of it is on disk:
    // neither a killed run nor a full disk leaves a short file under the
    // final name. (The patch itself lies in "<file>.tmp".)
    QString reason;
    if (!writeFileThrough(outputPath, outputPath + QStringLiteral(".new.tmp"), output.get(), outputSize, &reason))
        return fail(QStringLiteral("Couldn't write output file: %1: %2").arg(outputPath, reason));

    m_succeeded.fetchAndAddOrdered(1);
    qDebug() << "applyPatch took" << double(stopwatch.elapsed()) / 1000.0 << "seconds";
    return true;
}

// Each block has x diff bytes, y extra bytes and a base move z. With base "ABCD", x=4, y=1, diff
// 0,0,1,0 and extra "E", the output is "ABDDE". An outputSize of 0 succeeds without reading.
int PatchManager::applyPatchStream(const char *base, qint64 baseSize, char *output, qint64 outputSize,
                                   PatchStreamReader &reader)
{
    qint64 outPosition = 0;
    qint64 basePosition = 0;
    while (outPosition < outputSize) {
        char control[24];
        if (!reader.read(control, sizeof control))
            return -1;
        const qint64 x = readInt64(control);
        const qint64 y = readInt64(control + 8);
        const qint64 z = readInt64(control + 16);
        // Compared with the room left rather than by adding to outPosition, so a huge x cannot
        // overflow the test.
        if (x < 0 || y < 0 || x > outputSize - outPosition)
            return -1;
        if (!reader.read(output + outPosition, x))
            return -1;
        // Only the part of the diff that meets the base is added.
        if (basePosition < baseSize && basePosition > -x) {
            // A base position before the start skips the diff bytes that have no partner: at -2
            // with x=5 and a base of 10, first is 2 and last is 5, so target[2..4] gets
            // base[0..2].
            const qint64 first = basePosition < 0 ? -basePosition : 0;
            const qint64 last = qMin(x, baseSize - basePosition);
            auto *target = reinterpret_cast<unsigned char *>(output + outPosition);
            const auto *source = reinterpret_cast<const unsigned char *>(base) + (basePosition + first);
            for (qint64 i = first; i < last; ++i)
                target[i] = static_cast<unsigned char>(target[i] + source[i - first]);
        }
        if (basePosition > std::numeric_limits<qint64>::max() - x)
            return -1;
        outPosition += x;
        basePosition += x;

        // Checked only now because the diff has already used up part of the room.
        if (y > outputSize - outPosition)
            return -1;
        if (!reader.read(output + outPosition, y))
            return -1;
        outPosition += y;
        // Wrapping is no concern: positions outside the base add nothing.
        if ((z > 0 && basePosition > std::numeric_limits<qint64>::max() - z)
            || (z < 0 && basePosition < std::numeric_limits<qint64>::min() - z))
            return -1;
        basePosition += z;
    }
    return 0;
}

// The map has no lock, so a lookup must not overlap setBaseIndex.
IndexEntry PatchManager::baseEntryFor(const IndexEntry &entry) const
{
    return m_baseMap.value(entry.name());
}

void PatchManager::setBaseIndex()
{
    Settings *settings = Settings::instance();
    ServerManager *server = settings->serverManager(settings->defaultServerName());
    if (!server)
        return;
    // A fresh index takes the entries, so the server's installed ones stay unchanged. Binaries go
    // in first: a prefetch entry with the same cachePath is then left out.
    const QSharedPointer<Index> combined = QSharedPointer<Index>::create();
    combined->combine(server->installedBinariesIndex());
    combined->combine(server->installedPrefetchIndex());
    m_baseMap = Index::entriesByName(combined);
}

// A patch still running adds its result to the new counts, though its request was counted before.
void PatchManager::resetStats()
{
    m_requested.storeRelaxed(0);
    m_failed.storeRelaxed(0);
    m_succeeded.storeRelaxed(0);
}

void PatchManager::logStats(const QString &suffix) const
{
    if (m_requested.loadRelaxed() <= 0) {
        qDebug() << "No patches requested";
        return;
    }
    qDebug().noquote() << "Patched" << m_succeeded.loadRelaxed() << "files out of" << m_requested.loadRelaxed()
                       << "requested (" << m_failed.loadRelaxed() << "failed ) -" << suffix;
}
