/*
 * Turns the downloaded chunk files of a bundle into files of the cache. start() has verifyChunks
 * test the chunks, then reads them through one ChunkReader as a single stream, one record per
 * index entry in entry order. A member is inflated in memory, compared with the index by size and
 * MD5, and written only when both agree. A bad member costs just itself, while a stream that can
 * no longer be followed fails the entries that remain.
 */
#include "content/bundleunpacker.h"

#include "content/index.h"
#include "core/fileutils.h"
#include "core/formatting.h"
#include "telemetry/eventlogger.h"
#include "telemetry/exceptionlogger.h"
#include "telemetry/logging.h"

#include <QCryptographicHash>
#include <QDebug>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QtEndian>

#include <zlib.h>

#include <cstring>
#include <new>

namespace {

QString chunkPath(const QString &base, int number)
{
    return base + QStringLiteral(".bundle.%1").arg(number);
}

void report(const QString &type, const QString &message, const char *function, int line)
{
    ExceptionLogger::logException(type, message, QString::fromLatin1(function), QStringLiteral(__FILE__), line);
}

// zlib cannot expand data by more than about 1032 to 1.
const qint64 maxExpansion = 1032;
const qint64 maxMemberSize = 0x7fff0000;

// Inflates a zlib stream into at most limit + 1 bytes: enough to tell a
// member of the right size from a longer one without trusting any header.
QByteArray inflateBounded(const char *data, qint64 size, qint64 limit)
{
    // The limit is refused before memory is taken: 10 bytes of input can justify at most 10 * 1032
    // + 64 = 10384 bytes, so a limit of 20000 returns empty and start() counts the member as the
    // wrong size.
    QByteArray out;
    if (limit < 0 || limit > maxMemberSize || limit > size * maxExpansion + 64)
        return out;
    // With a limit of 100 the buffer holds 101 bytes; a longer member fills it and comes back as
    // 101, which cannot equal the expected size.
    out.resize(int(limit + 1));
    z_stream stream;
    std::memset(&stream, 0, sizeof stream);
    if (inflateInit(&stream) != Z_OK)
        return QByteArray();
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data));
    stream.avail_in = uInt(size);
    stream.next_out = reinterpret_cast<Bytef *>(out.data());
    stream.avail_out = uInt(out.size());
    // Z_BUF_ERROR means that the room was full or the input ended early; the bytes so far are then
    // returned and the caller's size and MD5 tests decide.
    const int result = inflate(&stream, Z_FINISH);
    const qint64 produced = qint64(out.size()) - stream.avail_out;
    inflateEnd(&stream);
    // Corrupt data unpacks to nothing, as qUncompress's does.
    if (result != Z_STREAM_END && result != Z_BUF_ERROR && result != Z_OK)
        return QByteArray();
    out.truncate(int(produced));
    return out;
}

} // namespace

bool verifyChunks(QJsonArray &chunks, const QString &base)
{
    for (int i = 1; i <= chunks.size(); ++i) {
        const QJsonObject chunk = chunks.at(i - 1).toObject();
        const QString path = chunkPath(base, i);
        const auto failed = [&](const QString &type, const QString &message, int line) {
            EventLogger::instance()->unpackingBundlesFailed(path, 1);
            report(type, message, "verifyChunks", line);
            return false;
        };
        if (!chunk.contains(QStringLiteral("checksum")))
            return failed(QStringLiteral("ChunkMissingChecksum"), QStringLiteral("Chunk info is missing checksum"),
                          __LINE__);
        if (!chunk.contains(QStringLiteral("size")))
            return failed(QStringLiteral("ChunkMissingSize"), QStringLiteral("Chunk info is missing size"), __LINE__);
        const QJsonValue size = chunk.value(QStringLiteral("size"));
        // A size that is not a number counts as 0. QFileInfo also gives 0 for an absent file, so
        // that case gets past this test and is left to the MD5 below.
        const qint64 expected = size.isDouble() ? qint64(size.toDouble()) : 0;
        if (QFileInfo(path).size() != expected)
            return failed(QStringLiteral("ChunkIncorrectSize"), QStringLiteral("Chunk size is incorrect"), __LINE__);
        const QString md5 = fileMd5(path);
        if (md5.isEmpty())
            qWarning().noquote() << "Couldn't open" << path;
        // The empty MD5 is tested by itself because a checksum that is not a string reads as empty
        // too, and the two would match.
        if (md5.isEmpty() || md5 != chunk.value(QStringLiteral("checksum")).toString())
            return failed(QStringLiteral("ChunkFailedVerification"), QStringLiteral("Chunk failed verification"),
                          __LINE__);
    }
    qDebug() << "Bundle chunks passed verification";
    return true;
}

