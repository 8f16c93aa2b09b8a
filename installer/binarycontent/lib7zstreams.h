#ifndef LIB7ZSTREAMS_H
#define LIB7ZSTREAMS_H

#include "binarycontent/lib7z.h"

#include <QIODevice>
#include <QPointer>

namespace Lib7z {

// Seekable input over a device the adapter does not own. The device may go
// away: every call then fails with E_FAIL.
class QIODeviceInStream : public RefCounted
{
public:
    explicit QIODeviceInStream(QIODevice *device);

    HRESULT Read(void *data, quint32 size, quint32 *processedSize);
    // origin 0: from the start, 1: from the current position, 2: from the end.
    HRESULT Seek(qint64 offset, quint32 origin, quint64 *newPosition);

    QIODevice *device() const { return m_device.data(); }

private:
    QPointer<QIODevice> m_device;
};

// Sequential output into a device the adapter owns; destroying the adapter
// deletes (and so closes) the device.
class QIODeviceSequentialOutStream : public RefCounted
{
public:
    explicit QIODeviceSequentialOutStream(QIODevice *device);
    ~QIODeviceSequentialOutStream() override;

    HRESULT Write(const void *data, quint32 size, quint32 *processedSize);

    QIODevice *device() const { return m_device; }
    QString errorString() const { return m_errorString; }

private:
    QIODevice *m_device;
    QString m_errorString;
};

} // namespace Lib7z

#endif // LIB7ZSTREAMS_H
