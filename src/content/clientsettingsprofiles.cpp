/*
 * Finds, lists, creates, renames, deletes and copies the folders that hold client settings. The
 * path is built in steps: a root, below it one folder per pair of cache and server, and in that
 * one "settings_" folder per profile. Functions that change the disk first test the server key
 * against Settings and the profile names with isSafeSettingsName, because both become parts of
 * paths. The copying functions end in copySettingsProfileFiles, which asks before it overwrites.
 * The only state kept here is the root override.
 */
#include "content/clientsettingsprofiles.h"

#include "content/servermanager.h"
#include "core/editionconfig.h"
#include "core/fileutils.h"
#include "core/launchermessagebox.h"
#include "core/settings.h"
#include "telemetry/exceptionlogger.h"

#include <QCoreApplication>
#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

namespace {

const QLatin1String profilePrefix("settings_");

QString &rootOverride()
{
    static QString root;
    return root;
}

// The translation context of the boxes below.
struct ClientSettingsProfiles
{
    Q_DECLARE_TR_FUNCTIONS(ClientSettingsProfiles)
};

// Turns the server's name, or the key when it has no manager, into one lower-case folder part. The
// suffix is cut while the case is still the original: with suffix ".dom", "Alpha.dom" gives
// "alpha", but "Alpha.DOM" keeps its ending and gives "alpha.dom".
QString serverPart(const QString &serverKey)
{
    const ServerManager *manager = Settings::instance()->serverManager(serverKey);
    QString part = manager ? manager->serverName() : serverKey;
    const QString &suffix = EditionConfig::instance().serverDomainSuffix;
    if (!suffix.isEmpty() && part.endsWith(suffix))
        part.chop(suffix.size());
    part.replace(QLatin1Char('\\'), QLatin1Char('_'));
    part.replace(QLatin1Char('/'), QLatin1Char('_'));
    part.remove(QLatin1Char(':'));
    return part.toLower();
}

// Being listed in Settings is not enough: the key is put into folder names, so it must also pass
// the name test.
bool isKnownServer(const QString &serverKey)
{
    return isSafeSettingsName(serverKey) && Settings::instance()->serverNames().contains(serverKey);
}

bool isProfileOf(const QString &serverKey, const QString &name)
{
    return isSafeSettingsName(name) && listSettingsProfiles(serverKey).contains(name);
}

QString serverDisplayName(const QString &serverKey)
{
    const ServerManager *manager = Settings::instance()->serverManager(serverKey);
    return manager ? manager->displayName() : serverKey;
}

} // namespace

QString clientSettingsRootFolder()
{
    if (!rootOverride().isEmpty())
        return rootOverride();
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QLatin1String("/Telvar/Orvan");
}

// An empty folder brings back the standard location. Paths are built anew on each call, so the
// change takes effect at once.
void setClientSettingsRootFolder(const QString &folder)
{
    rootOverride() = folder;
}

// Both values go into one arg() call, so a "%2" inside the Wine folder's own name is left alone.
QString clientSettingsRootFolderForWine()
{
    return QStringLiteral("%1/drive_c/users/%2/Local Settings/Application Data/Telvar/Orvan")
            .arg(Settings::instance()->wineEnvFolder(), qEnvironmentVariable("USER"));
}

QString clientSettingsRootFolderForMac()
{
    return QDir::homePath()
            + QLatin1String("/Library/Application Support/Orvan Online/p_drive/Local Settings/Application Data/Telvar/Orvan");
}

QString settingsFolderNameForCache()
{
    return settingsFolderNameForCache(Settings::instance()->sharedCacheFolder());
}

// "C:\Games\Shared Cache\" gives "c_games_shared_cache_". Existing settings are found again only
// through this name, so a change to these rules would cut users off from them.
QString settingsFolderNameForCache(const QString &cacheFolder)
{
    QString name = cacheFolder;
    name.replace(QLatin1Char('\\'), QLatin1Char('_'));
    name.replace(QLatin1Char('/'), QLatin1Char('_'));
    name.replace(QLatin1Char(' '), QLatin1Char('_'));
    name.remove(QLatin1Char(':'));
    return name.toLower();
}

// With root "/r", cache folder "/sc/", key "k1" and server name "Alpha", the result is
// "/r/_sc_k1_alpha". Nothing is put between cache name and key; the underscore there comes from
// the slash that ends the cache folder. The folder itself is not created.
QDir clientSettingsFolderForServer(const QString &serverKey, const QString &root)
{
    const QString base = root.isEmpty() ? clientSettingsRootFolder() : root;
    const QString path = base + QLatin1Char('/') + settingsFolderNameForCache() + serverKey + QLatin1Char('_')
            + serverPart(serverKey);
    return QDir(QDir::fromNativeSeparators(QFileInfo(path).absoluteFilePath()));
}

