/*
 * Tests the file and folder operations (copy, move, delete, mkdir, rmdir, append, prepend) on real
 * files, mostly as the sequence backup, perform, undo. Backup keeps the old file beside the
 * original and stores its path in a value of the operation, and undo restores from that; when no
 * backup can be made, perform has to refuse and undo has to leave the file alone. The mkdir tests
 * deal mainly with how much undo may remove, which depends on the recorded "createddir" and on the
 * "forceremoval" and "uninstall-only" values. Some tests set these values by hand or pass them
 * through XML, so undo can run without a perform before it. init() gives each test row its own
 * folder.
 */
#include "common/orvantest.h"

#include "core/packagemanagercore.h"
#include "operations/updateoperations.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopedPointer>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/mount.h>
#include <unistd.h>

using namespace Lumet;

namespace {

using OrvanTest::readFile;
using OrvanTest::writeFile;

// A name that is valid, but leaves no room for the suffix of a free name
// beside it: every backup beside such a file fails, for root too.
QString longName()
{
    // File names are commonly limited to 255 bytes, so 250 leave room for five more, less than the
    // suffix needs.
    return QString(250, QLatin1Char('n'));
}

// The error of a backup that found no free name beside file: it says so.
bool saysNoFreeName(const UpdateOperation &op, const QString &file)
{
    const QString expected = QStringLiteral("Cannot create a temporary file beside \"%1\": ").arg(file);
    // The size check demands a reason after the fixed text; the reason itself depends on the
    // system.
    if (op.errorString().startsWith(expected) && op.errorString().size() > expected.size())
        return true;
    // Printed because the caller's QVERIFY would show only that the result was false.
    qWarning().noquote() << "unexpected error:" << op.errorString();
    return false;
}

// Runs the steps in the order the core does.
bool install(UpdateOperation &op)
{
    // backup() reports a failure through the operation's error and not here, so it is perform that
    // has to refuse because of it.
    op.backup();
    return op.performOperation();
}

} // namespace

class tst_FileOperations : public QObject
{
    Q_OBJECT

private slots:
    void init();

    void copyIntoDirectoryAndUndo();
    void copyMissingSource();
    void copyKeepsDestinationWhenBackupFails();
    void copyAndDeleteXmlHoldNoBackup();
    void copyBackupRemovedWithOperation();

    void moveAndUndo();

    void deleteAndUndo();
    void deleteWrongCount();
    void deleteMissingFile();
    void deleteKeepsFileWhenBackupFails();

    void mkdirRecordsFirstCreatedLevel();
    void mkdirUndoForce();
    void mkdirAllLevelsExist();
    void mkdirUninstallOnly();
    void mkdirUndoRelocated();
    void mkdirUndoLeavesProtectedFolders_data();
    void mkdirUndoLeavesProtectedFolders();
    void mkdirUndoLeavesTheToolForLast();
    void mkdirFailureGivesTheReason_data();
    void mkdirFailureGivesTheReason();

    void rmdir();

    void appendAndPrepend_data();
    void appendAndPrepend();
    void appendCreatesFile();
    void editRefusedWhenBackupFails();

    void wrongCountTouchesNothing();

private:
    QScopedPointer<QTemporaryDir> m_dir;
    QString path(const QString &relative) const { return m_dir->filePath(relative); }
};

void tst_FileOperations::init()
{
    // Also runs before each row of a data-driven test; the previous folder is deleted with its
    // contents.
    m_dir.reset(new QTemporaryDir);
    QVERIFY(m_dir->isValid());
}

