#include "app/commandlineparser.h"
#include "app/console.h"
#include "foundation/errors.h"
#include "foundation/loggingutils.h"
#include "remote/protocol.h"
#include "remote/remoteserver.h"
#include "app/sdkapp.h"
#include "app/selfrestarter.h"
#include "app/setuphost.h"
#include "app/stopsignals.h"
#include "app/updatechecker.h"
#include "core/finaliser.h"
#include "foundation/utils.h"
#include "app/versioninfo.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QNetworkProxyFactory>

#include <iostream>
#include <memory>

namespace {

void printLine(std::ostream &stream, const QString &text)
{
    stream << text.toLocal8Bit().constData() << std::endl;
}

// What the value of "startserver" ("mode,socketname,key") asks for.
struct ServerArguments
{
    QString mode;
    QString socketName;
    QString key;
    bool valid = false;
    bool production = false;
};

ServerArguments serverArguments(const QString &value)
{
    ServerArguments arguments;
    const QStringList parts = value.split(QLatin1Char(','), Qt::SkipEmptyParts);
    arguments.mode = parts.value(0);
    const bool debug = arguments.mode.compare(QLatin1String("DEBUG"), Qt::CaseInsensitive) == 0;
    arguments.socketName = parts.value(1);
    arguments.key = parts.value(2);
    if (debug && arguments.socketName.isEmpty())
        arguments.socketName = Protocol::defaultSocketName();
    if (debug && arguments.key.isEmpty())
        arguments.key = Protocol::defaultAuthorizationKey();
    arguments.production =
        arguments.mode.compare(QLatin1String("PRODUCTION"), Qt::CaseInsensitive) == 0;
    arguments.valid = debug
        || (arguments.production && !arguments.socketName.isEmpty() && !arguments.key.isEmpty());
    return arguments;
}

// A stop that came once the run was over, or while the tool finished an
// interrupted removal, let the removal or the renames finish; the program
// still ends as stopped, unless the run was complete when the stop came and
// has said so.
int endAfterStop(int result)
{
    if (const int signal = StopSignals::caught()) {
        SelfRestarter::setRestartOnQuit(false);
        if (!StopSignals::cameTooLate()) {
            StopSignals::announce(signal);
            if (result == 0)
                result = 3;
        }
    }
    return result;
}

} // namespace

