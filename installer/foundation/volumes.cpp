#include "foundation/volumes.h"
#include "foundation/volumes_p.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <algorithm>

#include <sys/statvfs.h>

namespace Korvex {
namespace Internal {

namespace {

// The kernel writes blanks, tabs, line ends and backslashes in mount paths
// and sources as "\ooo".
QByteArray unescapeMountField(const QByteArray &field)
{
    QByteArray result;
    result.reserve(field.size());
    for (int i = 0; i < field.size(); ++i) {
        const char c = field.at(i);
        if (c == '\\' && i + 3 < field.size()) {
            const QByteArray digits = field.mid(i + 1, 3);
            bool ok = false;
            const int value = digits.toInt(&ok, 8);
            if (ok && digits.size() == 3 && value < 256) {
                result.append(char(value));
                i += 3;
                continue;
            }
        }
        result.append(c);
    }
    return result;
}

QString withTrailingSlash(const QString &path)
{
    return path.endsWith(QLatin1Char('/')) ? path : path + QLatin1Char('/');
}

// The path as the kernel would name it: absolute, cleaned, and with the
// symbolic links of its longest existing part resolved (the part below may
// not exist yet, such as a target folder that an installation will create).
QString resolvedPath(const QString &path)
{
    const QString cleaned = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    QString existing = cleaned;
    QString rest;
    while (!existing.isEmpty()) {
        const QString canonical = QFileInfo(existing).canonicalFilePath();
        if (!canonical.isEmpty())
            return QDir::cleanPath(canonical + rest);
        if (existing == QLatin1String("/"))
            break;
        const int slash = existing.lastIndexOf(QLatin1Char('/'));
        if (slash < 0)
            break;
        rest.prepend(existing.mid(slash));
        existing = slash == 0 ? QStringLiteral("/") : existing.left(slash);
    }
    return cleaned;
}

} // namespace

bool isNetworkFileSystem(const QString &type)
{
    static const QSet<QString> networkTypes = {
        QStringLiteral("nfs"), QStringLiteral("nfs4"), QStringLiteral("cifs"),
        QStringLiteral("smb3"), QStringLiteral("smbfs"), QStringLiteral("ncpfs"),
        QStringLiteral("afs"), QStringLiteral("coda"), QStringLiteral("9p"),
        QStringLiteral("ceph"), QStringLiteral("glusterfs"), QStringLiteral("lustre"),
        QStringLiteral("davfs"), QStringLiteral("fuse.sshfs"), QStringLiteral("fuse.glusterfs"),
        QStringLiteral("fuse.s3fs"), QStringLiteral("fuse.rclone"), QStringLiteral("fuse.davfs2"),
    };
    return networkTypes.contains(type);
}

bool MountEntry::isNetwork() const
{
    return isNetworkFileSystem(fileSystemType);
}

QString MountEntry::descriptor() const
{
    // A share is known by its source; a local file system by its device,
    // which every mount of it (bind mounts, subvolumes) shares.
    return isNetwork() ? source : device;
}

MountedVolume MountEntry::toVolume() const
{
    MountedVolume volume;
    volume.setMountPath(mountPath);
    volume.setVolumeDescriptor(descriptor());
    return volume;
}

QList<MountEntry> parseMountInfo(const QByteArray &text)
{
    // "36 35 98:0 /root /mnt/point rw,noatime master:1 - ext4 /dev/sda1 rw"
    QList<MountEntry> result;
    const QList<QByteArray> lines = text.split('\n');
    for (const QByteArray &line : lines) {
        const QList<QByteArray> fields = line.trimmed().split(' ');
        const int separator = fields.indexOf("-", 6);
        if (fields.size() < 10 || separator < 6 || separator + 2 >= fields.size())
            continue;
        const QByteArray mountPoint = unescapeMountField(fields.at(4));
        if (!mountPoint.startsWith('/') || !fields.at(2).contains(':'))
            continue;
        MountEntry entry;
        entry.device = QString::fromLatin1(fields.at(2));
        entry.mountPath = withTrailingSlash(QFile::decodeName(mountPoint));
        entry.fileSystemType = QString::fromLatin1(fields.at(separator + 1));
        entry.source = QFile::decodeName(unescapeMountField(fields.at(separator + 2)));
        result.append(entry);
    }
    return result;
}

QList<MountEntry> readMountTable()
{
    QFile file(QStringLiteral("/proc/self/mountinfo"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return parseMountInfo(file.readAll());
}

const MountEntry *entryForPath(const QList<MountEntry> &table, const QString &path)
{
    if (path.isEmpty())
        return nullptr;
    const QString resolved = withTrailingSlash(resolvedPath(path));

    // Longest mount path first, so that a volume mounted on a folder wins
    // over the volume that holds the folder; on the same path the later
    // mount, which hides the earlier one.
    QVector<int> order(table.size());
    for (int i = 0; i < order.size(); ++i)
        order[i] = i;
    std::sort(order.begin(), order.end(), [&table](int a, int b) {
        const int lengthA = table.at(a).mountPath.size();
        const int lengthB = table.at(b).mountPath.size();
        return lengthA != lengthB ? lengthA > lengthB : a > b;
    });
    for (int index : qAsConst(order)) {
        if (resolved.startsWith(table.at(index).mountPath))
            return &table.at(index);
    }
    return nullptr;
}

void measure(MountedVolume *volume)
{
    struct statvfs info;
    if (volume->mountPath().isEmpty()
            || ::statvfs(QFile::encodeName(volume->mountPath()).constData(), &info) != 0) {
        volume->setSize(0);
        volume->setFreeBytes(0);
        return;
    }
    volume->setSize(qint64(info.f_blocks) * qint64(info.f_frsize));
    volume->setFreeBytes(qint64(info.f_bavail) * qint64(info.f_frsize));
}

bool pathIsOnLocalDrive(const QString &path, const QList<MountEntry> &table)
{
    // Links are followed one at a time; a chain longer than the kernel
    // itself follows cannot be judged.
    QString current = path;
    for (int depth = 0; depth < 40; ++depth) {
        if (current.startsWith(QLatin1String("\\\\")))
            return false;
        const QFileInfo info(current);
        if (!info.exists())
            return false;

        // A linked folder on the way decides by where the link leads.
        QString folder = QDir::cleanPath(info.isDir() ? info.absoluteFilePath()
                                                      : info.absolutePath());
        QString target;
        while (true) {
            const QFileInfo folderInfo(folder);
            if (folderInfo.isSymLink()) {
                target = folderInfo.symLinkTarget();
                break;
            }
            const QString parent = QFileInfo(folder).absolutePath();
            if (folder == QLatin1String("/") || parent == folder)
                break;
            folder = parent;
        }
        if (!target.isEmpty()) {
            current = target;
            continue;
        }

        const MountEntry *entry = entryForPath(table, info.absoluteFilePath());
        return !(entry && entry->isNetwork());
    }
    return false;
}

} // namespace Internal

bool pathIsOnLocalDrive(const QString &path)
{
    return Internal::pathIsOnLocalDrive(path, Internal::readMountTable());
}

} // namespace Korvex

using Korvex::Internal::MountEntry;

QList<MountedVolume> MountedVolume::mountedVolumes()
{
    const QList<MountEntry> table = Korvex::Internal::readMountTable();
    QList<MountedVolume> result;
    QSet<QString> seen;
    for (const MountEntry &entry : table) {
        if (entry.isNetwork() || seen.contains(entry.device))
            continue;
        seen.insert(entry.device);
        for (const MountEntry &mount : table) {
            if (!mount.isNetwork() && mount.device == entry.device)
                result.append(mount.toVolume());
        }
    }
    for (const MountEntry &entry : table) {
        if (entry.isNetwork())
            result.append(entry.toVolume());
    }
    for (MountedVolume &volume : result)
        Korvex::Internal::measure(&volume);
    return result;
}

QList<MountedVolume> MountedVolume::mountPaths(const QString &volumeName)
{
    QList<MountedVolume> result;
    if (volumeName.isEmpty())
        return result;
    const QList<MountEntry> table = Korvex::Internal::readMountTable();
    for (const MountEntry &entry : table) {
        if (!entry.isNetwork() && entry.device == volumeName)
            result.append(entry.toVolume());
    }
    return result;
}

QList<MountedVolume> MountedVolume::networkDrives()
{
    QList<MountedVolume> result;
    const QList<MountEntry> table = Korvex::Internal::readMountTable();
    for (const MountEntry &entry : table) {
        if (entry.isNetwork())
            result.append(entry.toVolume());
    }
    return result;
}

MountedVolume MountedVolume::forPath(const QString &path)
{
    const QList<MountEntry> table = Korvex::Internal::readMountTable();
    const MountEntry *entry = Korvex::Internal::entryForPath(table, path);
    if (!entry)
        return MountedVolume();
    // Only the volume found is measured: asking every mount (a share that
    // does not answer among them) would cost more and could hang.
    MountedVolume volume = entry->toVolume();
    Korvex::Internal::measure(&volume);
    return volume;
}
