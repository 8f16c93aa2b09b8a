#ifndef LAUNCHER_TEST_CONTENTFIXTURE_H
#define LAUNCHER_TEST_CONTENTFIXTURE_H

#include "common/orvantest.h"
#include "src/editionconfig.h"
#include "src/eventlogger.h"
#include "src/settings.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "logcapture.h"

namespace ContentFixture {

// Points every service of the edition at a closed loopback port, so that
// exception reports and telemetry never leave the machine.
inline void useLoopbackEdition()
{
    const QString edition = QDir::temp().filePath(QStringLiteral("content-edition.json"));
    OrvanTest::writeFile(edition,
                         QJsonDocument(QJsonObject{
                                               { "exceptionReportDsn",
                                                 QStringLiteral("https://0123456789abcdef0123456789abcdef@127.0.0.1:1/1") },
                                               { "telemetryGatewayHost", QStringLiteral("127.0.0.1:1") },
                                       })
                                 .toJson());
    qputenv("ORVAN_EDITION_CONFIG", QFile::encodeName(edition));
    EditionConfig::reload();
    // The program makes its telemetry sender on the GUI thread at start-up;
    // so do the tests, before any worker raises an event.
    EventLogger::instance();
}

// Servers "sol" and "luna" (main, in that order) and "terra" (not enabled),
// with the shared cache at cache (which ends with "/").
inline void loadServers(const QString &cache)
{
    Settings *settings = Settings::instance();
    settings->setSharedCacheFolder(cache);
    if (settings->serverManager(QStringLiteral("sol")))
        return;
    settings->loadServerList(QJsonObject{
            { "servers",
              QJsonObject{ { "sol", QJsonObject{ { "displayName", "Sol" }, { "server", "sol.example" } } },
                           { "luna", QJsonObject{ { "displayName", "Luna" }, { "server", "luna.example" } } },
                           { "terra", QJsonObject{ { "displayName", "Terra" }, { "server", "terra.example" } } } } },
            { "order", QJsonArray{ "sol", "luna", "terra" } },
            { "main-servers", QJsonArray{ "sol", "luna" } },
    });
}

inline QString md5(const QByteArray &data)
{
    return QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Md5).toHex());
}

// Exception reports of a type seen by the log capture.
inline int reports(const LogCapture &log, const QString &type)
{
    return log.count(QStringLiteral("ExceptionLogger::logException \"%1\"").arg(type));
}

} // namespace ContentFixture

#endif // LAUNCHER_TEST_CONTENTFIXTURE_H
