/*
 * Finds the payload of a program, checks it and loads its operations and resources. A payload is
 * read from its end: readBinaryContent has readBinaryLayout search for the cookie and decode the
 * trailer before it, then verifies the digest, and only then follows the ranges to the operations
 * and resource collections. Stored ranges count from the start of the content and must be shifted
 * before they serve as file positions. The functions share the position of one open file, so the
 * order of seeks and reads matters. locatePayload comes first and supplies the path and cookie to
 * read with.
 */
#include "binarycontent/binarycontent.h"

#include "foundation/errors.h"
#include "foundation/fileutils.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtEndian>

#include <openssl/evp.h>

#include <limits>

namespace {

// Also bounds the buffer findMagicCookie allocates when a file cannot be mapped, and keeps its
// size within an int.
const qint64 CookieSearchWindow = 0x100000; // 1 MiB

QString tr(const char *context, const char *text)
{
    return QCoreApplication::translate(context, text);
}

// Reads the fields of a payload with everything the file says checked
// against the file first: a damaged or truncated payload has to give a clear
// error, never a silently short result, a huge allocation or a read outside
// the file.
class PayloadReader
{
public:
    // The size is taken once, so the file must not change while the reader is in use. Neither the
    // file nor the context string is owned; both have to outlive the reader.
    PayloadReader(QFileDevice *file, const char *context)
        : m_file(file)
        , m_size(file->size())
        , m_context(context)
    {}

    qint64 int64()
    {
        require(8);
        return Korvex::readInt64(m_file);
    }

    // A stored range relative to offset; it has to lie within the first
    // limit bytes of the file.
    Range range(qint64 offset, qint64 limit)
    {
        // Taken before the read moves it, so that the error names the place where the range is
        // stored.
        const qint64 at = m_file->pos();
        require(16);
        const Range stored = Korvex::readRange(m_file);
        const qint64 start = stored.start();
        const qint64 length = stored.length();
        if (!rangeFits(offset, start, length, limit)) {
            throw Korvex::Error(tr(m_context, "Invalid range at position %1: start %2 and length %3 "
                                              "lie outside the binary content.")
                                    .arg(QString::number(at), QString::number(start),
                                         QString::number(length)));
        }
        // The result is still relative to offset; the caller has to add it before using the range
        // as a file position.
        return Range::fromStartAndLength(start, length);
    }

    // A range as stored, for the caller to check.
    Range rawRange()
    {
        require(16);
        return Korvex::readRange(m_file);
    }

    // Only the 8 bytes that even the smallest stored array takes are checked here; checking a
    // longer one is left to Korvex::readByteArray.
    QByteArray byteArray()
    {
        require(8);
        return Korvex::readByteArray(m_file);
    }

    QString string()
    {
        require(8);
        return Korvex::readString(m_file);
    }

    // A record count; every record takes at least minRecordSize bytes, so a
    // count that the rest of the file cannot hold is damage.
    qint64 count(qint64 minRecordSize)
    {
        const qint64 at = m_file->pos();
        const qint64 value = int64();
        // The count itself has been read by now, so remaining() covers just the records. Dividing
        // avoids the overflow that value * minRecordSize could cause. With 100 bytes left and
        // records of at least 16, the limit is 6 and a count of 7 is refused.
        if (value < 0 || value > remaining() / minRecordSize) {
            throw Korvex::Error(tr(m_context, "Invalid count %1 at position %2.")
                                    .arg(QString::number(value), QString::number(at)));
        }
        return value;
    }

    // Works by subtraction because adding up damaged values could overflow; each test keeps the
    // next difference from going negative. With offset 100 and limit 1000, start 800 leaves room
    // for a length of 100 but not 101. An empty range right at the limit fits.
    static bool rangeFits(qint64 offset, qint64 start, qint64 length, qint64 limit)
    {
        return offset >= 0 && offset <= limit && start >= 0 && length >= 0
            && start <= limit - offset && length <= limit - offset - start;
    }

private:
    qint64 remaining() const { return m_size - m_file->pos(); }

    void require(qint64 bytes)
    {
        if (remaining() < bytes) {
            throw Korvex::Error(tr(m_context, "The binary content ends unexpectedly at position %1.")
                                    .arg(QString::number(m_file->pos())));
        }
    }

