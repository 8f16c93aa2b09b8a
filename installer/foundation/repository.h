#ifndef KORVEX_REPOSITORY_H
#define KORVEX_REPOSITORY_H

#include <QDataStream>
#include <QMetaType>
#include <QString>
#include <QStringList>
#include <QUrl>

namespace Korvex {

// One package source of the installer: a URL with optional credentials, the
// name to show, the category it was configured under and three flags. A small
// value type that lives in sets, variants and data streams.
class Repository
{
public:
    Repository();
    Repository(const QUrl &url, bool isDefault, bool compressed = false);
    Repository(const Repository &other);
    Repository &operator=(const Repository &other);
    ~Repository();

    // Builds a record from an address a user typed or chose. A text whose
    // scheme no downloader handles but that names an existing local file or
    // folder becomes a "file" URL; credentials inside the URL are moved out of
    // it into the record.
    static Repository fromText(const QString &text, bool compressed = false);

    bool isValid() const;
    bool isDefault() const;
    bool isCompressed() const;

    QUrl url() const;
    void setUrl(const QUrl &url);

    bool isEnabled() const;
    void setEnabled(bool enabled);

    QString username() const;
    void setUsername(const QString &username);

    QString password() const;
    void setPassword(const QString &password);

    // The display name when one is set, otherwise the URL as text.
    QString displayName() const;
    void setDisplayName(const QString &displayName);

    QString categoryName() const;
    void setCategoryName(const QString &categoryName);

    // Category name and compressed flag are not part of a record's identity.
    bool operator==(const Repository &other) const;
    bool operator!=(const Repository &other) const;

    // The foundation does not know the downloaders; the layer that owns them
    // tells it which URL schemes they handle. Until a provider is installed
    // no scheme counts as handled.
    using SchemesProvider = QStringList (*)();
    static void setSupportedSchemesProvider(SchemesProvider provider);
    static QStringList supportedSchemes();

private:
    friend QDataStream &operator<<(QDataStream &ostream, const Repository &repository);
    friend QDataStream &operator>>(QDataStream &istream, Repository &repository);

    QUrl m_url;
    bool m_default;
    bool m_enabled;
    QString m_username;
    QString m_password;
    QString m_displayName;
    QString m_categoryName;
    bool m_compressed;
};

// Records that differ only in credentials or flags share a bucket.
uint qHash(const Repository &repository, uint seed = 0);

QDataStream &operator<<(QDataStream &ostream, const Repository &repository);
QDataStream &operator>>(QDataStream &istream, Repository &repository);

// Registers the record as "Repository" with its stream operators, so that
// variants holding one can be streamed. Safe to call any number of times.
void registerRepositoryMetaType();

} // namespace Korvex

Q_DECLARE_METATYPE(Korvex::Repository)

#endif // KORVEX_REPOSITORY_H
