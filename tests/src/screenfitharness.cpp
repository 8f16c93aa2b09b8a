// Runs one of the launcher's dialogs the way the launcher runs it, under
// whatever scaling and font the environment sets, and reports where each
// window lands. For every top-level window, once it is on the screen, it
// prints
//   window <class> <x> <y> <width> <height> in <x> <y> <width> <height>
// (its frame, then its screen's available area, in the application's
// coordinates), saves a picture of the whole screen into the folder given,
// and answers a message box with its default button. "done" follows the
// dialog asked for, then the program ends.
//   screenfitharness settings|cache|clientsettings|diagnostics|about|update <folder>
#include "core/settings.h"
#include "ui/aboutdialog.h"
#include "ui/diagnosenetworkdialog.h"
#include "ui/migratesettingsgui.h"
#include "ui/settingsdialog.h"
#include "ui/updatedialog.h"
#include "ui/verifiergui.h"
#include "ui/windowutils.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QSet>
#include <QTimer>
#include <QWindow>

#include <cstdio>
#include <memory>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

void say(const QByteArray &line)
{
    std::fputs(line.constData(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

QByteArray rectText(const QRect &rect)
{
    return QByteArray::number(rect.x()) + ' ' + QByteArray::number(rect.y()) + ' ' + QByteArray::number(rect.width())
            + ' ' + QByteArray::number(rect.height());
}

// Points the edition's content host at a loopback port that takes
// connections and never answers: the update dialog stays at its download
// instead of failing at once.
bool useSilentContentHost()
{
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0
        || ::listen(listener, 8) != 0 || ::getsockname(listener, reinterpret_cast<sockaddr *>(&address), &length) != 0)
        return false;
    const QString edition = QString::fromLocal8Bit(qgetenv("ORVAN_EDITION_CONFIG"));
    QFile file(edition);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    QJsonObject config = QJsonDocument::fromJson(file.readAll()).object();
    file.close();
    config.insert(QStringLiteral("contentHost"), QStringLiteral("127.0.0.1:%1").arg(ntohs(address.sin_port)));
    QFile silent(edition + QStringLiteral(".silent.json"));
    if (!silent.open(QIODevice::WriteOnly) || silent.write(QJsonDocument(config).toJson()) < 0)
        return false;
    qputenv("ORVAN_EDITION_CONFIG", QFile::encodeName(silent.fileName()));
    return true;
}

std::unique_ptr<QDialog> makeDialog(const QString &which)
{
    if (which == QLatin1String("settings"))
        return std::make_unique<SettingsDialog>();
    if (which == QLatin1String("cache"))
        return std::make_unique<VerifierGui>(false);
    if (which == QLatin1String("clientsettings"))
        return std::make_unique<MigrateSettingsGui>();
    if (which == QLatin1String("diagnostics"))
        return std::make_unique<DiagnoseNetworkDialog>();
    if (which == QLatin1String("about"))
        return std::make_unique<AboutDialog>();
    if (which == QLatin1String("update"))
        return std::make_unique<UpdateDialog>(QStringLiteral("7"));
    return nullptr;
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc != 3)
        return 64;
    const QString which = QString::fromLocal8Bit(argv[1]);
    const QString folder = QString::fromLocal8Bit(argv[2]);

    if (which == QLatin1String("update") && !useSilentContentHost())
        return 65;
    // As the launcher starts: its own high-DPI setting decides the scaling.
    Settings *settings = Settings::instance();
    if (settings->enableHighDpiScaling())
        QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    settings->initialize();
    settings->initializeFromArgs(QStringList{ QStringLiteral("orvanlauncher") });

    QSet<QWidget *> reported;
    int shots = 0;
    QTimer reporter;
    QObject::connect(&reporter, &QTimer::timeout, [&] {
        for (QWidget *window : QApplication::topLevelWidgets()) {
            if (reported.contains(window) || !window->isVisible() || window->windowType() == Qt::Popup
                || window->windowType() == Qt::ToolTip || !window->windowHandle()
                || !window->windowHandle()->isExposed()) {
                continue;
            }
            reported.insert(window);
            const QByteArray name = window->metaObject()->className();
            QScreen *screen = window->screen();
            say("window " + name + ' ' + rectText(window->frameGeometry()) + " in "
                + rectText(screen ? screen->availableGeometry() : QRect()));
            if (screen) {
                screen->grabWindow(0).save(folder + QStringLiteral("/%1-%2.png").arg(++shots).arg(QLatin1String(name)));
            }
            if (auto *box = qobject_cast<QMessageBox *>(window)) {
                QTimer::singleShot(0, box, [box] {
                    QAbstractButton *button = box->defaultButton();
                    if (!button)
                        button = box->escapeButton();
                    if (button)
                        button->click();
                });
            }
            if (qobject_cast<QDialog *>(window) && !qobject_cast<QMessageBox *>(window)) {
                say("done");
                // The windows' own shutdown is not what this looks at.
                ::_exit(0);
            }
        }
    });
    reporter.start(100);

    std::unique_ptr<QDialog> dialog = makeDialog(which);
    if (!dialog)
        return 64;
    QTimer::singleShot(0, dialog.get(), [&dialog] { runDialog(dialog.get()); });
    return app.exec();
}
