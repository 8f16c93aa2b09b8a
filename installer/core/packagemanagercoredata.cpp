#include "packagemanagercoredata.h"

#include "fileutils.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace Korvex {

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
    if (it == m_variables.constEnd())
        return defaultValue;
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
