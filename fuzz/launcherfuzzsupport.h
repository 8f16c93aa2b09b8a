#ifndef LAUNCHER_FUZZ_SUPPORT_H
#define LAUNCHER_FUZZ_SUPPORT_H

// Set-up shared by the launcher's fuzz targets: a private registry, an
// application object and no log output.

#include <QCoreApplication>
#include <QFile>
#include <QJsonDocument>
#include <QTemporaryDir>

#include <sanitizer/lsan_interface.h>

inline void quietLauncherMessages(QtMsgType, const QMessageLogContext &, const QString &) {}

inline void initLauncherFuzzing(int *argc, char ***argv)
{
    static QTemporaryDir registry;
    qputenv("ORVAN_REGISTRY_ROOT", QFile::encodeName(registry.path()));
    static QCoreApplication app(*argc, *argv);
    qInstallMessageHandler(quietLauncherMessages);
}

// QJsonDocument::fromJson with the inputs' leaks left out: Qt 5.15's parser
// loses the earlier value of a key that an object repeats when that value is
// an array or an object ({"a":[1],"a":[2]}). The leak is Qt's own, and the
// quick stack traces of a fuzzing run end inside Qt, so no suppression could
// tell it from a leak of ours.
inline QJsonDocument parseJson(const QByteArray &bytes)
{
    __lsan::ScopedDisabler qtParserLeaks;
    return QJsonDocument::fromJson(bytes);
}

#endif // LAUNCHER_FUZZ_SUPPORT_H
