/*
 * Runs a SocketHandler on a loopback port and talks to it with real WebSocket clients in the same
 * thread. A slot takes a port from freePort, starts the handler, connects through open and watches
 * textMessageReceived with a spy. Both ends need the event loop, so waits use qWaitFor or the QTRY
 * macros, which keep it running. The origin test also rewrites the edition config file, which the
 * handler's accepted web host comes from, and puts it back afterwards.
 */
#include "common/orvantest.h"
#include "src/logcapture.h"

#include "core/editionconfig.h"
#include "web/sockethandler.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QWebSocket>

#include <memory>

class tst_SocketHandler : public QObject
{
    Q_OBJECT

private:
    // Listening on port 0 lets the system choose a free one. The probe closes when it goes out of
    // scope, so the handler can take the port, but nothing reserves it: callers should listen on
    // it soon. Returns 0 if the probe can't listen.
    static quint16 freePort()
    {
        QTcpServer probe;
        if (!probe.listen(QHostAddress::LocalHost, 0))
            return 0;
        return probe.serverPort();
    }
    static QUrl url(quint16 port) { return QUrl(QStringLiteral("ws://127.0.0.1:%1").arg(port)); }

    // Opens a client; true once the handshake is accepted.
    static bool open(QWebSocket &client, quint16 port)
    {
        // The spies exist before the client opens, so no early signal is missed. Watching for
        // disconnect and error as well lets a refused handshake end the wait at once instead of
        // after 10 seconds.
        QSignalSpy connected(&client, &QWebSocket::connected);
        QSignalSpy disconnected(&client, &QWebSocket::disconnected);
        // QWebSocket has a getter and a signal that are both called error; QOverload picks the
        // signal.
        QSignalSpy failed(&client, QOverload<QAbstractSocket::SocketError>::of(&QWebSocket::error));
        client.open(url(port));
        if (!QTest::qWaitFor([&] { return !connected.isEmpty() || !disconnected.isEmpty() || !failed.isEmpty(); }, 10000))
            return false;
        return !connected.isEmpty() && client.state() == QAbstractSocket::ConnectedState;
    }

private slots:
    void initTestCase() { EditionConfig::reload(); }

    void messagesOfAllClientsArriveInOrder()
    {
        const quint16 port = freePort();
        SocketHandler handler;
        // Created before startListening so that it catches the line logged there.
        LogCapture log;
        QVERIFY(handler.startListening(port));
        QVERIFY(log.contains(QStringLiteral("SocketHandler listening on port %1").arg(port)));
        QSignalSpy received(&handler, &SocketHandler::textMessageReceived);

        QWebSocket first;
        QWebSocket second;
        QVERIFY(open(first, port));
        QVERIFY(open(second, port));
        // Beside plain text and JSON there is a character that takes two bytes in UTF-8 and, last,
        // an empty message, which must arrive as a message of its own.
        const QStringList messages{ QStringLiteral("one"), QStringLiteral("{\"cmd\": \"two\"}"),
                                    QString::fromUtf8("dr\xc3\xa9i"), QString() };
        QWebSocket *senders[] = { &first, &second, &first, &second };
        for (int i = 0; i < messages.size(); ++i) {
            senders[i]->sendTextMessage(messages.at(i));
            // Two sockets have no order between them, so each message must arrive before the next
            // is sent. Otherwise the comparison of the whole list could fail by chance.
            QTRY_COMPARE_WITH_TIMEOUT(received.size(), i + 1, 10000);
        }
        QStringList got;
        for (const QList<QVariant> &signal : qAsConst(received))
            got.append(signal.at(0).toString());
        QCOMPARE(got, messages);

        // One client leaving does not disturb the other.
        first.close();
        // Waits until the handler itself has noticed the close, so the next message is surely
        // handled after it.
        QTRY_VERIFY_WITH_TIMEOUT(log.contains(QStringLiteral("socketDisconnected:")), 10000);
        second.sendTextMessage(QStringLiteral("still here"));
        QTRY_COMPARE_WITH_TIMEOUT(received.size(), messages.size() + 1, 10000);
    }

