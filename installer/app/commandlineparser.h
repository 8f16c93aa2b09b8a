#ifndef COMMANDLINEPARSER_H
#define COMMANDLINEPARSER_H

#include <QCommandLineParser>
#include <QStringList>

// Names of the program's command-line options, as the user types them.
namespace CommandLineOptions {
extern const char HelpShort[];
extern const char HelpLong[];
extern const char Version[];
extern const char FrameworkVersion[];
extern const char VerboseShort[];
extern const char VerboseLong[];
extern const char LogToFileShort[];
extern const char LogToFileLong[];
extern const char NoAutomaticLogging[];
extern const char ProtoMessagesShort[];
extern const char ProtoMessagesLong[];
extern const char TelemetryEndpointShort[];
extern const char TelemetryEndpointLong[];
extern const char Proxy[];
extern const char NoProxy[];
extern const char Script[];
extern const char CheckUpdates[];
extern const char Updater[];
extern const char ManagePackages[];
extern const char NoForceInstallation[];
extern const char NoSizeChecking[];
extern const char ShowVirtualComponents[];
extern const char LoggingRules[];
extern const char CreateLocalRepository[];
extern const char AddRepository[];
extern const char AddTmpRepository[];
extern const char SetTmpRepository[];
extern const char StartServer[];
extern const char StartClient[];
extern const char InstallCompressedRepository[];
extern const char SilentUpdate[];
extern const char Platform[];
extern const char VantryPort[];
} // namespace CommandLineOptions

// The program's option table, read by main and again by the installer run.
class CommandLineParser
{
public:
    CommandLineParser();

    // Parse errors (an option without its value, say) are not reported;
    // options the table does not know are collected as unknown.
    bool parse(const QStringList &arguments) { return m_parser.parse(arguments); }
    bool isSet(const QString &option) const { return m_parser.isSet(option); }
    QString value(const QString &option) const { return m_parser.value(option); }
    QStringList positionalArguments() const { return m_parser.positionalArguments(); }
    QStringList unknownOptionNames() const { return m_parser.unknownOptionNames(); }
    // The library's help, with where the run's log goes below the usage line.
    QString helpText() const;

private:
    QCommandLineParser m_parser;
};

// The telemetry endpoint for one of the presets "local", "dev", "live",
// "cdev" and "clive"; any other text is taken as the endpoint itself.
QString telemetryEndpointUrl(const QString &value);

#endif // COMMANDLINEPARSER_H
