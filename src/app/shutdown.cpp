#include "app/shutdown.h"

#include "system/processinfo.h"
#include "telemetry/crashhandler.h"
#include "telemetry/eventlogger.h"
#include "telemetry/logging.h"
#include "web/zevkit.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QWidget>

void processEventsFor(int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms)
        QCoreApplication::processEvents();
}

void shutdownAndTerminate(QApplication *application, QWidget *mainWindow, int exitCode)
{
    EventLogger::instance()->waitForFinished();
    // Deferred deletions and replies posted in the loop's last moments.
    processEventsFor(200);
    setCrashAnnotation(QStringLiteral("state"), QStringLiteral("exiting"));
    // The SDK must not reach the window about to go, and its user is
    // signed out.
    Zevkit::instance()->clearMainWindow();
    Zevkit::instance()->logout();
    delete mainWindow;
    delete application;
    setCrashAnnotation(QStringLiteral("state"), QStringLiteral("terminating"));
    flushLog();
    terminateOwnProcess(exitCode);
}