void tst_FileOperations::copyIntoDirectoryAndUndo()
{
    QDir().mkpath(path(QLatin1String("s")));
    QDir().mkpath(path(QLatin1String("d")));
    writeFile(path(QLatin1String("s/a.txt")), "new");
    writeFile(path(QLatin1String("d/a.txt")), "old");

    CopyOperation op;
    // The destination is a folder, so the file to back up and replace is d/a.txt, under the name
    // of the source.
    op.setArguments({ path(QLatin1String("s/a.txt")), path(QLatin1String("d")) });
    QVERIFY2(install(op), qPrintable(op.errorString()));
    QCOMPARE(readFile(path(QLatin1String("d/a.txt"))), QByteArray("new"));
    const QString backup = op.value(QLatin1String("backupOfExistingDestination")).toString();
    // Being in the same folder, the backup is on the same disk, so putting it back is a matter of
    // renaming.
    QCOMPARE(QFileInfo(backup).absolutePath(), path(QLatin1String("d")));
    QCOMPARE(readFile(backup), QByteArray("old"));

    QVERIFY2(op.undoOperation(), qPrintable(op.errorString()));
    QCOMPARE(readFile(path(QLatin1String("d/a.txt"))), QByteArray("old"));
    // Undo uses up the backup, so no stray copy stays beside the restored file.
    QVERIFY(!QFile::exists(backup));
}

void tst_FileOperations::copyMissingSource()
{
    writeFile(path(QLatin1String("dest")), "keep");
    CopyOperation op;
    op.setArguments({ path(QLatin1String("nothing")), path(QLatin1String("dest")) });
    // backup() has already moved the destination away when perform finds that the source is
    // missing.
    QVERIFY(!install(op));
    QCOMPARE(op.error(), int(UpdateOperation::UserDefinedError));
    QCOMPARE(op.errorString(), QLatin1String("Cannot copy a non-existent file: ") + path(QLatin1String("nothing")));
    // The rollback puts the renamed destination back.
    QVERIFY(op.undoOperation());
    QCOMPARE(readFile(path(QLatin1String("dest"))), QByteArray("keep"));
}

void tst_FileOperations::copyKeepsDestinationWhenBackupFails()
{
    writeFile(path(QLatin1String("src")), "new");
    // The name itself is valid, so the file can be created; only a backup beside it is impossible.
    const QString destination = path(longName());
    writeFile(destination, "precious");

    CopyOperation op;
    op.setArguments({ path(QLatin1String("src")), destination });
    // Copying without a backup would destroy the one copy of the old contents, so perform must not
    // start.
    QVERIFY(!install(op));
    QCOMPARE(op.error(), int(UpdateOperation::UserDefinedError));
    QVERIFY(saysNoFreeName(op, destination));
    QCOMPARE(readFile(destination), QByteArray("precious"));
    // The rollback of the refused step leaves the destination alone too.
    QVERIFY(op.undoOperation());
    QCOMPARE(readFile(destination), QByteArray("precious"));

    // So does the one-off entry, which undoes a failed perform at once.
    Korvex::PackageManagerCore core;
    QVERIFY(!core.performOperation(QLatin1String("Copy"), { path(QLatin1String("src")), destination }));
    QCOMPARE(readFile(destination), QByteArray("precious"));

    // Move follows the same rule and has a second file to lose: the source has to stay where it
    // was, both after the refusal and after the undo.
    MoveOperation move;
    move.setArguments({ path(QLatin1String("src")), destination });
    QVERIFY(!install(move));
    QVERIFY(saysNoFreeName(move, destination));
    QCOMPARE(readFile(destination), QByteArray("precious"));
    QVERIFY(QFile::exists(path(QLatin1String("src"))));
    QVERIFY(move.undoOperation());
    QCOMPARE(readFile(destination), QByteArray("precious"));
    QVERIFY(QFile::exists(path(QLatin1String("src"))));
}

void tst_FileOperations::copyAndDeleteXmlHoldNoBackup()
{
    writeFile(path(QLatin1String("src")), "s");
    writeFile(path(QLatin1String("dst")), "d");

    CopyOperation copy;
    copy.setArguments({ path(QLatin1String("src")), path(QLatin1String("dst")) });
    QVERIFY(install(copy));
    // Copy's backup is of use only while the operation object lives, so its path is left out of
    // the stored form. The check after it shows that toXml() does not remove it from the object
    // itself.
    QVERIFY(!copy.toXml().toString().contains(QLatin1String("backupOfExistingDestination")));
    QVERIFY(copy.hasValue(QLatin1String("backupOfExistingDestination")));

    DeleteOperation del;
    del.setArguments({ path(QLatin1String("src")) });
    QVERIFY(install(del));
    QVERIFY(!del.toXml().toString().contains(QLatin1String("backupOfExistingFile")));
    QVERIFY(del.hasValue(QLatin1String("backupOfExistingFile")));

    writeFile(path(QLatin1String("m1")), "1");
    writeFile(path(QLatin1String("m2")), "2");
    MoveOperation move;
    move.setArguments({ path(QLatin1String("m1")), path(QLatin1String("m2")) });
    QVERIFY(install(move));
    // Move, unlike Copy and Delete, does store the path of its backup.
    QVERIFY(move.toXml().toString().contains(QLatin1String("backupOfExistingDestination")));
}

