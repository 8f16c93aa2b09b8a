#include "src/servermanager.h"

#include "src/launcherstore.h"
#include "src/settings.h"

ServerManager::ServerManager(const QString &key, const QJsonObject &server, QObject *parent)
    : QObject(parent)
    , m_name(key)
    , m_serverName(server.value(QStringLiteral("server")).toString())
    , m_displayName(server.value(QStringLiteral("displayName")).toString())
{
    m_lastDownloadedBuild = launcherStore()->value(QStringLiteral("LauncherLastDownloaded/") + key).toString();
    m_buildInfoUrl = Settings::versionFilesBaseUrl() + QStringLiteral("orvanclient_") + key.toUpper()
            + QStringLiteral(".json");
}
