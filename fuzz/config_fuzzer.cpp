// Feeds arbitrary bytes to the installer configuration reader, in both modes.
// A malformed file may only end in Korvex::Error, never in a crash or hang.

#include "foundation/errors.h"
#include "foundation/settings.h"

#include <QDir>
#include <QFile>
#include <QString>

#include <cstddef>
#include <cstdint>

namespace {

void quiet(QtMsgType, const QMessageLogContext &, const QString &) {}

const QString &inputPath()
{
    static const QString path = QDir::temp().filePath(
        QStringLiteral("config_fuzzer_%1.xml").arg(QCoreApplication::applicationPid()));
    return path;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    qInstallMessageHandler(quiet);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    QFile file(inputPath());
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return 0;
    file.write(reinterpret_cast<const char *>(data), qint64(size));
    file.close();

    for (const Korvex::Settings::ReadMode mode : { Korvex::Settings::Strict, Korvex::Settings::Relaxed }) {
        try {
            const Korvex::Settings settings = Korvex::Settings::readConfigFile(
                inputPath(), QStringLiteral(":/prefix/"), mode);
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
