// Feeds arbitrary bytes to the settings the web page sends, as the JSON
// object of its "settings" command. Nothing may crash, and the guards hold:
// certificate checks stay on and the development type stays out of reach.

#include "launcherfuzzsupport.h"

#include "core/settings.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>

namespace {

Settings *settings()
{
    static Settings *s = [] {
        auto *created = new Settings(nullptr);
        created->initializeFromArgs(QStringList{ QStringLiteral("orvanlauncher") });
        created->initializeServers();
        return created;
    }();
    return s;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    initLauncherFuzzing(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QJsonDocument doc = parseJson(QByteArray(reinterpret_cast<const char *>(data), int(size)));
    Settings *s = settings();
    s->receiveSettingsFromWeb(doc.object());
    if (s->ignoreCertErrors() || (s->launcherType() == 2 && !s->isDevelopmentPermitted()))
        __builtin_trap();
    s->marshalSettingsToWeb();
    return 0;
}
