/*
 * Moves files below the temporary folder with SimpleMoveFileOperation and checks their contents,
 * the error texts and the progress text sent with outputTextChanged. The tests call
 * performOperation() directly, without backup(), and undo on the same object. A move replaces an
 * existing target for good: undo carries the file back but does not bring the replaced content
 * back.
 */
#include "common/orvantest.h"

#include "operations/simplemovefileoperation.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QtTest>

using Korvex::SimpleMoveFileOperation;
using Lumet::UpdateOperation;

namespace {

using OrvanTest::readFile;
using OrvanTest::writeFile;



} // namespace

class tst_SimpleMoveFileOperation : public QObject
{
    Q_OBJECT

private slots:
    void moveAndUndo();
    void undoAfterFileIsGone();
    void errors_data();
    void errors();
};

void tst_SimpleMoveFileOperation::moveAndUndo()
{
    const QString source = QDir::temp().filePath("move/a.txt");
    const QString target = QDir::temp().filePath("move/b.txt");
    writeFile(source, "new");
    writeFile(target, "replaced");

    SimpleMoveFileOperation op;
    op.setArguments({ source, target });
    // The spy has to be connected before the operation runs. Each takeFirst() below also removes
    // the signal it returns, so the second one sees the text sent by the undo.
    QSignalSpy spy(&op, &SimpleMoveFileOperation::outputTextChanged);
    QVERIFY2(op.performOperation(), qPrintable(op.errorString()));
    QCOMPARE(readFile(target), QByteArray("new"));
    QVERIFY(!QFileInfo::exists(source));
    QCOMPARE(spy.takeFirst().at(0).toString(), QStringLiteral("Moving file \"%1\" to \"%2\".").arg(source, target));

    QVERIFY(op.undoOperation());
    QCOMPARE(readFile(source), QByteArray("new"));
    // The target held "replaced" before the move. After undo there is no target at all, since its
    // old content was not kept.
    QVERIFY(!QFileInfo::exists(target));
    QCOMPARE(spy.takeFirst().at(0).toString(), QStringLiteral("Moving file \"%1\" to \"%2\".").arg(target, source));
}

// With the moved file deleted by somebody else there is nothing to carry back. Undo counts that as
// done, so an uninstallation is not held up by it.
void tst_SimpleMoveFileOperation::undoAfterFileIsGone()
{
    const QString source = QDir::temp().filePath("gone/a.txt");
    const QString target = QDir::temp().filePath("gone/b.txt");
    writeFile(source, "x");
    SimpleMoveFileOperation op;
    op.setArguments({ source, target });
    QVERIFY(op.performOperation());
    QVERIFY(QFile::remove(target));
    QVERIFY(op.undoOperation());
    QVERIFY(!QFileInfo::exists(source));
}

void tst_SimpleMoveFileOperation::errors_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("error");
    QTest::addColumn<QString>("message");

    // Must be the same folder as in errors(), which creates the files these rows name. Here only
    // the paths are put together.
    const QString dir = QDir::temp().filePath("errors");
    QTest::newRow("one argument") << QStringList { "a" } << int(UpdateOperation::InvalidArguments)
        << "Invalid arguments in SimpleMoveFile: 1 arguments given, exactly 2 arguments expected.";
    QTest::newRow("empty target") << QStringList { "a", "" } << int(UpdateOperation::UserDefinedError)
        << "None of the arguments can be empty: source \"a\", target \"\".";
    // "full" is a folder with a file inside, so it cannot be removed as a single file or an empty
    // folder to make room for the target.
    QTest::newRow("target not removable") << QStringList { dir + "/file.txt", dir + "/full" }
        << int(UpdateOperation::UserDefinedError)
        << QString("Cannot move file from \"%1\" to \"%2\", because the target path exists and is not removable.")
               .arg(dir + "/file.txt", dir + "/full");
    // The target is kept when there is nothing to move onto it.
    QTest::newRow("missing source") << QStringList { dir + "/missing.txt", dir + "/file.txt" }
        << int(UpdateOperation::UserDefinedError)
        << QString("Cannot move file \"%1\" to \"%2\": ").arg(dir + "/missing.txt", dir + "/file.txt");
    // "nofolder" is never created. The move does not make missing parent folders, so the rename
    // itself fails.
    QTest::newRow("rename fails") << QStringList { dir + "/file.txt", dir + "/nofolder/x.txt" }
        << int(UpdateOperation::UserDefinedError)
        << QString("Cannot move file \"%1\" to \"%2\": ").arg(dir + "/file.txt", dir + "/nofolder/x.txt");
}

void tst_SimpleMoveFileOperation::errors()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, error);
    QFETCH(QString, message);

    const QString dir = QDir::temp().filePath("errors");
    // Written again for each row, so a row that damaged the file would not affect the next.
    writeFile(dir + "/file.txt", "kept");
    writeFile(dir + "/full/inside.txt", "i");

    SimpleMoveFileOperation op;
    op.setArguments(arguments);
    QVERIFY(!op.performOperation());
    QCOMPARE(op.error(), error);
    // Only the start is compared, because two of the expected messages end with ": " and are
    // followed by a reason that the test leaves open.
    QVERIFY2(op.errorString().startsWith(message), qPrintable(op.errorString()));
    // file.txt is the source in two rows and the target in "missing source", so this one check
    // shows that a failed move loses neither side.
    QCOMPARE(readFile(dir + "/file.txt"), QByteArray("kept"));
}

ORVAN_TEST_MAIN(tst_SimpleMoveFileOperation)
#include "tst_simplemovefileoperation.moc"
