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

// A stored value with a damaged count makes Qt's variant decoder ask for an
// impossible amount of memory. In a release build that is a std::bad_alloc,
// which the reader handles; the sanitizer has to let the allocation fail
// the same way instead of stopping at it.
extern "C" const char *__asan_default_options()
{
    return "allocator_may_return_null=1";
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    application();
    writeFile(folder() + QLatin1String("/network.xml"), data, size);
    writeFile(folder() + QLatin1String("/maintenancetool.ini"), data, size);

    Korvex::PackageManagerCore core(Korvex::PackageManagerCore::UpdaterMarker);
    Korvex::PackageManagerCorePrivate::get(&core)->readMaintenanceConfigFiles(folder());
    return 0;
}
