/*
 * Runs a real server process for nearly each test and talks to it over its local socket, checking
 * answers, connection closes, resource use and exit. Most tests start a DebugServer, open a
 * RawClient, send Create for an object, send commands to that object and read the replies in the
 * order of the commands. Tests about leaks take a Resources snapshot through warmedUp before the
 * load and compare with it afterwards. The tests share only a temporary folder and one small file;
 * servers and clients are local to a test, so none depends on what another left running.
 */
#include "remotetest.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QTemporaryDir>
#include <QtEndian>

#include <limits>
#include <memory>
#include <vector>

#include <sys/stat.h>

using namespace RemoteTest;

namespace {

// Well above what a served connection leaves behind, well below what the
// damaged packets below made the server take.
const qint64 MemoryMarginKiB = 96 * 1024;

// Payloads are QDataStream data, which is big-endian by default, so hand-made counts and type
// numbers are written in that order. The packet length in front of a payload is little-endian and
// is not made with this function.
QByteArray bigEndian32(quint32 value)
{
    QByteArray bytes(4, '\0');
    qToBigEndian(value, bytes.data());
    return bytes;
}

// The head of a QVariant in a data stream: its type and the null flag.
QByteArray variantHead(quint32 type)
{
    // Five bytes in all: four for the type and one for the flag, where zero says the value is not
    // null. What follows must be the value in the stream form of that type; the damaged rows put a
    // false count there.
    return bigEndian32(type) + QByteArray(1, '\0');
}

// The payload that makes an INI settings object on a given file. After the class name come five
// variants: two names, the scope (0 is QSettings::UserScope), the format and the file. The server
// reads them by position, so their order and number matter.
QByteArray createSettings(const QString &file)
{
    return payload(QStringLiteral("QSettings"), QVariant(QString()), QVariant(QString()),
                   QVariant(0), QVariant(int(QSettings::IniFormat)), QVariant(file));
}

// A session with each kind of object, so that what the server sets up on
// first use is there before its resources are measured.
Resources warmedUp(DebugServer &server, const QString &folder)
{
    {
        // The inner block matters: the client is destroyed at its end, so the session is already
        // over when the resources are read below.
        RawClient client;
        if (server.connect(&client)) {
            client.send(Protocol::Create, createSettings(folder + QLatin1String("/warm.ini")));
            client.send(Protocol::QSettingsSetValue, payload(QStringLiteral("k"), QVariant(1)));
            client.send(Protocol::Create, payload(QStringLiteral("QProcess")));
            client.send(Protocol::QProcessStart3,
                        payload(QStringLiteral("/bin/true"), QStringList(), qint32(QIODevice::ReadWrite)));
            client.send(Protocol::QProcessWaitForFinished, payload(qint32(Generous)));
            // Commands without a result, such as Create and setValue, send nothing back, so this
            // first reply belongs to waitForFinished. Reading it means that /bin/true is done
            // before the session goes on, and it is not counted later as a child.
            client.reply<bool>();
            client.send(Protocol::Create, payload(QStringLiteral("QAbstractFileEngine")));
            client.send(Protocol::QAbstractFileEngineSetFileName, payload(folder));
            client.send(Protocol::QAbstractFileEngineEntryList,
                        payload(qint32(QDir::AllEntries), QStringList()));
            client.reply<QStringList>();
        }
    }
    // The server notices the closed connection in its own time. Without this pause the snapshot
    // could still hold the warm-up session, and later comparisons would start from too high a
    // base.
    QTest::qWait(1000);
    return server.resources();
}

// Only growth counts, and the limit itself already fails. With 40000 KiB before, anything under
// 40000 + 98304 = 138304 KiB passes, and so does a server that shrank. Both numbers are logged on
// failure, since the caller's QVERIFY shows only false.
bool memoryBackNear(const Resources &before, const Resources &after)
{
    if (after.residentKiB < before.residentKiB + MemoryMarginKiB)
        return true;
    qWarning("server resident memory grew from %lld KiB to %lld KiB", before.residentKiB,
             after.residentKiB);
    return false;
}

// The process's children, by process id.
QList<qint64> childrenOf(qint64 pid)
{
    QList<qint64> children;
    const QString proc = QStringLiteral("/proc/%1/task/").arg(pid);
    // The kernel lists children under the thread that started them. The server may start programs
    // from threads other than its main one, so the lists of all its tasks are joined.
    for (const QString &task : QDir(proc).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile file(proc + task + QLatin1String("/children"));
        // A thread can end between the listing of the folder and this open; its entry is then
        // skipped.
        if (!file.open(QIODevice::ReadOnly))
            continue;
        // The ids are separated by spaces. Splitting an empty list still gives one empty element,
        // which would become a process id of 0 without the check inside the loop.
        for (const QByteArray &child : file.readAll().simplified().split(' ')) {
            if (!child.isEmpty())
                children.append(child.toLongLong());
        }
    }
    return children;
}

// Whether the process still runs: it exists and is not a zombie.
bool alive(qint64 pid)
{
    // A missing or unreadable stat file counts as not running, which is the usual case once the
    // process has been reaped.
    QFile file(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray stat = file.readAll();
    // The program name stands in parentheses and may itself hold spaces or a closing parenthesis,
    // so the search runs from the end. In "4711 (sleep) S 1" the last parenthesis is at index 11
    // and the state letter at 11 + 2 = 13.
    const int name = stat.lastIndexOf(')');
    return name >= 0 && stat.mid(name + 2, 1) != "Z";
}

// On an authorised connection, a process running a program that will not
// end by itself, and a wait for it without limit, still pending on the
// server.
bool waitWithoutLimit(RawClient *client)
{
    client->send(Protocol::Create, payload(QStringLiteral("QProcess")));
    client->send(Protocol::QProcessStart3,
                 payload(QStringLiteral("/bin/sleep"), QStringList{QStringLiteral("3600")},
                         qint32(QIODevice::ReadWrite)));
    // The answer to this wait shows that the program exists, so a caller can look up its process
    // id right after this function returns.
    client->send(Protocol::QProcessWaitForStarted, payload(qint32(Generous)));
    if (!client->reply<bool>())
        return false;
    // In QProcess a timeout of -1 means no limit, and the sleep lasts an hour, so no answer can be
    // due while a test runs.
    client->send(Protocol::QProcessWaitForFinished, payload(qint32(-1)));
    QByteArray early;
    // Silence is the success here: true means that nothing came back within 500 ms. An early
    // answer would mean that the wait had ended or failed, and the tests that build on a pending
    // wait would prove nothing.
    return !client->receive(&early, 500);
}

} // namespace

// Qt Test runs the private slots in the order of declaration. A slot whose name ends in _data
// fills a table, and the slot of the same name without the suffix runs once per row, so a server
// is started afresh for each row. A failed QVERIFY or QCOMPARE returns from the slot at once, and
// the local client and server objects are then destroyed.
class tst_RemoteServer : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this once before the other slots. The file must exist before
    // outOfRangeValuesAreRefused opens it and before its rows are run; if the folder could not be
    // made, the whole run stops here.
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        OrvanTest::writeFile(m_file, "hello");
    }

    void authorization()
    {
        DebugServer server;
        QVERIFY(server.start());
        const QString socketName = server.name();

        // A wrong key is answered with false and the connection is closed.
        RawClient wrong;
        // Connecting first shows that the server is listening, so the socket file exists when its
        // permissions are read below.
        QVERIFY(wrong.connectTo(socketName));
        // Only the owner may connect.
        const QFile::Permissions permissions =
            QFileInfo(QDir(QDir::tempPath()).filePath(socketName)).permissions();
        // On Linux, connecting to a local socket needs write permission on its file, so the write
        // bits decide who can reach the server at all.
        QVERIFY(permissions & QFileDevice::WriteOwner);
        QVERIFY(!(permissions & (QFileDevice::ReadGroup | QFileDevice::WriteGroup
                                 | QFileDevice::ReadOther | QFileDevice::WriteOther)));
        // The value false alone would not show that an answer came, so ok is checked beside it.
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
        // waitForServerClose has already returned, so whatever the server sent would have arrived
        // by now; finding nothing shows that the command was dropped without a reply.
        QVERIFY(!early.receive(&data, 1000));

        QTemporaryDir dir;
        RawClient right;
        QVERIFY(right.connectTo(socketName));
        QVERIFY(right.authorize(server.key()));
        // An unknown command keeps the connection; the next one is served.
        right.send("Nonsense");
        right.send("QSettings::noSuchMethod");
        right.send(Protocol::Create,
                   payload(QStringLiteral("QSettings"), QVariant(QString()), QVariant(QString()),
                           QVariant(0), QVariant(int(QSettings::IniFormat)),
                           QVariant(dir.filePath(QStringLiteral("x.ini")))));
        // The two unknown commands and Create get no reply, so the first reply read here has to be
        // the one for this query. An error answer to "Nonsense" would be taken for it and fail the
        // comparison.
        right.send(Protocol::QSettingsContains, payload(QStringLiteral("missing")));
        QCOMPARE(right.reply<bool>(&ok), false);
        QVERIFY(ok);

        // Success here also shows that the Shutdown sent before authorisation left the server
        // running.
        QVERIFY(server.shutdown());
    }

    void defaultsForDebugMode_data()
    {
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<bool>("defaultName");
        // Only the mode is given on the command line, so the socket name has to come from the
        // environment variable, which is set for this row alone.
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
        // Both rows take the key from the environment, as neither command line carries one.
        environment.insert(QStringLiteral("ORVAN_REMOTE_AUTHORIZATION_KEY"), key);
        if (defaultName)
            environment.insert(QStringLiteral("ORVAN_REMOTE_SOCKET_NAME"), name);
        ServerProcess server;
        // "debug" has no place marker, so arg is applied only to the other pattern; with the name
        // def-x that one becomes "DEBUG,,def-x".
        server.start(defaultName ? pattern : pattern.arg(name), environment);
        // The shutdown goes through the expected name with the expected key, so it succeeds only
        // if the server took up both values.
        QVERIFY(shutdownServer(server, name, key));
    }

    // With no key configured nobody is served, not even an empty key.
    void noConfiguredKeyServesNobody()
    {
        const QString name = uniqueName(QStringLiteral("nokey-"));
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // The test's own environment may define the key, and the server would inherit it. It has
        // to be removed for this case to be the one that is tested.
        environment.remove(QStringLiteral("ORVAN_REMOTE_AUTHORIZATION_KEY"));
        ServerProcess server;
        server.start(QStringLiteral("DEBUG,%1").arg(name), environment);
        RawClient client;
        QVERIFY(client.connectTo(name));
        QVERIFY(!client.authorize(QString()));
        // Refusing the client must not end the server itself.
        QVERIFY(server.running());
    }

    void watchdogEndsAnIdleProductionServer()
    {
        const QString name = uniqueName(QStringLiteral("wd-"));
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // One second without a client is enough here, as nobody connects. The later tests with
        // clients use longer limits so that their setup fits in.
        environment.insert(QStringLiteral("ORVAN_REMOTE_WATCHDOG_MS"), QStringLiteral("1000"));
        ServerProcess server;
        server.start(QStringLiteral("PRODUCTION,%1,{key}").arg(name), environment);
        QVERIFY(server.process.waitForStarted(Generous));
        // Nobody sends Shutdown, so the exit can only come from the server itself, and exit code 0
        // tells a planned end from a crash.
        QVERIFY(server.waitForExit());
        QCOMPARE(server.process.exitCode(), 0);
    }

    // Connections that open and close at once (the client's keep-alive)
    // restart the watchdog; once they stop, the server ends by itself.
    void keepAliveConnectionsKeepTheServer()
    {
        const QString name = uniqueName(QStringLiteral("ka-"));
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // The loop below runs for 12000 ms, three times this limit. A server that did not restart
        // its watchdog on a connection would be gone after about 4 s and fail one of the checks in
        // the loop.
        environment.insert(QStringLiteral("ORVAN_REMOTE_WATCHDOG_MS"), QStringLiteral("4000"));
        ServerProcess server;
        server.start(QStringLiteral("PRODUCTION,%1,{key}").arg(name), environment);
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < 12000) {
            RawClient touch;
            QVERIFY(touch.connectTo(name));
            // The client leaves without Authorize or any other command, so the bare connection has
            // to be enough to restart the watchdog.
            touch.socket.disconnectFromServer();
            QVERIFY(server.running());
            QTest::qWait(200);
        }
        // No more connections are made after the loop, so the server has to run into its limit
        // now.
        QVERIFY(server.waitForExit());
    }

    void settingsObjects()
    {
        DebugServer server;
        QVERIFY(server.start());
        const QString socketName = server.name();
        QTemporaryDir dir;
        const QString first = dir.filePath(QStringLiteral("first.ini"));
        const QString second = dir.filePath(QStringLiteral("second.ini"));
        auto create = [](const QString &file) {
            return payload(QStringLiteral("QSettings"), QVariant(QString()), QVariant(QString()),
                           QVariant(0), QVariant(int(QSettings::IniFormat)), QVariant(file));
        };

        RawClient client;
        QVERIFY(server.connect(&client));
        client.send(Protocol::Create, create(first));
        client.send(Protocol::QSettingsSetValue,
                    payload(QStringLiteral("group/value"), QVariant(42)));
        // A second "Create" replaces the first object, which writes its file.
        client.send(Protocol::Create, create(second));
        // The key was stored in the first object only. Getting the default back shows that the
        // command went to the second object and that nothing carried over.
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
        // The file is read back by this process further down, so the test must first wait for the
        // close, which comes after the settings are written.
        QVERIFY(client.waitForServerClose());
        // An INI file keeps numbers as text, so the int 42 that was stored reads back as the
        // string "42". The comparison is with the string because a fresh QSettings knows nothing
        // of the old type.
        QCOMPARE(QSettings(first, QSettings::IniFormat).value(QStringLiteral("group/value")),
                 QVariant(QStringLiteral("42")));
        QCOMPARE(QSettings(second, QSettings::IniFormat).value(QStringLiteral("b")).toBool(),
                 true);
        // Unlike the socket, the settings file is expected to be readable by other users.
        QVERIFY(QFile::permissions(second) & QFileDevice::ReadOther);

        QVERIFY(server.shutdown());
    }

    // The process's signals are recorded while the connection waits for
    // commands, without the client asking it to wait for the process.
    void processSignals()
    {
        DebugServer server;
        QVERIFY(server.start());
        const QString socketName = server.name();
        RawClient client;
        QVERIFY(server.connect(&client));
        client.send(Protocol::GetQProcessSignals);
        // No process has been created on this connection yet; the query must still be answered,
        // with an empty list.
        QCOMPARE(client.reply<QVariantList>(), QVariantList());

        client.send(Protocol::Create, payload(QStringLiteral("QProcess")));
        client.send(Protocol::QProcessStart3,
                    payload(QStringLiteral("/bin/sh"),
                            QStringList{QStringLiteral("-c"), QStringLiteral("echo out; exit 3")},
                            qint32(QIODevice::ReadWrite)));
        QVariantList recorded;
        QElapsedTimer timer;
        timer.start();
        // The program ends at a time the test does not control, so the list is polled until the
        // signal shows up or the time limit passes. The replies are joined because started and
        // finished may arrive in different ones.
        while (!recorded.contains(QStringLiteral("QProcess::finished"))
               && timer.elapsed() < Generous) {
            client.send(Protocol::GetQProcessSignals);
            recorded += client.reply<QVariantList>();
            QTest::qWait(50);
        }
        // The record is a flat list in which a signal's name is followed by its arguments. For
        // this program it contains "QProcess::finished", 3, 0: the exit code and then the exit
        // status.
        const int finished = recorded.indexOf(QStringLiteral("QProcess::finished"));
        QVERIFY(finished >= 0);
        // QList::value gives an invalid variant past the end instead of asserting, so a record cut
        // short fails the comparison rather than the test program.
        QCOMPARE(recorded.value(finished + 1).toInt(), 3);
        QCOMPARE(recorded.value(finished + 2).toInt(), int(QProcess::NormalExit));
        QVERIFY(recorded.indexOf(QStringLiteral("QProcess::started")) < finished);
        // The output stays readable after the program has ended, and nothing has read it before
        // this point.
        client.send(Protocol::QProcessReadAllStandardOutput);
        QCOMPARE(client.reply<QByteArray>(), QByteArray("out\n"));
        client.send(Protocol::QProcessExitCode);
        QCOMPARE(client.reply<qint32>(), 3);

        client.send(Protocol::QProcessStartDetached,
                    payload(QStringLiteral("/bin/true"), QStringList(), QDir::tempPath()));
        QByteArray data;
        // This reply holds two values in one packet, a bool and the process id, so it is taken raw
        // and streamed out by hand instead of through reply, which reads one value.
        QVERIFY(client.receive(&data));
        QDataStream stream(data);
        bool started = false;
        qint64 pid = -1;
        stream >> started >> pid;
        QVERIFY(started);
        QVERIFY(pid > 0);

        QVERIFY(server.shutdown());
    }

    void fileEngine()
    {
        DebugServer server;
        QVERIFY(server.start());
        const QString socketName = server.name();
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("data.bin"));

        RawClient client;
        QVERIFY(server.connect(&client));
        client.send(Protocol::Create, payload(QStringLiteral("QAbstractFileEngine")));
        client.send(Protocol::QAbstractFileEngineSetFileName, payload(file));
        // Engine calls take the plain flag values of QIODevice as a qint32. Writing and reading
        // use two separate opens, so the read below starts at the beginning of the file.
        client.send(Protocol::QAbstractFileEngineOpen, payload(qint32(QIODevice::WriteOnly | QIODevice::Unbuffered)));
        QVERIFY(client.reply<bool>());
        // The length is given because the text holds a zero byte: a plain C string would end after
        // "hello" with 5 bytes, while all 5 + 1 + 5 = 11 have to arrive.
        client.send(Protocol::QAbstractFileEngineWrite, payload(QByteArray("hello\0world", 11)));
        QCOMPARE(client.reply<qint64>(), qint64(11));
        client.send(Protocol::QAbstractFileEngineClose);
        QVERIFY(client.reply<bool>());

        client.send(Protocol::QAbstractFileEngineOpen, payload(qint32(QIODevice::ReadOnly | QIODevice::Unbuffered)));
        QVERIFY(client.reply<bool>());
        // Asks for 16 bytes of a file of 11, so that the reply can be told from one padded to the
        // length asked for.
        client.send(Protocol::QAbstractFileEngineRead, payload(qint64(16)));
        QByteArray data;
        QVERIFY(client.receive(&data));
        QDataStream stream(data);
        qint64 count = 0;
        QByteArray bytes;
        stream >> count >> bytes;
        // The reply carries what was read, not the length asked for.
        QCOMPARE(count, qint64(11));
        QCOMPARE(bytes, QByteArray("hello\0world", 11));
        client.send(Protocol::QAbstractFileEngineSize);
        QCOMPARE(client.reply<qint64>(), qint64(11));
        // No reply is read for this command. The server has to stay silent and keep the
        // connection, or the reply read next would not be the entry list.
        client.send(Protocol::QAbstractFileEngineExtension);
        client.send(Protocol::QAbstractFileEngineEntryList,
                    payload(qint32(QDir::Files), QStringList()));
        // The engine is set to a regular file, which has no entries, so the list is empty.
        QCOMPARE(client.reply<QStringList>(), QStringList());

        QVERIFY(server.shutdown());
    }

    // A damaged count or a value the protocol never carries ends the
    // connection it came on; the server serves on and holds what it held.
    void damagedPayloadsEndOnlyTheirConnection_data()
    {
        // The kind names the object that has to exist before the command is sent; an empty kind
        // sends the command on a connection that has created none.
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QByteArray>("command");
        QTest::addColumn<QByteArray>("data");
        // A count of 268435456 elements with no element behind it. A reader that reserves room by
        // the count alone would take gigabytes for a packet of a few bytes.
        const QByteArray huge = bigEndian32(0x10000000);
        QTest::newRow("entryList name filters")
            << QStringLiteral("QAbstractFileEngine") << QByteArray(Protocol::QAbstractFileEngineEntryList)
            << payload(qint32(QDir::Files)) + huge;
        QTest::newRow("startDetached arguments")
            << QString() << QByteArray(Protocol::QProcessStartDetached)
            << payload(QStringLiteral("/bin/true")) + huge;
        QTest::newRow("start3 arguments")
            << QStringLiteral("QProcess") << QByteArray(Protocol::QProcessStart3)
            << payload(QStringLiteral("/bin/true")) + huge;
        // The count is the whole payload here, and 0x7fffffff = 2147483647 is the largest that a
        // signed 32-bit number holds.
        QTest::newRow("setEnvironment")
            << QStringLiteral("QProcess") << QByteArray(Protocol::QProcessSetEnvironment)
            << bigEndian32(0x7fffffff);
        QTest::newRow("Create settings from a string list")
            << QString() << QByteArray(Protocol::Create)
            << payload(QStringLiteral("QSettings")) + variantHead(QMetaType::QStringList) + huge;
        QTest::newRow("setValue list")
            << QStringLiteral("QSettings") << QByteArray(Protocol::QSettingsSetValue)
            << payload(QStringLiteral("key")) + variantHead(QMetaType::QVariantList) + huge;
        // The outer map is sound and has one entry; only the list inside it has the false count. A
        // check of the outermost value alone would let this through.
        QTest::newRow("setValue list inside a map")
            << QStringLiteral("QSettings") << QByteArray(Protocol::QSettingsSetValue)
            << payload(QStringLiteral("key")) + variantHead(QMetaType::QVariantMap) + bigEndian32(1)
                   + payload(QStringLiteral("inner")) + variantHead(QMetaType::QStringList) + huge;
        QTest::newRow("value default")
            << QStringLiteral("QSettings") << QByteArray(Protocol::QSettingsValue)
            << payload(QStringLiteral("key")) + variantHead(QMetaType::QVariantList) + huge;
        // Each count of 1 is true here and only the depth is the trouble. A level takes 4 + 1 + 4
        // = 9 bytes, so 200000 levels make a packet of about 1.8 MB, while a reader that calls
        // itself for each level would need 200000 stack frames.
        QByteArray nested = payload(QStringLiteral("key"));
        for (int i = 0; i < 200000; ++i)
            nested += variantHead(QMetaType::QVariantList) + bigEndian32(1);
        nested += variantHead(QMetaType::Int) + bigEndian32(0);
        QTest::newRow("setValue nested two hundred thousand deep")
            << QStringLiteral("QSettings") << QByteArray(Protocol::QSettingsSetValue) << nested;
        // A picture needs a windowing system the server does not have.
        const QByteArray png = QByteArray::fromBase64(
            "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNkYPhfDwAChwGA60e6kgAAAABJRU5ErkJggg==");
        QTest::newRow("setValue pixmap")
            << QStringLiteral("QSettings") << QByteArray(Protocol::QSettingsSetValue)
            << payload(QStringLiteral("key")) + variantHead(QMetaType::QPixmap) + bigEndian32(1) + png;
        // The byte array claims 2147483632 bytes and three follow, so the length has to be held
        // against what is left in the packet before room is made for it.
        QTest::newRow("write length past the packet")
            << QStringLiteral("QAbstractFileEngine") << QByteArray(Protocol::QAbstractFileEngineWrite)
            << bigEndian32(0x7ffffff0) + QByteArray("abc");
    }
    void damagedPayloadsEndOnlyTheirConnection()
    {
        QFETCH(QString, kind);
        QFETCH(QByteArray, command);
        QFETCH(QByteArray, data);
        QTemporaryDir dir;
        DebugServer server;
        QVERIFY(server.start());
        // Measured before the client below connects, so that settlesTo compares with a server that
        // has no session.
        const Resources before = warmedUp(server, dir.path());

        RawClient client;
        QVERIFY(server.connect(&client));
        // A settings object needs its five further values to be created, while the other kinds are
        // made from the name alone.
        if (kind == QLatin1String("QSettings"))
            client.send(Protocol::Create, createSettings(dir.filePath(QStringLiteral("s.ini"))));
        else if (!kind.isEmpty())
            client.send(Protocol::Create, payload(kind));
        client.send(command.constData(), data);
        QVERIFY(client.waitForServerClose());

        QVERIFY(server.running());
        QVERIFY(server.answers());
        // The connection's resources have to be back before memory is read in the next check;
        // otherwise the session's own use would be part of the figure.
        QVERIFY(server.settlesTo(before));
        QVERIFY(memoryBackNear(before, server.resources()));
        QVERIFY(server.shutdown());
    }

    // Well-formed values of the kinds settings carry still come through whole.
    void settingsValuesRoundTrip()
    {
        QTemporaryDir dir;
        DebugServer server;
        QVERIFY(server.start());
        RawClient client;
        QVERIFY(server.connect(&client));
        client.send(Protocol::Create, createSettings(dir.filePath(QStringLiteral("v.ini"))));
        QVariantMap map;
        map.insert(QStringLiteral("list"),
                   QVariantList{1, QStringLiteral("two"), QStringList{QStringLiteral("3")}});
        // The length is given so that the leading zero byte does not end the array at once.
        map.insert(QStringLiteral("bytes"), QByteArray("\0\1", 2));
        map.insert(QStringLiteral("when"),
                   QDateTime(QDate(2026, 12, 26), QTime(15, 30), Qt::UTC));
        // 2 to the power of 40 is 1099511627776, which needs more than 32 bits, so a value cut to
        // an int on the way would show.
        map.insert(QStringLiteral("number"), qlonglong(1) << 40);
        const QVariantList values{QVariant(map), QVariant(true), QVariant(2.5), QVariant(QString()),
                                  QVariant(QStringList{QStringLiteral("a"), QString()})};
        for (int i = 0; i < values.size(); ++i) {
            const QString key = QStringLiteral("v%1").arg(i);
            client.send(Protocol::QSettingsSetValue, payload(key, values.at(i)));
            // The default is an invalid variant. A map, number or list that was not stored would
            // come back as that and fail the comparison, instead of being hidden by a matching
            // default.
            client.send(Protocol::QSettingsValue, payload(key, QVariant()));
            bool ok = false;
            QCOMPARE(client.reply<QVariant>(&ok), values.at(i));
            QVERIFY(ok);
        }
        QVERIFY(server.shutdown());
    }

    // A client that goes away without "Destroy" takes its objects with it:
    // the open file, the running program, the thread.
    void abandonedSessionsAreFreed()
    {
        QTemporaryDir dir;
        DebugServer server;
        QVERIFY(server.start());
        const Resources before = warmedUp(server, dir.path());

        // The clients are held by pointer because a RawClient owns a socket, a QObject that can be
        // neither copied nor moved when the vector grows.
        std::vector<std::unique_ptr<RawClient>> sessions;
        for (int i = 0; i < 20; ++i) {
            auto client = std::make_unique<RawClient>();
            QVERIFY(server.connect(client.get()));
            client->send(Protocol::Create, payload(QStringLiteral("QAbstractFileEngine")));
            client->send(Protocol::QAbstractFileEngineSetFileName,
                         payload(dir.filePath(QStringLiteral("file%1").arg(i))));
            client->send(Protocol::QAbstractFileEngineOpen,
                         payload(qint32(QIODevice::ReadWrite | QIODevice::Unbuffered)));
            QVERIFY(client->reply<bool>());
            client->send(Protocol::Create, payload(QStringLiteral("QProcess")));
            client->send(Protocol::QProcessStart3,
                         payload(QStringLiteral("/bin/sleep"), QStringList{QStringLiteral("60")},
                                 qint32(QIODevice::ReadWrite)));
            // Waiting for the start makes the count of children after the loop exact: without it
            // some of the 20 programs might not exist yet.
            client->send(Protocol::QProcessWaitForStarted, payload(qint32(Generous)));
            QVERIFY(client->reply<bool>());
            sessions.push_back(std::move(client));
        }
        QCOMPARE(server.resources().children, before.children + 20);
        for (auto &client : sessions)
            client->socket.abort();
        sessions.clear();

        QVERIFY(server.settlesTo(before));
        QVERIFY(server.answers());
        QVERIFY(server.shutdown());
    }

    // At the descriptor limit the server turns new connections away and
    // keeps its socket; once the sessions end it serves again.
    void descriptorLimitKeepsTheSocket()
    {
        QTemporaryDir dir;
        DebugServer server;
        // The first 64 is the soft limit and the second the hard one, so the server cannot raise
        // it again. The launcher has to be set before start, because the limit must be in force
        // when the server begins to run.
        server.launcher({QStringLiteral("prlimit"), QStringLiteral("--nofile=64:64")});
        QVERIFY(server.start());
        const Resources before = warmedUp(server, dir.path());

        std::vector<std::unique_ptr<RawClient>> sessions;
        int refused = 0;
        // A session takes at least one descriptor for its socket and one for its file, so 32
        // sessions would fill the 64 even without the pipes of the programs. Forty attempts are
        // therefore enough to reach the limit.
        for (int i = 0; i < 40; ++i) {
            auto client = std::make_unique<RawClient>();
            if (!server.connect(client.get(), 3000)) {
                ++refused;
                continue;
            }
            client->send(Protocol::Create, payload(QStringLiteral("QAbstractFileEngine")));
            client->send(Protocol::QAbstractFileEngineSetFileName,
                         payload(dir.filePath(QStringLiteral("file%1").arg(i))));
            client->send(Protocol::QAbstractFileEngineOpen,
                         payload(qint32(QIODevice::ReadWrite | QIODevice::Unbuffered)));
            // The result is read but not judged: close to the limit, opening the file or starting
            // the program may fail while the connection itself is served. Reading it keeps later
            // replies in step.
            client->reply<bool>();
            client->send(Protocol::Create, payload(QStringLiteral("QProcess")));
            client->send(Protocol::QProcessStart3,
                         payload(QStringLiteral("/bin/sleep"), QStringList{QStringLiteral("60")},
                                 qint32(QIODevice::ReadWrite)));
            client->send(Protocol::QProcessWaitForStarted, payload(qint32(Generous)));
            client->reply<bool>();
            sessions.push_back(std::move(client));
        }
        // Both sides are needed: with no refusal the limit was not reached, and with no session
        // the server served nobody.
        QVERIFY(refused > 0);
        QVERIFY(!sessions.empty());
        QVERIFY(server.running());
        for (auto &client : sessions)
            client->socket.abort();
        sessions.clear();

        QVERIFY(server.settlesTo(before));
        // The socket file must still be there after the refusals, as new clients find the server
        // through it.
        QVERIFY(QFileInfo::exists(QDir(QDir::tempPath()).filePath(server.name())));
        QVERIFY(server.answers());
        QVERIFY(server.shutdown());
    }

    // Connections beyond the cap are closed at once; a freed place is
    // served again.
    void connectionsAreCapped()
    {
        DebugServer server;
        server.setting(QStringLiteral("ORVAN_REMOTE_MAX_CONNECTIONS"), QStringLiteral("4"));
        QVERIFY(server.start());
        // Gives the server time to finish its start, so that the thread count taken next is that
        // of an idle server.
        QTest::qWait(1000);
        const Resources before = server.resources();

        std::vector<std::unique_ptr<RawClient>> clients;
        int served = 0;
        for (int i = 0; i < 12; ++i) {
            // Refused clients are kept as well, so that no place is freed while the loop runs: of
            // 12 attempts exactly 4 are served and 8 turned away.
            clients.push_back(std::make_unique<RawClient>());
            if (server.connect(clients.back().get(), 3000))
                ++served;
        }
        QCOMPARE(served, 4);
        QVERIFY(server.resources().threads <= before.threads + 4);
        // The check needs a connection of its own, and all four places are taken, so it has to
        // fail here.
        QVERIFY(!server.answers());

        clients.clear();
        // The server learns of the closed connections some time after clear, so the check is
        // repeated until a place is free.
        QTRY_VERIFY_WITH_TIMEOUT(server.answers(), Generous);
        QVERIFY(server.settlesTo(before));
        QVERIFY(server.shutdown());
    }

    // A connection that does not authorise in time is closed, whether it
    // sent nothing or half a packet; an authorised one may stay idle.
    void authorizationTimesOut()
    {
        DebugServer server;
        // This limit also applies to the authorised client, which has to finish its Authorize
        // within 300 ms.
        server.setting(QStringLiteral("ORVAN_REMOTE_AUTHORIZE_MS"), QStringLiteral("300"));
        QVERIFY(server.start());
        RawClient authorized;
        // This client connects before the other two, so when they are closed it has been open for
        // longer than either and was spared only because it is authorised.
        QVERIFY(server.connect(&authorized));

        RawClient silent;
        QVERIFY(silent.connectTo(server.name()));
        RawClient partial;
        QVERIFY(partial.connectTo(server.name()));
        QByteArray head(4, '\0');
        // A packet begins with its length as four little-endian bytes. This one announces 100
        // bytes and only the 9 of "Authorize" follow, so the server is left waiting for the rest;
        // sendRaw is used because send would make a complete packet.
        qToLittleEndian<qint32>(100, head.data());
        partial.sendRaw(head + QByteArray("Authorize"));

        QElapsedTimer timer;
        timer.start();
        QVERIFY(silent.waitForServerClose(10000));
        QVERIFY(partial.waitForServerClose(10000));
        // The two waits run one after the other with up to 10 s each; this holds both together to
        // 10 s.
        QVERIFY(timer.elapsed() < 10000);

        QCOMPARE(authorized.socket.state(), QLocalSocket::ConnectedState);
        authorized.send(Protocol::GetQProcessSignals);
        bool ok = false;
        authorized.reply<QVariantList>(&ok);
        QVERIFY(ok);
        QVERIFY(server.shutdown());
    }

    // A length beyond what the connection may send is refused when it is
    // read, before the server takes in the data behind it.
    void oversizedPacketsAreRefused_data()
    {
        QTest::addColumn<bool>("authorize");
        QTest::addColumn<qint32>("length");
        // 512 MiB, far beyond what an Authorize packet needs. The second row takes a length near
        // the top of a signed 32-bit number, as an authorised client may send large data and needs
        // a higher claim to be refused.
        QTest::newRow("before Authorize") << false << qint32(512 * 1024 * 1024);
        QTest::newRow("after Authorize") << true << qint32(0x7ffffff0);
    }
    void oversizedPacketsAreRefused()
    {
        QFETCH(bool, authorize);
        QFETCH(qint32, length);
        QTemporaryDir dir;
        DebugServer server;
        QVERIFY(server.start());
        const Resources before = warmedUp(server, dir.path());

        RawClient client;
        if (authorize)
            QVERIFY(server.connect(&client));
        else
            QVERIFY(client.connectTo(server.name()));
        QByteArray head(4, '\0');
        qToLittleEndian<qint32>(length, head.data());
        // The zero byte ends the command name, so the head looks like the start of a real packet
        // and only the length is wrong.
        client.sendRaw(head + (authorize ? QByteArray("QAbstractFileEngine::write") : QByteArray("Authorize")) + '\0');
        // Stream data behind it for as long as the server takes it.
        const QByteArray piece(1024 * 1024, 'x');
        // At most 256 MiB are sent, less than either announced length, so the packet is never
        // complete and the close cannot come from handling a whole one. It is also more than the
        // 96 MiB margin, so data the server kept would show in the memory check.
        for (int i = 0; i < 256 && client.socket.state() == QLocalSocket::ConnectedState; ++i) {
            client.socket.write(piece);
            // Waiting until a piece has left keeps the data from piling up in this process, and it
            // lets the socket notice that the server has closed. A wait that fails gives up on
            // this piece only.
            while (client.socket.bytesToWrite() > 0
                   && client.socket.state() == QLocalSocket::ConnectedState) {
                if (!client.socket.waitForBytesWritten(1000))
                    break;
            }
        }
        QVERIFY(client.waitForServerClose());

        QVERIFY(server.answers());
        QVERIFY(server.settlesTo(before));
        QVERIFY(memoryBackNear(before, server.resources()));
        QVERIFY(server.shutdown());
    }

    // A read takes no more than the file holds, whatever length it asks for.
    void readsTakeWhatTheFileHolds_data()
    {
        QTest::addColumn<QByteArray>("command");
        QTest::addColumn<qint64>("position");
        QTest::addColumn<qint64>("length");
        QTest::addColumn<qint64>("count");
        const QByteArray read(Protocol::QAbstractFileEngineRead);
        const QByteArray readLine(Protocol::QAbstractFileEngineReadLine);
        // The file holds the five bytes of "hello", so a length of 1073741824 must give a count of
        // 5, without room being made for a gigabyte first.
        QTest::newRow("a gigabyte") << read << qint64(0) << (qint64(1) << 30) << qint64(5);
        QTest::newRow("the largest length") << read << qint64(0)
                                            << std::numeric_limits<qint64>::max() << qint64(5);
        // From position 1 a length of 2 gives "el", which shows that the length still limits the
        // read when the file holds more.
        QTest::newRow("part") << read << qint64(1) << qint64(2) << qint64(2);
        QTest::newRow("at the end") << read << qint64(5) << qint64(100) << qint64(0);
        QTest::newRow("nothing") << read << qint64(0) << qint64(0) << qint64(0);
        // A negative length is answered with the count -1 and no bytes, which differs from the
        // count 0 at the end of the file.
        QTest::newRow("negative length") << read << qint64(0) << qint64(-1) << qint64(-1);
        QTest::newRow("a line, the largest length")
            << readLine << qint64(0) << std::numeric_limits<qint64>::max() << qint64(5);
    }
    void readsTakeWhatTheFileHolds()
    {
        QFETCH(QByteArray, command);
        QFETCH(qint64, position);
        QFETCH(qint64, length);
        QFETCH(qint64, count);
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("five"));
        OrvanTest::writeFile(file, "hello");
        DebugServer server;
        QVERIFY(server.start());
        const Resources before = warmedUp(server, dir.path());

        RawClient client;
        QVERIFY(server.connect(&client));
        client.send(Protocol::Create, payload(QStringLiteral("QAbstractFileEngine")));
        client.send(Protocol::QAbstractFileEngineSetFileName, payload(file));
        client.send(Protocol::QAbstractFileEngineOpen,
                    payload(qint32(QIODevice::ReadOnly | QIODevice::Unbuffered)));
        QVERIFY(client.reply<bool>());
        // The position is set by a command of its own and its answer is awaited, so a failed seek
        // is not mistaken for a wrong read.
        client.send(Protocol::QAbstractFileEngineSeek, payload(position));
        QVERIFY(client.reply<bool>());
        client.send(command.constData(), payload(length));
        QByteArray data;
        QVERIFY(client.receive(&data));
        QDataStream stream(data);
        stream.setVersion(Protocol::StreamVersion);
        qint64 result = 0;
        QByteArray bytes;
        stream >> result >> bytes;
        QCOMPARE(result, count);
        // For the count -1 the expected bytes are none, but QByteArray::mid takes -1 as "to the
        // end" and would give "hello"; raising the count to 0 avoids that.
        QCOMPARE(bytes, QByteArray("hello").mid(int(position), int(qMax<qint64>(count, 0))));

        QVERIFY(memoryBackNear(before, server.resources()));
        QVERIFY(server.answers());
        QVERIFY(server.shutdown());
    }

    // A value outside what its Qt call takes is refused on its connection:
    // a command with a result gets its failure value, one without is not
    // carried out; the object keeps its state and the connection serves on.
    void outOfRangeValuesAreRefused_data()
    {
        // The setup picks the object and its state, the command with its data is the one to be
        // refused, and reply is the expected failure answer. The probe is a valid command sent
        // afterwards, and its reply shows that the object is unchanged.
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QByteArray>("command");
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<QByteArray>("probe");
        QTest::addColumn<QByteArray>("probeData");
        QTest::addColumn<QByteArray>("probeReply");

        // A null array stands for "no reply expected". The test asks isNull, not isEmpty, so this
        // must stay default-constructed.
        const QByteArray none;
        const QByteArray output = payload(QByteArray("out\n"));
        // QProcess has the read channels 0 and 1. If a refused value had changed the channel,
        // readAll would no longer return the standard output that the setup left waiting.
        for (const qint32 channel : {-1, -100000, 2}) {
            QTest::addRow("read channel %d", channel)
                << QStringLiteral("process") << QByteArray(Protocol::QProcessSetReadChannel)
                << payload(channel) << none << QByteArray(Protocol::QProcessReadAll)
                << QByteArray() << output;
        }
        // The modes run from 0 to 4, so -1 and 5 are the nearest values outside. The probe expects
        // the mode a new QProcess starts with.
        for (const qint32 mode : {-1, 5}) {
            QTest::addRow("channel mode %d", mode)
                << QStringLiteral("process") << QByteArray(Protocol::QProcessSetProcessChannelMode)
                << payload(mode) << none << QByteArray(Protocol::QProcessProcessChannelMode)
                << QByteArray() << payload(qint32(QProcess::SeparateChannels));
        }
        // The setup's program has ended, so the state is NotRunning unless the refused command
        // started a new one.
        const QByteArray state(Protocol::QProcessState);
        const QByteArray notRunning = payload(qint32(QProcess::NotRunning));
        QTest::newRow("start with an unknown open mode")
            << QStringLiteral("process") << QByteArray(Protocol::QProcessStart3)
            << payload(QStringLiteral("/bin/true"), QStringList(), qint32(0x100 | QIODevice::ReadWrite))
            << none << state << QByteArray() << notRunning;
        QTest::newRow("start a command with open mode -1")
            << QStringLiteral("process") << QByteArray(Protocol::QProcessStart2)
            << payload(QStringLiteral("/bin/true"), qint32(-1)) << none << state << QByteArray()
            << notRunning;

        // QSettings counts array entries from 1 in its keys, so index 2147483647 would need
        // 2147483648, which no int holds. The group stays "a", the name from the setup, with no
        // entry number added.
        QTest::newRow("array index past the last int")
            << QStringLiteral("settings") << QByteArray(Protocol::QSettingsSetArrayIndex)
            << payload(std::numeric_limits<qint32>::max()) << none
            << QByteArray(Protocol::QSettingsGroup) << QByteArray() << payload(QStringLiteral("a"));

        const QByteArray fileName(Protocol::QAbstractFileEngineFileName);
        const QByteArray defaultName = payload(qint32(0));
        const QByteArray theFile = payload(m_file);
        // The engine rows share one probe: the default file name must still be the path given in
        // the setup, which is the folder for one setup and the file for the others.
        auto fileRow = [&](const char *name, const char *setup, const char *command,
                           const QByteArray &data, const QByteArray &reply) {
            QTest::newRow(name) << QString::fromLatin1(setup) << QByteArray(command) << data
                                << reply << fileName << defaultName
                                << (qstrcmp(setup, "folder") == 0 ? payload(m_dir.path()) : theFile);
        };
        fileRow("open mode with an unknown flag", "file", Protocol::QAbstractFileEngineOpen,
                payload(qint32(0x100 | QIODevice::ReadOnly)), payload(false));
        fileRow("file flags -1", "file", Protocol::QAbstractFileEngineFileFlags,
                payload(qint32(-1)), payload(qint32(0)));
        fileRow("file name kind past the last", "file", Protocol::QAbstractFileEngineFileName,
                payload(qint32(9)), payload(QString()));
        fileRow("file name kind -1", "file", Protocol::QAbstractFileEngineFileName,
                payload(qint32(-1)), payload(QString()));
        fileRow("owner kind 2", "file", Protocol::QAbstractFileEngineOwner, payload(qint32(2)),
                payload(QString()));
        // The owner id has a failure value of its own: -2 is what Qt's file engines give when
        // there is no owner to report.
        fileRow("owner id kind -1", "file", Protocol::QAbstractFileEngineOwnerId,
                payload(qint32(-1)), payload(qint32(-2)));
        // 0x8000 lies just above ReadOwner, 0x4000, the highest permission bit. One valid bit is
        // set beside it, so the whole value has to be refused, not merely stripped of the unknown
        // bit.
        fileRow("permissions with an unknown bit", "file", Protocol::QAbstractFileEngineSetPermissions,
                payload(qint32(0x8000 | QFileDevice::ReadOwner)), payload(false));
        // The value is -2 because -1 is QDir::NoFilter and therefore valid.
        fileRow("entry filters with unknown bits", "folder", Protocol::QAbstractFileEngineEntryList,
                payload(qint32(-2), QStringList()), payload(QStringList()));
        // The answer is the count -1 and an empty byte array. In the stream an empty array is the
        // length 0, while a null one would be 0xffffffff, and the test compares the raw bytes.
        fileRow("read line of length -1", "open file", Protocol::QAbstractFileEngineReadLine,
                payload(qint64(-1)), payload(qint64(-1), quint32(0)));
    }
    void outOfRangeValuesAreRefused()
    {
        QFETCH(QString, setup);
        QFETCH(QByteArray, command);
        QFETCH(QByteArray, data);
        QFETCH(QByteArray, reply);
        QFETCH(QByteArray, probe);
        QFETCH(QByteArray, probeData);
        QFETCH(QByteArray, probeReply);
        DebugServer server;
        QVERIFY(server.start());

        RawClient client;
        QVERIFY(server.connect(&client));
        if (setup == QLatin1String("process")) {
            client.send(Protocol::Create, payload(QStringLiteral("QProcess")));
            client.send(Protocol::QProcessStart3,
                        payload(QStringLiteral("/bin/sh"),
                                QStringList{QStringLiteral("-c"), QStringLiteral("echo out")},
                                qint32(QIODevice::ReadWrite)));
            // The program has to be over before the command under test is sent: its output is then
            // complete for the read channel rows, and the state is settled for the start rows.
            client.send(Protocol::QProcessWaitForFinished, payload(qint32(Generous)));
            QVERIFY(client.reply<bool>());
        } else if (setup == QLatin1String("settings")) {
            // On the registry, where the array index is this program's own.
            client.send(Protocol::Create,
                        payload(QStringLiteral("QSettings"), QVariant(QStringLiteral("Refusals")),
                                QVariant(QStringLiteral("Orvan Test")),
                                QVariant(int(QSettings::UserScope)),
                                QVariant(int(QSettings::NativeFormat)), QVariant(QString())));
            // The array is opened without a known size (-1) and no index is set, so the group is
            // just "a" when the command under test arrives.
            client.send(Protocol::QSettingsBeginWriteArray, payload(QStringLiteral("a"), qint32(-1)));
        } else {
            client.send(Protocol::Create, payload(QStringLiteral("QAbstractFileEngine")));
            client.send(Protocol::QAbstractFileEngineSetFileName,
                        payload(setup == QLatin1String("folder") ? m_dir.path() : m_file));
            if (setup == QLatin1String("open file")) {
                client.send(Protocol::QAbstractFileEngineOpen,
                            payload(qint32(QIODevice::ReadOnly | QIODevice::Unbuffered)));
                QVERIFY(client.reply<bool>());
            }
        }

        client.send(command.constData(), data);
        QByteArray received;
        // For a command without a result nothing is read here. If the server did send something,
        // the probe below would receive it in place of its own reply and fail.
        if (!reply.isNull()) {
            QVERIFY(client.receive(&received));
            QCOMPARE(received, reply);
        }
        client.send(probe.constData(), probeData);
        QVERIFY(client.receive(&received));
        QCOMPARE(received, probeReply);

        QVERIFY(server.answers());
        QVERIFY(server.shutdown());
    }

    // A settings object of a scope or format that does not exist cannot be
    // made; the connection that asked for it ends, unanswered, and the
    // server serves on.
    void unknownSettingsKindsEndTheirConnection_data()
    {
        QTest::addColumn<QVariant>("scope");
        QTest::addColumn<QVariant>("format");
        const QVariant user(static_cast<int>(QSettings::UserScope));
        const QVariant ini(static_cast<int>(QSettings::IniFormat));
        // The scopes are 0 and 1, so 2 and -1 are the nearest values outside. Each row has one bad
        // value beside a good one, which shows which of the two was refused.
        QTest::newRow("scope 2") << QVariant(2) << ini;
        QTest::newRow("scope -1") << QVariant(-1) << ini;
        QTest::newRow("format 2") << user << QVariant(2);
        QTest::newRow("invalid format") << user << QVariant(int(QSettings::InvalidFormat));
        // The number belongs to QSettings, but it means something only after registerFormat has
        // been called, which makes it as unusable here as the others.
        QTest::newRow("custom format nobody registered")
            << user << QVariant(int(QSettings::CustomFormat1));
        QTest::newRow("format -1") << user << QVariant(-1);
        // The value is 4294967297, whose low 32 bits are 1, the number of IniFormat. Cut to an int
        // before the check, it would pass as a valid format.
        QTest::newRow("format past 32 bits") << user << QVariant((qlonglong(1) << 32) + 1);
        // Cut to a whole number, 1.5 would also become 1 and pass as IniFormat, so the type has to
        // be looked at as well as the number.
        QTest::newRow("format as a fraction") << user << QVariant(1.5);
    }
    void unknownSettingsKindsEndTheirConnection()
    {
        QFETCH(QVariant, scope);
        QFETCH(QVariant, format);
        DebugServer server;
        QVERIFY(server.start());

        RawClient client;
        QVERIFY(server.connect(&client));
        client.send(Protocol::Create,
                    payload(QStringLiteral("QSettings"), QVariant(QStringLiteral("Refusals")),
                            QVariant(QStringLiteral("Orvan Test")), scope, format,
                            QVariant(QString())));
        // Asks the object for its file name. If the server had fallen back to some default scope
        // or format, this would be answered, and the final receive would find the reply.
        client.send(Protocol::QSettingsFileName);
        QVERIFY(client.waitForServerClose());
        QByteArray received;
        QVERIFY(!client.receive(&received, 1000));

        QVERIFY(server.answers());
        QVERIFY(server.shutdown());
    }

    // A client that waits without limit for a program that does not end and
    // then goes away takes the wait, the program and the thread with it.
    void abandonedWaitEndsWithItsConnection()
    {
        QTemporaryDir dir;
        DebugServer server;
        QVERIFY(server.start());
        const Resources before = warmedUp(server, dir.path());

        RawClient client;
        QVERIFY(server.connect(&client));
        QVERIFY(waitWithoutLimit(&client));
        // The process id has to be taken while the session lives; once the server has let go of
        // the program, it can no longer be found among its children.
        const QList<qint64> programs = childrenOf(server.pid());
        QCOMPARE(programs.size(), 1);
        client.socket.abort();

        QVERIFY(server.settlesTo(before));
        // Checked by process id because a program that merely lost its parent would vanish from
        // the server's children and still run on.
        QVERIFY(!alive(programs.first()));
        QVERIFY(server.answers());
        QVERIFY(server.shutdown());
    }

    // "Shutdown" does not wait for the program another connection waits for:
    // the wait ends with the answer false, the program is ended, the server
    // exits.
    void shutdownEndsPendingWaits()
    {
        DebugServer server;
        QVERIFY(server.start());
        RawClient waiting;
        QVERIFY(server.connect(&waiting));
        QVERIFY(waitWithoutLimit(&waiting));
        const QList<qint64> programs = childrenOf(server.pid());
        QCOMPARE(programs.size(), 1);

        // The shutdown is sent while the other connection's wait is pending, so it returns in time
        // only if the server ends that wait itself.
        QVERIFY(server.shutdown());
        bool ok = false;
        // The answer is read before the close is checked, so it must have been sent ahead of the
        // end of the connection.
        QCOMPARE(waiting.reply<bool>(&ok), false);
        QVERIFY(ok);
        QVERIFY(waiting.waitForServerClose());
        QVERIFY(!alive(programs.first()));
    }

    // Nor does the watchdog's end of an idle production server.
    void watchdogEndsPendingWaits()
    {
        const QString name = uniqueName(QStringLiteral("wdw-"));
        const QString key = QStringLiteral("{key}");
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // The limit has to leave room for connecting, authorising and starting the program,
        // including the 500 ms that waitWithoutLimit listens for an early answer.
        environment.insert(QStringLiteral("ORVAN_REMOTE_WATCHDOG_MS"), QStringLiteral("3000"));
        ServerProcess server;
        server.start(QStringLiteral("PRODUCTION,%1,%2").arg(name, key), environment);
        RawClient waiting;
        QVERIFY(waiting.connectTo(name));
        QVERIFY(waiting.authorize(key));
        QVERIFY(waitWithoutLimit(&waiting));
        const QList<qint64> programs = childrenOf(server.process.processId());
        QCOMPARE(programs.size(), 1);

        // The waiting client stays connected all the while, so an open connection with a pending
        // wait must not count as activity.
        QVERIFY(server.waitForExit());
        QCOMPARE(server.process.exitCode(), 0);
        QVERIFY(waiting.waitForServerClose());
        QVERIFY(!alive(programs.first()));
    }

    // A connection held in a call that does not return (opening a pipe that
    // nobody writes to) does not keep the server from ending.
    void shutdownIsNotHeldByAStuckConnection()
    {
        QTemporaryDir dir;
        const QString pipe = dir.filePath(QStringLiteral("pipe"));
        // Opening a pipe for reading blocks until someone opens it for writing, which nobody does
        // here. The mode 0600 lets the server, run by the same user, open it.
        QCOMPARE(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
        DebugServer server;
        QVERIFY(server.start());

        RawClient stuck;
        QVERIFY(server.connect(&stuck));
        stuck.send(Protocol::Create, payload(QStringLiteral("QAbstractFileEngine")));
        stuck.send(Protocol::QAbstractFileEngineSetFileName, payload(pipe));
        stuck.send(Protocol::QAbstractFileEngineOpen,
                   payload(qint32(QIODevice::ReadOnly | QIODevice::Unbuffered)));
        QByteArray received;
        // No answer within 500 ms shows that the server is inside the open call when the shutdown
        // is requested; a reply would mean that the connection was not stuck.
        QVERIFY(!stuck.receive(&received, 500));

        QVERIFY(server.shutdown());
    }

private:
    // The folder must stay declared before the file name, because members are initialised in the
    // order of declaration and the name is built from the folder's path. The folder and what is in
    // it are removed when the test object is destroyed.
    QTemporaryDir m_dir;
    // A file of five bytes in that folder.
    QString m_file = m_dir.filePath(QStringLiteral("five"));
};

// The class with Q_OBJECT is declared in this source file and not in a header, so its moc file has
// to be included here, after the class.
ORVAN_TEST_MAIN(tst_RemoteServer)
#include "tst_remoteserver.moc"
