#include "remotetest.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QTemporaryDir>

using namespace RemoteTest;

class tst_RemoteServer : public QObject
{
    Q_OBJECT

private:
    // A debug server on a fresh socket name; it runs until "Shutdown".
    void startDebugServer(ServerProcess &server, QString *socketName, QString *key)
    {
        *socketName = uniqueName(QStringLiteral("srv-"));
        *key = QUuid::createUuid().toString();
        server.start(QStringLiteral("DEBUG,%1,%2").arg(*socketName, *key));
    }

    void shutdown(ServerProcess &server, const QString &socketName, const QString &key)
    {
        RawClient client;
        QVERIFY(client.connectTo(socketName));
        QVERIFY(client.authorize(key));
        client.send(Protocol::Shutdown);
        bool ok = false;
        QVERIFY(client.reply<bool>(&ok));
        QVERIFY(ok);
        QVERIFY(server.waitForExit());
        QCOMPARE(server.process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(server.process.exitCode(), 0);
    }

private slots:
    void authorization()
    {
        ServerProcess server;
        QString socketName, key;
        startDebugServer(server, &socketName, &key);

        // A wrong key is answered with false and the connection is closed.
        RawClient wrong;
        QVERIFY(wrong.connectTo(socketName));
        // Only the owner may connect.
        const QFile::Permissions permissions =
            QFileInfo(QDir(QDir::tempPath()).filePath(socketName)).permissions();
        QVERIFY(permissions & QFileDevice::WriteOwner);
        QVERIFY(!(permissions & (QFileDevice::ReadGroup | QFileDevice::WriteGroup
                                 | QFileDevice::ReadOther | QFileDevice::WriteOther)));
        bool ok = false;
        wrong.send(Protocol::Authorize, payload(QStringLiteral("{not-the-key}")));
        QCOMPARE(wrong.reply<bool>(&ok), false);
        QVERIFY(ok);
        QVERIFY(wrong.waitForServerClose());

        // Any command before authorisation closes the connection unanswered,
        // a "Shutdown" too, and the server goes on.
        RawClient early;
        QVERIFY(early.connectTo(socketName));
        early.send(Protocol::Shutdown);
        QVERIFY(early.waitForServerClose());
        QByteArray data;
        QVERIFY(!early.receive(&data, 1000));

        QTemporaryDir dir;
        RawClient right;
        QVERIFY(right.connectTo(socketName));
        QVERIFY(right.authorize(key));
        // An unknown command keeps the connection; the next one is served.
        right.send("Nonsense");
        right.send("QSettings::noSuchMethod");
        right.send(Protocol::Create,
                   payload(QStringLiteral("QSettings"), QVariant(QString()), QVariant(QString()),
                           QVariant(0), QVariant(int(QSettings::IniFormat)),
                           QVariant(dir.filePath(QStringLiteral("x.ini")))));
        right.send(Protocol::QSettingsContains, payload(QStringLiteral("missing")));
        QCOMPARE(right.reply<bool>(&ok), false);
        QVERIFY(ok);

        shutdown(server, socketName, key);
    }

    void defaultsForDebugMode_data()
    {
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<bool>("defaultName");
        QTest::newRow("mode only, lower case") << QStringLiteral("debug") << true;
        // The empty part is dropped: the third part becomes the socket name.
        QTest::newRow("empty socket part") << QStringLiteral("DEBUG,,%1") << false;
    }
    void defaultsForDebugMode()
    {
        QFETCH(QString, pattern);
        QFETCH(bool, defaultName);
        const QString name = uniqueName(QStringLiteral("def-"));
        const QString key = QUuid::createUuid().toString();
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("ORVAN_REMOTE_AUTHORIZATION_KEY"), key);
        if (defaultName)
            environment.insert(QStringLiteral("ORVAN_REMOTE_SOCKET_NAME"), name);
        ServerProcess server;
        server.start(defaultName ? pattern : pattern.arg(name), environment);
        shutdown(server, name, key);
    }