    QFileDevice *m_file;
    qint64 m_size;
    const char *m_context;
};

// Position arithmetic on a short or damaged file can go negative, which becomes an ordinary
// failure here for the caller to report. A seek past the end may succeed on a file;
// PayloadReader::require catches that at the next read.
bool seekTo(QFileDevice *file, qint64 position)
{
    return position >= 0 && file->seek(position);
}

// Hashes the bytes from "from" up to but not including "to"; an empty span adds nothing. The file
// position is moved and not restored.
void addFileBytes(Korvex::PayloadDigest *digest, QFileDevice *file, qint64 from, qint64 to)
{
    if (!seekTo(file, from)) {
        throw Korvex::Error(tr("BinaryContent", "Cannot seek to %1 to check the digest.")
                                .arg(QString::number(from)));
    }
    // One buffer of 1 MiB is reused, so memory use does not grow with the payload.
    QByteArray buffer(1 << 20, Qt::Uninitialized);
    for (qint64 remaining = to - from; remaining > 0;) {
        const qint64 chunk = qMin<qint64>(remaining, buffer.size());
        Korvex::readExactly(file, buffer.data(), chunk);
        digest->addData(buffer.constData(), chunk);
        remaining -= chunk;
    }
}

// The digest record, when the payload carries one, must match the content:
// a flipped byte anywhere else in it (the trailer included) is caught here,
// before a resource or an operation is built on it. Whether there is a
// record is said by the trailer, not by the record's own bytes: a payload
// whose collections range ends where a record would begin has one, so a
// record with a damaged marker, or cut short, is damage and not a payload
// without a record. The marker alone still asks for the check, as it did.
void verifyDigest(QFileDevice *file, const BinaryLayout &layout)
{
    // The same position readBinaryLayout computes: 64 bytes for the collections and operations
    // ranges and four int64 values, plus 16 per meta resource. With two meta resources the trailer
    // starts 96 bytes before the end, and a record would start 136 bytes before it.
    const qint64 trailerStart =
        layout.endOfBinaryContent - 64 - 16 * qint64(layout.metaResourceSegments.size());
    const qint64 recordStart = trailerStart - BinaryContent::DigestRecordSize;
    // Content too small to hold a record in front of its trailer is taken to have none.
    if (recordStart < layout.binaryContentStart)
        return;
    const bool announced = layout.resourceCollectionsSegment.end() == recordStart;
    // The marker fills the last 8 bytes of the record, directly before the trailer.
    const bool marked =
        seekTo(file, trailerStart - 8) && Korvex::readInt64(file) == BinaryContent::DigestMarker;
    if (!announced && !marked)
        return;

    const QString damaged = tr("BinaryContent", "The binary content of \"%1\" is damaged: its digest "
                                                "does not match.")
                                .arg(QDir::toNativeSeparators(file->fileName()));
    QByteArray stored(BinaryContent::DigestSize, Qt::Uninitialized);
    // Reached without the marker only when the trailer announces a record, so a missing marker is
    // damage here.
    if (!marked || !seekTo(file, recordStart))
        throw Korvex::Error(damaged);
    Korvex::readExactly(file, stored.data(), stored.size());
    Korvex::PayloadDigest digest;
    // The two spans leave out the 40 bytes of the record, which cannot contain its own digest.
    // Their order is part of the digest: content first, then the trailer up to and including the
    // cookie.
    addFileBytes(&digest, file, layout.binaryContentStart, recordStart);
    addFileBytes(&digest, file, trailerStart, layout.endOfBinaryContent);
    // When hashing failed, result() is empty and cannot equal the 32 stored bytes, so such a
    // payload is refused as well.
    if (digest.result() != stored)
        throw Korvex::Error(damaged);
}

} // namespace

