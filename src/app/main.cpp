/*
 * Brings the launcher up in a fixed order: crash handler, Qt attributes taken from the settings,
 * application object, logging, splash screen, full settings, main window, event loop. Each step
 * leans on the ones before it, so moving one needs care. The exit code of the event loop goes to
 * shutdownAndTerminate, together with the application and the window, both of which are created
 * with new and not deleted here.
 */
#include "app/mainwindow.h"
#include "app/shutdown.h"
#include "core/settings.h"
#include "telemetry/crashhandler.h"
#include "telemetry/logging.h"
#include "ui/windowfit.h"

#include <google/protobuf/stubs/common.h>

#include <QApplication>
#include <QDateTime>
#include <QDebug>
#include <QPixmap>
#include <QSplashScreen>
#include <QThread>
#include <QThreadPool>

int main(int argc, char *argv[])
{
    // Taken before anything else so that logStartup can account for the whole start.
    QDateTime startTime = QDateTime::currentDateTime();
    // The check against the headers this build uses.
    GOOGLE_PROTOBUF_VERIFY_VERSION;

    installCrashHandler();
    setCrashAnnotation(QStringLiteral("state"), QStringLiteral("starting"));

    Settings *settings = Settings::instance();
    // Qt reads these attributes while the QApplication is constructed, so they must be set before
    // it exists. A QT_OPENGL variable in the environment wins over the setting.
    if (settings->enableHighDpiScaling())
        QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    if (!qEnvironmentVariableIsSet("QT_OPENGL")) {
        QCoreApplication::setAttribute(settings->enableHardwareRendering() ? Qt::AA_UseDesktopOpenGL
                                                                           : Qt::AA_UseSoftwareOpenGL);
    }

    // The web engine shares its GL contexts with the widgets.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    auto *application = new QApplication(argc, argv);
    // The window can hide to the tray and dialogs come and go; without this, closing the last
    // visible one could end the program.
    QApplication::setQuitOnLastWindowClosed(false);

    initializeLogging();

    qDebug() << "Displaying the splash screen";
    const QPixmap pixmap(QStringLiteral("://images/splash_china.png"));
    QSplashScreen splash(pixmap);
    keepOnScreen(&splash);
    splash.show();

    settings->initialize();
    settings->initializeFromArgs(*application);
    settings->logStartup(startTime);

    if (QThread::idealThreadCount() == 1) {
        // With a single worker, one long task would block every other task in the pool.
        QThreadPool::globalInstance()->setMaxThreadCount(2);
        qDebug() << "Processor single-core or not recognised, maximum threads forced to 2";
    }
    QThreadPool *pool = QThreadPool::globalInstance();
    qDebug() << "Global QThreadPool thread-counts:" << "ideal" << QThread::idealThreadCount() << " max"
             << pool->maxThreadCount() << " active" << pool->activeThreadCount();

    qDebug() << "Creating main window";
    // The window closes the splash screen when its content has loaded.
    auto *mainWindow = new MainWindow(&splash, nullptr);

    qDebug() << "Entering main event loop";
    const int exitCode = application->exec();
    qDebug() << "Exited main event loop";

    shutdownAndTerminate(application, mainWindow, exitCode);
}
