/*
 * Builds the program's option table, produces the help text from it and maps telemetry preset
 * names to endpoint URLs. The constructor registers the options once; parsing then merely records
 * what was given, and acting on it is left to the code that asks isSet() and value(). One preset
 * table feeds both the help and telemetryEndpointUrl(), so a new preset shows up in both.
 */
#include "app/commandlineparser.h"

#include "foundation/globals.h"
#include "foundation/loggingutils.h"

#include <QCommandLineOption>
#include <QDir>

namespace CommandLineOptions {
// The names carry no dashes: "v" matches -v and "verbose" matches --verbose. The header's extern
// declarations give these constants external linkage, which a const at namespace level otherwise
// lacks, so a name added here must be declared there to be usable elsewhere.
const char HelpShort[] = "h";
const char HelpLong[] = "help";
const char Version[] = "version";
const char FrameworkVersion[] = "framework-version";
const char VerboseShort[] = "v";
const char VerboseLong[] = "verbose";
const char LogToFileShort[] = "f";
const char LogToFileLong[] = "log-to-file";
const char NoAutomaticLogging[] = "no-automatic-logging";
const char ProtoMessagesShort[] = "p";
const char ProtoMessagesLong[] = "proto-messages";
const char TelemetryEndpointShort[] = "t";
const char TelemetryEndpointLong[] = "telemetry-endpoint";
const char Proxy[] = "proxy";
const char NoProxy[] = "no-proxy";
const char Script[] = "script";
const char CheckUpdates[] = "checkupdates";
const char Updater[] = "updater";
const char ManagePackages[] = "manage-packages";
const char NoForceInstallation[] = "no-force-installations";
const char NoSizeChecking[] = "no-size-checking";
const char ShowVirtualComponents[] = "show-virtual-components";
const char LoggingRules[] = "logging-rules";
const char CreateLocalRepository[] = "create-local-repository";
const char AddRepository[] = "addRepository";
const char AddTmpRepository[] = "addTempRepository";
const char SetTmpRepository[] = "setTempRepository";
const char StartServer[] = "startserver";
const char StartClient[] = "startclient";
const char InstallCompressedRepository[] = "installCompressedRepository";
const char SilentUpdate[] = "silentUpdate";
const char Platform[] = "platform";
const char VantryPort[] = "vantry-port";
} // namespace CommandLineOptions

namespace {

// One predefined endpoint: name is what the user types, shortName appears in the help alone, and
// url is what the name stands for.
struct EndpointPreset
{
    const char *name;
    const char *shortName;
    const char *url;
};

// The telemetry gateways of the maker, world-wide and for China, and a test
// endpoint on this machine.
const EndpointPreset endpointPresets[] = {
    {"local", "localhost:5001", "https://localhost:5001/v1/event/publish"},
    {"dev", "DevWW", "https://telemetry-dev.ww.telvar.example:8081/v1/event/publish"},
    {"live", "LiveWW", "https://telemetry.ww.telvar.example:8081/v1/event/publish"},
    {"cdev", "DevCN", "https://telemetry-dev.cn.telvar.example:8081/v1/event/publish"},
    {"clive", "LiveCN", "https://telemetry.cn.telvar.example:8081/v1/event/publish"},
};

// Gives one line for each preset with no newline at the end, the first being "local =>
// localhost:5001". The option texts that use it end in a newline before the list is appended.
QString presetList()
{
    QStringList lines;
    for (const EndpointPreset &preset : endpointPresets) {
        lines.append(QLatin1String(preset.name) + QLatin1String(" => ")
                     + QLatin1String(preset.shortName));
    }
    return lines.join(QLatin1Char('\n'));
}

// The value name decides the kind of option: QCommandLineOption expects a value when it is not
// empty, so leaving out the last argument makes a plain switch. Giving an existing switch a value
// name would make it swallow the argument that follows it.
QCommandLineOption option(const QStringList &names, const QString &description,
                          const QString &valueName = QString())
{
    return QCommandLineOption(names, description, valueName);
}

QStringList names(const char *name)
{
    return {QLatin1String(name)};
}

QStringList names(const char *shortName, const char *longName)
{
    return {QLatin1String(shortName), QLatin1String(longName)};
}

} // namespace