    // The holder keeps its port for the whole slot. The failure must be returned and logged as one
    // warning.
    void portInUseFails()
    {
        QTcpServer holder;
        QVERIFY(holder.listen(QHostAddress::LocalHost, 0));
        SocketHandler handler;
        LogCapture log;
        QVERIFY(!handler.startListening(holder.serverPort()));
        QCOMPARE(log.countOfType(QtWarningMsg, QStringLiteral("SocketHandler failed to listen on port %1")
                                                       .arg(holder.serverPort())),
                 1);
    }

    // The page replaces its handler: the old one is closed, with its
    // clients, before the new one listens.
    void replacedHandlerClosesWithItsClients()
    {
        const quint16 firstPort = freePort();
        auto handler = std::make_unique<SocketHandler>();
        QVERIFY(handler->startListening(firstPort));
        QWebSocket client;
        QVERIFY(open(client, firstPort));
        QSignalSpy clientGone(&client, &QWebSocket::disconnected);

        handler.reset();
        QTRY_COMPARE_WITH_TIMEOUT(clientGone.size(), 1, 10000);
        // A plain TCP connection is tried, so a failure means that nobody listens any more and not
        // that a handshake was refused.
        QTcpSocket probe;
        probe.connectToHost(QHostAddress::LocalHost, firstPort);
        QVERIFY(!probe.waitForConnected(5000));

        const quint16 secondPort = freePort();
        SocketHandler next;
        QVERIFY(next.startListening(secondPort));
        QSignalSpy received(&next, &SocketHandler::textMessageReceived);
        QWebSocket again;
        QVERIFY(open(again, secondPort));
        again.sendTextMessage(QStringLiteral("hello"));
        QTRY_COMPARE_WITH_TIMEOUT(received.size(), 1, 10000);
    }

    // Any site open in the user's browser could reach a loopback port; only
    // local programs (no Origin) and the launcher's own web host may connect:
    // its scheme, host and port.
    void handshakeOrigins_data()
    {
        QTest::addColumn<QString>("webHost");
        QTest::addColumn<QString>("origin");
        QTest::addColumn<bool>("accepted");
        // The host includes a port, which makes the port part of what an origin has to match.
        const QString host = QStringLiteral("127.0.0.1:9");
        QTest::newRow("local program") << host << QString() << true;
        QTest::newRow("launcher web host") << host << "https://" + host << true;
        QTest::newRow("foreign site") << host << "https://evil.example" << false;
        // This origin begins with the whole accepted one, so a comparison of prefixes would let it
        // through.
        QTest::newRow("look-alike") << host << "https://" + host + ".evil.example" << false;
        // Browsers send the word "null" for a page without a usable origin. It must not be taken
        // for a missing header.
        QTest::newRow("null origin") << host << "null" << false;
        QTest::newRow("plain http") << host << "http://" + host << false;
        QTest::newRow("other port") << host << "https://127.0.0.1:10" << false;
        QTest::newRow("local file") << host << "file://" << false;
        QTest::newRow("extension") << host << "chrome-extension://abcdefghijklmnop" << false;
        QTest::newRow("default port") << "localhost" << "https://localhost" << true;
        // 443 is the default port of https, so naming it gives the same origin as leaving it out,
        // while 8443 in the next row is a different one.
        QTest::newRow("default port named") << "localhost" << "https://localhost:443" << true;
        QTest::newRow("port beside the default") << "localhost" << "https://localhost:8443" << false;
        QTest::newRow("http beside the default") << "localhost" << "http://localhost" << false;
    }
    void handshakeOrigins()
    {
        QFETCH(QString, webHost);
        QFETCH(QString, origin);
        QFETCH(bool, accepted);
        const QString edition = qEnvironmentVariable("ORVAN_EDITION_CONFIG");
        const QByteArray before = OrvanTest::readFile(edition);
        // A failed check returns from the slot early, so the file is restored by a guard. The
        // guard is declared before the handler and the client and therefore runs after both are
        // gone.
        const auto restore = qScopeGuard([&] {
            OrvanTest::writeFile(edition, before);
            EditionConfig::reload();
        });
        // Starts from the present content, so that the other settings in the file stay as they
        // are.
        QJsonObject changed = QJsonDocument::fromJson(before).object();
        changed.insert(QStringLiteral("launcherWebHost"), webHost);
        OrvanTest::writeFile(edition, QJsonDocument(changed).toJson());
        // The changed file counts only once it is read again, which has to happen before the
        // handshake.
        EditionConfig::reload();

        const quint16 port = freePort();
        SocketHandler handler;
        QVERIFY(handler.startListening(port));
        QSignalSpy received(&handler, &SocketHandler::textMessageReceived);
        // The constructor's argument is sent as the Origin header. With an empty string QWebSocket
        // sends no such header, as a local program would.
        QWebSocket client(origin);
        QCOMPARE(open(client, port), accepted);
        if (accepted) {
            client.sendTextMessage(QStringLiteral("pushed"));
            QTRY_COMPARE_WITH_TIMEOUT(received.size(), 1, 10000);
        }
    }

