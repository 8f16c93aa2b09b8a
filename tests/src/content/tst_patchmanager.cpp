/*
 * Runs binary patches through PatchManager and checks the result, the log and what is left on
 * disk. Patches come from makePatch or are laid out by hand, are written to a temporary file by
 * apply and run against a base file of random bytes; the stream tests skip the file and feed
 * blocks to applyPatchStream through an in-memory reader. PatchManager is a singleton whose
 * counters outlive a test, so init resets them and puts known content into the output file before
 * each one. A refused patch must leave that content as it was.
 */
#include "common/orvantest.h"
#include "content/patchmanager.h"
#include "content/patchwriter.h"

#include "src/contentfixture.h"
#include "src/logcapture.h"

#include <QRandomGenerator>

// Lets QVector<PatchBlock> travel in a QVariant, which the blocks column of stream_data and its
// QFETCH need.
Q_DECLARE_METATYPE(PatchBlock)

namespace {

// Serves a byte array piece by piece as a patch stream. A read is all or nothing: with fewer than
// n bytes left it fails and the position stays where it was.
class BufferReader : public PatchStreamReader
{
public:
    explicit BufferReader(const QByteArray &data)
        : m_data(data)
    {
    }
    bool read(char *buffer, qint64 n) override
    {
        // Comparing n with what is left, instead of adding it to the position, keeps a huge n from
        // overflowing.
        if (n > m_data.size() - m_position)
            return false;
        memcpy(buffer, m_data.constData() + m_position, size_t(n));
        m_position += int(n);
        return true;
    }

private:
    // Held by value, because applyStream passes in a temporary that is gone before the first read.
    QByteArray m_data;
    int m_position = 0;
};

// The same seed gives the same bytes on each run, and different seeds give unrelated data of the
// same size, as the "wrong base" row needs.
QByteArray randomBytes(int size, quint32 seed)
{
    QRandomGenerator generator(seed);
    QByteArray data(size, Qt::Uninitialized);
    for (char &byte : data)
        byte = char(generator.bounded(256));
    return data;
}

// The stream applied to base; "<failed>" when applying fails.
QByteArray applyStream(const QByteArray &base, const QVector<PatchBlock> &blocks, int outputSize)
{
    // The output has its final size from the start; applyPatchStream fills this buffer and reports
    // failure by a result other than 0.
    QByteArray output(outputSize, '\0');
    BufferReader reader(writePatchStream(blocks));
    if (PatchManager::applyPatchStream(base.constData(), base.size(), output.data(), output.size(), reader) != 0)
        return "<failed>";
    return output;
}

} // namespace

class TestPatchManager : public QObject
{
    Q_OBJECT

    QString m_cache;
    QString m_base;
    QString m_output;
    QByteArray m_baseData;
    QByteArray m_target;

    // Goes through a real file, since applyPatch reads the patch from a device. A negative size
    // means the size of m_target, so that emptyOutput can still ask for 0.
    bool apply(const QByteArray &patch, const QString &md5, qint64 size = -1)
    {
        const QString path = QDir::temp().filePath("file.patch");
        OrvanTest::writeFile(path, patch);
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return false;
        return PatchManager::instance()->applyPatch(m_base, m_output, size < 0 ? m_target.size() : size, md5, &file);
    }

private slots:
    void initTestCase()
    {
        ContentFixture::useLoopbackEdition();
        m_cache = QDir::temp().filePath("cache/");
        // Both servers list app:/a.exe with different cache paths, and only luna lists app:/l.exe;
        // baseMap tells by these which server's index was used.
        OrvanTest::writeFile(m_cache + "index_sol.txt", "app:/a.exe,aa/sol-a,h,1,1,0\napp:/b.exe,bb/sol-b,h,1,1,0\n");
        OrvanTest::writeFile(m_cache + "sol/resfileindex_prefetch.txt", "res:/r,rr/sol-r,h,1,1,0\n");
        OrvanTest::writeFile(m_cache + "index_luna.txt", "app:/a.exe,aa/luna-a,h,1,1,0\napp:/l.exe,ll/luna,h,1,1,0\n");
        ContentFixture::loadServers(m_cache);
        m_base = QDir::temp().filePath("base.bin");
        m_output = QDir::temp().filePath("out/new.bin");
        QDir().mkpath(QFileInfo(m_output).path());
        m_baseData = randomBytes(100000, 1);
        m_target = m_baseData;
        // XOR with a value other than 0 changes the byte for certain, so the target differs from
        // the base at 1031 places: 0, 97, 194 and so on up to 99910.
        for (int i = 0; i < m_target.size(); i += 97)
            m_target[i] = char(m_target.at(i) ^ 0x5a);
        // The tail makes the target 105000 bytes long, 5000 more than the base can supply.
        m_target += randomBytes(5000, 2);
        OrvanTest::writeFile(m_base, m_baseData);
    }

    // Qt Test calls this before each data row too, so refused can expect counts of exactly 1.
    void init()
    {
        PatchManager::instance()->resetStats();
        OrvanTest::writeFile(m_output, "previous content");
    }

