#ifndef KORVEX_REMOTEFILEENGINE_H
#define KORVEX_REMOTEFILEENGINE_H

#include "remote/remoteobject.h"

#include <QStringList>

#include <private/qabstractfileengine_p.h>
#include <private/qfsfileengine_p.h>

namespace Korvex {

// Routes plain local paths to the elevated server while the remote client is
// active, so that the file work of the whole process (operations, archive
// extraction) gets administrator rights without any change in its code.
// Constructing the handler registers it with Qt, destroying it removes it.
class RemoteFileEngineHandler : public QAbstractFileEngineHandler
{
    Q_DISABLE_COPY(RemoteFileEngineHandler)

public:
    RemoteFileEngineHandler() = default;
    QAbstractFileEngine *create(const QString &fileName) const override;
};

// While one lives on a thread, the handler routes none of that thread's file
// names. Connecting a local socket looks up the socket's folder (the
// temporary folder, through QDir); routed, that lookup would make a new
// remote engine that connects again, without end. Whatever connects to the
// server holds one for the time of the connect.
class UnroutedFileAccess
{
    Q_DISABLE_COPY(UnroutedFileAccess)

public:
    UnroutedFileAccess();
    ~UnroutedFileAccess();

    static bool isInEffect();
};

// A file engine whose calls are carried out by a QFSFileEngine in the server;
// without a connection, by a local QFSFileEngine that always knows the
// current file name.
class RemoteFileEngine : public RemoteObject, public QAbstractFileEngine
{
    Q_DISABLE_COPY(RemoteFileEngine)

public:
    RemoteFileEngine();
    ~RemoteFileEngine() override;

    bool open(QIODevice::OpenMode mode) override;
    bool close() override;
    bool flush() override;
    bool syncToDisk() override;
    qint64 size() const override;
    qint64 pos() const override;
    bool seek(qint64 offset) override;
    bool isSequential() const override;
    bool remove() override;
    bool copy(const QString &newName) override;
    bool rename(const QString &newName) override;
    bool renameOverwrite(const QString &newName) override;
    bool link(const QString &newName) override;
    bool mkdir(const QString &dirName, bool createParentDirectories) const override;
    bool rmdir(const QString &dirName, bool recurseParentDirectories) const override;
    bool setSize(qint64 size) override;
    bool caseSensitive() const override;
    bool isRelativePath() const override;
    QStringList entryList(QDir::Filters filters, const QStringList &filterNames) const override;
    FileFlags fileFlags(FileFlags type = FileInfoAll) const override;
    bool setPermissions(uint perms) override;
    QString fileName(FileName file = DefaultName) const override;
    uint ownerId(FileOwner owner) const override;
    QString owner(FileOwner owner) const override;
    QDateTime fileTime(FileTime time) const override;
    void setFileName(const QString &file) override;
    int handle() const override;
    Iterator *beginEntryList(QDir::Filters filters, const QStringList &filterNames) override;
    Iterator *endEntryList() override;
    qint64 read(char *data, qint64 maxlen) override;
    qint64 readLine(char *data, qint64 maxlen) override;
    qint64 write(const char *data, qint64 len) override;
    bool extension(Extension extension, const ExtensionOption *option = nullptr,
                   ExtensionReturn *output = nullptr) override;
    bool supportsExtension(Extension extension) const override;

private:
    qint64 remoteRead(const char *command, char *data, qint64 maxlen);

    QFSFileEngine m_fileEngine;
};

// Walks a directory listing that came back from the server as one list.
class RemoteFileEngineIterator : public QAbstractFileEngineIterator
{
public:
    RemoteFileEngineIterator(QDir::Filters filters, const QStringList &nameFilters,
                             const QStringList &files);

    bool hasNext() const override;
    QString next() override;
    QString currentFileName() const override;

private:
    int m_index = -1;
    QStringList m_entries;
};

} // namespace Korvex

#endif // KORVEX_REMOTEFILEENGINE_H
