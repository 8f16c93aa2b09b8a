#ifndef PLATFORM_ELEVATION_H
#define PLATFORM_ELEVATION_H

#include <QString>
#include <QStringList>

// What the installer needs of the system's rights and elevation services.
//
// A process has administrator rights when it runs as root, unless
// ORVAN_ASSUME_ADMIN is "0" or "1", which decides. An elevated start runs the
// program as an ordinary detached child of the same user, which then counts
// as elevated (it gets ORVAN_ASSUME_ADMIN=1); ORVAN_ELEVATION=refuse makes
// the start fail as a declined prompt does.
namespace Platform {

// Error codes of the system's error numbering.
const quint32 ErrorSuccess = 0;
const quint32 ErrorFileNotFound = 2;
const quint32 ErrorCancelled = 1223;

// Whether the calling process's token is a member of the local
// Administrators group.
bool isAdministrator();

// Starts the program elevated and does not wait for it. Returns ErrorSuccess,
// or the error code of the refusal or failure.
quint32 startElevated(const QString &program, const QStringList &arguments);

// Starts the program elevated, as startElevated does, and waits without a
// time limit until it has ended. The exit code is not looked at: the
// answer only says whether the program could be started.
quint32 startElevatedAndWait(const QString &program, const QStringList &arguments);

// Per-thread initialisation of the system's component library. Answers true
// for the first initialisation on the thread (the call that must be paired
// with uninitializeComponents), false when it was already initialised.
bool initializeComponents();
void uninitializeComponents();

} // namespace Platform

#endif // PLATFORM_ELEVATION_H
