#include "content/index.h"
#include "core/fileutils.h"
#include "core/threadheap.h"

#include "telemetry/exceptionlogger.h"

#include <QCoreApplication>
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
#include <numeric>
#include <utility>
#include <vector>

class IndexEntryData : public QSharedData
{
public:
    IndexEntryData() = default;
    IndexEntryData(const IndexEntryData &other) = default;
    IndexEntryData &operator=(const IndexEntryData &other) = delete;
    ~IndexEntryData();

    QString name;
    QString cachePath;
    QString checksum;
    qint64 size = 0;
    qint64 transferSize = 0;
    qint64 reserved = 0;
    // The texts came from the string pool (the parser's entries and their
    // copies): the pool drops them when this was their last holder.
    bool pooled = false;
};

// The parser fills the texts of its entries in place.
struct IndexEntryAccess
{
    static IndexEntryData *data(const IndexEntry &entry) { return const_cast<IndexEntryData *>(entry.d.constData()); }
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
// The character code, alike for a text's ASCII bytes and its QString.
uint code(char c) { return uchar(c); }
uint code(QChar c) { return c.unicode(); }
// Only called on ASCII bytes.
bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isLetter(QChar c) { return c.isLetter(); }

template<typename Char>
bool startsWith(const Char *text, int length, const char *prefix)
{
    for (int i = 0; prefix[i]; ++i) {
        if (i >= length || code(text[i]) != uchar(prefix[i]))
            return false;
    }
    return true;
}

// The check below over a part of a text, without copies: a QString's
// characters or the bytes of an ASCII field.
template<typename Char>
bool isSafeRelative(const Char *path, int length)
{
    if (length == 0 || code(path[0]) == '/')
        return false;
    // "C:x" is relative to the drive's current folder, "C:/x" absolute:
    // either leaves the folder.
    if (length >= 2 && code(path[1]) == ':' && isLetter(path[0]))
        return false;
    int segmentStart = 0;
    for (int i = 0; i <= length; ++i) {
        if (i < length && code(path[i]) == '\\')
            return false;
        if (i == length || code(path[i]) == '/') {
            if (i - segmentStart == 2 && code(path[segmentStart]) == '.' && code(path[segmentStart + 1]) == '.')
                return false;
            segmentStart = i + 1;
        }
    }
    return true;
}

enum class UnsafeField { None, CachePath, Name };

template<typename Char>
UnsafeField unsafeField(const Char *name, int nameLength, const Char *cachePath, int cachePathLength)
{
    if (cachePathLength > 0 && !startsWith(cachePath, cachePathLength, "sym:")
        && !isSafeRelative(cachePath, cachePathLength))
        return UnsafeField::CachePath;
    if (startsWith(name, nameLength, "app:")) {
        // "app:/bin64/x.exe": the path below the application folder. The
        // folder and the rest are joined as they stand, so "app:x" would
        // name a file beside the folder.
        if (nameLength < 5 || code(name[4]) != '/' || !isSafeRelative(name + 5, nameLength - 5))
            return UnsafeField::Name;
    }
    return UnsafeField::None;
}
} // namespace

bool isSafeRelativePath(const QString &path)
{
    return isSafeRelative(path.constData(), path.size());
}

QString unsafePathOf(const IndexEntry &entry)
{
    const QString cachePath = entry.cachePath();
    const QString name = entry.name();
    switch (unsafeField(name.constData(), name.size(), cachePath.constData(), cachePath.size())) {
    case UnsafeField::CachePath:
        return cachePath;
    case UnsafeField::Name:
        return name;
    case UnsafeField::None:
        break;
    }
    return QString();
}

bool hasSafePaths(const IndexEntry &entry)
{
    return unsafePathOf(entry).isEmpty();
}

// ---- parser -------------------------------------------------------------------

