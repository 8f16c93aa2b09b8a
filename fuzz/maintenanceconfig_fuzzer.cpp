// Feeds arbitrary bytes to the maintenance tool's settings reader, as its
// "network.xml" and as its INI file. Damaged files must leave the settings
// partly read at worst: any crash or sanitizer report is a bug.
#include "core/packagemanagercore.h"
#include "core/packagemanagercore_p.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>

namespace {

QCoreApplication *application()
{
    static int argc = 1;
    static char name[] = "maintenanceconfig_fuzzer";
    static char *argv[] = { name, nullptr };
    static QCoreApplication app(argc, argv);
    return &app;
}

const QString &folder()
{
    static QTemporaryDir dir;
    static const QString path = dir.path();
    return path;
}

void writeFile(const QString &path, const uint8_t *data, size_t size)
{
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(reinterpret_cast<const char *>(data), qint64(size));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    application();
    writeFile(folder() + QLatin1String("/network.xml"), data, size);
    writeFile(folder() + QLatin1String("/maintenancetool.ini"), data, size);

    Korvex::PackageManagerCore core(Korvex::PackageManagerCore::UpdaterMarker);
    Korvex::PackageManagerCorePrivate::get(&core)->readMaintenanceConfigFiles(folder());
    return 0;
}
