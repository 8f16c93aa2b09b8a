#ifndef LAUNCHER_FUZZ_SUPPORT_H
#define LAUNCHER_FUZZ_SUPPORT_H

// Set-up shared by the launcher's fuzz targets: a private registry, an
// application object and no log output.

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

inline void quietLauncherMessages(QtMsgType, const QMessageLogContext &, const QString &) {}

inline void initLauncherFuzzing(int *argc, char ***argv)
{
    static QTemporaryDir registry;
    qputenv("ORVAN_REGISTRY_ROOT", QFile::encodeName(registry.path()));
    static QCoreApplication app(*argc, *argv);
    qInstallMessageHandler(quietLauncherMessages);
}

#endif // LAUNCHER_FUZZ_SUPPORT_H
