/*
 * Exercises the logging chain from Qt's message functions to the log file, the in-memory history
 * and the collapsing of repeats, and then the text formatting of durations and sizes. initTestCase
 * installs the chain once, and later tests share it, so their own debug output lands in the same
 * file and history. Collapsing is tested apart from that chain, by feeding RecordingSink objects
 * directly with fixed timestamps. The rotation test deletes and reopens log files, so it comes
 * after the tests that read them.
 */
#include "common/orvantest.h"

#include "core/formatting.h"
#include "core/settings.h"
#include "telemetry/filelogger.h"
#include "telemetry/loggerbase.h"
#include "telemetry/logging.h"
#include "telemetry/router.h"

#include <QDir>
#include <QLoggingCategory>
#include <QThread>

namespace {
Q_LOGGING_CATEGORY(webCategory, "web")
}

// Keeps what the collapsing hands to a sink.
class RecordingSink : public LoggerBase
{
public:
    // One output line as the sink got it; repeated is 0 for a line shown for the first time.
    struct Line
    {
        QDateTime timestamp;
        QString level, channel, msg;
        int repeated;
    };
    QList<Line> lines;
    // Overrides the output step that onLog of the base class reaches after collapsing, so the list
    // shows when lines come out as well as what they hold.
    void outputMessage(const QDateTime &timestamp, const QString &level, const QString &channel, const QString &msg,
                       int repeated) override
    {
        lines.append(Line{ timestamp, level, channel, msg, repeated });
    }
};

