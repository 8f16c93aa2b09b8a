#ifndef LAUNCHER_LAUNCHERSTORE_H
#define LAUNCHER_LAUNCHERSTORE_H

#include "registry/platformsettings.h"

#include <memory>

// The launcher's own per-user store (what a QSettings without arguments opens
// for organisation "Telvar" and application "Orvan").
extern const QString launcherStorePath;
// The key where the installer records the shared cache folder.
extern const QString sharedCacheStorePath;

std::unique_ptr<Platform::Settings> launcherStore();
std::unique_ptr<Platform::Settings> sharedCacheStore();

#endif // LAUNCHER_LAUNCHERSTORE_H
