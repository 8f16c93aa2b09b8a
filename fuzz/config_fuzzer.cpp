// Feeds arbitrary bytes to the installer configuration reader, in both modes.
// A malformed file may only end in Korvex::Error, never in a crash or hang.

#include "fuzzsupport.h"

#include "foundation/errors.h"
#include "foundation/settings.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    FuzzSupport::quietMessages();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString path = FuzzSupport::writeInput(QStringLiteral("config.xml"), data, size);
    if (path.isEmpty())
        return 0;

    for (const Korvex::Settings::ReadMode mode : { Korvex::Settings::Strict, Korvex::Settings::Relaxed }) {
        try {
            const Korvex::Settings settings = Korvex::Settings::readConfigFile(
                path, QStringLiteral(":/prefix/"), mode);
            // Touch what the reader produced, as the installer would.
            (void)settings.defaultRepositories().size();
            (void)settings.repositoryCategoriesByName().size();
            (void)settings.translations().size();
            (void)settings.maintenanceToolIniFile();
        } catch (const Korvex::Error &) {
        }
    }
    return 0;
}
