/*
 * Checks how a payload appended to an executable, or kept in a data file, is found, parsed and
 * refused when damaged. A plan describes the content, build() turns it into bytes plus the offsets
 * of the fields worth damaging, and the tests write such bytes to temporary files and hand them to
 * the reader. Results are compared field by field, as one text through readsAs(), or as an exact
 * message through errorOf(). Ranges inside a payload count from its first byte, while the offsets
 * kept for the tests are file positions, so the two differ by the length of the prefix.
 */
#include "binarycontent/binarycontent.h"
#include "foundation/errors.h"
#include "common/orvantest.h"

#include <QCryptographicHash>
#include <QFile>
#include <QTemporaryDir>
#include <QtEndian>

#include <functional>

namespace {

// The two cookies differ in their lowest byte alone, 0xf8 against 0xf9, which little-endian
// storage puts first in the file.
const quint64 ExeCookie = Q_UINT64_C(0xc2630a1c99d668f8);
const quint64 DataCookie = Q_UINT64_C(0xc2630a1c99d668f9);
// Both values fit in 32 bits but are stored as 64-bit words; markerIsCompared64Bit() relies on the
// upper half counting too.
const qint64 Installer = 0x12023233;
const qint64 Maintenance = 0x12023234;
// Ends the digest record, after the 32 bytes of the hash, which makes the record 40 bytes long.
const qint64 DigestMarker = Q_INT64_C(0x3f7e2a9c5b4d8e61);

// Writes payload bytes by hand, field by field, as the format tables give
// them, so the reader is checked against the format and not against itself.
class Bytes
{
public:
    QByteArray data;

