#ifndef KORVEX_BINARYCONTENT_H
#define KORVEX_BINARYCONTENT_H

#include "foundation/fileio.h"
#include "binarycontent/resource.h"

#include <QList>
#include <QString>
#include <QVector>

#include <memory>

QT_BEGIN_NAMESPACE
class QFileDevice;
QT_END_NAMESPACE

namespace Korvex {

// Offset of the last occurrence of cookie within the final MiB of the file
// (the whole file when it is smaller). Throws Korvex::Error when absent.
qint64 findMagicCookie(QFileDevice *file, quint64 cookie);

// The SHA-256 of data handed in chunk by chunk, as a payload's digest record
// holds it.
class PayloadDigest
{
    Q_DISABLE_COPY(PayloadDigest)

public:
    PayloadDigest();
    ~PayloadDigest();

    void addData(const char *data, qint64 size);
    // The 32 bytes of the digest; empty when hashing failed.
    QByteArray result();

private:
    class PayloadDigestPrivate;
    std::unique_ptr<PayloadDigestPrivate> d;
};

} // namespace Korvex

// What the trailer of a payload says, with every range made absolute.
struct BinaryLayout
{
    qint64 binaryContentStart = 0;
    QVector<Range> metaResourceSegments;
    Range metaResourcesSegment;
    Range operationsSegment;
    Range resourceCollectionsSegment;
    qint64 binaryContentSize = 0;
    qint64 magicMarker = 0;
    qint64 magicCookie = 0;
    qint64 endOfBinaryContent = 0;
};

// One operation as the maintenance tool stored it: factory name and XML.
struct StoredOperation
{
    QString name;
    QString xml;
};

// Where a program's payload lives: the file and the cookie to look for.
struct PayloadFile
{
    QString path;
    quint64 cookie = 0;
};

class BinaryContent
{
public:
    // The last 8 bytes of every payload.
    static constexpr quint64 ExecutableCookie = Q_UINT64_C(0xc2630a1c99d668f8);
    static constexpr quint64 DataFileCookie = Q_UINT64_C(0xc2630a1c99d668f9);

    // The run-mode marker, the int64 just before the cookie.
    static constexpr qint64 InstallerMarker = 0x12023233;
    static constexpr qint64 MaintenanceMarker = 0x12023234;
    static constexpr qint64 UpdaterMarker = 0x12023235;
    static constexpr qint64 PackageManagerMarker = 0x12023236;

    // A payload may carry a digest record just before its trailer: the
    // SHA-256 of its binary content with the record's own bytes left out
    // (32 bytes), then this int64. The trailer cannot show damage to the
    // bytes it points at; the record can. The record follows the collections
    // block directly, so the trailer's collections range ends where the
    // record begins, DigestRecordSize bytes short of the trailer; without a
    // record that block ends at the trailer. Readers that do not know the
    // record never read its bytes, and a payload without one is read as
    // before.
    static constexpr qint64 DigestMarker = Q_INT64_C(0x3f7e2a9c5b4d8e61);
    static constexpr int DigestSize = 32;
    static constexpr qint64 DigestRecordSize = DigestSize + 8;

    // Reads the trailer; the file must be open for reading. Throws Korvex::Error.
    static BinaryLayout readBinaryLayout(QFileDevice *file, quint64 cookie);

    // Reads what the non-null arguments ask for: the stored operations
    // (appended), the meta resources and the resource collections (the
    // registry is cleared first) and the run-mode marker. A payload with a
    // digest record whose digest or marker does not match is refused before
    // anything is read from it. Throws Korvex::Error.
    static void readBinaryContent(QFileDevice *file, QList<StoredOperation> *operations,
                                  ResourceCollectionRegistry *registry, qint64 *magicMarker,
                                  quint64 cookie);

    // The file that holds the payload of the program at applicationFilePath:
    // "installer.dat" beside it when present, else the program itself; when
    // that file carries the maintenance marker, the data file named after the
    // application. Throws Korvex::Error when the file has no payload.
    static PayloadFile locatePayload(const QString &applicationFilePath,
                                     const QString &applicationName);

    // The maintenance data file "<applicationName>.dat" beside binaryFile when
    // binaryFile carries the maintenance marker, else an empty string. Throws
    // Korvex::Error when the file cannot be read or has no payload.
    static QString maintenanceDataFile(const QString &binaryFile, const QString &applicationName);
};

#endif // KORVEX_BINARYCONTENT_H
