/*
 * Runs the text replacement on a real file and compares the resulting bytes. Occurrences of the
 * search string are replaced wherever they stand in the text, and the remaining bytes, including
 * line endings and byte order marks, must stay as they were. Undo is expected to succeed without
 * restoring the earlier content.
 */
#include "common/orvantest.h"

#include "operations/replaceoperation.h"

#include <QDir>
#include <QFile>
#include <QTextCodec>
#include <QtTest>

using Korvex::ReplaceOperation;
using Lumet::UpdateOperation;

namespace {

using OrvanTest::readFile;
using OrvanTest::utf16le;
using OrvanTest::writeFile;

} // namespace

class tst_ReplaceOperation : public QObject
{
    Q_OBJECT

private slots:
    void replace_data();
    void replace();
    void errorsAndUndo();
};

void tst_ReplaceOperation::replace_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("after");
    QTest::addColumn<QByteArray>("expected");

    QTest::newRow("not found") << QByteArray("a\r\nb\n") << "zzz" << "y" << QByteArray("a\r\nb\n");
    // Mixed CRLF and LF endings survive, and a last line without a newline does not gain one.
    QTest::newRow("line endings kept") << QByteArray("dir=@T@\r\nother=@T@\nlast=@T@")
        << "@T@" << "/opt/Orvan" << QByteArray("dir=/opt/Orvan\r\nother=/opt/Orvan\nlast=/opt/Orvan");
    // The search continues behind the replaced text: the first two letters become "b", and the
    // single "a" left over no longer matches, giving "ba".
    QTest::newRow("left to right, no overlap") << QByteArray("aaa") << "aa" << "b" << QByteArray("ba");
    QTest::newRow("case-sensitive") << QByteArray("Path path") << "path" << "x" << QByteArray("Path x");
    // The bytes e9 and ff are not valid UTF-8 here and pass through, while the inserted character
    // is encoded as c3 a9.
    QTest::newRow("undecodable bytes kept") << QByteArray("caf\xe9 @T@ \xff\n") << "@T@" << "\u00e9"
        << QByteArray("caf\xe9 \xc3\xa9 \xff\n");
    QTest::newRow("utf-8 mark kept") << QByteArray("\xef\xbb\xbfkey=@T@") << "@T@" << "v"
        << QByteArray("\xef\xbb\xbfkey=v");
    // The replacement is written in the encoding of the file, not in that of the locale.
    QTest::newRow("utf-16 with mark") << utf16le("key=@T@\r\n") << "@T@" << "C:/\u00c4"
        << utf16le("key=C:/\u00c4\r\n");
    // An empty search could match between any two characters; it is defined to change nothing.
    QTest::newRow("empty search changes nothing") << QByteArray("abc") << "" << "X" << QByteArray("abc");
    QTest::newRow("empty file") << QByteArray() << "a" << "b" << QByteArray();
}

void tst_ReplaceOperation::replace()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, before);
    QFETCH(QString, after);
    QFETCH(QByteArray, expected);

    // MIB number 106 is UTF-8, the locale codec for which the expected bytes of this row are
    // written.
    if (QTextCodec::codecForLocale()->mibEnum() != 106 && QTest::currentDataTag() == QByteArray("undecodable bytes kept"))
        QSKIP("needs a UTF-8 locale");

    const QString path = QDir::temp().filePath("replace.txt");
    QFile file(path);
    // The rows share one path, so the content left by the row before is cut off first.
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(content);
    file.close();

    ReplaceOperation op;
    op.setArguments({ path, before, after });
    op.backup();
    QVERIFY2(op.performOperation(), qPrintable(op.errorString()));
    QCOMPARE(readFile(path), expected);
}

void tst_ReplaceOperation::errorsAndUndo()
{
    const QString missing = QDir::temp().filePath("missing.txt");
    ReplaceOperation op;
    op.setArguments({ missing, "a", "b" });
    QVERIFY(!op.performOperation());
    QCOMPARE(op.error(), int(UpdateOperation::UserDefinedError));
    QVERIFY2(op.errorString().startsWith(QStringLiteral("Cannot open file \"%1\" for reading: ").arg(missing)),
        qPrintable(op.errorString()));
    // The failed run must not leave an empty file behind.
    QVERIFY(!QFile::exists(missing));

    ReplaceOperation count;
    // Two arguments instead of three are refused by the count check, before the missing file
    // matters.
    count.setArguments({ missing, "a" });
    QVERIFY(!count.performOperation());
    QCOMPARE(count.error(), int(UpdateOperation::InvalidArguments));
    QCOMPARE(count.errorString(),
        QStringLiteral("Invalid arguments in Replace: 2 arguments given, exactly 3 arguments expected."));

    const QString path = QDir::temp().filePath("undo.txt");
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("a a");
    file.close();
    ReplaceOperation edit;
    edit.setArguments({ path, "a", "b" });
    QVERIFY(edit.performOperation());
    QVERIFY(edit.undoOperation());
    // Both occurrences stay replaced after undo.
    QCOMPARE(readFile(path), QByteArray("b b"));
}

ORVAN_TEST_MAIN(tst_ReplaceOperation)
#include "tst_replaceoperation.moc"
