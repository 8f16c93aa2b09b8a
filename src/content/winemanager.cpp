/*
 * Runs the Wine update as a chain of scheduled tasks, where the finished slot of one task starts
 * the next: version list, index, files, copy. Each step that fails or finds nothing left to do
 * ends the chain by emitting endUpdate. The steps share the target version, the parsed index and
 * the stage number, so one cycle has to end before the next begins. The last version copied is
 * kept in the launcher store and spares a later start the download. After a successful copy the
 * prefix gets its registry settings and font through blocking regedit runs.
 */
#include "content/winemanager.h"

#include "content/copier.h"
#include "content/downloadfromindextask.h"
#include "content/index.h"
#include "content/servermanager.h"
#include "core/fileutils.h"
#include "core/launcherstore.h"
#include "core/scheduler.h"
#include "core/settings.h"
#include "net/downloader.h"
#include "process/executable.h"
#include "telemetry/exceptionlogger.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTimer>

namespace {
const QString lastDownloadedKey = QStringLiteral("LauncherLastDownloaded/wine");

QString cacheFolder()
{
    return Settings::instance()->sharedCacheFolder();
}

// Hands the task to the scheduler by signal. The name is set first, so a slot called directly by
// the signal can already read it. The version check goes under the key "launcher", the later steps
// under "wine".
void scheduleTask(Task *task, const QString &name, const QString &key)
{
    task->setProperty("name", name);
    emit Scheduler::instance()->schedule(key, task);
}
} // namespace

// The stored version survives a restart, while m_currentVersion starts empty. The first cycle
// therefore gets as far as the index before it can find that the files are already in place.
WineManager::WineManager(QObject *parent)
    : QObject(parent)
    , m_lastDownloadedVersion(launcherStore()->value(lastDownloadedKey).toString())
{
}

QString WineManager::wineFolder()
{
    const QString cache = cacheFolder();
    return cache.isEmpty() ? QString() : cache + QStringLiteral("/wine");
}

QString WineManager::wineIndexName(const QString &version)
{
    // arg() fills the lowest-numbered markers first, so %2 takes the empty text and %3 the
    // version: 9.0 gives wine__9.0.txt. Both are replaced in one pass, so a percent sign in the
    // version is not taken for a marker.
    return QStringLiteral("wine_%2_%3.txt").arg(QString(), version);
}

// Unreadable JSON, or JSON that is not an array, yields an empty list, which the caller reports as
// an error. Elements without a text "version" are skipped. With 8.0-a and 9.0-b, the filter "b"
// gives only 9.0-b, while "x" matches neither and gives both.
QStringList WineManager::versionsFromInfo(const QByteArray &info, const QString &filter)
{
    QStringList all;
    const QJsonArray array = QJsonDocument::fromJson(info).array();
    for (const QJsonValue &value : array) {
        const QJsonValue version = value.toObject().value(QStringLiteral("version"));
        if (version.isString())
            all.append(version.toString());
    }
    QStringList matching;
    for (const QString &version : all) {
        if (version.contains(filter))
            matching.append(version);
    }
    return matching.isEmpty() ? all : matching;
}

void WineManager::refresh()
{
    // Running clients may be using the files that a cycle deletes and replaces. endUpdate is still
    // emitted, without a startUpdate, so that whoever waits for the end is not left waiting.
    if (Settings::instance()->hasRunningClients()) {
        qDebug() << "Skipping wine-update because there are clients running";
        emit endUpdate(Task::NoError);
        return;
    }
    // m_currentVersion moves on only after a cycle that succeeded. If 9.0 fails while 8.0 is
    // current, it stays 8.0, so the next refresh sees a difference and tries 9.0 again. This has
    // to happen before the flag is cleared.
    if (m_upToDate)
        m_currentVersion = m_targetVersion;
    m_upToDate = false;
    emit startUpdate();
    downloadVersionInfo();
}

void WineManager::resetLastDownloadedVersion()
{
    m_lastDownloadedVersion.clear();
    saveLastDownloadedVersion();
}

void WineManager::saveLastDownloadedVersion()
{
    launcherStore()->setValue(lastDownloadedKey, m_lastDownloadedVersion);
}

void WineManager::downloadVersionInfo()
{
    const QString channel =
            Settings::instance()->useDevelopmentWine() ? QStringLiteral("dev") : QStringLiteral("release");
    const QString url = QStringLiteral("%1wine_%2_%3.json").arg(Settings::binariesBaseUrl(), QStringLiteral("win"), channel);
    qDebug() << "Checking wine version at" << url;
    auto *downloader = new Downloader(QUrl(url));
    // The queued connection runs the slot from this object's event loop, not from inside the
    // task's own signal. The other steps are connected the same way.
    connect(downloader, &Task::finished, this, &WineManager::onWineInfoDownloadFinished, Qt::QueuedConnection);
    scheduleTask(downloader, QStringLiteral("Wine info downloader"), QStringLiteral("launcher"));
}

