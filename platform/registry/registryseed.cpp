#include "registry/registry_p.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QSysInfo>
#include <QUuid>

// The values a Windows machine always has and that the programs read, filled
// in when a hive is first used, with their Linux counterparts:
//
// HKEY_CURRENT_USER
//   Software\Microsoft\Windows\CurrentVersion\Explorer\Shell Folders (REG_SZ)
//   Software\Microsoft\Windows\CurrentVersion\Explorer\User Shell Folders (REG_EXPAND_SZ)
//     Desktop, Personal, My Music, My Pictures, My Video, the Downloads folder
//     (by its folder id), AppData (~/.config), Local AppData (~/.local/share),
//     Programs and Start Menu (~/.local/share/applications), Startup
//     (~/.config/autostart). The paths are absolute, so expanding them
//     changes nothing.
//   Environment: TEMP, TMP = the temporary folder (REG_EXPAND_SZ)
// HKEY_LOCAL_MACHINE
//   SOFTWARE\Microsoft\Cryptography: MachineGuid = /etc/machine-id as a
//     lower-case GUID (a random one, kept, on a machine without an id)
//   SOFTWARE\Microsoft\Windows NT\CurrentVersion: ProductName (os-release),
//     DisplayVersion (os-release version), CurrentVersion ("major.minor" of the
//     kernel), CurrentMajorVersionNumber and CurrentMinorVersionNumber
//     (REG_DWORD), CurrentBuild and CurrentBuildNumber (the kernel release)
//   SOFTWARE\Microsoft\Windows\CurrentVersion\Explorer\Shell Folders:
//     Common Programs = /usr/local/share/applications
//   SYSTEM\CurrentControlSet\Control\Session Manager\Environment: Path (the
//     process's PATH, else Debian's default), TEMP, TMP = /tmp (REG_EXPAND_SZ)
// HKEY_USERS: nothing.

