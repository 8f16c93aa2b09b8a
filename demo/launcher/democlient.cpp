// The demo's game client, started by the launcher as bin64/orvanclient.exe
// from the shared cache: a window that lists the arguments it was given.
// It writes them, its working folder and its process id as JSON to the file
// that $ORVAN_CLIENT_RECORD names, and ends with 0 when its window is closed
// or when it is asked to end (SIGTERM), as a game client that shuts down
// cleanly does.
#include <QApplication>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QRegularExpression>
#include <QSaveFile>
#include <QScreen>
#include <QSocketNotifier>
#include <QVBoxLayout>
#include <QWidget>

#include <csignal>
#include <unistd.h>

namespace {

int terminationPipe[2] = { -1, -1 };

void onTerminate(int)
{
    const char byte = 1;
    // Nothing to do about a full pipe: one byte is enough to end.
    ssize_t written = ::write(terminationPipe[1], &byte, 1);
    (void)written;
}

bool writeRecord(const QString &path, const QStringList &arguments)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write(QJsonDocument(QJsonObject{ { "arguments", QJsonArray::fromStringList(arguments) },
                                          { "workingFolder", QDir::currentPath() },
                                          { "pid", qint64(QCoreApplication::applicationPid()) } })
                       .toJson());
    return file.commit();
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    const QStringList arguments = app.arguments().mid(1);
    const QString record = qEnvironmentVariable("ORVAN_CLIENT_RECORD");
    if (!record.isEmpty() && !writeRecord(record, arguments))
        return 3;

    if (::pipe(terminationPipe) == 0) {
        auto *notifier = new QSocketNotifier(terminationPipe[0], QSocketNotifier::Read, &app);
        QObject::connect(notifier, &QSocketNotifier::activated, &app, &QCoreApplication::quit);
        std::signal(SIGTERM, onTerminate);
    }

    QWidget window;
    window.setWindowTitle(QStringLiteral("Orvan demo client"));
    auto *layout = new QVBoxLayout(&window);
    auto *title = new QLabel(QStringLiteral("<h2>Orvan demo client</h2><p>Started by the launcher with:</p>"));
    layout->addWidget(title);
    // The sign-in tokens and the ticket are the user's secrets: the window
    // names them but does not show them.
    static const QRegularExpression secret(QStringLiteral("^(/(?:ssoToken|refreshToken|zevkitTicket)=).+$"),
                                           QRegularExpression::CaseInsensitiveOption);
    QStringList shown = arguments;
    shown.replaceInStrings(secret, QStringLiteral("\\1(hidden)"));
    auto *list = new QLabel(shown.join(QLatin1Char('\n')).toHtmlEscaped().replace(QLatin1Char('\n'), "<br>"));
    list->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(list);
    layout->addWidget(new QLabel(QStringLiteral("Close this window to end the game.")));
    window.resize(420, 300);
    // In a corner, so that the launcher's page beside it stays readable.
    if (const QScreen *screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        window.move(area.right() - window.width() - 20, area.bottom() - window.height() - 20);
    }
    window.show();
    return app.exec();
}