void WineManager::onWineInfoDownloadFinished(Task *task)
{
    // The deletion waits for the event loop, so the task can still be read throughout this slot.
    task->deleteLater();
    auto *downloader = qobject_cast<Downloader *>(task);
    // A failed download is treated as empty information, so it shares the branch for an empty
    // list. That branch then prefers the task's own error code to ContentNotFound.
    const QByteArray info = downloader && !task->hasError() ? downloader->getContents() : QByteArray();
    const QStringList versions = versionsFromInfo(info, Settings::instance()->wineBranch());
    if (versions.isEmpty()) {
        qWarning() << "No Wine versions found";
        int error = Task::ContentNotFound;
        if (task->hasError()) {
            qWarning().noquote() << task->errorString();
            error = task->errorCode();
        }
        emit endUpdate(error);
        return;
    }

    // The server's order decides what "latest" means, as version numbers are not compared. With
    // the list 9.0, 8.5, both "latest" and a dropped 8.0 select 9.0, while 8.5 selects itself. The
    // stored setting is left as it is.
    const QString configured = Settings::instance()->wineVersion();
    if (configured == QLatin1String("latest")) {
        m_targetVersion = versions.first();
        qDebug().noquote() << QStringLiteral("Wine version is set to latest, selected version ") + m_targetVersion;
    } else if (versions.contains(configured)) {
        m_targetVersion = configured;
    } else {
        qWarning().noquote() << QStringLiteral("Wine version ") + configured
                        + QStringLiteral(" is no longer supported, switching to latest version.");
        m_targetVersion = versions.first();
    }
    // The version names the index file and its URL.
    if (!ServerManager::isSafeVersion(m_targetVersion)) {
        qWarning() << "Refusing Wine version" << m_targetVersion;
        // Cleared so that targetVersion() does not go on reporting a version that was refused.
        m_targetVersion.clear();
        emit endUpdate(Task::ContentNotFound);
        return;
    }

    if (m_targetVersion == m_currentVersion) {
        qDebug().noquote() << QStringLiteral("Skipping wine update because version ") + m_targetVersion
                        + QStringLiteral(" has not changed");
        emit endUpdate(Task::NoError);
        return;
    }
    qDebug().noquote() << QStringLiteral("Updating Wine version ") + m_targetVersion;
    const QString version = m_targetVersion;
    // Starts from the event loop, after this slot has returned. With this object as context, the
    // call is dropped if the manager is destroyed first.
    QTimer::singleShot(0, this, [this, version] { startWineUpdate(version); });
}

void WineManager::startWineUpdate(const QString &version)
{
    // If the folder is gone, the remembered version says nothing about the disk. Forgetting it
    // makes the comparison after the index download fail, so the files are fetched and copied
    // again. Only the member is cleared here; the store is written after a successful copy.
    if (!QFileInfo(wineFolder()).isDir())
        m_lastDownloadedVersion.clear();
    m_stage = 0;
    qDebug() << "startWineUpdate" << version;
    auto *downloader = new Downloader(QUrl(Settings::binariesBaseUrl() + wineIndexName(m_targetVersion)));
    connect(downloader, &Task::finished, this, &WineManager::onWineIndexDownloadFinished, Qt::QueuedConnection);
    scheduleTask(downloader, QStringLiteral("Index downloader for wine"), QStringLiteral("wine"));
}

void WineManager::onWineIndexDownloadFinished(Task *task)
{
    task->deleteLater();
    auto *downloader = qobject_cast<Downloader *>(task);
    if (task->hasError() || !downloader) {
        ExceptionLogger::logException(QStringLiteral("DownloadError"),
                                      QStringLiteral("%1 when downloading Wine index").arg(task->errorString()),
                                      QStringLiteral("WineManager::onWineIndexDownloadFinished"),
                                      QStringLiteral(__FILE__), __LINE__);
        emit endUpdate(Task::ContentNotFound);
        return;
    }
    const QByteArray data = downloader->getContents();
    qDebug().noquote() << QString::asprintf("Index size: %d", int(data.size()));
    IndexParser parser;
    parser.parse(data.constData(), data.size());
    // The parser's index is kept in a member because the download and the copy both work from it
    // after this slot has returned.
    m_wineIndex = parser.index();
    // Its paths become paths below the shared cache and the Wine folder.
    if (!m_wineIndex || !m_wineIndex->isValid()) {
        if (m_wineIndex)
            reportInvalidIndex(*m_wineIndex, QStringLiteral("for wine"), "WineManager::onWineIndexDownloadFinished");
        m_wineIndex.clear();
        emit endUpdate(Task::ContentNotFound);
        return;
    }
    // Name and version are set before the early exit below, so the index carries them even when
    // nothing has to be downloaded.
    m_wineIndex->setBundleName(wineIndexName(m_targetVersion));
    m_wineIndex->setBundleVersion(m_targetVersion);

    // This version was already copied, in this run or an earlier one, and its folder was found
    // when the update started. Setting the flag lets the next refresh() take it as the current
    // version.
    if (m_targetVersion == m_lastDownloadedVersion) {
        m_upToDate = true;
        emit endUpdate(Task::NoError);
        return;
    }
    downloadWineFiles();
}

