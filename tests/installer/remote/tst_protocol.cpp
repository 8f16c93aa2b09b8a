/*
 * Pins down the packet format between the installer and its elevated server, and the decoding of
 * packets into requests. A packet is a little-endian 32-bit length, the command name, a zero byte
 * and the payload; the length counts what follows it. The tests write packets into a QBuffer with
 * sendPacket(), read them back with receivePacket(), and check both the result and the position
 * left in the device. The decoding tests skip the packet layer and hand a command with its payload
 * straight to decodeRequest(). Key comparison, the masking of arguments and the settings taken
 * from the environment are checked as well.
 */
#include "remote/protocol.h"
#include "remote/request.h"

#include "common/orvantest.h"

#include <QBuffer>
#include <QDataStream>
#include <QDateTime>
#include <QTimeZone>
#include <QtEndian>

using Protocol::payload;

class tst_Protocol : public QObject
{
    Q_OBJECT

private:
    // Gives the exact bytes that sendPacket() writes, or an empty array when it reports failure.
    static QByteArray packet(const QByteArray &command, const QByteArray &payload)
    {
        QBuffer buffer;
        buffer.open(QIODevice::WriteOnly);
        if (!Protocol::sendPacket(&buffer, command, payload))
            return QByteArray();
        return buffer.data();
    }


    // QDataStream writes integers big-endian by default, so this builds lengths, counts and type
    // ids for payloads that no stream would produce.
    static QByteArray bigEndian32(quint32 value)
    {
        QByteArray bytes(4, '\0');
        qToBigEndian(value, bytes.data());
        return bytes;
    }

private slots:
    void wireForm()
    {
        const QByteArray shutdown = packet("Shutdown", QByteArray());
        // Length field, eight letters and the zero byte: 13 bytes, of which the length announces
        // 9, as it leaves out its own four.
        QCOMPARE(shutdown.size(), 4 + 8 + 1);
        QCOMPARE(shutdown.left(4), QByteArray("\x09\x00\x00\x00", 4));
        QCOMPARE(shutdown.mid(4), QByteArray("Shutdown\0", 9));

        QByteArray payload;
        {
            QDataStream stream(&payload, QIODevice::WriteOnly);
            stream.setVersion(Protocol::StreamVersion);
            stream << true;
        }
        const QByteArray reply = packet("Reply", payload);
        // A bool takes one byte in the stream, so the length is 5 + 1 + 1 = 7 and the whole packet
        // has 11 bytes.
        QCOMPARE(reply, QByteArray("\x07\x00\x00\x00Reply\0\x01", 11));

        // Integers inside the payload are big-endian, unlike the length.
        payload.clear();
        {
            QDataStream stream(&payload, QIODevice::WriteOnly);
            stream.setVersion(Protocol::StreamVersion);
            stream << qint32(0x01020304);
        }
        // The payload starts at offset 10: 4 for the length, 5 for "Reply", 1 for the zero byte.
        QCOMPARE(packet("Reply", payload).mid(10), QByteArray("\x01\x02\x03\x04", 4));
    }

    void roundTrip_data()
    {
        QTest::addColumn<QByteArray>("command");
        QTest::addColumn<QByteArray>("payload");
        QTest::newRow("empty payload") << QByteArray("Shutdown") << QByteArray();
        // The first zero byte after the command ends it; those that follow, here even the
        // payload's first byte, are data.
        QTest::newRow("payload with zero bytes")
            << QByteArray("QAbstractFileEngine::write") << QByteArray("\0a\0\0b\0", 6);
        QTest::newRow("large payload") << QByteArray("QProcess::write") << QByteArray(300000, 'x');
    }
    void roundTrip()
    {
        QFETCH(QByteArray, command);
        QFETCH(QByteArray, payload);
        QBuffer buffer;
        buffer.open(QIODevice::ReadWrite);
        QVERIFY(Protocol::sendPacket(&buffer, command, payload));
        // Writing and reading share one position in the buffer, so it has to go back to the start.
        buffer.seek(0);
        QByteArray gotCommand, gotPayload;
        QVERIFY(Protocol::receivePacket(&buffer, &gotCommand, &gotPayload));
        QCOMPARE(gotCommand, command);
        QCOMPARE(gotPayload, payload);
        QCOMPARE(buffer.bytesAvailable(), qint64(0));
    }

