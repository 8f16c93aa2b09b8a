#ifndef VERSIONINFO_H
#define VERSIONINFO_H

#include <QStringList>

// The framework's own version, as "framework-version" prints it.
QString frameworkVersion();

// The lines "version" prints: the framework and Qt versions of this build,
// its build date and source revision, and, when the build carries a valid
// installer-creation stamp, that stamp.
QStringList versionLines();

#endif // VERSIONINFO_H