void tst_FileOperations::copyBackupRemovedWithOperation()
{
    writeFile(path(QLatin1String("src")), "s");
    writeFile(path(QLatin1String("dst")), "d");
    QString backup;
    {
        Korvex::PackageManagerCore core;
        {
            // The inner scope ends the operation while the core is still alive, so the missing
            // backup afterwards is the work of the operation's end and not of the core's.
            CopyOperation op(&core);
            op.setArguments({ path(QLatin1String("src")), path(QLatin1String("dst")) });
            QVERIFY(install(op));
            backup = op.value(QLatin1String("backupOfExistingDestination")).toString();
            QVERIFY(QFile::exists(backup));
        }
        QVERIFY(!QFile::exists(backup));
    }
}

void tst_FileOperations::moveAndUndo()
{
    writeFile(path(QLatin1String("from")), "moved");
    // An existing destination makes undo restore two files: the moved one to its old place and the
    // replaced one from its backup.
    writeFile(path(QLatin1String("to")), "replaced");
    MoveOperation op;
    op.setArguments({ path(QLatin1String("from")), path(QLatin1String("to")) });
    QVERIFY2(install(op), qPrintable(op.errorString()));
    QVERIFY(!QFile::exists(path(QLatin1String("from"))));
    QCOMPARE(readFile(path(QLatin1String("to"))), QByteArray("moved"));

    QVERIFY2(op.undoOperation(), qPrintable(op.errorString()));
    QCOMPARE(readFile(path(QLatin1String("from"))), QByteArray("moved"));
    QCOMPARE(readFile(path(QLatin1String("to"))), QByteArray("replaced"));
}

void tst_FileOperations::deleteAndUndo()
{
    // The length is given because of the null byte inside: without it the array would end after
    // "a". The contents have to come back byte for byte.
    writeFile(path(QLatin1String("f")), QByteArray("a\0b", 3));
    DeleteOperation op;
    op.setArguments({ path(QLatin1String("f")) });
    QVERIFY(install(op));
    QVERIFY(!QFile::exists(path(QLatin1String("f"))));
    QVERIFY(op.undoOperation());
    QCOMPARE(readFile(path(QLatin1String("f"))), QByteArray("a\0b", 3));
}

void tst_FileOperations::deleteWrongCount()
{
    DeleteOperation op;
    op.setArguments({ QLatin1String("a"), QLatin1String("b") });
    // Called without backup() before it, as perform has to check the number of arguments by
    // itself.
    QVERIFY(!op.performOperation());
    QCOMPARE(op.error(), 1);
    QCOMPARE(op.errorString(),
        QLatin1String("Invalid arguments in Delete: 2 arguments given, exactly 1 arguments expected."));
}

void tst_FileOperations::deleteMissingFile()
{
    DeleteOperation op;
    op.setArguments({ path(QLatin1String("missing")) });
    // There is nothing to back up, which sets an error, yet perform succeeds because the file is
    // already absent. Undo then fails, as it has no backup to restore from.
    op.backup();
    QCOMPARE(op.error(), int(UpdateOperation::UserDefinedError));
    QVERIFY(op.errorString().startsWith(QLatin1String("Cannot create backup of file")));
    QVERIFY(op.performOperation());
    QVERIFY(!op.undoOperation());
    QVERIFY(op.errorString().startsWith(QLatin1String("Cannot restore backup file for")));
}

void tst_FileOperations::deleteKeepsFileWhenBackupFails()
{
    const QString file = path(longName());
    writeFile(file, "data");
    DeleteOperation op;
    op.setArguments({ file });
    // Deleting is refused for the same reason as overwriting: without a backup the data could not
    // be brought back.
    QVERIFY(!install(op));
    QVERIFY(saysNoFreeName(op, file));
    QCOMPARE(readFile(file), QByteArray("data"));
    QVERIFY(op.undoOperation());
    QCOMPARE(readFile(file), QByteArray("data"));
}