// The order of the calls is the order in the help. No single-dash mode is set, so Qt's default
// holds and -vf means -v and -f together. addOption() refuses a name that is already taken, so a
// new short name must not clash with ?, h, v, f, p or t.
CommandLineParser::CommandLineParser()
{
    using namespace CommandLineOptions;

    // Added by hand rather than with addHelpOption(): the library's own help
    // option brings "--help-all" and a different text.
    m_parser.addOption(option({QStringLiteral("?"), QLatin1String(HelpShort),
                               QLatin1String(HelpLong)},
                              QStringLiteral("Displays this help.")));

    // Registered by hand, this switch has the long name alone; Qt's addVersionOption() would claim
    // -v too, which here means verbose.
    m_parser.addOption(option(names(Version), QStringLiteral("Displays version information.")));
    m_parser.addOption(option(names(FrameworkVersion),
                              QStringLiteral("Displays the version of the Korvex.")));
    m_parser.addOption(option(names(VerboseShort, VerboseLong),
                              QStringLiteral("Verbose mode. Prints out more information.")));
    m_parser.addOption(option(names(LogToFileShort, LogToFileLong),
        QStringLiteral("Logs everything to a file named install.log in the current "
                       "directory.")));
    m_parser.addOption(option(names(NoAutomaticLogging),
                              QStringLiteral("Turn off automatic logging.")));
    m_parser.addOption(option(names(ProtoMessagesShort, ProtoMessagesLong),
        QStringLiteral("Additionally send messages as proto to any endpoint of your choice. "
                       "Or choose from one of the predefined values:\n")
            + presetList(),
        QStringLiteral("url")));
    m_parser.addOption(option(names(TelemetryEndpointShort, TelemetryEndpointLong),
        QStringLiteral("Specify endpoint for telemetry. Provide your own or use any of the "
                       "following predefined values:\n")
            + presetList(),
        QStringLiteral("url")));
    m_parser.addOption(option(names(Proxy),
        QStringLiteral("Use system proxy on Windows and Linux. This option has no effect on "
                       "macOS.")));
    m_parser.addOption(option(names(NoProxy), QStringLiteral("Do not use system proxy.")));
    m_parser.addOption(option(names(Script), QStringLiteral("Execute the script given as "
                                                            "argument."),
                              QStringLiteral("file")));
    m_parser.addOption(option(names(CheckUpdates),
                              QStringLiteral("Check for updates and return an XML description.")));
    m_parser.addOption(option(names(Updater),
                              QStringLiteral("Start application in updater mode.")));
    m_parser.addOption(option(names(ManagePackages),
                              QStringLiteral("Start application in package manager mode.")));
    m_parser.addOption(option(names(NoForceInstallation),
        QStringLiteral("Allow deselecting components that are marked as forced.")));
    m_parser.addOption(option(names(NoSizeChecking),
        QStringLiteral("Disable checking of free space for installation target.")));
    m_parser.addOption(option(names(ShowVirtualComponents),
        QStringLiteral("Show virtual components in installer and package manager.")));
    // The category list is fetched while the parser is being constructed, so the help names the
    // categories known at that moment.
    m_parser.addOption(option(names(LoggingRules),
        QStringLiteral("Enables logging according to passed rules. Comma separated logging "
                       "rules have the following syntax: loggingCategory=true/false. Passing "
                       "empty logging rules enables all logging categories. The following "
                       "rules enable a single category: korvex.*=false,korvex.category=true "
                       "The following logging categories are available:\n")
            + Korvex::loggingCategories().join(QLatin1Char('\n')),
        QStringLiteral("rules")));
    m_parser.addOption(option(names(CreateLocalRepository),
        QStringLiteral("Create a local repository inside the installation directory. This "
                       "option has no effect on online installers.")));
    // Lists with commas are not split here: value() returns the whole text "a,b". If the option is
    // repeated, value() returns the last one, so "a" followed by "b" gives "b". The same goes for
    // the other options that take a list of URIs.
    m_parser.addOption(option(names(AddRepository),
        QStringLiteral("Add a local or remote repository to the list of user defined "
                       "repositories."),
        QStringLiteral("URI,...")));
    m_parser.addOption(option(names(AddTmpRepository),
        QStringLiteral("Add a local or remote repository to the list of temporary available "
                       "repositories."),
        QStringLiteral("URI,...")));
    m_parser.addOption(option(names(SetTmpRepository),
        QStringLiteral("Set a local or remote repository as temporary repository, it is the "
                       "only one used during fetch.\nNote: URI must be prefixed with the "
                       "protocol, i.e. file:///, https://, http:// or ftp://."),
        QStringLiteral("URI,...")));
    // Mode, socket name and key travel as a single value such as "DEBUG,name,key"; taking it apart
    // and filling in omitted parts is left to the code that reads it.
    m_parser.addOption(option(names(StartServer),
        QStringLiteral("Starts the application as headless process waiting for commands to "
                       "execute. Mode can be DEBUG or PRODUCTION. In DEBUG mode, the option "
                       "values can be omitted.Note: The server will not shutdown on his own, "
                       "you need to quit the process by hand."),
        QStringLiteral("mode,socketname,key")));
    m_parser.addOption(option(names(StartClient),
        QStringLiteral("Starts the application to debug the client-server communication. If "
                       "a value is omitted, the client will use a default instead. Note: The "
                       "server process is not started by the client application in that "
                       "case, you need to start it on your own."),
        QStringLiteral("socketname,key")));
    m_parser.addOption(option(names(InstallCompressedRepository),
        QStringLiteral("Installs KBSP or 7z file. The KBSP (Board Support Package) file must "
                       "be a .7z file which contains a valid repository."),
        QStringLiteral("URI,...")));
    m_parser.addOption(option(names(SilentUpdate),
                              QStringLiteral("Updates all packages silently.")));
    // The GUI toolkit reads the platform plug-in from the arguments itself;
    // the option is in the table only so that it is not reported as unknown.
    m_parser.addOption(option(names(Platform), QStringLiteral("Use the specified platform "
                                                              "plugin."),
                              QStringLiteral("plugin")));
    // Affects the help text alone. Arguments without a leading dash arrive in
    // positionalArguments() whether or not they contain an equals sign, so the code that reads
    // them has to check their form.
    m_parser.addPositionalArgument(QStringLiteral("Key=Value"),
                                   QStringLiteral("Key Value pair to be set."));
    // Accepted for compatibility with existing command lines; it has no effect.
    m_parser.addOption(option(names(VantryPort),
        QStringLiteral("Give a port where Vantry can connect to. If no port is given, default "
                       "port 11233 is used. Note: This build has no Vantry support; the "
                       "option is accepted and has no effect."),
        QStringLiteral("port number")));
}

