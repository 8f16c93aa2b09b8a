// Stands in for the log viewer ("Skivlog.exe" beside the test programs):
// listens on $SKIVLOG_FIXTURE_PORT of 127.0.0.1 and appends what it receives
// to $SKIVLOG_FIXTURE_OUT. Ends when its first client leaves, or after 30 s.
#include <QCoreApplication>
#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QFile out(qEnvironmentVariable("SKIVLOG_FIXTURE_OUT"));
    if (!out.open(QIODevice::WriteOnly | QIODevice::Append))
        return 1;
    QTcpServer server;
    if (!server.listen(QHostAddress::LocalHost, quint16(qEnvironmentVariableIntValue("SKIVLOG_FIXTURE_PORT"))))
        return 2;
    QObject::connect(&server, &QTcpServer::newConnection, [&] {
        QTcpSocket *socket = server.nextPendingConnection();
        QObject::connect(socket, &QTcpSocket::readyRead, [&out, socket] {
            out.write(socket->readAll());
            out.flush();
        });
        QObject::connect(socket, &QTcpSocket::disconnected, &app, &QCoreApplication::quit);
    });
    QTimer::singleShot(30000, &app, &QCoreApplication::quit);
    return app.exec();
}
