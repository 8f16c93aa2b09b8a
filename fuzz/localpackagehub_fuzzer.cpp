// Feeds arbitrary bytes, as the installed-packages file components.xml, to
// the installed-packages hub. A damaged file may only end in an error code;
// a file the hub accepts must come back whole after the hub writes it out
// again, since the maintenance tool rewrites it after every change.
#include "fuzzsupport.h"

#include "metadata/localpackagehub.h"

#include <cstdlib>

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    FuzzSupport::quietMessages();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString input = FuzzSupport::writeInput(QStringLiteral("components.xml"), data, size);
    if (input.isEmpty())
        return 0;
    const QString rewritten = FuzzSupport::scratch().filePath(QStringLiteral("rewritten.xml"));
    QFile::remove(rewritten);

    QList<Lumet::LocalPackage> packages;
    QString applicationName;
    {
        Lumet::LocalPackageHub hub;
        hub.setFileName(input);
        (void)hub.errorString();
        if (hub.error() != Lumet::LocalPackageHub::NoError)
            return 0;
        packages = hub.packageInfos();
        applicationName = hub.applicationName();
    }

    // Recorded again the way the maintenance tool records packages.
    {
        Lumet::LocalPackageHub copy;
        copy.setFileName(rewritten);
        copy.setApplicationName(applicationName);
        for (const Lumet::LocalPackage &package : qAsConst(packages)) {
            copy.addPackage(package.name, package.version, package.title, package.description,
                            package.dependencies, package.autoDependencies,
                            package.forcedInstallation, package.virtualComponent,
                            package.uncompressedSize, package.inheritVersionFrom,
                            package.checkable, package.expandedByDefault);
        }
        copy.writeToDisk();
    }
    const int count = packages.size();

    Lumet::LocalPackageHub reread;
    reread.setFileName(rewritten);
    if (count > 0 && reread.packageInfoCount() != count) {
        fprintf(stderr, "components.xml with %d packages came back with %d (%s)\n", count,
                reread.packageInfoCount(), qPrintable(reread.errorString()));
        abort();
    }
    return 0;
}
