/*
 * Looks after one server's game client in the shared cache folder and starts it. The constructor
 * picks up the build numbers and indexes that are already on disk. play() is the main path: it
 * turns the request down unless m_ready is set, lets Copier bring the client folder in line with
 * an index, then builds the arguments and passes them to startProcess. Started and attached
 * processes alike go through registerProcess, which keeps m_runningProcesses. Callers learn the
 * outcome from signals, not from return values.
 */
#include "src/servermanager.h"

#include "process/executable.h"
#include "src/attachedprocess.h"
#include "src/copier.h"
#include "src/eventlogger.h"
#include "src/index.h"
#include "src/launcherstore.h"
#include "src/logging.h"
#include "src/settings.h"
#include "src/skivlog.h"
#include "src/task.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSettings>

namespace {
QString lastDownloadedKey(const QString &key)
{
    return QStringLiteral("LauncherLastDownloaded/") + key;
}

// Arguments whose values are secrets of the user: logged without them.
const QStringList secretArguments = { QStringLiteral("/ssoToken="), QStringLiteral("/refreshToken="),
                                      QStringLiteral("/zevkitTicket=") };

// Keeps the number and order of the arguments, but cuts a secret one down to its prefix:
// "/ssoToken=abc" is shown as "/ssoToken=". A new secret in clientArguments needs its prefix in
// the list above, or its value ends up in the log.
QStringList maskedArguments(const QStringList &arguments)
{
    QStringList masked;
    masked.reserve(arguments.size());
    for (const QString &argument : arguments) {
        QString shown = argument;
        for (const QString &secret : secretArguments) {
            if (argument.startsWith(secret)) {
                shown = secret;
                break;
            }
        }
        masked.append(shown);
    }
    return masked;
}

QStringList consoleLines(const QByteArray &data)
{
    // Blank lines are dropped: "a\n\nb\n" gives two lines.
    return QString::fromLocal8Bit(data).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// The prefix picks the level within the lcWine category. A line with none of the four prefixes
// goes to the default category at debug level.
void logClientErrorLine(const QString &line)
{
    if (line.startsWith(QLatin1String("fixme:")))
        qCDebug(lcWine).noquote() << line;
    else if (line.startsWith(QLatin1String("info:")))
        qCInfo(lcWine).noquote() << line;
    else if (line.startsWith(QLatin1String("warn:")))
        qCWarning(lcWine).noquote() << line;
    else if (line.startsWith(QLatin1String("err:")))
        qCCritical(lcWine).noquote() << line;
    else
        qDebug().noquote() << line;
}
} // namespace

ServerManager::ServerManager(const QString &key, const QJsonObject &server, QObject *parent)
    : QObject(parent)
    , m_name(key)
{
    // An absent entry leaves the member at its default, while one that is present but not a string
    // makes it empty.
    if (server.contains(QStringLiteral("displayName")))
        m_displayName = server.value(QStringLiteral("displayName")).toString();
    if (server.contains(QStringLiteral("server")))
        m_serverName = server.value(QStringLiteral("server")).toString();
    m_lastDownloadedBuild = launcherStore()->value(lastDownloadedKey(key)).toString();

    const QString cache = cacheFolder();
    // With an empty cache folder these paths would be relative to the working folder, so nothing
    // is read and both indexes stay null. A file that cannot be opened gives a null index too.
    if (!cache.isEmpty()) {
        m_installedBinariesIndex = readIndexFromFile(cache + QStringLiteral("index_") + key + QStringLiteral(".txt"));
        m_installedPrefetchIndex = readIndexFromFile(cache + key + QStringLiteral("/resfileindex_prefetch.txt"));
    }
    m_buildInfoUrl = Settings::versionFilesBaseUrl() + QStringLiteral("orvanclient_") + key.toUpper()
            + QStringLiteral(".json");
    m_stagingBuild = getStagingFolderBuild();
}

ServerManager::~ServerManager()
{
    // Deletion is left to the event loop, so that the manager can be destroyed from a slot the
    // download itself has called without deleting the download in the middle of its own code.
    if (m_currentDownload)
        m_currentDownload->deleteLater();
}

QString ServerManager::cacheFolder() const
{
    return Settings::instance()->sharedCacheFolder();
}

void ServerManager::setToken(const QString &token)
{
    m_token = token;
    if (!token.isEmpty())
        qDebug() << "Got token for" << m_name;
}

void ServerManager::resetCurrentBuild()
{
    // Clearing the build takes m_ready with it: play() then refuses to start the client until
    // m_ready is set again.
    m_currentBuild.clear();
    m_ready = false;
}

void ServerManager::resetLastDownloadedBuild()
{
    m_lastDownloadedBuild.clear();
    // The empty value is stored as well; otherwise the constructor would read the old build back
    // at the next start.
    launcherStore()->setValue(lastDownloadedKey(m_name), m_lastDownloadedBuild);
}

QSharedPointer<Index> ServerManager::getCurrentResourceIndex()
{
    // Loaded on first use and then kept. If the file cannot be opened the pointer stays null, so
    // callers must check it, and the next call tries the disk again.
    if (!m_currentResourceIndex) {
        qDebug() << QStringLiteral("Loading %1 resource index from disk").arg(m_displayName);
        m_currentResourceIndex = readIndexFromFile(clientFolder() + QStringLiteral("/resfileindex.txt"));
    }
    return m_currentResourceIndex;
}

QString ServerManager::clientFolder() const
{
    // Joined without a separator: the shared cache folder has to end with one, here and in the
    // other paths built from it.
    return cacheFolder() + m_name;
}

QString ServerManager::clientExecutablePath() const
{
    return clientFolder() + QStringLiteral("/bin64/orvanclient.exe");
}

QString ServerManager::resourceFilePath(const QString &name) const
{
    // An empty result means that there is no path to give: either m_binariesIndex is not set yet
    // or it does not know the name. The installed index is not consulted.
    if (!m_binariesIndex)
        return QString();
    const QString cachePath = m_binariesIndex->cachePathFor(name);
    if (cachePath.isEmpty())
        return QString();
    return cacheFolder() + QStringLiteral("ResFiles/") + cachePath;
}

QSharedPointer<Index> ServerManager::readIndexFromFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return parseIndex(file.readAll(), path, "ServerManager::readIndexFromFile");
}

