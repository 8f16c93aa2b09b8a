/*
 * Runs the Extract operation against small .7z archives built in a temporary folder, and checks
 * what ends up on disk after perform and after undo. Perform leaves a data file under
 * installerResources in the target that lists the paths it created, and the operation's "files"
 * value names that file; undo works from this value, so several tests set "files" by hand and call
 * undo alone. The codecs and the operation's name have to be registered before the first test, and
 * init() gives each test row a new folder. The registry of payload names is shared by the whole
 * process, so the tests that register a name clear it at the end. Cancelling is made repeatable by
 * occupying the global thread pool, so that the extraction runs in the calling thread.
 */
#include "common/fulldisk.h"
#include "common/orvantest.h"

#include "operations/extractarchiveoperation.h"
#include "binarycontent/fileengine.h"
#include "operations/updateoperationfactory.h"
#include "binarycontent/lib7z.h"
#include "core/packagemanagercore.h"

#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopedPointer>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QtTest>

using Korvex::ExtractArchiveOperation;
using Korvex::PackageManagerCore;

namespace {

using OrvanTest::readFile;
using OrvanTest::writeFile;



// Reads the recorded paths back in the order they were written. A file that cannot be opened gives
// an empty list, which the contains() checks of the callers then report as a failure.
QStringList readDataFile(const QString &path)
{
    QStringList list;
    QFile file(path);
    if (file.open(QIODevice::ReadOnly)) {
        QDataStream in(&file);
        // Fixes the stream format, so that the result does not depend on the Qt version the test
        // is built with. It has to suit the format the operation writes.
        in.setVersion(QDataStream::Qt_5_12);
        in >> list;
    }
    return list;
}

// Holds the only thread of the global pool until released.
class Blocker : public QRunnable
{
public:
    // The semaphore stays the caller's and has to outlive run(), since the pool thread is still
    // using it until acquire() returns.
    explicit Blocker(QSemaphore *semaphore) : m_semaphore(semaphore) {}
    // The semaphore starts with no permits, so this blocks the thread until the caller releases
    // one.
    void run() override { m_semaphore->acquire(); }

private:
    QSemaphore *m_semaphore;
};

} // namespace

// Test rows share nothing through the object but m_dir, which init() replaces.
class tst_ExtractArchiveOperation : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void dataFilePath_data();
    void dataFilePath();
    void extractAndUndo();
    void extractFromPayload();
    void performedByTheCore();
    void undoRelocatedFromXml();
    void overwrittenFilesMovedAside();
    void undoStringListKeepsDataFiles();
    void undoWithoutDataFile();
    void undoLeavesForeignFiles();
    void undoDamagedDataFile();
    void undoRemovesOnlyInsideTheTarget_data();
    void undoRemovesOnlyInsideTheTarget();
    void failures();
    void cancelWithoutFreePoolThread();
    void failedExtractionRestoresOverwrittenFiles();
    void undoAfterFullDiskRemovesEverything_data();
    void undoAfterFullDiskRemovesEverything();

private:
    QString makeArchive(const QString &name, const QStringList &relativeFiles,
        const QByteArray &content = QByteArray("data"));

    // Owns the folder of the current test row; replacing it deletes the previous folder with its
    // contents.
    QScopedPointer<QTemporaryDir> m_dir;
    QString path(const QString &relative) const { return m_dir->filePath(relative); }
};

void tst_ExtractArchiveOperation::initTestCase()
{
    // What the framework's initialisation does for this operation; the rest
    // of it would take the log messages away from the test.
    Lib7z::registerCodecsOnce();
    // Lets the core create the operation by its name, which performedByTheCore() needs. The other
    // tests construct the class directly.
    Lumet::UpdateOperationFactory::instance().registerProduct<ExtractArchiveOperation>(QLatin1String("Extract"));
}

void tst_ExtractArchiveOperation::init()
{
    // Qt Test calls init() before every row of a data-driven test too, so rows cannot see each
    // other's files.
    m_dir.reset(new QTemporaryDir);
    QVERIFY(m_dir->isValid());
}

