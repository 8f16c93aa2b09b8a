/*
 * Checks two behaviours of the analytics logger through its shared instance. The session id has to
 * be 32 lowercase hex digits that stay the same between calls. A reply that ended without an HTTP
 * status has to be logged with status 0 and warned about exactly once.
 */
#include "common/orvantest.h"
#include "src/logcapture.h"

#include "telemetry/googleanalyticseventlogger.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QTcpServer>

class tst_GoogleAnalytics : public QObject
{
    Q_OBJECT

private slots:
    void sessionIdFixedForTheRun()
    {
        const QString id = GoogleAnalyticsEventLogger::instance()->sessionId();
        QVERIFY(QRegularExpression("^[0-9a-f]{32}$").match(id).hasMatch());
        QCOMPARE(GoogleAnalyticsEventLogger::instance()->sessionId(), id);
        // Another run (another moment) gets another identifier.
        QTest::qWait(5);
        // A separate object is built 5 ms later, so a constant id would fail here.
        GoogleAnalyticsEventLogger other;
        QVERIFY(other.sessionId() != id);
    }

    void replyWithoutStatusIsAFailure()
    {
        // Nothing listens: no status at all.
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost));
        const quint16 port = probe.serverPort();
        // Closing gives up the port the system just assigned, so the request below is refused
        // instead of answered.
        probe.close();
        QNetworkAccessManager manager;
        QNetworkReply *reply = manager.get(QNetworkRequest(QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(port))));
        QTRY_VERIFY(reply->isFinished());
        LogCapture log;
        GoogleAnalyticsEventLogger::instance()->checkReply(reply);
        QVERIFY(log.contains("GA StatusCode:  0"));
        QCOMPARE(log.countOfType(QtWarningMsg, "Sending data to GA failed. StatusCode:  0  Error: "), 1);
    }
};

ORVAN_TEST_MAIN(tst_GoogleAnalytics)
#include "tst_googleanalytics.moc"