namespace {
// One shared copy of each name, cache path and checksum that an index
// holds: indices of the same build (several servers, the installed and the
// remote index, resources and prefetch) share their texts. The pool is
// split by the hash's top bits, each shard with its own lock and an
// open-addressed table with the hash beside each text, so that a probe
// rarely touches a text that is not the one sought. A null text marks a
// free slot.
constexpr int poolShardBits = 8;
constexpr int poolShardCount = 1 << poolShardBits;

struct PoolSlot
{
    quint32 hash = 0;
    QString text;
};

struct PoolShard
{
    QMutex mutex;
    std::vector<PoolSlot> table; // a power of two of them, made on first use
    int used = 0;
};

struct StringPool
{
    PoolShard shards[poolShardCount];
};

StringPool &stringPool()
{
    // Never destroyed: entries held by other process-wide objects still
    // give their texts back at exit.
    static StringPool *const pool = new StringPool;
    return *pool;
}

int shardOf(quint32 hash)
{
    return int(hash >> (32 - poolShardBits));
}

// Four character codes in one word, alike for ASCII bytes and QChars.
template<typename Char>
quint64 codes(const Char *text)
{
    return quint64(code(text[0])) | quint64(code(text[1])) << 16 | quint64(code(text[2])) << 32
            | quint64(code(text[3])) << 48;
}

// Over character codes, so a field's ASCII bytes hash as its QString does;
// all codes or-ed together go to seen (below 0x80: ASCII).
template<typename Char>
quint32 textHash(const Char *text, int length, quint64 &seen)
{
    quint64 hash = quint64(length) * 0x9e3779b97f4a7c15ull;
    seen = 0;
    int i = 0;
    for (; i + 4 <= length; i += 4) {
        const quint64 four = codes(text + i);
        seen |= four;
        hash = (hash ^ four) * 0x9fb21c651e98df25ull;
        hash ^= hash >> 32;
    }
    quint64 rest = 0;
    for (int shift = 0; i < length; ++i, shift += 16)
        rest |= quint64(code(text[i])) << shift;
    seen |= rest;
    seen |= seen >> 32;
    seen |= seen >> 16;
    seen &= 0xffff;
    hash = (hash ^ rest) * 0x9fb21c651e98df25ull;
    // Mixed, as the top bits pick the shard and the low bits the slot.
    hash ^= hash >> 33;
    hash *= 0xff51afd7ed558ccdull;
    hash ^= hash >> 33;
    return quint32(hash);
}

quint32 textHash(const QString &text)
{
    quint64 seen;
    return textHash(text.constData(), text.size(), seen);
}

// A hint the compiler must keep: it takes __builtin_prefetch in a helper
// for a call without effect and drops the caller's calls.
inline void prefetch(const void *address)
{
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
    asm volatile("prefetcht0 %0" : : "m"(*static_cast<const char *>(address)));
#elif defined(__GNUC__)
    __builtin_prefetch(address);
#else
    Q_UNUSED(address);
#endif
}

// The slot of the text that same() accepts, or the free slot where it
// belongs. The shard's lock is held and its table is made.
template<typename Same>
PoolSlot &findSlot(PoolShard &shard, quint32 hash, Same same)
{
    const size_t mask = shard.table.size() - 1;
    size_t i = hash & mask;
    for (; !shard.table[i].text.isNull(); i = (i + 1) & mask) {
        if (shard.table[i].hash == hash && same(shard.table[i].text))
            break;
    }
    return shard.table[i];
}

void makeTable(PoolShard &shard, size_t size)
{
    std::vector<PoolSlot> table(size);
    const size_t mask = size - 1;
    for (PoolSlot &slot : shard.table) {
        if (slot.text.isNull())
            continue;
        size_t i = slot.hash & mask;
        while (!table[i].text.isNull())
            i = (i + 1) & mask;
        table[i].hash = slot.hash;
        table[i].text.swap(slot.text);
    }
    shard.table.swap(table);
}

// Makes the table, or a larger one, so that one more text fits.
void prepareShard(PoolShard &shard)
{
    if (shard.table.empty())
        makeTable(shard, 64);
    else if (size_t(shard.used + 1) * 4 > shard.table.size() * 3)
        makeTable(shard, shard.table.size() * 2);
}

// Frees the slot, moving later texts of its probe run back so that every
// text stays reachable from its home slot.
void eraseSlot(PoolShard &shard, PoolSlot &erased)
{
    const size_t mask = shard.table.size() - 1;
    const size_t i = size_t(&erased - shard.table.data());
    shard.table[i].text = QString();
    size_t hole = i;
    for (size_t j = (i + 1) & mask; !shard.table[j].text.isNull(); j = (j + 1) & mask) {
        const size_t home = shard.table[j].hash & mask;
        if (((j - home) & mask) >= ((j - hole) & mask)) {
            shard.table[hole].text.swap(shard.table[j].text);
            shard.table[hole].hash = shard.table[j].hash;
            hole = j;
        }
    }
    --shard.used;
}

// The pooled copy of a field's bytes; decoded and pooled when new. The
// shard's lock is held; the reference lasts until the shard changes.
const QString &pooledText(PoolShard &shard, quint32 hash, const char *data, int length, bool ascii)
{
    prepareShard(shard);
    // ASCII reads the same in every 8-bit encoding the system may use.
    QString decoded;
    if (!ascii)
        decoded = QString::fromLocal8Bit(data, length);
    PoolSlot &slot = findSlot(shard, hash, [&](const QString &text) {
        return ascii ? text.size() == length && text == QLatin1String(data, length) : text == decoded;
    });
    if (slot.text.isNull()) {
        slot.hash = hash;
        slot.text = ascii ? QString::fromLatin1(data, length) : decoded;
        if (slot.text.isNull())
            slot.text = QLatin1String(""); // an empty text still marks its slot
        ++shard.used;
    }
    return slot.text;
}

// The pool forgets held, the copy of a text that is about to go, when
// nobody else holds it. The shard's lock is held.
void releaseFrom(PoolShard &shard, quint32 hash, const QString &held)
{
    if (shard.table.empty())
        return;
    // The same data, told by the pointers alone: a text not sought is not read.
    const auto data = [](const QString &text) { return const_cast<QString &>(text).data_ptr(); };
    PoolSlot &slot = findSlot(shard, hash, [&](const QString &pooled) { return data(pooled) == data(held); });
    if (slot.text.isNull())
        return;
    slot.text = QString();
    // Nothing can take a new copy meanwhile: only the pool hands it out.
    if (held.isDetached())
        eraseSlot(shard, slot);
    else
        slot.text = held;
}

// Gives an entry's text back.
void releasePooled(QString &text)
{
    if (text.isNull())
        return;
    const quint32 hash = textHash(text);
    PoolShard &shard = stringPool().shards[shardOf(hash)];
    // Freed, when it was the last copy, after the lock is let go.
    const QString mine = std::move(text);
    QMutexLocker locker(&shard.mutex);
    releaseFrom(shard, hash, mine);
}

// From this many texts an index going gives them back on several threads.
constexpr size_t parallelReleaseTexts = 1 << 15;

// Gives back the texts of the entries that nothing but their index holds,
// which is going: shard by shard, one lock each, rather than one look-up
// under a lock per text as the entries go.
void releaseEntries(const QVector<IndexEntry> &entries)
{
    struct Held
    {
        quint32 hash;
        const QString *text;
    };
    std::vector<Held> held;
    const IndexEntry *const entry = entries.constData();
    const int count = entries.size();
    constexpr int ahead = 8;
    held.reserve(size_t(count) * 3);
    for (int i = 0; i < count; ++i) {
        if (i + ahead < count && IndexEntryAccess::data(entry[i + ahead]))
            prefetch(IndexEntryAccess::data(entry[i + ahead]));
        IndexEntryData *const data = IndexEntryAccess::data(entry[i]);
        if (!data || !data->pooled || data->ref.loadRelaxed() != 1)
            continue;
        data->pooled = false;
        for (const QString *text : { &data->name, &data->cachePath, &data->checksum }) {
            if (!text->isNull())
                held.push_back({ 0, text });
        }
    }
    // A large index goes faster on the thread pool, as long as the program
    // runs (not once its objects are destroyed at exit).
    const size_t parts = held.size() >= parallelReleaseTexts && QCoreApplication::instance()
            ? size_t(qBound(1, QThread::idealThreadCount(), poolShardCount))
            : 1;
    QVector<int> partIndices(static_cast<int>(parts));
    std::iota(partIndices.begin(), partIndices.end(), 0);
    const auto forEachPart = [&](const std::function<void(size_t)> &work) {
        if (parts == 1)
            work(0);
        else
            QtConcurrent::blockingMap(partIndices, [&](const int &part) { work(size_t(part)); });
    };
    forEachPart([&](size_t part) {
        const size_t last = held.size() * (part + 1) / parts;
        for (size_t j = held.size() * part / parts; j < last; ++j) {
            if (j + ahead < last)
                prefetch(held[j + ahead].text->constData());
            held[j].hash = textHash(*held[j].text);
        }
    });
    // Grouped by shard; each part takes its shards one at a time, with
    // each text's slot fetched some ahead.
    std::vector<size_t> ends(poolShardCount + 1);
    for (const Held &text : held)
        ++ends[size_t(shardOf(text.hash)) + 1];
    std::partial_sum(ends.begin(), ends.end(), ends.begin());
    std::vector<Held> byShard(held.size());
    for (const Held &text : held)
        byShard[ends[size_t(shardOf(text.hash))]++] = text;
    StringPool &pool = stringPool();
    forEachPart([&](size_t part) {
        const size_t lastShard = poolShardCount * (part + 1) / parts;
        for (size_t s = poolShardCount * part / parts; s < lastShard; ++s) {
            const size_t end = ends[s];
            size_t j = s == 0 ? 0 : ends[s - 1];
            if (j == end)
                continue;
            PoolShard &shard = pool.shards[s];
            QMutexLocker locker(&shard.mutex);
            const size_t mask = shard.table.size() - 1;
            for (; j < end; ++j) {
                if (j + ahead < end && !shard.table.empty())
                    prefetch(&shard.table[byShard[j + ahead].hash & mask]);
                releaseFrom(shard, byShard[j].hash, *byShard[j].text);
            }
        }
    });
}

bool isSpace(char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// Base 10 as QString::toLongLong reads it: surrounding white space, an
// optional sign, digits; anything else, or overflow, is 0. ok is cleared
// when the text is no size: not such a number, or negative.
qint64 toNumber(const char *data, int length, bool &ok)
{
    int begin = 0;
    int end = length;
    while (begin < end && isSpace(data[begin]))
        ++begin;
    while (end > begin && isSpace(data[end - 1]))
        --end;
    const auto notANumber = [&ok] {
        ok = false;
        return qint64(0);
    };
    if (begin == end)
        return notANumber();
    bool negative = false;
    if (data[begin] == '+' || data[begin] == '-') {
        negative = data[begin] == '-';
        if (++begin == end)
            return notANumber();
    }
    quint64 value = 0;
    const quint64 limit = negative ? quint64(std::numeric_limits<qint64>::max()) + 1
                                   : quint64(std::numeric_limits<qint64>::max());
    for (int i = begin; i < end; ++i) {
        const char c = data[i];
        if (c < '0' || c > '9')
            return notANumber();
        const quint64 digit = quint64(c - '0');
        if (value > (limit - digit) / 10)
            return notANumber();
        value = value * 10 + digit;
    }
    if (negative && value != 0)
        ok = false;
    return negative ? qint64(0 - value) : qint64(value);
}
} // namespace

Index::~Index()
{
    if (m_entries.isDetached())
        releaseEntries(m_entries);
}

IndexEntryData::~IndexEntryData()
{
    if (pooled) {
        releasePooled(name);
        releasePooled(cachePath);
        releasePooled(checksum);
    }
}

void internString(QString &text)
{
    if (text.isNull())
        return;
    const quint32 hash = textHash(text);
    PoolShard &shard = stringPool().shards[shardOf(hash)];
    QMutexLocker locker(&shard.mutex);
    prepareShard(shard);
    PoolSlot &slot = findSlot(shard, hash, [&](const QString &pooled) { return pooled == text; });
    if (slot.text.isNull()) {
        slot.hash = hash;
        slot.text = text;
        ++shard.used;
    } else {
        text = slot.text;
    }
}

IndexParser::IndexParser(QObject *parent)
    : QObject(parent)
    , m_index(QSharedPointer<Index>::create())
{
}

namespace {
// The entries of the lines in [begin, end), which starts at a line's start,
// and the first unsafe path among them. The entries' texts are filled from
// the pool afterwards: each line's name, cache path and checksum have their
// hash and start (from begin) here, in that order.
constexpr quint32 nonAscii = 0x80000000u;

struct ParsedChunk
{
    const char *begin = nullptr;
    const char *end = nullptr;
    QVector<IndexEntry> entries;
    std::vector<quint32> hashes;
    std::vector<quint32> starts;
    std::vector<quint32> lengths; // with nonAscii for text to be decoded
    QString unsafePath;
    // The first line that is not six fields with three sizes.
    QString malformedLine;
};

QString &textOf(IndexEntryData *data, size_t field)
{
    return field == 0 ? data->name : field == 1 ? data->cachePath : data->checksum;
}

// The entries made here and the texts that internChunks makes come from
// the heaps of the threads that run them.
void parseChunk(ParsedChunk &chunk)
{
    reserveThreadHeap();
    const char *const end = chunk.end;
    int lines = 0;
    for (const char *p = chunk.begin; (p = static_cast<const char *>(memchr(p, '\n', size_t(end - p)))); ++p)
        ++lines;
    chunk.entries.reserve(lines + 1);
    chunk.hashes.reserve(size_t(lines + 1) * 3);
    chunk.starts.reserve(size_t(lines + 1) * 3);
    chunk.lengths.reserve(size_t(lines + 1) * 3);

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
        // Five commas exactly; an empty line stands for an empty entry.
        bool wellFormed = true;
        for (int k = 0; k < 6; ++k) {
            const int start = comma + 1;
            const void *found = start < lineLength ? memchr(position + start, ',', size_t(lineLength - start)) : nullptr;
            comma = found ? int(static_cast<const char *>(found) - position) : -1;
            starts[k] = start;
            lengths[k] = comma < 0 ? lineLength - start : comma - start;
            if ((comma < 0) != (k == 5))
                wellFormed = false;
        }
        bool ascii = true;
        for (int k = 0; k < 3; ++k) {
            const char *text = position + starts[k];
            quint64 seen;
            quint32 hash = textHash(text, lengths[k], seen);
            quint32 length = quint32(lengths[k]);
            if (seen >= 0x80) {
                ascii = false;
                hash = textHash(QString::fromLocal8Bit(text, lengths[k]));
                length |= nonAscii;
            }
            chunk.hashes.push_back(hash);
            chunk.starts.push_back(quint32(text - chunk.begin));
            chunk.lengths.push_back(length);
        }
        if (chunk.unsafePath.isEmpty()) {
            const char *name = position + starts[0];
            const char *cachePath = position + starts[1];
            if (ascii) {
                switch (unsafeField(name, lengths[0], cachePath, lengths[1])) {
                case UnsafeField::CachePath:
                    chunk.unsafePath = QString::fromLatin1(cachePath, lengths[1]);
                    break;
                case UnsafeField::Name:
                    chunk.unsafePath = QString::fromLatin1(name, lengths[0]);
                    break;
                case UnsafeField::None:
                    break;
                }
            } else {
                chunk.unsafePath = unsafePathOf(IndexEntry(QString::fromLocal8Bit(name, lengths[0]),
                                                           QString::fromLocal8Bit(cachePath, lengths[1]),
                                                           QString(), 0, 0, 0));
            }
        }
        const qint64 size = toNumber(position + starts[3], lengths[3], wellFormed);
        const qint64 transferSize = toNumber(position + starts[4], lengths[4], wellFormed);
        const qint64 reserved = toNumber(position + starts[5], lengths[5], wellFormed);
        if (!wellFormed && lineLength > 0 && chunk.malformedLine.isEmpty())
            chunk.malformedLine = QString::fromLocal8Bit(position, qMin(lineLength, 200));
        IndexEntry entry(QString(), QString(), QString(), size, transferSize, reserved);
        IndexEntryAccess::data(entry)->pooled = true;
        chunk.entries.append(std::move(entry));
        position = lineEnd + 1;
    }
}

// Fills the texts of every chunk that hash into shards [first, last) with
// their pooled copies. Each such range goes to one thread, which locks its
// shards once (in ascending order, as every caller does) for all of them.
struct ShardRange
{
    int first = 0;
    int last = 0;
    // An "app:" name of these shards that two lines give different
    // checksums, found while their texts are pooled.
    QString conflict;
};

// The "app:" names of one shard range seen so far, each with the checksum
// bytes of its first line. The pool keeps one copy of equal texts, and a
// text lies in one shard only, so a text's pooled copy identifies it here,
// without hashing or comparing it again. Grown as names come: an index of
// opaque names (the resources) never needs it.
class SeenNames
{
public:
    // False when key was seen with other checksum bytes.
    bool agrees(const void *key, const char *checksum, int length)
    {
        if ((m_used + 1) * 2 > m_slots.size())
            grow();
        Slot &slot = find(key);
        if (!slot.key) {
            slot = { key, checksum, length };
            ++m_used;
            return true;
        }
        return slot.length == length && memcmp(slot.checksum, checksum, size_t(length)) == 0;
    }

private:
    struct Slot
    {
        const void *key = nullptr;
        const char *checksum = nullptr;
        int length = 0;
    };
    Slot &find(const void *key)
    {
        const size_t mask = m_slots.size() - 1;
        size_t i = size_t((quint64(quintptr(key)) * 0x9E3779B97F4A7C15ull) >> (64 - m_bits));
        while (m_slots[i].key && m_slots[i].key != key)
            i = (i + 1) & mask;
        return m_slots[i];
    }
    void grow()
    {
        std::vector<Slot> old(size_t(1) << ++m_bits);
        old.swap(m_slots);
        for (const Slot &slot : old) {
            if (slot.key)
                find(slot.key) = slot;
        }
    }