namespace Korvex {

// Searches backwards, so a copy of the cookie earlier in the file does not win over the last one.
// A successful search leaves the file position as it was, whether the file was mapped or read.
qint64 findMagicCookie(QFileDevice *file, quint64 cookie)
{
    const qint64 size = file->size();
    const qint64 window = qMax<qint64>(0, qMin(size, CookieSearchWindow));
    const qint64 windowStart = size - window;

    QByteArray buffer;
    const uchar *data = nullptr;
    // Mapping is tried first and reading into a buffer is the fallback. A file shorter than 8
    // bytes gets neither: data stays null, the loop below never runs and the search ends in the
    // usual error.
    uchar *mapped = window >= 8 ? file->map(windowStart, window) : nullptr;
    if (mapped) {
        data = mapped;
    } else if (window >= 8) {
        const qint64 oldPos = file->pos();
        if (!file->seek(windowStart)) {
            throw Error(tr("Korvex", "Cannot seek to %1 to search for the marker.")
                            .arg(QString::number(windowStart)));
        }
        buffer.resize(int(window));
        try {
            readExactly(file, buffer.data(), window);
        } catch (const Error &error) {
            // The position is restored on failure too, before the error is passed on.
            file->seek(oldPos);
            throw Error(error);
        }
        file->seek(oldPos);
        data = reinterpret_cast<const uchar *>(buffer.constData());
    }

    qint64 found = -1;
    // Starts at the last offset where 8 bytes still fit, for example 92 in a window of 100, and
    // tries every byte because the cookie need not be aligned.
    for (qint64 offset = window - 8; offset >= 0; --offset) {
        if (qFromLittleEndian<quint64>(data + offset) == cookie) {
            found = windowStart + offset;
            break;
        }
    }
    // Has to come before the throw below, or a failed search would leave the file mapped. The
    // result is an offset and no longer needs the data.
    if (mapped)
        file->unmap(mapped);
    if (found < 0) {
        throw Error(tr("Korvex", "No marker found, stopped after %1.")
                        .arg(formatByteSize(window, 2)));
    }
    return found;
}

// The ok flag carries the state of the whole computation: once any step fails it stays false,
// later data is ignored and result() returns an empty array. This lets addData go without a return
// value.
class PayloadDigest::PayloadDigestPrivate
{
public:
    PayloadDigestPrivate()
        : context(EVP_MD_CTX_new())
    {
        ok = context && EVP_DigestInit_ex(context, EVP_sha256(), nullptr) == 1;
    }
    ~PayloadDigestPrivate() { EVP_MD_CTX_free(context); }

    EVP_MD_CTX *context;
    bool ok = false;
};

PayloadDigest::PayloadDigest()
    : d(new PayloadDigestPrivate)
{
}

// Defined here because unique_ptr needs the complete private class to delete it, and the header
// only declares that class.
PayloadDigest::~PayloadDigest() = default;

void PayloadDigest::addData(const char *data, qint64 size)
{
    d->ok = d->ok && (size <= 0 || EVP_DigestUpdate(d->context, data, size_t(size)) == 1);
}

QByteArray PayloadDigest::result()
{
    unsigned char value[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!d->ok || EVP_DigestFinal_ex(d->context, value, &length) != 1)
        return QByteArray();
    // A finished context takes no more data, so the digest can be fetched once; a second call
    // returns an empty array.
    d->ok = false;
    return QByteArray(reinterpret_cast<const char *>(value), int(length));
}

} // namespace Korvex

