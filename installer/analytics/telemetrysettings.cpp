/*
 * Answers each setting from its test switch first and, where that is unset, from a build macro or
 * a fixed number; extraCaFile() passes the switch's text on with no fallback. Nothing is kept
 * between calls.
 */
#include "analytics/telemetrysettings.h"

#include "foundation/testswitches.h"

namespace Korvex {
namespace TelemetrySettings {

QString gatewayHost(bool development, bool china)
{
    // development true with china false, say, picks KORVEX_TELEMETRY_HOST_DEV_WORLD, used unless a
    // switch names another host.
    const char *buildDefault = development
        ? (china ? KORVEX_TELEMETRY_HOST_DEV_CHINA : KORVEX_TELEMETRY_HOST_DEV_WORLD)
        : (china ? KORVEX_TELEMETRY_HOST_LIVE_CHINA : KORVEX_TELEMETRY_HOST_LIVE_WORLD);
    return TestSwitches::telemetryHost(development, china).value_or(QString::fromUtf8(buildDefault));
}

int gatewayPort()
{
    return TestSwitches::telemetryPort().value_or(8081);
}

QString typeUrlPrefix()
{
    return TestSwitches::telemetryTypeUrlPrefix().value_or(
        QString::fromUtf8(KORVEX_TELEMETRY_TYPE_URL_PREFIX));
}

int postTimeout()
{
    return TestSwitches::postTimeoutMs().value_or(60000);
}

int shutdownWait()
{
    return TestSwitches::telemetryShutdownWaitMs().value_or(1000);
}

QString extraCaFile()
{
    return TestSwitches::telemetryCaFile();
}

} // namespace TelemetrySettings
} // namespace Korvex
