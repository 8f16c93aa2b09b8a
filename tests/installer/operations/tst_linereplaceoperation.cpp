/*
 * Runs the line replacement on a real file and compares the resulting bytes. A line whose text,
 * after leading blanks, starts with the search string is replaced as a whole. The table also fixes
 * how line endings, encodings and empty input come out, and undo is expected to succeed without
 * touching the file.
 */
#include "common/orvantest.h"

#include "operations/linereplaceoperation.h"

#include <QDir>
#include <QFile>
#include <QTextCodec>
#include <QtTest>

using Korvex::LineReplaceOperation;
using Lumet::UpdateOperation;

namespace {

using OrvanTest::readFile;
using OrvanTest::utf16le;
using OrvanTest::writeFile;

} // namespace

class tst_LineReplaceOperation : public QObject
{
    Q_OBJECT

private slots:
    void lineReplace_data();
    void lineReplace();
    void errorsAndUndo();
};

void tst_LineReplaceOperation::lineReplace_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("lineStart");
    QTest::addColumn<QString>("replacement");
    QTest::addColumn<QByteArray>("expected");

    // The indentation goes with the replaced line, while "#InstallDir" does not match because it
    // starts with "#". CRLF becomes LF, and the last line gains a newline.
    QTest::newRow("leading blanks, comment stays")
        << QByteArray("[Main]\r\n   InstallDir=D:/old\r\n#InstallDir=D:/x\r\nName=a")
        << "InstallDir=" << "InstallDir=C:/Apps"
        << QByteArray("[Main]\nInstallDir=C:/Apps\n#InstallDir=D:/x\nName=a\n");
    QTest::newRow("every matching line") << QByteArray("k=1\nk=2\n") << "k=" << "k=0"
        << QByteArray("k=0\nk=0\n");
    // An empty string is a prefix of any line, the blank one included, so three lines become three
    // times "x".
    QTest::newRow("empty search replaces every line") << QByteArray("a\n\nb\n") << "" << "x"
        << QByteArray("x\nx\nx\n");
    QTest::newRow("case-sensitive") << QByteArray("KEY=1\n") << "key=" << "key=2" << QByteArray("KEY=1\n");
    // The lone byte e9 is not valid UTF-8 and must come out unchanged, while the new text is
    // encoded as c3 a9.
    QTest::newRow("undecodable line kept") << QByteArray("caf\xe9\nk=1\n") << "k=" << "k=\u00e9"
        << QByteArray("caf\xe9\nk=\xc3\xa9\n");
    QTest::newRow("utf-16 with mark") << utf16le("a=1\r\nb=2") << "b=" << "b=\u00c4"
        << utf16le("a=1\nb=\u00c4\n");
    // Even an empty search adds nothing here, because there is no line to replace.
    QTest::newRow("empty file") << QByteArray() << "" << "x" << QByteArray();
}

void tst_LineReplaceOperation::lineReplace()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, lineStart);
    QFETCH(QString, replacement);
    QFETCH(QByteArray, expected);

    // MIB number 106 is UTF-8. Under another locale codec the expected bytes of this row would not
    // apply.
    if (QTextCodec::codecForLocale()->mibEnum() != 106 && QTest::currentDataTag() == QByteArray("undecodable line kept"))
        QSKIP("needs a UTF-8 locale");

    const QString path = QDir::temp().filePath("config.ini");
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(content);
    file.close();

    LineReplaceOperation op;
    op.setArguments({ path, lineStart, replacement });
    QVERIFY2(op.performOperation(), qPrintable(op.errorString()));
    QCOMPARE(readFile(path), expected);
    // Undo reports success but keeps the edited content.
    QVERIFY(op.undoOperation());
    QCOMPARE(readFile(path), expected);
}

void tst_LineReplaceOperation::errorsAndUndo()
{
    const QString missing = QDir::temp().filePath("missing.ini");
    LineReplaceOperation op;
    op.setArguments({ missing, "a", "b" });
    QVERIFY(!op.performOperation());
    QCOMPARE(op.error(), int(UpdateOperation::UserDefinedError));
    QVERIFY2(op.errorString().startsWith(QStringLiteral("Cannot open file \"%1\" for reading: ").arg(missing)),
        qPrintable(op.errorString()));
    QVERIFY(!QFile::exists(missing));

    LineReplaceOperation count;
    count.setArguments({ missing, "a", "b", "c" });
    QVERIFY(!count.performOperation());
    QCOMPARE(count.error(), int(UpdateOperation::InvalidArguments));
}

ORVAN_TEST_MAIN(tst_LineReplaceOperation)
#include "tst_linereplaceoperation.moc"
