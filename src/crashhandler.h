#ifndef LAUNCHER_CRASHHANDLER_H
#define LAUNCHER_CRASHHANDLER_H

#include <QMap>
#include <QString>

// Sets up crash reporting before anything else runs; constructs Settings
// (and so the machine hash) on first use. Works without an application object.
void installCrashHandler();
// Sets the crash report's annotation of key, replacing an earlier value.
void setCrashAnnotation(const QString &key, const QString &value);
// The annotations as they stand.
QMap<QString, QString> crashAnnotations();

#endif // LAUNCHER_CRASHHANDLER_H
