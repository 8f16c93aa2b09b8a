#include "analytics/telemetrysettings.h"

#include <QtGlobal>

namespace Korvex {
namespace TelemetrySettings {

namespace {

QString setting(const char *name, const char *buildDefault)
{
    if (qEnvironmentVariableIsSet(name))
        return qEnvironmentVariable(name);
    return QString::fromUtf8(buildDefault);
}

int positive(const char *name, int defaultValue)
{
    bool ok = false;
    const int value = qEnvironmentVariableIntValue(name, &ok);
    return ok && value > 0 ? value : defaultValue;
}

} // namespace

QString gatewayHost(bool development, bool china)
{
    if (development) {
        return china ? setting("ORVAN_TELEMETRY_HOST_DEV_CHINA", KORVEX_TELEMETRY_HOST_DEV_CHINA)
                     : setting("ORVAN_TELEMETRY_HOST_DEV_WORLD", KORVEX_TELEMETRY_HOST_DEV_WORLD);
    }
    return china ? setting("ORVAN_TELEMETRY_HOST_LIVE_CHINA", KORVEX_TELEMETRY_HOST_LIVE_CHINA)
                 : setting("ORVAN_TELEMETRY_HOST_LIVE_WORLD", KORVEX_TELEMETRY_HOST_LIVE_WORLD);
}

int gatewayPort()
{
    const int port = positive("ORVAN_TELEMETRY_PORT", 8081);
    return port <= 65535 ? port : 8081;
}

QString typeUrlPrefix()
{
    return setting("ORVAN_TELEMETRY_TYPE_URL_PREFIX", KORVEX_TELEMETRY_TYPE_URL_PREFIX);
}

int postTimeout()
{
    return positive("ORVAN_POST_TIMEOUT_MS", 60000);
}

int shutdownWait()
{
    return positive("ORVAN_TELEMETRY_SHUTDOWN_WAIT_MS", 1000);
}

QString extraCaFile()
{
    return qEnvironmentVariable("ORVAN_TELEMETRY_CA_FILE");
}

} // namespace TelemetrySettings
} // namespace Korvex
