/*
 * Checks the binary record stream sent to the Skivlog viewer over a loopback port, and the
 * starting of that viewer. initTestCase picks a free port and puts it in an edition file, so the
 * streamer and the tests agree on it. One test inspects records without a connection, the next
 * reads them from a socket, and the last two have connectSkivlog start the viewer or fail to. The
 * streamer is a shared instance, so tests that connect it wait for the disconnection before they
 * end, and the last test also waits for the port to come free.
 */
#include "common/orvantest.h"
#include "src/logcapture.h"

#include "core/editionconfig.h"
#include "telemetry/qskivloglogger.h"
#include "telemetry/skivlog.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtEndian>

namespace {

// One fixed-size record, decoded by byte offset; integers are little-endian and the kind is at
// offset 0.
struct Record
{
    QByteArray bytes;
    int kind() const { return qFromLittleEndian<qint32>(bytes.constData()); }
    // Cuts a fixed-width field at its first NUL, or returns all of it if there is none. The caller
    // has to keep offset + size within the record.
    QByteArray text(int offset, int size) const { return QByteArray(bytes.constData() + offset, size).split('\0').first(); }
};

// Splits the stream into whole records and leaves out an incomplete tail, so it can be called
// while data is still arriving.
QList<Record> records(const QByteArray &stream)
{
    QList<Record> list;
    for (int i = 0; i + QSkivlogLogger::recordSize <= stream.size(); i += QSkivlogLogger::recordSize)
        list.append(Record{ stream.mid(i, QSkivlogLogger::recordSize) });
    return list;
}

// Listening without a port number lets the system choose one. The probe closes on return, which
// frees the number for the caller.
quint16 freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost);
    return probe.serverPort();
}

} // namespace

class tst_Skivlog : public QObject
{
    Q_OBJECT

private:
    quint16 m_port = 0;

private slots:
    void initTestCase()
    {
        m_port = freePort();
        const QString edition = QDir::temp().filePath(QStringLiteral("edition.json"));
        OrvanTest::writeFile(edition, QJsonDocument(QJsonObject{ { "skivlogPort", int(m_port) } }).toJson());
        // The variable has to be set before reload(), which is what makes the configuration take
        // up the new port.
        qputenv("ORVAN_EDITION_CONFIG", QFile::encodeName(edition));
        EditionConfig::reload();
    }

    void pieces_data()
    {
        // A record holds up to 255 bytes of text. Kind 1 is a whole message, 2 the first piece, 3
        // a middle one and 4 the last: 511 bytes split into 255, 255 and 1. Empty text still makes
        // one record.
        QTest::addColumn<int>("length");
        QTest::addColumn<QList<int>>("kinds");
        QTest::addColumn<int>("lastPiece");
        QTest::newRow("empty") << 0 << QList<int>{ 1 } << 0;
        QTest::newRow("255") << 255 << QList<int>{ 1 } << 255;
        QTest::newRow("256") << 256 << QList<int>{ 2, 4 } << 1;
        QTest::newRow("510") << 510 << QList<int>{ 2, 4 } << 255;
        QTest::newRow("511") << 511 << QList<int>{ 2, 3, 4 } << 1;
    }

    void pieces()
    {
        QFETCH(int, length);
        QFETCH(QList<int>, kinds);
        QFETCH(int, lastPiece);
        const QDateTime time = QDateTime::fromMSecsSinceEpoch(1700000000123, Qt::UTC);
        const QVector<QByteArray> made = QSkivlogLogger::messageRecords(2, time, QString(40, 'm'), "web",
                                                                        QString(length, 'a'));
        QList<int> found;
        for (const QByteArray &bytes : made) {
            const Record record{ bytes };
            QCOMPARE(bytes.size(), 344);
            found.append(record.kind());
            // The fields after the kind: time in milliseconds at 8, level at 16, module at 20,
            // channel at 52 and text at 84.
            QCOMPARE(qFromLittleEndian<qint64>(bytes.constData() + 8), qint64(1700000000123));
            QCOMPARE(qFromLittleEndian<qint32>(bytes.constData() + 16), 2);
            // 40 bytes of module: the first 31 and a NUL.
            QCOMPARE(record.text(20, 32), QByteArray(31, 'm'));
            QCOMPARE(record.text(52, 32), QByteArray("web"));
            // The last byte of the 256-byte text field is a NUL even when the piece has its full
            // 255 bytes.
            QCOMPARE(bytes.at(84 + 255), '\0');
        }
        QCOMPARE(found, kinds);
        QCOMPARE(Record{ made.last() }.text(84, 256).size(), lastPiece);
    }

