/*
 * Checks the binary read, write and copy helpers against real temporary files. Integers take eight
 * bytes with the lowest first, strings and byte arrays are such an integer length followed by
 * their bytes, and a range is its start followed by its length. Input comes from fileWith,
 * positioned at the start, and written data is flushed and read back through a second QFile, so
 * the tests see what reached the file and not a buffer. Bad input has to surface as an Error.
 */
#include "foundation/errors.h"
#include "foundation/fileio.h"
#include "common/orvantest.h"

#include <QDir>
#include <QFile>
#include <QTemporaryFile>

using namespace Korvex;

class tst_FileIo : public QObject
{
    Q_OBJECT

private:
    // A temporary file holding the given bytes, opened for reading.
    QTemporaryFile *fileWith(const QByteArray &bytes)
    {
        // The test object is the parent, so the file lives until that object is destroyed and
        // callers must not delete it.
        auto *file = new QTemporaryFile(this);
        // Writing leaves the position at the end, where a read would find no data, hence the seek
        // back to 0.
        if (!file->open() || file->write(bytes) != bytes.size() || !file->seek(0))
            qFatal("cannot prepare the test file");
        return file;
    }

private slots:
    void readInt64AtEndIsZero()
    {
        QTemporaryFile *file = fileWith(QByteArray::fromHex("0102030405060708"));
        QCOMPARE(readInt64(file), qint64(0x0807060504030201));
        // The first call used up all eight bytes. Starting exactly at the end gives 0, while
        // running out partway through, as with the four bytes in the next test, is an error.
        QCOMPARE(readInt64(file), qint64(0));
    }

    void readInt64ShortFails()
    {
        QTemporaryFile *file = fileWith(QByteArray::fromHex("01020304"));
        try {
            readInt64(file);
            QFAIL("no error");
        } catch (const Error &error) {
            QVERIFY2(error.message().startsWith(QLatin1String("Read failed after 4 bytes: ")),
                     qPrintable(error.message()));
        }
    }

    void readString_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("expected");
        // The stored length 3 covers 41 00 42, but the string stops at the zero byte and gives
        // "A". The bytes behind the zero are still consumed, which the atEnd check confirms.
        QTest::newRow("embedded zero") << QByteArray::fromHex("03000000000000004100 42") << QStringLiteral("A");
        // The length counts bytes, not characters: two letters of two bytes each and one of a
        // single byte make 5.
        QTest::newRow("utf-8") << QByteArray::fromHex("0500000000000000c3a4c3b6 21") << QStringLiteral(u"\u00e4\u00f6!");
        QTest::newRow("empty") << QByteArray(8, '\0') << QString();
        QTest::newRow("at end") << QByteArray() << QString();
    }

    void readString()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, expected);
        QTemporaryFile *file = fileWith(bytes);
        QCOMPARE(Korvex::readString(file), expected);
        QVERIFY(file->atEnd());
    }

    // A stored length that the device cannot hold is an error, never a huge
    // allocation or an array of zeros.
    void readByteArrayRejectsBadLength_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("negative") << QByteArray::fromHex("ffffffffffffffff41");
        QTest::newRow("past end") << QByteArray::fromHex("0400000000000000414243");
        QTest::newRow("huge") << QByteArray::fromHex("0000000001000000414243");
        // The length is 2^32 + 1. Cut to 32 bits it would be 1, which the three bytes present
        // could satisfy, so the check has to use the full 64 bits.
        QTest::newRow("low 32 bits small") << QByteArray::fromHex("0100000001000000414243");
    }

    void readByteArrayRejectsBadLength()
    {
        QFETCH(QByteArray, bytes);
        QTemporaryFile *file = fileWith(bytes);
        QVERIFY_EXCEPTION_THROWN(readByteArray(file), Error);
    }

    void rangeEncoding()
    {
        QTemporaryFile *file = fileWith(QByteArray());
        // The end is not stored: 100 is written as 64 hex, then the length 150 - 100 = 50 as 32
        // hex. readRange below has to rebuild 150 from the two.
        writeRange(file, Range::fromStartAndEnd(100, 150));
        writeInt64(file, -2);
        writeString(file, QStringLiteral("ab"));
        file->flush();
        QFile check(file->fileName());
        QVERIFY(check.open(QIODevice::ReadOnly));
        QCOMPARE(check.readAll(), QByteArray::fromHex("6400000000000000" "3200000000000000"
                                                      "feffffffffffffff"
                                                      "0200000000000000" "6162"));
        QVERIFY(file->seek(0));
        const Range range = readRange(file);
        QCOMPARE(range.start(), qint64(100));
        QCOMPARE(range.end(), qint64(150));
        QCOMPARE(range.length(), qint64(50));
    }

    void copyBytes()
    {
        QByteArray data(10000, '\0');
        // Varying bytes reveal dropped or zeroed data that a constant fill would hide.
        for (int i = 0; i < data.size(); ++i)
            data[i] = char(i * 7);
        QTemporaryFile *in = fileWith(data);
        QTemporaryFile *out = fileWith(QByteArray());
        // The source comes first here, whereas copyDeviceBytes in the next test takes the target
        // first.
        QCOMPARE(Korvex::copyBytes(in, out, data.size()), qint64(0));
        out->flush();
        QFile check(out->fileName());
        QVERIFY(check.open(QIODevice::ReadOnly));
        QCOMPARE(check.readAll(), data);
    }

    void copyBytesShortInput()
    {
        // The second block finds only 904 of its 4096 bytes.
        QTemporaryFile *in = fileWith(QByteArray(5000, 'x'));
        QTemporaryFile *out = fileWith(QByteArray());
        try {
            copyDeviceBytes(out, in, 10000);
            QFAIL("no error");
        } catch (const Error &error) {
            QVERIFY2(error.message().startsWith(QLatin1String("Copy failed: Read failed after 904 bytes: ")),
                     qPrintable(error.message()));
        }
    }

    void openFailures()
    {
        // The parent folders are missing too, so writing and appending fail as well; with only the
        // file missing they could create it.
        const QString missing = QDir::temp().filePath(QStringLiteral("no/such/file"));
        QFile file(missing);
        try {
            openFileForReading(&file);
            QFAIL("no error");
        } catch (const Error &error) {
            QVERIFY2(error.message().startsWith(QStringLiteral("Cannot open file \"%1\" for reading: ")
                                                    .arg(QDir::toNativeSeparators(missing))),
                     qPrintable(error.message()));
        }
        QVERIFY_EXCEPTION_THROWN(openFileForWriting(&file), Error);
        QVERIFY_EXCEPTION_THROWN(openFileForAppending(&file), Error);
    }

    void appendKeepsContent()
    {
        QTemporaryFile *existing = fileWith("abc");
        existing->close();
        QFile file(existing->fileName());
        openFileForAppending(&file);
        writeInt64(&file, 1);
        file.close();
        // 3 bytes of old text plus 8 for the integer; had the open truncated the file, the size
        // would be 8.
        QCOMPARE(file.size(), qint64(11));
        // Opening for writing empties the file even though nothing is written to it.
        openFileForWriting(&file);
        file.close();
        QCOMPARE(file.size(), qint64(0));
    }
};

ORVAN_TEST_MAIN(tst_FileIo)
#include "tst_fileio.moc"