    // A packet that is not there completely is not consumed, however much of
    // it has arrived; once the rest is there it comes out whole.
    void truncatedPacket()
    {
        const QByteArray whole = packet("QSettings::value", QByteArray("\0\0\0\x02key", 7));
        // Covers each cut from 0 to 27 of the 28 bytes: inside the length, inside the command, at
        // the separator and inside the payload.
        for (int arrived = 0; arrived < whole.size(); ++arrived) {
            QByteArray data = whole.left(arrived);
            QBuffer buffer(&data);
            buffer.open(QIODevice::ReadOnly);
            QByteArray command, payload;
            QVERIFY(!Protocol::receivePacket(&buffer, &command, &payload));
            // The position must be back at 0, or the next attempt would take bytes from the middle
            // of the packet for a length.
            QCOMPARE(buffer.pos(), qint64(0));
            QCOMPARE(buffer.bytesAvailable(), qint64(arrived));

            // The buffer reads through its pointer to data, so the appended rest becomes available
            // without opening it again.
            data.append(whole.mid(arrived));
            QVERIFY(Protocol::receivePacket(&buffer, &command, &payload));
            QCOMPARE(command, QByteArray("QSettings::value"));
            QCOMPARE(payload, QByteArray("\0\0\0\x02key", 7));
        }
    }

    void twoPacketsInOneBuffer()
    {
        QByteArray data = packet("Authorize", "k") + packet("Create", "c");
        QBuffer buffer(&data);
        buffer.open(QIODevice::ReadOnly);
        QByteArray command, payload;
        // The first read has to stop exactly at the end of its packet, because the next length
        // follows without a gap.
        QVERIFY(Protocol::receivePacket(&buffer, &command, &payload));
        QCOMPARE(command, QByteArray("Authorize"));
        QCOMPARE(payload, QByteArray("k"));
        QVERIFY(Protocol::receivePacket(&buffer, &command, &payload));
        QCOMPARE(command, QByteArray("Create"));
        QCOMPARE(payload, QByteArray("c"));
        QVERIFY(!Protocol::receivePacket(&buffer, &command, &payload));
    }

    void malformedPackets_data()
    {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<QByteArray>("command");
        QTest::addColumn<QByteArray>("payload");
        QTest::addColumn<int>("consumed");
        // The length 3 covers "abc", which holds no zero byte: the command comes out empty and the
        // three bytes become the payload. 4 + 3 = 7 bytes are consumed, and "NEXT" stays for the
        // next read.
        QTest::newRow("no separator")
            << QByteArray("\x03\x00\x00\x00" "abcNEXT", 11) << QByteArray() << QByteArray("abc") << 7;
        QTest::newRow("zero length")
            << QByteArray("\x00\x00\x00\x00" "rest", 8) << QByteArray() << QByteArray() << 4;
        // As a signed number the length is -1. It is handled like zero: the four length bytes go
        // and "rest" stays.
        QTest::newRow("negative length")
            << QByteArray("\xff\xff\xff\xff" "rest", 8) << QByteArray() << QByteArray() << 4;
    }
    void malformedPackets()
    {
        QFETCH(QByteArray, data);
        QFETCH(QByteArray, command);
        QFETCH(QByteArray, payload);
        QFETCH(int, consumed);
        QBuffer buffer(&data);
        buffer.open(QIODevice::ReadOnly);
        // Filled beforehand, so that the rows expecting empty results prove that both outputs are
        // overwritten.
        QByteArray gotCommand("x"), gotPayload("y");
        // A malformed packet still counts as received. The reader moves past it, and the caller
        // has to cope with a command that may be empty.
        QVERIFY(Protocol::receivePacket(&buffer, &gotCommand, &gotPayload));
        QCOMPARE(gotCommand, command);
        QCOMPARE(gotPayload, payload);
        QCOMPARE(buffer.pos(), qint64(consumed));
    }

    void refusedWrite()
    {
        QBuffer buffer;
        buffer.open(QIODevice::ReadOnly);
        // Has to be announced before the write; QtTest also fails the function if the warning does
        // not appear.
        QTest::ignoreMessage(QtWarningMsg, "QIODevice::write (QBuffer): ReadOnly device");
        QVERIFY(!Protocol::sendPacket(&buffer, "Shutdown", QByteArray()));
    }

    void keysMatch_data()
    {
        QTest::addColumn<QString>("expected");
        QTest::addColumn<QString>("given");
        QTest::addColumn<bool>("match");
        QTest::newRow("equal") << QStringLiteral("{key-1}") << QStringLiteral("{key-1}") << true;
        QTest::newRow("different") << QStringLiteral("{key-1}") << QStringLiteral("{key-2}") << false;
        // The shorter and the longer key guard against a comparison that stops at the end of one
        // of the two strings.
        QTest::newRow("prefix") << QStringLiteral("{key-1}") << QStringLiteral("{key-") << false;
        QTest::newRow("longer") << QStringLiteral("{key-1}") << QStringLiteral("{key-1}x") << false;
        QTest::newRow("case") << QStringLiteral("abc") << QStringLiteral("ABC") << false;
        // Two empty keys are equal as strings but do not match, so a server without a key accepts
        // nobody.
        QTest::newRow("no key configured") << QString() << QString() << false;
    }
    void keysMatch()
    {
        QFETCH(QString, expected);
        QFETCH(QString, given);
        QFETCH(bool, match);
        QCOMPARE(Protocol::keysMatch(expected, given), match);
    }