// Takes the library's text and slips one paragraph in after the usage line. Qt puts the program
// name into that line, so a QCoreApplication must exist by the time this is called. With an empty
// log folder the text stays as the library made it.
QString CommandLineParser::helpText() const
{
    QString text = m_parser.helpText();
    // Where a run's log goes is the first thing asked after a failed
    // unattended install. Looked up only for the help: finding the folder
    // may read the registry.
    const QString logFolder = Korvex::automaticLogFolder();
    if (!logFolder.isEmpty()) {
        // The first newline ends the usage line: after "Usage: x" it stands at index 8, so the
        // paragraph goes in at 9. Without a newline indexOf() gives -1 and the paragraph goes in
        // at 0, the very start.
        text.insert(text.indexOf(QLatin1Char('\n')) + 1,
                    QStringLiteral("Each run writes its log to a new file installerlog-<time>.txt in "
                                   "%1, unless --no-automatic-logging is given; the first line a "
                                   "run prints names the file.\n")
                        .arg(QDir::toNativeSeparators(logFolder)));
    }
    return text;
}

// The comparison is exact and case-sensitive and looks at name, not at shortName: "live" gives the
// preset's URL, while "Live" and "LiveWW" come back unchanged. Other text is not checked for being
// a URL.
QString telemetryEndpointUrl(const QString &value)
{
    for (const EndpointPreset &preset : endpointPresets) {
        if (value == QLatin1String(preset.name))
            return QLatin1String(preset.url);
    }
    return value;
}
