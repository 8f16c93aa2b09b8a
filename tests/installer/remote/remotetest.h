#ifndef REMOTETEST_H
#define REMOTETEST_H

#include "remote/protocol.h"

#include "common/orvantest.h"

#include <QBuffer>
#include <QDataStream>
#include <QElapsedTimer>
#include <QLocalSocket>
#include <QProcess>
#include <QUuid>

namespace RemoteTest {

const int Generous = 30000;

template <typename... Args>
QByteArray payload(const Args &...args)
{
    QByteArray data;
    QDataStream stream(&data, QIODevice::WriteOnly);
    stream.setVersion(Protocol::StreamVersion);
    (void)std::initializer_list<int>{((stream << args), 0)...};
    return data;
}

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

    void start(const QString &value, const QProcessEnvironment &environment
                                     = QProcessEnvironment::systemEnvironment())
    {
        process.setProcessEnvironment(environment);
        process.start(OrvanTest::binaryPath(QStringLiteral("installer/app/setuphost")),
                      {QStringLiteral("--startserver"), value});
    }

    bool waitForExit(int timeout = Generous) { return process.waitForFinished(timeout); }
    bool running() const { return process.state() != QProcess::NotRunning; }

    QProcess process;
};

} // namespace RemoteTest

#endif // REMOTETEST_H
