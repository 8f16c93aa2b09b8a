#ifndef KORVEX_VOLUMES_P_H
#define KORVEX_VOLUMES_P_H

#include "foundation/volumes.h"

#include <QByteArray>
#include <QList>
#include <QString>

namespace Korvex {
namespace Internal {

// One line of the mount table (/proc/self/mountinfo).
struct MountEntry
{
    QString mountPath;      // with a trailing "/"
    QString source;         // the mount source ("/dev/sda1", "//server/share", "tmpfs")
    QString fileSystemType; // "ext4", "nfs4", "fuse.sshfs", ...
    QString device;         // "major:minor"

    bool isNetwork() const;
    // The descriptor a MountedVolume built from this entry carries.
    QString descriptor() const;
    MountedVolume toVolume() const;
};

bool isNetworkFileSystem(const QString &type);

// Parses the text of a mountinfo file; lines that do not have its shape are
// skipped. The order of the file is kept: a later mount on the same path
// hides an earlier one.
QList<MountEntry> parseMountInfo(const QByteArray &text);
// The mount table of this process; empty when it cannot be read.
QList<MountEntry> readMountTable();

// The entry that holds path in the table: the longest mount path that is the
// path or a folder above it; among mounts on the same path the last one.
// Null when none does.
const MountEntry *entryForPath(const QList<MountEntry> &table, const QString &path);

// Fills in size and free bytes from the file system; leaves both 0 on failure.
void measure(MountedVolume *volume);

// Korvex::pathIsOnLocalDrive against the given table.
bool pathIsOnLocalDrive(const QString &path, const QList<MountEntry> &table);

} // namespace Internal
} // namespace Korvex

#endif // KORVEX_VOLUMES_P_H
