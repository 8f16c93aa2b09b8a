#ifndef LIB7ZEXTRACT_P_H
#define LIB7ZEXTRACT_P_H

#include "binarycontent/lib7z.h"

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
    void finishDirectories();
    void checkInside(const QString &directory, const EntryInfo &info);
    void progress(quint64 done);
public:
    [[noreturn]] static void fail(const QString &message);
    // Decodes the current entry's data into the open file; calls back with the
    // bytes written so far. Throws SevenZipException.
    static void decodeInto(struct archive *a, const EntryInfo &info, QFile *file,
                           const QString &shownPath, bool checkSize,
                           const std::function<void(qint64)> &onProgress);
private:

    QFileDevice *m_device;
    QString m_target;
    QString m_canonicalTarget;
    ExtractCallback *m_callback;
    QVector<EntryInfo> m_entries;
    QVector<EntryInfo> m_directories;
    quint64 m_total = 0;
    quint64 m_done = 0;
    bool m_raw = false;
};

// Which solid block (folder) of a 7z archive holds each item's data (-1 for
// items without data), and the item sizes the header gives. Empty when the
// header cannot be understood.
struct SevenZipLayout
{
    int folders = 0;
    QVector<int> folderOfItem;
    QVector<qint64> sizeOfItem;
};
SevenZipLayout sevenZipLayout(QIODevice *device);

} // namespace Lib7z

#endif // LIB7ZEXTRACT_P_H