BinaryLayout BinaryContent::readBinaryLayout(QFileDevice *file, quint64 cookie)
{
    BinaryLayout layout;
    // The end of the content is the byte after the cookie; whatever follows it in the file is
    // ignored.
    const qint64 end = Korvex::findMagicCookie(file, cookie) + 8;
    PayloadReader reader(file, "BinaryLayout");

    // The last 32 bytes are count, content size, marker and cookie. The count is read first
    // because the length of the trailer, and so its start, depends on it.
    const qint64 countPos = end - 32;
    if (!seekTo(file, countPos)) {
        throw Korvex::Error(tr("BinaryLayout", "Cannot seek to %1 to read the embedded meta data count.")
                                .arg(QString::number(countPos)));
    }
    const qint64 count = reader.int64();
    const QString mismatch = tr("BinaryLayout", "Unexpected mismatch of meta resources. Read %1, expected: %2.");
    // A negative count, or one so large that its table would start before
    // the file (and overflow the position arithmetic), is damage.
    if (count < 0 || count > (std::numeric_limits<qint64>::max() - 64) / 16)
        throw Korvex::Error(mismatch.arg(QString::number(0), QString::number(count)));

    // From here the trailer holds the collections range, the meta ranges, the operations range and
    // the four int64 values. For a count of 2 that is 16 + 32 + 16 + 32 = 96 bytes.
    const qint64 collectionsPos = end - 16 * count - 64;
    if (!seekTo(file, collectionsPos)) {
        throw Korvex::Error(tr("BinaryLayout", "Cannot seek to %1 to read the resource collection segment.")
                                .arg(QString::number(collectionsPos)));
    }

    // The ranges are checked once the content start is known.
    const Range collections = reader.rawRange();
    // A count too large for the file has already failed at the seek, because collectionsPos was
    // negative, so the file size bounds this loop.
    QVector<Range> metaSegments;
    while (metaSegments.size() < count)
        metaSegments.append(reader.rawRange());
    if (metaSegments.size() != count)
        throw Korvex::Error(mismatch.arg(QString::number(metaSegments.size()), QString::number(count)));

    const Range operations = reader.rawRange();
    reader.int64(); // the count again
    layout.binaryContentSize = reader.int64();
    layout.magicMarker = reader.int64();
    layout.magicCookie = reader.int64();
    layout.endOfBinaryContent = end;

    if (layout.binaryContentSize < 0 || layout.binaryContentSize > end) {
        throw Korvex::Error(tr("BinaryLayout", "Invalid binary content size %1.")
                                .arg(QString::number(layout.binaryContentSize)));
    }
    // The check above keeps this between 0 and end. With end 5000 and size 3000 the content starts
    // at 2000, and a stored range with start 100 and length 50 becomes 2100 to 2150.
    const qint64 start = end - layout.binaryContentSize;
    layout.binaryContentStart = start;

    // Every range is relative to the content start and must stay inside the
    // content: resources and readers are built on them.
    auto absolute = [&](const Range &range) {
        if (!PayloadReader::rangeFits(start, range.start(), range.length(), end)) {
            throw Korvex::Error(tr("BinaryLayout", "Invalid range in the binary layout: start %1 and "
                                                   "length %2 lie outside the binary content.")
                                    .arg(QString::number(range.start()), QString::number(range.length())));
        }
        return range.moved(start);
    };
    layout.resourceCollectionsSegment = absolute(collections);
    layout.operationsSegment = absolute(operations);
    for (const Range &segment : qAsConst(metaSegments))
        layout.metaResourceSegments.append(absolute(segment));
    if (layout.metaResourceSegments.isEmpty()) {
        // Without meta resources the combined range is empty but still lies at a valid position.
        layout.metaResourcesSegment = Range::fromStartAndLength(start, 0);
    } else {
        layout.metaResourcesSegment = Range::fromStartAndEnd(layout.metaResourceSegments.first().start(),
                                                             layout.metaResourceSegments.last().end());
    }
    return layout;
}

// The digest is checked whichever arguments are given, and before the registry is cleared, so a
// refused payload leaves the caller's data alone. An error after that can leave operations or
// registry partly filled; magicMarker is written only on success.
void BinaryContent::readBinaryContent(QFileDevice *file, QList<StoredOperation> *operations,
                                      ResourceCollectionRegistry *registry, qint64 *magicMarker,
                                      quint64 cookie)
{
    const BinaryLayout layout = readBinaryLayout(file, cookie);
    verifyDigest(file, layout);

    if (registry) {
        registry->clear();
        ResourceCollection metaResources(QByteArrayLiteral("QResources"));
        // The resources get the path of the file and their absolute segment, not the open file.
        for (const Range &segment : layout.metaResourceSegments)
            metaResources.appendResource(QSharedPointer<Korvex::Resource>::create(file->fileName(), segment));
        registry->insert(metaResources);
    }

    if (operations) {
        // The block holds a count, that many pairs of name and XML, and the count once more.
        const qint64 position = layout.operationsSegment.start();
        if (!seekTo(file, position)) {
            throw Korvex::Error(tr("BinaryContent", "Cannot seek to %1 to read the operation data.")
                                    .arg(QString::number(position)));
        }
        PayloadReader reader(file, "BinaryContent");
        const qint64 count = reader.count(16); // two empty strings at least
        for (qint64 i = 0; i < count; ++i) {
            StoredOperation operation;
            operation.name = reader.string();
            operation.xml = reader.string();
            operations->append(operation);
        }
        reader.int64(); // the count again
    }

    if (registry) {
        const qint64 position = layout.resourceCollectionsSegment.start();
        if (!seekTo(file, position)) {
            throw Korvex::Error(tr("BinaryContent", "Cannot seek to %1 to read the resource collection block.")
                                    .arg(QString::number(position)));
        }
        // Starts reading at the current position, hence the seek above. The content start is
        // passed along because the ranges in the block are relative to it.
        registry->read(file, layout.binaryContentStart);
    }

    if (magicMarker)
        *magicMarker = layout.magicMarker;
}

