// Logs a fixed set of messages through the framework's message handler, so
// that tests can look at the console output and the log files of a process.
//   logging_fixture [--verbose] [--log-file PATH] [--auto-log PATH] [--fatal]
#include "foundation/loggingutils.h"

#include <QCoreApplication>
#include <QStringList>

namespace {
// Constructed before the verbose writer, so destroyed after it: its message
// is one that arrives once process exit has begun.
struct LateLogger
{
    ~LateLogger()
    {
        qWarning("late message, writer %s",
                 Korvex::VerboseWriter::instance() ? "alive" : "gone");
    }
} lateLogger;
} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    Korvex::setVerbose(args.contains(QLatin1String("--verbose")));
    const int logFile = args.indexOf(QLatin1String("--log-file"));
    if (logFile > 0)
        Korvex::setLogFileName(args.value(logFile + 1));
    const int autoLog = args.indexOf(QLatin1String("--auto-log"));
    if (autoLog > 0)
        Korvex::setAutomaticLogFilePath(args.value(autoLog + 1));

    qInstallMessageHandler(Korvex::messageHandler);
    qDebug("fixture debug");
    qInfo("fixture info");
    qWarning("fixture warning");
    qCritical("fixture critical");
    qWarning("QWidgetWindow This plugin does not support propagateSizeHints()");
    if (args.contains(QLatin1String("--fatal")))
        qFatal("fixture fatal");
    return 0;
}
