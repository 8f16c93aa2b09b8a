/*
 * Reads environment variables as optional values and keeps nothing between calls. The accessors
 * below the helpers mostly pass a fixed name to text or positive, which settle what counts as set;
 * the port adds an upper bound of its own.
 */
#include "foundation/testswitches.h"

#include <QtGlobal>

namespace Korvex {
namespace TestSwitches {

namespace {

std::optional<QString> text(const char *name)
{
    // Asked first because the value alone would not tell a variable set to nothing from one that
    // is unset.
    if (!qEnvironmentVariableIsSet(name))
        return std::nullopt;
    return qEnvironmentVariable(name);
}

std::optional<int> atLeast(const char *name, int minimum)
{
    bool ok = false;
    // ok turns false for an unset variable as well as for text that is no int, so both end as
    // std::nullopt. The base follows the prefix: "0x10" reads as 16.
    const int value = qEnvironmentVariableIntValue(name, &ok);
    if (!ok || value < minimum)
        return std::nullopt;
    return value;
}

std::optional<int> positive(const char *name)
{
    return atLeast(name, 1);
}

} // namespace

QString automaticAnswers() { return qEnvironmentVariable("KORVEX_AUTOMATIC_ANSWERS"); }

bool sequentialExtraction() { return qEnvironmentVariableIsSet("LIB7Z_SEQUENTIAL"); }

std::optional<QString> remoteSocketName() { return text("ORVAN_REMOTE_SOCKET_NAME"); }
std::optional<QString> remoteAuthorizationKey() { return text("ORVAN_REMOTE_AUTHORIZATION_KEY"); }
std::optional<int> remoteWatchdogMs() { return positive("ORVAN_REMOTE_WATCHDOG_MS"); }
std::optional<int> remoteKeepAliveMs() { return positive("ORVAN_REMOTE_KEEPALIVE_MS"); }
std::optional<int> remoteConnectMs() { return positive("ORVAN_REMOTE_CONNECT_MS"); }
std::optional<int> remoteStartMs() { return positive("ORVAN_REMOTE_START_MS"); }
std::optional<int> remoteAuthorizeMs() { return positive("ORVAN_REMOTE_AUTHORIZE_MS"); }
std::optional<int> remoteMaxConnections() { return positive("ORVAN_REMOTE_MAX_CONNECTIONS"); }

// Uses atLeast because 0 is a usable value here, which positive would drop.
std::optional<int> killProcessWaitMs() { return atLeast("ORVAN_KILL_PROCESS_WAIT_MS", 0); }

std::optional<QString> telemetryHost(bool development, bool china)
{
    // The two flags choose one of four names, so a switch for one gateway leaves the other three
    // alone.
    if (development)
        return text(china ? "ORVAN_TELEMETRY_HOST_DEV_CHINA" : "ORVAN_TELEMETRY_HOST_DEV_WORLD");
    return text(china ? "ORVAN_TELEMETRY_HOST_LIVE_CHINA" : "ORVAN_TELEMETRY_HOST_LIVE_WORLD");
}

std::optional<int> telemetryPort()
{
    const std::optional<int> port = positive("ORVAN_TELEMETRY_PORT");
    // 65535 passes and 65536 is dropped as if unset; positive has already dropped 0 and below.
    if (port && *port > 65535)
        return std::nullopt;
    return port;
}

std::optional<QString> telemetryTypeUrlPrefix() { return text("ORVAN_TELEMETRY_TYPE_URL_PREFIX"); }
std::optional<int> postTimeoutMs() { return positive("ORVAN_POST_TIMEOUT_MS"); }
std::optional<int> telemetryShutdownWaitMs() { return positive("ORVAN_TELEMETRY_SHUTDOWN_WAIT_MS"); }
QString telemetryCaFile() { return qEnvironmentVariable("ORVAN_TELEMETRY_CA_FILE"); }

} // namespace TestSwitches
} // namespace Korvex