void tst_FileOperations::mkdirRecordsFirstCreatedLevel()
{
    QDir().mkpath(path(QLatin1String("a")));
    MkdirOperation op;
    op.setArguments({ path(QLatin1String("a/b/c")) });
    QVERIFY(install(op));
    // "a" existed before, so the topmost folder this operation made is a/b, and that is where undo
    // has to stop.
    QCOMPARE(op.value(QLatin1String("createddir")).toString(), path(QLatin1String("a/b")));
    QVERIFY(QDir(path(QLatin1String("a/b/c"))).exists());

    writeFile(path(QLatin1String("a/b/c/file")), "x");
    // Without "forceremoval" a file inside makes undo fail and leave everything in place. It can
    // be called again once the file is gone.
    QVERIFY(!op.undoOperation());
    QVERIFY(op.errorString().startsWith(QLatin1String("Cannot remove directory")));
    QVERIFY(QFile::exists(path(QLatin1String("a/b/c/file"))));

    QFile::remove(path(QLatin1String("a/b/c/file")));
    QVERIFY2(op.undoOperation(), qPrintable(op.errorString()));
    QVERIFY(!QDir(path(QLatin1String("a/b"))).exists());
    QVERIFY(QDir(path(QLatin1String("a"))).exists());
}

void tst_FileOperations::mkdirUndoForce()
{
    MkdirOperation op;
    op.setArguments({ path(QLatin1String("x/y")) });
    QVERIFY(install(op));
    writeFile(path(QLatin1String("x/y/.hidden")), "x");
    // Turns undo into a removal with contents, hidden files included; without it the file above
    // would make undo fail as in the previous test.
    op.setValue(QLatin1String("forceremoval"), true);
    QVERIFY2(op.undoOperation(), qPrintable(op.errorString()));
    QVERIFY(!QDir(path(QLatin1String("x"))).exists());
}

void tst_FileOperations::mkdirAllLevelsExist()
{
    QDir().mkpath(path(QLatin1String("e/f")));
    MkdirOperation op;
    op.setArguments({ path(QLatin1String("e/f")) });
    QVERIFY(install(op));
    // The root folder serves as the mark for "nothing was created". Undo has to recognise it and
    // remove nothing, rather than take it for a folder to clear.
    QCOMPARE(op.value(QLatin1String("createddir")).toString(), QDir::rootPath());
    QVERIFY(op.undoOperation());
    QVERIFY(QDir(path(QLatin1String("e/f"))).exists());
}

void tst_FileOperations::mkdirUninstallOnly()
{
    QDir().mkpath(path(QLatin1String("g")));
    MkdirOperation op;
    op.setArguments({ path(QLatin1String("g/h/i")) });
    QVERIFY(install(op));
    // Undo then removes just the folder named in the argument: g/h/i goes, while g/h stays
    // although the operation created it too.
    op.setValue(QLatin1String("uninstall-only"), true);
    QVERIFY(op.undoOperation());
    QVERIFY(!QDir(path(QLatin1String("g/h/i"))).exists());
    QVERIFY(QDir(path(QLatin1String("g/h"))).exists());
}

void tst_FileOperations::mkdirUndoRelocated()
{
    // Stored by an installation in one folder, undone after it moved.
    Korvex::PackageManagerCore oldCore;
    // This folder need not exist, as the stored operation is not performed; its values are set by
    // hand to what a perform would record.
    oldCore.setValue(QLatin1String("TargetDir"), QLatin1String("/gone/Target"));
    MkdirOperation stored(&oldCore);
    stored.setArguments({ QLatin1String("/gone/Target/sub") });
    stored.setValue(QLatin1String("createddir"), QLatin1String("/gone/Target/sub"));
    const QString xml = stored.toXml().toString(1);

    QDir().mkpath(path(QLatin1String("Target/sub")));
    Korvex::PackageManagerCore core;
    // The second core has the new folder as TargetDir. Undo can reach Target/sub only if the
    // stored path was relative to the first core's TargetDir and is now resolved with this one.
    core.setValue(QLatin1String("TargetDir"), path(QLatin1String("Target")));
    MkdirOperation op(&core);
    QVERIFY(op.fromXml(xml));
    QVERIFY2(op.undoOperation(), qPrintable(op.errorString()));
    QVERIFY(!QDir(path(QLatin1String("Target/sub"))).exists());
}

