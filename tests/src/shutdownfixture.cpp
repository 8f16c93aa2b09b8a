// Quits its event loop with the code given as its argument and leaves
// through the launcher's shutdown. Writes the monotonic time at which the
// loop returned to the file named second; a process-wide object and an exit
// handler print "DESTROYED" / "EXIT HANDLER" if they ever run.
#include "app/shutdown.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTimer>
#include <QWidget>

#include <cstdio>
#include <cstdlib>

namespace {

struct Witness
{
    ~Witness() { std::fputs("DESTROYED\n", stdout); std::fflush(stdout); }
};
Witness witness;

void exitHandler()
{
    std::fputs("EXIT HANDLER\n", stdout);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char *argv[])
{
    std::atexit(exitHandler);
    auto *app = new QApplication(argc, argv);
    const int code = argc > 1 ? std::atoi(argv[1]) : 0;
    auto *window = new QWidget;
    QTimer::singleShot(0, [code] { QCoreApplication::exit(code); });
    const int result = app->exec();
    if (argc > 2) {
        QFile file(QString::fromLocal8Bit(argv[2]));
        if (file.open(QIODevice::WriteOnly))
        {
            QElapsedTimer now;
            now.start();
            file.write(QByteArray::number(now.msecsSinceReference()));
        }
    }
    shutdownAndTerminate(app, window, result);
}