    int m_bits = 5;
    size_t m_used = 0;
    std::vector<Slot> m_slots;
};

void internChunks(const QVector<ParsedChunk> &chunks, ShardRange &range)
{
    reserveThreadHeap();
    StringPool &pool = stringPool();
    for (int shard = range.first; shard < range.last; ++shard)
        pool.shards[shard].mutex.lock();
    SeenNames names;
    std::vector<quint32> owned;
    for (const ParsedChunk &chunk : chunks) {
        const IndexEntry *const entries = chunk.entries.constData();
        owned.clear();
        for (size_t t = 0; t < chunk.hashes.size(); ++t) {
            const int shard = shardOf(chunk.hashes[t]);
            if (shard >= range.first && shard < range.last)
                owned.push_back(quint32(t));
        }
        // The texts lie all over the data and the pool: fetched some ahead.
        constexpr size_t ahead = 8;
        const auto fetch = [&](quint32 t) {
            const quint32 hash = chunk.hashes[t];
            const PoolShard &shard = pool.shards[shardOf(hash)];
            prefetch(chunk.begin + chunk.starts[t]);
            prefetch(IndexEntryAccess::data(entries[t / 3]));
            if (!shard.table.empty())
                prefetch(&shard.table[hash & (shard.table.size() - 1)]);
        };
        for (size_t j = 0; j < qMin(ahead, owned.size()); ++j)
            fetch(owned[j]);
        for (size_t j = 0; j < owned.size(); ++j) {
            if (j + ahead < owned.size())
                fetch(owned[j + ahead]);
            const quint32 t = owned[j];
            const quint32 hash = chunk.hashes[t];
            const quint32 length = chunk.lengths[t];
            // Threads of other ranges fill the entry's other texts.
            const char *const text = chunk.begin + chunk.starts[t];
            const int textLength = int(length & ~nonAscii);
            const QString &pooled = pooledText(pool.shards[shardOf(hash)], hash, text, textLength, !(length & nonAscii));
            textOf(IndexEntryAccess::data(entries[t / 3]), t % 3) = pooled;
            // A file of the folder that another line gives other checksum
            // bytes (so another checksum): the folder can hold only one.
            if (t % 3 != 0 || textLength < 4 || memcmp(text, "app:", 4) != 0 || !range.conflict.isEmpty())
                continue;
            if (!names.agrees(pooled.constData(), chunk.begin + chunk.starts[t + 2],
                              int(chunk.lengths[t + 2] & ~nonAscii)))
                range.conflict = pooled;
        }
    }
    for (int shard = range.last - 1; shard >= range.first; --shard)
        pool.shards[shard].mutex.unlock();
}

// Below this a text is parsed by one thread: splitting costs more.
constexpr qint64 parallelChunkBytes = 1 << 20;
// Starts within a chunk are 32-bit.
constexpr qint64 largestChunkBytes = qint64(1) << 30;
} // namespace

