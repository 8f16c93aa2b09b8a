/*
 * Puts COM-style Read, Seek and Write calls that return an HRESULT on top of a QIODevice. The
 * input side refers to a device it does not own, the output side deletes its device and keeps the
 * text of a failed write until a later write succeeds.
 */
#include "binarycontent/lib7zstreams.h"

namespace Lib7z {

QIODeviceInStream::QIODeviceInStream(QIODevice *device)
    : m_device(device)
{}

HRESULT QIODeviceInStream::Read(void *data, quint32 size, quint32 *processedSize)
{
    if (!m_device)
        return E_FAIL;
    const qint64 count = m_device->read(static_cast<char *>(data), size);
    if (processedSize)
        *processedSize = count < 0 ? 0 : quint32(count);
    return count < 0 ? E_FAIL : S_OK;
}

HRESULT QIODeviceInStream::Seek(qint64 offset, quint32 origin, quint64 *newPosition)
{
    if (!m_device)
        return E_FAIL;
    qint64 position = 0;
    switch (origin) {
    case 0: position = offset; break;
    case 1: position = m_device->pos() + offset; break;
    case 2: position = m_device->size() + offset; break;
    default: return STG_E_INVALIDFUNCTION;
    }
    if (position < 0)
        return E_FAIL;
    // A target past the end is cut back to the size: seeking to 150 in a device of 100 bytes lands
    // on 100.
    position = qMin(position, m_device->size());
    const bool ok = m_device->seek(position);
    if (newPosition)
        *newPosition = quint64(m_device->pos());
    return ok ? S_OK : E_FAIL;
}

QIODeviceSequentialOutStream::QIODeviceSequentialOutStream(QIODevice *device)
    : m_device(device)
{}

QIODeviceSequentialOutStream::~QIODeviceSequentialOutStream()
{
    delete m_device;
}

HRESULT QIODeviceSequentialOutStream::Write(const void *data, quint32 size, quint32 *processedSize)
{
    if (processedSize)
        *processedSize = 0;
    const qint64 written = m_device->write(static_cast<const char *>(data), size);
    if (written == -1) {
        m_errorString = m_device->errorString();
        return E_FAIL;
    }
    // A short write still returns S_OK, so the caller has to compare this count with size.
    if (processedSize)
        *processedSize = quint32(written);
    m_errorString.clear();
    return S_OK;
}

} // namespace Lib7z
