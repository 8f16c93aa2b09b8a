#include "common/orvantest.h"
#include "src/gatewaypeer.h"
#include "src/logcapture.h"

#include "core/editionconfig.h"
#include "core/settings.h"
#include "telemetry/eventlogger.h"

#include "registry/registry.h"

#include <grpcpp/support/status.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <QUuid>

namespace {
const char journey[] = "{6f1c2a9e-8d47-4b53-a0e1-3c5d7f9b2e14}";
const char prefix[] = "type.test.example";

QString urlOf(const GatewayPeer::Envelope &envelope)
{
    orvan_launcher::FileUpdateFailed failed;
    if (!envelope.event.payload().UnpackTo(&failed))
        return QString();
    return QString::fromStdString(failed.url()).left(2);
}
} // namespace

// The sender against the test gateway: one process, one sender, so the
// cases build on each other in order.
class tst_EventStream : public QObject
{
    Q_OBJECT

private:
    GatewayPeer m_peer;
    LogCapture *m_log = nullptr;

    QList<GatewayPeer::Envelope> envelopesOfStream(int stream) const
    {
        QList<GatewayPeer::Envelope> found;
        for (const auto &envelope : m_peer.envelopes()) {
            if (envelope.stream == stream)
                found.append(envelope);
        }
        return found;
    }

    // Sends a command to the gateway and waits for its answer.
    bool command(const QByteArray &line)
    {
        const int answered = m_peer.lines().count(QStringLiteral("OK"));
        m_peer.command(line);
        return QTest::qWaitFor([&] { return m_peer.lines().count(QStringLiteral("OK")) > answered; }, 10000);
    }

    // The status code a stream ended with, -1 while it has not.
    int endOf(int stream) const
    {
        const QString ended = QStringLiteral("ENDED %1 ").arg(stream);
        for (const QString &line : m_peer.lines()) {
            if (line.startsWith(ended))
                return line.mid(ended.size()).toInt();
        }
        return -1;
    }

    // The events, by the start of their URL, that reached the gateway on
    // streams it answered OK, in the order it read them.
    QStringList accepted(const QString &start) const
    {
        QStringList found;
        for (const auto &envelope : m_peer.envelopes()) {
            const QString url = urlOf(envelope);
            if (url.startsWith(start) && endOf(envelope.stream) == 0)
                found.append(url);
        }
        return found;
    }

    // The number of the first event whose write failed, from the log.
    int failedEvent() const
    {
        const QString failed = QStringLiteral("Publishing failed orvan_launcher.FileUpdateFailed : error_code: 3 url: \"e");
        for (const QString &line : m_log->lines()) {
            if (line.startsWith(failed))
                return line.mid(failed.size(), 1).toInt();
        }
        return 0;
    }

private slots:
    void initTestCase()
    {
        const QString folder = QDir::tempPath();
        QVERIFY(makeTrustedCertificate(folder));
        QVERIFY(m_peer.start(folder));
        // The first run after an installation that recorded its journey, on
        // a machine whose operating-system identifier is unknown.
        QVERIFY(Platform::Registry::setValue(QStringLiteral("HKEY_CURRENT_USER\\Software\\Telvar\\Orvan"),
                                             QStringLiteral("InstallerJourneyId"), QString::fromLatin1(journey)));
        const QString cryptography = QStringLiteral("HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Cryptography");
        Platform::Registry::contains(cryptography, QStringLiteral("MachineGuid"));
        Platform::Registry::removeValue(cryptography, QStringLiteral("MachineGuid"));

        const QString edition = folder + "/edition.json";
        OrvanTest::writeFile(edition, QJsonDocument(QJsonObject{
                                                            { "telemetryGatewayHost",
                                                              QStringLiteral("127.0.0.1:%1").arg(m_peer.port()) },
                                                            { "telemetryTypeUrlPrefix", prefix },
                                                            { "telemetryPollIntervalMs", 200 },
                                                    })
                                              .toJson());
        qputenv("ORVAN_EDITION_CONFIG", QFile::encodeName(edition));
        EditionConfig::reload();
        m_log = new LogCapture;
    }

    void cleanupTestCase()
    {
        delete m_log;
        m_peer.stop();
    }

