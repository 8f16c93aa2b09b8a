/*
 * Checks a file-backed device that exposes a byte range of a file, the collections and registry
 * that hold such devices, and the routine that copies one into a QFile. The shared fixture is a
 * 16-byte file in which each character is the hex digit of its own offset, so an expected string
 * shows directly which offsets were read. The copy tests write larger sources into the same
 * temporary directory. Qt Test runs the slots in declaration order, and the short-read test relies
 * on this because it reuses the big.bin left by the copy test before it.
 */
#include "foundation/errors.h"
#include "common/fulldisk.h"
#include "common/orvantest.h"
#include "binarycontent/resource.h"

#include <QFile>
#include <QScopedPointer>
#include <QTemporaryDir>

#include <cerrno>
#include <cstring>

using Korvex::Resource;

class tst_Resource : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    QString m_path;

private slots:
    void initTestCase()
    {
        m_path = m_dir.filePath(QStringLiteral("data.bin"));
        // The local QFile closes when this slot returns, which flushes the 16 bytes before another
        // test opens the path.
        QFile file(m_path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("0123456789ABCDEF");
    }

    void segmentReads()
    {
        // The end is exclusive: 13 - 3 gives 10 bytes, at file offsets 3 to 12.
        Resource resource(m_path, Range::fromStartAndEnd(3, 13));
        QCOMPARE(resource.name(), QByteArray("data.bin"));
        QCOMPARE(resource.size(), qint64(10));
        QCOMPARE(resource.metaObject()->className(), "Korvex::Resource");
        QVERIFY(resource.open());
        QCOMPARE(resource.readAll(), QByteArray("3456789ABC"));
        QVERIFY(resource.atEnd());

        // Three bytes before the end, ten asked for: three come, then none.
        QVERIFY(resource.seek(7));
        char buffer[10];
        QCOMPARE(resource.read(buffer, 10), qint64(3));
        QCOMPARE(QByteArray(buffer, 3), QByteArray("ABC"));
        QCOMPARE(resource.read(buffer, 10), qint64(0));

        // Positions count from the segment start: 2 maps to file offset 5, and after four bytes
        // pos() is 6, not 9.
        QVERIFY(resource.seek(2));
        QCOMPARE(resource.read(4), QByteArray("5678"));
        QCOMPARE(resource.pos(), qint64(6));
        QCOMPARE(resource.write("x", 1), qint64(-1));

        // Open once at a time, and again after closing.
        QVERIFY(!resource.open());
        QVERIFY(resource.isOpen());
        resource.close();
        QVERIFY(!resource.isOpen());
        QVERIFY(resource.open());
        // Reopening starts again at the segment start, not at the position 6 reached before
        // closing.
        QCOMPARE(resource.read(3), QByteArray("345"));
    }

    void emptySegment()
    {
        Resource resource(m_path, Range::fromStartAndLength(5, 0));
        QCOMPARE(resource.size(), qint64(0));
        QVERIFY(resource.open());
        char buffer[4];
        // The file does have bytes at offset 5, but the segment's length bounds the read, and the
        // result is 0 rather than -1.
        QCOMPARE(resource.read(buffer, 4), qint64(0));
    }

    void wholeFile()
    {
        Resource named(m_path, QByteArray("other"));
        QCOMPARE(named.name(), QByteArray("other"));
        // With no range given, the segment spans the file, and its length is already known before
        // open().
        QCOMPARE(named.segment(), Range::fromStartAndLength(0, 16));
        Resource plain(m_path);
        QCOMPARE(plain.name(), QByteArray("data.bin"));
        QVERIFY(plain.open());
        QCOMPARE(plain.readAll(), QByteArray("0123456789ABCDEF"));
    }

    void missingFile()
    {
        const QString missing = m_dir.filePath(QStringLiteral("missing.bin"));
        Resource resource(missing, Range::fromStartAndLength(0, 4));
        QVERIFY(!resource.open());
        QVERIFY(!resource.isOpen());
        // A plain QFile failing on the same path supplies the expected text, so the check doesn't
        // depend on the system's wording.
        QFile file(missing);
        QVERIFY(!file.open(QIODevice::ReadOnly));
        QCOMPARE(resource.errorString(), file.errorString());
    }

    void collections()
    {
        QObject parent;
        auto first = QSharedPointer<Resource>(new Resource(m_path, QByteArray("same"), &parent));
        auto second = QSharedPointer<Resource>::create(m_path, QByteArray("same"));
        ResourceCollection collection(QByteArray("coll"));
        collection.appendResource(first);
        collection.appendResource(second);
        // Appending detaches the resource from its QObject parent, leaving the shared pointers as
        // sole owners; a parent would delete its child regardless of their count.
        QCOMPARE(first->parent(), static_cast<QObject *>(nullptr));
        QCOMPARE(collection.resources().size(), 2);
        // Duplicate names are both kept, and lookup returns the one appended first.
        QCOMPARE(collection.resourceByName("same"), first);
        QVERIFY(collection.resourceByName("Same").isNull());

        ResourceCollectionRegistry registry;
        registry.insert(collection);
        // Inserting under an existing name replaces the whole collection instead of merging, so
        // the two resources are gone afterwards.
        ResourceCollection replacement(QByteArray("coll"));
        registry.insert(replacement);
        QCOMPARE(registry.collections().size(), 1);
        QVERIFY(registry.findCollection("coll").resources().isEmpty());
        QVERIFY(registry.findCollection("nosuch").name().isEmpty());
        registry.clear();
        QVERIFY(registry.collections().isEmpty());
    }

    void copyDeviceToFile()
    {
        QByteArray data(10000, '\0');
        for (int i = 0; i < data.size(); ++i)
            data[i] = char(i % 251);
        const QString source = m_dir.filePath(QStringLiteral("big.bin"));
        QFile in(source);
        QVERIFY(in.open(QIODevice::WriteOnly));
        in.write(data);
        in.close();

        Resource resource(source);
        QVERIFY(resource.open());
        QFile out(m_dir.filePath(QStringLiteral("copy.bin")));
        QVERIFY(out.open(QIODevice::WriteOnly));
        Korvex::copyDeviceToFile(&resource, &out);
        out.close();
        QVERIFY(out.open(QIODevice::ReadOnly));
        QCOMPARE(out.readAll(), data);
    }

    // The segment claims more than the file has: the second block comes up
    // short and the error counts the bytes copied before it.
    void copyDeviceToFileShortRead()
    {
        // Only 5000 bytes remain after offset 5000: the first block takes 4096, and the second
        // finds 904.
        Resource resource(m_dir.filePath(QStringLiteral("big.bin")), Range::fromStartAndLength(5000, 10000));
        QVERIFY(resource.open());
        QFile out(m_dir.filePath(QStringLiteral("short.bin")));
        QVERIFY(out.open(QIODevice::WriteOnly));
        try {
            Korvex::copyDeviceToFile(&resource, &out);
            QFAIL("no error");
        } catch (const Korvex::Error &error) {
            QVERIFY2(error.message().startsWith(QLatin1String("Read failed after 4096 bytes: ")),
                     qPrintable(error.message()));
        }
    }

    // A full disk is named with the file, whether the block fails at once or
    // only when the file's buffer goes out.
    void copyDeviceToFileFullDisk_data()
    {
        QTest::addColumn<int>("size");
        QTest::addColumn<bool>("smallDisk");
        // 100 bytes can sit in the file's buffer, so the error has to surface from a flush inside
        // copyDeviceToFile, before the caller closes the file.
        QTest::newRow("within the buffer") << 100 << false;
        QTest::newRow("beyond the buffer") << 40000 << false;
        // The disk takes part of a block before it is full.
        QTest::newRow("filled on the way") << 40000 << true;
    }
    void copyDeviceToFileFullDisk()
    {
        QFETCH(int, size);
        QFETCH(bool, smallDisk);
        const QString source = m_dir.filePath(QStringLiteral("full-source.bin"));
        QFile in(source);
        QVERIFY(in.open(QIODevice::WriteOnly));
        in.write(QByteArray(size, 'x'));
        in.close();

        Resource resource(source);
        QVERIFY(resource.open());
        const QString disk = m_dir.filePath(QStringLiteral("small-disk"));
        // Declared before out, so that out is destroyed, and thereby closed, first.
        QScopedPointer<FullDisk> full(smallDisk ? new FullDisk(disk, 8192) : nullptr);
        QFile out(smallDisk ? disk + QStringLiteral("/copy.bin") : QStringLiteral("/dev/full"));
        QVERIFY(out.open(QIODevice::WriteOnly));
        // The short circuit keeps full from being dereferenced when it is null. An unmounted
        // FullDisk is expected to fail with EFBIG instead of ENOSPC.
        const int reason = !smallDisk || full->mounted() ? ENOSPC : EFBIG;
        try {
            Korvex::copyDeviceToFile(&resource, &out);
            QFAIL("a full disk was reported as success");
        } catch (const Korvex::Error &error) {
            // The byte count is left unchecked because it differs between rows; the reason and the
            // file name must close the message.
            QVERIFY2(error.message().startsWith(QLatin1String("Write failed after ")), qPrintable(error.message()));
            QVERIFY2(error.message().endsWith(QString::fromLocal8Bit(strerror(reason))
                                              + QStringLiteral(" (%1)").arg(out.fileName())),
                     qPrintable(error.message()));
        }
    }
};

ORVAN_TEST_MAIN(tst_Resource)
#include "tst_resource.moc"
