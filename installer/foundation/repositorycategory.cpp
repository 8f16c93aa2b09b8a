/*
 * Groups package sources under a display name and keeps them as variants in a multi-hash, all
 * under one key. Callers exchange them as sets, and the conversion to and from variants happens in
 * repositories() and setRepositories(). The stream operators carry the name and the whole hash,
 * which works only once both metatypes are registered; the constructors see to that.
 */
#include "foundation/repositorycategory.h"

namespace Korvex {

namespace {
// The key is written to the stream along with the entries, so changing it would hide the
// repositories of categories streamed earlier.
const QString scRepositories = QStringLiteral("Repositories");
}

void registerRepositoryCategoryMetaType()
{
    static const int id = [] {
        const int typeId = qRegisterMetaType<RepositoryCategory>();
        qRegisterMetaType<RepositoryCategory>("RepositoryCategory");
        qRegisterMetaTypeStreamOperators<RepositoryCategory>("RepositoryCategory");
        // The category's stream form carries records inside variants.
        registerRepositoryMetaType();
        return typeId;
    }();
    Q_UNUSED(id)
}

RepositoryCategory::RepositoryCategory()
    : m_enabled(false)
{
    registerRepositoryCategoryMetaType();
}

RepositoryCategory::RepositoryCategory(const RepositoryCategory &other)
    : m_values(other.m_values)
    , m_displayName(other.m_displayName)
    , m_tooltip(other.m_tooltip)
    , m_enabled(other.m_enabled)
{
    registerRepositoryCategoryMetaType();
}

RepositoryCategory &RepositoryCategory::operator=(const RepositoryCategory &other) = default;

RepositoryCategory::~RepositoryCategory() = default;

QString RepositoryCategory::displayName() const
{
    return m_displayName;
}

void RepositoryCategory::setDisplayName(const QString &displayName)
{
    m_displayName = displayName;
}

QString RepositoryCategory::tooltip() const
{
    return m_tooltip;
}

void RepositoryCategory::setTooltip(const QString &tooltip)
{
    m_tooltip = tooltip;
}

bool RepositoryCategory::isEnabled() const
{
    return m_enabled;
}

void RepositoryCategory::setEnabled(bool enabled)
{
    m_enabled = enabled;
}

QSet<Repository> RepositoryCategory::repositories() const
{
    QSet<Repository> set;
    const QList<QVariant> entries = m_values.values(scRepositories);
    // The set merges records that compare equal, so it can be smaller than the number of stored
    // entries.
    for (const QVariant &entry : entries)
        set.insert(entry.value<Repository>());
    return set;
}

void RepositoryCategory::setRepositories(const QSet<Repository> &repositories, bool replace)
{
    if (replace)
        m_values.remove(scRepositories);
    // A multi-hash insert never overwrites: adding the same record twice without replace stores
    // two entries, though repositories() still returns one. An empty set with replace leaves none.
    for (const Repository &repository : repositories)
        m_values.insert(scRepositories, QVariant::fromValue(repository));
}

bool RepositoryCategory::operator==(const RepositoryCategory &other) const
{
    return m_displayName == other.m_displayName;
}

bool RepositoryCategory::operator!=(const RepositoryCategory &other) const
{
    return !(*this == other);
}

uint qHash(const RepositoryCategory &category, uint seed)
{
    // Hashes the same field that operator== compares, so equal categories get equal hashes.
    return qHash(category.displayName(), seed);
}

QDataStream &operator<<(QDataStream &ostream, const RepositoryCategory &category)
{
    // The cast selects the stream operator of plain QHash, the type the reader extracts into, so
    // both sides use the same form.
    ostream << category.m_displayName.toUtf8().toBase64()
            << static_cast<const QHash<QString, QVariant> &>(category.m_values);
    return ostream;
}

QDataStream &operator>>(QDataStream &istream, RepositoryCategory &category)
{
    // Reads exactly what the writer wrote, so that whatever follows a
    // category in the stream stays readable.
    QByteArray displayName;
    QHash<QString, QVariant> values;
    istream >> displayName >> values;
    if (istream.status() != QDataStream::Ok)
        return istream;

    category.m_displayName = QString::fromUtf8(QByteArray::fromBase64(displayName));
    // Replaces all held entries instead of adding to them, and is reached only when both parts
    // were read without error.
    category.m_values = QMultiHash<QString, QVariant>(values);
    return istream;
}

} // namespace Korvex