QString settingsProfileFolder(const QString &serverKey, const QString &profile, const QString &root)
{
    return clientSettingsFolderForServer(serverKey, root).absolutePath() + QLatin1Char('/') + profilePrefix + profile;
}

// Keeps a name to a single path component, since the paths made from it are created, renamed and
// removed with all they hold. "a/../b" fails for its slash. An empty profile name passes and means
// the bare "settings_" folder.
bool isSafeSettingsName(const QString &name)
{
    if (name == QLatin1String(".") || name == QLatin1String(".."))
        return false;
    return !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\')) && !name.contains(QLatin1Char(':'));
}

QStringList listSettingsProfiles(const QString &serverKey, const QString &root)
{
    if (!isKnownServer(serverKey))
        return {};
    // Without QDir::CaseSensitive the wildcard ignores case, as on Windows;
    // the sort by name does not.
    QStringList names = clientSettingsFolderForServer(serverKey, root)
                                .entryList({ profilePrefix + QLatin1Char('*') }, QDir::Dirs | QDir::NoDotAndDotDot,
                                           QDir::Name);
    // The prefix is cut by length, not by text, because the listing may return "Settings_Foo",
    // which becomes "Foo".
    for (QString &name : names)
        name.remove(0, profilePrefix.size());
    return names;
}

QStringList oldClientSettingsFolders()
{
    const QString cacheName = settingsFolderNameForCache();
    const QDir root(clientSettingsRootFolder());
    QStringList folders;
    for (const QString &name : root.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name)) {
        // Folders of the current cache are left out, whatever their case; what remains counts as
        // old only if it holds an entry named "settings", without a profile suffix.
        if (name.startsWith(cacheName, Qt::CaseInsensitive))
            continue;
        if (QFileInfo::exists(root.filePath(name) + QLatin1String("/settings")))
            folders.append(name);
    }
    return folders;
}

ClientSettingsProfileResult createSettingsProfile(QWidget *parent, const QString &serverKey, const QString &name,
                                                  const QString &baseServerKey, const QString &baseName)
{
    if (!isKnownServer(serverKey) || !isSafeSettingsName(name))
        return ClientSettingsProfileResult::FolderOperationFailed;
    if (listSettingsProfiles(serverKey).contains(name))
        return ClientSettingsProfileResult::AlreadyExists;

    // A base counts only when both its server and its name are given; otherwise the profile starts
    // as an empty folder.
    if (!baseServerKey.isEmpty() && !baseName.isEmpty()) {
        qDebug() << "Creating new profile based on" << baseServerKey << baseName;
        if (!isKnownServer(baseServerKey) || !isProfileOf(baseServerKey, baseName)) {
            qDebug() << "Invalid base profile";
            return ClientSettingsProfileResult::InvalidBaseProfile;
        }
        return copySettingsProfileFiles(parent, settingsProfileFolder(baseServerKey, baseName), serverKey, name)
                ? ClientSettingsProfileResult::Success
                : ClientSettingsProfileResult::CopyFailed;
    }

    // mkpath also makes the server's folder when this is its first profile.
    return clientSettingsFolderForServer(serverKey).mkpath(profilePrefix + name)
            ? ClientSettingsProfileResult::Success
            : ClientSettingsProfileResult::FolderOperationFailed;
}

ClientSettingsProfileResult renameSettingsProfile(QWidget *parent, const QString &serverKey, const QString &oldName,
                                                  const QString &newName)
{
    Q_UNUSED(parent)
    if (!isKnownServer(serverKey) || !isSafeSettingsName(oldName) || !isSafeSettingsName(newName))
        return ClientSettingsProfileResult::FolderOperationFailed;
    // A taken new name gets its own result. A missing old profile is not looked for here; rename()
    // then fails and gives FolderOperationFailed.
    if (listSettingsProfiles(serverKey).contains(newName))
        return ClientSettingsProfileResult::AlreadyExists;

    QDir serverFolder = clientSettingsFolderForServer(serverKey);
    qDebug() << serverFolder.absolutePath() << profilePrefix + oldName << profilePrefix + newName;
    return serverFolder.rename(profilePrefix + oldName, profilePrefix + newName)
            ? ClientSettingsProfileResult::Success
            : ClientSettingsProfileResult::FolderOperationFailed;
}

