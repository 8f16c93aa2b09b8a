/*
 * Redirects the file access of the process to the server while the remote client is active. The
 * handler makes an engine, sends it the file name and gives it to Qt only if a connection came
 * about. After that nearly every engine call checks the connection again and goes either to the
 * server or to the local m_fileEngine. Flags and enums cross as qint32, reads and writes of file
 * data go in pieces, and a directory listing is fetched whole for the iterator to walk. A counter
 * for each thread switches the redirection off.
 */
#include "remote/remotefileengine.h"

#include "remote/protocol.h"
#include "remote/remoteclient.h"

#include <QPair>
#include <QRegularExpression>

#include <cstring>

namespace Korvex {

namespace {


QString command(const char *name)
{
    return QString::fromLatin1(name);
}

// A counter rather than a flag, so that guards can nest: two of them take it from 0 to 2, and the
// end of the inner one leaves 1, still in effect. Being thread-local, it leaves the routing of
// other threads alone.
thread_local int t_unroutedDepth = 0;

// Names such as "installer://..." and URLs belong to other engines. The
// expression is built once per thread: a shared matcher would have to be
// locked, and the handler is asked from worker threads too.
bool isSchemeName(const QString &fileName)
{
    static thread_local const QRegularExpression expression(
        QStringLiteral("^[a-z0-9]*://.*$"));
    return expression.match(fileName).hasMatch();
}

} // namespace

// -- UnroutedFileAccess -------------------------------------------------------

UnroutedFileAccess::UnroutedFileAccess()
{
    ++t_unroutedDepth;
}

UnroutedFileAccess::~UnroutedFileAccess()
{
    --t_unroutedDepth;
}

bool UnroutedFileAccess::isInEffect()
{
    return t_unroutedDepth > 0;
}

// -- RemoteFileEngineHandler --------------------------------------------------

QAbstractFileEngine *RemoteFileEngineHandler::create(const QString &fileName) const
{
    // This test has to come before an engine is made, because setFileName() below connects to the
    // server and would lead back here. Returning null leaves the name to Qt's other engines.
    if (!RemoteClient::instance()->isActive() || UnroutedFileAccess::isInEffect())
        return nullptr;
    if (isSchemeName(fileName))
        return nullptr;
    // A leading colon marks a Qt resource such as ":/icons/a.png", which is compiled into this
    // process and is no file on disk.
    if (fileName.isEmpty() || fileName.startsWith(QLatin1Char(':')))
        return nullptr;
    auto *engine = new RemoteFileEngine;
    // This first call also makes the connection, so the test after it tells whether the server was
    // reached.
    engine->setFileName(fileName);
    if (engine->isConnectedToServer())
        return engine;
    // No server to be had: Qt falls back to its own engine for this name.
    delete engine;
    return nullptr;
}

// -- RemoteFileEngine ---------------------------------------------------------

RemoteFileEngine::RemoteFileEngine()
    : RemoteObject(QLatin1String(Protocol::KindQAbstractFileEngine))
{
}

RemoteFileEngine::~RemoteFileEngine() = default;

bool RemoteFileEngine::open(QIODevice::OpenMode mode)
{
    // Added before the side is chosen, so that the remote and the local engine are both opened
    // unbuffered.
    mode |= QIODevice::Unbuffered;
    if (connectToServer())
        return callRemoteMethod<bool>(command(Protocol::QAbstractFileEngineOpen), qint32(mode));
    return m_fileEngine.open(mode);
}

bool RemoteFileEngine::close()
{
    if (connectToServer())
        return callRemoteMethod<bool>(command(Protocol::QAbstractFileEngineClose));
    return m_fileEngine.close();
}

bool RemoteFileEngine::flush()
{
    if (connectToServer())
        return callRemoteMethod<bool>(command(Protocol::QAbstractFileEngineFlush));
    return m_fileEngine.flush();
}

bool RemoteFileEngine::syncToDisk()
{
    if (connectToServer())
        return callRemoteMethod<bool>(command(Protocol::QAbstractFileEngineSyncToDisk));
    return m_fileEngine.syncToDisk();
}

qint64 RemoteFileEngine::size() const
{
    if (connectToServer())
        return callRemoteMethod<qint64>(command(Protocol::QAbstractFileEngineSize));
    return m_fileEngine.size();
}

qint64 RemoteFileEngine::pos() const
{
    if (connectToServer())
        return callRemoteMethod<qint64>(command(Protocol::QAbstractFileEnginePos));
    return m_fileEngine.pos();
}

bool RemoteFileEngine::seek(qint64 offset)
{
    if (connectToServer())
        return callRemoteMethod<bool>(command(Protocol::QAbstractFileEngineSeek), qint64(offset));
    return m_fileEngine.seek(offset);
}

bool RemoteFileEngine::isSequential() const
{
    if (connectToServer())
        return callRemoteMethod<bool>(command(Protocol::QAbstractFileEngineIsSequential));
    return m_fileEngine.isSequential();
}

bool RemoteFileEngine::remove()
{
    // The request carries no path: the file meant is the one last given to setFileName(). In the
    // same way copy(), rename() and link() send only the new name.
    if (connectToServer())
        return callRemoteMethod<bool>(command(Protocol::QAbstractFileEngineRemove));
    return m_fileEngine.remove();
}

bool RemoteFileEngine::copy(const QString &newName)
{
    if (connectToServer())
        return callRemoteMethod<bool>(command(Protocol::QAbstractFileEngineCopy), newName);
    return m_fileEngine.copy(newName);
}

bool RemoteFileEngine::rename(const QString &newName)
{
    if (connectToServer())
        return callRemoteMethod<bool>(command(Protocol::QAbstractFileEngineRename), newName);
    return m_fileEngine.rename(newName);
}

bool RemoteFileEngine::renameOverwrite(const QString &newName)
{
    if (connectToServer())
        return callRemoteMethod<bool>(command(Protocol::QAbstractFileEngineRenameOverwrite), newName);
    return m_fileEngine.renameOverwrite(newName);
}

bool RemoteFileEngine::link(const QString &newName)
{
    if (connectToServer())
        return callRemoteMethod<bool>(command(Protocol::QAbstractFileEngineLink), newName);
    return m_fileEngine.link(newName);
}

bool RemoteFileEngine::mkdir(const QString &dirName, bool createParentDirectories) const
{
    if (connectToServer())
        return callRemoteMethod<bool>(command(Protocol::QAbstractFileEngineMkdir), dirName, createParentDirectories);
    return m_fileEngine.mkdir(dirName, createParentDirectories);
}

bool RemoteFileEngine::rmdir(const QString &dirName, bool recurseParentDirectories) const
{
    if (connectToServer())
        return callRemoteMethod<bool>(command(Protocol::QAbstractFileEngineRmdir), dirName, recurseParentDirectories);
    return m_fileEngine.rmdir(dirName, recurseParentDirectories);
}

bool RemoteFileEngine::setSize(qint64 size)
{
    if (connectToServer())
        return callRemoteMethod<bool>(command(Protocol::QAbstractFileEngineSetSize), qint64(size));
    return m_fileEngine.setSize(size);
}

bool RemoteFileEngine::caseSensitive() const
{
    if (connectToServer())
        return callRemoteMethod<bool>(command(Protocol::QAbstractFileEngineCaseSensitive));
    return m_fileEngine.caseSensitive();
}

bool RemoteFileEngine::isRelativePath() const
{
    if (connectToServer())
        return callRemoteMethod<bool>(command(Protocol::QAbstractFileEngineIsRelativePath));
    return m_fileEngine.isRelativePath();
}

QStringList RemoteFileEngine::entryList(QDir::Filters filters,
                                        const QStringList &filterNames) const
{
    if (connectToServer())
        return callRemoteMethod<QStringList>(command(Protocol::QAbstractFileEngineEntryList), qint32(filters), filterNames);
    return m_fileEngine.entryList(filters, filterNames);
}

QAbstractFileEngine::FileFlags RemoteFileEngine::fileFlags(FileFlags type) const
{
    if (connectToServer()) {
        return FileFlags(callRemoteMethod<qint32>(command(Protocol::QAbstractFileEngineFileFlags),
                                                  qint32(type)));
    }
    return m_fileEngine.fileFlags(type);
}

bool RemoteFileEngine::setPermissions(uint perms)
{
    // Qt's permission bits lie within 0x7777, so the conversion to qint32 loses nothing.
    if (connectToServer())
        return callRemoteMethod<bool>(command(Protocol::QAbstractFileEngineSetPermissions), qint32(perms));
    return m_fileEngine.setPermissions(perms);
}

QString RemoteFileEngine::fileName(FileName file) const
{
    if (connectToServer())
        return callRemoteMethod<QString>(command(Protocol::QAbstractFileEngineFileName), qint32(file));
    return m_fileEngine.fileName(file);
}

uint RemoteFileEngine::ownerId(FileOwner owner) const
{
    // The id crosses as a signed number and the cast restores its unsigned value: -2 becomes
    // 4294967294, which Qt uses for an owner id that is not available.
    if (connectToServer())
        return uint(callRemoteMethod<qint32>(command(Protocol::QAbstractFileEngineOwnerId), qint32(owner)));
    return m_fileEngine.ownerId(owner);
}

QString RemoteFileEngine::owner(FileOwner owner) const
{
    if (connectToServer())
        return callRemoteMethod<QString>(command(Protocol::QAbstractFileEngineOwner), qint32(owner));
    return m_fileEngine.owner(owner);
}

QDateTime RemoteFileEngine::fileTime(FileTime time) const
{
    if (connectToServer())
        return callRemoteMethod<QDateTime>(command(Protocol::QAbstractFileEngineFileTime), qint32(time));
    return m_fileEngine.fileTime(time);
}

// Only the name is kept on both sides. An open state or a position reached on the server is not
// carried over to the local engine.
void RemoteFileEngine::setFileName(const QString &file)
{
    if (connectToServer())
        callRemoteMethod(command(Protocol::QAbstractFileEngineSetFileName), file);
    // The fallback always knows the current name.
    m_fileEngine.setFileName(file);
}

int RemoteFileEngine::handle() const
{
    if (connectToServer())
        return callRemoteMethod<qint32>(command(Protocol::QAbstractFileEngineHandle));
    return m_fileEngine.handle();
}

QAbstractFileEngine::Iterator *RemoteFileEngine::beginEntryList(QDir::Filters filters,
                                                                const QStringList &filterNames)
{
    if (connectToServer()) {
        // The whole listing is fetched now, so entries that appear later do not show up in the
        // walk.
        QStringList entries = entryList(filters, filterNames);
        // A null string compares equal to an empty one, so this drops every empty entry: "a", "",
        // "b" becomes "a", "b". An empty name would otherwise be reported as if it were a file.
        entries.removeAll(QString());
        return new RemoteFileEngineIterator(filters, filterNames, entries);
    }
    return m_fileEngine.beginEntryList(filters, filterNames);
}

QAbstractFileEngine::Iterator *RemoteFileEngine::endEntryList()
{
    // The iterator made above finds its own end through hasNext(), so there is no end iterator to
    // give.
    if (connectToServer())
        return nullptr;
    return m_fileEngine.endEntryList();
}

qint64 RemoteFileEngine::read(char *data, qint64 maxlen)
{
    if (!connectToServer())
        return m_fileEngine.read(data, maxlen);
    // A length of zero or less leaves nothing to split, so it goes as a single request.
    if (maxlen <= 0)
        return remoteRead(Protocol::QAbstractFileEngineRead, data, maxlen);
    // One packet carries at most a piece; a larger read goes in pieces, so
    // that the caller still gets all the file has in one call.
    return Protocol::transferInPieces(maxlen, [&](qint64 offset, qint64 length) {
        // Each piece is written at its own offset in the caller's buffer, which must have room for
        // maxlen bytes.
        return remoteRead(Protocol::QAbstractFileEngineRead, data + offset, length);
    });
}

qint64 RemoteFileEngine::readLine(char *data, qint64 maxlen)
{
    // Asked for in one request, unlike read(): after a piece that happened to finish a line, a
    // further piece would run on into the next one.
    if (connectToServer())
        return remoteRead(Protocol::QAbstractFileEngineReadLine, data, maxlen);
    return m_fileEngine.readLine(data, maxlen);
}

qint64 RemoteFileEngine::write(const char *data, qint64 len)
{
    if (!connectToServer())
        return m_fileEngine.write(data, len);
    // A byte array counts its length in an int: large blocks go in pieces.
    return Protocol::transferInPieces(len, [&](qint64 offset, qint64 length) {
        // The byte array points into the caller's buffer without copying it, so the data must stay
        // valid and unchanged until the call returns.
        return callRemoteMethod<qint64>(command(Protocol::QAbstractFileEngineWrite),
                                        QByteArray::fromRawData(data + offset, int(length)));
    });
}

bool RemoteFileEngine::extension(Extension extension, const ExtensionOption *option,
                                 ExtensionReturn *output)
{
    // While connected, Qt takes its generic paths (end of file, line reading).
    if (connectToServer())
        return false;
    return m_fileEngine.extension(extension, option, output);
}

bool RemoteFileEngine::supportsExtension(Extension extension) const
{
    // Has to agree with extension(), or Qt would be told of an extension that the call itself then
    // refuses. Memory mapping is among those refused, since a mapped address has meaning only in
    // the process that made it.
    if (connectToServer())
        return false;
    return m_fileEngine.supportsExtension(extension);
}

// Shared by read() and readLine(). The reply pairs the result number with the bytes themselves:
// (40, 40 bytes) for a maxlen of 100 copies 40 bytes and returns 40.
qint64 RemoteFileEngine::remoteRead(const char *name, char *data, qint64 maxlen)
{
    const auto reply = callRemoteMethod<QPair<qint64, QByteArray>>(command(name), maxlen);
    if (reply.first > 0) {
        // Never more than asked for, nor more than came back.
        const qint64 count = qMin(qMin(reply.first, maxlen), qint64(reply.second.size()));
        // The smallest of the three sizes bounds the copy. With a maxlen of 10, a reported 12 and
        // 8 bytes received, 8 are copied and 8 is returned.
        std::memcpy(data, reply.second.constData(), size_t(count));
        return count;
    }
    // Zero and negative results are passed on as they are, and the caller's buffer stays
    // untouched.
    return reply.first;
}

// -- RemoteFileEngineIterator -------------------------------------------------

RemoteFileEngineIterator::RemoteFileEngineIterator(QDir::Filters filters,
                                                   const QStringList &nameFilters,
                                                   const QStringList &files)
    : QAbstractFileEngineIterator(filters, nameFilters)
    , m_entries(files)
{
}

bool RemoteFileEngineIterator::hasNext() const
{
    // The index starts at -1, before the first entry. With two entries this holds at -1 and 0 and
    // fails at 1; with an empty list it fails at once, as -1 is not less than -1.
    return m_index < m_entries.size() - 1;
}

QString RemoteFileEngineIterator::next()
{
    // At the end the index stays on the last entry, so further calls keep returning a null string.
    if (!hasNext())
        return QString();
    // The step comes first, because currentFilePath() builds its path from currentFileName(),
    // which reads the entry at the index.
    ++m_index;
    return currentFilePath();
}

QString RemoteFileEngineIterator::currentFileName() const
{
    // value() gives an empty string for an index outside the list, so asking before the first
    // next(), at -1, is allowed.
    return m_entries.value(m_index);
}

} // namespace Korvex
