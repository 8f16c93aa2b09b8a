// Raises one telemetry event against the gateway named by the edition file
// (a loopback port that refuses), lets the sender try to connect, then ends
// the application object as a program does at exit and prints "GRPC DOWN"
// when gRPC has shut down by then, "GRPC UP" when it still runs.
#include "telemetry/eventlogger.h"

#include <grpc/grpc.h>

#include <QCoreApplication>
#include <QTimer>

#include <cstdio>

namespace {

QtMessageHandler previousHandler = nullptr;
QCoreApplication *application = nullptr;

void handler(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    // The sender's first wait on the channel: a connection is under way.
    if (message.startsWith(QLatin1String("Channel state:")))
        QMetaObject::invokeMethod(application, &QCoreApplication::quit, Qt::QueuedConnection);
    previousHandler(type, context, message);
}

} // namespace

int main(int argc, char *argv[])
{
    application = new QCoreApplication(argc, argv);
    previousHandler = qInstallMessageHandler(handler);
    EventLogger::instance()->notificationDisplayed(EventLogger::ConnectionError);
    application->exec();
    qInstallMessageHandler(previousHandler);
    delete application;
    std::puts(grpc_is_initialized() ? "GRPC UP" : "GRPC DOWN");
    std::fflush(stdout);
    return 0;
}
