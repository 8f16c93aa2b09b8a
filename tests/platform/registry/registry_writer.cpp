// registry_writer <key path> <name prefix> <count> [settings]
// Writes the values <prefix>-0 .. <prefix>-(count-1) = 0 .. count-1 as DWORDs
// into the key, one write at a time (through Platform::Settings with the
// fourth argument "settings"). Exit code 0 when every write reported success.

#include "registry/platformsettings.h"
#include "registry/registry.h"

#include <QCoreApplication>
#include <QStringList>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 4)
        return 2;
    const QString keyPath = args.at(1);
    const QString prefix = args.at(2);
    const int count = args.at(3).toInt();
    const bool viaSettings = args.size() > 4 && args.at(4) == QLatin1String("settings");

    Platform::Settings settings(keyPath);
    int failures = 0;
    for (int i = 0; i < count; ++i) {
        const QString name = prefix + QLatin1Char('-') + QString::number(i);
        if (viaSettings) {
            settings.setValue(name, i);
            if (settings.status() != QSettings::NoError)
                ++failures;
        } else if (!Platform::Registry::setValue(keyPath, name, i, Platform::RegistryType::DWord)) {
            ++failures;
        }
    }
    return failures == 0 ? 0 : 1;
}
