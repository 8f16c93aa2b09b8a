/*
 * Wraps Qt and POSIX file calls for opening, naming, removing and rebasing files and folders.
 * Removal is layered: removeTree empties each folder through removeFiles and then removes the
 * folders themselves, and both TempDirDeleter and RemoveDirectoryThread end up in it. Its failures
 * pass through failOrWarn, which decides between an Error and a warning; removeTreeInThread brings
 * an Error back from the worker as text and throws it again in the calling thread. The remaining
 * helpers keep no state between calls that a caller has to manage.
 */
#include "foundation/fileutils.h"

#include "foundation/errors.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QDirIterator>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QStringList>
#include <QTemporaryFile>
#include <QUrl>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Korvex {

namespace {

QString tr(const char *text)
{
    return QCoreApplication::translate("Korvex", text);
}

QString native(const QString &path)
{
    return QDir::toNativeSeparators(path);
}

// Returns only when ignoreErrors is set, so code after a call runs just in the tolerant case.
void failOrWarn(const QString &message, bool ignoreErrors)
{
    if (!ignoreErrors)
        throw Error(message);
    qWarning().noquote() << message;
}

} // namespace

bool openRegularFile(QFile *file, const QString &path, QIODevice::OpenMode mode)
{
    const bool writing = mode & QIODevice::WriteOnly;
    // O_NOFOLLOW makes the open fail when the last path component is a link, O_NONBLOCK keeps a
    // FIFO from holding it up, and O_CLOEXEC keeps the descriptor out of programs started later.
    int flags = O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    if (writing)
        flags |= O_CREAT | ((mode & QIODevice::ReadOnly) ? O_RDWR : O_WRONLY);
    else
        flags |= O_RDONLY;
    const int fd = ::open(QFile::encodeName(path).constData(), flags, 0644);
    if (fd < 0)
        return false;
    struct stat status;
    int error = 0;
    // The type is asked of the open descriptor, not of the path, so renaming something over the
    // path cannot change the answer. Truncation comes last in the chain and is reached only for a
    // regular file; that is why O_TRUNC is not among the open flags.
    if (::fstat(fd, &status) != 0)
        error = errno;
    else if (!S_ISREG(status.st_mode))
        error = EINVAL;
    else if ((mode & QIODevice::Truncate) && ::ftruncate(fd, 0) != 0)
        error = errno;
    // A regular file does not block: the flag only kept the open from
    // waiting, and goes again.
    const int current = ::fcntl(fd, F_GETFL);
    if (!error && (current < 0 || ::fcntl(fd, F_SETFL, current & ~O_NONBLOCK) != 0))
        error = errno;
    if (!error) {
        // Truncate is masked out because ftruncate has already done it. Once this succeeds, the
        // QFile owns the descriptor and closes it.
        if (file->open(fd, mode & ~QIODevice::Truncate, QFileDevice::AutoCloseHandle))
            return true;
        error = EIO;
    }
    ::close(fd);
    // Set after close(), which may itself change errno.
    errno = error;
    return false;
}

bool clearForRegularFile(const QString &path)
{
    const QFileInfo info(path);
    // exists() follows links and is false for a dangling one, so the link test has to stand on its
    // own.
    if (info.isSymLink() || (info.exists() && !info.isFile() && !info.isDir()))
        QFile::remove(path);
    // A fresh look, since the first QFileInfo may have cached its answers. It also decides the
    // result if the removal failed; a free name counts as success.
    const QFileInfo left(path);
    return !left.isSymLink() && (!left.exists() || left.isFile());
}

bool readRegularFile(const QString &path, qint64 limit, QByteArray *bytes)
{
    QFile file;
    if (!openRegularFile(&file, path))
        return false;
    *bytes = file.read(limit + 1);
    // One byte beyond the limit was requested to detect a larger file: with a limit of 100, a file
    // of 100 bytes passes, while a longer one yields 101 and fails. The bytes read stay in the
    // output even then.
    return bytes->size() <= limit && file.error() == QFileDevice::NoError;
}

bool isDirectoryWritable(const QString &path)
{
    // Really creating a file also notices a read-only mount, which permission bits do not show.
    // The file goes when tempFile leaves scope.
    QTemporaryFile tempFile(path + QLatin1String("/tempFile.XXXXXX"));
    return tempFile.open() && tempFile.isWritable();
}