    void appliesAndCounts()
    {
        LogCapture log;
        QVERIFY(apply(makePatch(m_baseData, m_target), ContentFixture::md5(m_target)));
        QCOMPARE(OrvanTest::readFile(m_output), m_target);
        QCOMPARE(PatchManager::instance()->succeededCount(), 1);
        QCOMPARE(PatchManager::instance()->failedCount(), 0);
        QVERIFY(log.contains("applyPatch took"));
        PatchManager::instance()->logStats("x");
        QVERIFY(log.lines().contains("Patched 1 files out of 1 requested ( 0 failed ) - x"));
        // Nothing may stay beside the result, such as a temporary file.
        QCOMPARE(QDir(QFileInfo(m_output).path()).entryList(QDir::Files), QStringList{ "new.bin" });
    }

    void refused_data()
    {
        QTest::addColumn<QByteArray>("patch");
        QTest::addColumn<QString>("message");
        // The smallest well-formed patch; the rows below each damage one part of a copy.
        const QByteArray good = makePatch(QByteArray(), QByteArray());
        QByteArray badMagic = good;
        badMagic[7] = 'X';
        QByteArray version2 = good;
        // The version follows the eight magic bytes with its low byte first, so this turns 1 into
        // 2.
        version2[8] = 2;
        QByteArray corrupt = good;
        corrupt.chop(3);
        QTest::newRow("magic TLVPATCX") << badMagic << "Not a valid patch file";
        QTest::newRow("five bytes") << QByteArray("TLVPA") << "Not a valid patch file";
        QTest::newRow("version 2") << version2 << "Unrecognized version of patch file";
        // Holds two of the four version bytes. The length is passed because the literal contains
        // zero bytes.
        QTest::newRow("no version") << QByteArray("TLVPATCH\x01\x00", 10) << "Unrecognized version of patch file";
        // The header is whole but no stream follows. The same 12 bytes are accepted in
        // emptyOutput, where no output is asked for.
        QTest::newRow("no stream") << QByteArray("TLVPATCH\x01\x00\x00\x00", 12) << "Failed applying patch";
        // After the 12 header bytes come a length of 32 (0x20, high byte first) and 16 bytes that
        // are no zlib data.
        QTest::newRow("corrupt stream") << writePatchFile("") .left(12) + QByteArray("\0\0\0\x20garbage-not-zlib", 20)
                                        << "Failed applying patch";
        QTest::newRow("stream cut short") << corrupt << "Failed applying patch";
        // This base has the right length, so the stream applies without error and only the
        // checksum shows that the result is wrong.
        QTest::newRow("wrong base") << makePatch(randomBytes(100000, 9), QByteArray(m_target))
                                    << "Checksum does not match after applying patch";
    }
    void refused()
    {
        QFETCH(QByteArray, patch);
        QFETCH(QString, message);
        // A patch for empty output fails only where it should.
        LogCapture log;
        QVERIFY(!apply(patch, ContentFixture::md5(m_target)));
        QCOMPARE(log.countOfType(QtWarningMsg, message), 1);
        // A patch refused at its header still counts as requested and as failed.
        QCOMPARE(PatchManager::instance()->failedCount(), 1);
        QCOMPARE(PatchManager::instance()->requestedCount(), 1);
        QCOMPARE(OrvanTest::readFile(m_output), QByteArray("previous content"));
        QCOMPARE(QDir(QFileInfo(m_output).path()).entryList(QDir::Files), QStringList{ "new.bin" });
    }

    void missingBase()
    {
        LogCapture log;
        const QString base = m_base;
        m_base = QDir::temp().filePath("no-base.bin");
        const bool applied = apply(makePatch(m_baseData, m_target), ContentFixture::md5(m_target));
        // Put back before the first check, because a failing QVERIFY leaves the function and later
        // tests would look for the missing base.
        m_base = base;
        QVERIFY(!applied);
        QVERIFY(log.contains("Couldn't read base file for patching: " + QDir::temp().filePath("no-base.bin")));
    }

    void lengthHeaderIsNotTrusted()
    {
        // The stream claims 2 GiB; it is inflated by what it holds.
        QByteArray patch = makePatch(m_baseData, m_target);
        // Bytes 12 to 15, after magic and version, hold the inflated length with the high byte
        // first; they now read 0x7fffffff.
        patch[12] = '\x7f';
        patch[13] = patch[14] = patch[15] = '\xff';
        QVERIFY(apply(patch, ContentFixture::md5(m_target)));
        QCOMPARE(OrvanTest::readFile(m_output), m_target);
    }

    void emptyOutput()
    {
        // With a size of 0 the header alone is enough, and the previous content must give way to
        // an empty file.
        QVERIFY(apply(QByteArray("TLVPATCH\x01\x00\x00\x00", 12), ContentFixture::md5(QByteArray()), 0));
        QCOMPARE(OrvanTest::readFile(m_output), QByteArray());
    }