void IndexParser::parse(const char *data, qint64 length)
{
    QVector<IndexEntry> &entries = m_index->entries();
    entries.clear();
    m_index->markUnsafe(QString());
    m_index->markMalformed(QString());
    m_index->markConflicting(QString());
    if (!data || length <= 0)
        return;

    // Chunks begin just after a line end, where a whole pass would start a
    // line too, so the entries are the same in the same order.
    const char *const end = data + length;
    const int threads = qMax(1, QThread::idealThreadCount());
    const int pieces = int(qMax(qBound<qint64>(1, length / parallelChunkBytes, threads * 4),
                                length / largestChunkBytes + 1));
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
    // First without locks, then the pool by shards: no two threads of one
    // parse wait for each other, and a text already pooled costs a look-up.
    const bool parallel = chunks.size() > 1;
    if (parallel)
        QtConcurrent::blockingMap(chunks, parseChunk);
    else
        parseChunk(chunks.first());
    std::vector<ShardRange> ranges(parallel ? size_t(qMin(threads, poolShardCount)) : 1);
    for (size_t r = 0; r < ranges.size(); ++r) {
        ranges[r].first = int(r * poolShardCount / ranges.size());
        ranges[r].last = int((r + 1) * poolShardCount / ranges.size());
    }
    const auto intern = [&chunks](ShardRange &range) { internChunks(chunks, range); };
    if (parallel)
        QtConcurrent::blockingMap(ranges, intern);
    else
        intern(ranges.front());

    int total = 0;
    for (const ParsedChunk &chunk : qAsConst(chunks))
        total += chunk.entries.size();
    entries.reserve(total);
    for (ParsedChunk &chunk : chunks) {
        for (IndexEntry &entry : chunk.entries)
            entries.append(std::move(entry));
        if (m_index->isValid()) {
            m_index->markUnsafe(chunk.unsafePath);
            m_index->markMalformed(chunk.malformedLine);
        }
    }
    for (const ShardRange &range : ranges) {
        if (m_index->isValid())
            m_index->markConflicting(range.conflict);
    }
}