// ---- the reader ---------------------------------------------------------------

ChunkReader::ChunkReader(const QString &base)
    : m_base(base)
{
}

ChunkReader::~ChunkReader() = default;

// m_chunk starts at 0, so the first call opens chunk 1. After a failure m_file is null, which
// makes later read() calls return nothing.
bool ChunkReader::advanceChunk()
{
    m_file.reset();
    ++m_chunk;
    const QString path = chunkPath(m_base, m_chunk);
    m_file.reset(new QFile(path));
    if (!m_file->open(QIODevice::ReadOnly)) {
        report(QStringLiteral("OpenChunkFailed"), QStringLiteral("Couldn't open chunk file %1").arg(path),
               "ChunkReader::advanceChunk", __LINE__);
        m_file.reset();
        return false;
    }
    return true;
}

// With 3 bytes left in the current chunk, read(10) gives those 3 and 7 from the following one. The
// next chunk is opened only when bytes are still wanted, so a record that ends exactly with the
// last chunk causes no OpenChunkFailed report.
QByteArray ChunkReader::read(qint64 n)
{
    QByteArray result;
    if (n <= 0)
        return result;
    result.reserve(int(qMin<qint64>(n, maxMemberSize)));
    while (n > 0 && m_file) {
        const qint64 piece = qMin(n, m_file->bytesAvailable());
        if (piece > 0) {
            const QByteArray part = m_file->read(piece);
            result += part;
            n -= part.size();
            // Going on to the next chunk after a failed read would leave a hole in the stream.
            if (part.isEmpty())
                break;
        }
        if (n > 0 && !advanceChunk())
            break;
    }
    return result;
}

// ---- the unpacker ---------------------------------------------------------------

BundleUnpacker::BundleUnpacker(QObject *parent)
    : QObject(parent)
{
}

