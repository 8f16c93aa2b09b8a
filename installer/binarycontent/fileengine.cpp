#include "binarycontent/fileengine.h"

#include <QFile>
#include <QRegularExpression>

namespace Korvex {

static const int SchemeLength = 12; // "installer://"

// The collection and resource named by an "installer://" path: the first two
// '/'-sections after the scheme and any number of leading slashes.
static void splitPath(const QString &fileName, QByteArray *collection, QByteArray *resource)
{
    QString path = fileName.mid(SchemeLength);
    int slashes = 0;
    while (slashes < path.size() && path.at(slashes) == QLatin1Char('/'))
        ++slashes;
    path.remove(0, slashes);
    *collection = path.section(QLatin1Char('/'), 0, 0).toUtf8();
    *resource = path.section(QLatin1Char('/'), 1, 1).toUtf8();
}

// ---- handler ----

BinaryFormatEngineHandler *BinaryFormatEngineHandler::instance()
{
    // Built on the first call and shared from then on, so collections registered by one caller are
    // found by all.
    static BinaryFormatEngineHandler handler;
    return &handler;
}

BinaryFormatEngineHandler::~BinaryFormatEngineHandler() = default;

QAbstractFileEngine *BinaryFormatEngineHandler::create(const QString &fileName) const
{
    // The scheme matches in any case, but collection names are looked up exactly. Returning null
    // for other paths leaves them to Qt's remaining file engines.
    if (fileName.startsWith(QLatin1String("installer://"), Qt::CaseInsensitive))
        return new BinaryFormatEngine(m_collections, fileName);
    return nullptr;
}

void BinaryFormatEngineHandler::registerCollections(const QList<ResourceCollection> &collections)
{
    // A collection registered again under the same name replaces the earlier one, while
    // registerFile adds to it.
    for (const ResourceCollection &collection : collections)
        m_collections.insert(collection.name(), collection);
}

void BinaryFormatEngineHandler::registerFile(const QString &fileName, const QString &filePath)
{
    QByteArray collectionName, resourceName;
    splitPath(fileName, &collectionName, &resourceName);
    // The lookup creates a missing collection, which has no name yet; that is why the name is set
    // on the next line.
    ResourceCollection &collection = m_collections[collectionName];
    collection.setName(collectionName);
    collection.appendResource(QSharedPointer<Resource>::create(filePath, resourceName));
}

void BinaryFormatEngineHandler::clear()
{
    m_collections.clear();
}

bool BinaryFormatEngineHandler::locate(const QString &fileName, QString *filePath,
                                       Range *segment) const
{
    if (!fileName.startsWith(QLatin1String("installer://"), Qt::CaseInsensitive))
        return false;
    QByteArray collectionName, resourceName;
    splitPath(fileName, &collectionName, &resourceName);
    // An unknown collection yields an empty one, so both kinds of miss end in the null check
    // below. The output arguments are written only when true is returned.
    const QSharedPointer<Resource> resource =
        m_collections.value(collectionName).resourceByName(resourceName);
    if (!resource)
        return false;
    *filePath = resource->filePath();
    *segment = resource->segment();
    return true;
}

// ---- engine ----

BinaryFormatEngine::BinaryFormatEngine(const ResourceCollectionMap &collections,
                                       const QString &fileName)
    : m_collections(collections)
{
    setFileName(fileName);
}

BinaryFormatEngine::~BinaryFormatEngine() = default;

void BinaryFormatEngine::setFileName(const QString &fileName)
{
    m_fileName = fileName;
    QByteArray collectionName, resourceName;
    splitPath(fileName, &collectionName, &resourceName);
    m_collection = m_collections.value(collectionName);
    // Set even when the collection is unknown: entryList and fileFlags tell a collection path from
    // the root by this name.
    m_collection.setName(collectionName);
    m_resource = m_collection.resourceByName(resourceName);
}

bool BinaryFormatEngine::open(QIODevice::OpenMode)
{
    return m_resource ? m_resource->open() : false;
}

bool BinaryFormatEngine::close()
{
    if (!m_resource)
        return false;
    // Has to be read before closing, as the return value says whether there was something to
    // close.
    const bool wasOpen = m_resource->isOpen();
    m_resource->close();
    return wasOpen;
}

qint64 BinaryFormatEngine::size() const
{
    return m_resource ? m_resource->size() : 0;
}

qint64 BinaryFormatEngine::pos() const
{
    return m_resource ? m_resource->pos() : 0;
}

bool BinaryFormatEngine::seek(qint64 offset)
{
    return m_resource ? m_resource->seek(offset) : false;
}

qint64 BinaryFormatEngine::read(char *data, qint64 maxlen)
{
    // Without a resource this is an error, -1, and not 0, which would look like the end of a file.
    return m_resource ? m_resource->read(data, maxlen) : -1;
}

qint64 BinaryFormatEngine::write(const char *, qint64)
{
    return -1;
}

bool BinaryFormatEngine::copy(const QString &newName)
{
    if (QFile::exists(newName))
        return false;
    QFile target(newName);
    if (!target.open(QIODevice::WriteOnly))
        return false;
    const qint64 total = size();
    if (!open(QIODevice::ReadOnly))
        return false;
    char buffer[4096];
    qint64 remaining = total;
    while (remaining > 0) {
        // A resource of 10000 bytes is copied in chunks of 4096, 4096 and 1808. A short read or
        // write counts as failure.
        const qint64 chunk = qMin<qint64>(remaining, sizeof(buffer));
        if (read(buffer, chunk) != chunk || target.write(buffer, chunk) != chunk) {
            close();
            return false;
        }
        remaining -= chunk;
    }
    close();
    return true;
}

// A resource has no entries. A collection lists its resources only if files are asked for, and the
// root lists the collections only if directories are; the other filter flags have no effect here.
QStringList BinaryFormatEngine::entryList(QDir::Filters filters, const QStringList &filterNames) const
{
    if (m_resource)
        return QStringList();
    QStringList names;
    if (!m_collection.name().isEmpty() && (filters & QDir::Files)) {
        const auto resources = m_collection.resources();
        for (const QSharedPointer<Resource> &resource : resources)
            names.append(QString::fromUtf8(resource->name()));
    } else if (m_collection.name().isEmpty() && (filters & QDir::Dirs)) {
        for (auto it = m_collections.cbegin(); it != m_collections.cend(); ++it)
            names.append(QString::fromUtf8(it.key()));
    }
    names.removeAll(QString());
    if (filterNames.isEmpty())
        return names;

    QVector<QRegularExpression> patterns;
    for (const QString &filter : filterNames) {
        // The converted wildcard is anchored, so it must match the whole name: "*.txt" accepts
        // "a.TXT" but not "a.txt.bak".
        patterns.append(QRegularExpression(QRegularExpression::wildcardToRegularExpression(filter),
                                           QRegularExpression::CaseInsensitiveOption));
    }
    QStringList matching;
    for (const QString &name : qAsConst(names)) {
        for (const QRegularExpression &pattern : qAsConst(patterns)) {
            if (pattern.match(name).hasMatch()) {
                matching.append(name);
                // One match is enough; going on would list a name once per matching filter.
                break;
            }
        }
    }
    return matching;
}

// Only the flags asked for are answered. Anything that is not a resource counts as a directory,
// and existence takes a resource or at least a collection name.
QAbstractFileEngine::FileFlags BinaryFormatEngine::fileFlags(FileFlags type) const
{
    FileFlags flags;
    if ((type & FileType) && m_resource)
        flags |= FileType;
    if ((type & DirectoryType) && !m_resource)
        flags |= DirectoryType;
    if ((type & ExistsFlag) && (m_resource || !m_collection.name().isEmpty()))
        flags |= ExistsFlag;
    return flags;
}

QString BinaryFormatEngine::fileName(FileName file) const
{
    switch (file) {
    case DefaultName:
    case AbsoluteName:
    case CanonicalName:
        return m_fileName;
    case BaseName:
        return m_fileName.section(QLatin1Char('/'), -1, -1, QString::SectionSkipEmpty);
    case PathName:
    case AbsolutePathName:
    case CanonicalPathName:
        return m_fileName.section(QLatin1Char('/'), 0, -2, QString::SectionSkipEmpty);
    default:
        return QString();
    }
}

QAbstractFileEngine::Iterator *BinaryFormatEngine::beginEntryList(QDir::Filters filters,
                                                                  const QStringList &filterNames)
{
    // The caller takes ownership of the iterator. The entries are filtered already; the filters
    // are only handed on to the base class.
    return new StringListIterator(entryList(filters, filterNames), filters, filterNames);
}

} // namespace Korvex

// ---- iterator ----

StringListIterator::StringListIterator(const QStringList &entries, QDir::Filters filters,
                                       const QStringList &nameFilters)
    : QAbstractFileEngineIterator(filters, nameFilters)
    , m_entries(entries)
{}

StringListIterator::~StringListIterator() = default;

bool StringListIterator::hasNext() const
{
    // The index names the current entry, so with three entries there is a next one up to index 1
    // and none at 2.
    return m_index < m_entries.size() - 1;
}

QString StringListIterator::next()
{
    if (!hasNext())
        return QString();
    // Advances before reading, because the base class builds the path from currentFileName(),
    // which uses this index.
    ++m_index;
    return currentFilePath();
}

QString StringListIterator::currentFileName() const
{
    // Covers an iterator that next() has not yet moved onto an entry, and an empty list.
    if (m_index < 0 || m_index >= m_entries.size())
        return QString();
    return m_entries.at(m_index);
}