void WineManager::downloadWineFiles()
{
    m_stage = 0;
    const QString name = QStringLiteral("Downloader for wine");
    auto *task = new DownloadFromIndexTask(name, m_wineIndex, Settings::binariesBaseUrl(), cacheFolder(), 5);
    connect(task, &DownloadFromIndexTask::progressUpdate, this, &WineManager::onProgressUpdate, Qt::QueuedConnection);
    connect(task, &Task::finished, this, &WineManager::onDownloadFromWineIndexFinished, Qt::QueuedConnection);
    scheduleTask(task, name, QStringLiteral("wine"));
}

void WineManager::onDownloadFromWineIndexFinished(Task *task)
{
    task->deleteLater();
    if (task->hasError()) {
        emit endUpdate(task->errorCode());
        return;
    }
    // The installed Wine folder is untouched up to here, so a failed download leaves the previous
    // version in place.
    copyWineFiles();
}

void WineManager::copyWineFiles()
{
    // The stage has to change before the copier reports progress, or its values would be weighted
    // as download progress.
    m_stage = 1;
    // Purging comes before the copier is scheduled, since it removes the very folder that the
    // copier fills. Files that the new index no longer lists disappear this way.
    purgeStagingFolders();
    // Without a shared cache there is no Wine folder of our own.
    const QString cache = Settings::instance()->sharedCacheFolder();
    auto *copier = new Copier(m_wineIndex, QStringLiteral("wine"), cache.isEmpty() ? QString() : cache + QStringLiteral("/wine"));
    connect(copier, &Task::finished, this, &WineManager::onWineCopyFinished, Qt::QueuedConnection);
    connect(copier, &Copier::progressUpdate, this, &WineManager::onProgressUpdate, Qt::QueuedConnection);
    scheduleTask(copier, QStringLiteral("Copier for wine"), QStringLiteral("wine"));
}

void WineManager::onWineCopyFinished(Task *task)
{
    onProgressUpdate(1.0f, QStringLiteral("Up to date"));
    task->deleteLater();
    if (!task->hasError()) {
        m_upToDate = true;
        // The version is remembered only after a copy without error. A failed one leaves the old
        // value, so the same target is not mistaken for installed.
        m_lastDownloadedVersion = m_targetVersion;
        saveLastDownloadedVersion();
        prepareEnv();
    }
    // Emitted last: prepareEnv() blocks until its regedit runs end or time out, so listeners hear
    // of the end once the prefix has been handled.
    emit endUpdate(task->errorCode());
}

void WineManager::onProgressUpdate(float percentage, QString msg)
{
    static const float weights[] = { 0.8f, 0.19f };
    float overall = percentage;
    if (m_stage < 2) {
        overall = weights[m_stage] * percentage;
        for (int i = 0; i < m_stage; ++i)
            overall += weights[i];
    }
    emit progressUpdate(overall, QStringLiteral("Wine: %1").arg(msg));
}

// Removes the Wine folder and the parts of the prefix that belong to a Wine version. Other folders
// in the prefix, such as drive_c/users, are kept. A failed removal is only logged and the
// remaining ones still run.
void WineManager::purgeStagingFolders()
{
    qDebug() << "Purging Wine staging folders";
    // Without a shared cache folder the paths below would be the root's.
    if (cacheFolder().isEmpty()) {
        qDebug() << "No shared cache folder, nothing to purge";
        return;
    }
    QDir wine(wineFolder());
    if (wine.exists() && !wine.removeRecursively())
        qDebug() << "Removing wine folder failed";

    const QString prefix = Settings::instance()->wineEnvFolder();
    if (QFileInfo(prefix).isDir()) {
        // Wine keeps the registry of a prefix in these files, so removing them drops all earlier
        // registry settings. prepareEnv() imports the launcher's own again after the copy.
        for (const char *name : { "user.reg", "system.reg", "userdef.reg" }) {
            const QString path = prefix + QLatin1Char('/') + QLatin1String(name);
            if (QFileInfo::exists(path) && !QFile::remove(path))
                qDebug().noquote() << QStringLiteral("Removing %1 failed").arg(QLatin1String(name));
        }
    }
    QDir windows(prefix + QStringLiteral("/drive_c/windows"));
    if (windows.exists() && !windows.removeRecursively())
        qDebug() << "Removing windows folder failed";
    QDir programFiles(prefix + QStringLiteral("/drive_c/Program Files"));
    if (programFiles.exists() && !programFiles.removeRecursively())
        qDebug() << "Removing Program Files folder failed";
}

