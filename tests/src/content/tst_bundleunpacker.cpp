#include "common/orvantest.h"
#include "content/bundleunpacker.h"
#include "content/bundlewriter.h"
#include "content/index.h"

#include "src/contentfixture.h"
#include "src/logcapture.h"
#include "src/plantedlink.h"

#include <QtEndian>

#include <sys/stat.h>

// A bundle of three files in the cache's ResFiles folder, cut into chunks
// small enough that records span chunk files.
class TestBundleUnpacker : public QObject
{
    Q_OBJECT

    QString m_folder;
    const QString m_name = "bundles/1001/orvanonline_1001.txt";
    QVector<QByteArray> m_files;
    QSharedPointer<Index> m_index;
    QJsonArray m_chunks;
    QStringList m_journal;

    QString base() const { return m_folder + m_name; }
    QString chunk(int i) const { return base() + ".bundle." + QString::number(i); }
    QString member(int i) const { return m_folder + "f" + QString::number(i) + "/file"; }

    void writeBundle(const QByteArray &stream, int chunkSize = 40)
    {
        m_chunks = writeChunks(stream, base(), chunkSize);
        QVERIFY(!m_chunks.isEmpty());
    }

    void run(BundleUnpacker &unpacker, const QSharedPointer<Index> &index)
    {
        connect(&unpacker, &BundleUnpacker::error, this, [this] { m_journal << "error"; });
        connect(&unpacker, &BundleUnpacker::finished, this, [this] { m_journal << "finished"; });
        connect(&unpacker, &BundleUnpacker::progressUpdate, this,
                [this](float value, const QString &text) { m_journal << QStringLiteral("%1 %2").arg(value).arg(text); });
        unpacker.start(index, m_name, m_chunks, m_folder.chopped(1));
    }

    QStringList signals_() const
    {
        QStringList result;
        for (const QString &line : m_journal) {
            if (line == "error" || line == "finished")
                result << line;
        }
        return result;
    }

private slots:
    void initTestCase()
    {
        ContentFixture::useLoopbackEdition();
        m_folder = QDir::temp().filePath("cache/ResFiles/");
        m_files = { QByteArray("first file, somewhat longer than a chunk of forty bytes"), QByteArray(300, 'b'),
                    QByteArray("third") };
    }

    void init()
    {
        QDir(m_folder).removeRecursively();
        m_journal.clear();
        m_index = QSharedPointer<Index>::create();
        for (int i = 0; i < m_files.size(); ++i)
            m_index->entries() << IndexEntry("res:/" + QString::number(i), "f" + QString::number(i) + "/file",
                                             ContentFixture::md5(m_files.at(i)), m_files.at(i).size(),
                                             m_files.at(i).size(), 0);
        writeBundle(writeBundleStream(m_files));
    }

    void unpacksAcrossChunks()
    {
        QVERIFY(m_chunks.size() >= 3);
        LogCapture log;
        BundleUnpacker unpacker;
        run(unpacker, m_index);
        QCOMPARE(signals_(), QStringList{ "finished" });
        for (int i = 0; i < m_files.size(); ++i)
            QCOMPARE(OrvanTest::readFile(member(i)), m_files.at(i));
        for (int i = 1; i <= m_chunks.size(); ++i)
            QVERIFY(!QFile::exists(chunk(i)));
        QVERIFY(log.contains("Bundle chunks passed verification"));
        QVERIFY(log.contains("Unpacked 3 / 3 files - "));
        QVERIFY(m_journal.contains("1 Unpacking bundle"));
        // No temporary file is left beside a member.
        QCOMPARE(QDir(m_folder + "f0").entryList(QDir::Files), QStringList{ "file" });
    }

