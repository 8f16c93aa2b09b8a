/*
 * Drives the exception logger against a local HTTPS sink and checks what gets posted: the DSN
 * split into key, project and store address, the JSON report with its breadcrumbs, and the limit
 * on how often reports go out. Setup writes an edition file whose DSN points at the sink and
 * replaces the logger's clock with a member the cases move by hand. The cases share the logger,
 * the sink and that clock, so they rely on running in declaration order: request counts and the
 * time of the last report carry over.
 */
#include "common/orvantest.h"
#include "common/sinkpeer.h"
#include "src/logcapture.h"
#include "src/testcertificate.h"

#include "core/editionconfig.h"
#include "core/settings.h"
#include "telemetry/exceptionlogger.h"
#include "telemetry/logging.h"

#include <QJsonArray>
#include <QThread>

class tst_ExceptionLogger : public QObject
{
    Q_OBJECT

private:
    OrvanTest::SinkPeer m_sink;
    // Milliseconds, the unit the throttle compares in; moving it by hand tests the one-minute
    // limit without waiting.
    qint64 m_now = 1700000000000;

private slots:
    void initTestCase()
    {
        const QString folder = QDir::tempPath();
        QVERIFY(makeTrustedCertificate(folder));
        QVERIFY(m_sink.start(folder + "/requests.json", 200, folder + "/gateway.pem", folder + "/gateway.key"));
        const QString edition = folder + "/edition.json";
        // Written after the sink has started, because the DSN needs the port it listens on.
        OrvanTest::writeFile(edition, QJsonDocument(QJsonObject{
                                                            { "exceptionReportDsn",
                                                              QStringLiteral("https://0123456789abcdef0123456789abcdef@127.0.0.1:%1/42")
                                                                      .arg(m_sink.port()) },
                                                    })
                                              .toJson());
        qputenv("ORVAN_EDITION_CONFIG", QFile::encodeName(edition));
        EditionConfig::reload();
        Settings::instance();
        initializeLogging();
        // The lambda reads m_now at every call, so a later change to the member takes effect at
        // once.
        ExceptionLogger::setClock([this] { return m_now; });
    }

    void dsnParts()
    {
        ExceptionLogger *logger = ExceptionLogger::instance();
        QCOMPARE(logger->publicKey(), QStringLiteral("0123456789abcdef0123456789abcdef"));
        QCOMPARE(logger->project(), QStringLiteral("42"));
        QCOMPARE(logger->storeUrl(), QStringLiteral("https://127.0.0.1:%1/api/42/store/").arg(m_sink.port()));
    }