QString makeTemporaryFileName(const QString &templateName)
{
    if (templateName.isEmpty()) {
        // The temporary file is deleted by its destructor on return, which frees the name.
        QTemporaryFile file;
        if (!file.open())
            throw Error(tr("Cannot open temporary file: %1").arg(file.errorString()));
        return file.fileName();
    }

    static const QString alphabet =
        QStringLiteral("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ1234567890");

    thread_local QRandomGenerator generator;
    // A default-constructed QRandomGenerator starts from a fixed seed, so without this every
    // thread would produce the same suffixes.
    generator.seed(quint32(QDateTime::currentSecsSinceEpoch())
                   * QRandomGenerator::global()->generate());
    QString suffix;
    for (int i = 0; i < 5; ++i)
        suffix.append(alphabet.at(int(generator.generate() % quint32(alphabet.size()))));

    QString candidate;
    for (qint64 n = 1;; ++n) {
        // The number grows only while names are taken: "setup" with suffix "aB3xY" gives
        // "setup.tmp.aB3xY.1", then "setup.tmp.aB3xY.2".
        candidate = QStringLiteral("%1.tmp.%2.%3").arg(templateName, suffix, QString::number(n));
        if (!QFileInfo::exists(candidate))
            break;
    }

    // Creating the file once reports an unusable folder here rather than at the caller's first
    // write.
    QFile file(candidate);
    if (!file.open(QIODevice::WriteOnly)) {
        throw Error(tr("Cannot open temporary file for template %1: %2")
                        .arg(templateName, file.errorString()));
    }
    file.close();
    file.remove();
    return candidate;
}

QString formatByteSize(qint64 size, int precision)
{
    // Built once: the names keep the language active at their first use.
    static const QStringList units = {
        tr("bytes"), tr("KB"), tr("MB"), tr("GB"), tr("TB"),
        tr("PB"), tr("EB"), tr("ZB"), tr("YB"),
    };

    double value = double(size);
    int unit = 0;
    // 1536 is divided once and gives "1.50 KB" at precision 2. The index test stops at the last
    // unit, and negative sizes stay in bytes.
    while (value >= 1024.0 && unit + 1 < units.size()) {
        value /= 1024.0;
        ++unit;
    }
    return QStringLiteral("%1 %2").arg(QString::number(value, 'f', precision), units.at(unit));
}

QString canonicalLongPath(const QString &path)
{
    if (path.isEmpty())
        return path;
    // Short (8.3) names do not exist on this platform: the path is already
    // its long form, only the drive letter is normalised.
    QString result = path;
    if (result.size() > 2 && result.at(1) == QLatin1Char(':'))
        result[0] = result.at(0).toUpper();
    return result.isEmpty() ? path : result;
}

QString localPathOfUrl(const QUrl &url)
{
    const QString scheme = url.scheme();
    if (scheme == QLatin1String("file"))
        return url.toLocalFile();
    if (scheme.isEmpty()) // a plain (possibly relative) path
        return url.path(QUrl::FullyDecoded);
    // Only the scheme name is cut and its colon kept: "resource:/a/b" becomes ":/a/b".
    if (scheme == QLatin1String("resource"))
        return url.toString().mid(int(qstrlen("resource")));
    return url.toString();
}

void removeFiles(const QString &folder, bool ignoreErrors)
{
    const QFileInfoList entries = QDir(folder).entryInfoList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Unsorted);
    for (const QFileInfo &entry : entries) {
        // isFile() follows links and is false for a link to a folder, so links are tested
        // separately.
        if (!entry.isSymLink() && !entry.isFile())
            continue;
        QFile file(entry.filePath());
        if (file.remove())
            continue;
        // Kept before the second attempt, which can replace the error text.
        const QString firstError = file.errorString();

        bool removed = false;
        const QFileDevice::Permissions permissions = file.permissions();
        // Links are left out because changing permissions would act on their target.
        if (!entry.isSymLink() && !(permissions & QFileDevice::WriteUser)
            && file.setPermissions(permissions | QFileDevice::WriteUser)) {
            removed = file.remove();
        }
        if (!removed) {
            failOrWarn(tr("Cannot remove file \"%1\": %2").arg(native(entry.filePath()), firstError),
                       ignoreErrors);
        }
    }
}