// Writes the files below a source folder and packs that folder's top-level entries. For
// "bin/tool", "bin/lib/a.so" and "readme" the archive is built from "bin" and "readme", so the
// paths inside it start there and not at the source folder.
QString tst_ExtractArchiveOperation::makeArchive(const QString &name, const QStringList &relativeFiles,
    const QByteArray &content)
{
    // The archive's name is part of the folder's name, so two archives made in one test do not
    // pick up each other's files.
    const QString source = path(QLatin1String("source-") + name);
    QStringList sources;
    for (const QString &file : relativeFiles) {
        writeFile(source + QLatin1Char('/') + file, content);
        // Section 0 is the text before the first slash: "bin/lib/a.so" gives "bin", and "readme"
        // gives itself. The check below keeps "bin" from being handed over twice when two files
        // lie in it.
        const QString top = file.section(QLatin1Char('/'), 0, 0);
        if (!sources.contains(source + QLatin1Char('/') + top))
            sources.append(source + QLatin1Char('/') + top);
    }
    const QString archive = path(name);
    Lib7z::createArchive(archive, sources);
    return archive;
}

void tst_ExtractArchiveOperation::dataFilePath_data()
{
    QTest::addColumn<QString>("archive");
    QTest::addColumn<QString>("expected");

    // The expected paths use the second and third non-empty parts of the archive's path:
    // "com.vendor.tool" names the folder, and "1.0.0tool.7z" loses what follows its last dot and
    // gets ".txt". The earlier dots of the version stay.
    QTest::newRow("payload") << "installer://com.vendor.tool/1.0.0tool.7z"
                             << "/T/installerResources/com.vendor.tool/1.0.0tool.txt";
    // A path on disk is cut at the same positions: "Users" becomes the folder and "me" the name,
    // while "Downloads" and the archive's own name play no part.
    QTest::newRow("by position") << "C:/Users/me/Downloads/res.7z" << "/T/installerResources/Users/me.txt";
    // With nothing after the second part the file name is empty, so only ".txt" remains, inside a
    // folder called "res.7z".
    QTest::newRow("two sections") << "C:/res.7z" << "/T/installerResources/res.7z/.txt";
    // A name without a dot is kept whole before ".txt" is added.
    QTest::newRow("no dot") << "installer://comp/archive" << "/T/installerResources/comp/archive.txt";
}

void tst_ExtractArchiveOperation::dataFilePath()
{
    QFETCH(QString, archive);
    QFETCH(QString, expected);
    QCOMPARE(ExtractArchiveOperation::dataFilePath(archive, QLatin1String("/T")), expected);
}

