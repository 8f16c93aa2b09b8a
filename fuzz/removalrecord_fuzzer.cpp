// Feeds arbitrary bytes to the reader of the record that an interrupted
// uninstall leaves beside the maintenance tool. A damaged record must read
// as nothing to remove at worst: any crash or sanitizer report is a bug.
#include "fuzzsupport.h"

#include "core/finaliser.h"

#include <QCoreApplication>

#include <new>

namespace {

QCoreApplication *application()
{
    static int argc = 1;
    static char name[] = "removalrecord_fuzzer";
    static char *argv[] = { name, nullptr };
    static QCoreApplication app(argc, argv);
    return &app;
}

} // namespace

// A damaged count in a stored value asks for an impossible amount of
// memory; the allocation has to fail as in a release build.
extern "C" const char *__asan_default_options()
{
    return "allocator_may_return_null=1";
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    application();
    FuzzSupport::quietMessages();
    const QString tool = FuzzSupport::scratch().filePath(QStringLiteral("maintenancetool.exe"));
    if (FuzzSupport::writeInput(QStringLiteral("maintenancetool.uninstalling"), data, size).isEmpty())
        return 0;
    try {
        // Only reads: the folders it names above the tool's, and whether it
        // claims the tool's folder.
        Korvex::Finaliser::recordedEmptyFolders(tool);
        Korvex::Finaliser::isUnfinishedRemoval(tool);
    } catch (const std::bad_alloc &) {
        // The start-up reports it and ends.
    }
    return 0;
}