    // Members go into the cache, never through a link planted there: a
    // linked folder becomes a real one, and a link or FIFO in a member's
    // place is replaced; what the links led to stays as it was.
    void linksAndFifosAreReplaced()
    {
        const QString outside = QDir::temp().filePath("unpack-outside");
        QDir(outside).removeRecursively();
        OrvanTest::writeFile(outside + "/file", "theirs");
        QVERIFY(QFile::link(outside, m_folder + "f0"));
        QVERIFY(QDir().mkpath(m_folder + "f1"));
        QVERIFY(QFile::link(outside + "/file", member(1)));
        QVERIFY(QDir().mkpath(m_folder + "f2"));
        QCOMPARE(::mkfifo(QFile::encodeName(member(2)).constData(), 0600), 0);
        BundleUnpacker unpacker;
        run(unpacker, m_index);
        QCOMPARE(signals_(), QStringList{ "finished" });
        for (int i = 0; i < m_files.size(); ++i) {
            QVERIFY(QFileInfo(member(i)).isFile() && !QFileInfo(member(i)).isSymLink());
            QCOMPARE(OrvanTest::readFile(member(i)), m_files.at(i));
        }
        QVERIFY(!QFileInfo(m_folder + "f0").isSymLink());
        QCOMPARE(OrvanTest::readFile(outside + "/file"), QByteArray("theirs"));
        QCOMPARE(QDir(outside).entryList(QDir::Files), QStringList{ "file" });
    }

    // A link or another name of a player's file at a member's temporary
    // name is replaced too: the player's file is neither written nor made.
    void plantedTemporaryNamesAreReplaced()
    {
        const QString player = QDir::temp().filePath("unpack-player/");
        QDir(player).removeRecursively();
        for (int i = 0; i < 3; ++i)
            QVERIFY(PlantedLink::plant(member(i) + ".tmp", player + QString::number(i), PlantedLink::kinds[i]));
        BundleUnpacker unpacker;
        run(unpacker, m_index);
        QCOMPARE(signals_(), QStringList{ "finished" });
        for (int i = 0; i < 3; ++i) {
            QVERIFY2(PlantedLink::playerUntouched(player + QString::number(i), PlantedLink::kinds[i]),
                     PlantedLink::kinds[i]);
            QVERIFY(PlantedLink::holds(member(i), m_files.at(i)));
        }
    }

