/*
 * Builds a small binary format on top of raw device calls. Integers pass through readExactly and
 * writeExactly, and ranges, byte arrays and strings are put together from those integers, so short
 * transfers and device errors become an Error in those two loops. The functions share no state but
 * the device position: values have to be read back in the order in which they were written.
 */
#include "foundation/fileio.h"

#include "foundation/errors.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileDevice>
#include <QtEndian>

#include <climits>

namespace Korvex {

namespace {

QString tr(const char *text)
{
    return QCoreApplication::translate("Korvex", text);
}

void openFile(QFileDevice *device, QIODevice::OpenMode mode, const char *message)
{
    if (!device->open(mode)) {
        // Both values go into one arg() call, so a "%2" inside the file name is not taken for a
        // placeholder.
        throw Error(tr(message).arg(QDir::toNativeSeparators(device->fileName()),
                                    device->errorString()));
    }
}

} // namespace

qint64 readExactly(QFileDevice *device, char *buffer, qint64 count)
{
    // A device already at its end reads as "nothing there": the fixed-width
    // readers then hand back their zeroed defaults.
    if (device->atEnd())
        return 0;
    // A zero or negative count is handed back as it came, with the buffer untouched.
    if (count <= 0)
        return count;

    qint64 done = 0;
    while (done < count) {
        const qint64 n = device->read(buffer + done, count - done);
        // One read may deliver less than asked, hence the loop; a read of 0 bytes has to fail or
        // the loop would never end. With 3 bytes left of a wanted 8, the first pass gets 3 and the
        // second throws, reporting 3.
        if (n < 0 || (n == 0 && done < count)) {
            throw Error(tr("Read failed after %1 bytes: %2")
                            .arg(QString::number(done), device->errorString()));
        }
        done += n;
    }
    return count;
}

qint64 writeExactly(QFileDevice *device, const char *buffer, qint64 count)
{
    qint64 done = 0;
    while (done < count) {
        const qint64 n = device->write(buffer + done, count - done);
        // Zero bytes written counts as a failure too, since the loop would otherwise spin without
        // progress.
        if (n <= 0) {
            throw Error(tr("Write failed after %1 bytes: %2")
                            .arg(QString::number(done), device->errorString()));
        }
        done += n;
    }
    return count;
}

qint64 copyBytes(QFileDevice *in, QFileDevice *out, qint64 count)
{
    char buffer[4096];
    qint64 remaining = count;
    while (remaining > 0) {
        // 10000 bytes travel as blocks of 4096, 4096 and 1808.
        const qint64 block = qMin<qint64>(sizeof(buffer), remaining);
        try {
            readExactly(in, buffer, block);
            writeExactly(out, buffer, block);
        } catch (const Error &error) {
            throw Error(tr("Copy failed: %1").arg(error.message()));
        }
        remaining -= block;
    }
    return remaining > 0 ? remaining : 0;
}

qint64 copyDeviceBytes(QFileDevice *out, QFileDevice *in, qint64 count)
{
    return copyBytes(in, out, count);
}

void openFileForReading(QFileDevice *device)
{
    openFile(device, QIODevice::ReadOnly, "Cannot open file \"%1\" for reading: %2");
}

void openFileForWriting(QFileDevice *device)
{
    openFile(device, QIODevice::WriteOnly | QIODevice::Truncate,
             "Cannot open file \"%1\" for writing: %2");
}

void openFileForAppending(QFileDevice *device)
{
    openFile(device, QIODevice::WriteOnly | QIODevice::Append,
             "Cannot open file \"%1\" for writing: %2");
}

qint64 readInt64(QFileDevice *device)
{
    uchar bytes[8] = {};
    readExactly(device, reinterpret_cast<char *>(bytes), sizeof(bytes));
    return qFromLittleEndian<qint64>(bytes);
}

Range readRange(QFileDevice *device)
{
    // Two statements, because the evaluation order of function arguments is unspecified and start
    // is stored first.
    const qint64 start = readInt64(device);
    const qint64 length = readInt64(device);
    return Range::fromStartAndLength(start, length);
}

QByteArray readByteArray(QFileDevice *device)
{
    const qint64 length = readInt64(device);
    // The length comes from the file: check it before allocating, so a
    // damaged file gives an error instead of a wrong result or an
    // allocation of gigabytes.
    const qint64 available = device->isSequential() ? qint64(INT_MAX)
                                                    : device->size() - device->pos();
    if (length < 0 || length > INT_MAX || length > available) {
        // The reported position is that of the length field, so the 8 bytes just read are taken
        // off again.
        throw Error(tr("Invalid byte count %1 at position %2: only %3 bytes remain.")
                        .arg(QString::number(length), QString::number(device->pos() - 8),
                             QString::number(qMax<qint64>(0, available))));
    }
    QByteArray data(int(length), '\0');
    readExactly(device, data.data(), length);
    return data;
}

QString readString(QFileDevice *device)
{
    // The full stored count is consumed even when the text ends earlier, which leaves the device
    // at the next field.
    const QByteArray data = readByteArray(device);
    // Text ends at an embedded zero byte, as it always has for these files.
    return QString::fromUtf8(data.constData(), int(qstrnlen(data.constData(), uint(data.size()))));
}

void writeInt64(QFileDevice *device, qint64 value)
{
    uchar bytes[8];
    qToLittleEndian<qint64>(value, bytes);
    writeExactly(device, reinterpret_cast<const char *>(bytes), sizeof(bytes));
}

void writeRange(QFileDevice *device, const Range &range)
{
    writeInt64(device, range.start());
    writeInt64(device, range.length());
}

void writeByteArray(QFileDevice *device, const QByteArray &data)
{
    // The count is in bytes, so for writeString it is the UTF-8 size: "é" is stored with a count
    // of 2.
    writeInt64(device, data.size());
    writeExactly(device, data.constData(), data.size());
}

void writeString(QFileDevice *device, const QString &text)
{
    writeByteArray(device, text.toUtf8());
}

} // namespace Korvex
