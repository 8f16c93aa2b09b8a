#ifndef ORVAN_TEST_SYNCSPY_H
#define ORVAN_TEST_SYNCSPY_H

// Included by one source of a test program, it stands in for the system's
// sync calls there: each call notes what it synced ("file <path>",
// "folder <path>" or "file system <path>", the path the handle had at that
// moment) and then makes the real call. A file synced under its temporary
// name was synced before it was renamed into place.

#include <QFileInfo>
#include <QMutex>
#include <QStringList>

#include <functional>

#include <dlfcn.h>
#include <unistd.h>

namespace SyncSpy {

inline QMutex &lock()
{
    static QMutex mutex;
    return mutex;
}

inline QStringList &calls()
{
    static QStringList list;
    return list;
}

// While set, what it gives is noted beside each call (the state of a file
// at that moment).
inline std::function<QString()> &witness()
{
    static std::function<QString()> function;
    return function;
}

inline QStringList taken()
{
    QMutexLocker locker(&lock());
    QStringList list;
    list.swap(calls());
    return list;
}

inline void note(const char *kind, int handle)
{
    const QString path = QFileInfo(QStringLiteral("/proc/self/fd/%1").arg(handle)).symLinkTarget();
    const QString what = QFileInfo(path).isDir() && QLatin1String(kind) == QLatin1String("file") ? "folder" : kind;
    const QString seen = witness() ? QLatin1Char(' ') + witness()() : QString();
    QMutexLocker locker(&lock());
    calls().append(what + QLatin1Char(' ') + path + seen);
}

template <typename Function>
Function real(const char *name)
{
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

} // namespace SyncSpy

extern "C" int fdatasync(int handle)
{
    SyncSpy::note("file", handle);
    static const auto next = SyncSpy::real<int (*)(int)>("fdatasync");
    return next(handle);
}

extern "C" int fsync(int handle)
{
    SyncSpy::note("file", handle);
    static const auto next = SyncSpy::real<int (*)(int)>("fsync");
    return next(handle);
}

extern "C" int syncfs(int handle)
{
    SyncSpy::note("file system", handle);
    static const auto next = SyncSpy::real<int (*)(int)>("syncfs");
    return next(handle);
}

#endif // ORVAN_TEST_SYNCSPY_H
