// Feeds arbitrary bytes to the protected-folder check as the user's
// "user-dirs.dirs", the file of xdg-user-dirs that names the user folders.
// A damaged file must never protect less than home and the root, nor crash.
#include "foundation/protectedfolders.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

void quiet(QtMsgType, const QMessageLogContext &, const QString &) {}

const QString &configFolder()
{
    static QTemporaryDir dir;
    static const QString path = dir.path();
    return path;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    qInstallMessageHandler(quiet);
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(configFolder()));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    QFile file(configFolder() + QLatin1String("/user-dirs.dirs"));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return 0;
    file.write(reinterpret_cast<const char *>(data), qint64(size));
    file.close();
    if (!Korvex::isProtectedFolder(QDir::homePath()) || !Korvex::isProtectedFolder(QDir::rootPath()))
        std::abort();
    Korvex::isProtectedFolder(QDir::homePath() + QLatin1String("/Games/Orvan"));
    return 0;
}