void tst_FileOperations::mkdirUndoLeavesProtectedFolders_data()
{
    QTest::addColumn<QString>("folder");
    const QString home = QDir::homePath();
    QTest::newRow("home") << home;
    QTest::newRow("link to home") << QStringLiteral("homelink");
    // Tidied up as text, "configlink/.." would be the temporary folder. The file system follows
    // the link first and arrives at the parent of the config folder, so the link has to be
    // resolved before the dots.
    QTest::newRow("up from a link into home") << QStringLiteral("configlink/..");
    // The parent of the home folder is protected as well, since removing it would take the home
    // folder with it.
    QTest::newRow("holding home") << QFileInfo(home).absolutePath();
    QTest::newRow("config") << qEnvironmentVariable("XDG_CONFIG_HOME");
}

// The core's own "Mkdir" of a target that is, or resolves to, a folder of
// the user's files: its forced undo takes nothing away.
void tst_FileOperations::mkdirUndoLeavesProtectedFolders()
{
    QFETCH(QString, folder);
    const QString home = QDir::homePath();
    writeFile(home + QLatin1String("/sub/keep.txt"), "mine");
    QVERIFY(QFile::link(home, path(QLatin1String("homelink"))));
    QVERIFY(QFile::link(qEnvironmentVariable("XDG_CONFIG_HOME"), path(QLatin1String("configlink"))));
    // The two link rows give relative names, which belong to the temporary folder where the links
    // were just made; the other rows are absolute.
    if (QDir::isRelativePath(folder))
        folder = path(folder);
    writeFile(folder + QLatin1String("/also-mine.txt"), "mine");

    MkdirOperation op;
    op.setArguments({ folder });
    // The two values together ask for the argument's folder to be removed with all its contents,
    // the most far-reaching undo there is. It has to report success and still remove nothing.
    op.setValue(QLatin1String("forceremoval"), true);
    op.setValue(QLatin1String("uninstall-only"), true);
    QVERIFY2(op.undoOperation(), qPrintable(op.errorString()));
    QCOMPARE(readFile(home + QLatin1String("/sub/keep.txt")), QByteArray("mine"));
    QCOMPARE(readFile(folder + QLatin1String("/also-mine.txt")), QByteArray("mine"));
}

// Everything else goes first: the running tool and its data stay, and so
// does their folder, until the uninstall removes them last.
void tst_FileOperations::mkdirUndoLeavesTheToolForLast()
{
    const QString target = path(QLatin1String("Orvan"));
    // Listed in name order, as entryList() returns them, so that the last comparison works without
    // sorting.
    const QStringList toolFiles{ QStringLiteral("installer.dat"), QStringLiteral("maintenancetool.dat"),
                                 QStringLiteral("maintenancetool.exe"),
                                 QStringLiteral("maintenancetool.ini") };
    for (const QString &file : toolFiles)
        writeFile(target + QLatin1Char('/') + file, "tool");
    // Many folders beside the tool's files, to show that undo clears the rest and does not stop at
    // the first thing it has to keep.
    for (int i = 0; i < 20; ++i)
        writeFile(target + QStringLiteral("/cache/%1/file").arg(i), "x");
    writeFile(target + QLatin1String("/log.txt"), "x");

    Korvex::PackageManagerCore core(Korvex::PackageManagerCore::UninstallerMarker);
    core.setValue(QLatin1String("TargetDir"), target);
    const QString tool = target + QLatin1String("/maintenancetool.exe");
    // The core is told of the tool and one data file only; the final check expects installer.dat
    // and maintenancetool.ini to stay as well.
    core.setInstallerFiles(tool, { target + QLatin1String("/maintenancetool.dat"),
                                   BinaryContent::DataFileCookie });
    MkdirOperation op(&core);
    op.setArguments({ target });
    op.setValue(QLatin1String("forceremoval"), true);
    op.setValue(QLatin1String("uninstall-only"), true);
    QVERIFY2(op.undoOperation(), qPrintable(op.errorString()));
    QCOMPARE(QDir(target).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             toolFiles);
}

