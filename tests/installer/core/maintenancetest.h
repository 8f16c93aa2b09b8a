#ifndef MAINTENANCETEST_H
#define MAINTENANCETEST_H

#include "common/orvantest.h"

#include "core/packagemanagercore.h"
#include "core/packagemanagercore_p.h"
#include "foundation/settings.h"

#include <QDir>
#include <QFile>

#include <memory>

namespace MaintenanceTest {

// The configuration of a test installer; extra elements go into its root.
inline Korvex::Settings settings(const QString &folder, const QString &extraXml = QString())
{
    const QString path = folder + QLatin1String("/config.xml");
    OrvanTest::writeFile(path, (QLatin1String("<?xml version=\"1.0\"?><Installer><Name>Orvan</Name>"
                                              "<Version>1.0.0</Version>")
                                + extraXml + QLatin1String("</Installer>")).toUtf8());
    return Korvex::Settings::readConfigFile(path, QString());
}

// A core in the given mode whose target is folder (created).
inline std::unique_ptr<Korvex::PackageManagerCore> core(qint64 marker, const QString &folder,
                                                        const QString &extraXml = QString())
{
    QDir().mkpath(folder);
    auto result = std::make_unique<Korvex::PackageManagerCore>(marker);
    result->setSettings(settings(QFileInfo(folder).absolutePath(), extraXml));
    result->setValue(QLatin1String("TargetDir"), folder);
    return result;
}

inline Korvex::PackageManagerCorePrivate *priv(const std::unique_ptr<Korvex::PackageManagerCore> &c)
{
    return Korvex::PackageManagerCorePrivate::get(c.get());
}

} // namespace MaintenanceTest

#endif // MAINTENANCETEST_H
