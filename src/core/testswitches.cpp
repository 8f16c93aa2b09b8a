#include "core/testswitches.h"

#include "core/editionconfig.h"

#include <QtGlobal>

namespace Launcher {
namespace TestSwitches {

QString editionConfigFile() { return qEnvironmentVariable("ORVAN_EDITION_CONFIG"); }

std::optional<bool> forcedOnline()
{
    const QByteArray forced = qgetenv("ORVAN_FORCE_ONLINE");
    if (forced == "0")
        return false;
    if (forced == "1")
        return true;
    return std::nullopt;
}

std::optional<int> protocolReadTimeoutMs()
{
    bool ok = false;
    const int value = qEnvironmentVariableIntValue("ORVAN_PROTOCOL_READ_TIMEOUT_MS", &ok);
    if (!ok || value <= 0)
        return std::nullopt;
    return value;
}

QString testCaFile()
{
    return EditionConfig::instance().value(QStringLiteral("testCaFile")).toString();
}

} // namespace TestSwitches
} // namespace Launcher
