#include "core/fileutils.h"

#include <QByteArray>
#include <QFile>
#include <QFileInfo>

#include <openssl/evp.h>

#include <QDebug>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

bool writeFileThrough(const QString &path, const QString &temporaryPath, const char *data, qint64 size,
                      QString *reason, bool synced)
{
    QFile file(temporaryPath);
    // The failed call's error number says why; a write the disk took only
    // part of leaves the file's own text at "Unknown error".
    const auto failed = [&] {
        const int error = errno;
        *reason = error != 0 ? qt_error_string(error) : file.errorString();
        file.remove();
        return false;
    };
    errno = 0;
    if (!openNewFile(file, temporaryPath, QIODevice::WriteOnly | QIODevice::Unbuffered))
        return failed();
    for (qint64 done = 0; done < size;) {
        errno = 0;
        const qint64 written = file.write(data + done, qMin<qint64>(size - done, 1 << 20));
        if (written <= 0)
            return failed();
        done += written;
    }
    errno = 0;
    if (!file.flush() || (synced && !syncFile(file.handle())))
        return failed();
    file.close();
    errno = 0;
    if (!replaceFile(temporaryPath, path))
        return failed();
    return true;
}

bool writeFileThrough(const QString &path, const QByteArray &data, QString *reason)
{
    return writeFileThrough(path, path + QStringLiteral(".tmp"), data.constData(), data.size(), reason);
}

bool openNewFile(QFile &file, const QString &path, QIODevice::OpenMode mode)
{
    const QByteArray name = QFile::encodeName(path);
    struct stat status;
    if (::lstat(name.constData(), &status) == 0) {
        if (S_ISDIR(status.st_mode)) {
            errno = EISDIR;
            return false;
        }
        if (::unlink(name.constData()) != 0 && errno != ENOENT)
            return false;
    } else if (errno != ENOENT) {
        return false;
    }
    // NewOnly creates with O_EXCL, which follows no link, not even one that
    // leads nowhere, and fails at a FIFO rather than waiting on it. The file
    // keeps its name for the caller's rename or removal.
    file.setFileName(path);
    errno = 0;
    if (file.open((mode & ~QIODevice::Truncate) | QIODevice::NewOnly))
        return true;
    if (errno == 0)
        errno = EIO;
    return false;
}

bool copyFileThrough(const QString &source, const QString &path, const QString &temporaryPath, QString *reason)
{
    QFile input(source);
    QFile output(temporaryPath);
    const auto failed = [&](const QFile &file) {
        const int error = errno;
        *reason = QStringLiteral("%1: %2").arg(file.fileName(), error != 0 ? qt_error_string(error) : file.errorString());
        output.remove();
        return false;
    };
    if (!openRegularFile(input, source, QIODevice::ReadOnly | QIODevice::Unbuffered))
        return failed(input);
    errno = 0;
    if (!openNewFile(output, temporaryPath, QIODevice::WriteOnly | QIODevice::Unbuffered))
        return failed(output);
    constexpr qint64 piece = 1 << 20;
    QByteArray buffer(int(piece), Qt::Uninitialized);
    qint64 copied = 0;
    for (;;) {
        errno = 0;
        const qint64 read = input.read(buffer.data(), piece);
        if (read < 0)
            return failed(input);
        if (read == 0)
            break;
        errno = 0;
        if (output.write(buffer.constData(), read) != read)
            return failed(output);
        copied += read;
    }
    // The source changed while it was read: the copy is not the file.
    if (copied != input.size() || output.size() != copied) {
        errno = EIO;
        return failed(output);
    }
    output.setPermissions(input.permissions());
    output.close();
    errno = 0;
    if (!renameNew(temporaryPath, path))
        return failed(output);
    return true;
}

bool renameNew(const QString &from, const QString &to)
{
    const QByteArray source = QFile::encodeName(from);
    const QByteArray target = QFile::encodeName(to);
    if (::renameat2(AT_FDCWD, source.constData(), AT_FDCWD, target.constData(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL)
        return false;
    // A file system without the flag: the check and the rename are two
    // steps there.
    struct stat status;
    if (::lstat(target.constData(), &status) == 0) {
        errno = EEXIST;
        return false;
    }
    return std::rename(source.constData(), target.constData()) == 0;
}

bool renameOverLink(const QString &from, const QString &to)
{
    struct stat status;
    if (::lstat(QFile::encodeName(to).constData(), &status) == 0 && S_ISLNK(status.st_mode))
        return replaceFile(from, to);
    return renameNew(from, to);
}

bool syncFile(int handle)
{
    return ::fdatasync(handle) == 0;
}

namespace {

// Opens path read-only for one sync call; false with errno set when either
// fails.
bool syncThrough(const QString &path, int flags, int (*sync)(int))
{
    const int handle = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | flags);
    if (handle < 0)
        return false;
    const bool synced = sync(handle) == 0;
    const int error = errno;
    ::close(handle);
    errno = error;
    return synced;
}

} // namespace

bool syncFolder(const QString &folder)
{
    return syncThrough(folder, O_DIRECTORY, ::fsync);
}

bool syncFileSystem(const QString &path)
{
    return syncThrough(path, 0, ::syncfs);
}

bool replaceFile(const QString &temporaryPath, const QString &path)
{
    // One rename(2) over the old file: removing it first would leave path
    // missing for a moment, and for good when the rename then failed.
    return std::rename(QFile::encodeName(temporaryPath).constData(), QFile::encodeName(path).constData()) == 0;
}

bool createFoldersForFile(const QString &path)
{
    return QDir().mkpath(QFileInfo(path).path());
}

bool isPlainName(const QString &name)
{
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return false;
    for (const QChar c : name) {
        if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c == QLatin1Char(':') || c.unicode() < 0x20
            || c.unicode() == 0x7f)
            return false;
    }
    return true;
}

