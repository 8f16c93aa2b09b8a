// registry_writer <key path> <name prefix> <count> [settings|batch|batch-crash]
// Writes the values <prefix>-0 .. <prefix>-(count-1) = 0 .. count-1 as DWORDs
// into the key, one write at a time (through Platform::Settings with the
// fourth argument "settings"), or all in one RegistryBatch ("batch"). With
// "batch-crash" the process ends inside the batch, as a crash would, with exit
// code 3. Exit code 0 when every write reported success.

#include "registry/platformsettings.h"
#include "registry/registry.h"

#include <QCoreApplication>
#include <QScopedPointer>
#include <QStringList>

#include <unistd.h>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 4)
        return 2;
    const QString keyPath = args.at(1);
    const QString prefix = args.at(2);
    const int count = args.at(3).toInt();
    const QString mode = args.value(4);
    const bool viaSettings = mode == QLatin1String("settings");
    const bool crash = mode == QLatin1String("batch-crash");

    Platform::Settings settings(keyPath);
    QScopedPointer<Platform::RegistryBatch> batch;
    if (crash || mode == QLatin1String("batch"))
        batch.reset(new Platform::RegistryBatch);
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
    if (crash)
        ::_exit(3);
    if (batch && !batch->commit())
        ++failures;
    return failures == 0 ? 0 : 1;
}
