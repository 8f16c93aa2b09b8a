#ifndef LAUNCHER_INDEX_H
#define LAUNCHER_INDEX_H

#include <QHash>
#include <QObject>
#include <QSharedDataPointer>
#include <QSharedPointer>
#include <QString>
#include <QVector>

class IndexEntryData;

// One line of an index file: the file's logical name ("app:/bin64/x.exe" or
// an opaque resource name), where its content lies below the shared cache's
// "ResFiles/" folder, its MD5 and its sizes. Implicitly shared; a
// default-constructed entry is null.
class IndexEntry
{
public:
    IndexEntry();
    IndexEntry(const QString &name, const QString &cachePath, const QString &checksum, qint64 size,
               qint64 transferSize, qint64 reserved);
    IndexEntry(const IndexEntry &other);
    IndexEntry &operator=(const IndexEntry &other);
    IndexEntry(IndexEntry &&other) noexcept;
    IndexEntry &operator=(IndexEntry &&other) noexcept;
    ~IndexEntry();

    bool isNull() const { return !d; }
    QString name() const;
    QString cachePath() const;
    QString checksum() const;
    qint64 size() const;
    qint64 transferSize() const;
    qint64 reserved() const;

    void setName(const QString &name);
    void setCachePath(const QString &cachePath);
    void setChecksum(const QString &checksum);
    void setSize(qint64 size);
    void setTransferSize(qint64 size);
    void setReserved(qint64 reserved);

    // The line of the index file format (without a line end).
    QByteArray toLine() const;

private:
    friend struct IndexEntryAccess;
    IndexEntryData *data();
    QSharedDataPointer<IndexEntryData> d;
};

// The parsed contents of one index file. Filled once, then only read, so it
// may be shared across threads.
class Index
{
public:
    Index() = default;
    Index(const Index &other) = default;
    Index &operator=(const Index &other) = default;
    ~Index();

    QVector<IndexEntry> &entries() { return m_entries; }
    const QVector<IndexEntry> &entries() const { return m_entries; }

    QString bundleName() const { return m_bundleName; }
    void setBundleName(const QString &name) { m_bundleName = name; }
    QString bundleVersion() const { return m_bundleVersion; }
    void setBundleVersion(const QString &version) { m_bundleVersion = version; }

    // False when an entry names a path that would leave its folder (see
    // isSafeRelativePath), or a line is not six fields with three sizes (a
    // damaged file); such an index must be used like no index at all.
    // An index is not valid either when two entries give one "app:" name
    // different checksums: the folder's one file cannot match both.
    bool isValid() const
    {
        return m_unsafePath.isEmpty() && m_malformedLine.isEmpty() && m_conflictingPath.isEmpty();
    }
    QString unsafePath() const { return m_unsafePath; }
    void markUnsafe(const QString &path) { m_unsafePath = path; }
    QString malformedLine() const { return m_malformedLine; }
    void markMalformed(const QString &line) { m_malformedLine = line; }
    QString conflictingPath() const { return m_conflictingPath; }
    void markConflicting(const QString &path) { m_conflictingPath = path; }

    // Appends every entry of other whose cachePath this index lacks.
    void combine(const QSharedPointer<Index> &other);
    // The cachePath of the first entry named name, empty when none is.
    QString cachePathFor(const QString &name) const;
    // One element per name; the later of two entries of one name wins.
    static QHash<QString, IndexEntry> entriesByName(const QSharedPointer<Index> &index);

    // The index file text of the entries (lines ended by line feeds).
    QByteArray toText() const;

private:
    QVector<IndexEntry> m_entries;
    QString m_bundleName;
    QString m_bundleVersion;
    QString m_unsafePath;
    QString m_malformedLine;
    QString m_conflictingPath;
};

// Parses index file text. Names, cache paths and checksums come from a
// process-wide pool, so that equal texts of all indices alive share one
// copy; the pool forgets a text when the last entry that held it goes,
// unless something else still holds it then.
class IndexParser : public QObject
{
    Q_OBJECT
public:
    explicit IndexParser(QObject *parent = nullptr);

    void parse(const char *data, qint64 length);
    QSharedPointer<Index> index() const { return m_index; }

private:
    QSharedPointer<Index> m_index;
};

// The pooled copy of text (the same data for equal texts) from the
// parser's pool. Thread-safe.
void internString(QString &text);

// A relative path that stays inside the folder it is resolved against: not
// empty, no leading "/", no drive ("C:"), no "\" and no ".." segment.
bool isSafeRelativePath(const QString &path);
// Whether an entry's cachePath and "app:" name may be used: an empty or
// "sym:" cachePath is not a path; an "app:" name is "app:/" and a safe
// relative path; a name that is not "app:" is opaque.
bool hasSafePaths(const IndexEntry &entry);
// The first unsafe path of the entry (its cachePath or its name), else empty.
QString unsafePathOf(const IndexEntry &entry);

// The index of the file at path; null for an empty path, a file that cannot
// be opened ("OpenFailed" report) or an index with an unsafe path
// ("InvalidIndex" report).
QSharedPointer<Index> getIndexFromFile(const QString &path);
// The index parsed from data, or null with an "InvalidIndex" report (what
// names the index, function the caller) when it names an unsafe path.
QSharedPointer<Index> parseIndex(const QByteArray &data, const QString &what, const char *function);
// Reports an index that must not be used, as "InvalidIndex".
void reportInvalidIndex(const Index &index, const QString &what, const char *function);

#endif // LAUNCHER_INDEX_H
