/*
 * Reads, writes, merges and checks text indexes that hold one entry per line in six
 * comma-separated fields. getIndexFromFile() passes a file's bytes to parseIndex(), which runs an
 * IndexParser; the parser interns the texts, builds the entries and records the first unsafe path
 * in its Index. An index with such a path is reported and refused whole, so callers get null and
 * not a part of it. The parsers share one string pool, guarded by a mutex.
 */
#include "src/index.h"

#include "src/exceptionlogger.h"

#include <QFile>
#include <QMutex>
#include <QMutexLocker>
#include <QSet>
#include <QSharedData>

#include <cstring>

class IndexEntryData : public QSharedData
{
public:
    QString name;
    QString cachePath;
    QString checksum;
    qint64 size = 0;
    qint64 transferSize = 0;
    qint64 reserved = 0;
};

IndexEntry::IndexEntry() = default;

IndexEntry::IndexEntry(const QString &name, const QString &cachePath, const QString &checksum, qint64 size,
                       qint64 transferSize, qint64 reserved)
    : d(new IndexEntryData)
{
    d->name = name;
    d->cachePath = cachePath;
    d->checksum = checksum;
    d->size = size;
    d->transferSize = transferSize;
    d->reserved = reserved;
}

// Defaulted here and not in the class, because copying and releasing d needs the complete
// IndexEntryData.
IndexEntry::IndexEntry(const IndexEntry &other) = default;
IndexEntry &IndexEntry::operator=(const IndexEntry &other) = default;
IndexEntry::~IndexEntry() = default;

// An entry built by default has no data block, so the getters answer with empty texts and zeros.
QString IndexEntry::name() const { return d ? d->name : QString(); }
QString IndexEntry::cachePath() const { return d ? d->cachePath : QString(); }
QString IndexEntry::checksum() const { return d ? d->checksum : QString(); }
qint64 IndexEntry::size() const { return d ? d->size : 0; }
qint64 IndexEntry::transferSize() const { return d ? d->transferSize : 0; }
qint64 IndexEntry::reserved() const { return d ? d->reserved : 0; }

IndexEntryData *IndexEntry::data()
{
    // The first write to a default entry creates its block, so the setters need no check of their
    // own.
    if (!d)
        d = new IndexEntryData;
    return d.data();
}

void IndexEntry::setName(const QString &name) { data()->name = name; }
void IndexEntry::setCachePath(const QString &cachePath) { data()->cachePath = cachePath; }
void IndexEntry::setChecksum(const QString &checksum) { data()->checksum = checksum; }
void IndexEntry::setSize(qint64 size) { data()->size = size; }
void IndexEntry::setTransferSize(qint64 size) { data()->transferSize = size; }
void IndexEntry::setReserved(qint64 reserved) { data()->reserved = reserved; }

QByteArray IndexEntry::toLine() const
{
    // The fields go out in the order in which parse() reads them, as in "a.txt,ab/cd,ff,10,5,0".
    // Nothing is escaped, so the texts must hold no comma or line break.
    QByteArray line = name().toLocal8Bit();
    line += ',';
    line += cachePath().toLocal8Bit();
    line += ',';
    line += checksum().toLocal8Bit();
    line += ',';
    line += QByteArray::number(size());
    line += ',';
    line += QByteArray::number(transferSize());
    line += ',';
    line += QByteArray::number(reserved());
    return line;
}

// ---- Index ------------------------------------------------------------------

void Index::combine(const QSharedPointer<Index> &other)
{
    if (!other || !other->isValid())
        return;
    QSet<QString> known;
    known.reserve(m_entries.size());
    for (const IndexEntry &entry : qAsConst(m_entries))
        known.insert(entry.cachePath());
    for (const IndexEntry &entry : other->entries()) {
        // known holds only the paths present before the merge. An entry already here wins over one
        // of other with the same cache path, while two names in other that share a new path are
        // both appended.
        if (!known.contains(entry.cachePath()))
            m_entries.append(entry);
    }
}

QString Index::cachePathFor(const QString &name) const
{
    for (const IndexEntry &entry : m_entries) {
        if (entry.name() == name)
            return entry.cachePath();
    }
    return QString();
}

QHash<QString, IndexEntry> Index::entriesByName(const QSharedPointer<Index> &index)
{
    QHash<QString, IndexEntry> result;
    if (!index || !index->isValid())
        return result;
    result.reserve(index->entries().size());
    // insert() replaces, so the last of several entries with one name wins, whereas cachePathFor()
    // returns the first.
    for (const IndexEntry &entry : index->entries())
        result.insert(entry.name(), entry);
    return result;
}

QByteArray Index::toText() const
{
    QByteArray text;
    for (const IndexEntry &entry : m_entries) {
        text += entry.toLine();
        // The last line gets its newline too; reading it back adds no entry, since parse() stops
        // once it reaches the end of the data.
        text += '\n';
    }
    return text;
}

// ---- paths ------------------------------------------------------------------

bool isSafeRelativePath(const QString &path)
{
    // Backslashes are refused outright: Windows takes them as separators, and the split at '/'
    // below would not see the ".." in "a\..\b".
    if (path.isEmpty() || path.startsWith(QLatin1Char('/')) || path.contains(QLatin1Char('\\')))
        return false;
    // "C:x" is relative to the drive's current folder, "C:/x" absolute:
    // either leaves the folder.
    if (path.size() >= 2 && path.at(1) == QLatin1Char(':') && path.at(0).isLetter())
        return false;
    const QVector<QStringRef> segments = path.splitRef(QLatin1Char('/'));
    for (const QStringRef &segment : segments) {
        // Whole segments are compared: "a/../b" is refused, "a..b/c" is not.
        if (segment == QLatin1String(".."))
            return false;
    }
    return true;
}

