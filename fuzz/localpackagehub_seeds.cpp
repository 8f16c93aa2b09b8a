// Writes the seed corpus of localpackagehub_fuzzer: installed-packages files
// as the hub itself writes them, and one nested far too deep (one file per
// seed into argv[1]).
#include "fuzzsupport.h"

#include "metadata/localpackagehub.h"

namespace {

// Success is judged by the file being there, after the inner scope has destroyed the hub. The file
// name is set before the other fields because setFileName is also the call that loads a file, as
// the fuzz target uses it.
bool writeSeed(const QDir &folder, const QString &name,
               const std::function<void(Lumet::LocalPackageHub &)> &fill)
{
    const QString path = folder.filePath(name);
    {
        Lumet::LocalPackageHub hub;
        hub.setFileName(path);
        hub.setApplicationName(QStringLiteral("Orvan Online"));
        hub.setApplicationVersion(QStringLiteral("1.0.0"));
        fill(hub);
        hub.writeToDisk();
    }
    return QFile::exists(path);
}

// Shared by both hub-written seeds. The trailing values mean forced, not virtual, 70 MiB (70 *
// 1048576) unpacked, no inherited version, not checkable and expanded by default.
void addLauncher(Lumet::LocalPackageHub &hub)
{
    hub.addPackage(QStringLiteral("org.launcher"), QStringLiteral("1.0.0-1"),
                   QStringLiteral("Launcher"), QStringLiteral("The game launcher"), {}, {},
                   true, false, 73400320, QString(), false, true);
}

bool writeSeeds(const QDir &folder)
{
    // The hub writes no file for an installation without packages.
    return writeSeed(folder, QStringLiteral("one.xml"), addLauncher)
        && writeSeed(folder, QStringLiteral("tree.xml"), [](Lumet::LocalPackageHub &hub) {
               addLauncher(hub);
               // The title holds a non-ASCII letter and the description characters that XML must
               // escape, so both have to survive the target's rewrite.
               hub.addPackage(QStringLiteral("org.launcher.client"), QStringLiteral("2.3.1"),
                              QStringLiteral(u"Client \u00e4"), QStringLiteral("Game client <&>"),
                              {QStringLiteral("org.launcher")}, {QStringLiteral("org.launcher")},
                              false, false, 1, QStringLiteral("org.launcher"), true, false);
               // The opposite extreme: empty title and description, size 0 and two dependencies.
               hub.addPackage(QStringLiteral("org.launcher.virtual"), QStringLiteral("0.1"),
                              QString(), QString(),
                              {QStringLiteral("org.launcher"), QStringLiteral("org.launcher.client")},
                              {}, false, true, 0, QString(), false, false);
           })
        && FuzzSupport::writeNestedXmlSeed(
               folder, QStringLiteral("deep.xml"),
               {QStringLiteral("Packages"), QStringLiteral("Package"), QStringLiteral("Name")},
               QStringLiteral("x"), FuzzSupport::NestedSeedDepth);
}

} // namespace

int main(int argc, char *argv[])
{
    return FuzzSupport::seedMain(argc, argv, writeSeeds);
}