bool isFolderWriteable(const QString &folder)
{
    // Plain concatenation: callers pass the folder as they keep it.
    const QString testPath = folder + QLatin1String("/createtest.txt");
    QFile testFile(testPath);
    // Made anew: a link left at the name is removed, never followed. The
    // folder itself must exist, so a missing one fails here without
    // anything being created.
    if (!openNewFile(testFile, testPath))
        return false;
    testFile.close();
    testFile.remove();
    return true;
}

void scanFolder(QFileInfoList &files, QDir folder)
{
    folder.setSorting(QDir::Unsorted);
    files.append(folder.entryInfoList(QDir::Files));
    const QFileInfoList subFolders = folder.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QFileInfo &sub : subFolders) {
        if (sub.isSymLink())
            continue;
        scanFolder(files, QDir(sub.absoluteFilePath()));
    }
}

bool openRegularFile(QFile &file, const QString &path, QIODevice::OpenMode mode)
{
    // Non-blocking so that opening a FIFO returns at once; a regular file
    // ignores the flag, which is cleared again all the same.
    errno = 0;
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat status;
    const bool regular = ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
    if (!regular) {
        const int error = errno != 0 ? errno : EINVAL;
        ::close(fd);
        errno = error;
        return false;
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0)
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    file.setFileName(path);
    if (!file.open(fd, mode | QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        errno = EIO;
        return false;
    }
    return true;
}

namespace {
// Each folder of folders below base in turn, with the path up to it.
template<typename Step>
bool walkFolders(const QString &base, const QString &folders, Step step)
{
    QString path = base;
    for (const QString &name : folders.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        path += QLatin1Char('/') + name;
        if (!step(path))
            return false;
    }
    return true;
}
} // namespace

bool isRealFolderBelow(const QString &base, const QString &folders)
{
    return walkFolders(base, folders, [](const QString &path) {
        struct stat status;
        if (::lstat(QFile::encodeName(path).constData(), &status) != 0)
            return errno == ENOENT;
        return S_ISDIR(status.st_mode);
    });
}

bool makeRealFoldersBelow(const QString &base, const QString &folders, QString *reason)
{
    return walkFolders(base, folders, [reason](const QString &path) {
        const QByteArray name = QFile::encodeName(path);
        struct stat status;
        if (::lstat(name.constData(), &status) == 0) {
            if (S_ISDIR(status.st_mode))
                return true;
            if (!S_ISLNK(status.st_mode)) {
                *reason = qt_error_string(EEXIST);
                return false;
            }
            // Only the link goes; what it leads to is not ours.
            qWarning().noquote() << "Replacing the link" << path << "by a folder";
            if (::unlink(name.constData()) != 0) {
                *reason = qt_error_string(errno);
                return false;
            }
        } else if (errno != ENOENT) {
            *reason = qt_error_string(errno);
            return false;
        }
        if (::mkdir(name.constData(), 0777) != 0 && errno != EEXIST) {
            *reason = qt_error_string(errno);
            return false;
        }
        // Made by another thread meanwhile: still a folder, not a link.
        if (::lstat(name.constData(), &status) != 0 || !S_ISDIR(status.st_mode)) {
            *reason = qt_error_string(EEXIST);
            return false;
        }
        return true;
    });
}

Md5::Md5()
    : m_context(EVP_MD_CTX_new())
{
    m_ok = m_context && EVP_DigestInit_ex(m_context, EVP_md5(), nullptr) == 1;
}

Md5::~Md5()
{
    EVP_MD_CTX_free(m_context);
}

void Md5::addData(const char *data, qint64 size)
{
    m_ok = m_ok && EVP_DigestUpdate(m_context, data, size_t(size)) == 1;
}

QString Md5::hex()
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!m_ok || EVP_DigestFinal_ex(m_context, digest, &length) != 1)
        return QString();
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(digest), int(length)).toHex());
}

QString fileMd5(const QString &path)
{
    // Large unbuffered reads: Qt's own device overload reads 16 KiB at a
    // time through a second buffer.
    constexpr qint64 piece = 1 << 20;
    QFile file;
    if (!openRegularFile(file, path, QIODevice::ReadOnly | QIODevice::Unbuffered))
        return QString();
    Md5 hash;
    QByteArray buffer(int(piece), Qt::Uninitialized);
    qint64 read = 0;
    while ((read = file.read(buffer.data(), piece)) > 0)
        hash.addData(buffer.constData(), read);
    return read == 0 ? hash.hex() : QString();
}
