/*
 * Checks how mount table text is parsed, which mount a path belongs to, when two volumes count as
 * the same, and whether a path lies on a local drive. The table tests pass made-up text through
 * parseMountInfo and hand the entries to the lookups, so they do not depend on what is mounted.
 * The tests on this machine go through the public calls with a temporary folder instead.
 * localDriveInTable mixes both: its files and links are real, but a made-up table declares one of
 * the folders to be a network share.
 */
#include "common/orvantest.h"
#include "foundation/volumes.h"
#include "foundation/volumes_p.h"

#include <QDir>
#include <QFile>
#include <QStorageInfo>
#include <QTemporaryDir>

using Korvex::Internal::MountEntry;

namespace {

// Mount points under a folder that no machine has, below the root.
const char sampleTable[] =
    "21 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
    "22 21 8:17 / /orvan-none/data rw shared:2 master:1 - ext4 /dev/sdb1 rw\n"
    "23 21 0:50 / /orvan-none/share rw - nfs4 server:/export rw,vers=4.2\n"
    "24 21 8:17 /sub /orvan-none/bind rw - ext4 /dev/sdb1 rw\n"
    "25 21 0:60 / /orvan-none/over rw - tmpfs tmpfs rw\n"
    "26 21 0:61 / /orvan-none/over rw - tmpfs tmpfs rw\n"
    "27 21 8:33 / /orvan-none/with\\040space rw - ext4 /dev/sdc1 rw\n"
    "28 21 0:70 / /orvan-none/smb rw - cifs //fileserver/games rw\n"
    "not a mount line\n"
    "29 21 8:49 / /orvan-none/broken rw ext4 /dev/sdd1 rw\n"
    "\n";

// Parses the text afresh on each call, so a test can cut up its list without touching another's.
// The tests address rows by index: row 1 is /orvan-none/data, row 3 its bind mount, rows 4 and 5
// the two mounts on /orvan-none/over. A new line in the middle of the table shifts them.
QList<MountEntry> sample()
{
    return Korvex::Internal::parseMountInfo(QByteArray(sampleTable));
}

} // namespace

// QtTest runs the private slots in the order declared here, and volumeOfPathInTable once for each
// row its _data slot adds.
class tst_Volumes : public QObject
{
    Q_OBJECT

private slots:
    void parseMountInfo();
    void volumeOfPathInTable_data();
    void volumeOfPathInTable();
    void volumeIdentity();
    void volumeOfPathOnThisMachine();
    void localDriveInTable();
    void localDriveOnThisMachine();
};

void tst_Volumes::parseMountInfo()
{
    // Eleven lines go in and eight come out: the one of plain words, the one without the "-"
    // separator and the empty one drop out.
    const QList<MountEntry> table = sample();
    // The malformed lines are skipped, the order is kept.
    QCOMPARE(table.size(), 8);

    QCOMPARE(table.at(0).mountPath, QStringLiteral("/"));
    // Mount paths are kept with a trailing slash, which the table text lacks. The root is "/"
    // already and gets no second one.
    QCOMPARE(table.at(1).mountPath, QStringLiteral("/orvan-none/data/"));
    QCOMPARE(table.at(1).source, QStringLiteral("/dev/sdb1"));
    QCOMPARE(table.at(1).fileSystemType, QStringLiteral("ext4"));
    QCOMPARE(table.at(1).device, QStringLiteral("8:17"));
    // The mount table writes a blank as the octal escape \040, so the parser has to decode it
    // before paths can match.
    QCOMPARE(table.at(6).mountPath, QStringLiteral("/orvan-none/with space/"));

    QVERIFY(!table.at(0).isNetwork());
    QVERIFY(table.at(2).isNetwork());
    QVERIFY(table.at(7).isNetwork());
    // A network mount is described by its source, a local one by its device number: server:/export
    // here, but 8:17 and not /dev/sdb1 for row 1.
    QCOMPARE(table.at(2).descriptor(), QStringLiteral("server:/export"));
    QCOMPARE(table.at(7).descriptor(), QStringLiteral("//fileserver/games"));
    QCOMPARE(table.at(1).descriptor(), QStringLiteral("8:17"));

    QVERIFY(Korvex::Internal::parseMountInfo(QByteArray()).isEmpty());
}