    void badChunk_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("report");
        QTest::newRow("one byte short") << "short" << "ChunkIncorrectSize";
        QTest::newRow("missing") << "missing" << "ChunkIncorrectSize";
        QTest::newRow("wrong MD5") << "md5" << "ChunkFailedVerification";
        QTest::newRow("no checksum") << "nochecksum" << "ChunkMissingChecksum";
        QTest::newRow("no size") << "nosize" << "ChunkMissingSize";
    }
    void badChunk()
    {
        QFETCH(QString, fault);
        QFETCH(QString, report);
        QFile second(chunk(2));
        QJsonObject info = m_chunks.at(1).toObject();
        if (fault == "short") {
            QVERIFY(second.resize(second.size() - 1));
        } else if (fault == "missing") {
            QVERIFY(second.remove());
        } else if (fault == "md5") {
            QByteArray data = OrvanTest::readFile(chunk(2));
            data[0] = char(data.at(0) ^ 1);
            OrvanTest::writeFile(chunk(2), data);
        } else {
            info.remove(fault == "nochecksum" ? "checksum" : "size");
        }
        m_chunks[1] = info;
        LogCapture log;
        BundleUnpacker unpacker;
        run(unpacker, m_index);
        QCOMPARE(ContentFixture::reports(log, report), 1);
        QCOMPARE(signals_(), QStringList{ "error" });
        QVERIFY(!QFile::exists(member(0)));
        QVERIFY(QFile::exists(chunk(1)));
    }

    void wrongChecksumOfOneEntry()
    {
        m_index->entries()[1].setChecksum(ContentFixture::md5("other"));
        LogCapture log;
        BundleUnpacker unpacker;
        run(unpacker, m_index);
        QCOMPARE(ContentFixture::reports(log, "IncorrectChecksum"), 1);
        QCOMPARE(ContentFixture::reports(log, "IncorrectSize"), 0);
        QVERIFY(log.contains("Unpacked 2 / 3 files - "));
        QCOMPARE(signals_(), (QStringList{ "error", "finished" }));
        QCOMPARE(OrvanTest::readFile(member(0)), m_files.at(0));
        QVERIFY(!QFile::exists(member(1)));
        QCOMPARE(OrvanTest::readFile(member(2)), m_files.at(2));
        QVERIFY(!QFile::exists(chunk(1)));
    }

    void wrongSizeAndChecksumCountOnce()
    {
        m_index->entries()[0].setSize(10);
        m_index->entries()[0].setChecksum(ContentFixture::md5("other"));
        LogCapture log;
        BundleUnpacker unpacker;
        run(unpacker, m_index);
        QCOMPARE(ContentFixture::reports(log, "IncorrectSize"), 1);
        QCOMPARE(ContentFixture::reports(log, "IncorrectChecksum"), 1);
        QVERIFY(log.contains("Unpacked 2 / 3 files - "));
        QCOMPARE(OrvanTest::readFile(member(1)), m_files.at(1));
    }

    void recordLengths_data()
    {
        QTest::addColumn<int>("statedSize");
        QTest::addColumn<int>("recordLength");
        QTest::addColumn<int>("written");
        // The first record claims a size its entry does not have: that one
        // fails, the stream stays in step.
        QTest::newRow("stated size differs") << 1 << -1 << 2;
        QTest::newRow("stated size huge") << 0x7fffffff << -1 << 2;
        // A length beyond the chunks ends the stream: nothing after it.
        QTest::newRow("length past the chunks") << -1 << 0x7ffffff0 << 0;
        QTest::newRow("negative length") << -1 << -5 << 0;
    }
    void recordLengths()
    {
        QFETCH(int, statedSize);
        QFETCH(int, recordLength);
        QFETCH(int, written);
        QByteArray stream = writeBundleStream(m_files);
        if (statedSize >= 0)
            qToBigEndian<quint32>(quint32(statedSize), stream.data() + 4);
        if (recordLength != -1)
            qToLittleEndian<qint32>(recordLength, stream.data());
        writeBundle(stream);
        LogCapture log;
        BundleUnpacker unpacker;
        run(unpacker, m_index);
        QVERIFY(!QFile::exists(member(0)));
        QCOMPARE(int(QFile::exists(member(1))) + int(QFile::exists(member(2))), written);
        QCOMPARE(ContentFixture::reports(log, "IncorrectSize"), 3 - written);
        QCOMPARE(signals_(), (QStringList{ "error", "finished" }));
    }

    void cancelledBeforeStart()
    {
        BundleUnpacker unpacker;
        unpacker.cancel();
        run(unpacker, m_index);
        QCOMPARE(signals_(), QStringList{ "error" });
        QVERIFY(!QFile::exists(member(0)));
        QVERIFY(QFile::exists(chunk(1)));
    }

    void emptyBundle()
    {
        m_chunks = QJsonArray();
        LogCapture log;
        BundleUnpacker unpacker;
        run(unpacker, QSharedPointer<Index>::create());
        QVERIFY(log.contains("Bundle chunks passed verification"));
        QCOMPARE(signals_(), QStringList{ "finished" });
    }

    void unsafeIndexWritesNothing()
    {
        m_index->entries()[2].setCachePath("../../outside");
        m_index->markUnsafe(unsafePathOf(m_index->entries()[2]));
        LogCapture log;
        BundleUnpacker unpacker;
        run(unpacker, m_index);
        QCOMPARE(ContentFixture::reports(log, "InvalidIndex"), 1);
        QCOMPARE(signals_(), QStringList{ "error" });
        QVERIFY(!QFile::exists(member(0)));
        QVERIFY(!QFile::exists(QDir::temp().filePath("outside")));
    }
};

ORVAN_TEST_MAIN(TestBundleUnpacker)
#include "tst_bundleunpacker.moc"