// Returns the offending path, or an empty string when there is none; the cache path is looked at
// before the name.
QString unsafePathOf(const IndexEntry &entry)
{
    const QString cachePath = entry.cachePath();
    if (!cachePath.isEmpty() && !cachePath.startsWith(QLatin1String("sym:")) && !isSafeRelativePath(cachePath))
        return cachePath;
    const QString name = entry.name();
    if (name.startsWith(QLatin1String("app:"))) {
        // "app:/bin64/x.exe": the path below the application folder.
        QString rest = name.mid(4);
        if (rest.startsWith(QLatin1Char('/')))
            rest.remove(0, 1);
        if (!isSafeRelativePath(rest))
            return name;
    }
    return QString();
}

bool hasSafePaths(const IndexEntry &entry)
{
    return unsafePathOf(entry).isEmpty();
}

// ---- parser -------------------------------------------------------------------

namespace {
struct StringPool
{
    QMutex mutex;
    // Each string is its own key and value. Nothing is removed, so the pool grows with the number
    // of different strings seen.
    QHash<QString, QString> strings;
};
StringPool &stringPool()
{
    static StringPool pool;
    return pool;
}
} // namespace

// Replaces text with the pool's equal string, so that repeated names, paths and checksums share
// one buffer through QString's implicit sharing.
void internString(QString &text)
{
    StringPool &pool = stringPool();
    QMutexLocker locker(&pool.mutex);
    auto it = pool.strings.constFind(text);
    if (it == pool.strings.constEnd())
        it = pool.strings.insert(text, text);
    // Still under the lock: an insert by another thread could rehash the table and invalidate the
    // iterator.
    text = it.value();
}

IndexParser::IndexParser(QObject *parent)
    : QObject(parent)
    , m_index(QSharedPointer<Index>::create())
{
}

void IndexParser::parse(const char *data, qint64 length)
{
    QVector<IndexEntry> &entries = m_index->entries();
    // Clears what an earlier run left, since m_index is refilled and not replaced.
    entries.clear();
    m_index->markUnsafe(QString());
    if (!data || length <= 0)
        return;

    const char *position = data;
    const char *end = data + length;
    while (position < end) {
        const char *lineEnd = position;
        // A zero byte ends a line just as a newline does. A blank line still makes an entry, with
        // empty texts and zero sizes.
        while (lineEnd < end && *lineEnd != '\n' && *lineEnd != '\0')
            ++lineEnd;
        const QString line = QString::fromLocal8Bit(position, int(lineEnd - position));
        // Without a final newline this lands one past end, which also stops the loop.
        position = lineEnd + 1;

        // These are views into line, which must outlive them; toString() below makes the copies to
        // be interned.
        QStringRef fields[6];
        int comma = -1;
        for (QStringRef &field : fields) {
            const int start = comma + 1;
            comma = line.indexOf(QLatin1Char(','), start);
            field = comma < 0 ? line.midRef(start) : line.midRef(start, comma - start);
        }
        QString name = fields[0].toString();
        QString cachePath = fields[1].toString();
        QString checksum = fields[2].toString();
        internString(name);
        internString(cachePath);
        internString(checksum);
        // toLongLong() gives 0 for text that is no number, so a malformed size does not stop the
        // parse.
        IndexEntry entry(name, cachePath, checksum, fields[3].toLongLong(), fields[4].toLongLong(),
                         fields[5].toLongLong());
        // Asked first so that a later entry cannot overwrite the first unsafe path found. Parsing
        // goes on either way; parseIndex() refuses the index afterwards.
        if (m_index->isValid())
            m_index->markUnsafe(unsafePathOf(entry));
        entries.append(entry);
    }
}

// ---- reading ------------------------------------------------------------------

void reportInvalidIndex(const Index &index, const QString &what, const char *function)
{
    const QString message = what.isEmpty()
            ? QStringLiteral("Index names a path outside its folder: %1").arg(index.unsafePath())
            : QStringLiteral("Index %1 names a path outside its folder: %2").arg(what, index.unsafePath());
    ExceptionLogger::logException(QStringLiteral("InvalidIndex"), message,
                                  QString::fromLatin1(function), QStringLiteral(__FILE__), __LINE__);
}

QSharedPointer<Index> parseIndex(const QByteArray &data, const QString &what, const char *function)
{
    IndexParser parser;
    parser.parse(data.constData(), data.size());
    // The shared pointer keeps the index alive after the local parser is gone.
    QSharedPointer<Index> index = parser.index();
    if (!index->isValid()) {
        reportInvalidIndex(*index, what, function);
        return {};
    }
    return index;
}

// Null means an empty path, a file that would not open or a refused index; an empty file gives a
// valid index without entries.
QSharedPointer<Index> getIndexFromFile(const QString &path)
{
    if (path.isEmpty())
        return {};
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        ExceptionLogger::logException(QStringLiteral("OpenFailed"),
                                      QStringLiteral("Couldn't open index file %1").arg(path),
                                      QStringLiteral("getIndexFromFile"), QStringLiteral(__FILE__), __LINE__);
        return {};
    }
    return parseIndex(file.readAll(), path, "getIndexFromFile");
}
