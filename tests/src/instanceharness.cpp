// Stands for a running launcher in the tests: takes the single-instance
// lock through the main window, receives forwarded links and prints what
// arrives ("ready", "restored", "message:<text>") until it is killed.
#include "app/mainwindow.h"
#include "core/launchermessagebox.h"
#include "core/settings.h"
#include "web/protocolreceiver.h"

#include <QApplication>

#include <cstdio>

static void say(const QByteArray &line)
{
    std::fputs(line.constData(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    // Nobody answers boxes here: each takes its default button.
    LauncherMessageBox::setAnswerer([](const LauncherMessageBox::Request &request) {
        say("box:" + request.title.toUtf8());
        return request.defaultButton;
    });
    // The window's own link receiver comes with its web UI: without it the
    // harness receives the links itself.
    Settings::instance()->initializeFromArgs(QStringList{ QStringLiteral("orvanlauncher"), QStringLiteral("-d") });
    MainWindow window(nullptr);
    QObject::connect(&window, &MainWindow::restoreRequested, [] { say("restored"); });
    ProtocolReceiver receiver(&window);
    QObject::connect(&receiver, &ProtocolReceiver::readMessage,
                     [](const QString &message) { say("message:" + message.toUtf8()); });
    if (!receiver.startServer())
        return 3;
    say("ready");
    return app.exec();
}
