#include "common/orvantest.h"
#include "src/logcapture.h"

#include "core/editionconfig.h"
#include "telemetry/eventlogger.h"

#include <google/protobuf/message.h>
#include <grpc/grpc.h>

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcessEnvironment>
#include <QTcpServer>
#include <QThread>

// The sender with no gateway to reach: the shutdown bound ends it.
class tst_EventShutdown : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // A loopback port that refuses: taken, then given up.
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost));
        const quint16 port = probe.serverPort();
        probe.close();
        const QString edition = QDir::temp().filePath(QStringLiteral("edition.json"));
        OrvanTest::writeFile(edition, QJsonDocument(QJsonObject{
                                                            { "telemetryGatewayHost",
                                                              QStringLiteral("127.0.0.1:%1").arg(port) },
                                                            { "telemetryShutdownTimeoutMs", 3000 },
                                                    })
                                              .toJson());
        qputenv("ORVAN_EDITION_CONFIG", QFile::encodeName(edition));
        EditionConfig::reload();
    }

    void noShutdownNoWait()
    {
        LogCapture log;
        EventLogger *logger = EventLogger::instance();
        QElapsedTimer timer;
        timer.start();
        logger->waitForFinished();
        // Without a shutdown there is nothing to wait for: well inside the
        // 3000 ms bound a shutdown would wait at most.
        QVERIFY(timer.elapsed() < 3000);
        QVERIFY(log.contains(QStringLiteral("EventLogger has not started shutdown, therefore not waiting for it.")));
    }

    void unreachableGatewayEndsAtTheBound()
    {
        LogCapture log;
        EventLogger *logger = EventLogger::instance();
        logger->notificationDisplayed(9);
        QTRY_VERIFY_WITH_TIMEOUT(log.contains(QStringLiteral("Channel state:")), 10000);
        logger->launcherShutdown(0, 0, 0, UserList());
        QElapsedTimer timer;
        timer.start();
        logger->waitForFinished();
        const qint64 waited = timer.elapsed();
        QVERIFY2(waited >= 2500 && waited < 8000, QByteArray::number(waited));
        QVERIFY(log.contains(QStringLiteral("Shutdown timer started")));
        QVERIFY(log.contains(QStringLiteral("Waiting for event logger to finish")));
        QVERIFY(log.contains(QStringLiteral("Aborting channel state check")));
        QVERIFY(log.contains(QStringLiteral("Setup failed")));
        QVERIFY(log.contains(QStringLiteral("EventLogger no longer running. Waited")));
        // Nothing was sent: both events are still queued, oldest first.
        const QList<EventLogger::EventQueueEntry> left = logger->takeQueuedEvents();
        QCOMPARE(left.size(), 2);
        QCOMPARE(left.at(0).message->GetTypeName(), std::string("orvan_launcher.NotificationDisplayed"));
        QCOMPARE(left.at(1).message->GetTypeName(), std::string("orvan_launcher.Shutdown"));

        // A second wait finds the sender ended.
        LogCapture again;
        logger->waitForFinished();
        QVERIFY(again.contains(QStringLiteral("EventLogger no longer running. No waiting required")));
    }

    // A program that ends while its sender connects: gRPC goes on with the
    // channel on its own threads (with OpenSSL) after the sender has let go,
    // so the exit must wait for gRPC to end before the exit handlers free
    // OpenSSL under those threads.
    void exitWaitsForGrpcToEnd()
    {
        const OrvanTest::ProgramRun run = OrvanTest::runProgram(
                OrvanTest::binaryPath(QStringLiteral("tests/src/telemetryexitfixture")), {},
                QProcessEnvironment::systemEnvironment(), 240000, OrvanTest::Channels::Separate);
        QVERIFY2(run.output.contains(QStringLiteral("GRPC DOWN")), qPrintable(run.output + run.errors));
        QCOMPARE(run.exitCode, 0);
    }
};

// As ORVAN_TEST_MAIN, but the exit waits for gRPC to end. The logger's own
// exit wait is bounded by the shutdown bound, and this program sets the
// short one the unreachable gateway needs: under a loaded sanitizer run
// gRPC takes longer than that to end its channel, and the exit handlers
// would free OpenSSL under its threads.
int main(int argc, char *argv[])
{
    OrvanTest::Sandbox sandbox;
    int result = 0;
    {
        QCoreApplication app(argc, argv);
        app.setAttribute(Qt::AA_Use96Dpi, true);
        tst_EventShutdown tc;
        QTEST_SET_MAIN_SOURCE_PATH
        result = ORVAN_TEST_EXEC(tc, argc, argv);
    }
    QElapsedTimer waited;
    waited.start();
    while (grpc_is_initialized() && waited.elapsed() < 240000)
        QThread::msleep(10);
    return result;
}
#include "tst_eventshutdown.moc"