// ---- reading ------------------------------------------------------------------

void reportInvalidIndex(const Index &index, const QString &what, const char *function)
{
    const QString problem = !index.unsafePath().isEmpty()
            ? QStringLiteral("names a path outside its folder: %1").arg(index.unsafePath())
            : !index.malformedLine().isEmpty()
            ? QStringLiteral("has a line that does not parse: %1").arg(index.malformedLine())
            : QStringLiteral("gives %1 two different checksums").arg(index.conflictingPath());
    const QString message = what.isEmpty() ? QStringLiteral("Index %1").arg(problem)
                                           : QStringLiteral("Index %1 %2").arg(what, problem);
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
    // Parsed on the pool: a FIFO in the file's place would hold its thread
    // for ever, and a link would read an index from elsewhere.
    QFile file;
    if (!openRegularFile(file, path)) {
        ExceptionLogger::logException(QStringLiteral("OpenFailed"),
                                      QStringLiteral("Couldn't open index file %1").arg(path),
                                      QStringLiteral("getIndexFromFile"), QStringLiteral(__FILE__), __LINE__);
        return {};
    }
    // Mapped rather than copied: the copy's fresh pages cost the first
    // parse in a process as much as a third of its time. Nothing parsed
    // keeps a pointer into the bytes.
    const qint64 size = file.size();
    if (size > 0 && size <= std::numeric_limits<int>::max()) {
        if (const uchar *data = file.map(0, size)) {
            return parseIndex(QByteArray::fromRawData(reinterpret_cast<const char *>(data), int(size)), path,
                              "getIndexFromFile");
        }
    }
    return parseIndex(file.readAll(), path, "getIndexFromFile");
}
