#ifndef LAUNCHER_PROCESSINFO_H
#define LAUNCHER_PROCESSINFO_H

#include <QString>
#include <QStringList>

// Facts about the launcher's own process for its start-up report.

// What Wine's "wine_get_version" export returns, or "none" outside Wine.
QString runningWineVersion();
// The files mapped into the process (its program and libraries), each once,
// in the order of the mappings; empty when the map cannot be read.
QStringList loadedModules(const QString &mapsFile = QStringLiteral("/proc/self/maps"));
// Ends the process at once with exitCode: no destructor or exit handler
// runs, so the caller writes out the log first (flushLog).
[[noreturn]] void terminateOwnProcess(int exitCode);

#endif // LAUNCHER_PROCESSINFO_H
