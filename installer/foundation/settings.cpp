/*
 * Keeps the installer's configuration in one multi-hash from key name to QVariant and puts typed
 * getters and setters on top of it. Single values are written with replace(), so their key keeps
 * one entry, while repositories and categories take one entry per item under a shared key and are
 * read back as sets. The update methods load such a group, change it in memory and write it back
 * only when something changed. The data sits behind a QSharedDataPointer, so const getters read
 * the shared block and a mutating method first detaches its own copy. Which repositories are in
 * effect depends on the stored groups and on a flag that is set along with the temporary ones.
 */
#include "foundation/settings.h"
#include "foundation/settings_p.h"

#include <QFileInfo>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QHash>
#include <QSharedData>

namespace Korvex {

namespace {

// Keys are matched letter for letter, case included. scPrefix holds the folder that resolvedPath()
// puts in front of relative paths.
const QLatin1String scPrefix("Prefix");
const QLatin1String scName("Name");
const QLatin1String scVersion("Version");
const QLatin1String scTitle("Title");
const QLatin1String scPublisher("Publisher");
const QLatin1String scProductUrl("ProductUrl");
const QLatin1String scTargetDir("TargetDir");
const QLatin1String scStartMenuDir("StartMenuDir");
const QLatin1String scMaintenanceToolName("MaintenanceToolName");
const QLatin1String scMaintenanceToolIniFile("MaintenanceToolIniFile");
const QLatin1String scTargetConfigurationFile("TargetConfigurationFile");
const QLatin1String scRemoveTargetDir("RemoveTargetDir");
const QLatin1String scRunProgramDescription("RunProgramDescription");
const QLatin1String scControlScript("ControlScript");
const QLatin1String scTitleColor("TitleColor");
const QLatin1String scWizardStyle("WizardStyle");
const QLatin1String scBanner("Banner");
const QLatin1String scInstallerWindowIcon("InstallerWindowIcon");
const QLatin1String scLogo("Logo");
const QLatin1String scStyleSheet("StyleSheet");
const QLatin1String scWatermark("Watermark");
const QLatin1String scWizardDefaultWidth("WizardDefaultWidth");
const QLatin1String scWizardDefaultHeight("WizardDefaultHeight");
const QLatin1String scAllowNonAsciiCharacters("AllowNonAsciiCharacters");
const QLatin1String scAllowSpaceInPath("AllowSpaceInPath");
const QLatin1String scAllowUnstableComponents("AllowUnstableComponents");
const QLatin1String scDisableAuthorizationFallback("DisableAuthorizationFallback");
const QLatin1String scInstallActionColumnVisible("InstallActionColumnVisible");
const QLatin1String scChinaInstaller("ChinaInstaller");
const QLatin1String scRepositorySettingsPageVisible("RepositorySettingsPageVisible");
const QLatin1String scSaveDefaultRepositories("SaveDefaultRepositories");
const QLatin1String scCreateLocalRepository("CreateLocalRepository");
const QLatin1String scDependsOnLocalInstallerBinary("DependsOnLocalInstallerBinary");
const QLatin1String scRepositoryCategoryDisplayName("RepositoryCategoryDisplayName");
const QLatin1String scTranslations("Translations");
const QLatin1String scProxyType("ProxyType");
const QLatin1String scFtpProxy("FtpProxy");
const QLatin1String scHttpProxy("HttpProxy");

// These keys hold many entries each, one per item. Calling replace() on them would overwrite just
// the newest entry, so the setters remove the key and then add.
const QLatin1String scRepositories("Repositories");
const QLatin1String scUserRepositories("UserRepositories");
const QLatin1String scTemporaryRepositories("TemporaryRepositories");
const QLatin1String scRepositoryCategories("RepositoryCategories");

// Action words used as keys in RepositoryUpdates; an entry under any other word, or in other
// letter case, is not looked at.
const QLatin1String scAdd("add");
const QLatin1String scRemove("remove");
const QLatin1String scReplace("replace");

// Collects all the entries under the key; items that compare equal collapse into one, and a
// missing key gives an empty set. An entry that does not convert to T comes out as a
// default-constructed T.
template <typename T>
QSet<T> entriesAsSet(const QMultiHash<QString, QVariant> &data, const QString &key)
{
    QSet<T> set;
    const QList<QVariant> entries = data.values(key);
    for (const QVariant &entry : entries)
        set.insert(entry.value<T>());
    return set;
}

// Inserts beside what is already stored. Adding an equal item twice leaves two entries in the
// hash, which entriesAsSet() later shows as one.
template <typename T>
void addEntries(QMultiHash<QString, QVariant> &data, const QString &key, const QSet<T> &set)
{
    for (const T &item : set)
        data.insert(key, QVariant::fromValue(item));
}

// A key that was never set arrives here as an invalid variant and gives a default-constructed
// proxy.
QNetworkProxy proxyValue(const QVariant &variant)
{
    return variant.canConvert<QNetworkProxy>() ? variant.value<QNetworkProxy>() : QNetworkProxy();
}

} // namespace

// Fractions work for em and ex but not for pixels: with a font height of 17, "1.5em" is 25.5 and
// rounds to 26, while "1.5px" fails the integer conversion and gives 0. An unset value becomes an
// empty string and also gives 0.
int lengthToPixels(const QVariant &variant)
{
    QString length = variant.toString().trimmed();
    const bool em = length.endsWith(QLatin1String("em"), Qt::CaseInsensitive);
    const bool ex = !em && length.endsWith(QLatin1String("ex"), Qt::CaseInsensitive);
    if (em || ex) {
        length.chop(2);
        bool ok = false;
        const double value = length.toDouble(&ok);
        // Font metrics need the GUI application; without one there is no
        // font to measure with.
        if (!ok || !qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
            return 0;
        const QFontMetricsF metrics(QGuiApplication::font());
        return qRound(value * (em ? metrics.height() : metrics.xHeight()));
    }

    // A bare number counts as pixels, so the suffix is simply dropped when present.
    if (length.endsWith(QLatin1String("px"), Qt::CaseInsensitive))
        length.chop(2);
    return length.toInt(nullptr, 10); // 0 when it is not a number
}

// The data block is allocated right away, so the other methods can use d without a null check.
Settings::Settings()
    : d(new SettingsData)
{}

// Defaulted here and not in the header, because QSharedDataPointer needs the complete SettingsData
// type to copy or free the block. Copying just raises a reference count; the deep copy happens at
// the first write.
Settings::Settings(const Settings &other) = default;
Settings &Settings::operator=(const Settings &other) = default;
Settings::~Settings() = default;

// The default is used only when the key is absent; a stored empty value is returned as it is. For
// a key with several entries this gives the one added last.
QVariant Settings::value(const QString &key, const QVariant &defaultValue) const
{
    return d->m_data.value(key, defaultValue);
}

bool Settings::hasKey(const QString &key) const
{
    return d->m_data.contains(key);
}

// With the prefix "/opt/cfg", "logo.png" becomes "/opt/cfg/logo.png" and "/img/logo.png" stays
// unchanged. Whether the file exists is not checked.
QString Settings::resolvedPath(const QString &key) const
{
    const QString path = d->m_data.value(key).toString();
    // Without this an unset key would yield the prefix folder itself instead of an empty string.
    if (path.isEmpty())
        return QString();
    // QFileInfo counts resource paths (":/...") as absolute too.
    if (QFileInfo(path).isAbsolute())
        return path;
    return d->m_data.value(scPrefix).toString() + QLatin1Char('/') + path;
}

// The text getters return an empty string for a missing key; use hasKey() to tell unset from
// empty.
QString Settings::applicationName() const { return d->m_data.value(scName).toString(); }
QString Settings::version() const { return d->m_data.value(scVersion).toString(); }
QString Settings::title() const { return d->m_data.value(scTitle).toString(); }
QString Settings::publisher() const { return d->m_data.value(scPublisher).toString(); }
QString Settings::productUrl() const { return d->m_data.value(scProductUrl).toString(); }
QString Settings::targetDir() const { return d->m_data.value(scTargetDir).toString(); }
QString Settings::startMenuDir() const { return d->m_data.value(scStartMenuDir).toString(); }

QString Settings::maintenanceToolName() const
{
    return d->m_data.value(scMaintenanceToolName).toString();
}

QString Settings::maintenanceToolIniFile() const
{
    return d->m_data.value(scMaintenanceToolIniFile).toString();
}

QString Settings::configurationFileName() const
{
    return d->m_data.value(scTargetConfigurationFile).toString();
}

// Handed out as text, not as a bool like the switches below, so the caller has to interpret it.
QString Settings::removeTargetDir() const
{
    return d->m_data.value(scRemoveTargetDir).toString();
}

QString Settings::runProgramDescription() const
{
    return d->m_data.value(scRunProgramDescription).toString();
}

QString Settings::controlScript() const { return d->m_data.value(scControlScript).toString(); }
QString Settings::titleColor() const { return d->m_data.value(scTitleColor).toString(); }
QString Settings::wizardStyle() const { return d->m_data.value(scWizardStyle).toString(); }

QString Settings::banner() const { return resolvedPath(scBanner); }
QString Settings::installerWindowIcon() const { return resolvedPath(scInstallerWindowIcon); }
QString Settings::logo() const { return resolvedPath(scLogo); }
QString Settings::styleSheet() const { return resolvedPath(scStyleSheet); }
QString Settings::watermark() const { return resolvedPath(scWatermark); }

// Computed anew on each call, so an em or ex size follows the current application font and gives 0
// before the GUI application exists.
int Settings::wizardDefaultWidth() const
{
    return lengthToPixels(d->m_data.value(scWizardDefaultWidth));
}

int Settings::wizardDefaultHeight() const
{
    return lengthToPixels(d->m_data.value(scWizardDefaultHeight));
}

// For the switches, stored text counts as false when it is empty, "0" or "false" and as true
// otherwise. The second argument of value() applies only when the key is missing.
bool Settings::allowNonAsciiCharacters() const
{
    return d->m_data.value(scAllowNonAsciiCharacters, false).toBool();
}

// Allowed unless configured otherwise; a key that is present but empty still reads as false.
bool Settings::allowSpaceInPath() const
{
    return d->m_data.value(scAllowSpaceInPath, true).toBool();
}

bool Settings::allowUnstableComponents() const
{
    return d->m_data.value(scAllowUnstableComponents, true).toBool();
}

void Settings::setAllowUnstableComponents(bool allow)
{
    // replace() keeps a single entry; insert() would stack a new one on top of the old.
    d->m_data.replace(scAllowUnstableComponents, allow);
}

bool Settings::disableAuthorizationFallback() const
{
    return d->m_data.value(scDisableAuthorizationFallback, false).toBool();
}

bool Settings::installActionColumnVisible() const
{
    return d->m_data.value(scInstallActionColumnVisible, false).toBool();
}

bool Settings::chinaInstaller() const
{
    return d->m_data.value(scChinaInstaller, false).toBool();
}

bool Settings::repositorySettingsPageVisible() const
{
    return d->m_data.value(scRepositorySettingsPageVisible, true).toBool();
}

bool Settings::saveDefaultRepositories() const
{
    return d->m_data.value(scSaveDefaultRepositories, true).toBool();
}

bool Settings::createLocalRepository() const
{
    return d->m_data.value(scCreateLocalRepository, false).toBool();
}

bool Settings::dependsOnLocalInstallerBinary() const
{
    return d->m_data.value(scDependsOnLocalInstallerBinary, false).toBool();
}

// The fallback is translated at call time, so it follows the translators installed at that moment.
QString Settings::repositoryCategoryDisplayName() const
{
    const QString name = d->m_data.value(scRepositoryCategoryDisplayName).toString();
    return name.isEmpty() ? tr("Select Package Categories") : name;
}

// A value stored as a single string comes back as a list of one item, a missing one as an empty
// list.
QStringList Settings::translations() const
{
    return d->m_data.value(scTranslations).toStringList();
}

int Settings::proxyType() const
{
    return d->m_data.value(scProxyType, 0).toInt();
}

void Settings::setProxyType(int type)
{
    d->m_data.replace(scProxyType, type);
}

QNetworkProxy Settings::ftpProxy() const
{
    return proxyValue(d->m_data.value(scFtpProxy));
}

// QNetworkProxy is no built-in variant type, so it is wrapped with fromValue() and unwrapped again
// by proxyValue().
void Settings::setFtpProxy(const QNetworkProxy &proxy)
{
    d->m_data.replace(scFtpProxy, QVariant::fromValue(proxy));
}

QNetworkProxy Settings::httpProxy() const
{
    return proxyValue(d->m_data.value(scHttpProxy));
}

void Settings::setHttpProxy(const QNetworkProxy &proxy)
{
    d->m_data.replace(scHttpProxy, QVariant::fromValue(proxy));
}

QSet<Repository> Settings::defaultRepositories() const
{
    return entriesAsSet<Repository>(d->m_data, scRepositories);
}

void Settings::addDefaultRepositories(const QSet<Repository> &repositories)
{
    addEntries(d->m_data, scRepositories, repositories);
}

// The old entries must go first, since adding never overwrites. An empty set leaves the key
// absent, so hasKey() then reports false.
void Settings::setDefaultRepositories(const QSet<Repository> &repositories)
{
    d->m_data.remove(scRepositories);
    addDefaultRepositories(repositories);
}

Settings::UpdateResult Settings::applyDefaultRepositoryUpdates(const RepositoryUpdates &updates)
{
    return applyRepositoryUpdates(updates, scRepositories);
}

QSet<Repository> Settings::userRepositories() const
{
    return entriesAsSet<Repository>(d->m_data, scUserRepositories);
}

void Settings::addUserRepositories(const QSet<Repository> &repositories)
{
    addEntries(d->m_data, scUserRepositories, repositories);
}

void Settings::setUserRepositories(const QSet<Repository> &repositories)
{
    d->m_data.remove(scUserRepositories);
    addUserRepositories(repositories);
}

Settings::UpdateResult Settings::applyUserRepositoryUpdates(const RepositoryUpdates &updates)
{
    return applyRepositoryUpdates(updates, scUserRepositories);
}

QSet<Repository> Settings::temporaryRepositories() const
{
    return entriesAsSet<Repository>(d->m_data, scTemporaryRepositories);
}

// The flag is overwritten by each call and covers the whole temporary group: adding with false
// after an earlier true makes the default and user repositories count again.
void Settings::addTemporaryRepositories(const QSet<Repository> &repositories, bool replace)
{
    d->m_replacementRepos = replace;
    addEntries(d->m_data, scTemporaryRepositories, repositories);
}

void Settings::setTemporaryRepositories(const QSet<Repository> &repositories, bool replace)
{
    d->m_data.remove(scTemporaryRepositories);
    addTemporaryRepositories(repositories, replace);
}

bool Settings::temporaryRepositoriesReplaceDefaults() const
{
    return d->m_replacementRepos;
}

// With the replace flag set and no temporary repositories stored, the result is empty; there is no
// fallback to the defaults. Uniting works on returned copies, so the stored groups stay as they
// are.
QSet<Repository> Settings::repositories() const
{
    if (d->m_replacementRepos)
        return temporaryRepositories();
    return defaultRepositories().unite(userRepositories()).unite(temporaryRepositories());
}

QSet<RepositoryCategory> Settings::repositoryCategories() const
{
    return entriesAsSet<RepositoryCategory>(d->m_data, scRepositoryCategories);
}

// When two categories share a display name only one survives, and the unordered set decides which.
QMap<QString, RepositoryCategory> Settings::repositoryCategoriesByName() const
{
    QMap<QString, RepositoryCategory> map;
    const QSet<RepositoryCategory> categories = repositoryCategories();
    for (const RepositoryCategory &category : categories)
        map.insert(category.displayName(), category);
    return map;
}

void Settings::addRepositoryCategories(const QSet<RepositoryCategory> &categories)
{
    addEntries(d->m_data, scRepositoryCategories, categories);
}

void Settings::setRepositoryCategories(const QSet<RepositoryCategory> &categories)
{
    d->m_data.remove(scRepositoryCategories);
    addRepositoryCategories(categories);
}

// Works on a table keyed by URL and applies replacements, then removals, then additions. For a
// table holding A, the updates A to B, remove B and add A leave A again, yet still report Applied
// because steps took effect.
Settings::UpdateResult Settings::applyRepositoryUpdates(const RepositoryUpdates &updates,
                                                        const QString &key)
{
    // Returning before d is touched also avoids detaching the shared data for nothing.
    if (updates.isEmpty())
        return NothingApplied;

    // Entries with the same URL collapse here. As values() starts with the newest, the oldest one
    // is inserted last and stays.
    QHash<QUrl, Repository> table;
    const QList<QVariant> entries = d->m_data.values(key);
    for (const QVariant &entry : entries) {
        const Repository repository = entry.value<Repository>();
        table.insert(repository.url(), repository);
    }

    bool changed = false;
    // values() hands out the most recently added pair first.
    const auto replacements = updates.values(scReplace);
    // The order matters for chains. If A to B was added after B to C, it runs first and A ends up
    // as C; added the other way round, A ends up as B.
    for (const auto &pair : replacements) {
        // The old record is taken out before the new one goes in, because both may have the same
        // URL; the reverse order would delete the replacement.
        if (table.remove(pair.first.url()) > 0) {
            table.insert(pair.second.url(), pair.second);
            changed = true;
        }
    }
    const auto removals = updates.values(scRemove);
    for (const auto &pair : removals) {
        if (table.remove(pair.first.url()) > 0)
            changed = true;
    }
    const auto additions = updates.values(scAdd);
    for (const auto &pair : additions) {
        // An addition never alters a repository whose URL is already present, even if its other
        // details differ. Of two additions with the same URL the newest wins.
        if (!table.contains(pair.first.url())) {
            table.insert(pair.first.url(), pair.first);
            changed = true;
        }
    }

    if (!changed)
        return NothingApplied;

    // The whole group is rewritten from the table, so entries end up in hash order and not in the
    // order they were first added.
    d->m_data.remove(key);
    for (const Repository &repository : qAsConst(table))
        d->m_data.insert(key, QVariant::fromValue(repository));
    return Applied;
}

// Swaps one repository for another inside each category that contains it, then stores the full
// category set again.
Settings::UpdateResult Settings::applyRepositoryCategoryUpdates(const RepositoryUpdates &updates)
{
    // Categories only take replacements. Without one there is nothing to
    // apply: matching a made-up pair of empty records could only rewrite a
    // category with what it already holds and still report a change.
    if (!updates.contains(scReplace))
        return NothingApplied;

    // value() hands out the replacement that was added last, and that single pair is the one
    // applied.
    const QPair<Repository, Repository> update = updates.value(scReplace);
    const QSet<RepositoryCategory> categories = repositoryCategories();
    QSet<RepositoryCategory> result;
    bool changed = false;
    // Taken by value because items of a set are constant and the category may be modified below.
    for (RepositoryCategory category : categories) {
        QSet<Repository> repositories = category.repositories();
        // The match uses Repository's own equality, unlike applyRepositoryUpdates(), which
        // compares URLs alone.
        if (repositories.contains(update.first)) {
            repositories.remove(update.first);
            repositories.insert(update.second);
            category.setRepositories(repositories, true);
            changed = true;
        }
        // Untouched categories are collected too, since the stored group is removed and rebuilt
        // from this set.
        result.insert(category);
    }

    if (!changed)
        return NothingApplied;

    d->m_data.remove(scRepositoryCategories);
    addRepositoryCategories(result);
    return Applied;
}

} // namespace Korvex
