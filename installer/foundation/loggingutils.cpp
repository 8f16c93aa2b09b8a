#include "foundation/loggingutils.h"

#include "registry/platformsettings.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QProcessEnvironment>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <sys/stat.h>

namespace Korvex {

namespace {

// Allocated once and never freed: messages logged while the process exits
// (after static destructors have started running) still need them.
struct RunSettings
{
    bool verbose = false;
    QString logFileName;
    QString automaticLogFilePath;
    QString telemetryEndpoint;
    QString protoMessagesEndpoint;
    QString installerFileName;
    QUuid journeyId;
};

RunSettings &runSettings()
{
    static RunSettings *const settings = new RunSettings;
    return *settings;
}

// Trivially destructible, so it stays usable during process exit.
QBasicMutex s_handlerMutex;

std::atomic<bool> s_verboseWriterDestroyed{false};

QStringList &hiddenTexts()
{
    static QStringList *const texts = new QStringList; // outlives every logger
    return *texts;
}
QBasicMutex s_hiddenMutex;

QString withSecretsHidden(const QString &message)
{
    QMutexLocker locker(&s_hiddenMutex);
    QString result = message;
    for (const QString &secret : qAsConst(hiddenTexts()))
        result.replace(secret, QLatin1String("****"));
    return result;
}

QString cleanMessage(const QString &message)
{
    QString cleaned = withSecretsHidden(message);
    if (cleaned.endsWith(QLatin1Char(' ')))
        cleaned.chop(1);
    if (cleaned.size() >= 2 && cleaned.startsWith(QLatin1Char('"'))
            && cleaned.endsWith(QLatin1Char('"'))) {
        cleaned = cleaned.mid(1, cleaned.size() - 2);
    } else if (cleaned == QLatin1String("\"")) {
        // A lone quote both starts and ends the text; removing the first and
        // the last character leaves nothing.
        cleaned.clear();
    }
    return cleaned;
}

QLatin1String logFileWord(QtMsgType type)
{
    switch (type) {
    case QtInfoMsg:
        return QLatin1String("info | ");
    case QtWarningMsg:
        return QLatin1String("warning | ");
    case QtCriticalMsg:
        return QLatin1String("critical | ");
    case QtFatalMsg:
        return QLatin1String("fatal | ");
    case QtDebugMsg:
    default:
        return QLatin1String("debug | ");
    }
}

QLatin1String consolePrefix(QtMsgType type)
{
    switch (type) {
    case QtWarningMsg:
        return QLatin1String("Warning: ");
    case QtCriticalMsg:
        return QLatin1String("Critical: ");
    case QtFatalMsg:
        return QLatin1String("Fatal: ");
    default:
        return QLatin1String("");
    }
}

void appendToFile(const QString &fileName, const QString &line)
{
    QFile file(fileName);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append))
        return; // the line is lost; a logger has nobody to tell
    file.write(line.toUtf8());
    file.write("\n", 1);
    file.close();
}

// Set while this thread is inside the handler, so that a message raised by
// one of the outputs themselves neither deadlocks nor recurses.
thread_local bool t_inHandler = false;

} // namespace

bool isVerbose() { return runSettings().verbose; }
void setVerbose(bool verbose) { runSettings().verbose = verbose; }

QString logFileName() { return runSettings().logFileName; }
void setLogFileName(const QString &fileName) { runSettings().logFileName = fileName; }
bool isLogToFileEnabled() { return !runSettings().logFileName.isEmpty(); }

QString automaticLogFilePath() { return runSettings().automaticLogFilePath; }
void setAutomaticLogFilePath(const QString &path) { runSettings().automaticLogFilePath = path; }
bool isAutomaticLogEnabled() { return !runSettings().automaticLogFilePath.isEmpty(); }

QString telemetryEndpoint() { return runSettings().telemetryEndpoint; }
void setTelemetryEndpoint(const QString &endpoint) { runSettings().telemetryEndpoint = endpoint; }
bool hasTelemetryEndpoint() { return !runSettings().telemetryEndpoint.isEmpty(); }

