/*
 * Opens one of two fixed settings paths; each call makes a new object that the caller owns and
 * that closes with the caller's pointer.
 */
#include "core/launcherstore.h"

const QString launcherStorePath = QStringLiteral("HKEY_CURRENT_USER\\Software\\Telvar\\Orvan");
const QString sharedCacheStorePath = QStringLiteral("HKEY_CURRENT_USER\\Software\\Telvar\\ORVANONLINE");

std::unique_ptr<Platform::Settings> launcherStore()
{
    return std::make_unique<Platform::Settings>(launcherStorePath);
}

std::unique_ptr<Platform::Settings> sharedCacheStore()
{
    return std::make_unique<Platform::Settings>(sharedCacheStorePath);
}
