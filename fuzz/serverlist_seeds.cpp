// Writes the seed corpus of serverlist_fuzzer: the server list the launcher
// ships, that list written again compact, and one reshaped the ways a list
// may change (a server only named in "order", one without a host, a name
// twice).
#include "fuzzsupport.h"
#include "launcherfuzzsupport.h"

#include "core/editionconfig.h"
#include "core/settings.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

int main(int argc, char *argv[])
{
    initLauncherFuzzing(&argc, &argv);
    return FuzzSupport::seedMain(argc, argv, [](const QDir &folder) {
        const Settings settings(nullptr); // brings the launcher's resources in
        QFile shipped(EditionConfig::instance().serverList);
        if (!shipped.open(QIODevice::ReadOnly))
            return false;
        const QByteArray bytes = shipped.readAll();
        const QJsonObject list = QJsonDocument::fromJson(bytes).object();
        if (list.isEmpty())
            return false;

        QJsonObject reshaped = list;
        QJsonObject servers = list.value(QStringLiteral("servers")).toObject();
        servers.insert(QStringLiteral("nohost"),
                       QJsonObject{ { QStringLiteral("displayName"), QStringLiteral("No host") } });
        reshaped.insert(QStringLiteral("servers"), servers);
        QJsonArray order = list.value(QStringLiteral("order")).toArray();
        order.append(QStringLiteral("qa1"));
        order.append(QStringLiteral("nohost"));
        order.append(order.first());
        reshaped.insert(QStringLiteral("order"), order);
        QJsonArray mainServers = list.value(QStringLiteral("main-servers")).toArray();
        mainServers.append(QStringLiteral("missing"));
        reshaped.insert(QStringLiteral("main-servers"), mainServers);

        return FuzzSupport::writeSeedFile(folder, QStringLiteral("shipped.json"), bytes)
            && FuzzSupport::writeSeedFile(folder, QStringLiteral("compact.json"),
                                          QJsonDocument(list).toJson(QJsonDocument::Compact))
            && FuzzSupport::writeSeedFile(folder, QStringLiteral("reshaped.json"),
                                          QJsonDocument(reshaped).toJson());
    });
}
