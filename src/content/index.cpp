#include "content/index.h"

#include "telemetry/exceptionlogger.h"

#include <QFile>
#include <QMutex>
#include <QMutexLocker>
#include <QSet>
#include <QSharedData>
#include <QThread>
#include <QtConcurrent>

#include <cstring>
#include <functional>
#include <limits>
#include <utility>
#include <vector>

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

IndexEntry::IndexEntry(const IndexEntry &other) = default;
IndexEntry &IndexEntry::operator=(const IndexEntry &other) = default;
IndexEntry::IndexEntry(IndexEntry &&other) noexcept = default;
IndexEntry &IndexEntry::operator=(IndexEntry &&other) noexcept = default;
IndexEntry::~IndexEntry() = default;

QString IndexEntry::name() const { return d ? d->name : QString(); }
QString IndexEntry::cachePath() const { return d ? d->cachePath : QString(); }
QString IndexEntry::checksum() const { return d ? d->checksum : QString(); }
qint64 IndexEntry::size() const { return d ? d->size : 0; }
qint64 IndexEntry::transferSize() const { return d ? d->transferSize : 0; }
qint64 IndexEntry::reserved() const { return d ? d->reserved : 0; }

IndexEntryData *IndexEntry::data()
{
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
    for (const IndexEntry &entry : index->entries())
        result.insert(entry.name(), entry);
    return result;
}

QByteArray Index::toText() const
{
    QByteArray text;
    for (const IndexEntry &entry : m_entries) {
        text += entry.toLine();
        text += '\n';
    }
    return text;
}

// ---- paths ------------------------------------------------------------------

namespace {
// The check below over a part of a text, without copies.
bool isSafeRelative(const QChar *path, int length)
{
    if (length == 0 || path[0] == QLatin1Char('/'))
        return false;
    // "C:x" is relative to the drive's current folder, "C:/x" absolute:
    // either leaves the folder.
    if (length >= 2 && path[1] == QLatin1Char(':') && path[0].isLetter())
        return false;
    int segmentStart = 0;
    for (int i = 0; i <= length; ++i) {
        if (i < length && path[i] == QLatin1Char('\\'))
            return false;
        if (i == length || path[i] == QLatin1Char('/')) {
            if (i - segmentStart == 2 && path[segmentStart] == QLatin1Char('.') && path[segmentStart + 1] == QLatin1Char('.'))
                return false;
            segmentStart = i + 1;
        }
    }
    return true;
}
} // namespace

bool isSafeRelativePath(const QString &path)
{
    return isSafeRelative(path.constData(), path.size());
}

