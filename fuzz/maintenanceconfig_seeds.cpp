// Writes the seed corpus of maintenanceconfig_fuzzer with the core's own
// writer of the maintenance settings: its "network.xml" and INI file for an
// installation with proxies and user repositories, the INI file with its
// stored values' "@" escaped, and a "network.xml" nested far too deep (one
// file per seed into argv[1]).
#include "fuzzsupport.h"

#include "core/packagemanagercore.h"
#include "core/packagemanagercore_p.h"
#include "foundation/repository.h"
#include "foundation/settings.h"

#include <QCoreApplication>
#include <QNetworkProxy>

namespace {

bool writeSeeds(const QDir &folder)
{
    QTemporaryDir target;
    if (!target.isValid())
        return false;
    Korvex::PackageManagerCore core(Korvex::PackageManagerCore::InstallerMarker);
    core.setValue(QStringLiteral("TargetDir"), target.path());
    core.setValue(QStringLiteral("StartMenuDir"), QStringLiteral("Orvan Online"));
    core.setValue(QStringLiteral("LauncherPath"), target.path() + QStringLiteral("/bin/orvanlauncher"));
    core.addFilesForDelayedDeletion({ target.path() + QStringLiteral("/locked.dll") });

    Korvex::PackageManagerCorePrivate *d = Korvex::PackageManagerCorePrivate::get(&core);
    Korvex::Settings &settings = d->m_data.settings();
    settings.setProxyType(2);
    settings.setHttpProxy(QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), 3128,
                                        QStringLiteral("proxy-user"), QStringLiteral("proxy-password")));
    settings.setFtpProxy(QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), 2121));
    Korvex::Repository added(QUrl(QStringLiteral("https://127.0.0.1:8443/repository")), false);
    added.setUsername(QStringLiteral("user"));
    added.setPassword(QStringLiteral("not-a-secret"));
    Korvex::Repository disabled(QUrl(QStringLiteral("file:///srv/repository")), false);
    disabled.setEnabled(false);
    settings.setUserRepositories({ added, disabled });
    d->writeMaintenanceConfigFiles();

    const auto copy = [&folder, &target](const QString &name) {
        QFile file(target.filePath(name));
        return file.open(QIODevice::ReadOnly)
            && FuzzSupport::writeSeedFile(folder, name, file.readAll());
    };
    // The same settings with the stored values' "@" written as an escape,
    // which QSettings unescapes before it decodes them.
    QFile ini(target.filePath(QStringLiteral("maintenancetool.ini")));
    const bool escaped = ini.open(QIODevice::ReadOnly)
        && FuzzSupport::writeSeedFile(folder, QStringLiteral("escaped.ini"),
                                      ini.readAll().replace("@Variant(", "\\x40Variant("));
    return escaped && copy(QStringLiteral("network.xml")) && copy(QStringLiteral("maintenancetool.ini"))
        && FuzzSupport::writeNestedXmlSeed(
               folder, QStringLiteral("deep.xml"),
               {QStringLiteral("Network"), QStringLiteral("Repositories"),
                QStringLiteral("Repository"), QStringLiteral("Host")},
               QStringLiteral("x"), FuzzSupport::NestedSeedDepth);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    return FuzzSupport::seedMain(argc, argv, writeSeeds);
}