namespace Platform {
namespace RegistryPrivate {

namespace {

void put(HiveData &data, const QString &keyPath, const QString &name, RegistryType type,
         const QVariant &value)
{
    Location location;
    location.keys = keyPath.split(QLatin1Char('\\'), Qt::SkipEmptyParts);
    StoredKey &key = ensureKey(data, location);
    StoredValue stored;
    stored.name = name;
    stored.type = type;
    convertForType(value, type, &stored.data);
    key.values.insert(foldName(name), stored);
}

QString location(QStandardPaths::StandardLocation which)
{
    return QDir::cleanPath(QStandardPaths::writableLocation(which));
}

QString machineGuid()
{
    QByteArray id;
    QFile file(QStringLiteral("/etc/machine-id"));
    if (file.open(QIODevice::ReadOnly))
        id = file.read(64).trimmed();
    if (!QRegularExpression(QStringLiteral("^[0-9a-fA-F]{32}$")).match(QString::fromLatin1(id)).hasMatch())
        id = QSysInfo::machineUniqueId();
    if (!QRegularExpression(QStringLiteral("^[0-9a-fA-F]{32}$")).match(QString::fromLatin1(id)).hasMatch())
        return QUuid::createUuid().toString(QUuid::WithoutBraces);
    const QString hex = QString::fromLatin1(id).toLower();
    return hex.mid(0, 8) + QLatin1Char('-') + hex.mid(8, 4) + QLatin1Char('-') + hex.mid(12, 4)
        + QLatin1Char('-') + hex.mid(16, 4) + QLatin1Char('-') + hex.mid(20, 12);
}

void seedCurrentUser(HiveData &data)
{
    const QString config = location(QStandardPaths::GenericConfigLocation);
    const QString share = location(QStandardPaths::GenericDataLocation);
    const QString programs = share + QLatin1String("/applications");
    const QList<QPair<QString, QString>> folders = {
        { QStringLiteral("Desktop"), location(QStandardPaths::DesktopLocation) },
        { QStringLiteral("Personal"), location(QStandardPaths::DocumentsLocation) },
        { QStringLiteral("My Music"), location(QStandardPaths::MusicLocation) },
        { QStringLiteral("My Pictures"), location(QStandardPaths::PicturesLocation) },
        { QStringLiteral("My Video"), location(QStandardPaths::MoviesLocation) },
        { QStringLiteral("{374DE290-123F-4565-9164-39C4925E467B}"),
          location(QStandardPaths::DownloadLocation) },
        { QStringLiteral("AppData"), config },
        { QStringLiteral("Local AppData"), share },
        { QStringLiteral("Programs"), programs },
        { QStringLiteral("Start Menu"), programs },
        { QStringLiteral("Startup"), config + QLatin1String("/autostart") },
    };
    const QString explorer = QStringLiteral("Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\");
    for (const auto &folder : folders) {
        put(data, explorer + QLatin1String("Shell Folders"), folder.first, RegistryType::String,
            folder.second);
        put(data, explorer + QLatin1String("User Shell Folders"), folder.first,
            RegistryType::ExpandString, folder.second);
    }
    const QString temp = QDir::cleanPath(QDir::tempPath());
    put(data, QStringLiteral("Environment"), QStringLiteral("TEMP"), RegistryType::ExpandString, temp);
    put(data, QStringLiteral("Environment"), QStringLiteral("TMP"), RegistryType::ExpandString, temp);
}

void seedLocalMachine(HiveData &data)
{
    put(data, QStringLiteral("SOFTWARE\\Microsoft\\Cryptography"), QStringLiteral("MachineGuid"),
        RegistryType::String, machineGuid());

    const QString kernel = QSysInfo::kernelVersion();
    const QRegularExpressionMatch numbers =
        QRegularExpression(QStringLiteral("^(\\d+)\\.(\\d+)")).match(kernel);
    const QString currentVersion = QStringLiteral("SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion");
    put(data, currentVersion, QStringLiteral("ProductName"), RegistryType::String,
        QSysInfo::prettyProductName());
    put(data, currentVersion, QStringLiteral("DisplayVersion"), RegistryType::String,
        QSysInfo::productVersion());
    if (numbers.hasMatch()) {
        put(data, currentVersion, QStringLiteral("CurrentVersion"), RegistryType::String,
            numbers.captured(1) + QLatin1Char('.') + numbers.captured(2));
        put(data, currentVersion, QStringLiteral("CurrentMajorVersionNumber"), RegistryType::DWord,
            numbers.captured(1).toInt());
        put(data, currentVersion, QStringLiteral("CurrentMinorVersionNumber"), RegistryType::DWord,
            numbers.captured(2).toInt());
    }
    put(data, currentVersion, QStringLiteral("CurrentBuild"), RegistryType::String, kernel);
    put(data, currentVersion, QStringLiteral("CurrentBuildNumber"), RegistryType::String, kernel);

    put(data, QStringLiteral("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders"),
        QStringLiteral("Common Programs"), RegistryType::String,
        QStringLiteral("/usr/local/share/applications"));

    const QString environment =
        QStringLiteral("SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment");
    QString path = qEnvironmentVariable("PATH");
    if (path.isEmpty())
        path = QStringLiteral("/usr/local/bin:/usr/bin:/bin:/usr/local/games:/usr/games");
    put(data, environment, QStringLiteral("Path"), RegistryType::ExpandString, path);
    put(data, environment, QStringLiteral("TEMP"), RegistryType::ExpandString, QStringLiteral("/tmp"));
    put(data, environment, QStringLiteral("TMP"), RegistryType::ExpandString, QStringLiteral("/tmp"));
}

} // namespace

HiveData seedHive(Hive hive)
{
    HiveData data;
    ensureKey(data, Location());
    switch (hive) {
    case Hive::CurrentUser:
        seedCurrentUser(data);
        break;
    case Hive::LocalMachine:
        seedLocalMachine(data);
        break;
    case Hive::Users:
        break;
    }
    return data;
}

} // namespace RegistryPrivate
} // namespace Platform