QString unsafePathOf(const IndexEntry &entry)
{
    const QString cachePath = entry.cachePath();
    if (!cachePath.isEmpty() && !cachePath.startsWith(QLatin1String("sym:")) && !isSafeRelativePath(cachePath))
        return cachePath;
    const QString name = entry.name();
    if (name.startsWith(QLatin1String("app:"))) {
        // "app:/bin64/x.exe": the path below the application folder. The
        // folder and the rest are joined as they stand, so "app:x" would
        // name a file beside the folder.
        if (name.size() < 5 || name.at(4) != QLatin1Char('/')
            || !isSafeRelative(name.constData() + 5, name.size() - 5))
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
// One shared copy of every text handed to internString.
struct StringPool
{
    QMutex mutex;
    QHash<QString, QString> strings;
};
StringPool &stringPool()
{
    static StringPool pool;
    return pool;
}

bool isAscii(const char *data, int length)
{
    for (int i = 0; i < length; ++i) {
        if (static_cast<unsigned char>(data[i]) >= 0x80)
            return false;
    }
    return true;
}

QString decodedText(const char *data, int length)
{
    // ASCII reads the same in every 8-bit encoding the system may use.
    return isAscii(data, length) ? QString::fromLatin1(data, length) : QString::fromLocal8Bit(data, length);
}

// Names, and mostly cache paths and checksums, are unique within an index:
// a process-wide pool of them costs a locked look-up per field and keeps
// every text of every index ever read. Cache paths and checksums do repeat
// where several names have the same content (empty files, copies); the
// parse shares such a text with the last earlier entry that had it, found
// through a small table of row numbers by the text's hash. The table forgets
// (a slot holds the last text that fell in it), but a miss costs one hash
// and touches no other text.
class RepeatedTexts
{
public:
    RepeatedTexts() : m_rows(size_t(1) << SlotBits, -1), m_hashes(m_rows.size()) { }

    // The text of data, or the same text of the entry at the row the table
    // names (read through get), then remembered for row.
    template<typename Get>
    QString text(const char *data, int length, const QVector<IndexEntry> &entries, Get get)
    {
        const uint hash = qHashBits(data, size_t(length));
        // The hash's top bits after a multiply: texts that differ in a
        // pattern of bits (letter case) still fall in different slots.
        const size_t slot = (hash * 0x9e3779b9u) >> (32 - SlotBits);
        QString text;
        if (m_rows[slot] >= 0 && m_hashes[slot] == hash) {
            text = get(entries.at(m_rows[slot]));
            if (!sameText(text, data, length))
                text = QString();
        }
        if (text.isNull())
            text = decodedText(data, length);
        m_rows[slot] = entries.size(); // the row the caller appends next
        m_hashes[slot] = hash;
        return text;
    }

private:
    static constexpr int SlotBits = 11;

    static bool sameText(const QString &text, const char *data, int length)
    {
        if (isAscii(data, length))
            return text.size() == length && text == QLatin1String(data, length);
        return text == QString::fromLocal8Bit(data, length);
    }

    std::vector<int> m_rows;
    std::vector<uint> m_hashes;
};

bool isSpace(char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// Base 10 as QString::toLongLong reads it: surrounding white space, an
// optional sign, digits; anything else, or overflow, is 0.
qint64 toNumber(const char *data, int length)
{
    int begin = 0;
    int end = length;
    while (begin < end && isSpace(data[begin]))
        ++begin;
    while (end > begin && isSpace(data[end - 1]))
        --end;
    if (begin == end)
        return 0;
    bool negative = false;
    if (data[begin] == '+' || data[begin] == '-') {
        negative = data[begin] == '-';
        if (++begin == end)
            return 0;
    }
    quint64 value = 0;
    const quint64 limit = negative ? quint64(std::numeric_limits<qint64>::max()) + 1
                                   : quint64(std::numeric_limits<qint64>::max());
    for (int i = begin; i < end; ++i) {
        const char c = data[i];
        if (c < '0' || c > '9')
            return 0;
        const quint64 digit = quint64(c - '0');
        if (value > (limit - digit) / 10)
            return 0;
        value = value * 10 + digit;
    }
    return negative ? qint64(0 - value) : qint64(value);
}
} // namespace

void internString(QString &text)
{
    StringPool &pool = stringPool();
    QMutexLocker locker(&pool.mutex);
    auto it = pool.strings.constFind(text);
    if (it == pool.strings.constEnd())
        it = pool.strings.insert(text, text);
    text = it.value();
}

IndexParser::IndexParser(QObject *parent)
    : QObject(parent)
    , m_index(QSharedPointer<Index>::create())
{
}

namespace {
// The entries of the lines in [begin, end), which starts at a line's start,
// and the first unsafe path among them.
struct ParsedChunk
{
    const char *begin = nullptr;
    const char *end = nullptr;
    QVector<IndexEntry> entries;
    QString unsafePath;
};

void parseChunk(ParsedChunk &chunk)
{
    const char *const end = chunk.end;
    int lines = 0;
    for (const char *p = chunk.begin; (p = static_cast<const char *>(memchr(p, '\n', size_t(end - p)))); ++p)
        ++lines;
    chunk.entries.reserve(lines + 1);
    RepeatedTexts cachePaths;
    RepeatedTexts checksums;

    const char *position = chunk.begin;
    while (position < end) {
        const char *lineEnd = position;
        while (lineEnd < end && *lineEnd != '\n' && *lineEnd != '\0')
            ++lineEnd;
        const int lineLength = int(lineEnd - position);

        // Six fields split at commas; after a missing comma the search
        // starts again at the line's start, so fields repeat parts of it.
        int starts[6];
        int lengths[6];
        int comma = -1;
        for (int k = 0; k < 6; ++k) {
            const int start = comma + 1;
            const void *found = start < lineLength ? memchr(position + start, ',', size_t(lineLength - start)) : nullptr;
            comma = found ? int(static_cast<const char *>(found) - position) : -1;
            starts[k] = start;
            lengths[k] = comma < 0 ? lineLength - start : comma - start;
        }
        IndexEntry entry(decodedText(position + starts[0], lengths[0]),
                         cachePaths.text(position + starts[1], lengths[1], chunk.entries, std::mem_fn(&IndexEntry::cachePath)),
                         checksums.text(position + starts[2], lengths[2], chunk.entries, std::mem_fn(&IndexEntry::checksum)),
                         toNumber(position + starts[3], lengths[3]),
                         toNumber(position + starts[4], lengths[4]), toNumber(position + starts[5], lengths[5]));
        if (chunk.unsafePath.isEmpty())
            chunk.unsafePath = unsafePathOf(entry);
        chunk.entries.append(std::move(entry));
        position = lineEnd + 1;
    }
}

// Below this a text is parsed by one thread: splitting costs more.
constexpr qint64 parallelChunkBytes = 1 << 20;
} // namespace

void IndexParser::parse(const char *data, qint64 length)
{
    QVector<IndexEntry> &entries = m_index->entries();
    entries.clear();
    m_index->markUnsafe(QString());
    if (!data || length <= 0)
        return;

    // Chunks begin just after a line end, where a whole pass would start a
    // line too, so the entries are the same in the same order.
    const char *const end = data + length;
    const int pieces = int(qBound<qint64>(1, length / parallelChunkBytes, qMax(1, QThread::idealThreadCount()) * 4));
    QVector<ParsedChunk> chunks;
    chunks.reserve(pieces);
    const char *begin = data;
    for (int k = 1; k <= pieces && begin < end; ++k) {
        const char *cut = k == pieces ? end : data + length / pieces * k;
        if (cut < begin)
            cut = begin;
        while (cut < end && *(cut - 1) != '\n' && *(cut - 1) != '\0')
            ++cut;
        ParsedChunk chunk;
        chunk.begin = begin;
        chunk.end = cut;
        chunks.append(chunk);
        begin = cut;
    }
    if (chunks.size() == 1)
        parseChunk(chunks.first());
    else
        QtConcurrent::blockingMap(chunks, parseChunk);

    int total = 0;
    for (const ParsedChunk &chunk : qAsConst(chunks))
        total += chunk.entries.size();
    entries.reserve(total);
    for (ParsedChunk &chunk : chunks) {
        for (IndexEntry &entry : chunk.entries)
            entries.append(std::move(entry));
        if (m_index->isValid())
            m_index->markUnsafe(chunk.unsafePath);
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
    QSharedPointer<Index> index = parser.index();
    if (!index->isValid()) {
        reportInvalidIndex(*index, what, function);
        return {};
    }
    return index;
}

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
