/*
 * Checks the WebSocket server the launcher runs on a loopback port, with real clients in the same
 * process. Each test takes a free port, starts a handler on it and connects through open(), which
 * waits for the outcome of the handshake. Text sent by a client has to come out of the handler's
 * textMessageReceived signal. Server and clients share one thread, so the tests wait by running
 * the event loop instead of blocking.
 */
#include "common/orvantest.h"
#include "logcapture.h"

#include "src/editionconfig.h"
#include "src/sockethandler.h"

#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QWebSocket>

#include <memory>

class tst_SocketHandler : public QObject
{
    Q_OBJECT

private:
    // Port 0 asks the system for an unused number, and the probe releases it on return. Returns 0
    // if listening fails.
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
        // The spies are set up before open() so that no signal is missed. Waiting for any of the
        // three ends a refused connection early instead of using up the 10 seconds.
        QSignalSpy connected(&client, &QWebSocket::connected);
        QSignalSpy disconnected(&client, &QWebSocket::disconnected);
        QSignalSpy failed(&client, QOverload<QAbstractSocket::SocketError>::of(&QWebSocket::error));
        client.open(url(port));
        if (!QTest::qWaitFor([&] { return !connected.isEmpty() || !disconnected.isEmpty() || !failed.isEmpty(); }, 10000))
            return false;
        // The state is checked as well, because a connection may have been made and closed again
        // within the same wait.
        return !connected.isEmpty() && client.state() == QAbstractSocket::ConnectedState;
    }

private slots:
    void initTestCase() { EditionConfig::reload(); }

    void messagesOfAllClientsArriveInOrder()
    {
        const quint16 port = freePort();
        SocketHandler handler;
        LogCapture log;
        QVERIFY(handler.startListening(port));
        QVERIFY(log.contains(QStringLiteral("SocketHandler listening on port %1").arg(port)));
        QSignalSpy received(&handler, &SocketHandler::textMessageReceived);

        QWebSocket first;
        QWebSocket second;
        QVERIFY(open(first, port));
        QVERIFY(open(second, port));
        // The set covers plain text, JSON, a non-ASCII letter and an empty message, which has to
        // arrive as a signal too.
        const QStringList messages{ QStringLiteral("one"), QStringLiteral("{\"cmd\": \"two\"}"),
                                    QString::fromUtf8("dr\xc3\xa9i"), QString() };
        QWebSocket *senders[] = { &first, &second, &first, &second };
        for (int i = 0; i < messages.size(); ++i) {
            senders[i]->sendTextMessage(messages.at(i));
            // Each message is awaited before the next is sent. The two clients have separate
            // connections, so without this their order of arrival would not be fixed.
            QTRY_COMPARE_WITH_TIMEOUT(received.size(), i + 1, 10000);
        }
        QStringList got;
        for (const QList<QVariant> &signal : qAsConst(received))
            got.append(signal.at(0).toString());
        QCOMPARE(got, messages);

        // One client leaving does not disturb the other.
        first.close();
        // Waits until the handler has dealt with the closing, so the next message really is sent
        // after the first client has gone.
        QTRY_VERIFY_WITH_TIMEOUT(log.contains(QStringLiteral("socketDisconnected:")), 10000);
        second.sendTextMessage(QStringLiteral("still here"));
        QTRY_COMPARE_WITH_TIMEOUT(received.size(), messages.size() + 1, 10000);
    }

    void portInUseFails()
    {
        // Stays open for the whole test, so the port is taken when the handler tries it.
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

        // Destroying the handler has to close its clients; the client learns of it through the
        // event loop.
        handler.reset();
        QTRY_COMPARE_WITH_TIMEOUT(clientGone.size(), 1, 10000);
        QTcpSocket probe;
        probe.connectToHost(QHostAddress::LocalHost, firstPort);
        // A failed connection shows that the old port is no longer listened on, beyond the client
        // having been dropped.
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
    // local programs (no Origin) and the launcher's own web host may connect.
    void handshakeOrigins_data()
    {
        // An empty origin stands for a client that names none. The look-alike begins with the
        // launcher's host but continues, so comparing only the start of the name would wrongly let
        // it in. Browsers send "null" when a page has no origin to name.
        QTest::addColumn<QString>("origin");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("local program") << QString() << true;
        QTest::newRow("launcher web host") << "https://" + EditionConfig::instance().launcherWebHost << true;
        QTest::newRow("foreign site") << "https://evil.example" << false;
        QTest::newRow("look-alike") << "https://" + EditionConfig::instance().launcherWebHost + ".evil.example" << false;
        QTest::newRow("null origin") << "null" << false;
    }
    void handshakeOrigins()
    {
        QFETCH(QString, origin);
        QFETCH(bool, accepted);
        const quint16 port = freePort();
        SocketHandler handler;
        QVERIFY(handler.startListening(port));
        QSignalSpy received(&handler, &SocketHandler::textMessageReceived);
        // The constructor argument is what the client sends as its Origin header.
        QWebSocket client(origin);
        QCOMPARE(open(client, port), accepted);
        // Only an accepted client has a connection to send on; for the others the failed open() is
        // the whole check.
        if (accepted) {
            client.sendTextMessage(QStringLiteral("pushed"));
            QTRY_COMPARE_WITH_TIMEOUT(received.size(), 1, 10000);
        }
    }
};

ORVAN_TEST_MAIN(tst_SocketHandler)
#include "tst_sockethandler.moc"
