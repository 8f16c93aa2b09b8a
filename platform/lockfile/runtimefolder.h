#ifndef PLATFORM_RUNTIMEFOLDER_H
#define PLATFORM_RUNTIMEFOLDER_H

#include <QString>

namespace Platform {

// The folder for this user's lock files and local sockets: always a real
// folder of this user that nobody else may write to, so that no other user
// can take those names first or stand in this user's way.
//
// The session's folder ($XDG_RUNTIME_DIR) when it is an absolute path to a
// folder of this user closed to everybody else; it is returned with its
// links resolved, as it was checked. Else a folder in the temporary folder
// named fallbackPrefix and the user id (so that every program of this user
// finds the same one), made owner-only. Every folder on the way from the
// root must be this user's or root's and closed to others for writing (a
// sticky one such as /tmp excepted), and the folder itself is opened
// without following a link and checked through what was opened. A folder
// that fails the test is refused with a warning and passed over: the
// session's for the one in the temporary folder, that one for the same name
// with "-1" to "-15" in this order. Last comes a new folder of this call
// only. Empty when not even that could be made, or when the temporary
// folder itself fails the test.
QString privateRuntimeFolder(const QString &fallbackPrefix);

} // namespace Platform

#endif // PLATFORM_RUNTIMEFOLDER_H