void tst_ExtractArchiveOperation::extractAndUndo()
{
    // One file lies two folders deep, so the order of a file, its folder and that folder's parent
    // in the list can be checked below.
    const QString archive = makeArchive(QLatin1String("tool.7z"),
        { QLatin1String("bin/tool"), QLatin1String("bin/lib/a.so"), QLatin1String("readme") });
    const QString target = path(QLatin1String("Target"));

    PackageManagerCore core;
    ExtractArchiveOperation op(&core);
    op.setArguments({ archive, target });
    // Both spies have to exist before performOperation(), as the signals are emitted while it
    // runs.
    QSignalSpy text(&op, &ExtractArchiveOperation::outputTextChanged);
    QSignalSpy progress(&op, &ExtractArchiveOperation::progressChanged);
    op.backup();
    QVERIFY2(op.performOperation(), qPrintable(op.errorString()));
    // First argument of the first emission; value() yields an empty variant if nothing was
    // emitted, so the comparison fails instead of asserting. The text shows the archive's file
    // name without its folder.
    QCOMPARE(text.value(0).value(0).toString(), QLatin1String("Extracting \"tool.7z\""));
    QVERIFY(!progress.isEmpty());
    QCOMPARE(readFile(target + QLatin1String("/bin/lib/a.so")), QByteArray("data"));

    const QString dataFile = ExtractArchiveOperation::dataFilePath(archive, target);
    QCOMPARE(op.value(QLatin1String("files")).toString(), dataFile);
    // Qt writes permissions as hex digits: owner, user, group, others. The mask drops the owner
    // digit, and 0x0644 means read and write (4 + 2) for the current user and read (4) for the
    // group and others.
    QCOMPARE(QFileInfo(dataFile).permissions() & 0x0fff, QFile::Permissions(0x0644));
    const QStringList recorded = readDataFile(dataFile);
    // Newest first, every path relative to the placeholder of the target.
    QVERIFY(recorded.contains(QLatin1String("@RELOCATABLE_PATH@/readme")));
    // The target itself was created too, and directory items come again
    // when the archive lists them after their files.
    QCOMPARE(recorded.last(), QLatin1String("@RELOCATABLE_PATH@"));
    // An absolute path in the list would still point at the old place after the installation has
    // moved, which undoRelocatedFromXml() relies on not happening.
    for (const QString &entry : recorded)
        QVERIFY2(entry.startsWith(QLatin1String("@RELOCATABLE_PATH@")), qPrintable(entry));
    QVERIFY(recorded.contains(QLatin1String("@RELOCATABLE_PATH@/bin/lib/a.so")));
    // A folder can be removed only once it is empty, so the file has to come before the last
    // mention of its folder. lastIndexOf() is used because a folder may be listed more than once.
    QVERIFY(recorded.indexOf(QLatin1String("@RELOCATABLE_PATH@/bin/lib/a.so"))
        < recorded.lastIndexOf(QLatin1String("@RELOCATABLE_PATH@/bin/lib")));
    // The same rule one level up: "bin/lib" has to go before "bin".
    QVERIFY(recorded.lastIndexOf(QLatin1String("@RELOCATABLE_PATH@/bin/lib"))
        < recorded.lastIndexOf(QLatin1String("@RELOCATABLE_PATH@/bin")));

    // Undo takes away the extracted files, the data file and the folder made for it, but leaves
    // installerResources itself, which other archives of the installation share.
    QVERIFY(op.undoOperation());
    QVERIFY(!QFileInfo::exists(target + QLatin1String("/bin")));
    QVERIFY(!QFileInfo::exists(target + QLatin1String("/readme")));
    QVERIFY(!QFileInfo::exists(dataFile));
    QVERIFY(!QFileInfo::exists(QFileInfo(dataFile).absolutePath()));
    QVERIFY(QFileInfo(target + QLatin1String("/installerResources")).isDir());
}

void tst_ExtractArchiveOperation::extractFromPayload()
{
    const QString archive = makeArchive(QLatin1String("payload.7z"), { QLatin1String("tool/run") });
    const QString payloadPath = QLatin1String("installer://com.vendor.tool/1.0.0tool.7z");
    // Makes the payload name lead to the archive on disk, so the operation can open it as if it
    // were part of an installer.
    Korvex::BinaryFormatEngineHandler::instance()->registerFile(payloadPath, archive);

    const QString target = path(QLatin1String("T"));
    PackageManagerCore core;
    ExtractArchiveOperation op(&core);
    op.setArguments({ payloadPath, target });
    QVERIFY2(op.performOperation(), qPrintable(op.errorString()));
    QCOMPARE(readFile(target + QLatin1String("/tool/run")), QByteArray("data"));

    // Same mapping as in the "payload" row of dataFilePath_data(), this time with the file really
    // written.
    const QString dataFile = target + QLatin1String("/installerResources/com.vendor.tool/1.0.0tool.txt");
    QCOMPARE(op.value(QLatin1String("files")).toString(), dataFile);
    QVERIFY(readDataFile(dataFile).contains(QLatin1String("@RELOCATABLE_PATH@/tool/run")));

    QVERIFY(op.undoOperation());
    QVERIFY(!QFileInfo::exists(target + QLatin1String("/tool")));
    QVERIFY(!QFileInfo::exists(target + QLatin1String("/installerResources/com.vendor.tool")));
    QVERIFY(QFileInfo(target + QLatin1String("/installerResources")).isDir());
    // The handler is one instance for the process, so the name would otherwise stay registered for
    // the tests that follow.
    Korvex::BinaryFormatEngineHandler::instance()->clear();
}

void tst_ExtractArchiveOperation::performedByTheCore()
{
    // The step itself runs on a pool thread, the extraction on another one.
    const QString archive = makeArchive(QLatin1String("core.7z"), { QLatin1String("x/y") });
    PackageManagerCore core;
    core.setValue(QLatin1String("TargetDir"), path(QLatin1String("CoreTarget")));
    // The core replaces @TargetDir@ with the value set above; the file is then looked for under
    // the resolved folder.
    QVERIFY(core.performOperation(QLatin1String("Extract"), { archive, QLatin1String("@TargetDir@") }));
    QCOMPARE(readFile(path(QLatin1String("CoreTarget/x/y"))), QByteArray("data"));
}