QString ServerManager::getStagingFolderBuild() const
{
    const QString path = QDir::cleanPath(clientFolder() + QStringLiteral("/start.ini"));
    // QSettings treats a missing file as an empty one without an error, so only this check tells
    // the two apart in the log. Every failure here returns an empty build.
    if (!QFileInfo::exists(path)) {
        qDebug().noquote() << path + QStringLiteral(" not found, cannot read staging-folder build");
        return QString();
    }
    QSettings ini(path, QSettings::IniFormat);
    if (ini.status() != QSettings::NoError) {
        qDebug().noquote() << QStringLiteral("Invalid INI format of ") + path;
        return QString();
    }
    return ini.value(QStringLiteral("main/build")).toString();
}

// Takes in a client that is known only by its process id. The properties are set before
// registerProcess, because that emits processStarted and its slots may read them.
AttachedProcess *ServerManager::attachProcess(qint64 processId, const QString &username)
{
    auto *process = new AttachedProcess(processId);
    process->setProperty("server", m_name);
    process->setProperty("username", username);
    registerProcess(process);
    return process;
}

void ServerManager::registerProcess(AttachedProcess *process)
{
    // The process is in the set before processStarted goes out, so slots already see it counted.
    // The finished connection is direct, so the entry is gone as soon as that slot has run. Both
    // signals may come for one process, as removing an absent entry does nothing. In the destroyed
    // handler the pointer serves only as a key and must not be dereferenced, since the object is
    // already being torn down.
    m_runningProcesses.insert(process);
    connect(process, &AttachedProcess::finished, this,
            [this](AttachedProcess *ended, int) { m_runningProcesses.remove(ended); }, Qt::DirectConnection);
    // A process deleted without its end being seen must not stay counted.
    connect(process, &QObject::destroyed, this,
            [this, process] { m_runningProcesses.remove(process); });
    emit processStarted(this, process);
}

