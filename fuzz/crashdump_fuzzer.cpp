// Feeds arbitrary bytes to the crash uploader's reader of a dump's
// annotations. A malformed dump may only give fewer form fields.

#include "launcherfuzzsupport.h"

#include "telemetry/crashuploader.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    initLauncherFuzzing(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), int(size));
    const QMap<QString, QString> fields = CrashUploader::readAnnotations(bytes);
    if (!bytes.contains("annotations") && !fields.isEmpty())
        __builtin_trap();
    return 0;
}