QString protoMessagesEndpoint() { return runSettings().protoMessagesEndpoint; }
void setProtoMessagesEndpoint(const QString &endpoint) { runSettings().protoMessagesEndpoint = endpoint; }
bool hasProtoMessagesEndpoint() { return !runSettings().protoMessagesEndpoint.isEmpty(); }

QString installerFileName() { return runSettings().installerFileName; }
void setInstallerFileName(const QString &fileName) { runSettings().installerFileName = fileName; }

QUuid journeyId() { return runSettings().journeyId; }
void setJourneyId(const QUuid &id) { runSettings().journeyId = id; }

void hideInLog(const QString &secret)
{
    if (secret.isEmpty())
        return;
    QMutexLocker locker(&s_hiddenMutex);
    if (!hiddenTexts().contains(secret))
        hiddenTexts().append(secret);
}

QString environmentVariable(const QString &name)
{
    if (name.isEmpty())
        return QString();

    // Windows keeps at most 32767 characters per variable.
    static const int maxLength = 32767;
    const QString exact = qEnvironmentVariable(name.toLocal8Bit().constData());
    if (!exact.isEmpty())
        return exact.left(maxLength);
    const QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    const QStringList keys = environment.keys();
    for (const QString &key : keys) {
        if (key.compare(name, Qt::CaseInsensitive) == 0) {
            const QString value = environment.value(key);
            if (!value.isEmpty())
                return value.left(maxLength);
        }
    }

    // Not in the process: the values Windows keeps for new processes, the
    // user's first, then the machine's. Expandable strings stay as stored.
    for (const char *key : {"HKEY_CURRENT_USER\\Environment",
                            "HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Control\\"
                            "Session Manager\\Environment"}) {
        const Platform::Settings registry(QLatin1String(key), QSettings::NativeFormat);
        const QString value = registry.value(name).toString();
        if (!value.isEmpty())
            return value;
    }
    return QString();
}

QString userStateFolder()
{
    // A relative value is not a valid setting and is ignored.
    const QString configured = qEnvironmentVariable("XDG_STATE_HOME");
    if (QDir::isAbsolutePath(configured))
        return QDir::cleanPath(configured);
    const QString home = QDir::homePath();
    if (home.isEmpty())
        return QString();
    return home + QLatin1String("/.local/state");
}

QString automaticLogFolder()
{
    // A local application-data folder named by the environment or the
    // registry wins, as it does for the other programs of the product; a
    // plain Linux session has none, and there the log belongs with the
    // user's other state.
    QString base = environmentVariable(QStringLiteral("localappdata"));
    if (base.isEmpty())
        base = userStateFolder();
    if (base.isEmpty())
        return QString();
    return QStringLiteral("%1/Telvar/Orvan/Installer").arg(base);
}

QString defaultAutomaticLogFilePath()
{
    const QString folder = automaticLogFolder();
    if (folder.isEmpty())
        return QString();

    if (!QDir(folder).exists())
        QDir().mkpath(folder); // a failure shows later as a log file that cannot be opened
    return QStringLiteral("%1/installerlog-%2.txt")
        .arg(folder, QDateTime::currentDateTime().toUTC()
                         .toString(QStringLiteral("yyyy.MM.dd-hh.mm.ss.zzz")));
}

QString createLogFile(const QString &path)
{
    // Folder by folder, so that the one in the way is named with its reason.
    const QString folder = QFileInfo(path).absolutePath();
    const QStringList parts = folder.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    QString walked;
    for (const QString &part : parts) {
        walked += QLatin1Char('/') + part;
        if (::mkdir(QFile::encodeName(walked).constData(), 0777) != 0 && errno != EEXIST) {
            return QStringLiteral("Cannot create the folder %1: %2")
                .arg(QDir::toNativeSeparators(walked), QString::fromLocal8Bit(std::strerror(errno)));
        }
    }
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append)) {
        return QStringLiteral("Cannot create %1: %2")
            .arg(QDir::toNativeSeparators(path), file.errorString());
    }
    return QString();
}

QString formatLogFileLine(QtMsgType type, const QString &message)
{
    return logFileWord(type) + QString::number(QDateTime::currentMSecsSinceEpoch())
        + QLatin1String(" | ") + cleanMessage(message);
}

