#include "common/orvantest.h"
#include "net/downloader.h"

#include "src/contentfixture.h"
#include "src/downloadfixture.h"
#include "src/logcapture.h"

#include "orvan_launcher/launcher.pb.h"

#include <QScopeGuard>
#include <QSignalSpy>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTcpServer>
#include <QTcpSocket>

// Single downloads against the loopback content server: error codes, the
// token and the password kept out of logs and errors, bodies that are cut,
// coded, endless or slow, redirects, the order of request headers, replies
// kept apart, the time-out and an untrusted certificate.
class TestDownloader : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    FaultyContentServer m_server{ m_dir.filePath("root") };
    FaultyContentServer m_tls{ m_dir.filePath("root") };
    // TLS with a certificate the test trusts.
    FaultyContentServer m_trusted{ m_dir.filePath("root") };
    const QByteArray m_data = QByteArray(200000, 'd') + "end";
    // Answers every request with "ok" and keeps the header lines of the
    // last one as they came over the wire, in their order.
    QTcpServer m_raw;
    QStringList m_rawHeaders;

    // The transfer time-out of 1 s is what the silence rows measure
    // against, the answer time-out of 5 s what the endless heads do (a TLS
    // handshake on a busy machine under the sanitizers may take longer
    // than 1 s).
    static void useEdition(int transferTimeoutMs)
    {
        ContentFixture::useLoopbackEdition({ { "downloadTransferTimeoutMs", transferTimeoutMs },
                                             { "downloadAnswerTimeoutMs", qMax(transferTimeoutMs, 5000) },
                                             { "downloadMaxBodyBytes", 1 << 20 },
                                             { "downloadMinimumSpeedWindowMs", 1000 } });
    }

    // Runs the downloader to its end; false unless finished came once.
    static bool run(Downloader &downloader)
    {
        return runToEnd(&downloader, &Task::finished, [&] { downloader.go(); });
    }