void tst_Volumes::volumeOfPathInTable_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("mountPath");
    QTest::addColumn<QString>("descriptor");

    // Columns are the path asked for, the mount expected to hold it and that mount's descriptor.
    // Rows expecting "/" also serve the check without a root mount.
    QTest::newRow("folder-mounted volume") << "/orvan-none/data/games/file" << "/orvan-none/data/" << "8:17";
    QTest::newRow("the mount point itself") << "/orvan-none/data" << "/orvan-none/data/" << "8:17";
    QTest::newRow("mount point with slash") << "/orvan-none/data/" << "/orvan-none/data/" << "8:17";
    // The trailing slash decides here: "/orvan-none/database/x" does not start with
    // "/orvan-none/data/", though it does start with "/orvan-none/data".
    QTest::newRow("name that only starts alike") << "/orvan-none/database/x" << "/" << "8:1";
    QTest::newRow("case matters") << "/orvan-none/DATA/x" << "/" << "8:1";
    QTest::newRow("cleaned first") << "/orvan-none/data/../share/./x" << "/orvan-none/share/" << "server:/export";
    // Two tmpfs mounts sit on the same path, 0:60 and then 0:61. Only the descriptor tells which
    // was found, as the mount paths are equal.
    QTest::newRow("later mount hides earlier") << "/orvan-none/over/x" << "/orvan-none/over/" << "0:61";
    QTest::newRow("escaped blank") << "/orvan-none/with space/x" << "/orvan-none/with space/" << "8:33";
    QTest::newRow("root") << "/" << "/" << "8:1";
}

void tst_Volumes::volumeOfPathInTable()
{
    QFETCH(QString, path);
    QFETCH(QString, mountPath);
    QFETCH(QString, descriptor);

    const QList<MountEntry> table = sample();
    const MountEntry *entry = Korvex::Internal::entryForPath(table, path);
    // A failed check leaves the function, so the pointer is not followed when it is null.
    QVERIFY(entry);
    QCOMPARE(entry->mountPath, mountPath);
    QCOMPARE(entry->descriptor(), descriptor);

    // A table without the root mount has nothing for paths elsewhere.
    const QList<MountEntry> partial = table.mid(1);
    const MountEntry *partialEntry = Korvex::Internal::entryForPath(partial, path);
    // mid(1) drops the root row, so the lookup must fail exactly where the root was the answer:
    // "/orvan-none/DATA/x" finds nothing, "/orvan-none/data" still finds its mount.
    QCOMPARE(partialEntry == nullptr, mountPath == QLatin1String("/"));
    QVERIFY(!Korvex::Internal::entryForPath(table, QString()));
}

void tst_Volumes::volumeIdentity()
{
    const QList<MountEntry> table = sample();
    // A bind mount is the same volume as the mount it shows a part of.
    QCOMPARE(table.at(1).toVolume(), table.at(3).toVolume());
    QVERIFY(table.at(1).toVolume() != table.at(0).toVolume());
    // The same type, source and mount path do not make one volume; the device numbers 0:60 and
    // 0:61 differ.
    QVERIFY(table.at(4).toVolume() != table.at(5).toVolume());

    MountedVolume a;
    QCOMPARE(a.size(), qint64(0));
    QCOMPARE(a.freeBytes(), qint64(0));
    QVERIFY(a.mountPath().isEmpty() && a.volumeDescriptor().isEmpty());
    a.setMountPath(QStringLiteral("/a/"));
    a.setVolumeDescriptor(QStringLiteral("8:1"));
    a.setSize(100);
    a.setFreeBytes(50);
    // Equality goes by the descriptor: b differs from a in path and size and still compares equal,
    // until its descriptor becomes 8:2.
    MountedVolume b = a;
    b.setMountPath(QStringLiteral("/b/"));
    b.setSize(1);
    QCOMPARE(a, b);
    b.setVolumeDescriptor(QStringLiteral("8:2"));
    QVERIFY(a != b);
}

