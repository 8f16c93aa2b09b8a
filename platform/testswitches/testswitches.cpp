/*
 * Turns environment variables into switch values at each call and caches nothing, so a change
 * shows at the next call.
 */
#include "testswitches/testswitches.h"

#include <QtGlobal>

namespace Platform {
namespace TestSwitches {

std::optional<bool> assumedAdministrator()
{
    const QByteArray assumed = qgetenv(AssumeAdminVariable);
    if (assumed == "0")
        return false;
    if (assumed == "1")
        return true;
    // Unset, empty or other text such as "true" ends here, distinct from a forced false.
    return std::nullopt;
}

bool elevationRefused() { return qgetenv("ORVAN_ELEVATION") == "refuse"; }

bool noProcessDescriptors() { return qEnvironmentVariableIsSet("ORVAN_NO_PIDFD"); }

QString dataProtectionKeyFile() { return qEnvironmentVariable("ORVAN_DATAPROTECTION_KEY"); }

QString registryRoot() { return qEnvironmentVariable("ORVAN_REGISTRY_ROOT"); }

} // namespace TestSwitches
} // namespace Platform
