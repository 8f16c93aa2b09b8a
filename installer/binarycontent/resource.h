#ifndef KORVEX_RESOURCE_H
#define KORVEX_RESOURCE_H

#include "foundation/fileio.h"

#include <QByteArray>
#include <QHash>
#include <QIODevice>
#include <QList>
#include <QSharedPointer>
#include <QString>

#include <memory>

QT_BEGIN_NAMESPACE
class QFileDevice;
class QFSFileEngine;
QT_END_NAMESPACE

namespace Korvex {

// A read-only device over one byte range of a file. The resource opens the
// file itself, through the local file system's engine, only while it is
// open; position 0 is the start of the range.
class Resource : public QIODevice
{
    Q_OBJECT
    Q_DISABLE_COPY(Resource)

public:
    // Over the segment of the file; named after the file.
    Resource(const QString &path, const Range &segment, QObject *parent = nullptr);
    // Over the whole file as it is now, with the given name.
    Resource(const QString &path, const QByteArray &name, QObject *parent = nullptr);
    // Over the whole file, named after it.
    explicit Resource(const QString &path, QObject *parent = nullptr);
    ~Resource() override;

    QByteArray name() const { return m_name; }
    void setName(const QByteArray &name) { m_name = name; }

    Range segment() const { return m_segment; }
    void setSegment(const Range &segment) { m_segment = segment; }
    // The file the segment lies in.
    QString filePath() const;

    // Opens the file and the resource for reading; false (with the error
    // string set) when it is already open or the file cannot be opened.
    bool open();

    bool isSequential() const override { return false; }
    bool open(OpenMode mode) override;
    void close() override;
    qint64 size() const override;
    bool seek(qint64 pos) override;

protected:
    qint64 readData(char *data, qint64 maxSize) override;
    qint64 writeData(const char *data, qint64 maxSize) override;

private:
    std::unique_ptr<QFSFileEngine> m_file;
    QByteArray m_name;
    Range m_segment;
};

// Copies input's size() bytes from its current position to output's current
// position, in blocks of 4096 bytes. Throws Korvex::Error.
void copyDeviceToFile(QIODevice *input, QFileDevice *output);

} // namespace Korvex

// A named list of resources, in insertion order. A value: copies share the
// resource objects.
class ResourceCollection
{
public:
    ResourceCollection() = default;
    explicit ResourceCollection(const QByteArray &name) : m_name(name) {}

    QByteArray name() const { return m_name; }
    void setName(const QByteArray &name) { m_name = name; }

    QList<QSharedPointer<Korvex::Resource>> resources() const { return m_resources; }
    // The shared pointers become the resource's only owners.
    void appendResource(const QSharedPointer<Korvex::Resource> &resource);
    // The first resource of that name, or null.
    QSharedPointer<Korvex::Resource> resourceByName(const QByteArray &name) const;

private:
    QByteArray m_name;
    QList<QSharedPointer<Korvex::Resource>> m_resources;
};

// The payload's collections by name.
class ResourceCollectionRegistry
{
public:
    void clear() { m_collections.clear(); }
    // Stores the collection under its name, replacing one of the same name.
    void insert(const ResourceCollection &collection);
    ResourceCollection findCollection(const QByteArray &name) const;
    QList<ResourceCollection> collections() const { return m_collections.values(); }

    // Reads a resource-collections block from the file's current position;
    // offset (the payload's start) is added to every stored range. Throws
    // Korvex::Error when the block is damaged.
    void read(QFileDevice *file, qint64 offset);

private:
    QHash<QByteArray, ResourceCollection> m_collections;
};

#endif // KORVEX_RESOURCE_H
