#ifndef KORVEX_SETTINGS_H
#define KORVEX_SETTINGS_H

#include "foundation/repository.h"
#include "foundation/repositorycategory.h"

#include <QCoreApplication>
#include <QMap>
#include <QMetaType>
#include <QMultiHash>
#include <QNetworkProxy>
#include <QPair>
#include <QSet>
#include <QSharedDataPointer>
#include <QStringList>
#include <QVariant>

QT_BEGIN_NAMESPACE
class QXmlStreamReader;
QT_END_NAMESPACE

namespace Korvex {

// Reads a length such as "600", "600px", "40em" or "3ex" (any letter case,
// blanks around it allowed) as pixels; em and ex are measured with the
// application's default font. Anything else gives 0.
int lengthToPixels(const QVariant &variant);

class SettingsData;

// The installer configuration in memory: the values of the configuration
// file plus the repository and proxy settings that change during a run.
// Implicitly shared; a change affects only the copy it is made on.
class Settings
{
    Q_DECLARE_TR_FUNCTIONS(Settings)

public:
    enum ReadMode {
        Strict = 0,
        Relaxed = 1
    };

    enum UpdateResult {
        Applied = 0,
        NothingApplied = 1
    };

    // Action word ("add", "remove", "replace") to (subject, replacement).
    using RepositoryUpdates = QMultiHash<QString, QPair<Repository, Repository>>;

    Settings();
    Settings(const Settings &other);
    Settings &operator=(const Settings &other);
    ~Settings();

    // Reads the configuration file (or the compiled-in override, when there
    // is one). Throws Korvex::Error.
    static Settings readConfigFile(const QString &path, const QString &prefix,
                                   ReadMode mode = Strict);

    QVariant value(const QString &key, const QVariant &defaultValue = QVariant()) const;
    bool hasKey(const QString &key) const;

    QString applicationName() const;
    QString version() const;
    QString title() const;
    QString publisher() const;
    QString productUrl() const;
    QString targetDir() const;
    QString startMenuDir() const;
    QString maintenanceToolName() const;
    QString maintenanceToolIniFile() const;
    QString configurationFileName() const;
    QString removeTargetDir() const;
    QString runProgramDescription() const;
    QString controlScript() const;
    QString titleColor() const;
    QString wizardStyle() const;

    QString banner() const;
    QString installerWindowIcon() const;
    QString logo() const;
    QString styleSheet() const;
    QString watermark() const;

    int wizardDefaultWidth() const;
    int wizardDefaultHeight() const;

    bool allowNonAsciiCharacters() const;
    bool allowSpaceInPath() const;
    bool allowUnstableComponents() const;
    void setAllowUnstableComponents(bool allow);
    bool disableAuthorizationFallback() const;
    bool installActionColumnVisible() const;
    bool chinaInstaller() const;
    bool repositorySettingsPageVisible() const;
    bool saveDefaultRepositories() const;
    bool createLocalRepository() const;
    bool dependsOnLocalInstallerBinary() const;

    QString repositoryCategoryDisplayName() const;
    QStringList translations() const;

    int proxyType() const;
    void setProxyType(int type);
    QNetworkProxy ftpProxy() const;
    void setFtpProxy(const QNetworkProxy &proxy);
    QNetworkProxy httpProxy() const;
    void setHttpProxy(const QNetworkProxy &proxy);

    QSet<Repository> defaultRepositories() const;
    void addDefaultRepositories(const QSet<Repository> &repositories);
    void setDefaultRepositories(const QSet<Repository> &repositories);
    UpdateResult applyDefaultRepositoryUpdates(const RepositoryUpdates &updates);

    QSet<Repository> userRepositories() const;
    void addUserRepositories(const QSet<Repository> &repositories);
    void setUserRepositories(const QSet<Repository> &repositories);
    UpdateResult applyUserRepositoryUpdates(const RepositoryUpdates &updates);

    QSet<Repository> temporaryRepositories() const;
    void addTemporaryRepositories(const QSet<Repository> &repositories, bool replace);
    void setTemporaryRepositories(const QSet<Repository> &repositories, bool replace);
    bool temporaryRepositoriesReplaceDefaults() const;

    // The repositories to use: the temporary ones alone when they replace the
    // others, else default, user and temporary ones together.
    QSet<Repository> repositories() const;

    QSet<RepositoryCategory> repositoryCategories() const;
    QMap<QString, RepositoryCategory> repositoryCategoriesByName() const;
    void addRepositoryCategories(const QSet<RepositoryCategory> &categories);
    // Replaces every category with the given set.
    void setRepositoryCategories(const QSet<RepositoryCategory> &categories);
    UpdateResult applyRepositoryCategoryUpdates(const RepositoryUpdates &updates);

private:
    QString resolvedPath(const QString &key) const;
    UpdateResult applyRepositoryUpdates(const RepositoryUpdates &updates, const QString &key);

    static void reportReaderError(QXmlStreamReader &reader, const QString &message,
                                  ReadMode mode);
    static QStringList readStringList(QXmlStreamReader &reader, ReadMode mode,
                                      const QString &itemName, bool lowerCase);
    static QSet<Repository> readRepositories(QXmlStreamReader &reader, bool isDefault,
                                             ReadMode mode, QString *displayName = nullptr,
                                             bool *preselected = nullptr,
                                             QString *tooltip = nullptr);
    static QSet<RepositoryCategory> readRepositoryCategories(QXmlStreamReader &reader,
                                                             bool isDefault, ReadMode mode,
                                                             QString *heading);

    QSharedDataPointer<SettingsData> d;
};

} // namespace Korvex

Q_DECLARE_METATYPE(Korvex::Settings)

#endif // KORVEX_SETTINGS_H