void tst_ExtractArchiveOperation::undoRelocatedFromXml()
{
    const QString archive = makeArchive(QLatin1String("moved.7z"), { QLatin1String("dir/file") });
    const QString target = path(QLatin1String("Before"));

    QString xml;
    {
        // The scope ends the first core and operation before the folder is renamed, so nothing but
        // the XML text reaches the undo.
        PackageManagerCore core;
        core.setValue(QLatin1String("TargetDir"), target);
        ExtractArchiveOperation op(&core);
        op.setArguments({ archive, target });
        QVERIFY2(op.performOperation(), qPrintable(op.errorString()));
        xml = op.toXml().toString(1);
    }
    // The stored form must not hold the folder's real path, or an undo after the move would look
    // in the old place.
    QVERIFY(!xml.contains(target));

    // The installation moved; the maintenance tool undoes it from the new place.
    const QString moved = path(QLatin1String("After"));
    // Renames the whole target, so the data file moves along with the extracted files.
    QVERIFY(QDir().rename(target, moved));
    PackageManagerCore core;
    ExtractArchiveOperation op(&core);
    QVERIFY(op.fromXml(xml));
    // Has to follow fromXml(), which loads the stored state. This core is given no TargetDir, so
    // the argument is what names the new folder.
    op.setArguments({ archive, moved });
    QVERIFY(op.undoOperation());
    QVERIFY(!QFileInfo::exists(moved + QLatin1String("/dir")));
    QVERIFY(QFileInfo(moved + QLatin1String("/installerResources")).isDir());
    // Neither the data file nor the folder made for it may remain.
    QCOMPARE(QDir(moved + QLatin1String("/installerResources"))
        .entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
}

void tst_ExtractArchiveOperation::overwrittenFilesMovedAside()
{
    const QString archive = makeArchive(QLatin1String("over.7z"), { QLatin1String("f.txt") }, "new");
    const QString target = path(QLatin1String("T"));
    writeFile(target + QLatin1String("/f.txt"), "old");
    // Occupies the first name the old file could be moved to, so the operation has to find
    // another; the check below expects that one to end in ".0".
    writeFile(target + QLatin1String("/f.txt.tmpUpdate"), "someone else's");

    // The operation also works without a core, as the following tests use it too.
    ExtractArchiveOperation op(nullptr);
    op.setArguments({ archive, target });
    QVERIFY2(op.performOperation(), qPrintable(op.errorString()));
    QCOMPARE(readFile(target + QLatin1String("/f.txt")), QByteArray("new"));
    // The moved-aside copy is gone again; what was there under its name stays.
    QVERIFY(!QFileInfo::exists(target + QLatin1String("/f.txt.tmpUpdate.0")));
    QCOMPARE(readFile(target + QLatin1String("/f.txt.tmpUpdate")), QByteArray("someone else's"));
}

void tst_ExtractArchiveOperation::undoStringListKeepsDataFiles()
{
    const QString target = path(QLatin1String("Old"));
    writeFile(target + QLatin1String("/a/x"), "x");
    // This is where dataFilePath() puts the data file for the arguments below, "c" as folder and
    // "d.txt" as name.
    writeFile(target + QLatin1String("/installerResources/c/d.txt"), "list");

    ExtractArchiveOperation op(nullptr);
    op.setArguments({ QLatin1String("installer://c/d.7z"), target });
    // Here "files" holds the paths themselves instead of the name of a data file, so undo has no
    // data file to read and none to delete. The file is listed before its folder, so that the
    // folder is empty when its turn comes.
    op.setValue(QLatin1String("files"), QStringList() << target + QLatin1String("/a/x") << target + QLatin1String("/a"));
    QVERIFY(op.undoOperation());
    QVERIFY(!QFileInfo::exists(target + QLatin1String("/a")));
    QCOMPARE(readFile(target + QLatin1String("/installerResources/c/d.txt")), QByteArray("list"));
}

void tst_ExtractArchiveOperation::undoWithoutDataFile()
{
    const QString target = path(QLatin1String("Gone"));
    writeFile(target + QLatin1String("/kept"), "k");
    ExtractArchiveOperation op(nullptr);
    op.setArguments({ QLatin1String("installer://c/d.7z"), target });
    // The placeholder stands for the target, so undo looks for Gone/installerResources/c/d.txt,
    // which does not exist.
    op.setValue(QLatin1String("files"), QLatin1String("@RELOCATABLE_PATH@/installerResources/c/d.txt"));
    // An expected message that does not arrive fails the test, so both warnings are required and
    // not merely tolerated.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QLatin1String("^Cannot open file .* for reading:.*")));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QLatin1String("^Cannot remove data file .*")));
    // Without a list there is nothing undo could remove; it still reports success, so a lost data
    // file does not block an uninstall.
    QVERIFY(op.undoOperation());
    QVERIFY(QFileInfo::exists(target + QLatin1String("/kept")));
}

void tst_ExtractArchiveOperation::undoLeavesForeignFiles()
{
    const QString archive = makeArchive(QLatin1String("shared.7z"), { QLatin1String("shared/mine") });
    const QString target = path(QLatin1String("S"));
    ExtractArchiveOperation op(nullptr);
    op.setArguments({ archive, target });
    QVERIFY(op.performOperation());
    // Added after the extraction and therefore not in the list. It keeps the folder "shared" from
    // being empty, so undo has to leave the folder and still succeed.
    writeFile(target + QLatin1String("/shared/theirs"), "t");
    QVERIFY(op.undoOperation());
    QVERIFY(!QFileInfo::exists(target + QLatin1String("/shared/mine")));
    QVERIFY(QFileInfo::exists(target + QLatin1String("/shared/theirs")));
}

void tst_ExtractArchiveOperation::undoDamagedDataFile()
{
    const QString target = path(QLatin1String("D"));
    writeFile(target + QLatin1String("/kept"), "k");
    const QString dataFile = target + QLatin1String("/installerResources/c/d.txt");
    // These bytes are too few to hold a complete list. Undo has to notice that while reading,
    // warn, and remove nothing on the strength of it.
    writeFile(dataFile, QByteArray::fromHex("7fffffff00000004"));
    ExtractArchiveOperation op(nullptr);
    op.setArguments({ QLatin1String("installer://c/d.7z"), target });
    op.setValue(QLatin1String("files"), dataFile);
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QLatin1String("^The data file .* is damaged.")));
    QVERIFY(op.undoOperation());
    QVERIFY(QFileInfo::exists(target + QLatin1String("/kept")));
}

