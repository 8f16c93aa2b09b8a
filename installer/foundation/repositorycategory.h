#ifndef KORVEX_REPOSITORYCATEGORY_H
#define KORVEX_REPOSITORYCATEGORY_H

#include "foundation/repository.h"

#include <QDataStream>
#include <QMetaType>
#include <QMultiHash>
#include <QSet>
#include <QString>
#include <QVariant>

namespace Korvex {

// A group of repositories the user switches on or off together. The display
// name is the category's identity.
class RepositoryCategory
{
public:
    RepositoryCategory();
    RepositoryCategory(const RepositoryCategory &other);
    RepositoryCategory &operator=(const RepositoryCategory &other);
    ~RepositoryCategory();

    QString displayName() const;
    void setDisplayName(const QString &displayName);

    QString tooltip() const;
    void setTooltip(const QString &tooltip);

    bool isEnabled() const;
    void setEnabled(bool enabled);

    // The records held under "Repositories"; an entry that holds no record
    // contributes a default-constructed one.
    QSet<Repository> repositories() const;
    // Adds every record of the set; with replace, the held records are
    // dropped first.
    void setRepositories(const QSet<Repository> &repositories, bool replace = false);

    bool operator==(const RepositoryCategory &other) const;
    bool operator!=(const RepositoryCategory &other) const;

private:
    friend QDataStream &operator<<(QDataStream &ostream, const RepositoryCategory &category);
    friend QDataStream &operator>>(QDataStream &istream, RepositoryCategory &category);

    QMultiHash<QString, QVariant> m_values;
    QString m_displayName;
    QString m_tooltip;
    bool m_enabled;
};

uint qHash(const RepositoryCategory &category, uint seed = 0);

// The stream form holds the display name and the repositories; tooltip and
// enabled flag are not part of it and are left alone by the reader.
QDataStream &operator<<(QDataStream &ostream, const RepositoryCategory &category);
QDataStream &operator>>(QDataStream &istream, RepositoryCategory &category);

// Registers the category as "RepositoryCategory" with its stream operators.
// Safe to call any number of times.
void registerRepositoryCategoryMetaType();

} // namespace Korvex

Q_DECLARE_METATYPE(Korvex::RepositoryCategory)

#endif // KORVEX_REPOSITORYCATEGORY_H
