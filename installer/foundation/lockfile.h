#ifndef KORVEX_LOCKFILE_H
#define KORVEX_LOCKFILE_H

// The lock file is shared with the launcher and lives with the platform layer.
#include "lockfile/lockfile.h"

#endif // KORVEX_LOCKFILE_H
