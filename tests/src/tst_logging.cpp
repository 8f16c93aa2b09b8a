/*
 * Exercises the logging chain from Qt's message functions through the router to the log file and
 * the in-memory history, plus the names of levels and the formatting of sizes. The chain is set up
 * once in initTestCase and shared, so messages logged by one test stay in the file and history for
 * the next. Messages from the GUI thread are checked right away, while one from a worker thread
 * needs the event loop to run first.
 */
#include "common/orvantest.h"

#include "src/filelogger.h"
#include "src/logging.h"
#include "src/router.h"
#include "src/settings.h"

#include <QDir>
#include <QLoggingCategory>
#include <QThread>

namespace {
Q_LOGGING_CATEGORY(webCategory, "web")
}

class tst_Logging : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // The store's names decide the log folder, as in the program.
        Settings::instance();
        initializeLogging();
    }

    void workerLinesReachTheSinksOnTheGuiThread()
    {
        QVector<QThread *> receivedOn;
        QVector<QDateTime> times;
        // The slot runs in the thread of this context object. Being declared last, it is destroyed
        // first, so the connection is gone before the lists that the lambda refers to.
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
        // Events are not processed during this wait; delivery to the slot happens in the
        // QTRY_COMPARE below.
        QVERIFY(worker->wait(5000));
        delete worker;
        QTRY_COMPARE(receivedOn.size(), 1);
        QCOMPARE(receivedOn.first(), QThread::currentThread());
        QCOMPARE(times.first().timeSpec(), Qt::UTC);
        QVERIFY(times.first() >= before.addMSecs(-1));

        // The file has the line with its channel and level, tab-separated.
        const QString file = FileLogger::instance()->fileName();
        QVERIFY(file.startsWith(Settings::launcherLogFolder() + "/launcherlog-"));
        qCWarning(webCategory) << "page said hello";
        const QList<QByteArray> lines = OrvanTest::readFile(file).split('\n');
        QByteArray webLine;
        // Keeps the last matching line, which is the most recent one because the log grows at its
        // end.
        for (const QByteArray &line : lines) {
            if (line.contains("page said hello"))
                webLine = line;
        }
        // A tab separates time, channel, level and text, giving exactly four parts.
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
        // More messages than the 1001 entries the history keeps, so the oldest drop out. Entries
        // come back newest first.
        for (int i = 0; i < 1100; ++i)
            qDebug() << "line" << i;
        const QList<LogEntry> recent = recentLogEntries(5000);
        QCOMPARE(recent.size(), 1001);
        QCOMPARE(recent.first().msg, QStringLiteral("line 1099"));
        qDebug() << "one more";
        QCOMPARE(recentLogEntries(5000).size(), 1001);
        // A request below the stored number gets just that many entries.
        QCOMPARE(recentLogEntries(2).size(), 2);
        QCOMPARE(recentLogEntries(1).first().channel, QStringLiteral("default"));
    }

    void levelNames()
    {
        // Indexed by the value of QtMsgType, where info is 4 although it ranks below a warning; 5
        // and -1 are no types and give empty text.
        const QStringList names{ "debug", "warning", "error", "fatal", "info", "" };
        for (int type = 0; type < names.size(); ++type)
            QCOMPARE(logLevelName(type), names.at(type));
        QCOMPARE(logLevelName(-1), QString());
    }

    void sizes_data()
    {
        // Each unit is 1024 of the one before, and GB is the largest, so 3 TB print as 3072.00 GB.
        // 1048575 bytes stay in KB and round up to 1024.00.
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<QString>("text");
        QTest::newRow("0") << qint64(0) << "0.00 B";
        QTest::newRow("1023") << qint64(1023) << "1023.00 B";
        QTest::newRow("1024") << qint64(1024) << "1.00 KB";
        QTest::newRow("1536") << qint64(1536) << "1.50 KB";
        QTest::newRow("1048575") << qint64(1048575) << "1024.00 KB";
        QTest::newRow("1 MB") << qint64(1048576) << "1.00 MB";
        QTest::newRow("1 GB") << qint64(1073741824) << "1.00 GB";
        QTest::newRow("3 TB") << qint64(3) * 1024 * 1073741824 << "3072.00 GB";
    }
    void sizes()
    {
        QFETCH(qint64, bytes);
        QFETCH(QString, text);
        // Integer and floating-point arguments have to give the same text.
        QCOMPARE(formatSize(bytes), text);
        QCOMPARE(formatSize(double(bytes)), text);
    }
};

ORVAN_TEST_MAIN(tst_Logging)
#include "tst_logging.moc"
