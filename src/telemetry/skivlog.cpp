/*
 * Passes routed log lines to the viewer stream and brings up the viewer program itself.
 * connectSkivlog first tries a viewer that is already running, then starts one and retries,
 * holding its caller while events go on being processed. The streamer's connection state decides
 * success, not whether the start worked.
 */
#include "telemetry/skivlog.h"

#include "telemetry/qskivloglogger.h"

#include <QCoreApplication>
#include <QDebug>
#include <QEventLoop>
#include <QFileInfo>
#include <QProcess>
#include <QTimer>

namespace {

// Waits in an event loop until the streamer connects or ms pass: the
// socket can only connect while events are processed.
void waitForViewer(int ms)
{
    QSkivlogLogger *streamer = QSkivlogLogger::instance();
    // A connection that already stands would not signal again, and the loop would wait the full
    // time.
    if (streamer->isConnected())
        return;
    QEventLoop loop;
    const QMetaObject::Connection connection =
            QObject::connect(streamer, &QSkivlogLogger::connected, &loop, &QEventLoop::quit);
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    // A failed attempt does not end the loop early, since only the connected signal is listened
    // for.
    loop.exec();
    QObject::disconnect(connection);
}

} // namespace

SkivlogWrapper *SkivlogWrapper::instance()
{
    static SkivlogWrapper *wrapper = new SkivlogWrapper;
    return wrapper;
}

void SkivlogWrapper::onLog(const QDateTime &timestamp, int type, const QString &channel, const QString &msg)
{
    QSkivlogLogger::instance()->writeRecord(QSkivlogLogger::severityOf(type), timestamp, QStringLiteral("orvanlauncher"), channel, msg);
}

bool connectSkivlog()
{
    QSkivlogLogger *streamer = QSkivlogLogger::instance();
    if (!streamer->isConnected()) {
        streamer->connectToViewer();
        waitForViewer(1000);
    }
    if (streamer->isConnected())
        return true;

    startSkivlog();
    // Five waits of 500 ms after the first 1000 ms bound the waiting to about 3.5 seconds.
    for (int attempt = 0; attempt < 5 && !streamer->isConnected(); ++attempt) {
        streamer->connectToViewer();
        if (streamer->isConnected())
            break;
        qDebug() << "Skivlog connection retry";
        waitForViewer(500);
    }
    if (!streamer->isConnected()) {
        qWarning() << "Failed repeatedly to start Skivlog";
        return false;
    }
    return true;
}

void startSkivlog()
{
    const QString path = QCoreApplication::applicationDirPath() + QStringLiteral("/Skivlog.exe");
    qDebug() << "Starting Skivlog from" << path;
    if (!QProcess::startDetached(path, {})) {
        qWarning() << "Failed to start Skivlog";
        // Checked only after a failure, to tell a missing file from another cause.
        if (!QFileInfo::exists(path))
            qWarning() << "Skivlog executable not found";
    }
}
