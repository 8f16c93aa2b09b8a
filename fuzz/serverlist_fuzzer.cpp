// Feeds arbitrary bytes to the launcher's server list reader as the list
// document, with extra test servers from the command line. A malformed list
// may only give fewer servers, never a crash or hang, and every server the
// list describes or the command line adds gets its manager, unless its key
// is not a plain name: such a server never gets one.

#include "launcherfuzzsupport.h"

#include "core/fileutils.h"
#include "core/settings.h"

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
    const QJsonObject list = parseJson(bytes).object();
    const QStringList extra{ QStringLiteral("qa1"), QString(), QStringLiteral("solvane") };
    Settings settings(nullptr);
    settings.initializeFromArgs(QStringList{ QStringLiteral("orvanlauncher"), QStringLiteral("-x"),
                                             extra.join(QLatin1Char(',')) });
    settings.loadServerList(list);
    // A main server that "servers" does not describe has no manager; its
    // callers look the manager up and skip a missing one.
    const QJsonObject described = list.value(QStringLiteral("servers")).toObject();
    for (const QString &key : settings.enabledServers()) {
        if (!isPlainName(key) || (!settings.serverManager(key) && (described.contains(key) || extra.contains(key))))
            __builtin_trap();
    }
    for (auto it = described.begin(); it != described.end(); ++it) {
        if (!isPlainName(it.key()) && settings.serverManager(it.key()))
            __builtin_trap();
    }
    settings.defaultServerName();
    return 0;
}
