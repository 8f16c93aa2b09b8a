#ifndef PLATFORM_RUNTIMEFOLDER_H
#define PLATFORM_RUNTIMEFOLDER_H

#include <QString>

namespace Platform {

// The folder for this user's lock files and local sockets: always a real
// folder of this user that nobody else may write to, so that no other user
// can take those names first or stand in this user's way.
//
// The session's folder ($XDG_RUNTIME_DIR) when it is an absolute path to a
// folder of this user closed to everybody else. Else a folder in the
// temporary folder named fallbackPrefix and the user id (so that every
// program of this user finds the same one), made owner-only. A folder that
// fails the test is refused with a warning and passed over: the session's
// for the one in the temporary folder, that one for the same name with
// "-1" to "-15" in this order. Last comes a new folder of this call only.
// Empty when not even that could be made.
QString privateRuntimeFolder(const QString &fallbackPrefix);

} // namespace Platform

#endif // PLATFORM_RUNTIMEFOLDER_H