    void reportCarriesFailureAndBreadcrumbs()
    {
        qDebug() << "before the report";
        ExceptionLogger::logException("DownloadError", "file \"a\" \u00e9chou\u00e9", "Queue::onFailed", "src/q.cpp", 77);
        // The post completes through the event loop, which this macro keeps running while it
        // waits.
        QTRY_COMPARE_WITH_TIMEOUT(m_sink.count(), 1, 10000);
        const QJsonObject request = m_sink.requests().first();
        QCOMPARE(request.value("path").toString(), QStringLiteral("/api/42/store/"));
        QCOMPARE(OrvanTest::SinkPeer::header(request, "content-type"), QStringLiteral("application/json"));
        const QStringList auth = OrvanTest::SinkPeer::header(request, "x-sentry-auth").split(',');
        QCOMPARE(auth.size(), 4);
        QCOMPARE(auth.at(0), QStringLiteral("Sentry sentry_version=7"));
        QCOMPARE(auth.at(1), QStringLiteral("sentry_client=qt_cplusplus/1.0"));
        QVERIFY(auth.at(2).startsWith("sentry_timestamp="));
        // 17 is the length of "sentry_timestamp="; the lower bound would reject a value in
        // seconds.
        QVERIFY(auth.at(2).mid(17).toLongLong() > 1600000000000);
        QCOMPARE(auth.at(3), QStringLiteral("sentry_key=0123456789abcdef0123456789abcdef"));

        const QJsonObject body = OrvanTest::SinkPeer::jsonBody(request);
        QVERIFY(QRegularExpression("^[0-9a-f]{32}$").match(body.value("event_id").toString()).hasMatch());
        // toInt() gives 0 for a JSON string, so the release has to be sent as a number.
        QCOMPARE(body.value("release").toInt(), 2430257);
        QCOMPARE(body.value("tags").toObject().value("qt_version").toInt(), QT_VERSION);
        const QJsonObject exception = body.value("exception").toArray().first().toObject();
        QCOMPARE(exception.value("type").toString(), QStringLiteral("DownloadError"));
        QCOMPARE(exception.value("value").toString(), QStringLiteral("file \"a\" \u00e9chou\u00e9"));
        QCOMPARE(exception.value("module").toString(), QStringLiteral("Queue::onFailed"));
        const QJsonObject frame = exception.value("stacktrace").toObject().value("frames").toArray().first().toObject();
        QCOMPARE(frame.value("filename").toString(), QStringLiteral("src/q.cpp"));
        QCOMPARE(frame.value("lineno").toInt(), 77);

        const QJsonArray crumbs = body.value("breadcrumbs").toArray();
        // Fewer than 100 lines logged so far: all of them, oldest first.
        QVERIFY(crumbs.size() >= 2 && crumbs.size() < 100);
        const QJsonObject last = crumbs.last().toObject();
        // logException logs a line of its own before the breadcrumbs are collected, which puts the
        // test's message second to last.
        QVERIFY(last.value("message").toString().startsWith("ExceptionLogger::logException"));
        QCOMPARE(last.value("level").toString(), QStringLiteral("debug"));
        QCOMPARE(last.value("category").toString(), QStringLiteral("orvanlauncher"));
        QCOMPARE(crumbs.at(crumbs.size() - 2).toObject().value("message").toString(), QStringLiteral("before the report"));
        QVERIFY(last.value("timestamp").toDouble() >= crumbs.first().toObject().value("timestamp").toDouble());
    }

    void breadcrumbsAreTheLastHundred()
    {
        for (int i = 0; i < 150; ++i)
            qDebug() << "filler" << i;
        // Moves past the minute since the first report; otherwise this one would be throttled.
        m_now += 120000;
        ExceptionLogger::logException("RuntimeError", "many", "f", "f.cpp", 1);
        // An absolute count: it includes the report of the previous case.
        QTRY_VERIFY_WITH_TIMEOUT(m_sink.count() == 2, 10000);
        const QJsonArray crumbs = OrvanTest::SinkPeer::jsonBody(m_sink.requests().last()).value("breadcrumbs").toArray();
        QCOMPARE(crumbs.size(), 100);
        // The logger's own line takes one of the 100 places, leaving 99 for the fillers: 51 to
        // 149.
        QCOMPARE(crumbs.first().toObject().value("message").toString(), QStringLiteral("filler 51"));
    }

    void throttleOnePerMinute()
    {
        LogCapture log;
        const int before = m_sink.count();
        m_now += 60000; // exactly a minute after the last report: dropped
        ExceptionLogger::logException("RuntimeError", "second", "f", "f.cpp", 1);
        QCOMPARE(log.count("Exception throttled"), 1);
        m_now += 1; // 60001 ms after the last sent one
        // From a worker: decided there, posted by the GUI thread.
        QThread *worker = QThread::create([] { ExceptionLogger::logException("InvalidIndex", "third", "f", "f.cpp", 2); });
        worker->start();
        // Blocks the GUI thread, so logException must return on the worker without waiting for the
        // post. m_now stays unchanged until the worker has ended.
        QVERIFY(worker->wait(5000));
        delete worker;
        QTRY_COMPARE_WITH_TIMEOUT(m_sink.count(), before + 1, 10000);
        // Finding "third" here, with one new request, shows that "second" was dropped and not held
        // back for later.
        QCOMPARE(OrvanTest::SinkPeer::jsonBody(m_sink.requests().last())
                         .value("exception").toArray().first().toObject().value("value").toString(),
                 QStringLiteral("third"));
        QTRY_VERIFY(log.contains("Response:"));
        // A clock gone backwards is within the minute too.
        m_now -= 5000;
        // The last report went out at 1700000180001 and the clock now reads 1700000175001: a
        // difference of -5000 ms, not above 60000.
        QVERIFY(!ExceptionLogger::instance()->shouldSend());
    }
};

ORVAN_TEST_MAIN(tst_ExceptionLogger)
#include "tst_exceptionlogger.moc"
