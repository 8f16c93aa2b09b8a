/*
 * Shows that an event raised while the telemetry gateway is unreachable is kept and delivered once
 * the gateway starts. The test finds a free loopback port, points the edition settings at it,
 * raises an event, waits until the log shows repeated polling, and only then starts the peer on
 * that port.
 */
#include "common/orvantest.h"
#include "src/gatewaypeer.h"
#include "src/logcapture.h"

#include "core/editionconfig.h"
#include "telemetry/eventlogger.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpServer>

// A gateway that comes up only after the first event was queued: the
// sender keeps polling the channel and sends once it is ready.
class tst_EventLate : public QObject
{
    Q_OBJECT

private slots:
    void sendsOnceTheGatewayComesUp()
    {
        const QString folder = QDir::tempPath();
        QVERIFY(makeTrustedCertificate(folder));
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost));
        const quint16 port = probe.serverPort();
        // Only the number is kept. With the probe closed, connections are refused until the peer
        // takes the port over.
        probe.close();
        const QString edition = folder + "/edition.json";
        OrvanTest::writeFile(edition, QJsonDocument(QJsonObject{
                                                            { "telemetryGatewayHost",
                                                              QStringLiteral("127.0.0.1:%1").arg(port) },
                                                            { "telemetryPollIntervalMs", 200 },
                                                    })
                                              .toJson());
        qputenv("ORVAN_EDITION_CONFIG", QFile::encodeName(edition));
        EditionConfig::reload();

        LogCapture log;
        EventLogger::instance()->errorPageDisplayed(7);
        // Three state lines, polled every 200 ms, show that the sender goes on trying after its
        // first failure.
        QTRY_VERIFY_WITH_TIMEOUT(log.count(QStringLiteral("Channel state:")) >= 3, 10000);
        QVERIFY(!log.contains(QStringLiteral("Channel ready.")));

        GatewayPeer peer;
        QVERIFY(peer.start(folder, { "--port", QString::number(port) }));
        // Exactly one envelope: the polling in between must not have multiplied the event.
        QTRY_COMPARE_WITH_TIMEOUT(peer.envelopes().size(), 1, 30000);
        orvan_launcher::ErrorPageDisplayed page;
        // UnpackTo() fails if the payload holds another message type, so this checks the type
        // before the code is read.
        QVERIFY(peer.envelopes().first().event.payload().UnpackTo(&page));
        QCOMPARE(page.error_code(), 7u);
        QVERIFY(log.contains(QStringLiteral("Channel ready. Setup duration:")));
    }
};

ORVAN_TEST_MAIN(tst_EventLate)
#include "tst_eventlate.moc"
