#ifndef REMOTETEST_H
#define REMOTETEST_H

#include "remote/protocol.h"
#include "remote/remoteclient.h"

#include "common/orvantest.h"

#include <QBuffer>
#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QElapsedTimer>
#include <QLocalSocket>
#include <QProcess>
#include <QUuid>

namespace RemoteTest {

const int Generous = 30000;

using Protocol::payload;

inline QString uniqueName(const QString &prefix)
{
    return prefix + QUuid::createUuid().toString(QUuid::WithoutBraces).left(12);
}

// Speaks the wire protocol by hand, so the server is checked without the
// client classes in between.
class RawClient
{
public:
    bool connectTo(const QString &name, int timeout = Generous)
    {
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < timeout) {
            socket.abort();
            socket.connectToServer(name);
            if (socket.waitForConnected(1000))
                return true;
            QTest::qWait(100);
        }
        return false;
    }

    void send(const char *command, const QByteArray &data = QByteArray())
    {
        Protocol::sendPacket(&socket, command, data);
        socket.flush();
    }

    // Bytes as they are, for packets no client would send.
    void sendRaw(const QByteArray &bytes)
    {
        socket.write(bytes);
        socket.flush();
    }

    // The next packet's payload; false when none came before the time-out.
    bool receive(QByteArray *data, int timeout = Generous)
    {
        QElapsedTimer timer;
        timer.start();
        QByteArray command;
        while (!Protocol::receivePacket(&socket, &command, data)) {
            if (timer.elapsed() > timeout)
                return false;
            if (!socket.waitForReadyRead(250) && socket.state() != QLocalSocket::ConnectedState
                && socket.bytesAvailable() == 0) {
                return false;
            }
        }
        return true;
    }

    template <typename T>
    T reply(bool *ok = nullptr)
    {
        QByteArray data;
        const bool received = receive(&data);
        if (ok)
            *ok = received;
        T value{};
        QDataStream stream(data);
        stream.setVersion(Protocol::StreamVersion);
        stream >> value;
        return value;
    }

    bool authorize(const QString &key)
    {
        send(Protocol::Authorize, payload(key));
        bool ok = false;
        const bool answer = reply<bool>(&ok);
        return ok && answer;
    }

    // True once the server has closed this connection.
    bool waitForServerClose(int timeout = Generous)
    {
        QElapsedTimer timer;
        timer.start();
        while (socket.state() == QLocalSocket::ConnectedState && timer.elapsed() < timeout)
            socket.waitForDisconnected(250);
        return socket.state() != QLocalSocket::ConnectedState;
    }

    QLocalSocket socket;
};

// The setuphost program serving as remote server in a child process.
class ServerProcess
{
public:
    ~ServerProcess()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(Generous);
        }
    }

    // With a launcher (for example "prlimit" and its options), the launcher
    // runs the server and must exec it, so that the child is the server.
    void start(const QString &value,
               const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment(),
               const QStringList &launcher = QStringList())
    {
        process.setProcessEnvironment(environment);
        QStringList arguments = launcher;
        arguments << OrvanTest::binaryPath(QStringLiteral("installer/app/setuphost"))
                  << QStringLiteral("--startserver") << value;
        process.start(arguments.takeFirst(), arguments);
    }

    bool waitForExit(int timeout = Generous) { return process.waitForFinished(timeout); }
    bool running() const { return process.state() != QProcess::NotRunning; }

    QProcess process;
};

// Sends "Shutdown" to the server on the name and waits for it to end cleanly.
inline bool shutdownServer(ServerProcess &server, const QString &name, const QString &key)
{
    RawClient client;
    if (!client.connectTo(name) || !client.authorize(key))
        return false;
    client.send(Protocol::Shutdown);
    bool ok = false;
    const bool answer = client.reply<bool>(&ok);
    return ok && answer && server.waitForExit()
        && server.process.exitStatus() == QProcess::NormalExit && server.process.exitCode() == 0;
}

// What a process holds of the system, from /proc.
struct Resources
{
    int descriptors = -1;
    int threads = -1;
    qint64 residentKiB = -1;
    int children = -1;

