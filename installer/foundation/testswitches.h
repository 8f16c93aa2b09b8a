#ifndef KORVEX_TESTSWITCHES_H
#define KORVEX_TESTSWITCHES_H

#include <QString>

#include <optional>

namespace Korvex {

// The environment switches that exist for tests: they point the installer's
// peers at loopback, shorten its waits and answer its questions. They are
// read here and nowhere else in the installer (the platform layer reads its
// own in "testswitches/testswitches.h"), each time a value is asked for,
// because tests change them while a program runs. An unset or invalid
// switch is std::nullopt: the caller keeps its own default, so a run
// without any of them behaves as shipped.
namespace TestSwitches {

// KORVEX_AUTOMATIC_ANSWERS: "identifier=button;..." answers fixed before
// anything could ask (empty when unset).
QString automaticAnswers();

// LIB7Z_SEQUENTIAL set (to anything): extraction never uses parallel readers.
bool sequentialExtraction();

// The elevated remote server. A set string counts even when empty; the
// numbers count when they are above 0.
std::optional<QString> remoteSocketName();       // ORVAN_REMOTE_SOCKET_NAME
std::optional<QString> remoteAuthorizationKey(); // ORVAN_REMOTE_AUTHORIZATION_KEY
std::optional<int> remoteWatchdogMs();           // ORVAN_REMOTE_WATCHDOG_MS
std::optional<int> remoteKeepAliveMs();          // ORVAN_REMOTE_KEEPALIVE_MS
std::optional<int> remoteConnectMs();            // ORVAN_REMOTE_CONNECT_MS
std::optional<int> remoteStartMs();              // ORVAN_REMOTE_START_MS
std::optional<int> remoteAuthorizeMs();          // ORVAN_REMOTE_AUTHORIZE_MS
std::optional<int> remoteMaxConnections();       // ORVAN_REMOTE_MAX_CONNECTIONS

// ORVAN_KILL_PROCESS_WAIT_MS: how long killProcess waits for a polite
// close; 0 and more count.
std::optional<int> killProcessWaitMs();

// The telemetry gateway and its posts. A set string counts even when empty;
// the port counts from 1 to 65535, the waits above 0.
std::optional<QString> telemetryHost(bool development, bool china); // ORVAN_TELEMETRY_HOST_{LIVE,DEV}_{WORLD,CHINA}
std::optional<int> telemetryPort();                                 // ORVAN_TELEMETRY_PORT
std::optional<QString> telemetryTypeUrlPrefix();                    // ORVAN_TELEMETRY_TYPE_URL_PREFIX
std::optional<int> postTimeoutMs();                                 // ORVAN_POST_TIMEOUT_MS
std::optional<int> telemetryShutdownWaitMs();                       // ORVAN_TELEMETRY_SHUTDOWN_WAIT_MS
// ORVAN_TELEMETRY_CA_FILE: PEM file trusted for the gateway in place of the
// system roots (empty when unset).
QString telemetryCaFile();

} // namespace TestSwitches

} // namespace Korvex

#endif // KORVEX_TESTSWITCHES_H