void messageHandler(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    // Offscreen and some window-system plug-ins print this for every window.
    if (message.contains(QLatin1String("This plugin does not support propagateSizeHints")))
        return;

    if (t_inHandler) {
        // Raised by one of our own outputs: show it, but do not go round again.
        fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
        fflush(stderr);
        return;
    }
    t_inHandler = true;

    {
        QMutexLocker locker(&s_handlerMutex);

        static QElapsedTimer elapsed;
        if (!elapsed.isValid())
            elapsed.start();
        const QString prefix = QLatin1Char('[') + QString::number(elapsed.elapsed())
            + QLatin1String("] ");

        QString consoleLine = prefix + consolePrefix(type) + cleanMessage(message);
        if (type != QtDebugMsg && context.file) {
            // Concatenated, not arg()-chained: names may contain "%1".
            consoleLine += QLatin1String(" (") + QString::fromLatin1(context.file)
                + QLatin1Char(':') + QString::number(context.line) + QLatin1String(", ")
                + QString::fromLatin1(context.function) + QLatin1Char(')');
        }

        if (VerboseWriter *writer = VerboseWriter::instance())
            writer->appendLine(consoleLine);

        const RunSettings &settings = runSettings();
        const bool shown = type != QtDebugMsg || settings.verbose;
        if (shown) {
            fprintf(stdout, "%s\n", consoleLine.toLocal8Bit().constData());
            fflush(stdout);
        }
        // A fatal message ends the process below, so the files get it first.
        if (shown && !settings.logFileName.isEmpty())
            appendToFile(settings.logFileName, prefix + formatLogFileLine(type, message));
        if (!settings.automaticLogFilePath.isEmpty())
            appendToFile(settings.automaticLogFilePath, prefix + formatLogFileLine(type, message));

        if (type == QtFatalMsg) {
            t_inHandler = false;
            locker.unlock();
            // Let Qt print and end the process the way it always does.
            qInstallMessageHandler(nullptr);
            qt_message_output(type, context, message);
            qInstallMessageHandler(messageHandler);
            return;
        }
    }

    t_inHandler = false;
}

bool PlainVerboseWriterOutput::write(const QString &fileName, QIODevice::OpenMode openMode,
                                     const QByteArray &data)
{
    QFile output(fileName);
    if (!output.open(openMode))
        return false;
    output.write(data);
    output.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup
                          | QFile::ReadOther);
    return true;
}

VerboseWriter::VerboseWriter()
    : m_startTime(QDateTime::currentDateTime().toString(Qt::TextDate))
{
    m_buffer.open(QIODevice::ReadWrite);
    m_stream.setDevice(&m_buffer);
}

VerboseWriter::~VerboseWriter()
{
    s_verboseWriterDestroyed = true;
    if (m_buffer.isOpen()) {
        PlainVerboseWriterOutput output;
        flush(&output);
    }
}

VerboseWriter *VerboseWriter::instance()
{
    if (s_verboseWriterDestroyed)
        return nullptr;
    static VerboseWriter writer;
    return s_verboseWriterDestroyed ? nullptr : &writer;
}

void VerboseWriter::appendLine(const QString &line)
{
    m_stream << line << QLatin1Char('\n');
    m_stream.flush();
}

QByteArray VerboseWriter::contents() const
{
    return m_buffer.data();
}

bool VerboseWriter::flush(VerboseWriterOutput *output)
{
    m_stream.flush();
    if (m_logFileName.isEmpty())
        return true;
    if (!m_buffer.isOpen() || !QFileInfo(m_logFileName).absoluteDir().exists())
        return true;

    const QByteArray data = QString(QLatin1String("************************************* Invoked: ")
                                    + m_startTime + QLatin1Char('\n')).toLocal8Bit()
        + m_buffer.data();
    if (!output || !output->write(m_logFileName, QIODevice::ReadWrite | QIODevice::Append
                                  | QIODevice::Text, data)) {
        return false;
    }
    m_buffer.close();
    m_stream.setDevice(nullptr);
    return true;
}

} // namespace Korvex
