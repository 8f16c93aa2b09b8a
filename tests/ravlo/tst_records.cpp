/*
 * These tests check the record types and the text helpers with fixed values and need no system
 * source. The record tests pin down equality, copying and moving, including nested lists. The
 * helper tests run tables of accepted and rejected input through the parsers, and they also fix
 * what is left in the result after a rejection.
 */
#include "common/orvantest.h"
#include "ravlo/ravlo.h"
#include "ravlo/ravlo_p.h"

using namespace Ravlo;

// Qt Test stores table columns as meta types, so this declaration has to come before
// splitHexPairs_data and splitHexPairs use the vector as a column.
Q_DECLARE_METATYPE(std::vector<std::uint8_t>)

class tst_Records : public QObject
{
    Q_OBJECT

private slots:
    void timeStampIgnoresDayOfWeek()
    {
        const TimeStamp a{1, 2, 3, 4, 5, 126, 0, 130, 0};
        TimeStamp b = a;
        // The day of the week takes no part in the comparison, while every other change made in
        // this test, to daylight saving or the seconds, makes the stamps differ.
        b.dayOfWeek = 6;
        QVERIFY(a == b);
        b.isDaylightSaving = 1;
        QVERIFY(a != b);

        RavloData x;
        x.root.name = "DATA";
        x.timestamp = a;
        RavloData y = x;
        y.timestamp.dayOfWeek = 3;
        // The record compares its time stamp by the same rule, so a different weekday alone leaves
        // two whole records equal.
        QVERIFY(x == y);
        y.timestamp.second = 9;
        QVERIFY(x != y);

        RavloData empty;
        QCOMPARE(empty.timestamp.year, 0);
        QVERIFY(empty.root.subItems.empty());
    }

    void subItemEquality()
    {
        SubItem first{"A", {}, {{"K", "1"}}};
        SubItem second{"B", {}, {}};
        SubItem parent{"P", {first, second}, {{"X", "y"}}};
        SubItem same = parent;
        QVERIFY(parent == same);

        // Order matters: the same two children in another sequence make a different parent.
        SubItem reordered{"P", {second, first}, {{"X", "y"}}};
        QVERIFY(parent != reordered);

        SubItem deepChange = parent;
        // The change sits two levels down, in a field of a child, so equality has to descend
        // through the nested items. It also shows that the copy shares nothing with parent.
        deepChange.subItems[0].dataFields[0].value = "2";
        QVERIFY(parent != deepChange);

        SubItem extraField = parent;
        extraField.dataFields.push_back({"Z", ""});
        QVERIFY(parent != extraField);

        // The extra parentheses keep the commas inside the braces from being read as separators of
        // macro arguments.
        QVERIFY((DataField{"K", "v"}) == (DataField{"K", "v"}));
        QVERIFY((DataField{"K", "v"}) != (DataField{"k", "v"}));
    }

    void copiesAreDeepAndMovesEmpty()
    {
        NetworkAdapterInfo adapter{"eth0", "AA:BB:CC:DD:EE:FF", "eth0", {0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff}, {}};
        NetworkAdapterInfo copy = adapter;
        copy.macAddressBytes[0] = 1;
        QCOMPARE(int(adapter.macAddressBytes[0]), 0xaa);

        NetworkAdapterInfo moved = std::move(adapter);
        QCOMPARE(moved.name, std::string("eth0"));
        // The language leaves the value of a moved-from string open. This test demands that it is
        // empty, even for a text as short as "eth0".
        QVERIFY(adapter.name.empty());
        QVERIFY(adapter.macAddress.empty());
        QVERIFY(adapter.uuid.empty());
        QVERIFY(adapter.macAddressBytes.empty());

        GPUInfo gpu{"card", 0x1002, 0x73bf, 0xc1, 1ull << 34, "1", "2", "3"};
        GPUInfo movedGpu = std::move(gpu);
        QCOMPARE(gpu.vendorId, 0x1002u); // numbers are copied
        QVERIFY(gpu.description.empty());
        QCOMPARE(movedGpu.videoMemory, 1ull << 34);

        const CPUInfo cpu;
        QCOMPARE(cpu.model, 0);
        QVERIFY(cpu.brand.empty());
        QCOMPARE(VulkanProperties().supported, 0);
    }

