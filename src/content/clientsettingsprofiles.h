#ifndef LAUNCHER_CLIENTSETTINGSPROFILES_H
#define LAUNCHER_CLIENTSETTINGSPROFILES_H

#include <QDir>
#include <QString>
#include <QStringList>

class QWidget;

// The game client keeps its user settings in one folder per shared cache and
// server below the client settings root; a profile is a named copy of such a
// folder ("settings_<name>"). Everything here works on the file system
// directly, on the calling thread.

// The web user interface receives the number.
enum class ClientSettingsProfileResult {
    Success = 0,
    CopyFailed = 1,
    FolderOperationFailed = 2,
    AlreadyExists = 3,
    DeleteFailed = 4,
    InvalidBaseProfile = 5,
};

QString clientSettingsRootFolder();
// An empty folder returns to the user's local data folder.
void setClientSettingsRootFolder(const QString &folder);
QString clientSettingsRootFolderForWine();
QString clientSettingsRootFolderForMac();

// The shared cache folder made into one folder-name part ("/x/Shared Cache/"
// gives "_x_shared_cache_").
QString settingsFolderNameForCache();
// The same for the cache folder given (a cache not yet in the settings).
QString settingsFolderNameForCache(const QString &cacheFolder);
// An empty root means clientSettingsRootFolder(). A key that no server has
// still names a folder: the key stands in for the server's host.
QDir clientSettingsFolderForServer(const QString &serverKey, const QString &root = QString());
QString settingsProfileFolder(const QString &serverKey, const QString &profile, const QString &root = QString());

// True when name is a single folder-name part: not "." or "..", and without
// "/", "\" or ":". Profile names and server keys come from the web page and
// the command line, so every operation below refuses anything else.
bool isSafeSettingsName(const QString &name);

QStringList listSettingsProfiles(const QString &serverKey, const QString &root = QString());
// Folders below the root that belong to another shared cache and hold
// client settings.
QStringList oldClientSettingsFolders();

// An empty base key or base name creates an empty profile.
ClientSettingsProfileResult createSettingsProfile(QWidget *parent, const QString &serverKey, const QString &name,
                                                  const QString &baseServerKey, const QString &baseName);
ClientSettingsProfileResult renameSettingsProfile(QWidget *parent, const QString &serverKey, const QString &oldName,
                                                  const QString &newName);
ClientSettingsProfileResult deleteSettingsProfile(QWidget *parent, const QString &serverKey, const QString &name);
ClientSettingsProfileResult copySettingsProfileBetweenServers(QWidget *parent, const QString &sourceServerKey,
                                                              const QString &sourceProfile,
                                                              const QString &targetServerKey,
                                                              const QString &targetProfile);
bool copyOldClientSettings(QWidget *parent, const QString &oldFolderName, const QString &targetProfile,
                           const QString &targetServerKey);
// Copies every file below source (absolute, "/" separators) into the
// profile, asking first when the profile already holds something. A file
// that cannot be copied ends the copy with an error box; files copied
// before stay.
bool copySettingsProfileFiles(QWidget *parent, const QString &source, const QString &targetServerKey,
                              const QString &targetProfile);

#endif // LAUNCHER_CLIENTSETTINGSPROFILES_H
