#include "core/packagemanagercoredata.h"

#include "foundation/fileutils.h"
#include "registry/registry.h"
#include "foundation/utils.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

namespace Korvex {

namespace {

const QLatin1String explorerKey("Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\");

// Registry reads go to the local store: the elevated server does not serve
// them in this build.
QString registryString(const QString &keyPath, const QString &name)
{
    return Platform::Registry::value(keyPath, name).toString();
}

QString shellFolder(bool allUsers, const QString &name)
{
    const QString key = allUsers
        ? QLatin1String("HKEY_LOCAL_MACHINE\\") + explorerKey + QLatin1String("Shell Folders")
        : QLatin1String("HKEY_CURRENT_USER\\") + explorerKey + QLatin1String("User Shell Folders");
    return expandEnvironmentReferences(registryString(key, name));
}

} // namespace

PackageManagerCoreData::PackageManagerCoreData(const QHash<QString, QString> &variables)
    : m_variables(variables)
{
    setDynamicPredefinedVariables();

    m_variables.insert(QLatin1String("TargetConfigurationFile"), QLatin1String("components.xml"));
    m_variables.insert(QLatin1String("InstallerDirPath"), QCoreApplication::applicationDirPath());
    m_variables.insert(QLatin1String("InstallerFilePath"), QCoreApplication::applicationFilePath());
    m_variables.insert(QLatin1String("os"), QLatin1String("win"));
}

void PackageManagerCoreData::setDynamicPredefinedVariables()
{
    const QString root = QDir::rootPath();
    const QString home = QDir::homePath();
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

    const bool allUsers = m_variables.value(QLatin1String("AllUsers")) == QLatin1String("true");
    m_variables.insert(QLatin1String("DesktopDir"), shellFolder(allUsers, QLatin1String("Desktop")));
    m_variables.insert(QLatin1String("UserStartMenuProgramsPath"),
        shellFolder(false, QLatin1String("Programs")));
    m_variables.insert(QLatin1String("AllUsersStartMenuProgramsPath"),
        shellFolder(true, QLatin1String("Common Programs")));
}

bool PackageManagerCoreData::contains(const QString &key) const
{
    return m_variables.contains(key);
}

bool PackageManagerCoreData::setValue(const QString &key, const QString &value)
{
    auto it = m_variables.constFind(key);
    if (it != m_variables.constEnd() && it.value() == value)
        return false;
    m_variables.insert(key, value);
    return true;
}

QVariant PackageManagerCoreData::value(const QString &key, const QVariant &defaultValue) const
{
    if (key == QLatin1String("TargetDir")) {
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
        return defaultValue;
    }
    return it.value();
}

QStringList PackageManagerCoreData::keys() const
{
    return m_variables.keys();
}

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
    result += str.midRef(pos);
    return result;
}

} // namespace Korvex