    // With no key configured nobody is served, not even an empty key.
    void noConfiguredKeyServesNobody()
    {
        const QString name = uniqueName(QStringLiteral("nokey-"));
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.remove(QStringLiteral("ORVAN_REMOTE_AUTHORIZATION_KEY"));
        ServerProcess server;
        server.start(QStringLiteral("DEBUG,%1").arg(name), environment);
        RawClient client;
        QVERIFY(client.connectTo(name));
        QVERIFY(!client.authorize(QString()));
        QVERIFY(server.running());
    }

    void watchdogEndsAnIdleProductionServer()
    {
        const QString name = uniqueName(QStringLiteral("wd-"));
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("ORVAN_REMOTE_WATCHDOG_MS"), QStringLiteral("1000"));
        ServerProcess server;
        server.start(QStringLiteral("PRODUCTION,%1,{key}").arg(name), environment);
        QVERIFY(server.process.waitForStarted(Generous));
        QVERIFY(server.waitForExit());
        QCOMPARE(server.process.exitCode(), 0);
    }

    // Connections that open and close at once (the client's keep-alive)
    // restart the watchdog; once they stop, the server ends by itself.
    void keepAliveConnectionsKeepTheServer()
    {
        const QString name = uniqueName(QStringLiteral("ka-"));
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("ORVAN_REMOTE_WATCHDOG_MS"), QStringLiteral("4000"));
        ServerProcess server;
        server.start(QStringLiteral("PRODUCTION,%1,{key}").arg(name), environment);
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < 12000) {
            RawClient touch;
            QVERIFY(touch.connectTo(name));
            touch.socket.disconnectFromServer();
            QVERIFY(server.running());
            QTest::qWait(200);
        }
        QVERIFY(server.waitForExit());
    }

    void settingsObjects()
    {
        ServerProcess server;
        QString socketName, key;
        startDebugServer(server, &socketName, &key);
        QTemporaryDir dir;
        const QString first = dir.filePath(QStringLiteral("first.ini"));
        const QString second = dir.filePath(QStringLiteral("second.ini"));
        auto create = [](const QString &file) {
            return payload(QStringLiteral("QSettings"), QVariant(QString()), QVariant(QString()),
                           QVariant(0), QVariant(int(QSettings::IniFormat)), QVariant(file));
        };

        RawClient client;
        QVERIFY(client.connectTo(socketName));
        QVERIFY(client.authorize(key));
        client.send(Protocol::Create, create(first));
        client.send(Protocol::QSettingsSetValue,
                    payload(QStringLiteral("group/value"), QVariant(42)));
        // A second "Create" replaces the first object, which writes its file.
        client.send(Protocol::Create, create(second));
        client.send(Protocol::QSettingsValue,
                    payload(QStringLiteral("group/value"), QVariant(QStringLiteral("default"))));
        bool ok = false;
        QCOMPARE(client.reply<QVariant>(&ok), QVariant(QStringLiteral("default")));
        QVERIFY(ok);
        client.send(Protocol::QSettingsFileName);
        QCOMPARE(client.reply<QString>(), second);
        client.send(Protocol::QSettingsSetValue, payload(QStringLiteral("b"), QVariant(true)));
        client.send(Protocol::QSettingsStatus);
        QCOMPARE(client.reply<qint32>(), qint32(QSettings::NoError));

        // "Destroy" writes the settings and ends the connection.
        client.send(Protocol::Destroy, payload(QStringLiteral("QSettings")));
        QVERIFY(client.waitForServerClose());
        QCOMPARE(QSettings(first, QSettings::IniFormat).value(QStringLiteral("group/value")),
                 QVariant(QStringLiteral("42")));
        QCOMPARE(QSettings(second, QSettings::IniFormat).value(QStringLiteral("b")).toBool(),
                 true);
        QVERIFY(QFile::permissions(second) & QFileDevice::ReadOther);

        shutdown(server, socketName, key);
    }

    // The process's signals are recorded while the connection waits for
    // commands, without the client asking it to wait for the process.
    void processSignals()
    {
        ServerProcess server;
        QString socketName, key;
        startDebugServer(server, &socketName, &key);
        RawClient client;
        QVERIFY(client.connectTo(socketName));
        QVERIFY(client.authorize(key));
        client.send(Protocol::GetQProcessSignals);
        QCOMPARE(client.reply<QVariantList>(), QVariantList());

        client.send(Protocol::Create, payload(QStringLiteral("QProcess")));
        client.send(Protocol::QProcessStart3,
                    payload(QStringLiteral("/bin/sh"),
                            QStringList{QStringLiteral("-c"), QStringLiteral("echo out; exit 3")},
                            qint32(QIODevice::ReadWrite)));
        QVariantList recorded;
        QElapsedTimer timer;
        timer.start();
        while (!recorded.contains(QStringLiteral("QProcess::finished"))
               && timer.elapsed() < Generous) {
            client.send(Protocol::GetQProcessSignals);
            recorded += client.reply<QVariantList>();
            QTest::qWait(50);
        }
        const int finished = recorded.indexOf(QStringLiteral("QProcess::finished"));
        QVERIFY(finished >= 0);
        QCOMPARE(recorded.value(finished + 1).toInt(), 3);
        QCOMPARE(recorded.value(finished + 2).toInt(), int(QProcess::NormalExit));
        QVERIFY(recorded.indexOf(QStringLiteral("QProcess::started")) < finished);
        client.send(Protocol::QProcessReadAllStandardOutput);
        QCOMPARE(client.reply<QByteArray>(), QByteArray("out\n"));
        client.send(Protocol::QProcessExitCode);
        QCOMPARE(client.reply<qint32>(), 3);

        client.send(Protocol::QProcessStartDetached,
                    payload(QStringLiteral("/bin/true"), QStringList(), QDir::tempPath()));
        QByteArray data;
        QVERIFY(client.receive(&data));
        QDataStream stream(data);
        bool started = false;
        qint64 pid = -1;
        stream >> started >> pid;
        QVERIFY(started);
        QVERIFY(pid > 0);

        shutdown(server, socketName, key);
    }

    void fileEngine()
    {
        ServerProcess server;
        QString socketName, key;
        startDebugServer(server, &socketName, &key);
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("data.bin"));

        RawClient client;
        QVERIFY(client.connectTo(socketName));
        QVERIFY(client.authorize(key));
        client.send(Protocol::Create, payload(QStringLiteral("QAbstractFileEngine")));
        client.send(Protocol::QAbstractFileEngineSetFileName, payload(file));
        client.send(Protocol::QAbstractFileEngineOpen, payload(qint32(QIODevice::WriteOnly | QIODevice::Unbuffered)));
        QVERIFY(client.reply<bool>());
        client.send(Protocol::QAbstractFileEngineWrite, payload(QByteArray("hello\0world", 11)));
        QCOMPARE(client.reply<qint64>(), qint64(11));
        client.send(Protocol::QAbstractFileEngineClose);
        QVERIFY(client.reply<bool>());

        client.send(Protocol::QAbstractFileEngineOpen, payload(qint32(QIODevice::ReadOnly | QIODevice::Unbuffered)));
        QVERIFY(client.reply<bool>());
        client.send(Protocol::QAbstractFileEngineRead, payload(qint64(16)));
        QByteArray data;
        QVERIFY(client.receive(&data));
        QDataStream stream(data);
        qint64 count = 0;
        QByteArray bytes;
        stream >> count >> bytes;
        QCOMPARE(count, qint64(11));
        QCOMPARE(bytes, QByteArray("hello\0world\0\0\0\0\0", 16));
        client.send(Protocol::QAbstractFileEngineSize);
        QCOMPARE(client.reply<qint64>(), qint64(11));
        client.send(Protocol::QAbstractFileEngineExtension);
        client.send(Protocol::QAbstractFileEngineEntryList,
                    payload(qint32(QDir::Files), QStringList()));
        QCOMPARE(client.reply<QStringList>(), QStringList());

        shutdown(server, socketName, key);
    }
};

ORVAN_TEST_MAIN(tst_RemoteServer)
#include "tst_remoteserver.moc"
