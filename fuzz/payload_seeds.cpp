// Writes the seed corpus of payload_fuzzer: payloads laid out as the
// installer and the maintenance tool store them (executable bytes, resource
// data, meta resources, stored operations, resource tables, the payload
// writer's digest record, trailer), written with the payload file's own
// field writers. One file per seed into argv[1].
#include "fuzzsupport.h"

#include "binarycontent/binarycontent.h"
#include "foundation/errors.h"
#include "foundation/fileio.h"

#include <QList>
#include <QPair>

namespace {

using Resources = QList<QPair<QByteArray, QByteArray>>; // name, content

// Describes one payload for writePayload(). The defaults give an installer payload without
// contents or digest, so each seed sets only what differs.
struct Plan
{
    QByteArray executable;
    // Each entry is a collection's name and its resources; the resource list may be empty.
    QList<QPair<QByteArray, Resources>> collections;
    QList<QByteArray> metas;
    QList<QPair<QString, QString>> operations;
    qint64 marker = BinaryContent::InstallerMarker;
    // Written as the last field, and also passed to the reader when writeSeed() checks the result.
    quint64 cookie = BinaryContent::ExecutableCookie;
    bool digest = false; // the record the payload writer puts before the trailer
};

// Fills in the digest record at recordAt once the payload is written: the
// SHA-256 of the content from start to the end without the record.
void fillDigest(QFile *file, qint64 start, qint64 recordAt)
{
    using namespace Korvex;
    // The bytes are read back through a second QFile on the same name, which would miss whatever
    // is still buffered in this one.
    file->flush();
    QFile written(file->fileName());
    openFileForReading(&written);
    const QByteArray bytes = written.readAll();
    PayloadDigest digest;
    digest.addData(bytes.constData() + start, recordAt - start);
    // Skips the placeholder and the marker behind it, so the digest covers everything from start
    // except its own record.
    const qint64 after = recordAt + BinaryContent::DigestRecordSize;
    digest.addData(bytes.constData() + after, bytes.size() - after);
    const QByteArray value = digest.result();
    if (!file->seek(recordAt))
        throw Error(QStringLiteral("Cannot seek to the digest record."));
    // Overwrites just the placeholder; the marker after it stays. The file position is then in the
    // middle of the payload, so nothing may be appended afterwards.
    writeExactly(file, value.constData(), value.size());
}

// Ranges in the payload are relative to the end of the executable.
void writePayload(QFile *file, const Plan &plan)
{
    using namespace Korvex;
    writeExactly(file, plan.executable.constData(), plan.executable.size());
    // Zero point of the ranges: 64 for the installer seed, 0 for the maintenance seed, which has
    // no executable.
    const qint64 start = file->pos();

    // Kept parallel to plan.collections, since the tables that need these ranges are written only
    // after all the data: resourceRanges[i][j] belongs to resource j of collection i.
    QList<QList<Range>> resourceRanges;
    for (const auto &collection : plan.collections) {
        QList<Range> ranges;
        for (const auto &resource : collection.second) {
            // Must be taken before the write, while the position is still the resource's start. In
            // the installer seed the three resources of 16, 4 and 300 bytes start at 0, 16 and 20,
            // and the meta resource follows at 320.
            ranges.append(Range::fromStartAndLength(file->pos() - start, resource.second.size()));
            writeExactly(file, resource.second.constData(), resource.second.size());
        }
        resourceRanges.append(ranges);
    }

    QList<Range> metaRanges;
    for (const QByteArray &meta : plan.metas) {
        metaRanges.append(Range::fromStartAndLength(file->pos() - start, meta.size()));
        writeExactly(file, meta.constData(), meta.size());
    }

    const qint64 operationsAt = file->pos();
    writeInt64(file, plan.operations.size());
    for (const auto &operation : plan.operations) {
        writeString(file, operation.first);
        writeString(file, operation.second);
    }
    // The count is written again after the operations, and the range below includes both counts.
    // Without operations the section is simply two zeros.
    writeInt64(file, plan.operations.size());
    const Range operations = Range::fromStartAndEnd(operationsAt - start, file->pos() - start);

    QList<Range> tables;
    // One table per collection: the number of resources, then each one's name and range. A
    // collection without resources still gets a table, holding only the count 0.
    for (int i = 0; i < plan.collections.size(); ++i) {
        const qint64 at = file->pos();
        writeInt64(file, plan.collections.at(i).second.size());
        for (int j = 0; j < plan.collections.at(i).second.size(); ++j) {
            writeByteArray(file, plan.collections.at(i).second.at(j).first);
            writeRange(file, resourceRanges.at(i).at(j));
        }
        tables.append(Range::fromStartAndEnd(at - start, file->pos() - start));
    }

    // The index of collections comes after the tables because it stores their ranges, which are
    // known only once they are written.
    const qint64 collectionsAt = file->pos();
    writeInt64(file, plan.collections.size());
    for (int i = 0; i < plan.collections.size(); ++i) {
        writeByteArray(file, plan.collections.at(i).first);
        writeRange(file, tables.at(i));
    }
    const Range collections = Range::fromStartAndEnd(collectionsAt - start, file->pos() - start);
    const qint64 recordAt = file->pos();
    if (plan.digest) {
        // Reserves the digest's room, since the digest also covers the trailer that is yet to be
        // written. The record starts after the end of the collections range, so it shifts none of
        // the ranges.
        const QByteArray placeholder(BinaryContent::DigestSize, '\0');
        writeExactly(file, placeholder.constData(), placeholder.size());
        writeInt64(file, BinaryContent::DigestMarker);
    }
    writeRange(file, collections);

    for (const Range &meta : qAsConst(metaRanges))
        writeRange(file, meta);
    writeRange(file, operations);
    writeInt64(file, plan.metas.size());
    // The size of the payload counts the three fields that follow it.
    writeInt64(file, file->pos() + 3 * 8 - start);
    writeInt64(file, plan.marker);
    writeInt64(file, qint64(plan.cookie));
    // Has to be the last step: the digest includes the size, marker and cookie fields above.
    if (plan.digest)
        fillDigest(file, start, recordAt);
}

// Writes the plan, then reads the file back and reports whether the marker and the number of
// operations survived. Resources and their names are not compared.
bool writeSeed(const QDir &folder, const QString &name, const Plan &plan)
{
    QFile file(folder.filePath(name));
    try {
        Korvex::openFileForWriting(&file);
        writePayload(&file, plan);
        // Closing writes out buffered data and lets the same QFile be opened again for reading.
        file.close();
        // Only a payload the reader takes is a useful seed.
        Korvex::openFileForReading(&file);
        QList<StoredOperation> operations;
        ResourceCollectionRegistry registry;
        qint64 marker = 0;
        BinaryContent::readBinaryContent(&file, &operations, &registry, &marker, plan.cookie);
        return marker == plan.marker && operations.size() == plan.operations.size();
    } catch (const Korvex::Error &error) {
        // Turns a Korvex::Error from writing or reading back into a message and a false result,
        // which ends the chain in writeSeeds().
        fprintf(stderr, "%s: %s\n", qPrintable(name), qPrintable(error.message()));
        return false;
    }
}

bool writeSeeds(const QDir &folder)
{
    Plan empty;
    // The literal is split because a hex escape takes every hex digit that follows: in "\x7fELF"
    // the E would become part of it.
    empty.executable = QByteArray("\x7f" "ELF", 4);

    Plan installer;
    installer.executable = QByteArray(64, 'E');
    installer.metas = {QByteArray("meta archive of org.launcher")};
    installer.collections = {
        {QByteArray("org.launcher"), {{QByteArray("1.0.0-1data.7z"), QByteArray("7z archive bytes")},
                                      {QByteArray("1.0.0-1meta.7z"), QByteArray("meta")}}},
        {QByteArray("org.launcher.client"), {{QByteArray("2.3.1client.7z"), QByteArray(300, 'c')}}}};

    // Same contents as the installer seed, so the two files differ only by the digest record and
    // the payload size that counts it.
    Plan written = installer;
    written.digest = true;

    Plan maintenance;
    maintenance.marker = BinaryContent::MaintenanceMarker;
    maintenance.cookie = BinaryContent::DataFileCookie;
    maintenance.operations = {
        {QStringLiteral("Mkdir"),
         QStringLiteral("<operation name=\"Mkdir\"><arguments><argument>@TargetDir@</argument>"
                        "</arguments></operation>")},
        {QStringLiteral("Extract"),
         QStringLiteral(u"<operation name=\"Extract\"><value name=\"files\">\u00e4.txt</value></operation>")}};
    // Covers the case of a collection that is listed but has no resources.
    maintenance.collections = {{QByteArray("org.launcher"), {}}};

    // Stops at the first seed that fails, leaving the later ones unwritten.
    return writeSeed(folder, QStringLiteral("empty.bin"), empty)
        && writeSeed(folder, QStringLiteral("installer.bin"), installer)
        && writeSeed(folder, QStringLiteral("digest.bin"), written)
        && writeSeed(folder, QStringLiteral("maintenance.dat"), maintenance);
}

} // namespace

int main(int argc, char *argv[])
{
    return FuzzSupport::seedMain(argc, argv, writeSeeds);
}