    qint64 size() const { return data.size(); }
    // Appends eight little-endian bytes whatever the byte order of the host, and returns the
    // object so that fields can be chained in file order.
    Bytes &i64(qint64 value)
    {
        char bytes[8];
        qToLittleEndian(value, bytes);
        data.append(bytes, 8);
        return *this;
    }
    // Takes 16 bytes, start before length; tests that damage a length therefore patch 8 bytes past
    // the offset of the range.
    Bytes &range(qint64 start, qint64 length) { return i64(start).i64(length); }
    // The length goes in front of the bytes: "coll" takes 8 + 4 = 12 bytes, and an empty array
    // still takes 8.
    Bytes &block(const QByteArray &bytes) { i64(bytes.size()); data.append(bytes); return *this; }
    Bytes &raw(const QByteArray &bytes) { data.append(bytes); return *this; }
    qint64 field(qint64 at) const { return qFromLittleEndian<qint64>(data.constData() + at); }
    // Replaces eight bytes with eight, so the size and the later offsets stay as they were and the
    // offsets in Built hold after a patch. The position must leave eight bytes before the end.
    void patch(qint64 at, qint64 value)
    {
        char bytes[8];
        qToLittleEndian(value, bytes);
        data.replace(int(at), 8, bytes, 8);
    }
};

using Resources = QList<QPair<QByteArray, QByteArray>>; // name, content

// The defaults describe the smallest payload build() makes: 16 bytes of operations, 8 of
// collections and a 64-byte trailer, 88 in all, with nothing in front.
struct PayloadPlan
{
    QByteArray prefix; // the executable the payload is appended to
    QList<QByteArray> metas;
    QList<QPair<QString, QString>> operations;
    QList<QPair<QByteArray, Resources>> collections;
    qint64 marker = Installer;
    quint64 cookie = ExeCookie;
    bool digest = false; // the record before the trailer
};

// A payload and the file offsets of the fields the damage tests change.
struct Built
{
    Bytes bytes;
    // Equal to the length of the prefix, 37 for fullPlan(). Subtracting it turns a file offset
    // into the relative start that a range field stores.
    qint64 start = 0; // C
    qint64 operationsAt = 0;
    qint64 collectionsAt = 0;
    qint64 metaAt = 0;   // the first meta resource
    qint64 recordAt = 0; // the digest record, or where it would be
    QList<qint64> tableAt;          // resource tables, per collection
    QList<qint64> tableRangeAt;     // the range fields pointing at them
    // One flat list across the collections in plan order, so for fullPlan() index 1 is the second
    // archive of org.launcher.
    QList<qint64> resourceRangeAt;  // every resource's range field
    qint64 end() const { return bytes.size(); }
};

// Lays out resource contents, meta resources, operations, resource tables, collections block,
// optional digest record and trailer, in that order. A range is written after the bytes it points
// at, so its start and length are known by then and only the digest has to be filled in
// afterwards.
Built build(const PayloadPlan &plan)
{
    Built b;
    b.bytes.raw(plan.prefix);
    const qint64 c = b.start = b.bytes.size();

    // Remembers where each content went, because the tables that hold these ranges are written
    // only after the operations.
    QList<QList<QPair<QByteArray, qint64>>> placed; // name, relative start
    for (const auto &collection : plan.collections) {
        QList<QPair<QByteArray, qint64>> entries;
        for (const auto &resource : collection.second) {
            entries.append({resource.first, b.bytes.size() - c});
            b.bytes.raw(resource.second);
        }
        placed.append(entries);
    }

    QList<QPair<qint64, qint64>> metaRanges;
    // Taken before the loop, so without meta resources it is simply the offset of the operations
    // block.
    b.metaAt = b.bytes.size();
    for (const QByteArray &meta : plan.metas) {
        metaRanges.append({b.bytes.size() - c, meta.size()});
        b.bytes.raw(meta);
    }

    b.operationsAt = b.bytes.size();
    // The count stands before and after the entries, so an empty list still takes 16 bytes.
    b.bytes.i64(plan.operations.size());
    for (const auto &operation : plan.operations)
        b.bytes.block(operation.first.toUtf8()).block(operation.second.toUtf8());
    b.bytes.i64(plan.operations.size());
    const qint64 operationsLength = b.bytes.size() - b.operationsAt;

    // Each collection gets a table: a count, then a name block and a range per resource. A
    // collection without resources has a table of 8 bytes, its zero count.
    QList<QPair<qint64, qint64>> tables;
    for (int i = 0; i < plan.collections.size(); ++i) {
        const qint64 at = b.bytes.size();
        b.tableAt.append(at);
        b.bytes.i64(plan.collections.at(i).second.size());
        for (int j = 0; j < placed.at(i).size(); ++j) {
            b.bytes.block(placed.at(i).at(j).first);
            b.resourceRangeAt.append(b.bytes.size());
            // The start comes from placed and the length from the plan; both lists run in the same
            // order, so index j means the same resource in each.
            b.bytes.range(placed.at(i).at(j).second, plan.collections.at(i).second.at(j).second.size());
        }
        tables.append({at - c, b.bytes.size() - at});
    }

    // Records here point at tables, not at contents, so a reader takes two steps: from the
    // collection record to its table, and from the table entry to the bytes.
    b.collectionsAt = b.bytes.size();
    b.bytes.i64(plan.collections.size());
    for (int i = 0; i < plan.collections.size(); ++i) {
        b.bytes.block(plan.collections.at(i).first);
        b.tableRangeAt.append(b.bytes.size());
        b.bytes.range(tables.at(i).first, tables.at(i).second);
    }
    const qint64 collectionsLength = b.bytes.size() - b.collectionsAt;

    // The digest record: SHA-256 of the content without the record, filled
    // in once the trailer is there.
    const qint64 recordAt = b.recordAt = b.bytes.size();
    if (plan.digest)
        b.bytes.raw(QByteArray(32, '\0')).i64(DigestMarker);

    // The trailer begins here. Counted back from the end e of the file, the cookie is at e - 8,
    // the marker at e - 16, the content size at e - 24, the meta count at e - 32 and the
    // operations range at e - 48. The damage tests address the fields this way.
    b.bytes.range(b.collectionsAt - c, collectionsLength);
    for (const auto &meta : metaRanges)
        b.bytes.range(meta.first, meta.second);
    b.bytes.range(b.operationsAt - c, operationsLength);
    // The count follows the ranges it counts, so a reader needs it to know how far back they
    // begin. With two meta resources their ranges fill e - 80 to e - 48, and the collections range
    // is at e - 96.
    b.bytes.i64(plan.metas.size());
    // Counts the payload from its first byte to the end of the file. The 24 stands for this word,
    // the marker and the cookie, which are not written yet. Since the prefix is left out, end
    // minus size gives the start of the payload.
    b.bytes.i64(b.bytes.size() + 24 - c);
    b.bytes.i64(plan.marker);
    b.bytes.i64(qint64(plan.cookie));
    if (plan.digest) {
        // Computed last because the trailer, with its final size and marker, is part of the
        // digest. The 40 bytes of the record are skipped, so the hash does not depend on itself,
        // and the prefix is not covered either.
        QCryptographicHash hash(QCryptographicHash::Sha256);
        hash.addData(b.bytes.data.mid(int(c), int(recordAt - c)));
        hash.addData(b.bytes.data.mid(int(recordAt + 40)));
        b.bytes.data.replace(int(recordAt), 32, hash.result());
    }
    return b;
}

// Gives these relative starts: ARCHIVE 0, M 7, meta-one 8, meta-two-longer 16 and the operations
// block 31, which is file offset 68. The second operation holds a character of two UTF-8 bytes, so
// a length counted in characters instead of bytes would show.
PayloadPlan fullPlan()
{
    PayloadPlan plan;
    // With 37 bytes in front, a relative start taken for a file offset lands on the wrong bytes
    // and a comparison fails.
    plan.prefix = QByteArray(37, 'E');
    plan.metas = {QByteArray("meta-one"), QByteArray("meta-two-longer")};
    plan.operations = {{QStringLiteral("Mkdir"), QStringLiteral("<operation name=\"Mkdir\"/>")},
                       {QStringLiteral("Copy"), QStringLiteral(u"<x>\u00e4</x>")}};
    plan.collections = {{QByteArray("org.launcher"), {{QByteArray("1.0data.7z"), QByteArray("ARCHIVE")},
                                                      {QByteArray("1.0meta.7z"), QByteArray("M")}}},
                        {QByteArray("empty"), {}}};
    return plan;
}

// A null resource, or one that does not open, yields a fixed text instead of ending the run, so
// the caller's comparison fails with a readable value.
QByteArray readResource(const QSharedPointer<Korvex::Resource> &resource)
{
    if (!resource || !resource->open())
        return "<cannot open>";
    const QByteArray data = resource->readAll();
    resource->close();
    return data;
}

// Everything a reader takes from the payload file, comparable as text: the
// marker, the operations and every resource with its bytes; or the error.
QString readsAs(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("<cannot open>");
    QList<StoredOperation> operations;
    ResourceCollectionRegistry registry;
    qint64 marker = 0;
    // A successful read starts with the marker as a decimal number, so a leading "error: " is
    // enough for callers to tell failure from success.
    try {
        BinaryContent::readBinaryContent(&file, &operations, &registry, &marker, ExeCookie);
    } catch (const Korvex::Error &error) {
        return QStringLiteral("error: ") + error.message();
    }
    QStringList lines{QString::number(marker)};
    for (const StoredOperation &operation : qAsConst(operations))
        lines.append(operation.name + QLatin1Char(' ') + operation.xml);
    QStringList collections;
    for (const ResourceCollection &collection : registry.collections()) {
        // Names and contents are written as hex, so that a space, an equals sign or a line break
        // in the data cannot be mistaken for a separator.
        QString line = QString::fromUtf8(collection.name().toHex());
        for (const QSharedPointer<Korvex::Resource> &resource : collection.resources()) {
            line += QLatin1Char(' ') + QString::fromLatin1(resource->name().toHex()) + QLatin1Char('=')
                + QString::fromLatin1(readResource(resource).toHex());
        }
        collections.append(line);
    }
    // Makes the text independent of the order in which the registry returns its collections.
    // Operations are left unsorted, so a change in their order shows up as a difference.
    collections.sort();
    return (lines + collections).join(QLatin1Char('\n'));
}

} // namespace

