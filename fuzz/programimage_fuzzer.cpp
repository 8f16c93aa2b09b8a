// Feeds arbitrary bytes, as a program file, to the check whether a program
// carries its own payload after its ELF image. Any crash or sanitizer
// report is a bug: a damaged image is simply one that carries none.
#include "fuzzsupport.h"

#include "app/sdkapp.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString path = FuzzSupport::writeInput(QStringLiteral("program.bin"), data, size);
    if (!path.isEmpty())
        SDKApp<QCoreApplication>::carriesPayload(path);
    return 0;
}