// Needs the copied Wine files, because both regedit and the font come from the Wine folder. The
// settings file is written first and then imported.
void WineManager::prepareEnv()
{
    qDebug() << "Preparing wineenv";
    const QString cache = cacheFolder();
    if (cache.isEmpty()) {
        qDebug() << "No shared cache folder, no wineenv to prepare";
        return;
    }
    const QString settingsFile = QStringLiteral("%1/wine/settings.reg").arg(cache);
    writeSettingsReg(settingsFile);
    runRegedit({ settingsFile });
    qDebug() << "wineenv exists";

    const QString font = Settings::instance()->wineEnvFolder() + QStringLiteral("/drive_c/windows/Fonts/ARIAL.TTF");
    // QFile::copy() does not create folders and does not overwrite, hence the mkpath() below and
    // the check that the font is missing.
    if (!QFileInfo::exists(font)) {
        qDebug() << "Copying Arial font";
        QDir().mkpath(QFileInfo(font).absolutePath());
        QFile::copy(wineFolder() + QStringLiteral("/telvaradditions/fonts/ARIAL.TTF"), font);
    }
}

void WineManager::writeSettingsReg(const QString &path)
{
    Settings *settings = Settings::instance();
    QByteArray text = "REGEDIT4\n\n";
    // A size of 0 means no setting at all: the section is left out and the key is deleted further
    // down, as an import alone would leave an older value in place. A size of 1024 writes
    // "VideoMemorySize"="1024".
    const bool deleteDirect3D = settings->wineVideoMemorySize() == 0;
    if (!deleteDirect3D) {
        text += "[HKEY_CURRENT_USER\\Software\\Wine\\Direct3D]\n";
        text += QStringLiteral("\"VideoMemorySize\"=\"%1\"\n").arg(settings->wineVideoMemorySize()).toUtf8();
    }
    text += "[HKEY_CURRENT_USER\\Software\\Wine\\Mac Driver]\n";
    text += QStringLiteral("\"RetinaMode\"=\"%1\"\n")
                    .arg(settings->wineRetinaMode() ? QStringLiteral("y") : QStringLiteral("n"))
                    .toUtf8();
    // The shared cache is writable by others: the file is made anew and
    // renamed over the name, so a link there is replaced, not written.
    QString reason;
    if (!writeFileThrough(path, text, &reason))
        return;
    // Its regedit run comes before the file's own, as before.
    if (deleteDirect3D)
        runRegedit({ QStringLiteral("/D"), QStringLiteral("HKEY_CURRENT_USER\\Software\\Wine\\Direct3D") });
}

// Blocks the calling thread for up to 30 seconds once the process has started. A process still
// running after that is killed when the local QProcess is destroyed.
void WineManager::runRegedit(const QStringList &arguments)
{
    const QString cache = cacheFolder();
    if (cache.isEmpty())
        return;
    // Copied from the shared cache like every Wine file, without its
    // executable bit.
    const QString program = QStringLiteral("%1/wine/bin/regedit").arg(cache);
    if (QFileInfo(program).isFile() && !Platform::ensureExecutable(program))
        qDebug() << "Could not make" << program << "executable";
    QProcess regedit;
    regedit.setProcessEnvironment(wineEnvironment());
    regedit.start(program, arguments, QIODevice::ReadWrite);
    regedit.waitForFinished(30000);
}

// Starts from the launcher's own environment and replaces just these variables. WINEPREFIX keeps
// Wine out of the user's default prefix. The empty load order after "mscoree,mshtml=" disables
// both libraries, which also stops Wine from offering to install Mono and Gecko.
QProcessEnvironment WineManager::wineEnvironment() const
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("WINEPREFIX"), cacheFolder() + QStringLiteral("/wineenv"));
    environment.insert(QStringLiteral("WINEDLLOVERRIDES"), QStringLiteral("mscoree,mshtml="));
    environment.insert(QStringLiteral("WINEDEBUG"), Settings::instance()->wineDebug());
    environment.insert(QStringLiteral("DYLD_FALLBACK_LIBRARY_PATH"), QStringLiteral("/usr/X11/lib"));
    return environment;
}