class tst_Logging : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // The store's names decide the log folder, as in the program.
        Settings::instance();
        // Has to run before any test logs, since the tests below expect messages in the file and
        // the history.
        initializeLogging();
    }

    void workerLinesReachTheSinksOnTheGuiThread()
    {
        QVector<QThread *> receivedOn;
        QVector<QDateTime> times;
        // As the context object, sink makes the slot run in the thread it lives in. It is declared
        // after the two lists and so destroyed before them, which ends the connection while the
        // captured references are still valid.
        QObject sink;
        connect(Router::instance(), &Router::log, &sink,
                [&](const QDateTime &timestamp, int, const QString &, const QString &msg) {
                    if (msg == QLatin1String("from the worker")) {
                        receivedOn.append(QThread::currentThread());
                        times.append(timestamp);
                    }
                });
        const QDateTime before = QDateTime::currentDateTimeUtc();
        QThread *worker = QThread::create([] { qDebug() << "from the worker"; });
        worker->start();
        // wait() blocks this thread without running its event loop. The worker's message is
        // therefore delivered only later, while QTRY_COMPARE below processes events.
        QVERIFY(worker->wait(5000));
        delete worker;
        QTRY_COMPARE(receivedOn.size(), 1);
        QCOMPARE(receivedOn.first(), QThread::currentThread());
        // The timestamp is taken in UTC. The next check allows 1 ms of slack against the time
        // noted before the worker started.
        QCOMPARE(times.first().timeSpec(), Qt::UTC);
        QVERIFY(times.first() >= before.addMSecs(-1));

        // The file has the line with its channel and level, tab-separated.
        const QString file = FileLogger::instance()->fileName();
        QVERIFY(file.startsWith(Settings::launcherLogFolder() + "/launcherlog-"));
        // Logged on the GUI thread, so the line is expected in the file at once and is read back
        // without waiting.
        qCWarning(webCategory) << "page said hello";
        const QList<QByteArray> lines = OrvanTest::readFile(file).split('\n');
        QByteArray webLine;
        for (const QByteArray &line : lines) {
            if (line.contains("page said hello"))
                webLine = line;
        }
        // Time, channel, level and text make four fields; the channel comes before the level.
        const QList<QByteArray> fields = webLine.split('\t');
        QCOMPARE(fields.size(), 4);
        QVERIFY(QDateTime::fromString(QString::fromLatin1(fields.at(0)), "yyyy-MM-ddTHH:mm:ss.zzzZ").isValid());
        QCOMPARE(fields.at(1), QByteArray("web"));
        QCOMPARE(fields.at(2), QByteArray("warning"));
        QCOMPARE(fields.at(3), QByteArray("page said hello"));
        QVERIFY(OrvanTest::readFile(file).contains("default\tdebug\tfrom the worker"));
    }

    void historyIsBounded()
    {
        for (int i = 0; i < 1100; ++i)
            qDebug() << "line" << i;
        const QList<LogEntry> recent = recentLogEntries(5000);
        QCOMPARE(recent.size(), 1001);
        QCOMPARE(recent.first().msg, QStringLiteral("line 1099"));
        // Once the history is full, a new entry pushes out an old one and the size stays at 1001.
        qDebug() << "one more";
        QCOMPARE(recentLogEntries(5000).size(), 1001);
        QCOMPARE(recentLogEntries(2).size(), 2);
        QCOMPARE(recentLogEntries(1).first().channel, QStringLiteral("default"));
    }

    void levelNames()
    {
        // The position in the list is the numeric QtMsgType: 0 debug, 1 warning, 2 critical, 3
        // fatal, 4 info. Number 5 is past the last type and gives an empty name, as does -1 below.
        const QStringList names{ "debug", "warning", "error", "fatal", "info", "" };
        for (int type = 0; type < names.size(); ++type)
            QCOMPARE(logLevelName(type), names.at(type));
        QCOMPARE(logLevelName(-1), QString());
    }

    void repeatsCollapse()
    {
        // The first "same" comes out at once with count 0. Repeats 1 to 100 come out as one line
        // stamped t0+100 ms, and 101 to 200 as another. The remaining 201 to 249 make 49, held
        // back until a different line arrives.
        RecordingSink sink;
        const QDateTime t0 = QDateTime::fromMSecsSinceEpoch(1700000000000, Qt::UTC);
        for (int i = 0; i < 250; ++i)
            sink.onLog(t0.addMSecs(i), QtDebugMsg, "default", "same");
        // A different message flushes the pending 49 repeats, stamped with the last of them,
        // before it is output itself.
        sink.onLog(t0.addSecs(60), QtDebugMsg, "default", "other");
        QCOMPARE(sink.lines.size(), 5);
        QCOMPARE(sink.lines.at(0).repeated, 0);
        QCOMPARE(sink.lines.at(0).timestamp, t0);
        QCOMPARE(sink.lines.at(1).repeated, 100);
        QCOMPARE(sink.lines.at(1).timestamp, t0.addMSecs(100));
        QCOMPARE(sink.lines.at(2).repeated, 100);
        QCOMPARE(sink.lines.at(3).repeated, 49);
        QCOMPARE(sink.lines.at(3).msg, QStringLiteral("same"));
        QCOMPARE(sink.lines.at(3).timestamp, t0.addMSecs(249));
        QCOMPARE(sink.lines.at(4).msg, QStringLiteral("other"));
        QCOMPARE(sink.lines.at(4).repeated, 0);

        // Another level or channel is another line.
        RecordingSink other;
        other.onLog(t0, QtDebugMsg, "default", "x");
        other.onLog(t0, QtWarningMsg, "default", "x");
        other.onLog(t0, QtWarningMsg, "web", "x");
        QCOMPARE(other.lines.size(), 3);
        QCOMPARE(other.lines.at(1).level, QStringLiteral("warning"));
    }

    void fileLineWithRepeatNote()
    {
        const QString file = FileLogger::instance()->fileName();
        // Calls the output step directly, past the collapsing, so the count of 49 is given here.
        // The milliseconds stand for 2019-05-07 12:34:56.789 UTC.
        FileLogger::instance()->outputMessage(QDateTime::fromMSecsSinceEpoch(1557232496789, Qt::UTC), "debug",
                                              "default", "Displaying the splash screen", 49);
        const QByteArray data = OrvanTest::readFile(file);
        QVERIFY(data.contains(
                "2019-05-07T12:34:56.789Z\tdefault\tdebug\tDisplaying the splash screen (Repeated 49 times)\n"));
        QVERIFY(!data.contains('\r'));
        // Text in the locale's encoding (UTF-8 here).
        qDebug() << "caf\u00e9";
        QVERIFY(OrvanTest::readFile(file).contains("caf\xc3\xa9"));
    }

    void oldFilesRotate()
    {
        const QDir folder(Settings::launcherLogFolder());
        // Clears earlier logs so that the count at the end covers just the six files made here and
        // the newly opened one.
        for (const QString &name : folder.entryList({ "launcherlog*.txt" }, QDir::Files))
            QFile::remove(folder.filePath(name));
        // The files are a minute apart and ten days old, so old0 is the oldest and any new log is
        // younger than all six.
        const QDateTime base = QDateTime::currentDateTime().addDays(-10);
        for (int i = 0; i < 6; ++i) {
            const QString path = folder.filePath(QStringLiteral("launcherlog-old%1.txt").arg(i));
            OrvanTest::writeFile(path, "x");
            QFile f(path);
            // setFileTime works only on an open file.
            QVERIFY(f.open(QIODevice::ReadWrite));
            QVERIFY(f.setFileTime(base.addSecs(i * 60), QFileDevice::FileModificationTime));
        }
        OrvanTest::writeFile(folder.filePath("other.txt"), "kept");
        QVERIFY(FileLogger::instance()->openLogFile());
        QStringList left = folder.entryList({ "launcherlog*.txt" }, QDir::Files, QDir::Name);
        // Four old files, old2 to old5, plus the new log make five; the two oldest are gone.
        QCOMPARE(left.size(), 5);
        QVERIFY(!left.contains("launcherlog-old0.txt"));
        QVERIFY(!left.contains("launcherlog-old1.txt"));
        QVERIFY(left.contains("launcherlog-old2.txt"));
        QVERIFY(folder.exists("other.txt"));
    }

    void durations_data()
    {
        // Zero and negative give no text. Units after the leading one are padded to two digits,
        // and hours do not turn into days: 90061 is 25 * 3600 + 60 + 1.
        QTest::addColumn<int>("seconds");
        QTest::addColumn<QString>("text");
        QTest::newRow("0") << 0 << "";
        QTest::newRow("negative") << -5 << "";
        QTest::newRow("59") << 59 << QString::fromUtf8("\u2248 59s");
        QTest::newRow("60") << 60 << QString::fromUtf8("\u2248 1m 00s");
        QTest::newRow("3599") << 3599 << QString::fromUtf8("\u2248 59m 59s");
        QTest::newRow("3661") << 3661 << QString::fromUtf8("\u2248 1h 01m 01s");
        QTest::newRow("90061") << 90061 << QString::fromUtf8("\u2248 25h 01m 01s");
    }
    void durations()
    {
        QFETCH(int, seconds);
        QFETCH(QString, text);
        QCOMPARE(formatDuration(seconds), text);
    }

    void timeRemaining()
    {
        // Under a second gone: the truncated seconds give nothing yet.
        QCOMPARE(formatTimeRemaining(999, 10, 100), QString());
        // With nothing done there is no rate to work from, so the text stays empty.
        QCOMPARE(formatTimeRemaining(5000, 0, 100), QString());
        // 10 s for a quarter: 30 s for the rest.
        QCOMPARE(formatTimeRemaining(10999, 25, 100), QString::fromUtf8("\u2248 30s"));
        // 2.5 rounds away from zero.
        QCOMPARE(formatTimeRemaining(5000, 2, 3), QString::fromUtf8("\u2248 3s"));
        // A default-constructed progress has to give empty text too.
        TransferProgress progress;
        QCOMPARE(formatTimeRemaining(progress), QString());
    }

    void sizes_data()
    {
        // Units change at powers of 1024 and stop at GB. The unit is chosen before rounding, so
        // 1048575 bytes, just under 1 MB, print as 1024.00 KB.
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<QString>("text");
        QTest::newRow("0") << qint64(0) << "0.00 B";
        QTest::newRow("1023") << qint64(1023) << "1023.00 B";
        QTest::newRow("1024") << qint64(1024) << "1.00 KB";
        QTest::newRow("1536") << qint64(1536) << "1.50 KB";
        QTest::newRow("1048575") << qint64(1048575) << "1024.00 KB";
        QTest::newRow("1 MB") << qint64(1048576) << "1.00 MB";
        QTest::newRow("1 GB") << qint64(1073741824) << "1.00 GB";
        // Starting from qint64 keeps the whole product in 64 bits; it would overflow an int.
        QTest::newRow("3 TB") << qint64(3) * 1024 * 1073741824 << "3072.00 GB";
    }
    void sizes()
    {
        QFETCH(qint64, bytes);
        QFETCH(QString, text);
        QCOMPARE(formatSize(bytes), text);
        // The call with a double has to give the same text as the one with an integer.
        QCOMPARE(formatSize(double(bytes)), text);
    }
};

ORVAN_TEST_MAIN(tst_Logging)
#include "tst_logging.moc"