    static Resources of(qint64 pid)
    {
        Resources resources;
        const QString proc = QStringLiteral("/proc/%1/").arg(pid);
        resources.descriptors = QDir(proc + QLatin1String("fd"))
                                    .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System)
                                    .size();
        QFile status(proc + QLatin1String("status"));
        if (status.open(QIODevice::ReadOnly)) {
            for (const QByteArray &line : status.readAll().split('\n')) {
                const QList<QByteArray> fields = line.simplified().split(' ');
                if (fields.size() < 2)
                    continue;
                if (fields.at(0) == "Threads:")
                    resources.threads = fields.at(1).toInt();
                else if (fields.at(0) == "VmRSS:")
                    resources.residentKiB = fields.at(1).toLongLong();
            }
        }
        // Children of any of the process's threads.
        resources.children = 0;
        const QStringList tasks =
            QDir(proc + QLatin1String("task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        for (const QString &task : tasks) {
            QFile children(proc + QLatin1String("task/") + task + QLatin1String("/children"));
            if (!children.open(QIODevice::ReadOnly))
                continue;
            const QByteArray pids = children.readAll().simplified();
            if (!pids.isEmpty())
                resources.children += pids.count(' ') + 1;
        }
        return resources;
    }
};

// A debug server on a fresh socket name with a fresh key, as a test starts
// it: without administrator rights assumed (CI runs as root), in the given
// working folder, with the given extra settings.
class DebugServer
{
public:
    explicit DebugServer(const QString &prefix = QStringLiteral("srv-"))
        : m_name(uniqueName(prefix))
        , m_key(QUuid::createUuid().toString())
        , m_environment(QProcessEnvironment::systemEnvironment())
    {
        m_environment.insert(QStringLiteral("ORVAN_ASSUME_ADMIN"), QStringLiteral("0"));
    }

    DebugServer &setting(const QString &name, const QString &value)
    {
        m_environment.insert(name, value);
        return *this;
    }
    DebugServer &workingDirectory(const QString &path)
    {
        server.process.setWorkingDirectory(path);
        return *this;
    }
    DebugServer &launcher(const QStringList &launcher)
    {
        m_launcher = launcher;
        return *this;
    }

    // Starts the server and waits until it accepts connections.
    bool start()
    {
        server.start(QStringLiteral("DEBUG,%1,%2").arg(m_name, m_key), m_environment, m_launcher);
        RawClient probe;
        return probe.connectTo(m_name);
    }

    // Points the process's remote client at this server (debug mode: the
    // client starts nothing itself).
    bool startForClient()
    {
        if (!start())
            return false;
        Korvex::RemoteClient::instance()->init(m_name, m_key, Protocol::Mode::Debug,
                                               Protocol::StartAs::User);
        return true;
    }

    QString name() const { return m_name; }
    QString key() const { return m_key; }
    qint64 pid() const { return server.process.processId(); }
    bool running() const { return server.running(); }
    Resources resources() const { return Resources::of(pid()); }

    // Connects the client and authorises it with the server's key.
    bool connect(RawClient *client, int timeout = Generous) const
    {
        return client->connectTo(m_name, timeout) && client->authorize(m_key);
    }

    // True while a correct client is served: it authorises and gets an answer.
    bool answers() const
    {
        RawClient client;
        if (!connect(&client))
            return false;
        client.send(Protocol::GetQProcessSignals);
        bool ok = false;
        client.reply<QVariantList>(&ok);
        return ok;
    }

    // Waits until the server holds no more descriptors and threads than in
    // the snapshot (connection threads end a poll interval after their
    // client), and no child processes.
    bool settlesTo(const Resources &before, int timeout = Generous) const
    {
        QElapsedTimer timer;
        timer.start();
        for (;;) {
            const Resources now = resources();
            if (now.descriptors <= before.descriptors && now.threads <= before.threads
                && now.children <= before.children) {
                return true;
            }
            if (timer.elapsed() > timeout) {
                qWarning("server holds %d descriptors, %d threads, %d children; %d, %d, %d before",
                         now.descriptors, now.threads, now.children, before.descriptors,
                         before.threads, before.children);
                return false;
            }
            QTest::qWait(100);
        }
    }

    // Sends "Shutdown" and waits for the server to end cleanly.
    bool shutdown() { return shutdownServer(server, m_name, m_key); }

    ServerProcess server;

private:
    QString m_name;
    QString m_key;
    QProcessEnvironment m_environment;
    QStringList m_launcher;
};

} // namespace RemoteTest

#endif // REMOTETEST_H
