#ifndef LIB7ZEXTRACT_P_H
#define LIB7ZEXTRACT_P_H

#include "lib7z.h"

#include <QString>
#include <QVector>

QT_BEGIN_NAMESPACE
class QFileDevice;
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
    void extractSequential();
    void extractParallel(const QVector<int> &blockStarts);

    // Directory creation, hooks and link checks for one item; returns the
    // absolute target path. For a file it is called right before its bytes are
    // placed.
    QString prepareItem(const EntryInfo &info, class DirectoryGuard &guard);
    void finishDirectories();
    void checkInside(const QString &directory, const EntryInfo &info);
    void progress(quint64 done);
    [[noreturn]] void fail(const QString &message);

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

// Where the solid blocks of a 7z archive start, as entry indices (the first
// is 0). Empty when the header cannot be understood.
QVector<int> sevenZipBlockStarts(QFileDevice *device);

} // namespace Lib7z

#endif // LIB7ZEXTRACT_P_H
