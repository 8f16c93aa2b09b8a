/*
 * Builds the table of installer variables and answers lookups in it. The constructor works in
 * layers over the start values: machine paths first, then built-in names, then the product values
 * of the configuration, and last the target directories, whose @name@ references need the earlier
 * layers. Lookups fall back from the table to the registry, then to the settings. value() and
 * replaceVariables() call each other, so a replaced name follows the same lookup rules as a direct
 * query.
 */
#include "core/packagemanagercoredata.h"

#include "foundation/fileutils.h"
#include "registry/registry.h"
#include "foundation/utils.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSettings>

namespace Korvex {

namespace {

// Ends in a backslash because shellFolder() puts the hive in front and the folder key directly
// behind it.
const QLatin1String explorerKey("Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\");

// Registry reads go to the local store: the elevated server does not serve
// them in this build.
QString registryString(const QString &keyPath, const QString &name)
{
    return Platform::Registry::value(keyPath, name).toString();
}

// The per-user key holds unexpanded entries such as %USERPROFILE%\Desktop, so the result goes
// through environment expansion before use.
QString shellFolder(bool allUsers, const QString &name)
{
    const QString key = allUsers
        ? QLatin1String("HKEY_LOCAL_MACHINE\\") + explorerKey + QLatin1String("Shell Folders")
        : QLatin1String("HKEY_CURRENT_USER\\") + explorerKey + QLatin1String("User Shell Folders");
    return expandEnvironmentReferences(registryString(key, name));
}

} // namespace

// insert() replaces a start value of the same name. AllUsers is not inserted here, so its start
// value survives and steers the choice of shell folders.
PackageManagerCoreData::PackageManagerCoreData(const QHash<QString, QString> &variables)
    : m_variables(variables)
{
    setDynamicPredefinedVariables();

    m_variables.insert(QLatin1String("TargetConfigurationFile"), QLatin1String("components.xml"));
    m_variables.insert(QLatin1String("InstallerDirPath"), QCoreApplication::applicationDirPath());
    m_variables.insert(QLatin1String("InstallerFilePath"), QCoreApplication::applicationFilePath());
    m_variables.insert(QLatin1String("os"), QLatin1String("win"));

    // A core built without a payload (tools, tests) runs on the defaults.
    if (QFileInfo::exists(configFile())) {
        m_settings = Settings::readConfigFile(configFile(),
            QLatin1String(":/metadata/installer-config/"), Settings::Relaxed);
    }

    m_variables.insert(QLatin1String("ProductName"), m_settings.applicationName());
    m_variables.insert(QLatin1String("ProductVersion"), m_settings.version());
    m_variables.insert(QLatin1String("Title"), m_settings.title());
    m_variables.insert(QLatin1String("Publisher"), m_settings.publisher());
    m_variables.insert(QLatin1String("Url"), m_settings.productUrl());
    // The components.xml entered above stays in force unless the configuration names another file.
    const QString configurationFile = m_settings.configurationFileName();
    if (!configurationFile.isEmpty())
        m_variables.insert(QLatin1String("TargetConfigurationFile"), configurationFile);
    m_variables.insert(QLatin1String("LogoPixmap"), m_settings.logo());
    m_variables.insert(QLatin1String("WatermarkPixmap"), m_settings.watermark());
    m_variables.insert(QLatin1String("BannerPixmap"), m_settings.banner());

    // Without a configured folder the start-menu page offers the product
    // name, so no empty value may hide it.
    const QString startMenu = m_settings.startMenuDir();
    const QSettings internal(QLatin1String(":/config/config-internal.ini"), QSettings::IniFormat);
    const bool fullPath = internal.value(QLatin1String("customIntroductionPage"), false).toBool();
    // With the flag set, a programs folder of D:\Menu and a start menu folder of Tools give
    // D:\Menu\Tools; without it the variable is just Tools. The flag counts as false when the ini
    // file or its key is absent.
    if (!startMenu.isEmpty() && fullPath) {
        const bool allUsers = m_variables.value(QLatin1String("AllUsers"), QLatin1String("false"))
            == QLatin1String("true");
        const QString programs = m_variables.value(allUsers
            ? QLatin1String("AllUsersStartMenuProgramsPath")
            : QLatin1String("UserStartMenuProgramsPath"));
        m_variables.insert(QLatin1String("StartMenuDir"), programs + QLatin1Char('\\') + startMenu);
    } else if (!startMenu.isEmpty()) {
        m_variables.insert(QLatin1String("StartMenuDir"), startMenu);
    }

    const QString description = m_settings.runProgramDescription();
    if (!description.isEmpty())
        m_variables.insert(QLatin1String("RunProgramDescription"), description);
    // Comes after the product values because the text may refer to them: @RootDir@@ProductName@
    // with C:/ and Demo gives C:/Demo. RemoveTargetDir follows so that it can refer to
    // @TargetDir@.
    m_variables.insert(QLatin1String("TargetDir"), replaceVariables(m_settings.targetDir()));
    m_variables.insert(QLatin1String("RemoveTargetDir"),
                       replaceVariables(m_settings.removeTargetDir()));
}

QString PackageManagerCoreData::configFile()
{
    return QStringLiteral(":/metadata/installer-config/config.xml");
}

// Reads AllUsers, so that variable must be set beforehand; after a later change, another call
// recomputes DesktopDir.
void PackageManagerCoreData::setDynamicPredefinedVariables()
{
    const QString root = QDir::rootPath();
    const QString home = QDir::homePath();
    // Keys are case-sensitive, so both spellings need their own entry.
    m_variables.insert(QLatin1String("rootDir"), root);
    m_variables.insert(QLatin1String("homeDir"), home);
    m_variables.insert(QLatin1String("RootDir"), root);
    m_variables.insert(QLatin1String("HomeDir"), home);

    const QString currentVersion =
        QLatin1String("HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion");
    // The program-files folder has no shell of its own here; the registry's
    // record of it stands in (empty when it has none).
    m_variables.insert(QLatin1String("ApplicationsDir"),
        registryString(currentVersion, QLatin1String("ProgramFilesDir")));
    // A 32-bit process on a 64-bit system is what this build stands for.
    m_variables.insert(QLatin1String("ApplicationsDirX86"), expandEnvironmentReferences(
        registryString(currentVersion, QLatin1String("ProgramFilesDir (x86)"))));
    m_variables.insert(QLatin1String("ApplicationsDirX64"), expandEnvironmentReferences(
        registryString(currentVersion, QLatin1String("ProgramW6432Dir"))));

    // Only the exact text true selects the machine-wide desktop; True, 1 or a missing variable
    // selects the user's.
    const bool allUsers = m_variables.value(QLatin1String("AllUsers")) == QLatin1String("true");
    m_variables.insert(QLatin1String("DesktopDir"), shellFolder(allUsers, QLatin1String("Desktop")));
    // Both programs paths are stored whatever AllUsers says, which lets the constructor pick one
    // later.
    m_variables.insert(QLatin1String("UserStartMenuProgramsPath"),
        shellFolder(false, QLatin1String("Programs")));
    m_variables.insert(QLatin1String("AllUsersStartMenuProgramsPath"),
        shellFolder(true, QLatin1String("Common Programs")));
}

// Does not look in the registry, so value() can return something for a registry key that this
// method denies.
bool PackageManagerCoreData::contains(const QString &key) const
{
    return m_variables.contains(key) || m_settings.hasKey(key);
}

// False means that the key already held this very value and nothing changed. A new key counts as a
// change even when its value is empty.
bool PackageManagerCoreData::setValue(const QString &key, const QString &value)
{
    auto it = m_variables.constFind(key);
    if (it != m_variables.constEnd() && it.value() == value)
        return false;
    m_variables.insert(key, value);
    return true;
}

// A variable in the table wins even when it is empty; only TargetDir treats empty as missing and
// turns to the default.
QVariant PackageManagerCoreData::value(const QString &key, const QVariant &defaultValue) const
{
    if (key == QLatin1String("TargetDir")) {
        // Only the default is expanded here, not the stored text. The mutual recursion ends
        // because replaceVariables() calls back without a default.
        QString dir = m_variables.value(key);
        if (dir.isEmpty())
            dir = replaceVariables(defaultValue.toString());
        return Korvex::canonicalLongPath(dir);
    }
    auto it = m_variables.constFind(key);
    if (it == m_variables.constEnd()) {
        // A key such as HKEY_CURRENT_USER\Software\Vendor\Name reads the registry.
        static const QRegularExpression separator(QLatin1String("[\\\\/]"));
        const int last = key.lastIndexOf(separator);
        if (last > 0 && last < key.length() - 1) {
            const QString path = key.left(last);
            const QString name = key.mid(last + 1);
            if (Platform::Registry::isRegistryPath(path) && Platform::Registry::contains(path, name))
                return Platform::Registry::value(path, name).toString();
        }
        if (m_settings.hasKey(key))
            return m_settings.value(key);
        return defaultValue;
    }
    return it.value();
}

// Lists the table only, in no particular order; names known just to the settings or the registry
// are absent.
QStringList PackageManagerCoreData::keys() const
{
    return m_variables.keys();
}

// Works in one pass, so marks inside an inserted value are not expanded again. For @Name@/bin with
// Name set to Demo, start is 0, end is 5 and pos becomes 6, giving Demo/bin. A name found nowhere
// is replaced by nothing, so a@b and c@d shrinks to ad.
QString PackageManagerCoreData::replaceVariables(const QString &str) const
{
    static const QChar at = QLatin1Char('@');
    QString result;
    int pos = 0;
    while (true) {
        const int start = str.indexOf(at, pos);
        if (start < 0)
            break;
        const int end = str.indexOf(at, start + 1);
        if (end < 0)
            break;
        result += str.midRef(pos, start - pos);
        result += value(str.mid(start + 1, end - start - 1)).toString();
        pos = end + 1;
    }
    // Copies the tail, including an unpaired mark: x@y comes back unchanged.
    result += str.midRef(pos);
    return result;
}

} // namespace Korvex
