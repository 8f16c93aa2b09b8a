#ifndef KORVEX_PACKAGEMANAGERCOREDATA_H
#define KORVEX_PACKAGEMANAGERCOREDATA_H

#include <QHash>
#include <QString>
#include <QStringList>
#include <QVariant>

namespace Korvex {

// The installer variables: a table that starts with the values given on the
// command line and the built-in variables, extended by scripts and the core,
// with the lookup and @name@ replacement rules of installer values.
class PackageManagerCoreData
{
public:
    PackageManagerCoreData() = default;
    explicit PackageManagerCoreData(const QHash<QString, QString> &variables);

    void setDynamicPredefinedVariables();

    bool contains(const QString &key) const;
    bool setValue(const QString &key, const QString &value);
    QVariant value(const QString &key, const QVariant &defaultValue = QVariant()) const;
    QStringList keys() const;

    QString replaceVariables(const QString &str) const;

private:
    QHash<QString, QString> m_variables;
};

} // namespace Korvex

#endif // KORVEX_PACKAGEMANAGERCOREDATA_H
