// Writes the seed corpus of websettings_fuzzer: the settings object the
// launcher hands the web page, as the page sends it back unchanged, with
// every value changed, and with the values the guards must refuse.
#include "fuzzsupport.h"
#include "launcherfuzzsupport.h"

#include "core/settings.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

// Every value the page may change, changed within its type.
QJsonObject changed(const QJsonObject &sent)
{
    QJsonObject result;
    for (auto it = sent.begin(); it != sent.end(); ++it) {
        const QJsonValue value = it.value();
        if (value.isBool())
            result.insert(it.key(), !value.toBool());
        else if (value.isDouble())
            result.insert(it.key(), value.toInt() + 1);
        else if (value.isString())
            result.insert(it.key(), QStringLiteral("de"));
        else if (value.isArray())
            result.insert(it.key(), QJsonArray{ QStringLiteral("solvane-test"), QStringLiteral("pts") });
        else
            result.insert(it.key(), value);
    }
    return result;
}

} // namespace

int main(int argc, char *argv[])
{
    initLauncherFuzzing(&argc, &argv);
    return FuzzSupport::seedMain(argc, argv, [](const QDir &folder) {
        Settings settings(nullptr);
        settings.initializeFromArgs(QStringList{ QStringLiteral("orvanlauncher") });
        settings.initializeServers();
        const QJsonObject sent = settings.marshalSettingsToWeb();
        if (sent.isEmpty())
            return false;

        QJsonObject guarded = sent;
        guarded.insert(QStringLiteral("LauncherIgnoreCertErrors"), true);
        guarded.insert(QStringLiteral("LauncherType"), 2);
        guarded.insert(QStringLiteral("ResManThreadCount"), QStringLiteral("4"));
        guarded.insert(QStringLiteral("LauncherUseProxy"), 1);
        guarded.insert(QStringLiteral("Unknown"), QJsonObject{ { QStringLiteral("x"), 1 } });

        return FuzzSupport::writeSeedFile(folder, QStringLiteral("as-sent.json"),
                                          QJsonDocument(sent).toJson())
            && FuzzSupport::writeSeedFile(folder, QStringLiteral("changed.json"),
                                          QJsonDocument(changed(sent)).toJson(QJsonDocument::Compact))
            && FuzzSupport::writeSeedFile(folder, QStringLiteral("guarded.json"),
                                          QJsonDocument(guarded).toJson());
    });
}