// Puts progress back to 0 with the message before announcing the failure. It leaves m_ready alone:
// each caller decides whether play() may be tried again.
void ServerManager::reportFailure(int error, int notification, const QString &msg)
{
    EventLogger *events = EventLogger::instance();
    events->clientUpdateFailed(m_name, unsigned(error), m_downloadSpeed, m_bytesDownloaded);
    events->notificationDisplayed(notification);
    emit updateProgress(this, 0.0f, msg);
    emit updateFailed(this, error, msg);
}

void ServerManager::play(const QString &token, const QString &settingsProfile, const QString &username, int userId,
                         const QString &refreshToken, const QString &sdkTicket)
{
    // The second argument of processFailedToStart is true here and in case 5, where files are
    // still to come, and false where the copying itself failed.
    if (!m_ready) {
        emit updateFailed(this, 3,
                          tr("We are currently patching the game client. Please try again once the installation is "
                             "complete."));
        emit processFailedToStart(username, true);
        EventLogger::instance()->notificationDisplayed(15);
        return;
    }

    // The index set during this run wins over the installed one the constructor read. With
    // neither, the client is started without a check of its files.
    QSharedPointer<Index> index = m_binariesIndex ? m_binariesIndex : m_installedBinariesIndex;
    if (!index) {
        qDebug().noquote() << QStringLiteral("play called before index was parsed - can't verify binaries for ")
                        + m_displayName;
    } else {
        // Blocks the GUI thread for one MD5 pass over the client folder (and
        // the copies of what differs): the client must not start on files
        // that are out of line with its build.
        m_ready = false;
        const int result = Copier(index, m_name).copyFiles();
        // Only result 0 goes on to the start below; the other results return from within the
        // switch.
        switch (result) {
        case 0:
            m_ready = true;
            break;
        case 4:
            reportFailure(4, 5,
                          tr("Files cannot be copied for %1 while there are game clients running. Please shut down "
                             "all instances of the Orvan client to apply the latest patch.")
                                  .arg(m_displayName));
            emit processFailedToStart(username, false);
            // Closing the running clients is all that is needed, with no new download, so the next
            // play() may pass the first check and copy again.
            m_ready = true;
            return;
        case 5: {
            const QString message = tr("We found game files that needed an update.");
            qDebug().noquote() << message;
            emit processFailedToStart(username, true);
            emit showUiNotification(QString(), message, 0);
            EventLogger::instance()->notificationDisplayed(6);
            emit updateStarted(this);
            // The missing files come with the next binaries download of the
            // refresh chain; until it ends well the server is not ready.
            return;
        }
        default:
            // m_ready stays false after this failure, so another play() stops at the first check
            // until m_ready is set elsewhere.
            reportFailure(result, 7,
                          tr("Could not copy files for %1. Please make sure that your drive has sufficient space, "
                             "and that you have permissions to write into the shared cache folder.\n\nFolder "
                             "permissions can be verified from the settings menu under Shared Cache.")
                                  .arg(m_displayName));
            emit processFailedToStart(username, false);
            return;
        }
    }

    // Emitted only once the file check is over, so a request that was turned down above never
    // raises it.
    emit processRequested(this);
    if (Settings::instance()->runClientsWithLogging())
        connectSkivlog();

    const QStringList arguments = clientArguments(token, settingsProfile, refreshToken, sdkTicket);
    const QString program = clientExecutablePath();
    qDebug().noquote() << "Starting client" << program << maskedArguments(arguments).join(QLatin1Char(' '));
    startProcess(program, arguments, clientFolder(), username, userId);
}

