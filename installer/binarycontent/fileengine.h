#ifndef KORVEX_FILEENGINE_H
#define KORVEX_FILEENGINE_H

#include "binarycontent/resource.h"

#include <QHash>
#include <QStringList>

#include <private/qabstractfileengine_p.h>

namespace Korvex {

using ResourceCollectionMap = QHash<QByteArray, ResourceCollection>;

// Serves "installer://<collection>/<resource>" paths from the registered
// payload collections, read-only, to QFile, QFileInfo, QDir and QDirIterator.
class BinaryFormatEngineHandler : public QAbstractFileEngineHandler
{
    Q_DISABLE_COPY(BinaryFormatEngineHandler)

public:
    static BinaryFormatEngineHandler *instance();
    ~BinaryFormatEngineHandler() override;

    QAbstractFileEngine *create(const QString &fileName) const override;

    void registerCollections(const QList<ResourceCollection> &collections);
    // Makes a local file reachable under an "installer://" path.
    void registerFile(const QString &fileName, const QString &filePath);
    void clear();
    // The local file and the stretch of it that an "installer://" path is
    // read from, for readers that need a handle of their own; false when the
    // path names no resource.
    bool locate(const QString &fileName, QString *filePath, Range *segment) const;

private:
    BinaryFormatEngineHandler() = default;
    ResourceCollectionMap m_collections;
};

class BinaryFormatEngine : public QAbstractFileEngine
{
    Q_DISABLE_COPY(BinaryFormatEngine)

public:
    BinaryFormatEngine(const ResourceCollectionMap &collections, const QString &fileName);
    ~BinaryFormatEngine() override;

    bool open(QIODevice::OpenMode mode) override;
    bool close() override;
    qint64 size() const override;
    qint64 pos() const override;
    bool seek(qint64 offset) override;
    bool copy(const QString &newName) override;
    QStringList entryList(QDir::Filters filters, const QStringList &filterNames) const override;
    FileFlags fileFlags(FileFlags type = FileInfoAll) const override;
    QString fileName(FileName file = DefaultName) const override;
    void setFileName(const QString &fileName) override;
    Iterator *beginEntryList(QDir::Filters filters, const QStringList &filterNames) override;
    qint64 read(char *data, qint64 maxlen) override;
    qint64 write(const char *data, qint64 len) override;

    uint ownerId(FileOwner) const override { return 0; }
    Iterator *endEntryList() override { return nullptr; }

private:
    QString m_fileName;
    ResourceCollection m_collection;
    QSharedPointer<Resource> m_resource;
    ResourceCollectionMap m_collections;
};

} // namespace Korvex

class StringListIterator : public QAbstractFileEngineIterator
{
public:
    StringListIterator(const QStringList &entries, QDir::Filters filters,
                       const QStringList &nameFilters);
    ~StringListIterator() override;

    QString next() override;
    bool hasNext() const override;
    QString currentFileName() const override;

private:
    QStringList m_entries;
    int m_index = -1;
};

#endif // KORVEX_FILEENGINE_H