    void maskedArguments()
    {
        // The third field of the value after --startserver is replaced by ****. The value "a,b,c"
        // has the same shape but follows another option, so it stays as it is.
        const QStringList masked = Protocol::maskedArguments(
            {QStringLiteral("--startserver"), QStringLiteral("PRODUCTION,{sock},{secret}"),
             QStringLiteral("--other"), QStringLiteral("a,b,c")});
        QCOMPARE(masked, (QStringList{QStringLiteral("--startserver"),
                                      QStringLiteral("PRODUCTION,{sock},****"),
                                      QStringLiteral("--other"), QStringLiteral("a,b,c")}));
        // The spelling with an equals sign carries the key inside the option itself and must not
        // show it either.
        QVERIFY(!Protocol::maskedArguments({QStringLiteral("--startserver=DEBUG,s,secret")})
                     .join(QString()).contains(QLatin1String("secret")));
    }

    void settingsHaveTheirDefaults()
    {
        // Values set outside the test run would otherwise hide the defaults.
        qunsetenv("ORVAN_REMOTE_SOCKET_NAME");
        qunsetenv("ORVAN_REMOTE_WATCHDOG_MS");
        QCOMPARE(Protocol::defaultSocketName(), QStringLiteral("korvex_srv"));
        QCOMPARE(Protocol::watchdogTimeout(), 30000);
        QCOMPARE(Protocol::keepAliveInterval(), 5000);
        qputenv("ORVAN_REMOTE_WATCHDOG_MS", "1200");
        QCOMPARE(Protocol::watchdogTimeout(), 1200);
        // Text that is not a number falls back to the default of 30000 and does not become 0.
        qputenv("ORVAN_REMOTE_WATCHDOG_MS", "nonsense");
        QCOMPARE(Protocol::watchdogTimeout(), 30000);
        // This class has no cleanup(), so the test takes back its own setting for those that
        // follow.
        qunsetenv("ORVAN_REMOTE_WATCHDOG_MS");
    }

    // A packet longer than the caller allows is refused from its length
    // alone, and the device keeps its bytes.
    void oversizedPacket()
    {
        QBuffer buffer;
        buffer.setData(packet("QAbstractFileEngine::write", QByteArray(100, 'x')));
        buffer.open(QIODevice::ReadOnly);
        QByteArray command, data;
        // The length field says 26 + 1 + 100 = 127, which is above the limit of 50. All 131 bytes
        // stay in the device, so the second call, with a limit of 1000, can still read the packet.
        QCOMPARE(Protocol::receivePacket(&buffer, &command, &data, 50),
                 Protocol::Received::TooLarge);
        QCOMPARE(buffer.bytesAvailable(), qint64(4 + 27 + 100));
        QCOMPARE(Protocol::receivePacket(&buffer, &command, &data, 1000),
                 Protocol::Received::Packet);
        QCOMPARE(data, QByteArray(100, 'x'));
    }

    void decodesArguments_data()
    {
        QTest::addColumn<QByteArray>("command");
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<QVariantList>("arguments");
        QTest::newRow("start3")
            << QByteArray(Protocol::QProcessStart3)
            << payload(QStringLiteral("/bin/sh"), QStringList{QStringLiteral("-c"), QString()}, qint32(3))
            << QVariantList{QStringLiteral("/bin/sh"), QStringList{QStringLiteral("-c"), QString()}, 3};
        // The payload ends after the directory name; the missing flag is filled in as false, so
        // the caller finds an argument at each expected index.
        QTest::newRow("missing arguments are defaults")
            << QByteArray(Protocol::QAbstractFileEngineMkdir) << payload(QStringLiteral("d"))
            << QVariantList{QStringLiteral("d"), false};
        // The five values after the type name travel as QVariant and come out unwrapped, not as
        // variants inside variants.
        QTest::newRow("Create settings")
            << QByteArray(Protocol::Create)
            << payload(QStringLiteral("QSettings"), QVariant(QStringLiteral("app")), QVariant(QString()),
                       QVariant(1), QVariant(1), QVariant(QStringLiteral("/x.ini")))
            << QVariantList{QStringLiteral("QSettings"), QStringLiteral("app"), QString(), 1, 1,
                            QStringLiteral("/x.ini")};
        // The number after "QProcess" is ignored and does not count as damage.
        QTest::newRow("Create a process takes nothing more")
            << QByteArray(Protocol::Create) << payload(QStringLiteral("QProcess"), qint32(7))
            << QVariantList{QStringLiteral("QProcess")};
        // Decoding succeeds with no arguments; whoever carries out the request has to deal with
        // the unknown name.
        QTest::newRow("unknown command") << QByteArray("QSettings::nothing") << payload(qint32(1))
                                         << QVariantList();
        // 2 to the power of 40 does not fit into 32 bits, so a size cut down on the way would show
        // here.
        QTest::newRow("large read") << QByteArray(Protocol::QAbstractFileEngineRead)
                                    << payload(qint64(1) << 40) << QVariantList{qlonglong(1) << 40};
        // A fixed offset from UTC is carried; a named zone is refused, see refusesDamage_data().
        const QDateTime offset(QDate(2026, 1, 2), QTime(3, 4), Qt::OffsetFromUTC, 3600);
        QTest::newRow("date in a value") << QByteArray(Protocol::QSettingsSetValue)
                                         << payload(QStringLiteral("k"), QVariant(offset))
                                         << QVariantList{QStringLiteral("k"), offset};
    }
    void decodesArguments()
    {
        QFETCH(QByteArray, command);
        QFETCH(QByteArray, data);
        QFETCH(QVariantList, arguments);
        Protocol::Request request;
        QString error;
        QVERIFY2(Protocol::decodeRequest(command, data, &request, &error), qPrintable(error));
        QCOMPARE(request.command, QString::fromLatin1(command));
        QCOMPARE(request.arguments, arguments);
    }

