#ifndef PLATFORM_EXECUTABLE_H
#define PLATFORM_EXECUTABLE_H

#include <QString>

namespace Platform {

// Programs arrive from archives and downloads without their executable bit.
// Gives it to the file (to each of owner, group and others who may read it);
// true when the file is executable afterwards.
bool ensureExecutable(const QString &path);

} // namespace Platform

#endif // PLATFORM_EXECUTABLE_H
