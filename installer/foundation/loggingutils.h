#ifndef KORVEX_LOGGINGUTILS_H
#define KORVEX_LOGGINGUTILS_H

#include <QBuffer>
#include <QByteArray>
#include <QIODevice>
#include <QString>
#include <QTextStream>
#include <QUuid>
#include <QtGlobal>

namespace Korvex {

// Run settings: filled once by the program's start-up from the command line,
// before any worker thread exists, and only read afterwards.
bool isVerbose();
void setVerbose(bool verbose);

// Name of the "log-to-file" output, relative to the current directory.
// Empty means the output is off.
QString logFileName();
void setLogFileName(const QString &fileName);
bool isLogToFileEnabled();

// Path of the per-run automatic log file. Empty means the output is off.
QString automaticLogFilePath();
void setAutomaticLogFilePath(const QString &path);
bool isAutomaticLogEnabled();
// The user's folder for state such as logs: $XDG_STATE_HOME when it is an
// absolute path, else ~/.local/state.
QString userStateFolder();
// "<base>/Telvar/Orvan/Installer", with base the local application-data
// folder when the environment or the registry names one, else the user's
// state folder. Not created here.
QString automaticLogFolder();
// Builds "<automaticLogFolder>/installerlog-<UTC time>.txt", creating the
// folder. Empty when no folder for it is known.
QString defaultAutomaticLogFilePath();
// Creates the log file at path, and the folders on the way, so that a run
// names only a log that is there. Why it cannot be made ("... Not a
// directory"); empty once it exists.
QString createLogFile(const QString &path);

QString telemetryEndpoint();
void setTelemetryEndpoint(const QString &endpoint);
bool hasTelemetryEndpoint();

QString protoMessagesEndpoint();
void setProtoMessagesEndpoint(const QString &endpoint);
bool hasProtoMessagesEndpoint();

// The file the installer read its payload from.
QString installerFileName();
void setInstallerFileName(const QString &fileName);

QUuid journeyId();
void setJourneyId(const QUuid &id);

// A secret (an authorization key, say) that some message may have to carry,
// such as a box that shows the user a command to run by hand: every logged
// message shows "****" in its place, on the console, in the in-memory log and
// in the log files alike. Empty texts are ignored.
void hideInLog(const QString &secret);

// Looks a variable up the way Windows programs see it: the process
// environment first (name compared without regard to case), then the user's
// and the machine's environment keys in the registry. Registry values are
// returned unexpanded. Empty when the name is empty or found nowhere.
QString environmentVariable(const QString &name);

// The process-wide Qt message handler (installed by the framework's
// initialisation).
void messageHandler(QtMsgType type, const QMessageLogContext &context, const QString &message);

// "<level> | <ms since epoch> | <message>", the line body of the log files.
QString formatLogFileLine(QtMsgType type, const QString &message);

class VerboseWriterOutput
{
public:
    virtual ~VerboseWriterOutput() = default;
    virtual bool write(const QString &fileName, QIODevice::OpenMode openMode,
                       const QByteArray &data) = 0;
};

class PlainVerboseWriterOutput : public VerboseWriterOutput
{
public:
    bool write(const QString &fileName, QIODevice::OpenMode openMode,
               const QByteArray &data) override;
};

// The in-memory log of the whole run.
class VerboseWriter
{
public:
    // Null once the writer has been destroyed at process exit.
    static VerboseWriter *instance();

    void appendLine(const QString &line);
    bool flush(VerboseWriterOutput *output);

    // The whole log kept so far (empty once it has been flushed to a file).
    QByteArray contents() const;

    ~VerboseWriter();

private:
    VerboseWriter();
    Q_DISABLE_COPY(VerboseWriter)

    QTextStream m_stream;
    QBuffer m_buffer;
    QString m_logFileName;
    QString m_startTime;
};

} // namespace Korvex

#endif // KORVEX_LOGGINGUTILS_H
