/*
 * Builds the settings that tell the launcher where its services are. One shared object is made on
 * first use, and load() fills it: the JSON file is parsed into the values map first, then each
 * field takes its entry from that map or a built-in default. Settings without a field of their own
 * stay in the map and are reached through value().
 */
#include "core/editionconfig.h"

#include "core/testswitches.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>

namespace {

EditionConfig *&current()
{
    // Never deleted, so a reference from instance() stays good until the process ends; reload()
    // refills this same object instead of making another.
    static EditionConfig *config = nullptr;
    return config;
}

QStringList toStringList(const QVariant &value, const QStringList &fallback)
{
    // Anything but a JSON array, such as a single string, gives the built-in list. An empty array
    // is still an array, so it replaces that list with an empty one.
    if (!value.isValid() || value.type() != QVariant::List)
        return fallback;
    return value.toStringList();
}

} // namespace

EditionConfig::EditionConfig()
{
    load();
}

const EditionConfig &EditionConfig::instance()
{
    EditionConfig *&config = current();
    if (!config)
        config = new EditionConfig;
    return *config;
}

void EditionConfig::reload()
{
    EditionConfig *&config = current();
    // The constructor already loads, so only an existing object needs load() here; the file is
    // read once either way.
    if (!config)
        config = new EditionConfig;
    else
        config->load();
}

QVariant EditionConfig::value(const QString &key, const QVariant &fallback) const
{
    // The fallback covers a missing key only. An entry of an unexpected type comes back as it is,
    // so the caller has to convert and check it.
    return values.value(key, fallback);
}

void EditionConfig::load()
{
    // Cleared before reading, so that a key dropped from the file, or a file that can no longer be
    // read, brings the built-in value back on reload().
    values.clear();
    const QString file = Launcher::TestSwitches::editionConfigFile();
    if (!file.isEmpty()) {
        QFile f(file);
        if (f.open(QIODevice::ReadOnly)) {
            QJsonParseError error;
            const QJsonDocument doc = QJsonDocument::fromJson(f.readAll(), &error);
            if (doc.isObject())
                values = doc.object().toVariantMap();
            else
                qWarning() << "Edition configuration" << file << "is not a JSON object:" << error.errorString();
        } else {
            qWarning() << "Cannot read the edition configuration" << file << f.errorString();
        }
    }
    // An empty string in the file counts as a value and replaces the default; a number is turned
    // into its text.
    const auto text = [this](const char *key, const QString &fallback) {
        const QVariant v = values.value(QLatin1String(key));
        return v.isValid() ? v.toString() : fallback;
    };
    contentHost = text("contentHost", QStringLiteral("cdn.orvan-online.cn"));
    indexHost = text("indexHost", QStringLiteral("index.orvan-online.cn"));
    versionFilesBaseUrl = text("versionFilesBaseUrl", QStringLiteral("http://version.orvan-online.cn/orvan/"));
    launcherWebHost = text("launcherWebHost", QStringLiteral("launcher.orvan-online.cn"));
    telemetryGatewayHost = text("telemetryGatewayHost", QStringLiteral("gateway.telvargames.com"));
    fixedContentHosts = toStringList(values.value(QStringLiteral("fixedContentHosts")),
                                     { QStringLiteral("static.telvargames.com"),
                                       QStringLiteral("media.telvargames.com") });
    trustedDomainSuffixes = toStringList(values.value(QStringLiteral("trustedDomainSuffixes")),
                                         { QStringLiteral(".halvik.cn"), QStringLiteral(".telvargames.com"),
                                           QStringLiteral(".telvar.net"), QStringLiteral(".orvan-online.cn"),
                                           QStringLiteral(".orvanonline.com"), QStringLiteral(".telvar.io") });
    serverHostPattern = text("serverHostPattern", QStringLiteral("%1.orvan-online.cn"));
    makerDomain = text("makerDomain", QStringLiteral("corp.telvar.net"));
    partnerDomain = text("partnerDomain", QStringLiteral("partners.telvar.net"));
    serverList = text("serverList", QStringLiteral(":/china_servers.json"));
    // Stands for the fixed drive folder of the Windows edition.
    sharedCacheFallback = text("sharedCacheFallback",
                               QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
                                       + QLatin1String("/Orvan/SharedCache"));
    serverDomainSuffix = text("serverDomainSuffix", QStringLiteral(".orvan-online.cn"));
    signedCdnHost = text("signedCdnHost", QStringLiteral("dl.halvikcdn.cn"));
    signedCdnSecret = text("signedCdnSecret", QStringLiteral("YRlcN8aBftNxLr2Kun8mvDkrZUb"));
}
