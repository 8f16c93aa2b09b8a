#ifndef LAUNCHER_CRASHHANDLER_H
#define LAUNCHER_CRASHHANDLER_H

#include <QMap>
#include <QString>
#include <QVariant>

// Crash reports. installCrashHandler (first thing in main, before the
// application object) puts handlers for SIGSEGV, SIGBUS, SIGILL, SIGFPE and
// SIGABRT on an alternate stack. At a crash they write, with
// async-signal-safe calls only, "<id>.dmp" and the first line of crash.txt
// into the crash folder, then start the separate uploader ("crashuploader"
// beside the program), wait for it within a bound and re-raise the signal.
//
// The dump is a text file of our own:
//   ORVAN-CRASHDUMP 1
//   id <id>
//   signal <number> code <si_code> address <fault address, hex>
//   pid <pid>
//   full <0|1>
//   registers              (one "<name> <hex>" line each)
//   backtrace              (one frame a line)
//   maps                   (a copy of /proc/self/maps)
//   annotations            (one "<key>\t<value>" line each, both percent-encoded)
//   memory <start>-<end>   (full dumps: each writable region, raw, its length
//                           as the range gives it, then a line feed)
//   end
void installCrashHandler();
// Sets the crash report's annotation of key, replacing an earlier value.
void setCrashAnnotation(const QString &key, const QString &value);
// The annotations as they stand.
QMap<QString, QString> crashAnnotations();
// One entry of the report context, sent as the "sentry" annotation.
void setReportContextValue(const QString &key, const QVariant &value);
QString reportContextJson();
// The folder of the dumps: the data location + "/LauncherCrashes".
QString crashFolder();
// The upload address of dumps (an edition setting).
QString minidumpUploadUrl();

#endif // LAUNCHER_CRASHHANDLER_H