ClientSettingsProfileResult deleteSettingsProfile(QWidget *parent, const QString &serverKey, const QString &name)
{
    Q_UNUSED(parent)
    if (!isKnownServer(serverKey) || !isSafeSettingsName(name))
        return ClientSettingsProfileResult::DeleteFailed;
    // removeRecursively() goes on past a file it cannot delete, so DeleteFailed can leave a partly
    // emptied folder. A profile that does not exist gives Success.
    return QDir(settingsProfileFolder(serverKey, name)).removeRecursively() ? ClientSettingsProfileResult::Success
                                                                            : ClientSettingsProfileResult::DeleteFailed;
}

ClientSettingsProfileResult copySettingsProfileBetweenServers(QWidget *parent, const QString &sourceServerKey,
                                                              const QString &sourceProfile,
                                                              const QString &targetServerKey,
                                                              const QString &targetProfile)
{
    // Only the source is tested here, as copySettingsProfileFiles tests the target itself.
    if (!isKnownServer(sourceServerKey) || !isSafeSettingsName(sourceProfile))
        return ClientSettingsProfileResult::CopyFailed;
    return copySettingsProfileFiles(parent, settingsProfileFolder(sourceServerKey, sourceProfile), targetServerKey,
                                    targetProfile)
            ? ClientSettingsProfileResult::Success
            : ClientSettingsProfileResult::CopyFailed;
}

bool copyOldClientSettings(QWidget *parent, const QString &oldFolderName, const QString &targetProfile,
                           const QString &targetServerKey)
{
    // Old folders keep their files in "settings" directly, as oldClientSettingsFolders expects, so
    // the path is built here and not by settingsProfileFolder.
    const QString source = QDir::fromNativeSeparators(
            QFileInfo(clientSettingsRootFolder() + QLatin1Char('/') + oldFolderName + QLatin1String("/settings"))
                    .absoluteFilePath());
    return copySettingsProfileFiles(parent, source, targetServerKey, targetProfile);
}

// False means a refused name, a No from the user or a failed copy. The copy merges: files in the
// destination that the source does not have stay.
bool copySettingsProfileFiles(QWidget *parent, const QString &source, const QString &targetServerKey,
                              const QString &targetProfile)
{
    if (!isKnownServer(targetServerKey) || !isSafeSettingsName(targetProfile))
        return false;
    const QString destination = settingsProfileFolder(targetServerKey, targetProfile);
    qDebug() << "Copying from" << source << "to" << destination;

    // A folder that does not exist counts as empty, so a new profile raises no question.
    if (!QDir(destination).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot)) {
        const QString text = ClientSettingsProfiles::tr("Destination folder for profile '%1' for %2 is not empty. Do you want to overwrite "
                                "existing files?")
                                     .arg(targetProfile, serverDisplayName(targetServerKey));
        if (LauncherMessageBox::question(parent, ClientSettingsProfiles::tr("Please confirm"), text, QMessageBox::Yes | QMessageBox::No)
                != QMessageBox::Yes) {
            return false;
        }
    }

    const QDir sourceFolder(source);
    QFileInfoList files;
    scanFolder(files, sourceFolder);
    // For source "/a/settings_x", the file "/a/settings_x/b/c.dat" has the relative path "b/c.dat"
    // and lands in "b" below the destination.
    for (const QFileInfo &file : qAsConst(files)) {
        // Each file keeps its place below the source: only the leading
        // source folder is exchanged, whatever the names below it hold.
        const QString target = destination + QLatin1Char('/') + sourceFolder.relativeFilePath(file.absoluteFilePath());
        // QFile::copy neither makes missing folders nor replaces an existing file, so both are
        // dealt with first.
        createFoldersForFile(target);
        QFile::remove(target);
        if (!QFile::copy(file.absoluteFilePath(), target)) {
            const QString from = file.absoluteFilePath();
            ExceptionLogger::instance()->logException(
                    QStringLiteral("CopyFailed"), QStringLiteral("Could not copy %1 to %2").arg(from, target),
                    QStringLiteral("copySettingsProfileFiles"), QStringLiteral(__FILE__), __LINE__);
            LauncherMessageBox::critical(parent, ClientSettingsProfiles::tr("Error"),
                                         ClientSettingsProfiles::tr("Could not copy %1 to %2").arg(from, target),
                                         QMessageBox::Ok);
            // The first failure ends the run; files copied so far stay in the destination.
            return false;
        }
        qDebug() << "Copied" << file.absoluteFilePath() << "to" << target;
    }
    return true;
}
