#include "src/servermanager.h"

#include "src/attachedprocess.h"
#include "src/index.h"
#include "src/launcherstore.h"
#include "src/settings.h"
#include "src/task.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>

namespace {
QString lastDownloadedKey(const QString &key)
{
    return QStringLiteral("LauncherLastDownloaded/") + key;
}
} // namespace

ServerManager::ServerManager(const QString &key, const QJsonObject &server, QObject *parent)
    : QObject(parent)
    , m_name(key)
{
    if (server.contains(QStringLiteral("displayName")))
        m_displayName = server.value(QStringLiteral("displayName")).toString();
    if (server.contains(QStringLiteral("server")))
        m_serverName = server.value(QStringLiteral("server")).toString();
    m_lastDownloadedBuild = launcherStore()->value(lastDownloadedKey(key)).toString();

    const QString cache = cacheFolder();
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
    m_currentBuild.clear();
    m_ready = false;
}

void ServerManager::resetLastDownloadedBuild()
{
    m_lastDownloadedBuild.clear();
    launcherStore()->setValue(lastDownloadedKey(m_name), m_lastDownloadedBuild);
}

QSharedPointer<Index> ServerManager::getCurrentResourceIndex()
{
    if (!m_currentResourceIndex) {
        qDebug() << QStringLiteral("Loading %1 resource index from disk").arg(m_displayName);
        m_currentResourceIndex = readIndexFromFile(clientFolder() + QStringLiteral("/resfileindex.txt"));
    }
    return m_currentResourceIndex;
}

QString ServerManager::clientFolder() const
{
    return cacheFolder() + m_name;
}

QString ServerManager::clientExecutablePath() const
{
    return clientFolder() + QStringLiteral("/bin64/orvanclient.exe");
}

QString ServerManager::resourceFilePath(const QString &name) const
{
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
    m_runningProcesses.insert(process);
    connect(process, &AttachedProcess::finished, this,
            [this](AttachedProcess *ended, int) { m_runningProcesses.remove(ended); }, Qt::DirectConnection);
    // A process deleted without its end being seen must not stay counted.
    connect(process, &QObject::destroyed, this,
            [this, process] { m_runningProcesses.remove(process); });
    emit processStarted(this, process);
}