    // A client that sends more than a mebibyte in one message is closed
    // (whether it comes as one frame or in pieces) without the message
    // reaching the page; the other clients go on.
    void oversizedMessageClosesItsClient_data()
    {
        QTest::addColumn<int>("size");
        QTest::addColumn<int>("frameSize");
        QTest::addColumn<bool>("delivered");
        constexpr int mebibyte = 1024 * 1024;
        // The limit itself is still allowed: 1048576 characters arrive and 1048577 do not. A frame
        // size above the message size keeps the message in one frame.
        QTest::newRow("at the limit") << mebibyte << 4 * mebibyte << true;
        QTest::newRow("one frame over it") << mebibyte + 1 << 4 * mebibyte << false;
        QTest::newRow("large frame") << 8 * mebibyte << 16 * mebibyte << false;
        // Makes 48 frames of 64 KiB, each far below the limit, so the handler has to count the
        // message as a whole.
        QTest::newRow("small pieces over it") << 3 * mebibyte << 64 * 1024 << false;
    }
    void oversizedMessageClosesItsClient()
    {
        QFETCH(int, size);
        QFETCH(int, frameSize);
        QFETCH(bool, delivered);
        const quint16 port = freePort();
        SocketHandler handler;
        QVERIFY(handler.startListening(port));
        QSignalSpy received(&handler, &SocketHandler::textMessageReceived);
        QWebSocket big;
        QWebSocket other;
        QVERIFY(open(big, port));
        // Connected before the large message is sent, so the last check shows that an existing
        // connection outlives the closing of its neighbour.
        QVERIFY(open(other, port));
        QSignalSpy closed(&big, &QWebSocket::disconnected);
        big.setOutgoingFrameSize(quint64(frameSize));
        // The letter x takes one byte in UTF-8, so the number of characters is also the number of
        // bytes sent.
        big.sendTextMessage(QString(size, QLatin1Char('x')));
        if (delivered) {
            QTRY_COMPARE_WITH_TIMEOUT(received.size(), 1, 20000);
            QCOMPARE(received.first().first().toString().size(), size);
            QCOMPARE(big.state(), QAbstractSocket::ConnectedState);
        } else {
            QTRY_COMPARE_WITH_TIMEOUT(closed.size(), 1, 20000);
            QVERIFY(received.isEmpty());
        }
        other.sendTextMessage(QStringLiteral("small"));
        // Looks at the last message because in the "at the limit" row the large one was received
        // first. The check for an empty list has to come before last().
        QTRY_VERIFY_WITH_TIMEOUT(!received.isEmpty() && received.last().first().toString() == QLatin1String("small"),
                                 10000);
    }
};

ORVAN_TEST_MAIN(tst_SocketHandler)
#include "tst_sockethandler.moc"