// The list is a file in the installation that anyone may change, and a
// folder of the installation may have become a link since.
void tst_ExtractArchiveOperation::undoRemovesOnlyInsideTheTarget_data()
{
    // An empty linkName means that the row makes no link. The names in "kept" and "removed" are
    // relative to the temporary folder, as are the recorded ones.
    QTest::addColumn<QString>("targetName");
    QTest::addColumn<QString>("linkName");
    QTest::addColumn<QString>("linkTo");
    QTest::addColumn<QStringList>("recorded");
    QTest::addColumn<QStringList>("kept");
    QTest::addColumn<QStringList>("removed");
    // Paths starting with "T" lie in the target, "U" in the user's folder.
    QTest::newRow("absolute path outside") << QStringLiteral("T") << QString() << QString()
        << QStringList{ QStringLiteral("U/letter.txt"), QStringLiteral("T/mine") }
        << QStringList{ QStringLiteral("U/letter.txt") } << QStringList{ QStringLiteral("T/mine") };
    // As text the path starts with the target's folder, so comparing the beginning of the raw
    // string would let it through; resolved, it is U/letter.txt.
    QTest::newRow("out by dot-dot") << QStringLiteral("T") << QString() << QString()
        << QStringList{ QStringLiteral("T/../U/letter.txt") }
        << QStringList{ QStringLiteral("U/letter.txt") } << QStringList();
    // T/sub leads to U, so T/sub/letter.txt is really the user's letter and stays. T/sub itself
    // lies in the target and goes, as a link.
    QTest::newRow("folder become a link out") << QStringLiteral("T") << QStringLiteral("T/sub")
        << QStringLiteral("U") << QStringList{ QStringLiteral("T/sub/letter.txt"), QStringLiteral("T/sub") }
        << QStringList{ QStringLiteral("U/letter.txt") } << QStringList{ QStringLiteral("T/sub") };
    // The entry is the link itself, so the link is removed and the folder it leads to keeps its
    // contents.
    QTest::newRow("link out, removed as a link") << QStringLiteral("T") << QStringLiteral("T/docs")
        << QStringLiteral("U") << QStringList{ QStringLiteral("T/docs") }
        << QStringList{ QStringLiteral("U/letter.txt") } << QStringList{ QStringLiteral("T/docs") };
    // A link on the way is no reason to refuse: T/alias/mine resolves to T/real/mine, which still
    // lies in the target.
    QTest::newRow("link staying inside") << QStringLiteral("T") << QStringLiteral("T/alias")
        << QStringLiteral("T/real") << QStringList{ QStringLiteral("T/alias/mine") }
        << QStringList{ QStringLiteral("U/letter.txt") } << QStringList{ QStringLiteral("T/real/mine") };
    // Every absolute path lies below "/", so being inside the target proves nothing here, and undo
    // must not remove anything.
    QTest::newRow("system folder") << QStringLiteral("/") << QString() << QString()
        << QStringList{ QStringLiteral("U/letter.txt"), QStringLiteral("T/mine") }
        << QStringList{ QStringLiteral("U/letter.txt"), QStringLiteral("T/mine") } << QStringList();
}

