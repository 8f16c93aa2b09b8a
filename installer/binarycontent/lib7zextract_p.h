#ifndef LIB7ZEXTRACT_P_H
#define LIB7ZEXTRACT_P_H

#include "binarycontent/lib7z.h"

#include <QHash>
#include <QSet>
#include <QString>
#include <QVector>

#include <functional>

QT_BEGIN_NAMESPACE
class QFileDevice;
class QFile;
class QIODevice;
QT_END_NAMESPACE

struct archive_entry;

namespace Lib7z {

QString describeResultOnly(HRESULT result);
void loadCodecs();
void noteRunError(const QString &message);

struct EntryInfo
{
    enum Kind { File, Directory, Symlink, Hardlink, Other };
    int index = 0;
    QString itemPath;     // as stored, '/' separated
    QString relativePath; // cleaned, below the target directory
    Kind kind = File;
    qint64 size = 0;
    QString linkTarget;
    quint32 mode = 0;
    bool hasMtime = false, hasAtime = false, hasCtime = false;
    qint64 mtimeMs = 0, atimeMs = 0;
};

class ExtractRun
{
public:
    ExtractRun(QFileDevice *archive, const QString &targetDirectory, ExtractCallback *callback);
    void run();

private:
    EntryInfo describeEntry(struct archive_entry *entry, int index, bool rawStream) const;
    void listEntries();
    class Source;
    class SequentialSource;
    class ParallelSource;
    void extractWith(Source &source);
    bool tryParallel();

    QString prepareItem(const EntryInfo &info, class DirectoryGuard &guard);
    // The file names of the items that go into each folder.
    void noteItemNames();
    // Once per folder: the private files an earlier run left there while it
    // wrote items of this archive.
    void removeStalePartials(const QString &directory);
    void finishDirectories();
    void checkInside(const QString &directory, const EntryInfo &info);

    // Links this run placed, so that a later link cannot change where an
    // earlier one leads.
    struct PlacedLink
    {
        QString directory; // where it lies, links resolved
        QString target;
        QString itemPath;
        bool present = true;
    };
    // Where relative leads from current (a path with links resolved), through
    // the links on disk and those in pending (path to target); null when the
    // chain of links is too long to follow. Every path looked at is added to
    // visited.
    static QString followLinks(QString current, const QString &relative,
                               const QHash<QString, QString> &pending, QSet<QString> *visited);
    QString physicalDirectoryOf(const EntryInfo &info);
    void checkLink(const EntryInfo &info, const QString &physicalDir);
    void noteLinkVisited(int link, const QSet<QString> &paths);
    void notePlaced(const EntryInfo &info, const QString &physicalDir);
    void progress(quint64 done);
public:
    [[noreturn]] static void fail(const QString &message);
    // Decodes the current entry's data into the open file; calls back with the
    // bytes written so far. Throws SevenZipException.
    static void decodeInto(struct archive *a, const EntryInfo &info, QFile *file,
                           const QString &shownPath, bool checkSize,
                           const std::function<void(qint64)> &onProgress);
    // The same, handing the bytes to write (which throws on failure).
    static void decodeData(struct archive *a, const EntryInfo &info,
                           const std::function<void(const char *, qint64)> &write,
                           bool checkSize, const std::function<void(qint64)> &onProgress);
private:

    QFileDevice *m_device;
    QString m_target;
    QString m_absoluteTarget;
    QString m_canonicalTarget;
    QString m_checkedDirectory;
    ExtractCallback *m_callback;
    QVector<EntryInfo> m_entries;
    QVector<EntryInfo> m_directories;
    QHash<QString, QSet<QString>> m_itemNames;
    QSet<QString> m_cleanedDirectories;
    quint64 m_total = 0;
    quint64 m_done = 0;
    quint64 m_reported = 0;
    bool m_raw = false;
    bool m_decodedToList = false; // libarchive could not list by headers alone

    QString m_physicalTarget;
    QString m_lastRelativeDir;
    QString m_lastPhysicalDir;
    QVector<PlacedLink> m_links;
    QHash<QString, int> m_linkAt;
    QHash<QString, QVector<int>> m_linkDependents;
    PlacedLink m_pendingLink;
    QSet<QString> m_pendingLinkVisited;
};

// What the 7z header says about the solid blocks (folders) and the items in
// them. Empty (no folders, no items) when the header cannot be understood or
// its checksums do not hold.
struct SevenZipFolder
{
    // How the folder's data is coded, as far as the segment decoder cares:
    // LZMA2 alone, LZMA2 followed by the x86 branch filter, or anything else.
    enum Method { Other, Lzma2, Lzma2X86 };
    Method method = Other;
    quint8 lzma2Property = 0; // dictionary size code of the LZMA2 coder
    qint64 packOffset = -1;   // of its packed stream, from the start of the file
    qint64 packSize = 0;
    qint64 unpackSize = 0;    // of the folder's final output
    qint64 lzma2UnpackSize = 0; // of the LZMA2 coder's output
};

struct SevenZipLayout
{
    int folders = 0;
    QVector<int> folderOfItem;     // -1 for items without data
    QVector<qint64> sizeOfItem;
    QVector<qint64> offsetOfItem;  // in its folder's unpacked data
    QVector<bool> hasCrcOfItem;
    QVector<quint32> crcOfItem;
    QVector<SevenZipFolder> folderInfo;
};
SevenZipLayout sevenZipLayout(QIODevice *device);

// Checks the checksum of a 7z archive's start header, which the decoder does
// not. Empty when it holds or when the device holds no 7z archive; otherwise
// what is wrong, for a message. The device position is kept.
QString sevenZipStartHeaderDamage(QIODevice *device);

// How the last extraction on the calling thread went about its work.
struct ExtractStatistics
{
    bool parallel = false;
    int segmentedFolders = 0; // blocks decoded in segments
    int segments = 0;
    int fallbacks = 0;        // segmented blocks decoded again by libarchive
};
ExtractStatistics lastExtractStatistics();

} // namespace Lib7z

#endif // LIB7ZEXTRACT_P_H
