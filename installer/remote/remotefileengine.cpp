#include "remotefileengine.h"

#include <QRegularExpression>

namespace Korvex {

namespace {

bool remoteClientActive()
{
    return false;
}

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

// -- RemoteFileEngineHandler --------------------------------------------------

QAbstractFileEngine *RemoteFileEngineHandler::create(const QString &fileName) const
{
    if (!remoteClientActive())
        return nullptr;
    if (isSchemeName(fileName))
        return nullptr;
    if (fileName.isEmpty() || fileName.startsWith(QLatin1Char(':')))
        return nullptr;
    return nullptr;
}

// -- RemoteFileEngine ---------------------------------------------------------

RemoteFileEngine::RemoteFileEngine() = default;

RemoteFileEngine::~RemoteFileEngine() = default;

bool RemoteFileEngine::open(QIODevice::OpenMode mode)
{
    mode |= QIODevice::Unbuffered;
    return m_fileEngine.open(mode);
}

bool RemoteFileEngine::close()
{
    return m_fileEngine.close();
}

bool RemoteFileEngine::flush()
{
    return m_fileEngine.flush();
}

bool RemoteFileEngine::syncToDisk()
{
    return m_fileEngine.syncToDisk();
}

qint64 RemoteFileEngine::size() const
{
    return m_fileEngine.size();
}

qint64 RemoteFileEngine::pos() const
{
    return m_fileEngine.pos();
}

bool RemoteFileEngine::seek(qint64 offset)
{
    return m_fileEngine.seek(offset);
}

bool RemoteFileEngine::isSequential() const
{
    return m_fileEngine.isSequential();
}

bool RemoteFileEngine::remove()
{
    return m_fileEngine.remove();
}

bool RemoteFileEngine::copy(const QString &newName)
{
    return m_fileEngine.copy(newName);
}

bool RemoteFileEngine::rename(const QString &newName)
{
    return m_fileEngine.rename(newName);
}

bool RemoteFileEngine::renameOverwrite(const QString &newName)
{
    return m_fileEngine.renameOverwrite(newName);
}

bool RemoteFileEngine::link(const QString &newName)
{
    return m_fileEngine.link(newName);
}

bool RemoteFileEngine::mkdir(const QString &dirName, bool createParentDirectories) const
{
    return m_fileEngine.mkdir(dirName, createParentDirectories);
}

bool RemoteFileEngine::rmdir(const QString &dirName, bool recurseParentDirectories) const
{
    return m_fileEngine.rmdir(dirName, recurseParentDirectories);
}

bool RemoteFileEngine::setSize(qint64 size)
{
    return m_fileEngine.setSize(size);
}

bool RemoteFileEngine::caseSensitive() const
{
    return m_fileEngine.caseSensitive();
}

bool RemoteFileEngine::isRelativePath() const
{
    return m_fileEngine.isRelativePath();
}

QStringList RemoteFileEngine::entryList(QDir::Filters filters,
                                        const QStringList &filterNames) const
{
    return m_fileEngine.entryList(filters, filterNames);
}

QAbstractFileEngine::FileFlags RemoteFileEngine::fileFlags(FileFlags type) const
{
    return m_fileEngine.fileFlags(type);
}

bool RemoteFileEngine::setPermissions(uint perms)
{
    return m_fileEngine.setPermissions(perms);
}

QString RemoteFileEngine::fileName(FileName file) const
{
    return m_fileEngine.fileName(file);
}

uint RemoteFileEngine::ownerId(FileOwner owner) const
{
    return m_fileEngine.ownerId(owner);
}

QString RemoteFileEngine::owner(FileOwner owner) const
{
    return m_fileEngine.owner(owner);
}

QDateTime RemoteFileEngine::fileTime(FileTime time) const
{
    return m_fileEngine.fileTime(time);
}

void RemoteFileEngine::setFileName(const QString &file)
{
    m_fileEngine.setFileName(file);
}

int RemoteFileEngine::handle() const
{
    return m_fileEngine.handle();
}

QAbstractFileEngine::Iterator *RemoteFileEngine::beginEntryList(QDir::Filters filters,
                                                                const QStringList &filterNames)
{
    return m_fileEngine.beginEntryList(filters, filterNames);
}

QAbstractFileEngine::Iterator *RemoteFileEngine::endEntryList()
{
    return m_fileEngine.endEntryList();
}

qint64 RemoteFileEngine::read(char *data, qint64 maxlen)
{
    return m_fileEngine.read(data, maxlen);
}

qint64 RemoteFileEngine::readLine(char *data, qint64 maxlen)
{
    return m_fileEngine.readLine(data, maxlen);
}

qint64 RemoteFileEngine::write(const char *data, qint64 len)
{
    return m_fileEngine.write(data, len);
}

bool RemoteFileEngine::extension(Extension extension, const ExtensionOption *option,
                                 ExtensionReturn *output)
{
    return m_fileEngine.extension(extension, option, output);
}

bool RemoteFileEngine::supportsExtension(Extension extension) const
{
    return m_fileEngine.supportsExtension(extension);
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
    return m_index < m_entries.size() - 1;
}

QString RemoteFileEngineIterator::next()
{
    if (!hasNext())
        return QString();
    ++m_index;
    return currentFilePath();
}

QString RemoteFileEngineIterator::currentFileName() const
{
    return m_entries.value(m_index);
}

} // namespace Korvex