void tst_ExtractArchiveOperation::undoRemovesOnlyInsideTheTarget()
{
    QFETCH(QString, targetName);
    QFETCH(QString, linkName);
    QFETCH(QString, linkTo);
    QFETCH(QStringList, recorded);
    QFETCH(QStringList, kept);
    QFETCH(QStringList, removed);
    writeFile(path(QLatin1String("U/letter.txt")), "the user's");
    writeFile(path(QLatin1String("T/mine")), "installed");
    writeFile(path(QLatin1String("T/real/mine")), "installed");
    // Made after the files, so the folder the link leads to exists by now.
    if (!linkName.isEmpty())
        QVERIFY(QFile::link(path(linkTo), path(linkName)));
    // Only the "/" of the last row is taken as it is; "T" becomes a folder in the temporary
    // directory.
    const QString target = targetName.startsWith(QLatin1Char('/')) ? targetName : path(targetName);
    QStringList files;
    // path() joins the strings without resolving "..", so the dot-dot row reaches the operation as
    // written.
    for (const QString &entry : qAsConst(recorded))
        files.append(path(entry));

    ExtractArchiveOperation op(nullptr);
    op.setArguments({ QLatin1String("installer://c/d.7z"), target });
    op.setValue(QLatin1String("files"), files);
    QVERIFY(op.undoOperation());
    for (const QString &entry : qAsConst(kept))
        QVERIFY2(QFileInfo::exists(path(entry)), qPrintable(entry));
    // exists() follows links and is false for one that leads nowhere, so a leftover link has to be
    // asked for separately.
    for (const QString &entry : qAsConst(removed))
        QVERIFY2(!QFileInfo::exists(path(entry)) && !QFileInfo(path(entry)).isSymLink(), qPrintable(entry));
}

void tst_ExtractArchiveOperation::failures()
{
    // One argument where the archive and the target are both needed: refused with InvalidArguments
    // before any file is involved.
    ExtractArchiveOperation wrongCount(nullptr);
    wrongCount.setArguments({ QLatin1String("only") });
    QVERIFY(!wrongCount.performOperation());
    QCOMPARE(wrongCount.error(), int(Lumet::UpdateOperation::InvalidArguments));

    const QString target = path(QLatin1String("F"));
    ExtractArchiveOperation missing(nullptr);
    // Fails on opening the archive. The message ends in a reason that depends on the system, so
    // the check covers the part before it.
    const QString missingArchive = path(QLatin1String("missing.7z"));
    missing.setArguments({ missingArchive, target });
    QVERIFY(!missing.performOperation());
    QCOMPARE(missing.error(), int(Lumet::UpdateOperation::UserDefinedError));
    QVERIFY(missing.errorString().startsWith(
        QString::fromLatin1("Cannot open archive \"%1\" for reading: ").arg(missingArchive)));

    // This file can be opened, so the failure comes from the extraction and carries the other
    // message.
    const QString broken = path(QLatin1String("broken.7z"));
    writeFile(broken, "this is not an archive");
    ExtractArchiveOperation bad(nullptr);
    bad.setArguments({ broken, target });
    QVERIFY(!bad.performOperation());
    QCOMPARE(bad.error(), int(Lumet::UpdateOperation::UserDefinedError));
    QVERIFY2(bad.errorString().startsWith(
        QString::fromLatin1("Error while extracting archive \"%1\": ").arg(broken)), qPrintable(bad.errorString()));
    // Written all the same, so that a later undo finds what may have been left.
    QVERIFY(QFileInfo::exists(bad.value(QLatin1String("files")).toString()));
}

