#ifndef KORVEX_VOLUMES_H
#define KORVEX_VOLUMES_H

#include <QList>
#include <QMetaType>
#include <QString>

// A mounted volume as the disk-space checks see it: where it is mounted,
// which volume it is, and how much room it has.
//
// The mount path carries a trailing "/". The descriptor identifies the volume
// itself: for a local file system its device number "major:minor" (every
// mount of the same file system, bind mounts included, has the same one), for
// a network file system its source as the mount table names it (for example
// "//server/share" or "server:/export").
class MountedVolume
{
public:
    MountedVolume() = default;

    // Every mount of a local file system followed by every network mount,
    // with sizes.
    static QList<MountedVolume> mountedVolumes();
    // One entry per mount path of the local volume with that descriptor,
    // without sizes.
    static QList<MountedVolume> mountPaths(const QString &volumeName);
    // One entry per mount of a network file system, without sizes.
    static QList<MountedVolume> networkDrives();
    // The volume that holds the path (the most specific mount), with sizes;
    // an empty volume when no mount holds it.
    static MountedVolume forPath(const QString &path);

    QString mountPath() const { return m_mountPath; }
    void setMountPath(const QString &path) { m_mountPath = path; }

    QString volumeDescriptor() const { return m_volumeDescriptor; }
    void setVolumeDescriptor(const QString &descriptor) { m_volumeDescriptor = descriptor; }

    // Total bytes and bytes the calling user may use; both 0 when the
    // volume could not be measured.
    qint64 size() const { return m_size; }
    void setSize(qint64 size) { m_size = size; }

    qint64 freeBytes() const { return m_freeBytes; }
    void setFreeBytes(qint64 freeBytes) { m_freeBytes = freeBytes; }

    // Two mounts of one volume are the same volume.
    bool operator==(const MountedVolume &other) const
    {
        return m_volumeDescriptor == other.m_volumeDescriptor;
    }
    bool operator!=(const MountedVolume &other) const { return !operator==(other); }

private:
    QString m_mountPath;
    QString m_volumeDescriptor;
    qint64 m_size = 0;
    qint64 m_freeBytes = 0;
};

Q_DECLARE_METATYPE(MountedVolume)

namespace Korvex {

// False for a missing path and for a path that lies on (or, through a
// symbolic link on its way, leads to) a network file system.
bool pathIsOnLocalDrive(const QString &path);

} // namespace Korvex

#endif // KORVEX_VOLUMES_H
