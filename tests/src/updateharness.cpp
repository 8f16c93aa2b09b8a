// Runs the update dialog for the version and cache folder of its arguments
// as the main window does, presses OK at the prompt, and prints the prompt,
// the dialog's result and the code the application's loop ended with.
#include "core/settings.h"
#include "telemetry/eventlogger.h"
#include "ui/updatedialog.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTimer>

#include <cstdio>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    if (argc < 3)
        return 2;
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.addCaCertificates(QSslCertificate::fromPath(qEnvironmentVariable("HARNESS_CA")));
    QSslConfiguration::setDefaultConfiguration(configuration);
    Settings::instance()->setSharedCacheFolder(QString::fromLocal8Bit(argv[2]));
    EventLogger::instance();

    UpdateDialog dialog(QString::fromLocal8Bit(argv[1]));
    QString prompt;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        for (QPushButton *button : dialog.findChildren<QPushButton *>()) {
            if (button->text() == QLatin1String("OK") && button->isVisible()) {
                for (QLabel *label : dialog.findChildren<QLabel *>())
                    prompt += label->text() + QLatin1Char('\n');
                watch.stop();
                button->click();
                return;
            }
        }
    });
    watch.start(20);
    int result = -1;
    QTimer::singleShot(0, &dialog, [&] {
        result = dialog.exec();
        if (result != QDialog::Accepted)
            QCoreApplication::exit(0);
    });
    QTimer::singleShot(60000, [] { QCoreApplication::exit(99); });
    const int code = QCoreApplication::exec();
    std::printf("%s\nresult %d loop %d\n", qPrintable(prompt), result, code);
    std::fflush(stdout);
    return 0;
}