// Performs op with the global pool's only thread held, so the extraction runs
// right here and a status change made from its first progress report reaches
// it deterministically. Returns perform's result; reports counts the reports.
static bool performCanceledAtFirstReport(ExtractArchiveOperation &op, PackageManagerCore &core,
                                         int *reports)
{
    // The pool is shared by the process, so its limit is remembered here and put back at the end.
    QThreadPool *pool = QThreadPool::globalInstance();
    const int maxThreads = pool->maxThreadCount();
    pool->setMaxThreadCount(1);
    QSemaphore semaphore;
    // The pool deletes the Blocker after run(), as QRunnable does by default. From here on no pool
    // thread is free until the semaphore is released.
    pool->start(new Blocker(&semaphore));

    *reports = 0;
    // The extraction runs in this thread, where core lives as well, so the lambda is called
    // directly inside the emission and the cancel takes effect before the extraction goes on.
    const QMetaObject::Connection watch = QObject::connect(
        &op, &ExtractArchiveOperation::progressChanged, &core, [&core, reports](double) {
            // Cancels once; later reports would still be counted, so the caller can tell whether
            // the extraction went on after the cancel.
            if (++*reports == 1)
                core.setCanceled();
        });
    const bool ok = op.performOperation();
    // The lambda holds the caller's counter, which may be gone when op emits again.
    QObject::disconnect(watch);

    // Must come before waitForDone(), which would otherwise wait forever for the blocked thread.
    // That wait in turn keeps the local semaphore alive until the Blocker is finished with it.
    semaphore.release();
    pool->waitForDone();
    pool->setMaxThreadCount(maxThreads);
    return ok;
}

void tst_ExtractArchiveOperation::cancelWithoutFreePoolThread()
{
    QStringList files;
    // Eight files of 256 KB, 2 MB in all, leave work to be done after the first progress report.
    for (int i = 0; i < 8; ++i)
        files << QString::fromLatin1("f%1.bin").arg(i);
    const QString archive = makeArchive(QLatin1String("big.7z"), files, QByteArray(256 * 1024, 'x'));
    const QString target = path(QLatin1String("C"));

    PackageManagerCore core;
    ExtractArchiveOperation op(&core);
    op.setArguments({ archive, target });
    int reports = 0;
    const bool ok = performCanceledAtFirstReport(op, core, &reports);

    QVERIFY(!ok);
    // A second report would mean that the extraction went on after the cancel.
    QCOMPARE(reports, 1);
    QCOMPARE(op.error(), int(Lumet::UpdateOperation::UserDefinedError));
    QVERIFY2(op.errorString().startsWith(
        QString::fromLatin1("Error while extracting archive \"%1\": ").arg(archive)), qPrintable(op.errorString()));
    // What was written before the stop is recorded, so undo can take it away.
    QVERIFY(op.undoOperation());
    QVERIFY(!QFileInfo::exists(target + QLatin1String("/f0.bin")));
}

