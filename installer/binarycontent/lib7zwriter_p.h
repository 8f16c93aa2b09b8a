#ifndef LIB7ZWRITER_P_H
#define LIB7ZWRITER_P_H

#include <QByteArray>
#include <QScopedPointer>
#include <QString>

QT_BEGIN_NAMESPACE
class QIODevice;
QT_END_NAMESPACE

namespace Lib7z {

// One entry of an archive being written.
struct WriterItem
{
    QString name;           // '/' separated
    bool directory = false;
    quint32 attributes = 0; // Windows attributes, Unix mode in the high 16 bits
    bool hasMtime = false, hasAtime = false, hasCtime = false;
    quint64 mtime = 0, atime = 0, ctime = 0; // 100 ns since 1601 (FILETIME)
};

// Writes a 7z archive into a device: all file data in one solid block,
// LZMA2 coded (Copy at level 0) in blocks of four dictionaries that are
// encoded side by side and joined with a dictionary reset at each, so that
// readers can decode them side by side too. The header is written last and
// the signature header is rewritten at the device's start.
class SevenZipWriter
{
public:
    // The device is open for writing and positioned at 0. sizeHint is the
    // expected amount of data (0 when unknown); it only lowers the dictionary.
    SevenZipWriter(QIODevice *device, int level, quint64 sizeHint = 0);
    ~SevenZipWriter();
    SevenZipWriter(const SevenZipWriter &) = delete;
    SevenZipWriter &operator=(const SevenZipWriter &) = delete;

    // Every call returns false on failure; errorString() says why.
    bool addItem(const WriterItem &item);
    bool write(const char *data, qint64 size); // data of the last item added
    bool finish();
    QString errorString() const;

    // Time conversion for WriterItem.
    static quint64 fileTime(qint64 secondsSinceEpoch, qint64 nanoseconds);

private:
    class Private;
    QScopedPointer<Private> d;
};

} // namespace Lib7z

#endif // LIB7ZWRITER_P_H
