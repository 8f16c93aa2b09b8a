/*
 * Turns environment variables and one edition key into typed values, where an empty result means
 * that nothing is overridden.
 */
#include "core/testswitches.h"

#include "core/editionconfig.h"

#include <QtGlobal>

namespace Launcher {
namespace TestSwitches {

QString editionConfigFile() { return qEnvironmentVariable("ORVAN_EDITION_CONFIG"); }

std::optional<bool> forcedOnline()
{
    const QByteArray forced = qgetenv("ORVAN_FORCE_ONLINE");
    // The comparison is exact, so "01" or "true" falls through to nullopt.
    if (forced == "0")
        return false;
    if (forced == "1")
        return true;
    return std::nullopt;
}

namespace {

std::optional<int> positiveMs(const char *name)
{
    // ok stays false for an unset variable and for text that is no int: "abc", "0" and "-5" give
    // nullopt, "250" gives 250.
    bool ok = false;
    const int value = qEnvironmentVariableIntValue(name, &ok);
    if (!ok || value <= 0)
        return std::nullopt;
    return value;
}

} // namespace

std::optional<int> protocolReadTimeoutMs() { return positiveMs("ORVAN_PROTOCOL_READ_TIMEOUT_MS"); }

std::optional<int> areYouMeTimeoutMs() { return positiveMs("ORVAN_ARE_YOU_ME_TIMEOUT_MS"); }

QString testCaFile()
{
    return EditionConfig::instance().value(QStringLiteral("testCaFile")).toString();
}

} // namespace TestSwitches
} // namespace Launcher
