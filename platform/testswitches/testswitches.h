#ifndef PLATFORM_TESTSWITCHES_H
#define PLATFORM_TESTSWITCHES_H

#include <QString>

#include <optional>

// The environment switches of the platform layer that exist for tests: they
// stand for a kernel or a prompt that a test machine lacks and move the
// stores into a test's own folder. Both programs reach them only through
// here, each time a value is asked for (tests change them while a program
// runs). Unset, they leave the platform as it is.
//
// The stand-ins for closed libraries take their answers from variables of
// their own ("standin/standin.h"): those are the stand-ins' interface, not
// switches of the programs.
namespace Platform {
namespace TestSwitches {

// ORVAN_ASSUME_ADMIN: "0" or "1" decides whether the process has
// administrator rights; anything else leaves it to the user id.
const char AssumeAdminVariable[] = "ORVAN_ASSUME_ADMIN";
std::optional<bool> assumedAdministrator();

// ORVAN_ELEVATION=refuse: an elevated start fails as a declined prompt does.
bool elevationRefused();

// ORVAN_NO_PIDFD set (to anything): process handles behave as on a kernel
// without process descriptors.
bool noProcessDescriptors();

// ORVAN_DATAPROTECTION_KEY: the key file of the per-user data protection
// (empty when unset or empty).
QString dataProtectionKeyFile();

// ORVAN_REGISTRY_ROOT: the folder of the registry's hive files (empty when
// unset or empty).
QString registryRoot();

} // namespace TestSwitches
} // namespace Platform

#endif // PLATFORM_TESTSWITCHES_H
