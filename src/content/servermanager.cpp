/*
 * Keeps the client folder of one game server in line with the build the server announces, and
 * starts the client from it. A refresh is a chain in which the end of one step starts the next:
 * build information, then either a check of the client folder or the binaries index, the binaries
 * download, the prefetch download and the copy. m_currentBuild names the build being worked on,
 * while m_ready, m_refreshing and m_updating tell callers where the chain stands, so each end of
 * it has to clear the last two. play depends on m_ready, checks the folder once more and may
 * itself send the chain back to the binaries download.
 */
#include "content/servermanager.h"

#include "content/copier.h"
#include "content/downloadfromindextask.h"
#include "content/downloadqueue.h"
#include "content/index.h"
#include "core/editionconfig.h"
#include "core/fileutils.h"
#include "core/launcherstore.h"
#include "core/settings.h"
#include "core/task.h"
#include "net/downloader.h"
#include "process/executable.h"
#include "steam/steam_api.h"
#include "system/attachedprocess.h"
#include "telemetry/eventlogger.h"
#include "telemetry/exceptionlogger.h"
#include "telemetry/logging.h"
#include "telemetry/skivlog.h"

#include "core/scheduler.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QTimer>
#include <QUrlQuery>
#include <QtConcurrent>

namespace {
// The constructor, saveLastDownloadedBuild and resetLastDownloadedBuild must agree on this key, or
// a finished download is not recognised after a restart.
QString lastDownloadedKey(const QString &key)
{
    return QStringLiteral("LauncherLastDownloaded/") + key;
}

// Arguments whose values are secrets of the user: logged without them.
const QStringList secretArguments = { QStringLiteral("/ssoToken="), QStringLiteral("/refreshToken="),
                                      QStringLiteral("/zevkitTicket=") };

// A secret argument is cut down to its prefix, so the log still shows that it was passed:
// "/ssoToken=abc" becomes "/ssoToken=". The match is case-sensitive, so a prefix must be spelled
// as clientArguments writes it, and a new secret argument there needs an entry in the list.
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

// Skipping empty parts drops blank lines and the piece after the last line feed: "a\n\nb\n" gives
// "a" and "b".
QStringList consoleLines(const QByteArray &data)
{
    return QString::fromLocal8Bit(data).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// A macro, not a function, so that __FILE__ and __LINE__ name the place that reports. The type and
// function must be string literals, as QStringLiteral accepts nothing else.
#define REPORT(type, message, function) \
    ExceptionLogger::logException(QStringLiteral(type), message, QStringLiteral(function), QStringLiteral(__FILE__), \
                                  __LINE__)

// Every byte but letters, digits and "-._~" percent-encoded.
QString encodedQueryValue(const QString &value)
{
    // "+" becomes "%2B", "/" becomes "%2F" and "=" becomes "%3D". The result is plain ASCII, so
    // the Latin-1 conversion loses nothing.
    return QString::fromLatin1(value.toUtf8().toPercentEncoding());
}

// Sorts Wine's output into log levels by the message class at the start of the line. A line with
// anything before the class, or without one, goes to the general debug output.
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

// Restores what earlier runs left: the last downloaded build from the store, the indices and the
// folder's build from disk. m_name is set in the initializer list because clientFolder, and
// through it getStagingFolderBuild, needs it.
ServerManager::ServerManager(const QString &key, const QJsonObject &server, QObject *parent)
    : QObject(parent)
    , m_name(key)
{
    if (server.contains(QStringLiteral("displayName")))
        m_displayName = server.value(QStringLiteral("displayName")).toString();
    if (server.contains(QStringLiteral("server")))
        m_serverName = server.value(QStringLiteral("server")).toString();
    // A server with no stored value gets an empty text, which equals no announced build, since
    // isSafeVersion refuses an empty one.
    m_lastDownloadedBuild = launcherStore()->value(lastDownloadedKey(key)).toString();

    const QString cache = cacheFolder();
    if (!cache.isEmpty()) {
        // This is the file onBinariesIndexDownloadFinished writes before the download and the copy
        // are done. It may therefore be ahead of the client folder at start, which is one reason
        // why the folder is checked and not assumed to match.
        m_installedBinariesIndex = readIndexFromFile(cache + QStringLiteral("index_") + key + QStringLiteral(".txt"));
        m_installedPrefetchIndex = readIndexFromFile(cache + key + QStringLiteral("/resfileindex_prefetch.txt"));
    }
    // The key is upper case in this one name: "abc" gives "orvanclient_ABC.json". Folders and
    // index files use it as it stands.
    m_buildInfoUrl = Settings::versionFilesBaseUrl() + QStringLiteral("orvanclient_") + key.toUpper()
            + QStringLiteral(".json");
    m_stagingBuild = getStagingFolderBuild();
}

// The copier keeps this check and may outlive the manager. The weak pointer then makes the answer
// false instead of reaching into a deleted object.
Copier::RunningCheck ServerManager::clientsRunningCheck() const
{
    return [server = QPointer<const ServerManager>(this)] { return server && server->hasRunningProcesses(); };
}

ServerManager::~ServerManager()
{
    if (m_currentDownload)
        m_currentDownload->deleteLater();
}

// Adds the running download to the sum of the ended ones: 300 bytes ended and 50 running give 350.
// accountFor moves a download into the sum and clears the pointer in the same step, so nothing
// counts twice. The qMax keeps a negative count from becoming a huge unsigned number.
quint64 ServerManager::bytesDownloaded() const
{
    quint64 bytes = m_bytesDownloaded;
    if (auto *download = qobject_cast<DownloadFromIndexTask *>(m_currentDownload.data()))
        bytes += quint64(qMax<qint64>(0, download->bytesDownloaded()));
    return bytes;
}

// The character class leaves no room for a slash, and "+" refuses an empty text. Dots pass the
// class, so ".." needs its own test: "1234.5" is accepted, while "../x" fails on the slash and
// "1..2" on the dots.
bool ServerManager::isSafeVersion(const QString &version)
{
    static const QRegularExpression allowed(QStringLiteral("^[0-9A-Za-z._-]+$"));
    return allowed.match(version).hasMatch() && !version.contains(QLatin1String(".."));
}

// The wait between two looks for a missing token. At the default of 10000 ms, the four retries of
// downloadBinariesIndex span 40 seconds before it gives up.
int ServerManager::protectedIndexRetryMs()
{
    return EditionConfig::instance().value(QStringLiteral("protectedIndexRetryMs"), 10000).toInt();
}

// Hands a task over under the server's own key unless another is given. The name and the
// connection are set before the emit, because the scheduler may run the task from then on. The
// queued connection brings the slot to this object's thread.
void ServerManager::schedule(Task *task, const QString &name, void (ServerManager::*slot)(Task *),
                             const QString &key)
{
    task->setProperty("name", name);
    connect(task, &Task::finished, this, slot, Qt::QueuedConnection);
    emit Scheduler::instance()->schedule(key.isEmpty() ? m_name : key, task);
}

// Starts the chain unless one is running. Only a server that is both enabled and active fetches
// the build information.
void ServerManager::refresh()
{
    if (m_refreshing) {
        // Every caller hears the running chain's end: the main window's
        // cycle and each selection of the server in the page alike.
        qDebug() << "Refresh of" << m_displayName << "joins the one running";
        return;
    }
    // While the server is ready, its folder holds m_currentBuild, so start.ini need not be read
    // again. After a failed update m_ready is false and m_stagingBuild keeps the value it had.
    if (m_ready)
        m_stagingBuild = m_currentBuild;
    if (m_enabled && m_active) {
        // Ready stays as it is: a routine look at the build information
        // must not refuse Play of the installed build, nor does its
        // failure. A new build clears it (startUpdate).
        m_refreshing = true;
        downloadPatchInfo();
        return;
    }
    qDebug() << "Skipping refresh for" << m_displayName << ", server not enabled";
    // The main window's cycle moves on only at the end of each enabled
    // server's refresh; a skipped one ends here, having changed nothing.
    if (m_enabled)
        emit updateEnded(this, false);
}

void ServerManager::downloadPatchInfo()
{
    auto *downloader = new Downloader(QUrl(m_buildInfoUrl));
    schedule(downloader, QStringLiteral("Patch info downloader for %1").arg(m_displayName),
             &ServerManager::onPatchInfoDownloadFinished);
}

// Decides whether the announced build needs an update. The refresh ends here when the build cannot
// be learned; otherwise it goes on to checkClientFolder or updateToBuild.
void ServerManager::onPatchInfoDownloadFinished(Task *task)
{
    // deleteLater at the top covers every return below. The task itself lives until control is
    // back in the event loop, so the slot can still read it.
    task->deleteLater();
    const QString versionUnknown =
            tr("Launcher could not determine server version for %1, and will try again in a few minutes. If you "
               "repeatedly encounter this issue, please contact customer support.")
                    .arg(m_displayName);
    if (task->hasError()) {
        REPORT("DownloadError", task->errorString(), "ServerManager::onPatchInfoDownloadFinished");
        reportFailure(DownloadError, EventLogger::ServerVersionUnknown, versionUnknown);
        return;
    }
    auto *downloader = qobject_cast<Downloader *>(task);
    if (!downloader) {
        REPORT("RuntimeError", QStringLiteral("Task is not of the expected type"),
               "ServerManager::onPatchInfoDownloadFinished");
        onTaskFailed(UnknownError);
        return;
    }
    // Contents that are not a JSON object give an empty one here. The build is then undefined and
    // the reply is handled like one without a build.
    const QJsonObject info = QJsonDocument::fromJson(downloader->getContents()).object();
    const QJsonValue buildValue = info.value(QStringLiteral("build"));
    // The build names files and URLs: anything but a plain version text is
    // treated as no build at all.
    const QString build = buildValue.isString() ? buildValue.toString() : buildValue.toVariant().toString();
    if (buildValue.isUndefined() || !isSafeVersion(build)) {
        REPORT("RuntimeError", QStringLiteral("Couldn't find build number in patch info file"),
               "ServerManager::onPatchInfoDownloadFinished");
        reportFailure(DownloadError, EventLogger::ServerVersionUnknown, versionUnknown);
        return;
    }
    emit versionUpdated(this, build);
    // Without this field the server counts as public, and its index is fetched without a token.
    m_isProtected = info.value(QStringLiteral("protected")).toBool(false);
    qDebug() << "Build on" << m_name << ":" << build << "-" << (m_isProtected ? "protected" : "public");

    // Without a client folder, what is remembered about it is void. The empty m_stagingBuild
    // forces an update, and the empty m_lastDownloadedBuild makes that update go through the
    // binaries download instead of skipping it. The stored value is not touched.
    if (!QFileInfo(clientFolder()).isDir()) {
        m_lastDownloadedBuild.clear();
        m_stagingBuild.clear();
    }
    // The build marker alone does not make the folder its build's: a copy
    // cut short leaves other files missing or old.
    if (build == m_stagingBuild && m_installedBinariesIndex) {
        checkClientFolder(build);
        return;
    }
    updateToBuild(build);
}

// Runs the copier in check-only mode to compare the folder with the installed index. The build
// travels as a property of the task because the finished slot receives nothing but the task.
void ServerManager::checkClientFolder(const QString &build)
{
    auto *check = new Copier(m_installedBinariesIndex, m_name, clientFolder(), clientsRunningCheck());
    check->setCheckOnly(true);
    check->setProperty("build", build);
    schedule(check, QStringLiteral("Client folder check for %1").arg(m_displayName),
             &ServerManager::onClientFolderCheckFinished);
}

// A clean check ends the refresh with the server ready. Anything else becomes an update to the
// same build; if play has already announced one, startUpdate does not announce it again.
void ServerManager::onClientFolderCheckFinished(Task *task)
{
    task->deleteLater();
    const QString build = task->property("build").toString();
    // Play may have found files missing meanwhile and begun the update.
    if (task->hasError() || m_updating) {
        qDebug().noquote() << m_name + QStringLiteral(": Client folder is not in line with build") << build;
        updateToBuild(build);
        return;
    }
    qDebug().noquote() << m_name + QStringLiteral(": Build is unchanged");
    // The announced build is the installed one: the next refresh starts
    // from it.
    m_currentBuild = build;
    m_ready = true;
    m_refreshing = false;
    emit updateProgress(this, 1.0f, QStringLiteral("Ready"));
    emit ready(this);
    // false tells listeners that nothing was updated; finishUpdate sends true.
    emit updateEnded(this, false);
}

// m_currentBuild has to be set before downloadBinariesIndex, which forms its URL from it. The
// token count starts at zero so that each update has its full number of retries.
void ServerManager::updateToBuild(const QString &build)
{
    qDebug().noquote() << m_name + QStringLiteral(": Last build was") << m_stagingBuild;
    EventLogger::instance()->clientUpdateStarted(m_name);
    m_currentBuild = build;
    m_missingTokenCount = 0;
    startUpdate();
    downloadBinariesIndex();
}

// Also called again by its own timer while a protected server has no token. The URL is formed anew
// on each call, so a token that arrives through setToken in the meantime is used by the next one.
void ServerManager::downloadBinariesIndex()
{
    QUrl url;
    if (m_isProtected) {
        if (m_token.isEmpty()) {
            ++m_missingTokenCount;
            // Calls 1 to 4 without a token each start the timer, and call 5 reports the failure.
            // The refresh stays open during these waits, so further calls of refresh join it.
            if (m_missingTokenCount > 4) {
                qDebug() << "Missing token for protected server" << m_displayName;
                reportFailure(MissingToken, EventLogger::AuthenticationRequired,
                              tr("Authentication is required to download %1 game client").arg(m_displayName));
            } else {
                qDebug() << "Missing token for protected server" << m_displayName << "- retrying";
                QTimer::singleShot(protectedIndexRetryMs(), this, &ServerManager::downloadBinariesIndex);
            }
            return;
        }
        qDebug() << "Downloading protected binary index for" << m_name;
        // The query below fills its three markers with one arg call on purpose. An encoded token
        // may contain text such as "%2B", which a second, chained arg call would take for the
        // marker %2.
        url = QUrl(Settings::protectedIndexBaseUrl() + QStringLiteral("orvanonline_") + m_currentBuild);
        // Encoded by hand: QUrlQuery would leave "+", "/" and "=" of a token
        // as they are.
        url.setQuery(QStringLiteral("server=%1&token=%2&deviceId=%3")
                             .arg(m_name, encodedQueryValue(m_token),
                                  encodedQueryValue(Settings::instance()->sarnikDeviceId())),
                     QUrl::StrictMode);
    } else {
        qDebug() << "Downloading public binary index for" << m_name;
        url = QUrl(Settings::versionFilesBaseUrl() + QStringLiteral("orvanonline_") + m_currentBuild
                   + QStringLiteral(".txt"));
    }
    schedule(new Downloader(url), QStringLiteral("Index downloader for %1").arg(m_displayName),
             &ServerManager::onBinariesIndexDownloadFinished);
}

// Checks the downloaded index, saves it and chooses the next step. Each failure ends the refresh
// before the saved index file or m_binariesIndex is changed.
void ServerManager::onBinariesIndexDownloadFinished(Task *task)
{
    task->deleteLater();
    const QString unavailable =
            tr("The game client file manifest for %1 is unavailable. The launcher will retry acquiring the file in "
               "a few minutes.\n\nIf you repeatedly encounter this issue, please contact customer support.")
                    .arg(m_displayName);
    if (task->hasError()) {
        const int code = task->errorCode();
        // A refused access means that the user has to sign in, which the failure below says. Other
        // errors go to the exception log as well.
        if (code != Task::AccessDenied)
            REPORT("RuntimeError",
                   QStringLiteral("%1 when getting index for %2").arg(task->errorString(), m_displayName),
                   "ServerManager::onBinariesIndexDownloadFinished");
        // The first two codes have their own message; the last branch takes every other code, so a
        // new one in Task ends up as an unknown error.
        if (code == Task::ContentNotFound)
            reportFailure(DownloadError, EventLogger::ManifestUnavailable, unavailable);
        else if (code == Task::AccessDenied)
            reportFailure(AccessDenied, EventLogger::AuthenticationRequired,
                          tr("Authentication is required to download %1 game client").arg(m_displayName));
        else
            reportFailure(UnknownError, EventLogger::ManifestUnknownError,
                          tr("An unknown error occurred while getting the game client file manifest for %1. The "
                             "launcher will retry acquiring the file in a few minutes.\n\nIf you repeatedly "
                             "encounter this issue, please contact customer support.")
                                  .arg(m_displayName));
        return;
    }
    auto *downloader = qobject_cast<Downloader *>(task);
    if (!downloader) {
        REPORT("RuntimeError", QStringLiteral("Task is not of the expected type"),
               "ServerManager::onBinariesIndexDownloadFinished");
        onTaskFailed(UnknownError);
        return;
    }
    const QByteArray data = downloader->getContents();
    qDebug().noquote() << QString::asprintf("Index size: %d", int(data.size()));
    IndexParser parser;
    parser.parse(data.constData(), data.size());
    const QSharedPointer<Index> index = parser.index();
    // isValid fails on any of three marks: an unsafe path, a line that does not parse or a name
    // with two checksums. The branches below log the first mark that is set; the user hears the
    // same message for each.
    if (!index || !index->isValid()) {
        if (index && !index->unsafePath().isEmpty())
            qWarning() << "Index for" << m_displayName << "names an unsafe path" << index->unsafePath();
        else if (index && !index->malformedLine().isEmpty())
            qWarning() << "Index for" << m_displayName << "has a line that does not parse" << index->malformedLine();
        else if (index)
            qWarning() << "Index for" << m_displayName << "gives two checksums to" << index->conflictingPath();
        REPORT("InvalidIndex", QStringLiteral("Invalid index for %1").arg(m_displayName),
               "ServerManager::onBinariesIndexDownloadFinished");
        reportFailure(DownloadError, EventLogger::ManifestUnavailable, unavailable);
        return;
    }
    // Only an index that is fit to use replaces the installed one, never
    // half-written, and never through a link someone put at its name.
    QString reason;
    if (QDir().mkpath(cacheFolder())
        && !writeFileThrough(cacheFolder() + QStringLiteral("index_") + m_name + QStringLiteral(".txt"), data, &reason))
        qWarning() << "Could not save the binary index of" << m_name << reason;
    // From here on the chain works with this index. m_installedBinariesIndex keeps describing the
    // installed build until finishUpdate replaces it. A failed save above does not stop the
    // update, which needs only the index in memory.
    m_binariesIndex = index;
    m_binariesIndex->setBundleName(QStringLiteral("orvanonline_") + m_currentBuild + QStringLiteral(".txt"));
    m_binariesIndex->setBundleVersion(m_currentBuild);

    if (m_currentBuild == m_lastDownloadedBuild) {
        // Its binaries are in the cache; the prefetch files and the client
        // folder may not be complete yet (a run ended early): both steps
        // only fetch and copy what is missing or differs.
        qDebug() << "Current build" << m_currentBuild << "same as last downloaded";
        parsePrefetchIndex();
    } else {
        qDebug() << "Current build" << m_currentBuild << "different from last downloaded" << m_lastDownloadedBuild
                 << "- downloading from binaries index";
        downloadFromBinariesIndex();
    }
}

// Common start of the binaries, prefetch and full resource downloads. An empty key, passed on to
// schedule, means the server's own.
void ServerManager::startIndexDownload(const QString &name, const QSharedPointer<Index> &index,
                                       const QString &baseUrl, int downloadType, UpdateStage stage,
                                       void (ServerManager::*slot)(Task *), const QString &key)
{
    auto *task = new DownloadFromIndexTask(name, index, baseUrl, cacheFolder(), downloadType);
    connect(task, &DownloadFromIndexTask::progressUpdate, this, &ServerManager::onProgressUpdate,
            Qt::QueuedConnection);
    // A direct connection runs the slot in the thread that emits the signal, so
    // onDownloadSpeedUpdate must not touch widgets or take long.
    connect(task, &DownloadFromIndexTask::downloadSpeedUpdate, this, &ServerManager::onDownloadSpeedUpdate,
            Qt::DirectConnection);
    // Both are set before the task is handed over, so that the first progress is weighted for the
    // right stage and bytesDownloaded already sees the new task.
    m_currentDownload = task;
    m_stage = stage;
    schedule(task, name, slot, key);
}

// Begins the download for a new build, for a copy that found cache files missing, and for play in
// the same case. m_binariesIndex must be set by then.
void ServerManager::downloadFromBinariesIndex()
{
    startIndexDownload(QStringLiteral("Downloader for %1").arg(m_displayName), m_binariesIndex,
                       Settings::binariesBaseUrl(), 2, BinariesDownload,
                       &ServerManager::onDownloadFromBinariesIndexFinished);
}

// Each finished slot of a download calls this first. A task that is no longer the current
// download, because another took its place, is deleted without adding to the sum.
void ServerManager::accountFor(Task *task)
{
    if (m_currentDownload && m_currentDownload == task) {
        if (auto *download = qobject_cast<DownloadFromIndexTask *>(task))
            m_bytesDownloaded += quint64(qMax<qint64>(0, download->bytesDownloaded()));
        m_currentDownload.clear();
    }
    task->deleteLater();
}

void ServerManager::onDownloadFromBinariesIndexFinished(Task *task)
{
    accountFor(task);
    if (task->hasError()) {
        onTaskFailed(task->errorCode(), task->errorString());
        return;
    }
    // Recorded only after the download ended without an error. A run cut short leaves the old
    // value, so the next one goes through the binaries index again.
    m_lastDownloadedBuild = m_currentBuild;
    saveLastDownloadedBuild();
    parsePrefetchIndex();
}

void ServerManager::saveLastDownloadedBuild()
{
    const QString key = lastDownloadedKey(m_name);
    launcherStore()->setValue(key, m_lastDownloadedBuild);
    qDebug() << "Saving" << key << "as" << m_lastDownloadedBuild << "in registry";
}

// Parses on a pool thread and calls next on this object's thread when the index is ready. An empty
// path needs no check by the caller, as getIndexFromFile answers it with null.
void ServerManager::parseOnPool(const QString &path, QFutureWatcher<QSharedPointer<Index>> *&watcher,
                                void (ServerManager::*next)())
{
    // Deleting a watcher left from an earlier parse drops its connection, so that parse can no
    // longer start the next step. Deleting a null pointer does nothing.
    delete watcher;
    watcher = new QFutureWatcher<QSharedPointer<Index>>(this);
    // Connected before setFuture, since a parse that ends quickly could otherwise finish unheard.
    connect(watcher, &QFutureWatcherBase::finished, this, next, Qt::QueuedConnection);
    watcher->setFuture(QtConcurrent::run(&getIndexFromFile, path));
}

// Takes the index out and resets the member, so the next parse starts from a null watcher. Call it
// only from the slot behind finished: result() would block while the parse is still running.
// Without a watcher the answer is null.
QSharedPointer<Index> ServerManager::takeResult(QFutureWatcher<QSharedPointer<Index>> *&watcher)
{
    QSharedPointer<Index> index;
    if (watcher) {
        index = watcher->result();
        watcher->deleteLater();
        watcher = nullptr;
    }
    return index;
}

// The prefetch index is itself a file listed in the binaries index, found by its logical name. It
// can be read from the cache only once the binaries are there, which fixes the order of these two
// steps.
void ServerManager::parsePrefetchIndex()
{
    parseOnPool(resourceFilePath(QStringLiteral("app:/resfileindex_prefetch.txt")), m_prefetchWatcher,
                &ServerManager::downloadFromPrefetchIndex);
}

// An index that could not be read falls back to the installed one. Without either, the update goes
// straight to the copy.
void ServerManager::downloadFromPrefetchIndex()
{
    m_prefetchIndex = takeResult(m_prefetchWatcher);
    if (!m_prefetchIndex)
        m_prefetchIndex = m_installedPrefetchIndex;
    if (!m_prefetchIndex) {
        qDebug() << "No prefetch index found for" << m_displayName;
        startCopy();
        return;
    }
    // After the fallback this is the same object as m_installedPrefetchIndex, so the installed
    // index takes these names too.
    m_prefetchIndex->setBundleName(QStringLiteral("resfileindex_prefetch_") + m_currentBuild + QStringLiteral(".txt"));
    m_prefetchIndex->setBundleVersion(m_currentBuild);
    startIndexDownload(QStringLiteral("Resource prefetch for %1").arg(m_displayName), m_prefetchIndex,
                       Settings::resourcesBaseUrl(), 3, PrefetchDownload,
                       &ServerManager::onDownloadFromPrefetchIndexFinished);
}

// An error ends the update before the copy starts, so the client folder is left as it was.
void ServerManager::onDownloadFromPrefetchIndexFinished(Task *task)
{
    accountFor(task);
    if (task->hasError())
        onTaskFailed(task->errorCode(), task->errorString());
    else
        startCopy();
}

// Last step of an update. The copier gets the running check so that it can refuse to replace files
// while a client has them in use.
void ServerManager::startCopy()
{
    auto *copier = new Copier(m_binariesIndex, m_name, clientFolder(), clientsRunningCheck());
    connect(copier, &Copier::progressUpdate, this, &ServerManager::onProgressUpdate, Qt::QueuedConnection);
    emit updateProgress(this, 0.0f, QStringLiteral("Copying files"));
    m_stage = Copying;
    schedule(copier, QStringLiteral("Copier for %1").arg(m_displayName), &ServerManager::onCopyFinished);
}

// Ends the update, with one way back: missing cache files send the chain to the binaries download
// once more.
void ServerManager::onCopyFinished(Task *task)
{
    task->deleteLater();
    if (task->errorCode() == Task::SourceMissing && !m_refetchedForCopy) {
        // A cache file went (deleted, or dropped by the copy as not its
        // entry's) after the download found it: fetched again as play
        // does, then copied again.
        qDebug() << "Copy for" << m_displayName << "found files missing from the cache - downloading them again";
        // Allows one such round per update, because startUpdate clears the flag only when a new
        // update begins. If files are missing again after the second download, the copy fails
        // through onTaskFailed instead of going round without end.
        m_refetchedForCopy = true;
        downloadFromBinariesIndex();
        return;
    }
    if (task->errorCode() == int(Copier::Result::IndexUnusable)) {
        // Entries that are not the client's: the server published a
        // damaged index, which the user should hear, not "unexpected".
        reportFailure(UpdateFailure(task->errorCode()), EventLogger::UnexpectedError,
                      tr("An unexpected error occurred: the server's index of the %1 game client for build %2 is "
                         "damaged. The launcher will try again in a few minutes.\n\nPlease contact customer support "
                         "if you encounter this issue repeatedly.")
                              .arg(m_displayName, m_currentBuild));
        return;
    }
    if (task->hasError())
        onTaskFailed(task->errorCode(), task->errorString());
    else
        finishUpdate();
}

// Both updateToBuild and play begin an update here. updateStarted goes out only for the first call
// until finishUpdate or reportFailure clears m_updating.
void ServerManager::startUpdate()
{
    // Not through setReady: updateStarted itself tells that the server
    // cannot be played now.
    m_ready = false;
    m_refreshing = true;
    // Play may have begun this update while the build information was on
    // its way: the refresh goes on with it, and one update is announced
    // once.
    if (m_updating)
        return;
    m_updating = true;
    m_refetchedForCopy = false;
    emit updateStarted(this);
}

// readyLost is sent only on the change from ready to not ready; a second call with false is
// silent. Becoming ready sends nothing here, since the steps that end a refresh emit ready
// themselves.
void ServerManager::setReady(bool ready)
{
    const bool lost = m_ready && !ready;
    m_ready = ready;
    if (lost)
        emit readyLost(this);
}

// Sets the whole state before it emits, so that a slot which calls refresh or play at once finds
// the update finished.
void ServerManager::finishUpdate()
{
    m_ready = true;
    m_refreshing = false;
    m_updating = false;
    // Only now do the client folder and these indices belong together. The next folder check and
    // play, when it has no newer index, rely on that.
    m_installedBinariesIndex = m_binariesIndex;
    m_installedPrefetchIndex = m_prefetchIndex;
    EventLogger::instance()->clientUpdateCompleted(m_name, m_downloadSpeed, m_currentBuild, m_bytesDownloaded);
    // Reset after the event above has logged it, so the next update does not report the speed of
    // this one.
    m_downloadSpeed = -1.0f;
    emit updateProgress(this, 1.0f, QStringLiteral("Ready"));
    emit updateEnded(this, true);
    emit ready(this);
    // The full download waits for an idle scheduler and runs once at a time. If it is passed over
    // here, the end of the next update tries again.
    if (Settings::instance()->shouldDownloadEverything() && !m_fullDownloadStarted
        && !Scheduler::instance()->isBusy())
        parseResourceIndex();
}

// The flag is set before the parse and not with the download, so an update that ends during the
// parse does not start a second one.
void ServerManager::parseResourceIndex()
{
    m_fullDownloadStarted = true;
    parseOnPool(resourceFilePath(QStringLiteral("app:/resfileindex.txt")), m_fullWatcher,
                &ServerManager::downloadFromFullResourceIndex);
}

void ServerManager::downloadFromFullResourceIndex()
{
    m_fullResourceIndex = takeResult(m_fullWatcher);
    // Asked again because the setting may have changed while the index was being parsed.
    if (Settings::instance()->shouldDownloadEverything() && m_fullResourceIndex) {
        startIndexDownload(QStringLiteral("Full resource download for %1").arg(m_displayName), m_fullResourceIndex,
                           Settings::resourcesBaseUrl(), 4, FullResourceDownload,
                           &ServerManager::onDownloadFromFullResourceIndexFinished, QStringLiteral("background"));
        return;
    }
    // Cleared so that the next finished update can try again.
    m_fullDownloadStarted = false;
    emit updateProgress(this, 1.0f, QStringLiteral("Ready"));
}

// Errors are not passed on: the build is already playable without these files. With the flag
// cleared, a later update may start the download again.
void ServerManager::onDownloadFromFullResourceIndexFinished(Task *task)
{
    accountFor(task);
    m_fullDownloadStarted = false;
    m_downloadSpeed = -1.0f;
    emit updateProgress(this, 1.0f, QStringLiteral("Ready"));
}

void ServerManager::onProgressUpdate(float percentage, QString msg)
{
    static const float weights[] = { 0.2f, 0.6f, 0.2f };
    float value = percentage;
    if (m_stage >= BinariesDownload && m_stage <= Copying) {
        value = weights[m_stage] * percentage;
        for (int i = 0; i < int(m_stage); ++i)
            value += weights[i];
    }
    emit updateProgress(this, value, msg);
}

// Runs in the thread of the download (see startIndexDownload). The last value stays for the
// telemetry of the update and goes back to -1 when the update or the full download ends.
void ServerManager::onDownloadSpeedUpdate(float bytesPerSecond)
{
    m_downloadSpeed = bytesPerSecond;
    Settings::instance()->setCurrentServerName(m_name);
}

// Chooses the user's message for a task's error code and ends the refresh through reportFailure.
// Detail reaches the user only for files that could not be written; for other codes it is dropped
// here.
void ServerManager::onTaskFailed(int error, const QString &detail)
{
    EventLogger::Notification notification = EventLogger::UnexpectedError;
    QString message;
    // A copy that could not write goes the way of a download that could
    // not: the disk's diagnosis follows, and the user reads which folder.
    if (error == Task::CopyFailed)
        error = Task::FilesNotWritten;
    switch (error) {
    case Task::FilesNotDownloaded:
        notification = EventLogger::FilesNotDownloaded;
        message = tr("Some files could not be downloaded. The launcher will retry. You can verify the integrity of "
                     "your game client from the settings menu under Shared Cache.\n\nPlease contact customer "
                     "support if you encounter this issue repeatedly.");
        break;
    case Task::FilesNotWritten:
        notification = EventLogger::FilesNotWritten;
        message = tr("Some files could not be written to disk. Please make sure that your drive has sufficient "
                     "space, and that you have permissions to write into the shared cache folder.\n\nFolder "
                     "permissions can be verified from the settings menu under Shared Cache.");
        if (!detail.isEmpty())
            message += QStringLiteral("\n\n") + detail;
        break;
    case Task::ClientsRunning:
        notification = EventLogger::CopyBlockedByClients;
        message = tr("Files cannot be copied for %1 while there are game clients running. Please shut down all "
                     "instances of the Orvan client to apply the latest patch.")
                          .arg(m_displayName);
        break;
    // Also takes the copy that found files missing for the second time.
    default:
        message = tr("An unexpected error occurred, and the details of it have been logged. Please contact "
                     "customer support.");
        break;
    }
    // The code is passed on by its number, so UpdateFailure and the error codes of Task have to
    // agree.
    reportFailure(UpdateFailure(error), notification, message);
}

// Callers append names without a separator, so a folder that is set has to end in a slash. The
// constructor takes an empty one to mean that there is no cache yet.
QString ServerManager::cacheFolder() const
{
    return Settings::instance()->sharedCacheFolder();
}

// Only the fact that a token came is logged, not its text. An empty token puts a protected server
// back to waiting for one.
void ServerManager::setToken(const QString &token)
{
    m_token = token;
    if (!token.isEmpty())
        qDebug() << "Got token for" << m_name;
}

// With m_ready false, the next refresh does not copy the emptied build into m_stagingBuild.
void ServerManager::resetCurrentBuild()
{
    m_currentBuild.clear();
    setReady(false);
}

// Clears the value in memory and in the store, so the next binaries index leads to a download even
// after a restart: an empty text equals no announced build.
void ServerManager::resetLastDownloadedBuild()
{
    m_lastDownloadedBuild.clear();
    launcherStore()->setValue(lastDownloadedKey(m_name), m_lastDownloadedBuild);
}

// Reads the index on first use, in the caller's thread, and keeps it for later calls. A read that
// gives null is not remembered, so the next call tries the disk again.
QSharedPointer<Index> ServerManager::getCurrentResourceIndex()
{
    if (!m_currentResourceIndex) {
        qDebug() << QStringLiteral("Loading %1 resource index from disk").arg(m_displayName);
        m_currentResourceIndex = readIndexFromFile(clientFolder() + QStringLiteral("/resfileindex.txt"));
    }
    return m_currentResourceIndex;
}

// Has no slash at its end, unlike cacheFolder, so paths below it start with one.
QString ServerManager::clientFolder() const
{
    return cacheFolder() + m_name;
}

QString ServerManager::clientExecutablePath() const
{
    return clientFolder() + QStringLiteral("/bin64/orvanclient.exe");
}

// Finds a file by its logical name: a cachePath of "ab/cd" gives "ResFiles/ab/cd" below the cache
// folder. The path is empty without a binaries index or without such an entry, and parseOnPool's
// reader turns that into a null index.
QString ServerManager::resourceFilePath(const QString &name) const
{
    if (!m_binariesIndex)
        return QString();
    const QString cachePath = m_binariesIndex->cachePathFor(name);
    if (cachePath.isEmpty())
        return QString();
    return cacheFolder() + QStringLiteral("ResFiles/") + cachePath;
}

// Null when the file cannot be opened as a regular file or when its contents are not a valid
// index; parseIndex reports the second case.
QSharedPointer<Index> ServerManager::readIndexFromFile(const QString &path)
{
    // Read at start on the GUI thread: a FIFO there must not stop it.
    QFile file;
    if (!openRegularFile(file, path))
        return {};
    return parseIndex(file.readAll(), path, "ServerManager::readIndexFromFile");
}

// Reads which build the client folder claims to hold. An empty result means unknown and leads to
// an update, because it equals no announced build.
QString ServerManager::getStagingFolderBuild() const
{
    const QString path = QDir::cleanPath(clientFolder() + QStringLiteral("/start.ini"));
    // exists follows links, so a link to nothing ends here too.
    if (!QFileInfo::exists(path)) {
        qDebug().noquote() << path + QStringLiteral(" not found, cannot read staging-folder build");
        return QString();
    }
    // Neither a link (the copy puts the client's own file there) nor a FIFO,
    // which would stop the GUI thread in its open.
    const QFileInfo info(path);
    // isFile follows a link to its target, so a link to a regular file would pass without the
    // first test.
    if (info.isSymLink() || !info.isFile()) {
        qDebug().noquote() << path + QStringLiteral(" is not a regular file, cannot read staging-folder build");
        return QString();
    }
    QSettings ini(path, QSettings::IniFormat);
    if (ini.status() != QSettings::NoError) {
        qDebug().noquote() << QStringLiteral("Invalid INI format of ") + path;
        return QString();
    }
    // The key "build" in the section [main]: "build=1234" gives "1234". A missing key gives an
    // empty text, like a missing file.
    return ini.value(QStringLiteral("main/build")).toString();
}

// For a client that is already running and known only by its process id. It is counted like one
// started here, so it also holds back copies.
AttachedProcess *ServerManager::attachProcess(qint64 processId, const QString &username)
{
    auto *process = new AttachedProcess(processId);
    process->setProperty("server", m_name);
    process->setProperty("username", username);
    registerProcess(process);
    return process;
}

// The process is counted before processStarted goes out, so listeners already find it among the
// running ones. From then on clientsRunningCheck reports it to copiers.
void ServerManager::registerProcess(AttachedProcess *process)
{
    m_runningProcesses.insert(process);
    // The direct connection removes the process at the moment it reports its end, with no event
    // loop round in which it still counts as running.
    connect(process, &AttachedProcess::finished, this,
            [this](AttachedProcess *ended, int) { m_runningProcesses.remove(ended); }, Qt::DirectConnection);
    // A process deleted without its end being seen must not stay counted.
    connect(process, &QObject::destroyed, this,
            [this, process] { m_runningProcesses.remove(process); });
    emit processStarted(this, process);
}

// Ends the refresh and tells why. The flags are cleared before the signals, so that a slot may
// call refresh again at once.
void ServerManager::reportFailure(UpdateFailure error, int notification, const QString &msg)
{
    // Ready stays as it is: a look at the build information that fails has
    // changed nothing, so the installed build stays as playable as it was,
    // and an update that fails has been unplayable since it began
    // (startUpdate).
    m_refreshing = false;
    m_updating = false;
    announceFailure(error, notification, msg);
}

// Tells of a failure without touching the refresh flags. play calls it directly, because its own
// failure must not end a refresh that may be running at the same time.
void ServerManager::announceFailure(UpdateFailure error, int notification, const QString &msg)
{
    EventLogger *events = EventLogger::instance();
    events->clientUpdateFailed(m_name, unsigned(error), m_downloadSpeed, m_bytesDownloaded);
    events->notificationDisplayed(notification);
    emit updateProgress(this, 0.0f, msg);
    emit updateFailed(this, error, msg);
}

// Refuses while the server is not ready, then brings the client folder in line with its index, and
// only then starts the client. Only a folder in line, or the lack of any index to check against,
// lets it get as far as the start.
void ServerManager::play(const QString &token, const QString &settingsProfile, const QString &username, int userId,
                         const QString &refreshToken, const QString &sdkTicket)
{
    if (!m_ready) {
        // Said while the server is not ready to play, which is no fault of
        // the disk: the refusal ends no refresh either (isRefreshing).
        const QString message = m_updating
                ? tr("We are currently patching the game client. Please try again once the installation is "
                     "complete.")
                : tr("The game client for %1 is not ready to play yet. Please try again once the launcher "
                     "shows it as ready.")
                          .arg(m_displayName);
        emit updateFailed(this, NotReady, message);
        emit processFailedToStart(username, true);
        EventLogger::instance()->notificationDisplayed(EventLogger::ServerNotReady);
        return;
    }

    // m_binariesIndex is set only once an index was downloaded in this run. When the folder check
    // found the build unchanged, the installed index describes the folder.
    QSharedPointer<Index> index = m_binariesIndex ? m_binariesIndex : m_installedBinariesIndex;
    if (!index) {
        qDebug().noquote() << QStringLiteral("play called before index was parsed - can't verify binaries for ")
                        + m_displayName;
    } else {
        // Blocks the GUI thread for one MD5 pass over the client folder (and
        // the copies of what differs): the client must not start on files
        // that are out of line with its build. A look at the build
        // information may be under way meanwhile; nothing else of the
        // chain is while the server is ready.
        const int result = Copier(index, m_name, clientFolder(), clientsRunningCheck()).copyFiles();
        switch (Copier::Result(result)) {
        case Copier::Result::InLine:
            break;
        // The server stays ready: the same call can succeed once the clients have been closed.
        case Copier::Result::ClientsRunning:
            announceFailure(ClientsRunning, EventLogger::CopyBlockedByClients,
                            tr("Files cannot be copied for %1 while there are game clients running. Please shut "
                               "down all instances of the Orvan client to apply the latest patch.")
                                    .arg(m_displayName));
            emit processFailedToStart(username, false);
            return;
        case Copier::Result::SourceMissing: {
            const QString message = tr("We found game files that needed an update.");
            qDebug().noquote() << message;
            emit processFailedToStart(username, true);
            emit showUiNotification(QString(), message, 0);
            EventLogger::instance()->notificationDisplayed(EventLogger::GameFilesNeedUpdate);
            // The download and resourceFilePath work on m_binariesIndex, which may still be null
            // if the check used the installed index.
            m_binariesIndex = index;
            // Asked for by the user: what the refresh cycle gave up on is
            // tried again.
            DownloadQueue::forgetGivenUpFiles();
            if (m_refreshing) {
                // The running look at the build information goes on to
                // fetch them: the installed build is no longer whole, so it
                // counts as neither unchanged nor downloaded.
                m_stagingBuild.clear();
                resetLastDownloadedBuild();
                startUpdate();
                return;
            }
            // The missing files come with a binaries download of the refresh
            // chain, which goes on from there; until it ends well the server
            // is not ready.
            startUpdate();
            downloadFromBinariesIndex();
            return;
        }
        // The copy may have replaced some of the files before it failed, so the folder no longer
        // counts as playable until a refresh has put it in line.
        default:
            setReady(false);
            announceFailure(UpdateFailure(result), EventLogger::PlayCopyFailed,
                            tr("Could not copy files for %1. Please make sure that your drive has sufficient "
                               "space, and that you have permissions to write into the shared cache folder.\n\n"
                               "Folder permissions can be verified from the settings menu under Shared Cache.")
                                    .arg(m_displayName));
            emit processFailedToStart(username, false);
            return;
        }
    }

    emit processRequested(this);
    if (Settings::instance()->runClientsWithLogging())
        connectSkivlog();

    // The full list goes to the process, while the log line below gets the masked copy. Keep these
    // two apart when changing either.
    const QStringList arguments = clientArguments(token, settingsProfile, refreshToken, sdkTicket);
    const QString program = clientExecutablePath();
    qDebug().noquote() << "Starting client" << program << maskedArguments(arguments).join(QLatin1Char(' '));
    startProcess(program, arguments, clientFolder(), username, userId);
}

// Builds the client's command line. Empty values are left out together with their switch, so the
// client never gets a bare "/ssoToken=" from here.
QStringList ServerManager::clientArguments(const QString &token, const QString &settingsProfile,
                                           const QString &refreshToken, const QString &sdkTicket) const
{
    Settings *settings = Settings::instance();
    QStringList arguments{ QStringLiteral("/noconsole"), QStringLiteral("/server:") + m_serverName };
    if (settings->runClientsWithDx12())
        arguments << QStringLiteral("/triPlatform=dx12");
    if (!token.isEmpty())
        arguments << QStringLiteral("/ssoToken=") + token;
    if (!refreshToken.isEmpty())
        arguments << QStringLiteral("/refreshToken=%1").arg(refreshToken);
    if (!settingsProfile.isEmpty())
        arguments << QStringLiteral("/settingsprofile=") + settingsProfile;
    // Only a launcher started from Steam has its user; the client then
    // signs in through Steam as well.
    if (SteamUser())
        arguments << QStringLiteral("/steamUser");
    if (!sdkTicket.isEmpty())
        arguments << QStringLiteral("/zevkitTicket=") + sdkTicket;
    if (settings->debugZevkit())
        arguments << QStringLiteral("/zevkitDebugMode");
    // The hash is raw bytes, so it is passed as hex digits: the bytes 0A FF become "0aff".
    const QByteArray machineHash = settings->machineHash();
    if (!machineHash.isEmpty())
        arguments << QStringLiteral("/machineHash=") + QString::fromLatin1(machineHash.toHex());
    // 0 means that no count was set, and the client is then left to its own choice.
    if (settings->resManThreadCount() != 0)
        arguments << QStringLiteral("/resManThreadCount=%1").arg(settings->resManThreadCount());
    arguments << QStringLiteral("/language=%1").arg(settings->language());
    // The user's own arguments come last. They are split at spaces only, so "/a  /b" adds "/a" and
    // "/b", and quotes do not hold words together.
    arguments << settings->clientArgs().split(QLatin1Char(' '), Qt::SkipEmptyParts);
    return arguments;
}

// Starts the program without waiting for it and registers it as running. A missing program is told
// to the user and leaves nothing registered.
void ServerManager::startProcess(const QString &program, const QStringList &arguments,
                                 const QString &workingFolder, const QString &username, int userId)
{
    if (!QFileInfo(program).isFile()) {
        qDebug().noquote() << program + QStringLiteral(" not found, cannot launch client. Staging folder was ")
                        + workingFolder;
        emit showErrorMessage(tr("Client launch failure"), tr("Could not find file %1").arg(program), 10);
        EventLogger::instance()->notificationDisplayed(EventLogger::ClientLaunchFailure);
        return;
    }
    // A failure here is only logged; the start is tried all the same.
    if (!Platform::ensureExecutable(program))
        qWarning().noquote() << "Could not make" << program << "executable";

    auto *process = new QProcess;
    // Connected before the start, so that output from the first moment is caught.
    if (Settings::instance()->captureClientOutput())
        routeConsoleOutputToLog(process);
    process->setWorkingDirectory(workingFolder);
    process->setProgram(program);
    process->setArguments(arguments);
    process->start(QIODevice::ReadWrite);

    Settings::instance()->setFirstClientLaunchTimestamp(m_name);
    EventLogger::instance()->clientLaunched(m_name, userId);

    auto *attached = new AttachedProcess(process);
    // The properties are set before registerProcess, because it emits processStarted and listeners
    // may read them from there.
    attached->setProperty("server", m_name);
    attached->setProperty("username", username);
    attached->setProperty("userId", userId);
    registerProcess(attached);
}

// Error output is sorted by Wine's message classes, and standard output goes to the debug log as
// it is. The process is the context of both connections, so they end with it and the captured
// pointer is not used after its deletion.
void ServerManager::routeConsoleOutputToLog(QProcess *process)
{
    connect(process, &QProcess::readyReadStandardError, process, [process] {
        for (const QString &line : consoleLines(process->readAllStandardError()))
            logClientErrorLine(line);
    });
    connect(process, &QProcess::readyReadStandardOutput, process, [process] {
        for (const QString &line : consoleLines(process->readAllStandardOutput()))
            qDebug().noquote() << line;
    });
}