QStringList ServerManager::clientArguments(const QString &token, const QString &settingsProfile,
                                           const QString &refreshToken, const QString &sdkTicket) const
{
    Settings *settings = Settings::instance();
    // Optional arguments are left out when their value is empty, so the client never sees a bare
    // "/ssoToken=" from here.
    QStringList arguments{ QStringLiteral("/noconsole"), QStringLiteral("/server:") + m_serverName };
    if (settings->runClientsWithDx12())
        arguments << QStringLiteral("/triPlatform=dx12");
    if (!token.isEmpty())
        arguments << QStringLiteral("/ssoToken=") + token;
    if (!refreshToken.isEmpty())
        arguments << QStringLiteral("/refreshToken=%1").arg(refreshToken);
    if (!settingsProfile.isEmpty())
        arguments << QStringLiteral("/settingsprofile=") + settingsProfile;
    // "/steamUser" comes with the Steam sign-in, which this build has not.
    if (!sdkTicket.isEmpty())
        arguments << QStringLiteral("/zevkitTicket=") + sdkTicket;
    if (settings->debugZevkit())
        arguments << QStringLiteral("/zevkitDebugMode");
    const QByteArray machineHash = settings->machineHash();
    // The hash is raw bytes, so it is written in hexadecimal to fit on a command line: the bytes
    // 10 and 255 become "0aff".
    if (!machineHash.isEmpty())
        arguments << QStringLiteral("/machineHash=") + QString::fromLatin1(machineHash.toHex());
    // 0 stands for no setting: the argument is left out and the choice is the client's.
    if (settings->resManThreadCount() != 0)
        arguments << QStringLiteral("/resManThreadCount=%1").arg(settings->resManThreadCount());
    arguments << QStringLiteral("/language=%1").arg(settings->language());
    // The user's own arguments come last, after the launcher's. Repeated spaces between them
    // produce no empty arguments.
    arguments << settings->clientArgs().split(QLatin1Char(' '), Qt::SkipEmptyParts);
    return arguments;
}

void ServerManager::startProcess(const QString &program, const QStringList &arguments,
                                 const QString &workingFolder, const QString &username, int userId)
{
    // isFile is false for a folder of that name as well as for a missing file. Nothing has been
    // created by then, so returning needs no clean-up.
    if (!QFileInfo(program).isFile()) {
        qDebug().noquote() << program + QStringLiteral(" not found, cannot launch client. Staging folder was ")
                        + workingFolder;
        emit showErrorMessage(tr("Client launch failure"), tr("Could not find file %1").arg(program), 10);
        EventLogger::instance()->notificationDisplayed(11);
        return;
    }
    // A failure here is only logged; the start is still attempted.
    if (!Platform::ensureExecutable(program))
        qWarning().noquote() << "Could not make" << program << "executable";

    auto *process = new QProcess;
    // Connected before start, so that the first lines of output have a reader.
    if (Settings::instance()->captureClientOutput())
        routeConsoleOutputToLog(process);
    process->setWorkingDirectory(workingFolder);
    process->setProgram(program);
    process->setArguments(arguments);
    // start does not wait for the client to run, so what follows records that a launch was asked
    // for, not that it succeeded.
    process->start(QIODevice::ReadWrite);

    Settings::instance()->setFirstClientLaunchTimestamp(m_name);
    EventLogger::instance()->clientLaunched(m_name, userId);

    auto *attached = new AttachedProcess(process);
    // As in attachProcess, the properties have to be in place before registerProcess announces the
    // process; a client started here carries its user id too.
    attached->setProperty("server", m_name);
    attached->setProperty("username", username);
    attached->setProperty("userId", userId);
    registerProcess(attached);
}

void ServerManager::routeConsoleOutputToLog(QProcess *process)
{
    // The process is also the context object of both connections, so they end with it and the
    // captured pointer cannot outlive it. Error output is sorted by its prefixes, while standard
    // output goes to the debug log as it is.
    connect(process, &QProcess::readyReadStandardError, process, [process] {
        for (const QString &line : consoleLines(process->readAllStandardError()))
            logClientErrorLine(line);
    });
    connect(process, &QProcess::readyReadStandardOutput, process, [process] {
        for (const QString &line : consoleLines(process->readAllStandardOutput()))
            qDebug().noquote() << line;
    });
}
