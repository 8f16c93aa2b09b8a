/*
 * Holds one package source as a value that can be compared, hashed and streamed. Typed text enters
 * through fromText, which uses the installed scheme provider to decide whether to try the text as
 * a local path, then splits the credentials from the URL. The constructors register the type with
 * Qt, so a variant holding a record can find the stream operators, which write and read the fields
 * in one fixed order. The provider is shared by the whole process and has to be set before
 * fromText can recognise any scheme.
 */
#include "foundation/repository.h"

#include <QFileInfo>
#include <QHash>

#include <atomic>

namespace Korvex {

namespace {

// Atomic, so the provider can be installed on one thread while another asks for the schemes.
std::atomic<Repository::SchemesProvider> s_schemesProvider{nullptr};

QByteArray encodeText(const QString &text)
{
    return text.toUtf8().toBase64();
}

QString decodeText(const QByteArray &data)
{
    return QString::fromUtf8(QByteArray::fromBase64(data));
}

} // namespace

void registerRepositoryMetaType()
{
    // Function-local static: the registration itself runs once per process,
    // however often (and from however many threads) this is called.
    static const int id = [] {
        const int typeId = qRegisterMetaType<Repository>();
        // The call above registers the type under its declared name, Korvex::Repository; this one
        // makes the short name an alias for the same type id.
        qRegisterMetaType<Repository>("Repository");
        qRegisterMetaTypeStreamOperators<Repository>("Repository");
        return typeId;
    }();
    Q_UNUSED(id)
}

Repository::Repository()
    : m_default(false)
    , m_enabled(false)
    , m_compressed(false)
{
    registerRepositoryMetaType();
}

Repository::Repository(const QUrl &url, bool isDefault, bool compressed)
    : m_url(url)
    , m_default(isDefault)
    , m_enabled(true)
    , m_compressed(compressed)
{
    registerRepositoryMetaType();
}

Repository::Repository(const Repository &other)
    : m_url(other.m_url)
    , m_default(other.m_default)
    , m_enabled(other.m_enabled)
    , m_username(other.m_username)
    , m_password(other.m_password)
    , m_displayName(other.m_displayName)
    , m_categoryName(other.m_categoryName)
    , m_compressed(other.m_compressed)
{
    registerRepositoryMetaType();
}

// Needs no registration call: the record assigned to was constructed earlier, and its constructor
// has already made it.
Repository &Repository::operator=(const Repository &other) = default;

Repository::~Repository() = default;

void Repository::setSupportedSchemesProvider(SchemesProvider provider)
{
    s_schemesProvider.store(provider);
}

QStringList Repository::supportedSchemes()
{
    // Loaded once into a local, so the null test and the call see the same pointer even if the
    // provider is replaced in between.
    const SchemesProvider provider = s_schemesProvider.load();
    return provider ? provider() : QStringList();
}

Repository Repository::fromText(const QString &text, bool compressed)
{
    QUrl url(text, QUrl::TolerantMode);
    if (!supportedSchemes().contains(url.scheme(), Qt::CaseSensitive)) {
        // A plain path (or anything else no downloader understands) that
        // names an existing file or folder is meant as a local repository.
        const QFileInfo local(url.toString());
        if (local.exists())
            url = QUrl::fromLocalFile(local.absoluteFilePath());
    }

    // This constructor leaves the record enabled and not default; the empty URL is a placeholder
    // until the credentials are taken out.
    Repository repository(QUrl(), false, compressed);
    repository.m_username = url.userName(QUrl::FullyDecoded);
    repository.m_password = url.password(QUrl::FullyDecoded);
    url.setUserInfo(QString());
    repository.m_url = url;
    return repository;
}

bool Repository::isValid() const
{
    return m_url.isValid();
}

bool Repository::isDefault() const
{
    return m_default;
}

bool Repository::isCompressed() const
{
    return m_compressed;
}

QUrl Repository::url() const
{
    return m_url;
}

void Repository::setUrl(const QUrl &url)
{
    m_url = url;
}

bool Repository::isEnabled() const
{
    return m_enabled;
}

void Repository::setEnabled(bool enabled)
{
    m_enabled = enabled;
}

QString Repository::username() const
{
    return m_username;
}

void Repository::setUsername(const QString &username)
{
    m_username = username;
}

QString Repository::password() const
{
    return m_password;
}

void Repository::setPassword(const QString &password)
{
    m_password = password;
}

QString Repository::displayName() const
{
    // The fallback is worked out on each call and not stored, so it follows a later setUrl.
    return m_displayName.isEmpty() ? m_url.toString() : m_displayName;
}

void Repository::setDisplayName(const QString &displayName)
{
    m_displayName = displayName;
}

QString Repository::categoryName() const
{
    return m_categoryName;
}

void Repository::setCategoryName(const QString &categoryName)
{
    m_categoryName = categoryName;
}

bool Repository::operator==(const Repository &other) const
{
    // Compares the stored display name, not what displayName() returns: a record without a name
    // differs from one whose name was set to the same URL text.
    return m_url == other.m_url && m_default == other.m_default && m_enabled == other.m_enabled
        && m_username == other.m_username && m_password == other.m_password
        && m_displayName == other.m_displayName;
}

bool Repository::operator!=(const Repository &other) const
{
    return !(*this == other);
}

uint qHash(const Repository &repository, uint seed)
{
    return qHash(repository.url(), seed);
}

QDataStream &operator<<(QDataStream &ostream, const Repository &repository)
{
    // The reader depends on this order and on these types. The display name is taken from the
    // member because displayName() would store the URL as a name when none is set. The compressed
    // flag is not written.
    ostream << repository.url().toEncoded(QUrl::FullyEncoded).toBase64()
            << repository.isDefault() << repository.isEnabled()
            << encodeText(repository.username()) << encodeText(repository.password())
            << encodeText(repository.m_displayName)
            << encodeText(repository.categoryName());
    return ostream;
}

QDataStream &operator>>(QDataStream &istream, Repository &repository)
{
    QByteArray url, username, password, displayName, categoryName;
    bool isDefault = false;
    bool enabled = false;
    // Everything goes into locals first, so the record changes only after the whole read has
    // succeeded; its compressed flag keeps the value it had.
    istream >> url >> isDefault >> enabled >> username >> password >> displayName >> categoryName;
    // A truncated or damaged stream leaves the record as it was.
    if (istream.status() != QDataStream::Ok)
        return istream;

    repository.m_url = QUrl::fromEncoded(QByteArray::fromBase64(url), QUrl::TolerantMode);
    repository.m_default = isDefault;
    repository.m_enabled = enabled;
    repository.m_username = decodeText(username);
    repository.m_password = decodeText(password);
    repository.m_displayName = decodeText(displayName);
    repository.m_categoryName = decodeText(categoryName);
    return istream;
}

} // namespace Korvex