    void refusesDamage_data()
    {
        QTest::addColumn<QByteArray>("command");
        QTest::addColumn<QByteArray>("data");
        // The head of a QVariant in the stream: the type id in four bytes, then a flag byte for
        // null. The content follows, for a list its element count.
        const QByteArray variantList = bigEndian32(QMetaType::QVariantList) + QByteArray(1, '\0');
        // Announces 200 bytes of text where two follow.
        QTest::newRow("string past the end") << QByteArray(Protocol::Authorize)
                                             << bigEndian32(200) + QByteArray("ab");
        // QString is stored as UTF-16 with two bytes to a unit, so a length of 3 cannot be right
        // even though three bytes are there.
        QTest::newRow("string of odd length") << QByteArray(Protocol::Authorize)
                                              << bigEndian32(3) + QByteArray("abc");
        QTest::newRow("half a number") << QByteArray(Protocol::QAbstractFileEngineSeek)
                                       << QByteArray("\0\0\0", 3);
        // Announces three strings, but only two follow, each an empty one made of a zero length.
        QTest::newRow("count past the end") << QByteArray(Protocol::QProcessSetEnvironment)
                                            << bigEndian32(3) + bigEndian32(0) + bigEndian32(0);
        // Four zero bytes are an empty string, so all announced elements are present. The count
        // alone, one above the limit, is the reason to refuse.
        QTest::newRow("too many elements")
            << QByteArray(Protocol::QProcessSetEnvironment)
            << bigEndian32(Protocol::MaxElements + 1) + QByteArray(4 * (Protocol::MaxElements + 1), '\0');
        QByteArray deep = payload(QStringLiteral("k"));
        // Each round wraps one more list with a single element. The loop includes its upper bound,
        // which gives MaxNesting + 2 levels.
        for (int i = 0; i <= Protocol::MaxNesting + 1; ++i)
            deep += variantList + bigEndian32(1);
        QTest::newRow("nested too deep") << QByteArray(Protocol::QSettingsSetValue) << deep;
        QTest::newRow("type not carried")
            << QByteArray(Protocol::QSettingsSetValue)
            << payload(QStringLiteral("k")) + bigEndian32(QMetaType::QImage) + QByteArray(1, '\0');
        // A user type is followed by its name; the length 6 includes the closing zero byte of
        // "QFont".
        QTest::newRow("user type not carried")
            << QByteArray(Protocol::QSettingsSetValue)
            << payload(QStringLiteral("k")) + bigEndian32(QMetaType::User) + QByteArray(1, '\0')
                   + bigEndian32(6) + QByteArray("QFont\0", 6);
        QTest::newRow("named time zone")
            << QByteArray(Protocol::QSettingsSetValue)
            << payload(QStringLiteral("k"),
                       QVariant(QDateTime(QDate(2026, 1, 2), QTime(3, 4),
                                          QTimeZone(QByteArrayLiteral("Europe/Berlin")))));
    }
    void refusesDamage()
    {
        QFETCH(QByteArray, command);
        QFETCH(QByteArray, data);
        Protocol::Request request;
        QString error;
        QVERIFY(!Protocol::decodeRequest(command, data, &request, &error));
        QVERIFY(!error.isEmpty());
        // In the rows that begin with "k" a good argument comes before the bad one. It must not be
        // left behind, or a caller could act on half a request.
        QVERIFY(request.arguments.isEmpty());
    }
};

ORVAN_TEST_MAIN(tst_Protocol)
#include "tst_protocol.moc"