PayloadFile BinaryContent::locatePayload(const QString &applicationFilePath,
                                         const QString &applicationName)
{
    const QFileInfo program(applicationFilePath);
    const QString marker = program.absoluteDir().filePath(QStringLiteral("installer.dat"));
    const QString binary = QFileInfo::exists(marker) ? marker : program.absoluteFilePath();
    // This also proves that the chosen file has a payload, since it throws when the executable
    // cookie is missing. The data file itself is not opened here.
    const QString dataFile = maintenanceDataFile(binary, applicationName);
    if (!dataFile.isEmpty())
        return {dataFile, DataFileCookie};
    return {binary, ExecutableCookie};
}

QString BinaryContent::maintenanceDataFile(const QString &binaryFile, const QString &applicationName)
{
    QFile file(binaryFile);
    Korvex::openFileForReading(&file);
    const qint64 cookiePos = Korvex::findMagicCookie(&file, ExecutableCookie);
    // The marker is the int64 before the cookie. Other markers give an empty path, as does a
    // cookie with no room for a marker before it.
    if (!seekTo(&file, cookiePos - 8) || Korvex::readInt64(&file) != MaintenanceMarker)
        return QString();
    return QFileInfo(binaryFile).absoluteDir().filePath(applicationName + QLatin1String(".dat"));
}

// Expects the file to stand at the collection block. Each entry there is a name and the range of a
// resource table elsewhere, so the loop jumps to the table, reads it and returns for the next
// entry.
void ResourceCollectionRegistry::read(QFileDevice *file, qint64 offset)
{
    PayloadReader reader(file, "ResourceCollectionRegistry");
    const qint64 fileSize = file->size();
    const qint64 collectionCount = reader.count(24); // empty name and a range
    for (qint64 i = 0; i < collectionCount; ++i) {
        ResourceCollection collection(reader.byteArray());
        const Range table = reader.range(offset, fileSize);
        // The next entry starts here; reading the table below moves the file away from it.
        const qint64 back = file->pos();
        // The table range is still relative: with offset 2000 and start 500 the table lies at
        // 2500. The range check keeps this sum within the file.
        const qint64 tablePos = offset + table.start();
        if (!seekTo(file, tablePos)) {
            throw Korvex::Error(tr("ResourceCollectionRegistry",
                                   "Cannot seek to %1 to read the resources of collection \"%2\".")
                                    .arg(QString::number(tablePos), QString::fromUtf8(collection.name())));
        }
        const qint64 resourceCount = reader.count(24);
        for (qint64 j = 0; j < resourceCount; ++j) {
            const QByteArray name = reader.byteArray();
            // Unlike the table range, this one is made absolute at once, because the resource
            // keeps it without knowing the offset.
            const Range segment = reader.range(offset, fileSize).moved(offset);
            auto resource = QSharedPointer<Korvex::Resource>::create(file->fileName());
            resource->setName(name);
            resource->setSegment(segment);
            collection.appendResource(resource);
        }
        if (!seekTo(file, back)) {
            throw Korvex::Error(tr("ResourceCollectionRegistry",
                                   "Cannot seek to %1 to read the resource collection block.")
                                    .arg(QString::number(back)));
        }
        insert(collection);
    }
}
