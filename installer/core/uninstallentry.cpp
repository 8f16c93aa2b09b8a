#include "core/packagemanagercore_p.h"

#include "components/component.h"
#include "foundation/errors.h"
#include "registry/registry.h"
#include "remote/qsettingswrapper.h"

#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QUuid>

namespace Korvex {

bool PackageManagerCorePrivate::makeProductKey()
{
    if (!m_data.value(QLatin1String("ProductUUID")).toString().isEmpty())
        return false;
    m_core->setValue(QLatin1String("ProductUUID"), QUuid::createUuid().toString(QUuid::WithBraces));
    return true;
}

QString PackageManagerCorePrivate::uninstallRegistryKey()
{
    if (makeProductKey()) {
        // Later runs of the tool have to find the same key.
        try {
            writeMaintenanceConfigFiles();
        } catch (const Error &error) {
            qWarning().noquote() << error.message();
        }
    }
    const QString productKey = m_data.value(QLatin1String("ProductUUID")).toString();
    const bool allUsers = m_data.value(QLatin1String("AllUsers"), QLatin1String("false")).toString()
        == QLatin1String("true");
    return (allUsers ? QLatin1String("HKEY_LOCAL_MACHINE") : QLatin1String("HKEY_CURRENT_USER"))
        + QLatin1String("\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\") + productKey;
}

qint64 PackageManagerCorePrivate::estimatedSizeKiB(quint64 requiredBytes, qint64 toolBytes,
                                                   quint64 localRepositoryBytes)
{
    // Each part is rounded down on its own, as the entry always showed it.
    const quint64 total = requiredBytes / 1024 + quint64(qMax<qint64>(0, toolBytes)) / 1024
        + localRepositoryBytes / 1024;
    return total <= 0xffffffffULL ? qint64(total) : -1;
}

void PackageManagerCorePrivate::registerMaintenanceTool()
{
    const QString toolPath = QDir::toNativeSeparators(maintenanceToolName());
    const auto text = [this](const char *key) {
        return m_data.value(QLatin1String(key)).toString();
    };

    // The entry's values land together, with one rewrite of the hive when the
    // batch goes (the store reports a failed write itself). Through the
    // elevated server each value is still written on its own.
    Platform::RegistryBatch batch;
    QSettingsWrapper settings(uninstallRegistryKey(), QSettings::NativeFormat);
    settings.setValue(QLatin1String("DisplayName"), text("ProductName"));
    settings.setValue(QLatin1String("DisplayVersion"), text("ProductVersion"));
    settings.setValue(QLatin1String("DisplayIcon"), toolPath);
    settings.setValue(QLatin1String("Publisher"), text("Publisher"));
    settings.setValue(QLatin1String("UrlInfoAbout"), text("Url"));
    const QString comments = text("UninstallerComments");
    if (!comments.isEmpty())
        settings.setValue(QLatin1String("Comments"), comments);
    settings.setValue(QLatin1String("InstallDate"),
                      QDateTime::currentDateTime().toString(Qt::TextDate));
    settings.setValue(QLatin1String("InstallLocation"), QDir::toNativeSeparators(targetDir()));
    settings.setValue(QLatin1String("UninstallString"), toolPath);
    settings.setValue(QLatin1String("ModifyPath"), toolPath + QLatin1String(" --manage-packages"));

    quint64 localRepository = 0;
    if (PackageManagerCore::createLocalRepositoryFromBinary()) {
        for (const Component *component : m_core->components())
            localRepository += m_core->componentSize(component, QLatin1String("CompressedSize"));
    }
    // On a first installation only the staged copy of the tool exists yet.
    QFileInfo tool(maintenanceToolName());
    if (!tool.exists())
        tool.setFile(maintenanceToolName() + QLatin1String(".new"));
    const qint64 size = estimatedSizeKiB(m_core->requiredDiskSpace(), tool.size(), localRepository);
    if (size >= 0)
        settings.setValue(QLatin1String("EstimatedSize"), uint(size));

    const bool supportsModify = m_data.value(QLatin1String("SupportsModify"), QLatin1String("true"))
        .toString() == QLatin1String("true");
    settings.setValue(QLatin1String("NoModify"), supportsModify ? 0 : 1);
    settings.setValue(QLatin1String("NoRepair"), 1);
}

} // namespace Korvex
