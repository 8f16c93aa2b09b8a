/*
 * Presents a byte range of a file as a read-only, random-access device, copies such devices out to
 * files and keeps them in named collections. Resource's own open() opens the file first and the
 * QIODevice layer second; reads then map the device position to a file offset inside the segment.
 * Collections hold shared pointers, so a collection copied out of the registry refers to the same
 * resource objects, with the same open state and position.
 */
#include "binarycontent/resource.h"

#include "foundation/errors.h"

#include <QDir>
#include <QFileDevice>
#include <QFileInfo>

#include <cerrno>

#include <QtCore/private/qfsfileengine_p.h>

namespace Korvex {

namespace {

QByteArray fileNamePart(const QString &path)
{
    return QFileInfo(path).fileName().toUtf8();
}

} // namespace

Resource::Resource(const QString &path, const Range &segment, QObject *parent)
    : QIODevice(parent)
    , m_file(new QFSFileEngine(path))
    , m_name(fileNamePart(path))
    , m_segment(segment)
{
}

// The length is taken once, here: data appended to the file later lies outside the segment, and a
// missing file gives length 0.
Resource::Resource(const QString &path, const QByteArray &name, QObject *parent)
    : QIODevice(parent)
    , m_file(new QFSFileEngine(path))
    , m_name(name)
    , m_segment(Range::fromStartAndLength(0, QFileInfo(path).size()))
{
}

Resource::Resource(const QString &path, QObject *parent)
    : Resource(path, fileNamePart(path), parent)
{
}

Resource::~Resource()
{
    if (isOpen())
        close();
}

QString Resource::filePath() const
{
    return m_file->fileName(QAbstractFileEngine::DefaultName);
}

bool Resource::open()
{
    if (isOpen())
        return false;
    if (!m_file->open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
        setErrorString(m_file->errorString());
        return false;
    }
    if (QIODevice::open(QIODevice::ReadOnly))
        return true;
    // If the device layer fails, the file is closed again, so that the two layers agree and a
    // later open() starts afresh.
    m_file->close();
    // The message shows the name only up to its first NUL byte, if it has one.
    const QByteArray name = m_name.left(int(qstrnlen(m_name.constData(), uint(m_name.size()))));
    setErrorString(tr("Cannot open resource %1 for reading.").arg(QString::fromUtf8(name)));
    return false;
}

bool Resource::open(OpenMode mode)
{
    return QIODevice::open(mode);
}

void Resource::close()
{
    m_file->close();
    QIODevice::close();
}

qint64 Resource::size() const
{
    return m_segment.length();
}

bool Resource::seek(qint64 pos)
{
    return QIODevice::seek(pos);
}

// Clips the request to the segment. With a segment that starts at 100 and is 10 bytes long,
// position 8 and maxSize 4096, it reads 2 bytes from file offset 108. At or past the end it
// returns 0 without touching the file.
qint64 Resource::readData(char *data, qint64 maxSize)
{
    const qint64 max = qMin(maxSize, m_segment.length() - pos());
    if (max <= 0)
        return 0;
    const qint64 enginePos = m_file->pos();
    if (!m_file->seek(m_segment.start() + pos())) {
        setErrorString(m_file->errorString());
        return -1;
    }
    const qint64 result = m_file->read(data, max);
    if (result < 0)
        setErrorString(m_file->errorString());
    m_file->seek(enginePos);
    return result;
}

qint64 Resource::writeData(const char *data, qint64 maxSize)
{
    Q_UNUSED(data)
    Q_UNUSED(maxSize)
    return -1;
}

namespace {

// The system's reason, then the file it concerns: "No space left on device
// (/opt/x/y.bin)" tells a user what to free and where. When the disk took
// part of a buffered block, the file's own error text is only "Unknown
// error"; the system's error number of the failed write still says why.
[[noreturn]] void throwWriteFailed(QFileDevice *output, qint64 done, int systemError)
{
    const QString reason = systemError != 0 ? qt_error_string(systemError)
                                            : output->errorString();
    throw Error(Resource::tr("Write failed after %1 bytes: %2")
                    .arg(QString::number(done),
                         QStringLiteral("%1 (%2)").arg(reason,
                             QDir::toNativeSeparators(output->fileName()))));
}

} // namespace

void copyDeviceToFile(QIODevice *input, QFileDevice *output)
{
    const qint64 size = input->size();
    qint64 remaining = size;
    char buffer[4096];
    while (remaining > 0) {
        const qint64 chunk = qMin<qint64>(remaining, sizeof(buffer));
        // A short read counts as a failure, so an input that delivers less than its size() throws
        // instead of leaving a truncated copy unnoticed.
        if (input->read(buffer, chunk) != chunk) {
            throw Error(Resource::tr("Read failed after %1 bytes: %2")
                            .arg(QString::number(size - remaining), input->errorString()));
        }
        // Cleared first, so that an error number left by an earlier call is not blamed for this
        // block.
        errno = 0;
        if (output->write(buffer, chunk) != chunk)
            throwWriteFailed(output, size - remaining, errno);
        remaining -= chunk;
    }
    // A buffered file takes the last blocks without touching the disk; a
    // full disk shows only when they go out, which the caller's close()
    // would not report.
    errno = 0;
    if (size > 0 && !output->flush())
        throwWriteFailed(output, size, errno);
}

} // namespace Korvex

void ResourceCollection::appendResource(const QSharedPointer<Korvex::Resource> &resource)
{
    if (!resource)
        return;
    // A QObject parent would delete the resource as well, behind the back of the shared pointers.
    resource->setParent(nullptr);
    m_resources.append(resource);
}

QSharedPointer<Korvex::Resource> ResourceCollection::resourceByName(const QByteArray &name) const
{
    for (const QSharedPointer<Korvex::Resource> &resource : m_resources) {
        if (resource->name() == name)
            return resource;
    }
    return {};
}

void ResourceCollectionRegistry::insert(const ResourceCollection &collection)
{
    m_collections.insert(collection.name(), collection);
}

ResourceCollection ResourceCollectionRegistry::findCollection(const QByteArray &name) const
{
    // An unknown name gives a default-constructed collection, with no name and no resources.
    return m_collections.value(name);
}