int main(int argc, char *argv[])
{
    // Scale for high-DPI screens ourselves, unless the user already set up
    // Qt's own scaling through its environment variables.
    if (!qEnvironmentVariableIsSet("QT_AUTO_SCREEN_SCALE_FACTOR")
        && !qEnvironmentVariableIsSet("QT_SCALE_FACTOR")
        && !qEnvironmentVariableIsSet("QT_SCREEN_SCALE_FACTORS")) {
        QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    }

    QT_WARNING_PUSH
    QT_WARNING_DISABLE_DEPRECATED
    qsrand(uint(QDateTime::currentSecsSinceEpoch()));
    QT_WARNING_POP

    using namespace CommandLineOptions;
    CommandLineParser parser;
    parser.parse(Korvex::rawCommandLineArguments());

    QStringList exclusiveOptions;
    for (const char *name : {CheckUpdates, Updater, ManagePackages}) {
        if (parser.isSet(QLatin1String(name)))
            exclusiveOptions.append(QLatin1String(name));
    }

    const bool help = parser.isSet(QLatin1String(HelpLong));
    if (help || parser.isSet(QLatin1String(Version))
        || parser.isSet(QLatin1String(FrameworkVersion)) || exclusiveOptions.count() > 1) {
        Console console;
        QCoreApplication app(argc, argv);
        if (parser.isSet(QLatin1String(Version))) {
            for (const QString &line : versionLines())
                printLine(std::cout, line);
            return 0;
        }
        if (parser.isSet(QLatin1String(FrameworkVersion))) {
            printLine(std::cout, frameworkVersion());
            return 0;
        }
        printLine(std::cout, parser.helpText());
        if (exclusiveOptions.count() > 1) {
            printLine(std::cerr, QStringLiteral("The following options are mutually exclusive: %1.")
                                     .arg(exclusiveOptions.join(QLatin1String(", "))));
        }
        return help ? 0 : 1;
    }

    if (parser.isSet(QLatin1String(StartServer))) {
        const ServerArguments server = serverArguments(parser.value(QLatin1String(StartServer)));
        SDKApp<QCoreApplication> app(argc, argv);
        if (!server.valid) {
            Console console;
            printLine(std::cout, parser.helpText());
            printLine(std::cerr, QStringLiteral("Wrong argument(s) for option --startserver."));
            return 1;
        }
        // The event loop ends when the server goes: after a "Shutdown", or
        // in production mode when its watchdog fires.
        auto *remoteServer = new Korvex::RemoteServer;
        QObject::connect(remoteServer, &QObject::destroyed, &app, &QCoreApplication::quit);
        remoteServer->init(server.socketName, server.key,
                           server.production ? Protocol::Mode::Production : Protocol::Mode::Debug);
        remoteServer->start();
        return app.exec();
    }

    // Deleted last: verbose output stays readable to the very end.
    std::unique_ptr<Console> verboseConsole;
    try {
        if (parser.isSet(QLatin1String(VerboseLong))) {
            verboseConsole.reset(new Console);
            Korvex::setVerbose(true);
        }
        if (parser.isSet(QLatin1String(LogToFileLong)))
            Korvex::setLogFileName(QStringLiteral("install.log"));
        // A log that cannot be made is said to be off, with the reason,
        // where the run would have named it.
        QString logOff;
        if (!parser.isSet(QLatin1String(NoAutomaticLogging))) {
            const QString log = Korvex::defaultAutomaticLogFilePath();
            const QString problem = log.isEmpty() ? QString() : Korvex::createLogFile(log);
            if (problem.isEmpty())
                Korvex::setAutomaticLogFilePath(log);
            else
                logOff = QStringLiteral("Logging to a file is off. %1").arg(problem);
        }
        if (parser.isSet(QLatin1String(TelemetryEndpointLong))) {
            Korvex::setTelemetryEndpoint(
                telemetryEndpointUrl(parser.value(QLatin1String(TelemetryEndpointLong))));
        }
        if (parser.isSet(QLatin1String(ProtoMessagesLong))) {
            Korvex::setProtoMessagesEndpoint(
                telemetryEndpointUrl(parser.value(QLatin1String(ProtoMessagesLong))));
        }

        if (!parser.unknownOptionNames().isEmpty()) {
            printLine(std::cerr, QStringLiteral("Unknown option: ")
                                     + parser.unknownOptionNames().join(QLatin1String(", ")));
        }

        if (parser.isSet(QLatin1String(Proxy)))
            QNetworkProxyFactory::setUseSystemConfiguration(true);
        if (parser.isSet(QLatin1String(NoProxy)))
            QNetworkProxyFactory::setUseSystemConfiguration(false);

        if (parser.isSet(QLatin1String(CheckUpdates))) {
            UpdateChecker checker(argc, argv);
            return checker.check();
        }

        // First, so that a run nobody watches (a script, a pipeline, no
        // screen) tells where to look once it has ended.
        if (!logOff.isEmpty())
            printLine(std::cerr, logOff);
        for (const QString &file : {Korvex::automaticLogFilePath(), Korvex::logFileName()}) {
            if (!file.isEmpty()) {
                printLine(std::cout, QStringLiteral("Log file: %1")
                                         .arg(QDir::toNativeSeparators(
                                             QFileInfo(file).absoluteFilePath())));
            }
        }
        if (Korvex::isVerbose()) {
            for (const QString &line : versionLines())
                printLine(std::cout, line);
        }
        // From here on a stop signal cancels what runs instead of ending the
        // process half way.
        StopSignals::catchSignals();
        // An uninstall stopped after it had begun to remove the tool's data:
        // the tool cannot start without it, and finishes the removal instead.
        // An installer carries its payload and never began one: whatever
        // record lies beside it is someone else's file.
        QStringList errors;
        const QString program = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
        const Korvex::Finaliser::Interrupted interrupted =
            SDKApp<QCoreApplication>::carriesPayload(program)
            ? Korvex::Finaliser::Interrupted::None
            : Korvex::Finaliser::finishInterruptedRemoval(program, &errors);
        if (interrupted != Korvex::Finaliser::Interrupted::None) {
            for (const QString &error : qAsConst(errors))
                printLine(std::cerr, error);
            return endAfterStop(interrupted == Korvex::Finaliser::Interrupted::Finished ? 0 : 1);
        }

        SelfRestarter restarter(argc, argv);
        int result = 1;
        {
            SetupHost app(argc, argv);
            result = app.run();
        }
        // What the maintenance scripts would do after the program: now that
        // the run is over and before a restart starts the program again. A
        // tool that could not be put in place fails the run.
        if (!Korvex::Finaliser::run(&errors)) {
            for (const QString &error : qAsConst(errors))
                printLine(std::cerr, error);
            if (result == 0)
                result = 1;
        }
        return endAfterStop(result);
    } catch (const Korvex::Error &error) {
        printLine(std::cerr, error.message());
    } catch (const std::exception &error) {
        printLine(std::cerr, QString::fromLocal8Bit(error.what()));
    } catch (...) {
        printLine(std::cerr, QStringLiteral("Unknown exception caught."));
    }
    return 1;
}