    void linesWhileConnectingFollowTheConnectionRecord()
    {
        QTcpServer viewer;
        // The test plays the viewer itself, listening on the configured port before the streamer
        // connects.
        QVERIFY(viewer.listen(QHostAddress::LocalHost, m_port));
        QSkivlogLogger *streamer = QSkivlogLogger::instance();
        // Not connected: dropped.
        SkivlogWrapper::instance()->onLog(QDateTime::currentDateTimeUtc(), QtDebugMsg, "default", "dropped");
        streamer->connectToViewer();
        SkivlogWrapper::instance()->onLog(QDateTime::currentDateTimeUtc(), QtWarningMsg, "web", "early");
        // 256 characters need two records, which brings the expected total to five: connection,
        // "early", two pieces and "late".
        SkivlogWrapper::instance()->onLog(QDateTime::currentDateTimeUtc(), QtDebugMsg, "default",
                                          QString(256, 'x'));
        QVERIFY(viewer.waitForNewConnection(5000));
        QTcpSocket *peer = viewer.nextPendingConnection();
        QTRY_VERIFY(streamer->isConnected());
        SkivlogWrapper::instance()->onLog(QDateTime::currentDateTimeUtc(), QtInfoMsg, "events", "late");
        QByteArray stream;
        // The condition is evaluated again on each poll, so every pass appends the newly arrived
        // bytes until five records are there.
        QTRY_VERIFY((stream += peer->readAll()).size() >= 5 * 344);
        const QList<Record> list = records(stream);
        QCOMPARE(list.size(), 5);
        QCOMPARE(list.at(0).kind(), 0);
        // The connection record has its own layout: a 2 at offset 8, the process id as 64 bits at
        // 16 and the program path at 56. The path field is 260 bytes, so at most 259 bytes fit
        // before the NUL.
        QCOMPARE(qFromLittleEndian<qint32>(list.at(0).bytes.constData() + 8), 2);
        QCOMPARE(qFromLittleEndian<qint64>(list.at(0).bytes.constData() + 16), QCoreApplication::applicationPid());
        QCOMPARE(list.at(0).text(56, 260), QCoreApplication::applicationFilePath().toLocal8Bit().left(259));
        QCOMPARE(list.at(1).kind(), 1);
        QCOMPARE(list.at(1).text(20, 32), QByteArray("orvanlauncher"));
        QCOMPARE(list.at(1).text(84, 256), QByteArray("early"));
        // Levels are numbered differently from QtMsgType: a warning is sent as 2 and info, checked
        // below, as 1.
        QCOMPARE(qFromLittleEndian<qint32>(list.at(1).bytes.constData() + 16), 2);
        QCOMPARE(list.at(2).kind(), 2);
        QCOMPARE(list.at(3).kind(), 4);
        QCOMPARE(list.at(4).text(84, 256), QByteArray("late"));
        QCOMPARE(qFromLittleEndian<qint32>(list.at(4).bytes.constData() + 16), 1);

        // Ends the connection from the viewer's side and waits until the shared streamer has
        // noticed, so the next test starts disconnected.
        peer->disconnectFromHost();
        QTRY_VERIFY(!streamer->isConnected());
    }

    void startsTheViewerWhenNoneListens()
    {
        const QString out = QDir::temp().filePath(QStringLiteral("viewer.bin"));
        // Set before connectSkivlog(), because a started process inherits the environment as it is
        // at that moment.
        qputenv("SKIVLOG_FIXTURE_OUT", QFile::encodeName(out));
        qputenv("SKIVLOG_FIXTURE_PORT", QByteArray::number(m_port));
        LogCapture log;
        QVERIFY(connectSkivlog());
        QVERIFY(log.contains(QStringLiteral("Starting Skivlog from")));
        qDebug() << "to the viewer";
        QSkivlogLogger::instance()->writeRecord(0, QDateTime::currentDateTimeUtc(), "orvanlauncher", "default",
                                                "to the viewer");
        // The viewer writes the file in another process, so it is polled until two whole records
        // are present.
        QTRY_VERIFY(records(OrvanTest::readFile(out)).size() >= 2);
        const QList<Record> list = records(OrvanTest::readFile(out));
        QCOMPARE(list.at(0).kind(), 0);
        QCOMPARE(list.at(1).text(84, 256), QByteArray("to the viewer"));
        QSkivlogLogger::instance()->disconnectFromViewer();
        QTRY_VERIFY(!QSkivlogLogger::instance()->isConnected());
    }

    void missingViewerFailsAfterFiveRetries()
    {
        const QString program = QCoreApplication::applicationDirPath() + "/Skivlog.exe";
        const QString hidden = program + ".hidden";
        // With the executable renamed, there is nothing for connectSkivlog() to start.
        QVERIFY(QFile::rename(program, hidden));
        // The stand-in of the test before has let go of the port.
        QTRY_VERIFY_WITH_TIMEOUT([this] {
            // Being able to listen shows that the port is free; a viewer still holding it could
            // accept the connection and spoil the test.
            QTcpServer probe;
            return probe.listen(QHostAddress::LocalHost, m_port);
        }(), 20000);
        LogCapture log;
        const bool connected = connectSkivlog();
        // The name is restored before the checks, since a failed QVERIFY returns at once and would
        // leave the file hidden.
        QFile::rename(hidden, program);
        QVERIFY(!connected);
        QCOMPARE(log.countOfType(QtWarningMsg, QStringLiteral("Failed to start Skivlog")), 1);
        QCOMPARE(log.countOfType(QtWarningMsg, QStringLiteral("Skivlog executable not found")), 1);
        // Five retries are logged, but each of the warnings appears only once.
        QCOMPARE(log.count(QStringLiteral("Skivlog connection retry")), 5);
        QCOMPARE(log.countOfType(QtWarningMsg, QStringLiteral("Failed repeatedly to start Skivlog")), 1);
    }
};

ORVAN_TEST_MAIN(tst_Skivlog)
#include "tst_skivlog.moc"
