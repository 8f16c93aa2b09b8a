#ifndef ORVAN_TEST_FULLDISK_H
#define ORVAN_TEST_FULLDISK_H

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>

#include <csignal>
#include <sys/mount.h>
#include <sys/resource.h>

// A folder that holds at most limit bytes while the object lives: a tmpfs
// of that size where mounting is allowed (root), else a file-size limit of
// the process (a write beyond it fails with EFBIG instead of a signal).
class FullDisk
{
public:
    FullDisk(const QString &folder, qint64 limit)
        : m_folder(folder)
    {
        QDir().mkpath(folder);
        const QByteArray options = "size=" + QByteArray::number(limit);
        m_mounted = ::mount("tmpfs", QFile::encodeName(folder).constData(), "tmpfs", 0, options.constData()) == 0;
        if (!m_mounted) {
            getrlimit(RLIMIT_FSIZE, &m_saved);
            std::signal(SIGXFSZ, SIG_IGN);
            rlimit limited = m_saved;
            limited.rlim_cur = rlim_t(limit);
            setrlimit(RLIMIT_FSIZE, &limited);
        }
    }
    ~FullDisk()
    {
        if (m_mounted)
            ::umount(QFile::encodeName(m_folder).constData());
        else
            setrlimit(RLIMIT_FSIZE, &m_saved);
    }
    FullDisk(const FullDisk &) = delete;
    FullDisk &operator=(const FullDisk &) = delete;
    bool mounted() const { return m_mounted; }

private:
    QString m_folder;
    bool m_mounted = false;
    rlimit m_saved{};
};

// An empty folder that nothing can be written to while the object lives: a
// read-only tmpfs over it where mounting is allowed (root).
class ReadOnlyMount
{
public:
    explicit ReadOnlyMount(const QString &folder)
        : m_folder(folder)
    {
        QDir().mkpath(folder);
        m_mounted = ::mount("tmpfs", QFile::encodeName(folder).constData(), "tmpfs", MS_RDONLY,
                            "size=4096") == 0;
    }
    ~ReadOnlyMount()
    {
        if (m_mounted)
            ::umount(QFile::encodeName(m_folder).constData());
    }
    ReadOnlyMount(const ReadOnlyMount &) = delete;
    ReadOnlyMount &operator=(const ReadOnlyMount &) = delete;
    bool mounted() const { return m_mounted; }

private:
    QString m_folder;
    bool m_mounted = false;
};

#endif // ORVAN_TEST_FULLDISK_H
