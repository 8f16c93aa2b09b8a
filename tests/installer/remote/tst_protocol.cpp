#include "remote/protocol.h"

#include "common/orvantest.h"

#include <QBuffer>
#include <QDataStream>

class tst_Protocol : public QObject
{
    Q_OBJECT

private:
    static QByteArray packet(const QByteArray &command, const QByteArray &payload)
    {
        QBuffer buffer;
        buffer.open(QIODevice::WriteOnly);
        if (!Protocol::sendPacket(&buffer, command, payload))
            return QByteArray();
        return buffer.data();
    }

private slots:
    void wireForm()
    {
        const QByteArray shutdown = packet("Shutdown", QByteArray());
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
        QCOMPARE(reply, QByteArray("\x07\x00\x00\x00Reply\0\x01", 11));

        // Integers inside the payload are big-endian, unlike the length.
        payload.clear();
        {
            QDataStream stream(&payload, QIODevice::WriteOnly);
            stream.setVersion(Protocol::StreamVersion);
            stream << qint32(0x01020304);
        }
        QCOMPARE(packet("Reply", payload).mid(10), QByteArray("\x01\x02\x03\x04", 4));
    }

    void roundTrip_data()
    {
        QTest::addColumn<QByteArray>("command");
        QTest::addColumn<QByteArray>("payload");
        QTest::newRow("empty payload") << QByteArray("Shutdown") << QByteArray();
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
        for (int arrived = 0; arrived < whole.size(); ++arrived) {
            QByteArray data = whole.left(arrived);
            QBuffer buffer(&data);
            buffer.open(QIODevice::ReadOnly);
            QByteArray command, payload;
            QVERIFY(!Protocol::receivePacket(&buffer, &command, &payload));
            QCOMPARE(buffer.pos(), qint64(0));
            QCOMPARE(buffer.bytesAvailable(), qint64(arrived));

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
        QTest::newRow("no separator")
            << QByteArray("\x03\x00\x00\x00" "abcNEXT", 11) << QByteArray() << QByteArray("abc") << 7;
        QTest::newRow("zero length")
            << QByteArray("\x00\x00\x00\x00" "rest", 8) << QByteArray() << QByteArray() << 4;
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
        QByteArray gotCommand("x"), gotPayload("y");
        QVERIFY(Protocol::receivePacket(&buffer, &gotCommand, &gotPayload));
        QCOMPARE(gotCommand, command);
        QCOMPARE(gotPayload, payload);
        QCOMPARE(buffer.pos(), qint64(consumed));
    }

    void refusedWrite()
    {
        QBuffer buffer;
        buffer.open(QIODevice::ReadOnly);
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
        QTest::newRow("prefix") << QStringLiteral("{key-1}") << QStringLiteral("{key-") << false;
        QTest::newRow("longer") << QStringLiteral("{key-1}") << QStringLiteral("{key-1}x") << false;
        QTest::newRow("case") << QStringLiteral("abc") << QStringLiteral("ABC") << false;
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
        const QStringList masked = Protocol::maskedArguments(
            {QStringLiteral("--startserver"), QStringLiteral("PRODUCTION,{sock},{secret}"),
             QStringLiteral("--other"), QStringLiteral("a,b,c")});
        QCOMPARE(masked, (QStringList{QStringLiteral("--startserver"),
                                      QStringLiteral("PRODUCTION,{sock},****"),
                                      QStringLiteral("--other"), QStringLiteral("a,b,c")}));
        QVERIFY(!Protocol::maskedArguments({QStringLiteral("--startserver=DEBUG,s,secret")})
                     .join(QString()).contains(QLatin1String("secret")));
    }

    void settingsHaveTheirDefaults()
    {
        qunsetenv("ORVAN_REMOTE_SOCKET_NAME");
        qunsetenv("ORVAN_REMOTE_WATCHDOG_MS");
        QCOMPARE(Protocol::defaultSocketName(), QStringLiteral("korvex_srv"));
        QCOMPARE(Protocol::watchdogTimeout(), 30000);
        QCOMPARE(Protocol::keepAliveInterval(), 5000);
        qputenv("ORVAN_REMOTE_WATCHDOG_MS", "1200");
        QCOMPARE(Protocol::watchdogTimeout(), 1200);
        qputenv("ORVAN_REMOTE_WATCHDOG_MS", "nonsense");
        QCOMPARE(Protocol::watchdogTimeout(), 30000);
        qunsetenv("ORVAN_REMOTE_WATCHDOG_MS");
    }
};

ORVAN_TEST_MAIN(tst_Protocol)
#include "tst_protocol.moc"
