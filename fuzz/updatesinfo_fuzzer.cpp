// Feeds arbitrary bytes, as a repository's Updates.xml, to the updates
// reader and walks every package entry it accepts. A damaged file may only
// end in an error code, never in a crash, hang or runaway allocation.
#include "fuzzsupport.h"

#include "metadata/updatesinfo.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    FuzzSupport::quietMessages();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString path = FuzzSupport::writeInput(QStringLiteral("Updates.xml"), data, size);
    if (path.isEmpty())
        return 0;

    // A fresh reader each time: a reader skips the file it read last.
    Lumet::UpdatesInfo info;
    info.setFileName(path);
    (void)info.errorString();
    if (!info.isValid())
        return 0;
    (void)info.applicationName();
    (void)info.applicationVersion();
    const QList<Lumet::PackageEntry> packages = info.packages();
    for (const Lumet::PackageEntry &package : packages) {
        for (auto it = package.data.cbegin(); it != package.data.cend(); ++it)
            (void)it.value().toString().size();
    }
    return 0;
}
