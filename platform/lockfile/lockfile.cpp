#include "lockfile/lockfile.h"

#include <QByteArray>
#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

class LockFilePrivate
{
public:
    QString errorString;
    QString fileName;
    int handle = -1;
    bool locked = false;

    QString nativeName() const { return QDir::toNativeSeparators(fileName); }
};

namespace {

QString systemErrorText(int error)
{
    if (error == EWOULDBLOCK)
        return LockFile::tr("The file is locked by another process.");
    return QString::fromLocal8Bit(std::strerror(error));
}

bool sameFile(const struct stat &a, const struct stat &b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

} // namespace

LockFile::LockFile(const QString &fileName)
    : d(new LockFilePrivate)
{
    d->fileName = fileName;
}

LockFile::~LockFile() = default;

bool LockFile::lock()
{
    if (d->locked)
        return true;
    d->errorString.clear();

    const QByteArray path = QFile::encodeName(d->fileName);
    // A holder that unlocks removes the file. Whoever opened it just before
    // and locks it after would hold a lock on a file nobody else sees any
    // more, so a lock counts only on the file that is still at the path.
    for (int attempt = 0; attempt < 16; ++attempt) {
        // The temporary folder may be shared with other users: never write
        // through a link someone put in place of the file.
        const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
        if (fd < 0) {
            d->errorString = tr("Cannot create lock file \"%1\": %2")
                    .arg(d->nativeName(), systemErrorText(errno));
            return false;
        }
        struct stat opened;
        const bool measured = ::fstat(fd, &opened) == 0;
        if (!measured || !S_ISREG(opened.st_mode)) {
            const int error = measured ? EINVAL : errno;
            ::close(fd);
            d->errorString = tr("Cannot create lock file \"%1\": %2")
                    .arg(d->nativeName(), systemErrorText(error));
            return false;
        }
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const int error = errno;
            ::close(fd);
            // Held by another process: the file cannot be taken over, which
            // is what a caller asking whether it may run wants to hear.
            d->errorString = (error == EWOULDBLOCK ? tr("Cannot create lock file \"%1\": %2")
                                                   : tr("Cannot obtain the lock for file \"%1\": %2"))
                    .arg(d->nativeName(), systemErrorText(error));
            return false;
        }
        struct stat current;
        if (::stat(path.constData(), &current) != 0 || !sameFile(opened, current)) {
            ::close(fd);
            continue;
        }

        const QByteArray pid = QByteArray::number(qint64(::getpid()));
        if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, pid.constData(), size_t(pid.size()), 0) != pid.size()) {
            const int error = errno;
            // Closing lets go of the lock again: a failed lock holds nothing.
            ::close(fd);
            d->errorString = tr("Cannot write PID to lock file \"%1\": %2")
                    .arg(d->nativeName(), systemErrorText(error));
            return false;
        }
        ::fsync(fd);

        d->handle = fd;
        d->locked = true;
        return true;
    }
    d->errorString = tr("Cannot obtain the lock for file \"%1\": %2")
            .arg(d->nativeName(), tr("The file keeps being replaced."));
    return false;
}

bool LockFile::unlock()
{
    d->errorString.clear();
    if (!d->locked)
        return true;

    // Removed while still held, so that nobody locks a file on its way out;
    // and only when it is still ours.
    const QByteArray path = QFile::encodeName(d->fileName);
    struct stat held;
    struct stat current;
    if (::fstat(d->handle, &held) == 0 && ::stat(path.constData(), &current) == 0
            && sameFile(held, current)) {
        ::unlink(path.constData());
    }
    if (::flock(d->handle, LOCK_UN) != 0) {
        d->errorString = tr("Cannot release the lock for file \"%1\": %2")
                .arg(d->nativeName(), systemErrorText(errno));
        return false;
    }
    ::close(d->handle);
    d->handle = -1;
    d->locked = false;
    return true;
}

QString LockFile::errorString() const
{
    return d->errorString;
}