void removeTree(const QString &path, bool ignoreErrors)
{
    // QDir takes an empty path as the current folder, whose contents would then be deleted.
    if (path.isEmpty())
        return;

    // A link (a directory junction on the original platform) is removed
    // itself; following it would empty a folder outside the tree.
    if (QFileInfo(path).isSymLink()) {
        QFile link(path);
        if (!link.remove()) {
            failOrWarn(tr("Cannot remove file \"%1\": %2").arg(native(path), link.errorString()),
                       ignoreErrors);
        }
        return;
    }

    // Deeper folders come first, so each is empty by the time it is removed.
    QStringList folders;
    QDirIterator it(path, QDir::Dirs | QDir::Hidden | QDir::NoSymLinks | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString folder = it.next();
        // For t with t/a and t/a/b, the iterator yields t/a before t/a/b; prepending, then
        // appending t, gives t/a/b, t/a, t. No folder is removed while the iterator is still
        // walking.
        folders.prepend(folder);
        removeFiles(folder, ignoreErrors);
    }
    folders.append(path);
    removeFiles(path, ignoreErrors);

    for (const QString &folder : qAsConst(folders)) {
        errno = 0;
        if (!QFileInfo::exists(folder))
            continue;
        // rmdir refuses a folder that is not empty, so an entry that could not be removed earlier
        // also surfaces here.
        if (::rmdir(QFile::encodeName(folder).constData()) == 0)
            continue;
        const QString reason = QString::fromLocal8Bit(std::strerror(errno));
        failOrWarn(tr("Cannot remove directory \"%1\": %2").arg(native(folder), reason),
                   ignoreErrors);
    }
}

void removeTreeInThread(const QString &path, bool ignoreErrors)
{
    RemoveDirectoryThread thread(path, ignoreErrors);
    thread.setObjectName(QStringLiteral("RemoveDirectory"));
    QEventLoop loop;
    // The queued connection matters when the worker finishes before exec() starts: the quit then
    // waits as an event, whereas a direct call would be lost.
    QObject::connect(&thread, &QThread::finished, &loop, &QEventLoop::quit, Qt::QueuedConnection);
    thread.start(QThread::InheritPriority);
    loop.exec();
    // finished is emitted shortly before the thread really ends; waiting makes it valid to read
    // errorText and destroy the thread object.
    thread.wait();
    if (!thread.errorText().isEmpty())
        throw Error(thread.errorText());
}

void removeThumbsDb(const QString &folder)
{
    // An empty folder would turn the path below into one at the file system root.
    if (folder.isEmpty())
        return;
    QFile::remove(folder + QLatin1String("/Thumbs.db"));
}

QString rebasePath(const QString &path, const QString &oldBase, const QString &newBase)
{
    if (path.isEmpty() || oldBase.isEmpty())
        return path;
    const QString cleanPath = QDir::cleanPath(path);
    const QString cleanOld = QDir::cleanPath(oldBase);
    if (!cleanPath.startsWith(cleanOld, Qt::CaseSensitive))
        return path;
    // "/opt/a/x" with bases "/opt/a" and "/srv" gives "/srv/x". Cleaning first drops a trailing
    // slash of the old base, so the remainder keeps its leading one.
    return QDir::cleanPath(newBase) + cleanPath.mid(cleanOld.size());
}

bool applyFilePermissions(QFile &file, QFileDevice::Permissions permissions)
{
    if (!file.exists()) {
        qWarning() << "Target" << file.fileName() << "does not exists.";
        return false;
    }
    // Matching permissions succeed without a change, which could fail on a file owned by someone
    // else.
    if (file.permissions() == permissions)
        return true;
    if (file.setPermissions(permissions))
        return true;
    qWarning() << "Cannot set default permissions for target" << file.fileName() << ":"
               << file.errorString();
    return false;
}

bool applyFilePermissions(const QString &fileName, QFileDevice::Permissions permissions)
{
    QFile file(fileName);
    return applyFilePermissions(file, permissions);
}

TempDirDeleter::~TempDirDeleter()
{
    releaseAndDeleteAll();
}

void TempDirDeleter::add(const QString &path)
{
    m_paths.insert(path);
}

void TempDirDeleter::releaseAndDelete(const QString &path)
{
    // The path is unregistered before the attempt, so a failed removal is logged once and not
    // retried by the destructor. Paths that were not added are left alone.
    if (!m_paths.remove(path))
        return;
    try {
        removeTree(path, false);
    } catch (const Error &error) {
        qCritical() << Q_FUNC_INFO << "Exception caught:" << error.message();
    } catch (...) {
        qCritical() << Q_FUNC_INFO << "Unknown exception caught.";
    }
}

void TempDirDeleter::releaseAndDeleteAll()
{
    // Iterates over a copy because releaseAndDelete takes entries out of m_paths.
    const QSet<QString> snapshot = m_paths;
    for (const QString &path : snapshot)
        releaseAndDelete(path);
}

} // namespace Korvex

void RemoveDirectoryThread::run()
{
    // An exception must not leave run(), so the message is stored for the thread that waits.
    try {
        Korvex::removeTree(m_path, m_ignoreErrors);
    } catch (const Korvex::Error &error) {
        m_errorText = error.message();
    }
}