    void firstRunSendsInstalledThenStarted()
    {
        EventLogger *logger = EventLogger::instance();
        logger->launcherInstalled(QDateTime::currentSecsSinceEpoch());
        logger->launcherStarted(QDateTime::currentDateTime(), false);
        QTRY_COMPARE_WITH_TIMEOUT(m_peer.envelopes().size(), 2, 20000);

        const auto &envelopes = m_peer.envelopes();
        QCOMPARE(envelopes.at(0).event.payload().type_url(), std::string(prefix) + "/orvan_launcher.Installed");
        QCOMPARE(envelopes.at(1).event.payload().type_url(), std::string(prefix) + "/orvan_launcher.Started");
        const QByteArray journeyBytes = QUuid(QString::fromLatin1(journey)).toRfc4122();
        for (const auto &envelope : envelopes) {
            const orvan_launcher::Event &event = envelope.event;
            QCOMPARE(event.application().version(), std::string("2430257"));
            QCOMPARE(int(event.application().locale()), 1);
            QCOMPARE(int(event.application().build_tag()), 0);
            QCOMPARE(event.md5_session(), envelopes.at(0).event.md5_session());
            QCOMPARE(event.md5_session().size(), size_t(16));
            QCOMPARE(QByteArray::fromStdString(event.journey()), journeyBytes);
            // "Unknown" operating-system identifier: no field 5 at all.
            QVERIFY(event.operatingsystemuuid().empty());
            QCOMPARE(event.SerializeAsString(), envelope.bytes);
            QVERIFY(event.timestamp().seconds() > 0);
        }
        orvan_launcher::Started started;
        QVERIFY(envelopes.at(1).event.payload().UnpackTo(&started));
        QVERIFY(started.no_installer_provider());
        QVERIFY(started.has_host());
        QVERIFY(started.has_system_information());
        // One header, the empty ticket of a channel made before sign-in.
        QVERIFY(m_peer.lines().contains(QStringLiteral("STREAM 1 1 -")));
        QVERIFY(m_log->contains(QStringLiteral("Channel ready. Setup duration:")));
        QVERIFY(m_log->contains(QStringLiteral("Publishing succeeded orvan_launcher.Started :")));
    }

    void brokenStreamResendsTheRestBehindNewEvents()
    {
        // A new ticket reaches the gateway only through the next channel.
        EventLogger::instance()->setAuthenticationToken(QStringLiteral("ticket-1"));
        QVERIFY(command("break 2 800"));

        // Large enough that the gateway's small windows hold the writes after
        // the one in progress back until the stream breaks.
        const QString padding(1500000, QLatin1Char('x'));
        EventLogger *logger = EventLogger::instance();
        QList<google::protobuf::Message *> batch;
        for (int i = 1; i <= 5; ++i) {
            auto *event = new orvan_launcher::FileUpdateFailed;
            event->set_error_code(3);
            event->set_url(QString(QStringLiteral("e%1").arg(i) + padding).toStdString());
            batch.append(event);
        }
        logger->queueAllocatedEvents(batch);
        QTRY_VERIFY_WITH_TIMEOUT(m_peer.hasLine(QStringLiteral("BREAKING 2")), 20000);
        logger->fileUpdateFailed(3, false, QStringLiteral("e6"), 2, 1.0f);
        // The gateway's transport admits the whole of the message in
        // progress when the stream breaks; the first write after that fails.
        QTRY_VERIFY_WITH_TIMEOUT(failedEvent() > 0, 20000);
        QVERIFY(failedEvent() >= 3);
        // The broken stream's status sends the whole batch again, behind the
        // event queued meanwhile: what the gateway read of it, it refused.
        const QStringList expectedNext{ "e6", "e1", "e2", "e3", "e4", "e5" };
        QTRY_COMPARE_WITH_TIMEOUT(envelopesOfStream(3).size(), expectedNext.size(), 30000);
        QTRY_COMPARE_WITH_TIMEOUT(endOf(3), 0, 20000);
        QCOMPARE(endOf(2), int(grpc::StatusCode::ABORTED));

        QStringList broken, next;
        for (const auto &envelope : envelopesOfStream(2))
            broken.append(urlOf(envelope));
        for (const auto &envelope : envelopesOfStream(3))
            next.append(urlOf(envelope));
        QCOMPARE(broken, (QStringList{ "e1", "e2" }));
        QCOMPARE(next, expectedNext);
        QTRY_COMPARE(m_log->count(QStringLiteral("Publishing succeeded orvan_launcher.FileUpdateFailed : error_code: 3 url: \"e1")), 1);
        QVERIFY(m_log->contains(QStringLiteral("Publishing failed orvan_launcher.FileUpdateFailed :")));
        QVERIFY(m_log->contains(QStringLiteral("Stub orphaned")));
        QVERIFY(m_log->contains(QStringLiteral("Channel orphaned")));
        QVERIFY(!m_log->contains(QStringLiteral("Authentication token is changing")));
        EventLogger::instance()->setAuthenticationToken(QStringLiteral("ticket-1"));
        QVERIFY(!m_log->contains(QStringLiteral("Authentication token is changing")));
        EventLogger::instance()->setAuthenticationToken(QStringLiteral("ticket-2"));
        QCOMPARE(m_log->count(QStringLiteral("Authentication token is changing")), 1);
        QVERIFY(m_peer.lines().contains(QStringLiteral("STREAM 2 1 -")));
        QVERIFY(m_peer.lines().contains(QStringLiteral("STREAM 3 1 %1").arg(QString::fromLatin1(QByteArray("ticket-1").toHex()))));
    }

