#ifndef LAUNCHER_WINDOWUTILS_H
#define LAUNCHER_WINDOWUTILS_H

// Finds the main window of another running launcher and asks it to restore
// itself; true when one answered.
bool restoreRunningLauncher();

#endif // LAUNCHER_WINDOWUTILS_H