private slots:
    void initTestCase()
    {
        useEdition(1000);
        OrvanTest::writeFile(m_dir.filePath("root/files/a.bin"), m_data);
        OrvanTest::writeFile(m_dir.filePath("root/files/b.bin"), "bee");
        QVERIFY(m_server.start());
        const QStringList tls = untrustedCertificateArguments(m_dir.path());
        QVERIFY(!tls.isEmpty());
        QVERIFY(m_tls.start(tls));
        QDir().mkpath(m_dir.filePath("trusted"));
        const QStringList trusted = untrustedCertificateArguments(m_dir.filePath("trusted"));
        QVERIFY(!trusted.isEmpty());
        QVERIFY(m_trusted.start(trusted));
        QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
        configuration.addCaCertificates(QSslCertificate::fromPath(m_dir.filePath("trusted/untrusted.pem")));
        QSslConfiguration::setDefaultConfiguration(configuration);

        QVERIFY(m_raw.listen(QHostAddress::LocalHost));
        connect(&m_raw, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = m_raw.nextPendingConnection()) {
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    QByteArray request = socket->property("request").toByteArray() + socket->readAll();
                    socket->setProperty("request", request);
                    const int end = request.indexOf("\r\n\r\n");
                    if (end < 0)
                        return;
                    m_rawHeaders = QString::fromLatin1(request.left(end)).split(QStringLiteral("\r\n")).mid(1);
                    socket->write("HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok");
                    socket->disconnectFromHost();
                });
            }
        });
    }

    void init()
    {
        m_server.setFaults({});
        m_trusted.setFaults({});
    }

    void outcome_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QJsonObject>("faults");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("debugLine");
        const auto fault = [](const QJsonObject &f) { return QJsonObject{ { "/files/a.bin", f } }; };
        QTest::newRow("ok") << "/files/a.bin" << QJsonObject() << 0 << "Successfully downloaded";
        QTest::newRow("gzip") << "/files/a.bin" << fault({ { "mode", "gzip" } }) << 0
                              << "Successfully downloaded";
        // Half of the coded bytes: whatever of the file they decode to is
        // not the file.
        QTest::newRow("gzip cut short") << "/files/a.bin" << fault({ { "mode", "gzipcut" } }) << 1
                                        << "Unknown Error";
        // 8 MiB from a few kilobytes, beyond the 1 MiB limit of the test.
        QTest::newRow("gzip bomb") << "/files/a.bin" << fault({ { "mode", "gzipbomb" } }) << 1
                                   << "the body is larger than 1048576 bytes";
        QTest::newRow("endless body") << "/files/a.bin" << fault({ { "mode", "endless" } }) << 1
                                      << "the body is larger than 1048576 bytes";
        // A byte every 100 ms never trips the silence time-out of 1 s.
        QTest::newRow("trickle") << "/files/a.bin" << fault({ { "mode", "trickle" }, { "ms", 100 } }) << 1
                                 << "bytes a second arrived over";
        // The same under a challenge nobody answers: its body is the
        // answer's from its first byte, under the same rule.
        QTest::newRow("trickle, 401") << "/files/a.bin"
                                      << fault({ { "mode", "trickle" }, { "ms", 100 }, { "code", 401 } }) << 1
                                      << "bytes a second arrived over";
        // Header lines, or interim answers, every 100 ms: never silent,
        // never the final answer.
        QTest::newRow("head never ends") << "/files/a.bin" << fault({ { "mode", "slowhead" }, { "ms", 100 } })
                                         << 1 << "no answer came within 5000 ms";
        QTest::newRow("102 after 102") << "/files/a.bin" << fault({ { "mode", "processing" }, { "ms", 100 } })
                                       << 1 << "no answer came within 5000 ms";
        QTest::newRow("404") << "/files/missing" << QJsonObject() << 2 << "Content Not Found Error";
        QTest::newRow("401") << "/auth/files/b.bin" << QJsonObject() << 9 << "Content Access Denied Error";
        QTest::newRow("500") << "/files/b.bin"
                             << QJsonObject{ { "/files/b.bin", QJsonObject{ { "mode", "status" }, { "code", 500 } } } }
                             << 1 << "Unknown Error:  500";
        QTest::newRow("refused") << "refused" << QJsonObject() << 1 << "Unknown Error";
        QTest::newRow("cut short") << "/files/a.bin"
                                   << QJsonObject{ { "/files/a.bin", QJsonObject{ { "mode", "cut" } } } } << 1
                                   << "Unknown Error:";
        QTest::newRow("stalled: time-out") << "/files/a.bin"
                                           << QJsonObject{ { "/files/a.bin", QJsonObject{ { "mode", "hold" } } } } << 1
                                           << "Unknown Error:";
    }

    void outcome()
    {
        QFETCH(QString, path);
        QFETCH(QJsonObject, faults);
        QFETCH(int, code);
        QFETCH(QString, debugLine);
        m_server.setFaults(faults);
        // The protected index carries the user's token in its query.
        const QString query = "?server=sol&token=SECRET-TOKEN&deviceId=DEVICE";
        QUrl url = path == "refused" ? QUrl("http://127.0.0.1:1/files/a.bin" + query)
                                     : QUrl(m_server.url(path).toString() + query);
        // So may its user info, for a server behind a password.
        url.setUserInfo("alice:s3cretPW");
        LogCapture log;
        Downloader downloader(url);
        QVERIFY(run(downloader));

        QCOMPARE(downloader.errorCode(), code);
        QCOMPARE(downloader.getContents(), code == 0 ? m_data : QByteArray());
        QVERIFY(log.contains(debugLine));
        if (code != 0) {
            QVERIFY(!downloader.errorString().isEmpty());
            QVERIFY(log.contains("Downloader for"));
        }
        const QString logged = log.lines().join('\n');
        for (const char *secret : { "SECRET", "DEVICE", "alice", "s3cretPW" }) {
            QVERIFY2(!downloader.errorString().contains(QLatin1String(secret)), qPrintable(downloader.errorString()));
            QVERIFY2(!logged.contains(QLatin1String(secret)), secret);
        }
    }

    void redirects_data()
    {
        QTest::addColumn<QUrl>("url");
        QTest::addColumn<QByteArray>("contents");
        QTest::newRow("ten hops") << m_server.url("/hops/10/files/b.bin") << QByteArray("bee");
        QTest::newRow("eleven hops") << m_server.url("/hops/11/files/b.bin") << QByteArray();
        QTest::newRow("loop") << m_server.url("/loop/a") << QByteArray();
        QTest::newRow("relative") << m_server.url("/redirect-relative?to=files/b.bin") << QByteArray("bee");
        QTest::newRow("https to https") << m_trusted.url("/redirect?to=/files/b.bin") << QByteArray("bee");
        QTest::newRow("https to http")
                << QUrl(m_trusted.url("/redirect-to").toString() + "?url="
                        + m_server.url("/files/b.bin").toString())
                << QByteArray();
        // A 3xx that names no target is no success, body or not.
        QTest::newRow("302 with a body") << m_server.url("/files/moved") << QByteArray();
    }

    void redirects()
    {
        QFETCH(QUrl, url);
        QFETCH(QByteArray, contents);
        m_server.setFaults({ { "/files/moved", QJsonObject{ { "mode", "status" }, { "code", 302 } } } });
        // No row waits on the silence time-out; two TLS handshakes on a busy
        // machine under the sanitizers may take longer than its 1 s.
        useEdition(30000);
        const auto restore = qScopeGuard([] { useEdition(1000); });
        Downloader downloader(url);
        QVERIFY(run(downloader));
        QCOMPARE(downloader.errorCode(), contents.isEmpty() ? 1 : 0);
        QCOMPARE(downloader.getContents(), contents);
        if (contents.isEmpty())
            QVERIFY(!downloader.errorString().isEmpty());
    }

    // Request headers leave in the order they were set, a header set again
    // in its first place.
    void headerOrder_data()
    {
        QTest::addColumn<QStringList>("set");
        QTest::addColumn<QStringList>("sent");
        const QStringList versionCheck{ "Launcher-Version: 2430257", "Launcher-Tier: release",
                                        "Machine-Hash: 00112233445566778899aabbccddeeff" };
        QTest::newRow("version check") << versionCheck << versionCheck;
        QTest::newRow("set again")
                << QStringList{ "Machine-Hash: a", "Launcher-Version: 1", "machine-hash: b" }
                << QStringList{ "machine-hash: b", "Launcher-Version: 1" };
    }

    void headerOrder()
    {
        QFETCH(QStringList, set);
        QFETCH(QStringList, sent);
        Downloader downloader(QUrl(QStringLiteral("http://127.0.0.1:%1/version.json").arg(m_raw.serverPort())));
        QStringList names;
        for (const QString &line : qAsConst(set)) {
            const QString name = line.section(QStringLiteral(": "), 0, 0);
            downloader.setHeader(name, line.section(QStringLiteral(": "), 1));
            names.append(name.toLower());
        }
        m_rawHeaders.clear();
        QVERIFY(run(downloader));
        QCOMPARE(downloader.getContents(), QByteArray("ok"));
        QStringList ours;
        for (const QString &line : qAsConst(m_rawHeaders)) {
            if (names.contains(line.section(QLatin1Char(':'), 0, 0).toLower()))
                ours.append(line);
        }
        QCOMPARE(ours, sent);
    }

    void progress()
    {
        Downloader downloader(m_server.url("/files/a.bin"));
        QSignalSpy progress(&downloader, &Downloader::progressUpdate);
        QVERIFY(run(downloader));
        QVERIFY(!progress.isEmpty());
        QCOMPARE(progress.last().at(0).toFloat(), 1.0f);
        QCOMPARE(progress.last().at(1).toString(), QString());
        for (const QList<QVariant> &report : progress)
            QVERIFY(report.at(0).toFloat() >= 0 && report.at(0).toFloat() <= 1);
    }

    // The manager is shared: each downloader takes its own reply only.
    void repliesKeptApart()
    {
        m_server.setFaults({ { "/files/a.bin", QJsonObject{ { "mode", "delay" }, { "ms", 400 } } } });
        Downloader slow(m_server.url("/files/a.bin"));
        Downloader fast(m_server.url("/files/b.bin"));
        QSignalSpy slowDone(&slow, &Task::finished);
        QSignalSpy fastDone(&fast, &Task::finished);
        slow.go();
        fast.go();
        QVERIFY(fastDone.wait(10000));
        QCOMPARE(slowDone.size(), 0);
        QCOMPARE(fast.getContents(), QByteArray("bee"));
        // Stopping is not possible: the download goes on.
        slow.cancel();
        slow.pause();
        slow.resume();
        QVERIFY(slowDone.wait(10000));
        QTest::qWait(50);
        QCOMPARE(slowDone.size(), 1);
        QCOMPARE(fastDone.size(), 1);
        QCOMPARE(slow.getContents(), m_data);
        QCOMPARE(slow.errorCode(), 0);
    }

    void untrustedCertificate()
    {
        EventLogger::instance()->takeQueuedEvents();
        // Before the errors are told, the engine looks at the certificate
        // on a connection of its own: under the sanitizers, on a busy
        // machine, longer than the answer time-out of the other tests.
        useEdition(30000);
        const auto restore = qScopeGuard([] { useEdition(1000); });
        LogCapture log;
        Downloader downloader(QUrl(m_tls.url("/files/b.bin").toString() + "?token=SECRET"));
        QVERIFY(run(downloader));
        QCOMPARE(downloader.errorCode(), 1);
        QVERIFY(downloader.getContents().isEmpty());
        QVERIFY(log.contains("got ssl errors:"));
        QVERIFY(log.contains("-----BEGIN CERTIFICATE-----"));
        QVERIFY(log.contains("DNS lookup for \"127.0.0.1\" returns"));
        QVERIFY(!log.lines().join('\n').contains("SECRET"));
        const auto events = ContentFixture::takeEvents<orvan_launcher::CertificateErrorOccurred>();
        QCOMPARE(events.size(), 1);
        QCOMPARE(QString::fromStdString(events.first().url()), m_tls.url("/files/b.bin").toString());
        QVERIFY(!events.first().user_prompted());
        QVERIFY(!events.first().user_ignored());
    }
};

ORVAN_TEST_MAIN(TestDownloader)
#include "tst_downloader.moc"
