// Writes the seed corpus of removalrecord_fuzzer: records as an interrupted
// uninstall leaves them, one plain and one naming files and folders outside
// its own (one file per seed into argv[1]).
#include "fuzzsupport.h"

#include <QCoreApplication>
#include <QSettings>

namespace {

bool writeRecord(const QDir &folder, const QString &name, const QStringList &files,
                 const QStringList &folders)
{
    QSettings settings(folder.filePath(name), QSettings::IniFormat);
    settings.setValue(QStringLiteral("data"), QStringLiteral("maintenancetool.dat"));
    settings.setValue(QStringLiteral("tool"), QStringLiteral("maintenancetool.exe"));
    settings.setValue(QStringLiteral("folder"), QStringLiteral("."));
    settings.setValue(QStringLiteral("files"), files);
    settings.setValue(QStringLiteral("emptyFolders"), folders);
    settings.sync();
    return settings.status() == QSettings::NoError;
}

bool writeSeeds(const QDir &folder)
{
    return writeRecord(folder, QStringLiteral("plain"),
                       {QStringLiteral("maintenancetool.dat"), QStringLiteral("installer.dat"),
                        QStringLiteral("maintenancetool.ini"), QStringLiteral("network.xml")},
                       {QStringLiteral("..")})
        && writeRecord(folder, QStringLiteral("outside"),
                       {QStringLiteral("../../victim.txt"), QStringLiteral("/etc/passwd")},
                       {QStringLiteral("../../elsewhere"), QStringLiteral("/")});
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    return FuzzSupport::seedMain(argc, argv, writeSeeds);
}
