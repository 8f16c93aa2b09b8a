// Feeds arbitrary bytes to the launcher's server list reader as the list
// document, with extra test servers from the command line. A malformed list
// may only give fewer servers, never a crash or hang.

#include "launcherfuzzsupport.h"

#include "src/settings.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    initLauncherFuzzing(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), int(size));
    Settings settings(nullptr);
    settings.initializeFromArgs(QStringList{ QStringLiteral("orvanlauncher"), QStringLiteral("-x"),
                                             QStringLiteral("qa1,,solvane") });
    settings.loadServerList(QJsonDocument::fromJson(bytes).object());
    for (const QString &key : settings.enabledServers()) {
        if (!settings.serverManager(key))
            __builtin_trap();
    }
    settings.defaultServerName();
    return 0;
}