void tst_FileOperations::mkdirFailureGivesTheReason_data()
{
    QTest::addColumn<bool>("readOnly");
    QTest::addColumn<QString>("reason");
    QTest::newRow("file in the way") << false << QStringLiteral("Not a directory");
    // Root writes into any folder: a read-only disk stops it, and a folder
    // closed to writing stops everyone else.
    QTest::newRow("read-only") << true
        << (::geteuid() == 0 ? QStringLiteral("Read-only file system")
                             : QStringLiteral("Permission denied"));
}

void tst_FileOperations::mkdirFailureGivesTheReason()
{
    QFETCH(bool, readOnly);
    QFETCH(QString, reason);
    const QString base = path(QLatin1String("locked"));
    QVERIFY(QDir().mkpath(base));
    // Remembers which way the folder was closed, since a mount and changed permissions are taken
    // back differently.
    bool mounted = false;
    if (!readOnly) {
        // The target passes through this file as if it were a folder, which the system answers
        // with "Not a directory".
        writeFile(base + QLatin1String("/file"), "x");
    } else if (::geteuid() == 0) {
        // Permission bits do not stop root, so an empty read-only file system is laid over the
        // folder. That may be forbidden too, for instance in a container, and then the row is
        // skipped.
        mounted = ::mount("tmpfs", QFile::encodeName(base).constData(), "tmpfs", MS_RDONLY,
                          "size=4096") == 0;
        if (!mounted)
            QSKIP("A read-only disk needs a tmpfs mount.");
    } else {
        // Reading and entering stay allowed, so creating the subfolder is the step that fails.
        QVERIFY(QFile::setPermissions(base, QFile::ReadOwner | QFile::ExeOwner));
    }
    const QString target = base + QLatin1String(readOnly ? "/Orvan/Game" : "/file/Orvan");

    MkdirOperation op;
    op.setArguments({ target });
    // The result is kept and checked later: a failing QVERIFY returns at once and would leave the
    // folder mounted or closed, so that the temporary folder could not be removed.
    const bool made = install(op);
    if (mounted)
        ::umount(QFile::encodeName(base).constData());
    else
        QFile::setPermissions(base, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QVERIFY(!made);
    QCOMPARE(op.errorString(),
             QStringLiteral("Cannot create directory \"%1\": %2").arg(target, reason));
}

void tst_FileOperations::rmdir()
{
    QDir().mkpath(path(QLatin1String("full/inner")));
    RmdirOperation full;
    // "removed" is readable before perform and false from the start, so undo can tell that there
    // is nothing to bring back.
    QCOMPARE(full.value(QLatin1String("removed")).toBool(), false);
    full.setArguments({ path(QLatin1String("full")) });
    // A folder with something in it is refused. Undo then succeeds without doing anything, because
    // "removed" is still false.
    QVERIFY(!install(full));
    QCOMPARE(full.value(QLatin1String("removed")).toBool(), false);
    QVERIFY(full.undoOperation());

    RmdirOperation missing;
    missing.setArguments({ path(QLatin1String("none")) });
    QVERIFY(!install(missing));
    QVERIFY(missing.errorString().endsWith(QLatin1String("The directory does not exist.")));

    RmdirOperation empty;
    empty.setArguments({ path(QLatin1String("full/inner")) });
    QVERIFY(install(empty));
    QVERIFY(!QDir(path(QLatin1String("full/inner"))).exists());
    // After a successful removal undo creates the folder again.
    QVERIFY(empty.undoOperation());
    QVERIFY(QDir(path(QLatin1String("full/inner"))).exists());
}

void tst_FileOperations::appendAndPrepend_data()
{
    QTest::addColumn<bool>("prepend");
    QTest::addColumn<QByteArray>("before");

    // The length is explicit because a null byte lies inside. The single \xe9 is not valid UTF-8,
    // so an operation that read the file as text and wrote it back would change it.
    const QByteArray binary("caf\xc3\xa9 \xe9\0tail\xff", 12);
    QTest::newRow("append ascii") << false << QByteArray("line\n");
    QTest::newRow("append bytes") << false << binary;
    QTest::newRow("prepend ascii") << true << QByteArray("line\n");
    QTest::newRow("prepend bytes") << true << binary;
}

void tst_FileOperations::appendAndPrepend()
{
    QFETCH(bool, prepend);
    QFETCH(QByteArray, before);

    const QString file = path(QLatin1String("edit.txt"));
    writeFile(file, before);
    // Both branches are cast to the base class because the conditional operator needs a common
    // type. The pointer owns the operation.
    QScopedPointer<UpdateOperation> op(prepend ? static_cast<UpdateOperation *>(new PrependFileOperation)
                                               : static_cast<UpdateOperation *>(new AppendFileOperation));
    op->setArguments({ file, QLatin1String("added") });
    QVERIFY2(install(*op), qPrintable(op->errorString()));
    QCOMPARE(readFile(file), prepend ? QByteArray("added") + before : before + QByteArray("added"));

    const QString backup = op->value(QLatin1String("backupOfFile")).toString();
    QCOMPARE(readFile(backup), before);
    QVERIFY2(op->undoOperation(), qPrintable(op->errorString()));
    QCOMPARE(readFile(file), before);
    // The backup has been moved back, so nothing remains under its name.
    QVERIFY(!QFile::exists(backup));
}

void tst_FileOperations::appendCreatesFile()
{
    const QString file = path(QLatin1String("new.txt"));
    AppendFileOperation op;
    op.setArguments({ file, QLatin1String("text") });
    QVERIFY(install(op));
    // There was no file to back up, and the missing value is what sets this case apart: undo
    // deletes the file instead of restoring one.
    QVERIFY(!op.hasValue(QLatin1String("backupOfFile")));
    QCOMPARE(readFile(file), QByteArray("text"));
    QVERIFY(op.undoOperation());
    QVERIFY(!QFile::exists(file));
}

void tst_FileOperations::editRefusedWhenBackupFails()
{
    const QString file = path(longName());
    writeFile(file, "original");
    // Append and Prepend both change the file in place, so each has to refuse when there is no
    // backup. The contents are compared after both refusals and both undos.
    AppendFileOperation append;
    append.setArguments({ file, QLatin1String("more") });
    QVERIFY(!install(append));
    QVERIFY(saysNoFreeName(append, file));
    QVERIFY(append.undoOperation());
    PrependFileOperation prepend;
    prepend.setArguments({ file, QLatin1String("more") });
    QVERIFY(!install(prepend));
    QVERIFY(saysNoFreeName(prepend, file));
    QVERIFY(prepend.undoOperation());
    QCOMPARE(readFile(file), QByteArray("original"));

    Korvex::PackageManagerCore core;
    // The core undoes a failed perform by itself, and that undo must not take the file for a newly
    // created one and delete it.
    QVERIFY(!core.performOperation(QLatin1String("AppendFile"), { file, QLatin1String("more") }));
    QCOMPARE(readFile(file), QByteArray("original"));
}

void tst_FileOperations::wrongCountTouchesNothing()
{
    // With one argument the last argument is the source itself.
    writeFile(path(QLatin1String("only")), "stay");
    // A backup that took the last argument for the destination would move the source away, so the
    // count has to be checked before anything is renamed.
    CopyOperation copy;
    copy.setArguments({ path(QLatin1String("only")) });
    QVERIFY(!install(copy));
    QCOMPARE(copy.error(), int(UpdateOperation::InvalidArguments));
    // Undo checks the number of arguments too and fails instead of guessing which file was meant.
    QVERIFY(!copy.undoOperation());
    MoveOperation move;
    move.setArguments({ path(QLatin1String("only")) });
    QVERIFY(!install(move));
    QVERIFY(!move.undoOperation());
    QCOMPARE(readFile(path(QLatin1String("only"))), QByteArray("stay"));
    // Just the original file may be there; a backup left beside it would show up in this list.
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files), QStringList() << QLatin1String("only"));
}

ORVAN_TEST_MAIN(tst_FileOperations)
#include "tst_fileoperations.moc"
