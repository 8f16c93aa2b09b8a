#ifndef LIB7Z_P_H
#define LIB7Z_P_H

#include "binarycontent/lib7z.h"
#include "binarycontent/lib7zstreams.h"

#include <QByteArray>
#include <QCoreApplication>

#include <archive.h>
#include <archive_entry.h>

namespace Lib7z {

// Adapts an input stream to libarchive's client callbacks.
struct ReaderSource
{
    explicit ReaderSource(QIODevice *device, int bufferSize = 1 << 20)
        : buffer(bufferSize, Qt::Uninitialized)
    {
        stream = new QIODeviceInStream(device);
        stream->AddRef();
    }
    ~ReaderSource() { stream->Release(); }
    ReaderSource(const ReaderSource &) = delete;
    ReaderSource &operator=(const ReaderSource &) = delete;

    QIODeviceInStream *stream;
    QByteArray buffer;
};

// A read handle limited to the formats the installer accepts. Closes itself.
class Reader
{
public:
    explicit Reader(QIODevice *device, int bufferSize = 1 << 20);
    ~Reader();
    Reader(const Reader &) = delete;
    Reader &operator=(const Reader &) = delete;

    // Opens the archive from the device's start; false when it is not an
    // archive at all.
    bool open();
    struct archive *handle() const { return m_archive; }
    // True when the opened data is one of the accepted formats (to be asked
    // after the first header was read).
    bool isAcceptedFormat() const;
    bool isRawStream() const;
    QString errorString() const;

private:
    ReaderSource m_source;
    struct archive *m_archive = nullptr;
};

bool has7zSignature(QIODevice *device);

} // namespace Lib7z

#endif // LIB7Z_P_H