    void splitHexPairs_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<unsigned>("count");
        QTest::addColumn<std::vector<std::uint8_t>>("bytes");
        QTest::newRow("separators") << "A1:b2-C3" << 3u << std::vector<std::uint8_t>{0xa1, 0xb2, 0xc3};
        // The count is the number of bytes wanted and has to match exactly. Here two pairs meet a
        // count of three, and the result is empty instead of partly filled.
        QTest::newRow("too short") << "A1B2" << 3u << std::vector<std::uint8_t>{};
        QTest::newRow("too long") << "A1B2C3D4" << 3u << std::vector<std::uint8_t>{};
        QTest::newRow("guid") << "01234567-89AB-cdef-0011-223344556677" << 16u
                              << std::vector<std::uint8_t>{0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef,
                                                           0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77};
        // Without a valid first digit the pair is refused, unlike "1z" below, where the leading 1
        // is enough to give 0x01.
        QTest::newRow("not hex") << "zz" << 1u << std::vector<std::uint8_t>{};
        // The conversion stops at the first non-digit, as the standard one does.
        QTest::newRow("partial pair") << "1z" << 1u << std::vector<std::uint8_t>{0x01};
        QTest::newRow("interface name") << "eth0" << 16u << std::vector<std::uint8_t>{};
        QTest::newRow("empty") << "" << 0u << std::vector<std::uint8_t>{};
    }
    void splitHexPairs()
    {
        QFETCH(QString, text);
        QFETCH(unsigned, count);
        QFETCH(std::vector<std::uint8_t>, bytes);
        QVERIFY(Ravlo::splitHexPairs(text.toStdString(), count) == bytes);
    }

    void trimText()
    {
        // The length is passed because the constructor would otherwise stop at the first zero
        // byte. The 19 bytes are four blanks, twelve characters of text and three zeros.
        QCOMPARE(Ravlo::trimText(std::string("  \t Brand @ 3GHz\0\0\0", 19)), std::string("Brand @ 3GHz"));
        QCOMPARE(Ravlo::trimText(std::string("\0\0 \0", 4)), std::string());
        QCOMPARE(Ravlo::trimText("in  side"), std::string("in  side"));
    }

    void semanticVersion_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<QList<uint>>("numbers");
        QTest::addColumn<QString>("prerelease");
        QTest::addColumn<QString>("build");
        QTest::newRow("library") << "1.1.9" << true << QList<uint>{1, 1, 9} << "" << "";
        QTest::newRow("full") << "1.2.3-beta.1+exp.sha" << true << QList<uint>{1, 2, 3} << "beta.1" << "exp.sha";
        // A prerelease may start only after the third number. The text is refused, but the numbers
        // read so far stay in the record and the absent one is 0.
        QTest::newRow("hyphen too early") << "1.2-rc" << false << QList<uint>{1, 2, 0} << "" << "";
        QTest::newRow("fourth number") << "1.2.3.4" << false << QList<uint>{1, 2, 3} << "" << "";
        // A second plus sign ends the parse with a failure, and the build text collected up to
        // that point, "a", is kept.
        QTest::newRow("second plus") << "1.2.3+a+b" << false << QList<uint>{1, 2, 3} << "" << "a";
        // A number without digits counts as 0, and for the same reason the empty text in the next
        // row is accepted as 0.0.0.
        QTest::newRow("empty number") << "1..2" << true << QList<uint>{1, 0, 2} << "" << "";
        QTest::newRow("empty") << "" << true << QList<uint>{0, 0, 0} << "" << "";
        QTest::newRow("letter") << "1.x" << false << QList<uint>{1, 0, 0} << "" << "";
        QTest::newRow("prerelease hyphens") << "0.0.1-a-b" << true << QList<uint>{0, 0, 1} << "a-b" << "";
        QTest::newRow("bad prerelease") << "1.2.3-a_b" << false << QList<uint>{1, 2, 3} << "a" << "";
        // Numbers wrap at 32 bits instead of being refused: 4294967297 is 2^32 + 1 and becomes 1.
        QTest::newRow("wraps") << "4294967297.0.0" << true << QList<uint>{1, 0, 0} << "" << "";
    }
    void semanticVersion()
    {
        QFETCH(QString, text);
        QFETCH(bool, accepted);
        QFETCH(QList<uint>, numbers);
        QFETCH(QString, prerelease);
        QFETCH(QString, build);
        const std::string bytes = text.toStdString();
        SemanticVersionRecord record;
        // The parser takes a pointer and a length. The record is compared after rejected input
        // too, since the table lists its expected contents for those rows as well.
        QCOMPARE(parseSemanticVersion(bytes.data(), bytes.size(), &record), accepted);
        QCOMPARE((QList<uint>{record.major, record.minor, record.patch}), numbers);
        QCOMPARE(QString::fromStdString(record.prerelease), prerelease);
        QCOMPARE(QString::fromStdString(record.build), build);
    }

    void names()
    {
        QCOMPARE(featureLevelName(0x9100), std::string("9.1"));
        // The top hex digit is the major number and the next one the minor, so 0xb100 reads as
        // 11.1.
        QCOMPARE(featureLevelName(0xb100), std::string("11.1"));
        QCOMPARE(featureLevelName(0xc100), std::string("12.1"));
        QCOMPARE(featureLevelName(0), std::string("NONE"));
        // By its digits this would be 11.2, but a value outside the known levels gives "NONE" and
        // is not spelled out.
        QCOMPARE(featureLevelName(0xb200), std::string("NONE"));
        QCOMPARE(bitnessName(32), std::string("x32"));
        QCOMPARE(bitnessName(64), std::string("x64"));
        QCOMPARE(bitnessName(16), std::string("Unknown"));
        QCOMPARE(osTypeName(2), std::string("macOS"));
        QCOMPARE(osTypeName(3), std::string("Wine"));
        QCOMPARE(osTypeName(7), std::string("Unknown"));
        QCOMPARE(GetRavloVersion(), std::string("1.1.9"));
    }
};

ORVAN_TEST_MAIN(tst_Records)
#include "tst_records.moc"