void tst_Volumes::volumeOfPathOnThisMachine()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString file = dir.filePath(QStringLiteral("file"));
    QFile touch(file);
    QVERIFY(touch.open(QIODevice::WriteOnly));
    touch.close();

    const MountedVolume volume = MountedVolume::forPath(file);
    QVERIFY(volume.mountPath().endsWith(QLatin1Char('/')));
    // The folder's path is made canonical because the temporary folder may be reached through a
    // link. The added slash lets the check hold even if the folder is itself a mount point.
    QVERIFY(QDir(dir.path()).canonicalPath().append(QLatin1Char('/')).startsWith(volume.mountPath()));
    QVERIFY(!volume.volumeDescriptor().isEmpty());
    QVERIFY(volume.size() > 0);
    QVERIFY(volume.freeBytes() >= 0 && volume.freeBytes() <= volume.size());

    // Qt's own view of the same mount agrees.
    const QStorageInfo storage(file);
    // QStorageInfo gives the root path without a trailing slash unless it is "/", so one is added
    // before comparing.
    QString root = storage.rootPath();
    if (!root.endsWith(QLatin1Char('/')))
        root.append(QLatin1Char('/'));
    QCOMPARE(volume.mountPath(), root);
    QCOMPARE(volume.size(), storage.bytesTotal());

    // A folder that does not exist yet lies on the volume of its parent.
    const MountedVolume planned = MountedVolume::forPath(dir.filePath(QStringLiteral("not/yet/there")));
    QCOMPARE(planned, volume);
    // Checked on its own, because equal volumes may have different mount paths.
    QCOMPARE(planned.mountPath(), volume.mountPath());

    bool listed = false;
    const QList<MountedVolume> all = MountedVolume::mountedVolumes();
    for (const MountedVolume &candidate : all) {
        // Both conditions are needed: equality alone would also accept another mount of the same
        // volume.
        if (candidate.mountPath() == volume.mountPath() && candidate == volume) {
            listed = true;
            QCOMPARE(candidate.size(), volume.size());
        }
    }
    QVERIFY(listed);

    bool inMountPaths = false;
    const QList<MountedVolume> mounts = MountedVolume::mountPaths(volume.volumeDescriptor());
    // A volume can be mounted in several places, so each result must equal it, but only one has to
    // carry the expected mount path.
    for (const MountedVolume &mount : mounts) {
        QCOMPARE(mount, volume);
        QCOMPARE(mount.size(), qint64(0)); // without sizes
        inMountPaths = inMountPaths || mount.mountPath() == volume.mountPath();
    }
    QVERIFY(inMountPaths);
    QVERIFY(MountedVolume::mountPaths(QStringLiteral("no:such")).isEmpty());

    const MountedVolume none = MountedVolume::forPath(QString());
    QVERIFY(none.mountPath().isEmpty());
    QCOMPARE(none.size(), qint64(0));
}

void tst_Volumes::localDriveInTable()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // The table must name the folder by its resolved path, since links are followed before the
    // lookup.
    const QString root = QDir(dir.path()).canonicalPath();
    QVERIFY(QDir(root).mkpath(QStringLiteral("local")));
    QVERIFY(QDir(root).mkpath(QStringLiteral("share/games")));
    for (const char *name : { "local/file", "share/games/file" }) {
        QFile file(root + QLatin1Char('/') + QLatin1String(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    QVERIFY(QFile::link(root + QStringLiteral("/share/games"), root + QStringLiteral("/local/linked")));

    // The temporary folder plays a share mounted on "share".
    const QByteArray table = "1 0 8:1 / / rw - ext4 /dev/sda1 rw\n"
                             "2 1 0:40 / " + QFile::encodeName(root) + "/share rw - nfs4 server:/games rw\n";
    const QList<MountEntry> entries = Korvex::Internal::parseMountInfo(table);
    QCOMPARE(entries.size(), 2);

    QVERIFY(Korvex::Internal::pathIsOnLocalDrive(root + QStringLiteral("/local/file"), entries));
    // Folders count like files, and a share's own mount point counts as part of the share.
    QVERIFY(Korvex::Internal::pathIsOnLocalDrive(root + QStringLiteral("/local"), entries));
    QVERIFY(!Korvex::Internal::pathIsOnLocalDrive(root + QStringLiteral("/share/games/file"), entries));
    QVERIFY(!Korvex::Internal::pathIsOnLocalDrive(root + QStringLiteral("/share"), entries));
    // Through a link on the way, the share decides.
    QVERIFY(!Korvex::Internal::pathIsOnLocalDrive(root + QStringLiteral("/local/linked/file"), entries));
    QVERIFY(!Korvex::Internal::pathIsOnLocalDrive(root + QStringLiteral("/local/linked"), entries));
    // A missing path is not on a local drive even though its parent is, unlike
    // MountedVolume::forPath, which falls back to the parent.
    QVERIFY(!Korvex::Internal::pathIsOnLocalDrive(root + QStringLiteral("/local/missing"), entries));
}

void tst_Volumes::localDriveOnThisMachine()
{
    // Needs the system's temporary folder to be on a local drive; on a machine where it is a
    // network mount the first check fails.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(Korvex::pathIsOnLocalDrive(dir.path()));
    QVERIFY(!Korvex::pathIsOnLocalDrive(dir.filePath(QStringLiteral("missing"))));
    QVERIFY(!Korvex::pathIsOnLocalDrive(QStringLiteral("\\\\server\\share\\setup.exe")));
    QVERIFY(!Korvex::pathIsOnLocalDrive(QString()));
}

ORVAN_TEST_MAIN(tst_Volumes)
#include "tst_volumes.moc"