    // Small events: the transport takes all of them before the gateway has
    // read the second, so every write succeeds; only the stream's status
    // tells that the gateway did not take them.
    void failedStreamIsSentAgain_data()
    {
        QTest::addColumn<QByteArray>("fault");
        QTest::addColumn<QString>("start");
        QTest::addColumn<int>("status");
        QTest::newRow("broken after two") << QByteArray("break 2 0") << "b" << int(grpc::StatusCode::ABORTED);
        QTest::newRow("refused at the end") << QByteArray("status 14") << "s" << int(grpc::StatusCode::UNAVAILABLE);
    }

    void failedStreamIsSentAgain()
    {
        QFETCH(QByteArray, fault);
        QFETCH(QString, start);
        QFETCH(int, status);
        const int logged = m_log->lines().size();
        QVERIFY(command(fault));
        QList<google::protobuf::Message *> batch;
        QStringList urls;
        for (int i = 1; i <= 5; ++i) {
            auto *event = new orvan_launcher::FileUpdateFailed;
            event->set_error_code(4);
            urls.append(start + QString::number(i));
            event->set_url(urls.last().toStdString());
            batch.append(event);
        }
        EventLogger::instance()->queueAllocatedEvents(batch);

        // Each arrives once on a stream the gateway accepted, the batch in order.
        QTRY_COMPARE_WITH_TIMEOUT(accepted(start), urls, 30000);
        int first = 0;
        for (const auto &envelope : m_peer.envelopes()) {
            if (urlOf(envelope) == urls.first()) {
                first = envelope.stream;
                break;
            }
        }
        QCOMPARE(endOf(first), status);
        // Counted as published only once the accepting stream has ended.
        const auto publishedOnce = [&] {
            const QStringList lines = m_log->lines().mid(logged);
            int failedAt = 0;
            while (failedAt < lines.size()
                   && !lines.at(failedAt).startsWith(QStringLiteral("Stream ended with status %1 ").arg(status)))
                ++failedAt;
            for (const QString &url : qAsConst(urls)) {
                const QString published = QStringLiteral("Publishing succeeded orvan_launcher.FileUpdateFailed : error_code: 4 url: \"%1\"").arg(url);
                if (lines.count(published) != 1 || lines.indexOf(published) < failedAt)
                    return false;
            }
            return true;
        };
        QTRY_VERIFY_WITH_TIMEOUT(publishedOnce(), 10000);
    }

    void shutdownDrainsAndEnds()
    {
        EventLogger *logger = EventLogger::instance();
        const int before = m_peer.envelopes().size();
        logger->launcherShutdown(1, 2, 60, UserList{ { { "solvane", { 1, 2 } } }, { { "ambrel", { 3 } } } });
        QElapsedTimer waited;
        waited.start();
        logger->waitForFinished();
        QVERIFY(waited.elapsed() < 15000);
        QVERIFY(m_log->contains(QStringLiteral("Event Queue empty, shutting down")));
        // Handed to the transport before the sender ended.
        QTRY_COMPARE(m_peer.envelopes().size(), before + 1);
        orvan_launcher::Shutdown shutdown;
        QVERIFY(m_peer.envelopes().last().event.payload().UnpackTo(&shutdown));
        QCOMPARE(shutdown.clients_running(), 1);
        QCOMPARE(shutdown.clients_started(), 2);
        QCOMPARE(shutdown.pinned_users_size(), 1);
        QCOMPARE(shutdown.pinned_users(0).user_ids_size(), 2);
        QCOMPARE(shutdown.not_pinned_users(0).server(), std::string("ambrel"));
        // Ended for good: later events stay queued.
        logger->loginCancelled();
        QTest::qWait(500);
        QCOMPARE(m_peer.envelopes().size(), before + 1);
    }
};

ORVAN_TEST_MAIN(tst_EventStream)
#include "tst_eventstream.moc"
