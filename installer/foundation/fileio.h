#ifndef KORVEX_FILEIO_H
#define KORVEX_FILEIO_H

#include <QByteArray>
#include <QString>
#include <QtGlobal>

QT_BEGIN_NAMESPACE
class QFileDevice;
QT_END_NAMESPACE

// A byte range of a file: held as start and end (end exclusive), stored in
// files as start and length.
class Range
{
public:
    Range() = default;

    static Range fromStartAndEnd(qint64 start, qint64 end) { return Range(start, end); }
    // Stored ranges come from files: the arithmetic wraps instead of
    // overflowing, so length() always gives back the stored length and a
    // reader can check it.
    static Range fromStartAndLength(qint64 start, qint64 length)
    {
        return Range(start, qint64(quint64(start) + quint64(length)));
    }

    qint64 start() const { return m_start; }
    qint64 end() const { return m_end; }
    qint64 length() const { return qint64(quint64(m_end) - quint64(m_start)); }

    // The same range shifted by offset (both start and end move).
    Range moved(qint64 offset) const { return Range(m_start + offset, m_end + offset); }

    bool operator==(const Range &other) const { return m_start == other.m_start && m_end == other.m_end; }
    bool operator!=(const Range &other) const { return !(*this == other); }

private:
    Range(qint64 start, qint64 end) : m_start(start), m_end(end) {}

    qint64 m_start = 0;
    qint64 m_end = 0;
};

namespace Korvex {

// Blocking I/O on file devices. These never return short counts: a read or
// write that cannot be completed throws Korvex::Error.
qint64 readExactly(QFileDevice *device, char *buffer, qint64 count);
qint64 writeExactly(QFileDevice *device, const char *buffer, qint64 count);
qint64 copyBytes(QFileDevice *in, QFileDevice *out, qint64 count);
// copyBytes with the destination first, the order the payload writer uses.
qint64 copyDeviceBytes(QFileDevice *out, QFileDevice *in, qint64 count);

void openFileForReading(QFileDevice *device);
void openFileForWriting(QFileDevice *device);
void openFileForAppending(QFileDevice *device);

// Fixed-width encoding of the payload and tool data files: signed 64-bit
// little-endian integers, ranges as start and length, byte arrays and UTF-8
// strings behind a 64-bit byte count.
qint64 readInt64(QFileDevice *device);
Range readRange(QFileDevice *device);
QByteArray readByteArray(QFileDevice *device);
QString readString(QFileDevice *device);

void writeInt64(QFileDevice *device, qint64 value);
void writeRange(QFileDevice *device, const Range &range);
void writeByteArray(QFileDevice *device, const QByteArray &data);
void writeString(QFileDevice *device, const QString &text);

} // namespace Korvex

#endif // KORVEX_FILEIO_H
