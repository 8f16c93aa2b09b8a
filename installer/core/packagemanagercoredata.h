#ifndef KORVEX_PACKAGEMANAGERCOREDATA_H
#define KORVEX_PACKAGEMANAGERCOREDATA_H

#include <QHash>
#include <QString>
#include <QStringList>
#include <QVariant>

#include "foundation/settings.h"

namespace Korvex {

// The installer variables and the installer configuration: a table that
// starts with the values given on the command line, the built-in variables
// and the product values of the payload's config.xml, extended by scripts and
// the core, with the lookup and @name@ replacement rules of installer values.
class PackageManagerCoreData
{
public:
    PackageManagerCoreData() = default;
    // Reads ":/metadata/installer-config/config.xml" when the payload has
    // one (relaxed mode); throws Korvex::Error when it cannot be read.
    explicit PackageManagerCoreData(const QHash<QString, QString> &variables);

    static QString configFile();

    const Settings &settings() const { return m_settings; }
    Settings &settings() { return m_settings; }

    void setDynamicPredefinedVariables();

    bool contains(const QString &key) const;
    bool setValue(const QString &key, const QString &value);
    QVariant value(const QString &key, const QVariant &defaultValue = QVariant()) const;
    QStringList keys() const;

    QString replaceVariables(const QString &str) const;

private:
    QHash<QString, QString> m_variables;
    Settings m_settings;
};

} // namespace Korvex

#endif // KORVEX_PACKAGEMANAGERCOREDATA_H
