#ifndef KORVEX_TELEMETRYSETTINGS_H
#define KORVEX_TELEMETRYSETTINGS_H

#include <QString>

namespace Korvex {

// Deployment values of the installer's telemetry. The defaults come with the
// build; the environment may override them (tests point the gateway at a
// loopback peer this way; the switches are read in "foundation/testswitches.h"):
//   ORVAN_TELEMETRY_HOST_LIVE_WORLD   live gateway host, world region
//   ORVAN_TELEMETRY_HOST_LIVE_CHINA   live gateway host, China region
//   ORVAN_TELEMETRY_HOST_DEV_WORLD    development gateway host, world region
//   ORVAN_TELEMETRY_HOST_DEV_CHINA    development gateway host, China region
//   ORVAN_TELEMETRY_PORT              gateway port (8081)
//   ORVAN_TELEMETRY_TYPE_URL_PREFIX   type-URL prefix of packed events
//   ORVAN_POST_TIMEOUT_MS             longest wait of the Post operation (60000)
//   ORVAN_TELEMETRY_SHUTDOWN_WAIT_MS  extra wait after a ShutDown event while a
//                                     post is unfinished (1000)
//   ORVAN_TELEMETRY_CA_FILE           PEM file of certificates trusted for the
//                                     gateway in place of the system roots
//                                     (unset: the system roots)
namespace TelemetrySettings {

QString gatewayHost(bool development, bool china);
int gatewayPort();
QString typeUrlPrefix();
int postTimeout();
int shutdownWait();
QString extraCaFile();

} // namespace TelemetrySettings

} // namespace Korvex

#endif // KORVEX_TELEMETRYSETTINGS_H
