/*
 * Checks copying a folder tree, the record kept of it and its undo. Before each test, init()
 * builds a fresh tree with nested, hidden and linked files and an empty folder, plus an existing
 * target. The operation lists what it wrote under the value "files", and undo works from that
 * list, even in a second object restored from XML. The tests therefore compare the list with the
 * disk after success, after a copy that failed halfway and after an undo that had to stop.
 */
#include "common/orvantest.h"

#include "operations/copydirectoryoperation.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QtTest>

using Korvex::CopyDirectoryOperation;
using Lumet::UpdateOperation;

namespace {

using OrvanTest::readFile;
using OrvanTest::writeFile;



} // namespace

class tst_CopyDirectoryOperation : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void copyAndUndo_data();
    void copyAndUndo();
    void existingFiles();
    void invalidArguments_data();
    void invalidArguments();
    void undoStopsAtFileItCannotRemove();

private:
    // Set anew by init() for each test and row, and the base of the paths used in the tests.
    QString m_root;
};

// Runs before each data row as well, so a row never sees what the one before copied or removed.
void tst_CopyDirectoryOperation::init()
{
    // Gives for example "copyAndUndo-plain". Tests without rows have no tag, so their folder ends
    // in the hyphen, as in "existingFiles-".
    m_root = QDir::temp().filePath(QString::fromLatin1(QTest::currentTestFunction()) + "-"
        + QString::fromLatin1(QTest::currentDataTag()));
    // A tree left by an earlier run would make the links below fail and put unexpected files in
    // the target.
    QDir(m_root).removeRecursively();
    writeFile(m_root + "/a/src/f.txt", "f");
    writeFile(m_root + "/a/src/sub/g.txt", "g");
    writeFile(m_root + "/a/src/.hidden", "h");
    writeFile(m_root + "/outside.txt", "o");
    QVERIFY(QDir().mkpath(m_root + "/a/src/empty"));
    // One link points into the copied folder and one out of it, as the copy has to treat them
    // differently.
    QVERIFY(QFile::link(m_root + "/a/src/sub/g.txt", m_root + "/a/src/inlink"));
    QVERIFY(QFile::link(m_root + "/outside.txt", m_root + "/a/src/outlink"));
    // Just the target folder exists beforehand; "x/src", which the "plain" row expects, has to be
    // created by the operation.
    QVERIFY(QDir().mkpath(m_root + "/x/tgt"));
}

void tst_CopyDirectoryOperation::copyAndUndo_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("target");
    QTest::addColumn<QString>("copyRoot");

    // The source folder's name stays, beside the target folder's last part.
    QTest::newRow("plain") << "a/src" << "x/tgt" << "x/src";
    // With separators at the end the contents go straight into the target: a/src/f.txt becomes
    // x/tgt/f.txt, not x/src/f.txt.
    QTest::newRow("trailing separators") << "a/src/" << "x/tgt/" << "x/tgt";
}

void tst_CopyDirectoryOperation::copyAndUndo()
{
    QFETCH(QString, source);
    QFETCH(QString, target);
    QFETCH(QString, copyRoot);
    const QString copy = m_root + "/" + copyRoot;

    CopyDirectoryOperation op;
    op.setArguments({ m_root + "/" + source, m_root + "/" + target });
    // Connected before the copy starts, because the announced paths are compared with the recorded
    // list below.
    QSignalSpy spy(&op, &CopyDirectoryOperation::outputTextChanged);
    op.backup();
    QVERIFY2(op.performOperation(), qPrintable(op.errorString()));

    QCOMPARE(readFile(copy + "/f.txt"), QByteArray("f"));
    QCOMPARE(readFile(copy + "/sub/g.txt"), QByteArray("g"));
    QCOMPARE(readFile(copy + "/.hidden"), QByteArray("h"));
    QVERIFY(QFileInfo(copy + "/empty").isDir());
    // A link into the source must point into the copy, for instance to x/src/sub/g.txt, or it
    // would still depend on the source folder. A link leading outside keeps its target.
    QCOMPARE(QFileInfo(copy + "/inlink").symLinkTarget(), copy + "/sub/g.txt");
    QCOMPARE(QFileInfo(copy + "/outlink").symLinkTarget(), m_root + "/outside.txt");

    // Files and links, newest first, as they were announced.
    QStringList announced;
    // Prepending reverses the order of the signals. Newest first is the order the operation
    // stores.
    for (const QList<QVariant> &emission : qAsConst(spy))
        announced.prepend(emission.at(0).toString());
    const QStringList files = op.value("files").toStringList();
    QCOMPARE(files, announced);
    QStringList sorted = files;
    // The order in which a folder is walked is not fixed, so the names are sorted first. Folders
    // are not in the list, neither "sub" nor "empty".
    sorted.sort();
    QCOMPARE(sorted, QStringList({ copy + "/.hidden", copy + "/f.txt", copy + "/inlink",
        copy + "/outlink", copy + "/sub/g.txt" }));

    // Undo in a later process, from the stored value.
    CopyDirectoryOperation restored;
    // A new object without arguments has nothing but the XML to work from, so the file list must
    // survive being saved.
    QVERIFY(restored.fromXml(op.toXml()));
    QVERIFY2(restored.undoOperation(), qPrintable(restored.errorString()));
    // A complete undo empties the list, unlike one that fails, see
    // undoStopsAtFileItCannotRemove().
    QCOMPARE(restored.value("files").toStringList(), QStringList());
    // exists() follows links and is false for one whose target is gone, so a link left behind
    // would go unnoticed without isSymLink().
    for (const QString &file : files)
        QVERIFY(!QFileInfo(file).isSymLink() && !QFileInfo::exists(file));
    // This folder held a copied file and became empty when that was removed, so it goes too.
    QVERIFY(!QFileInfo::exists(copy + "/sub"));
    // Never held a file of ours: stays.
    QVERIFY(QFileInfo(copy + "/empty").isDir());
    QVERIFY(QFileInfo::exists(m_root + "/outside.txt"));
    QCOMPARE(readFile(m_root + "/a/src/f.txt"), QByteArray("f"));
}