class tst_BinaryContent : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    // Numbers the files written without a name, so two such calls do not share a path.
    int m_files = 0;

    // A given name overwrites the earlier file, since WriteOnly truncates. The local QFile closes
    // on return, so the caller can open the path at once. A failed write ends the run through
    // qFatal(), as later results would mean nothing.
    QString writeFile(const QByteArray &bytes, const QString &name = QString())
    {
        const QString path = m_dir.filePath(name.isEmpty() ? QStringLiteral("payload%1.bin").arg(++m_files) : name);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
            qFatal("cannot write %s", qPrintable(path));
        return path;
    }

    // Turns a thrown Korvex::Error into its message. A call that does not throw gives "<no
    // error>", which makes the comparison with an expected message fail.
    static QString errorOf(const std::function<void()> &call)
    {
        try {
            call();
        } catch (const Korvex::Error &error) {
            return error.message();
        }
        return QStringLiteral("<no error>");
    }

private slots:
    void findMagicCookie_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<qint64>("expected"); // -1: not found
        QTest::addColumn<QString>("message");

        Bytes cookie;
        cookie.i64(qint64(ExeCookie));
        QTest::newRow("5 bytes") << QByteArray("12345") << qint64(-1)
                                 << "No marker found, stopped after 5.00 bytes.";
        QTest::newRow("empty") << QByteArray() << qint64(-1) << "No marker found, stopped after 0.00 bytes.";
        // The cookie fills bytes 0 to 7 and 0x100000 bytes follow, so it ends right before the
        // last MiB. The next row has 8 filler bytes fewer, which puts the cookie exactly at the
        // start of that window.
        QTest::newRow("outside the last MiB")
            << (cookie.data + QByteArray(0x100000, 'x')) << qint64(-1)
            << "No marker found, stopped after 1.00 MB.";
        QTest::newRow("just inside the last MiB")
            << (cookie.data + QByteArray(0x100000 - 8, 'x')) << qint64(0) << QString();
        // The first cookie is at 3 and the second at 3 + 8 + 5 = 16. The last one wins, so a copy
        // of the cookie inside an executable is not taken for the end of the payload.
        QTest::newRow("two cookies: the later")
            << (QByteArray(3, 'a') + cookie.data + QByteArray(5, 'b') + cookie.data + QByteArray(2, 'c'))
            << qint64(16) << QString();
        // These are the bytes of DataCookie in file order; the one differing byte is enough for
        // the search to miss.
        QTest::newRow("other cookie") << QByteArray(QByteArray::fromHex("f968d6991c0a63c2")) << qint64(-1)
                                      << "No marker found, stopped after 8.00 bytes.";
    }

    void findMagicCookie()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(qint64, expected);
        QFETCH(QString, message);
        QFile file(writeFile(bytes));
        QVERIFY(file.open(QIODevice::ReadOnly));
        // Starts away from 0 so that the last check can show that the search restores the
        // position, after an error as well as after a hit. The minimum keeps the seek inside the
        // empty file.
        QVERIFY(file.seek(qMin<qint64>(2, bytes.size())));
        const qint64 pos = file.pos();
        if (expected < 0)
            QCOMPARE(errorOf([&] { Korvex::findMagicCookie(&file, ExeCookie); }), message);
        else
            QCOMPARE(Korvex::findMagicCookie(&file, ExeCookie), expected);
        QCOMPARE(file.pos(), pos);
    }

    void appendedPayload()
    {
        const PayloadPlan plan = fullPlan();
        const Built built = build(plan);
        QFile file(writeFile(built.bytes.data));
        QVERIFY(file.open(QIODevice::ReadOnly));

        const BinaryLayout layout = BinaryContent::readBinaryLayout(&file, ExeCookie);
        QCOMPARE(layout.binaryContentStart, qint64(37));
        QCOMPARE(layout.endOfBinaryContent, built.end());
        QCOMPARE(layout.binaryContentSize, built.end() - 37);
        QCOMPARE(layout.magicMarker, Installer);
        QCOMPARE(quint64(layout.magicCookie), ExeCookie);
        QCOMPARE(layout.metaResourceSegments.size(), 2);
        // The segment is applied to the whole file, prefix included: the layout holds file offsets
        // although the payload stores relative starts.
        QCOMPARE(built.bytes.data.mid(int(layout.metaResourceSegments.at(1).start()),
                                      int(layout.metaResourceSegments.at(1).length())),
                 QByteArray("meta-two-longer"));
        // The combined segment runs from the start of the first meta resource to the end of the
        // last, which fits because they lie back to back.
        QCOMPARE(layout.metaResourcesSegment.start(), layout.metaResourceSegments.first().start());
        QCOMPARE(layout.metaResourcesSegment.end(), layout.metaResourceSegments.last().end());
        QCOMPARE(layout.operationsSegment.start(), built.operationsAt);
        QCOMPARE(layout.resourceCollectionsSegment.start(), built.collectionsAt);

        QList<StoredOperation> operations;
        // Both outputs start with an entry to show how they differ: new operations are appended,
        // while the registry loses the collections it had.
        operations.append({QStringLiteral("kept"), QString()});
        ResourceCollectionRegistry registry;
        registry.insert(ResourceCollection(QByteArray("stale")));
        qint64 marker = 0;
        BinaryContent::readBinaryContent(&file, &operations, &registry, &marker, ExeCookie);

        QCOMPARE(marker, Installer);
        QCOMPARE(operations.size(), 3); // appended to what was there
        QCOMPARE(operations.at(1).name, QStringLiteral("Mkdir"));
        QCOMPARE(operations.at(1).xml, QStringLiteral("<operation name=\"Mkdir\"/>"));
        QCOMPARE(operations.at(2).xml, QStringLiteral(u"<x>\u00e4</x>"));

        // The two planned collections and QResources, under which the meta resources are
        // registered.
        QCOMPARE(registry.collections().size(), 3);
        QVERIFY(registry.findCollection("stale").name().isEmpty());
        const ResourceCollection meta = registry.findCollection("QResources");
        QCOMPARE(meta.resources().size(), 2);
        // The payload stores no name for a meta resource, so it carries the name of the file it
        // was read from.
        QCOMPARE(meta.resources().at(0)->name(), QFileInfo(file.fileName()).fileName().toUtf8());
        QCOMPARE(readResource(meta.resources().at(0)), QByteArray("meta-one"));
        QCOMPARE(readResource(meta.resources().at(1)), QByteArray("meta-two-longer"));

        const ResourceCollection archives = registry.findCollection("org.launcher");
        QCOMPARE(archives.name(), QByteArray("org.launcher"));
        QCOMPARE(archives.resources().size(), 2);
        QCOMPARE(readResource(archives.resourceByName("1.0data.7z")), QByteArray("ARCHIVE"));
        QCOMPARE(readResource(archives.resourceByName("1.0meta.7z")), QByteArray("M"));
        QCOMPARE(registry.findCollection("empty").name(), QByteArray("empty"));
        QVERIFY(registry.findCollection("empty").resources().isEmpty());

        // Only what is asked for is read.
        qint64 markerOnly = 0;
        BinaryContent::readBinaryContent(&file, nullptr, nullptr, &markerOnly, ExeCookie);
        QCOMPARE(markerOnly, Installer);
    }

    // The maintenance tool's data file: no meta resources, no operations,
    // the empty collections block the writer puts there.
    void maintenanceDataFile()
    {
        // Written by hand because build() has no place for the extra word at 16 and gives an empty
        // collections block one word, not two. Operations fill 0 to 15, the collections block 24
        // to 39 and the trailer 40 to 103.
        Bytes b;
        b.i64(0);                // operations block: K = 0 ...
        b.i64(0);                // ... and K again
        b.i64(0);                // the word no reader reads
        b.i64(0).i64(0);         // collections block
        b.range(24, 16);         // trailer: collections range
        b.range(0, 16);          // operations range
        b.i64(0);                // N
        // At this point 80 bytes are written, so the size is 80 + 24 = 104, the whole file, as
        // there is no prefix.
        b.i64(b.size() + 24);    // S
        b.i64(Maintenance);
        b.i64(qint64(DataCookie));
        QCOMPARE(b.size() - 40, qint64(64)); // the trailer
        QFile file(writeFile(b.data));
        QVERIFY(file.open(QIODevice::ReadOnly));

        const BinaryLayout layout = BinaryContent::readBinaryLayout(&file, DataCookie);
        QCOMPARE(layout.binaryContentStart, qint64(0));
        QCOMPARE(layout.resourceCollectionsSegment, Range::fromStartAndLength(24, 16));
        QCOMPARE(layout.operationsSegment, Range::fromStartAndLength(0, 16));
        QVERIFY(layout.metaResourceSegments.isEmpty());
        QCOMPARE(layout.metaResourcesSegment.length(), qint64(0));

        QList<StoredOperation> operations;
        ResourceCollectionRegistry registry;
        qint64 marker = 0;
        BinaryContent::readBinaryContent(&file, &operations, &registry, &marker, DataCookie);
        QVERIFY(operations.isEmpty());
        QCOMPARE(marker, Maintenance);
        // QResources is registered even when there are no meta resources.
        QCOMPARE(registry.collections().size(), 1);
        QVERIFY(registry.findCollection("QResources").resources().isEmpty());

        // The executable cookie is not the data file's.
        QCOMPARE(errorOf([&] { BinaryContent::readBinaryLayout(&file, ExeCookie); }),
                 QStringLiteral("No marker found, stopped after 104.00 bytes."));
    }

    void markerIsCompared64Bit()
    {
        PayloadPlan plan;
        // Cut to 32 bits this value equals Installer, so any narrowing between file and caller
        // would fail the first comparison.
        plan.marker = (qint64(1) << 32) | Installer;
        QFile file(writeFile(build(plan).bytes.data));
        QVERIFY(file.open(QIODevice::ReadOnly));
        qint64 marker = 0;
        BinaryContent::readBinaryContent(&file, nullptr, nullptr, &marker, ExeCookie);
        QCOMPARE(marker, plan.marker);
        QVERIFY(marker != BinaryContent::InstallerMarker);
    }

    void payloadLookup()
    {
        // Uses a directory of its own because the result depends on whether an installer.dat lies
        // beside the program.
        QTemporaryDir dir;
        const QString program = dir.filePath(QStringLiteral("maintenancetool.exe"));
        const Built installer = build(fullPlan());
        QFile exe(program);
        QVERIFY(exe.open(QIODevice::WriteOnly));
        exe.write(installer.bytes.data);
        exe.close();

        // An installer reads itself.
        PayloadFile found = BinaryContent::locatePayload(program, QStringLiteral("maintenancetool"));
        QCOMPARE(found.path, program);
        QCOMPARE(found.cookie, ExeCookie);

        // The 48-byte marker file sends a maintenance tool to its data file.
        Bytes marker;
        // The fourth word is the content size, the zero before it the meta count.
        marker.i64(0).i64(0).i64(0).i64(32).i64(Maintenance).i64(qint64(ExeCookie));
        QCOMPARE(marker.size(), qint64(48));
        QFile markerFile(dir.filePath(QStringLiteral("installer.dat")));
        QVERIFY(markerFile.open(QIODevice::WriteOnly));
        markerFile.write(marker.data);
        markerFile.close();
        // No maintenancetool.dat is created in this test: the lookup returns its path and cookie
        // without the file having to exist.
        found = BinaryContent::locatePayload(program, QStringLiteral("maintenancetool"));
        QCOMPARE(found.path, dir.filePath(QStringLiteral("maintenancetool.dat")));
        QCOMPARE(found.cookie, DataCookie);

        // ... and holds no layout of its own.
        QVERIFY(markerFile.open(QIODevice::ReadOnly));
        // With a meta count of 0, the operations range sits at 48 - 48 = 0 and the collections
        // range 16 bytes before it, hence the -16.
        QCOMPARE(errorOf([&] { BinaryContent::readBinaryLayout(&markerFile, ExeCookie); }),
                 QStringLiteral("Cannot seek to -16 to read the resource collection segment."));
        markerFile.close();

        // A marker file with another marker: the installer.dat is the payload.
        Bytes other;
        other.i64(0).i64(0).i64(0).i64(32).i64(Installer).i64(qint64(ExeCookie));
        QVERIFY(markerFile.open(QIODevice::WriteOnly | QIODevice::Truncate));
        markerFile.write(other.data);
        markerFile.close();
        found = BinaryContent::locatePayload(program, QStringLiteral("maintenancetool"));
        QCOMPARE(found.path, markerFile.fileName());
        QCOMPARE(found.cookie, ExeCookie);

        // No cookie at all.
        QVERIFY(markerFile.remove());
        QVERIFY(exe.open(QIODevice::WriteOnly | QIODevice::Truncate));
        exe.write("not a payload");
        exe.close();
        QCOMPARE(errorOf([&] { BinaryContent::locatePayload(program, QStringLiteral("x")); }),
                 QStringLiteral("No marker found, stopped after 13.00 bytes."));
    }

    // Damage of every kind the trailer and the blocks can carry: each is a
    // clear error, never a crash, a huge allocation or a quietly short list.
    void damagedPayload_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("message");

        // The plan has no digest record, so the messages below come from the count and range
        // checks and not from a digest mismatch.
        const Built base = build(fullPlan());
        const qint64 e = base.end();
        // Changes a fresh copy for each row, so damage does not add up, and the expected messages
        // can be built from the untouched base.
        auto damaged = [&](const char *name, const std::function<void(Bytes &)> &change, const QString &message) {
            Bytes bytes = base.bytes;
            change(bytes);
            QTest::newRow(name) << bytes.data << message;
        };

        damaged("negative meta count", [&](Bytes &b) { b.patch(e - 32, -1); },
                QStringLiteral("Unexpected mismatch of meta resources. Read 0, expected: -1."));
        // At 16 bytes per range this count would need 2^66 bytes, more than 64 bits can hold, so
        // it has to be refused before it is multiplied. "Read 0" shows that no range was read.
        damaged("huge meta count", [&](Bytes &b) { b.patch(e - 32, qint64(1) << 62); },
                QStringLiteral("Unexpected mismatch of meta resources. Read 0, expected: 4611686018427387904."));
        // The ranges would begin at e - 48 - 16000 and the collections range 16 bytes earlier, at
        // e - 16064, which is before the start of the file.
        damaged("meta count past the start", [&](Bytes &b) { b.patch(e - 32, 1000); },
                QStringLiteral("Cannot seek to %1 to read the resource collection segment.").arg(e - 16000 - 64));
        damaged("content size beyond the file", [&](Bytes &b) { b.patch(e - 24, e + 1); },
                QStringLiteral("Invalid binary content size %1.").arg(e + 1));
        damaged("negative content size", [&](Bytes &b) { b.patch(e - 24, -5); },
                QStringLiteral("Invalid binary content size -5."));
        // The last meta range starts at e - 64, so its length is the word at e - 56.
        damaged("meta range past the end", [&](Bytes &b) { b.patch(e - 48 - 16 + 8, 1 << 20); },
                QStringLiteral("Invalid range in the binary layout: start %1 and length 1048576 lie outside "
                               "the binary content.").arg(base.bytes.field(e - 64)));
        damaged("negative operations start", [&](Bytes &b) { b.patch(e - 48, -8); },
                QStringLiteral("Invalid range in the binary layout: start -8 and length %1 lie outside "
                               "the binary content.").arg(base.bytes.field(e - 40)));
        damaged("negative operation count", [&](Bytes &b) { b.patch(base.operationsAt, -1); },
                QStringLiteral("Invalid count -1 at position %1.").arg(base.operationsAt));
        damaged("huge operation count", [&](Bytes &b) { b.patch(base.operationsAt, qint64(1) << 40); },
                QStringLiteral("Invalid count 1099511627776 at position %1.").arg(base.operationsAt));
        // Patches the length of the first name. The name begins 16 bytes into the block, after the
        // count and this length, which gives the number of bytes that remain. Cut to 32 bits, 3 <<
        // 32 would be 0 and pass as an empty name.
        damaged("operation name too long", [&](Bytes &b) { b.patch(base.operationsAt + 8, qint64(3) << 32); },
                QStringLiteral("Invalid byte count 12884901888 at position %1: only %2 bytes remain.")
                    .arg(base.operationsAt + 8).arg(e - base.operationsAt - 16));
        damaged("huge collection count", [&](Bytes &b) { b.patch(base.collectionsAt, qint64(1) << 58); },
                QStringLiteral("Invalid count 288230376151711744 at position %1.").arg(base.collectionsAt));
        // The start is relative, and the content is 37 bytes shorter than the file, so e lies
        // beyond it. The message shows the stored value, not a file offset.
        damaged("table past the end", [&](Bytes &b) { b.patch(base.tableRangeAt.at(0), e); },
                QStringLiteral("Invalid range at position %1: start %2 and length %3 lie outside the "
                               "binary content.").arg(base.tableRangeAt.at(0)).arg(e).arg(base.bytes.field(base.tableRangeAt.at(0) + 8)));
        // Index 1 is the content M, which starts at 7, right after the seven bytes of ARCHIVE.
        damaged("resource past the end", [&](Bytes &b) { b.patch(base.resourceRangeAt.at(1) + 8, e); },
                QStringLiteral("Invalid range at position %1: start 7 and length %2 lie outside the "
                               "binary content.").arg(base.resourceRangeAt.at(1)).arg(e));
        damaged("negative resource count", [&](Bytes &b) { b.patch(base.tableAt.at(0), -2); },
                QStringLiteral("Invalid count -2 at position %1.").arg(base.tableAt.at(0)));
    }

    void damagedPayload()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, message);
        QFile file(writeFile(bytes));
        QVERIFY(file.open(QIODevice::ReadOnly));
        // The outputs have to be passed in: what is not asked for is not read, and the damaged
        // counts and tables would go unnoticed.
        QList<StoredOperation> operations;
        ResourceCollectionRegistry registry;
        qint64 marker = 0;
        QCOMPARE(errorOf([&] { BinaryContent::readBinaryContent(&file, &operations, &registry, &marker, ExeCookie); }),
                 message);
    }

    // With its digest record a payload reads as it does without one; a
    // change anywhere in the content, the trailer included, is refused.
    void digestRecord()
    {
        PayloadPlan plan = fullPlan();
        // The name matters because readsAs() includes the names of the meta resources, which come
        // from the file name. Payloads whose texts are compared therefore share one.
        const QString path = writeFile(build(plan).bytes.data, QStringLiteral("same.bin"));
        const QString plain = readsAs(path);
        plan.digest = true;
        const Built built = build(plan);
        QCOMPARE(readsAs(writeFile(built.bytes.data, QStringLiteral("same.bin"))), plain);

        const QString message = QStringLiteral("error: The binary content of \"%1\" is damaged: its digest "
                                               "does not match.");
        Bytes archive = built.bytes;
        archive.data[int(built.start) + 2] = 'X'; // inside "ARCHIVE"
        const QString changedArchive = writeFile(archive.data);
        QCOMPARE(readsAs(changedArchive), message.arg(changedArchive));
        Bytes marker = built.bytes;
        // Maintenance is itself a known marker, so the new value looks valid and the digest is
        // what gives the change away.
        marker.patch(built.end() - 16, Maintenance);
        const QString changedMarker = writeFile(marker.data);
        QCOMPARE(readsAs(changedMarker), message.arg(changedMarker));
    }

    // The trailer, not the record's own marker, says that a record is
    // there: a record whose marker is damaged, or that lost bytes, makes
    // the payload damaged whatever else it holds. One written without a
    // record reads as it always did.
    void damagedDigestRecord_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("refused");

        PayloadPlan plan = fullPlan();
        plan.digest = true;
        const Built base = build(plan);
        const qint64 marker = base.recordAt + 32;
        // XOR with a nonzero value guarantees that each listed byte changes. The offsets are file
        // positions in the payload with its record.
        const auto flipped = [&](std::initializer_list<qint64> offsets) {
            QByteArray bytes = base.bytes.data;
            for (const qint64 at : offsets)
                bytes[int(at)] = char(bytes.at(int(at)) ^ 0x5a);
            return bytes;
        };
        QTest::newRow("marker") << flipped({marker}) << true;
        QTest::newRow("marker and the first archive's first byte")
            << flipped({marker + 3, base.start}) << true;
        QTest::newRow("marker and the first meta resource byte")
            << flipped({marker + 7, base.metaAt}) << true;

        // The size in the trailer is left alone in both cuts, so it counts 8 and then 20 bytes
        // more than remain after the prefix.
        QByteArray cut = base.bytes.data;
        cut.remove(int(marker), 8);
        QTest::newRow("record without its marker") << cut << true;
        cut = base.bytes.data;
        cut.remove(int(base.recordAt), 20);
        QTest::newRow("record cut short") << cut << true;

        // As the writer put it before it wrote the record.
        Bytes old = base.bytes;
        // The blocks lie before the record and their starts are relative to the payload, so
        // removing the record moves none of them. Only the size in the trailer has to shrink by
        // the same amount.
        old.data.remove(int(base.recordAt), int(BinaryContent::DigestRecordSize));
        old.patch(old.size() - 24, old.field(old.size() - 24) - BinaryContent::DigestRecordSize);
        QTest::newRow("no record") << old.data << false;
    }

    void damagedDigestRecord()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, refused);
        const QString name = QStringLiteral("record.bin");
        // Has to be read before the next line overwrites the file of the same name.
        const QString plain = readsAs(writeFile(build(fullPlan()).bytes.data, name));
        const QString path = writeFile(bytes, name);
        if (refused) {
            QCOMPARE(readsAs(path), QStringLiteral("error: The binary content of \"%1\" is damaged: its "
                                                   "digest does not match.").arg(path));
        } else {
            QCOMPARE(readsAs(path), plain);
        }
    }

    // Over every flipped byte and every truncation of a payload with its
    // digest, the reader either refuses it or reads exactly what the
    // undamaged payload holds.
    void everyFlipAndTruncation()
    {
        PayloadPlan plan = fullPlan();
        plan.digest = true;
        const QByteArray original = build(plan).bytes.data;
        // Writes to one name throughout, so path stays valid and the names inside the texts do not
        // differ between runs.
        const auto write = [this](const QByteArray &bytes) {
            return writeFile(bytes, QStringLiteral("damaged.bin"));
        };
        const QString path = write(original);
        const QString intact = readsAs(path);
        QVERIFY2(!intact.startsWith(QLatin1String("error: ")), qPrintable(intact));

        // Counted so that the check after the loops can demand exactly three refusals for each
        // byte behind the prefix; a flip that slipped through would lower the sum.
        int refused = 0;
        for (int at = 0; at < original.size(); ++at) {
            // The lowest bit, the highest bit and all eight bits; none of the masks is 0, so each
            // pass really changes the byte.
            for (const char mask : {char(0x01), char(0x80), char(0xff)}) {
                QByteArray damaged = original;
                damaged[at] = char(damaged.at(at) ^ mask);
                write(damaged);
                const QString read = readsAs(path);
                if (read.startsWith(QLatin1String("error: ")))
                    ++refused;
                else
                    QVERIFY2(read == intact, qPrintable(QStringLiteral("byte %1 ^ %2").arg(at).arg(int(quint8(mask)))));
            }
        }
        // Only flips in the executable before the payload leave the content
        // readable.
        QCOMPARE(refused, 3 * (original.size() - int(plan.prefix.size())));
        // Begins with an empty file. A cut payload may give an error or the full text, but a
        // shorter list of operations or resources fails.
        for (int length = 0; length < original.size(); ++length) {
            write(original.left(length));
            const QString read = readsAs(path);
            QVERIFY2(read.startsWith(QLatin1String("error: ")) || read == intact,
                     qPrintable(QStringLiteral("%1 bytes").arg(length)));
        }
    }

    // A collections block cut off inside a resource table.
    void truncatedCollectionBlock()
    {
        Bytes b;
        // Count, name block and range take 8 + 12 + 16 = 36 bytes, so the table begins right here.
        // Its length is given as 0, yet the complete block reads below: the entries are read by
        // the table's count.
        b.i64(1).block("coll").range(36, 0); // the table follows at 36
        b.i64(2).block("first").range(0, 1);
        // This name ends at byte 101, where the missing 16-byte range would begin, and the error
        // reports that position.
        b.block("second-resource-name");      // its range is missing
        QFile file(writeFile(b.data));
        QVERIFY(file.open(QIODevice::ReadOnly));
        ResourceCollectionRegistry registry;
        QCOMPARE(errorOf([&] { registry.read(&file, 0); }),
                 QStringLiteral("The binary content ends unexpectedly at position %1.").arg(b.size()));

        // Complete, the same block reads.
        b.range(0, 2);
        QFile whole(writeFile(b.data));
        QVERIFY(whole.open(QIODevice::ReadOnly));
        registry.read(&whole, 0);
        QCOMPARE(registry.findCollection("coll").resources().size(), 2);
        QCOMPARE(whole.pos(), qint64(36)); // back after the collection record
    }
};

// The moc file is included below because the Q_OBJECT class is declared in a .cpp file, and its
// generated code needs that declaration.
ORVAN_TEST_MAIN(tst_BinaryContent)
#include "tst_binarycontent.moc"