    void stream_data()
    {
        QTest::addColumn<QByteArray>("base");
        QTest::addColumn<QVector<PatchBlock>>("blocks");
        QTest::addColumn<int>("outputSize");
        QTest::addColumn<QByteArray>("expected");
        const QByteArray base = "abcdefgh";
        QTest::newRow("zero diff reproduces the base")
                << base << QVector<PatchBlock>{ { QByteArray(8, '\0'), {}, 0 } } << 8 << base;
        // 'a' + 1 is 'b', and 'b' + 0xff is 0x161, which wraps to 0x61, 'a'. The extra bytes "XY"
        // follow as they are.
        QTest::newRow("diff adds modulo 256")
                << base << QVector<PatchBlock>{ { QByteArray("\x01\xff", 2), "XY", 0 } } << 4 << QByteArray("baXY");
        // The first diff leaves the base position at 2; the seek of 4 moves it to 6 for "gh", and
        // -8 from there leads back to 0 for "ab".
        QTest::newRow("seek backwards and forwards")
                << base << QVector<PatchBlock>{ { QByteArray(2, '\0'), {}, 4 }, { QByteArray(2, '\0'), {}, -8 },
                                                { QByteArray(2, '\0'), {}, 0 } }
                << 6 << QByteArray("abghab");
        // Reading starts at -3, so three diff bytes have no base byte to be added to; the zeros
        // then meet "ab" at 0 and 1.
        QTest::newRow("before the base: diff unchanged")
                << base << QVector<PatchBlock>{ { {}, {}, -3 }, { QByteArray("123\0\0", 5), {}, 0 } } << 5
                << QByteArray("123ab");
        QTest::newRow("past the base: diff unchanged")
                << base << QVector<PatchBlock>{ { {}, {}, 6 }, { QByteArray("\0\0\0\0", 4), {}, 0 } } << 4
                << QByteArray("gh\0\0", 4);
        // The only block fills two of four bytes; an output left unfilled is a failure, not a
        // short result.
        QTest::newRow("blocks end early") << base << QVector<PatchBlock>{ { "ab", {}, 0 } } << 4
                                          << QByteArray("<failed>");
        QTest::newRow("diff past the output") << base << QVector<PatchBlock>{ { "abcde", {}, 0 } } << 4
                                              << QByteArray("<failed>");
        QTest::newRow("extra past the output") << base << QVector<PatchBlock>{ { "ab", "cde", 0 } } << 4
                                               << QByteArray("<failed>");
        // The position is already at the limit of qint64 when a diff byte and a second such seek
        // come on top, so a plain addition would overflow.
        QTest::newRow("huge seek") << base
                                   << QVector<PatchBlock>{ { {}, {}, std::numeric_limits<qint64>::max() },
                                                           { "x", {}, std::numeric_limits<qint64>::max() },
                                                           { "y", {}, 0 } }
                                   << 2 << QByteArray("<failed>");
    }
    void stream()
    {
        QFETCH(QByteArray, base);
        QFETCH(QVector<PatchBlock>, blocks);
        QFETCH(int, outputSize);
        QFETCH(QByteArray, expected);
        QCOMPARE(applyStream(base, blocks, outputSize), expected);
    }

    // Fed as raw bytes, since blocks given to writePatchStream take their counts from array sizes,
    // which cannot be negative.
    void negativeCounts()
    {
        QByteArray stream(24, '\0');
        stream[7] = '\x80'; // x < 0
        QByteArray output(4, '\0');
        BufferReader reader(stream);
        QCOMPARE(PatchManager::applyPatchStream("abcd", 4, output.data(), 4, reader), -1);
    }

    void statsWithoutPatches()
    {
        LogCapture log;
        // Relies on init having reset the counters: with no request counted, a different line is
        // logged.
        PatchManager::instance()->logStats("x");
        QVERIFY(log.contains("No patches requested"));
    }

    void baseMap()
    {
        PatchManager *patches = PatchManager::instance();
        // Nothing is found until setBaseIndex has run. The singleton keeps its map, so an earlier
        // test that called it would break this check.
        QVERIFY(patches->baseEntryFor(IndexEntry("app:/a.exe", {}, {}, 0, 0, 0)).isNull());
        // Whichever server became ready, the default server's build counts.
        patches->setBaseIndex();
        QCOMPARE(patches->baseEntryFor(IndexEntry("app:/a.exe", {}, {}, 0, 0, 0)).cachePath(),
                 QStringLiteral("aa/sol-a"));
        // Comes from the prefetch index in the sol folder, so the map joins both of the server's
        // indexes.
        QCOMPARE(patches->baseEntryFor(IndexEntry("res:/r", {}, {}, 0, 0, 0)).cachePath(), QStringLiteral("rr/sol-r"));
        QVERIFY(patches->baseEntryFor(IndexEntry("app:/l.exe", {}, {}, 0, 0, 0)).isNull());
    }
};

ORVAN_TEST_MAIN(TestPatchManager)
#include "tst_patchmanager.moc"