// Ends in one of four ways: finished() alone; error() then finished() when some members failed;
// error() alone on cancel or when nothing more can be done; no signal when a write failed. The
// chunk files are deleted in the first two cases only.
void BundleUnpacker::start(QSharedPointer<Index> index, const QString &name, QJsonArray chunks, const QString &folder)
{
    m_index = index;
    m_name = name;
    m_folder = folder;
    const int entryCount = index ? index->entries().size() : 0;
    EventLogger::instance()->unpackingBundlesStarted(unsigned(chunks.size()), unsigned(entryCount));
    if (!m_folder.endsWith(QLatin1Char('/')))
        m_folder += QLatin1Char('/');
    // Members are written below the folder by their cache paths: an index
    // that names paths outside it writes nothing.
    if (!index || !index->isValid()) {
        if (index)
            reportInvalidIndex(*index, name, "BundleUnpacker::start");
        emit error();
        return;
    }

    const QString base = m_folder + m_name;
    if (!verifyChunks(chunks, base)) {
        emit error();
        return;
    }
    // verifyChunks has just matched these sizes with the files, so their sum is the length of the
    // stream and can bound each record before memory is taken for it.
    qint64 bytesLeft = 0;
    for (const QJsonValue &chunk : qAsConst(chunks))
        bytesLeft += qint64(chunk.toObject().value(QStringLiteral("size")).toDouble());

    QScopedPointer<ChunkReader> reader(new ChunkReader(base));
    // The result can be ignored: without an open file the first read() is empty and the stream
    // counts as broken.
    reader->advanceChunk();
    QDir().mkpath(m_folder);

    const QVector<IndexEntry> &entries = index->entries();
    qint64 total = 0;
    for (const IndexEntry &entry : entries)
        total += entry.size();
    qint64 processed = 0;
    qint64 unpackedBytes = total;
    int failures = 0;
    bool streamBroken = false;
    QElapsedTimer stopwatch;
    stopwatch.start();
    QElapsedTimer elapsed;
    elapsed.start();

    for (const IndexEntry &entry : entries) {
        // Cancelling is looked at before the read, after the inflating and after the hashing; a
        // member that has passed is still written. Members already written stay.
        if (isCancelled()) {
            emit error();
            return;
        }
        const QString cachePath = entry.cachePath();
        QByteArray unpacked;
        bool recordOk = false;
        if (!streamBroken) {
            const QByteArray lengthBytes = reader->read(4);
            bytesLeft -= lengthBytes.size();
            // The length covers the compressed data alone; qCompress's 4-byte size header comes on
            // top. Length 100 therefore means 104 more bytes.
            const qint32 length = lengthBytes.size() == 4 ? qFromLittleEndian<qint32>(lengthBytes.constData()) : -1;
            // The record must lie within the chunks; otherwise nothing after
            // it can be found either.
            if (length < 0 || qint64(length) + 4 > bytesLeft) {
                // With 50 bytes left, length 46 fits exactly and 47 breaks the stream. The
                // comparison adds in 64 bits, since a length near the int maximum would overflow.
                streamBroken = true;
            } else {
                QByteArray record;
                try {
                    record = reader->read(qint64(length) + 4);
                } catch (const std::bad_alloc &) {
                    EventLogger::instance()->unpackingBundlesFailed(cachePath, 2);
                    report(QStringLiteral("BundleUnpackingBadAllocation"),
                           QStringLiteral("Bad allocation occurred while unpacking bundle"), "BundleUnpacker::start",
                           __LINE__);
                    emit error();
                    return;
                }
                bytesLeft -= record.size();
                if (record.size() == length + 4) {
                    // Header, index and real output must all give the same size. The index sets
                    // the inflate limit, so a false header cannot enlarge the buffer. The record
                    // has been read whole by now, so even a bad one leaves the reader at the next.
                    const quint32 stated = qFromBigEndian<quint32>(record.constData());
                    unpacked = inflateBounded(record.constData() + 4, length, entry.size());
                    recordOk = qint64(stated) == entry.size();
                } else {
                    streamBroken = true;
                }
            }
        }
        if (isCancelled()) {
            emit error();
            return;
        }

        bool failed = false;
        // recordOk matters for an entry of size 0: after a broken stream the empty buffer would
        // have the right size.
        if (!recordOk || unpacked.size() != entry.size()) {
            failed = true;
            EventLogger::instance()->unpackingBundlesFailed(cachePath, 3);
            report(QStringLiteral("IncorrectSize"), QStringLiteral("Uncompressed buffer is not of the right size"),
                   "BundleUnpacker::start", __LINE__);
        }
        const QString md5 = QString::fromLatin1(QCryptographicHash::hash(unpacked, QCryptographicHash::Md5).toHex());
        if (isCancelled()) {
            emit error();
            return;
        }
        if (md5 != entry.checksum()) {
            failed = true;
            EventLogger::instance()->unpackingBundlesFailed(cachePath, 4);
            report(QStringLiteral("IncorrectChecksum"),
                   QStringLiteral("Uncompressed buffer does not have the correct MD5 checksum"),
                   "BundleUnpacker::start", __LINE__);
        }

        if (failed) {
            ++failures;
            unpackedBytes -= entry.size();
        } else {
            const QString path = m_folder + cachePath;
            // Written under a temporary name and renamed: neither a killed
            // run nor a full disk leaves a short member under the final name.
            // The rename replaces a link or FIFO at the path itself; one on
            // the way to it is made a real folder first.
            QString reason;
            // A path without a slash gives -1, and left(-1) would return the whole path and make a
            // folder of the file's own name; qMax turns that into an empty folder part.
            if (!makeRealFoldersBelow(m_folder, cachePath.left(qMax(cachePath.lastIndexOf(QLatin1Char('/')), 0)),
                                      &reason)
                || !writeFileThrough(path, path + QStringLiteral(".tmp"), unpacked.constData(), unpacked.size(),
                                     &reason)) {
                m_writeFailure = tr("%1 could not be written: %2").arg(QDir::toNativeSeparators(path), reason);
                report(QStringLiteral("WriteFailed"), m_writeFailure, "BundleUnpacker::start", __LINE__);
                qWarning().noquote() << "Unpacking stopped:" << m_writeFailure;
                return;
            }
        }

        // Failed entries count too, so that progress reaches the total.
        processed += entry.size();
        if (stopwatch.elapsed() > 125) {
            emit progressUpdate(total > 0 ? float(double(processed) / double(total)) : 1.0f,
                                QStringLiteral("%1 %2").arg(tr("Unpacking bundle"),
                                                            formatTimeRemaining(elapsed.elapsed(), processed, total)));
            stopwatch.restart();
        }
    }

    emit progressUpdate(1.0f, tr("Unpacking bundle"));
    // The open chunk must be closed before the loop below, as Windows does not remove an open
    // file.
    reader.reset();
    qDebug().noquote() << "Unpacked" << entries.size() - failures << "/" << entries.size() << "files - "
                       << formatSize(unpackedBytes);
    EventLogger::instance()->unpackingBundlesCompleted(unsigned(chunks.size()), unsigned(entries.size() - failures),
                                                       quint64(unpackedBytes));
    for (int i = 1; i <= chunks.size(); ++i)
        QFile::remove(chunkPath(base, i));
    if (failures > 0)
        emit error();
    emit finished();
}