// A stopped extraction puts back the files it had moved aside to overwrite,
// and its undo leaves them alone.
void tst_ExtractArchiveOperation::failedExtractionRestoresOverwrittenFiles()
{
    QStringList files;
    for (int i = 0; i < 8; ++i)
        files << QString::fromLatin1("f%1.bin").arg(i);
    const QString archive = makeArchive(QLatin1String("big.7z"), files, QByteArray(256 * 1024, 'x'));
    const QString target = path(QLatin1String("R"));
    // Every file of the archive exists already, so whichever ones are reached before the stop have
    // to be moved aside first.
    for (const QString &file : qAsConst(files))
        writeFile(target + QLatin1Char('/') + file, "old");

    PackageManagerCore core;
    ExtractArchiveOperation op(&core);
    op.setArguments({ archive, target });
    int reports = 0;
    QVERIFY(!performCanceledAtFirstReport(op, core, &reports));

    // entryList() sorts by name, which for f0.bin to f7.bin is the order of the list, so the two
    // can be compared directly.
    const QStringList left = QDir(target).entryList(QDir::Files);
    QCOMPARE(left, files); // no ".tmpUpdate" copies left behind
    for (const QString &file : qAsConst(files))
        QCOMPARE(readFile(target + QLatin1Char('/') + file), QByteArray("old"));
    // The restored files were there before the extraction, so undo must not treat them as its own.
    QVERIFY(op.undoOperation());
    for (const QString &file : qAsConst(files))
        QCOMPARE(readFile(target + QLatin1Char('/') + file), QByteArray("old"));
}

void tst_ExtractArchiveOperation::undoAfterFullDiskRemovesEverything_data()
{
    QTest::addColumn<bool>("fullDisk");
    // The core retries a failed step: the second attempt finds the first
    // one's files in place and moves them aside, then fails as well.
    QTest::newRow("retried on a full disk") << true;
    // The list of what was extracted has nowhere to go.
    QTest::newRow("data file cannot be written") << false;
}

void tst_ExtractArchiveOperation::undoAfterFullDiskRemovesEverything()
{
    QFETCH(bool, fullDisk);
    const QString source = path(QLatin1String("disk-source"));
    writeFile(source + QLatin1String("/d/a.bin"), QByteArray(300 * 1024, 'a'));
    // On the 1024 KB disk a.bin with 300 KB fits, but the 1200 KB of b.bin do not, so the
    // extraction fails with something already written. In the other row 10 bytes are enough, as
    // the extraction itself succeeds there.
    writeFile(source + QLatin1String("/d/b.bin"), QByteArray(fullDisk ? 1200 * 1024 : 10, 'b'));
    const QString archive = path(QLatin1String("disk.7z"));
    Lib7z::createArchive(archive, { source + QLatin1String("/d") });
    const QString payloadName = QLatin1String("installer://comp/1.0disk.7z");
    // Starts from an empty registry, whatever an earlier test may have left in it.
    Korvex::BinaryFormatEngineHandler::instance()->clear();
    Korvex::BinaryFormatEngineHandler::instance()->registerFile(payloadName, archive);

    const QString disk = path(QLatin1String("disk"));
    const QString target = disk + QLatin1String("/T");
    ExtractArchiveOperation op(nullptr);
    op.setArguments({ payloadName, target });
    {
        // Null in the second row, which uses the ordinary disk. The undo and the checks stay
        // inside this scope, so they are done before the object is destroyed.
        QScopedPointer<FullDisk> full(fullDisk ? new FullDisk(disk, 1024 * 1024) : nullptr);
        if (fullDisk) {
            QVERIFY(!op.performOperation());
            QVERIFY(!op.performOperation());
        } else {
            // Where the data file's folder would go.
            writeFile(target + QLatin1String("/installerResources/comp"), "in the way");
            // The extraction counts as successful even though its list cannot be stored.
            QVERIFY2(op.performOperation(), qPrintable(op.errorString()));
            QCOMPARE(readFile(target + QLatin1String("/d/a.bin")), QByteArray(300 * 1024, 'a'));
        }
        // In the second row no data file could be written, so undo cannot depend on reading one
        // back and has to know the paths in another way.
        QVERIFY(op.undoOperation());
        // The folder of the data files stays, as after every undo.
        const QDir::Filters all = QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot;
        QCOMPARE(QDir(target).entryList(all), QStringList(QLatin1String("installerResources")));
        // In the second row "comp" is the file put in the way, which the operation did not create
        // and must leave.
        QCOMPARE(QDir(target + QLatin1String("/installerResources")).entryList(all),
                 fullDisk ? QStringList() : QStringList(QLatin1String("comp")));
    }
    Korvex::BinaryFormatEngineHandler::instance()->clear();
}

ORVAN_TEST_MAIN(tst_ExtractArchiveOperation)
#include "tst_extractarchiveoperation.moc"
