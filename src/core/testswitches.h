#ifndef LAUNCHER_TESTSWITCHES_H
#define LAUNCHER_TESTSWITCHES_H

#include <QString>

#include <optional>

// The launcher's switches that exist for tests: they point it at loopback
// peers, decide its online state and shorten its waits. The environment's
// are read here and nowhere else in the launcher (the platform layer reads
// its own in "testswitches/testswitches.h"), each time a value is asked for.
// An unset or invalid switch is std::nullopt or empty: the launcher behaves
// as shipped. The edition file's other keys (its hosts and time-outs) are
// listed in "core/editionconfig.h".
namespace Launcher {
namespace TestSwitches {

// ORVAN_EDITION_CONFIG: the JSON file whose keys replace the edition's
// built-in values (empty when unset).
QString editionConfigFile();

// ORVAN_FORCE_ONLINE: "0" or "1" fixes the online state; anything else
// leaves it to the system.
std::optional<bool> forcedOnline();

// ORVAN_PROTOCOL_READ_TIMEOUT_MS: how long a forwarded link may take to
// arrive; counts above 0.
std::optional<int> protocolReadTimeoutMs();

// ORVAN_ARE_YOU_ME_TIMEOUT_MS: how long a running launcher may take to
// answer whether it is one; counts above 0.
std::optional<int> areYouMeTimeoutMs();

// The edition file's "testCaFile": a PEM file of root certificates trusted
// besides the system's (empty when the file names none).
QString testCaFile();

} // namespace TestSwitches
} // namespace Launcher

#endif // LAUNCHER_TESTSWITCHES_H