void tst_CopyDirectoryOperation::existingFiles()
{
    const QString source = m_root + "/a/src/";
    const QString target = m_root + "/x/tgt/";
    // Put in place before the copy, so that the operation meets a file it did not write.
    writeFile(target + "sub/g.txt", "old");

    CopyDirectoryOperation plain;
    plain.setArguments({ source, target });
    QVERIFY(!plain.performOperation());
    QCOMPARE(plain.error(), int(UpdateOperation::UserDefinedError));
    // Only the beginning is compared, since the reason after the colon comes from the system.
    QVERIFY2(plain.errorString().startsWith(QStringLiteral("Cannot copy file \"%1\" to \"%2\": ")
        .arg(m_root + "/a/src/sub/g.txt", target + "sub/g.txt")), qPrintable(plain.errorString()));
    QCOMPARE(readFile(target + "sub/g.txt"), QByteArray("old"));
    // What was written before the failure is recorded for the rollback.
    const QStringList recorded = plain.value("files").toStringList();
    // The copying order is not fixed, so how many files were written before the failure is
    // unknown. What is recorded must at least exist.
    for (const QString &file : recorded)
        QVERIFY(QFileInfo(file).isSymLink() || QFileInfo::exists(file));
    // The old file belongs to somebody else. If it were in the list, the undo below would delete
    // it.
    QVERIFY(!recorded.contains(target + "sub/g.txt"));
    QVERIFY(plain.undoOperation());

    CopyDirectoryOperation forced;
    // With the third argument the same conflict is no error, and the old content is replaced.
    forced.setArguments({ source, target, "forceOverwrite" });
    QVERIFY2(forced.performOperation(), qPrintable(forced.errorString()));
    QCOMPARE(readFile(target + "sub/g.txt"), QByteArray("g"));
}

void tst_CopyDirectoryOperation::invalidArguments_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("message");

    QTest::newRow("one argument") << QStringList { "a/src" }
        << "Invalid arguments in CopyDirectory: 1 arguments given, 2 or 3 arguments expected in the form: "
           "<source> <target> [\"forceOverwrite\"].";
    // The word has to match exactly, including the case of its first letter.
    QTest::newRow("other case") << QStringList { "a/src", "x/tgt", "ForceOverwrite" }
        << "Invalid argument in CopyDirectory: Third argument needs to be forceOverwrite, if specified.";
    // "@" stands for the test's root folder. The rows are built before init() sets m_root, so the
    // real path is filled in when the message is compared.
    QTest::newRow("missing target") << QStringList { "a/src", "x/missing" }
        << "Invalid argument in CopyDirectory: Directory \"@/x/missing\" is invalid.";
    QTest::newRow("source is a file") << QStringList { "a/src/f.txt", "x/tgt" }
        << "Invalid argument in CopyDirectory: Directory \"@/a/src/f.txt\" is invalid.";
}

void tst_CopyDirectoryOperation::invalidArguments()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, message);

    for (QString &argument : arguments) {
        // Only paths contain a slash. A word like "ForceOverwrite" must reach the operation
        // unchanged.
        if (argument.contains('/'))
            argument = m_root + "/" + argument;
    }
    CopyDirectoryOperation op;
    op.setArguments(arguments);
    QVERIFY(!op.performOperation());
    QCOMPARE(op.error(), int(UpdateOperation::InvalidArguments));
    QCOMPARE(op.errorString(), QString(message).replace("@", m_root));
    QVERIFY(!QFileInfo::exists(m_root + "/x/src"));
    // Arguments are checked before anything is copied, so there is no list at all, not even an
    // empty one.
    QVERIFY(!op.hasValue("files"));
}

void tst_CopyDirectoryOperation::undoStopsAtFileItCannotRemove()
{
    CopyDirectoryOperation op;
    op.setArguments({ m_root + "/a/src/", m_root + "/x/tgt/" });
    QVERIFY(op.performOperation());
    const QStringList files = op.value("files").toStringList();

    // One copy was removed by hand (fine), another replaced by a folder with
    // something in it (cannot be removed as a file).
    QVERIFY(QFile::remove(m_root + "/x/tgt/.hidden"));
    QVERIFY(QFile::remove(m_root + "/x/tgt/f.txt"));
    // Creates a folder called f.txt with a file inside, so the recorded path exists but cannot be
    // removed as a file.
    writeFile(m_root + "/x/tgt/f.txt/inside", "i");

    QVERIFY(!op.undoOperation());
    QCOMPARE(op.error(), int(UpdateOperation::InvalidArguments));
    // The message names f.txt, not .hidden: a recorded file that is already gone does not stop the
    // undo.
    QCOMPARE(op.errorString(), QStringLiteral("Cannot remove file \"%1\".").arg(m_root + "/x/tgt/f.txt"));
    // After a failure the list stays complete, so it can still name files that are no longer
    // there. Another attempt starts from the full list and passes over those.
    QCOMPARE(op.value("files").toStringList(), files);
}

ORVAN_TEST_MAIN(tst_CopyDirectoryOperation)
#include "tst_copydirectoryoperation.moc"
