/*
 * Tests what UpdateOperation gives to its subclasses, through a subclass whose own steps do
 * nothing. Covered are argument checks, error state, deletion of files, and the XML form in which
 * an operation is stored and read back by another object. Reading replaces arguments and values as
 * a whole when it succeeds and leaves the operation as it was when the XML is refused. The last
 * test asks the shared factory for operations by name and checks the core they are given.
 */
#include "common/deepxml.h"
#include "common/orvantest.h"

#include "core/packagemanagercore.h"
#include "operations/updateoperation.h"
#include "operations/updateoperationfactory.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QScopedPointer>
#include <QTemporaryDir>
#include <QtTest>

#include <limits>

using Lumet::UpdateOperation;

namespace {

// Its four steps do nothing and report success, so every error seen in these tests comes from the
// base class.
class TestOperation : public UpdateOperation
{
public:
    // Without a core the operation still works; most of the tests here use it that way, as does
    // anything read back from XML.
    explicit TestOperation(Korvex::PackageManagerCore *core = nullptr)
        : UpdateOperation(core)
    {
        // The name appears in the error texts, hence the "Invalid arguments in Test: " expected
        // below.
        setName(QLatin1String("Test"));
    }
    void backup() override {}
    bool performOperation() override { return true; }
    bool undoOperation() override { return true; }
    bool testOperation() override { return true; }
};

} // namespace

class tst_UpdateOperation : public QObject
{
    Q_OBJECT

private slots:
    void construction();
    void argumentCount_data();
    void argumentCount();
    void argumentKeyValue();
    void errors();
    void xmlValues_data();
    void xmlValues();
    void xmlValuesElement();
    void xmlRelocation();
    void xmlParseError();
    void xmlTooDeep_data();
    void xmlTooDeep();
    void xmlDamagedValue();
    void deleteFileNowOrLater();
    void factory();
};

void tst_UpdateOperation::construction()
{
    Korvex::PackageManagerCore core;
    TestOperation op(&core);
    QCOMPARE(op.error(), int(UpdateOperation::NoError));
    // Null and not merely empty: this is how an operation without any error text differs from one
    // that was given an empty text.
    QVERIFY(op.errorString().isNull());
    QVERIFY(op.arguments().isEmpty());
    QCOMPARE(op.packageManager(), &core);
    // The core is also kept among the values, under "installer". It is a pointer of this process,
    // so the XML tests below check that it is not stored.
    QCOMPARE(op.value(QLatin1String("installer")).value<Korvex::PackageManagerCore *>(), &core);
    QCOMPARE(QByteArray(op.value(QLatin1String("installer")).typeName()),
        QByteArray("Korvex::PackageManagerCore*"));
}

// The wording follows the limits. Equal ones give "exactly", neighbours such as 2 and 3 give "or",
// wider ranges give "to", a minimum of 0 gives "not more than", and the largest int as maximum
// gives "at least".
void tst_UpdateOperation::argumentCount_data()
{
    QTest::addColumn<int>("given");
    QTest::addColumn<int>("minimum");
    QTest::addColumn<int>("maximum");
    QTest::addColumn<QString>("form");
    QTest::addColumn<QString>("message");

    const QString prefix = QLatin1String("Invalid arguments in Test: ");
    QTest::newRow("exactly") << 2 << 1 << 1 << QString()
        << prefix + QLatin1String("2 arguments given, exactly 1 arguments expected.");
    QTest::newRow("range") << 2 << 3 << 5 << QString()
        << prefix + QLatin1String("2 arguments given, 3 to 5 arguments expected.");
    QTest::newRow("or") << 4 << 2 << 3 << QString()
        << prefix + QLatin1String("4 arguments given, 2 or 3 arguments expected.");
    // 0 and 1 are neighbours too, but a minimum of 0 takes precedence over the "or" wording.
    QTest::newRow("not more") << 2 << 0 << 1 << QString()
        << prefix + QLatin1String("2 arguments given, not more than 1 arguments expected.");
    QTest::newRow("at least") << 0 << 1 << std::numeric_limits<int>::max() << QString()
        << prefix + QLatin1String("0 arguments given, at least 1 arguments expected.");
    // The "%2" must come out unchanged. If the form were inserted first and further arg() calls
    // followed, they would take it for a placeholder.
    QTest::newRow("form") << 0 << 1 << 1 << QString::fromLatin1("file; %2 text")
        << prefix + QLatin1String("0 arguments given, exactly 1 arguments expected in the form: file; %2 text.");
    // An empty message marks a row in which the check succeeds: 2 lies within 1 to 3.
    QTest::newRow("inside") << 2 << 1 << 3 << QString() << QString();
}

void tst_UpdateOperation::argumentCount()
{
    QFETCH(int, given);
    QFETCH(int, minimum);
    QFETCH(int, maximum);
    QFETCH(QString, form);
    QFETCH(QString, message);

    TestOperation op;
    QStringList args;
    for (int i = 0; i < given; ++i)
        args << QString::number(i);
    op.setArguments(args);
    const bool ok = op.checkArgumentCount(minimum, maximum, form);
    QCOMPARE(ok, message.isEmpty());
    // A passed check must leave the error state alone, so a successful row still reports NoError
    // and no text.
    QCOMPARE(op.error(), ok ? int(UpdateOperation::NoError) : int(UpdateOperation::InvalidArguments));
    QCOMPARE(op.errorString(), message.isEmpty() ? QString() : message);
}

void tst_UpdateOperation::argumentKeyValue()
{
    TestOperation op;
    // "x" has no "=" and is skipped. Of the two "path" entries the first one wins, and a warning
    // tells of the duplicate.
    op.setArguments({ QLatin1String("x"), QLatin1String("path=a"), QLatin1String("path=b") });
    // Has to be set before the call that warns. It is also a check, because Qt Test fails the test
    // when the announced message does not come.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QLatin1String("There are multiple keys.*")));
    QCOMPARE(op.argumentKeyValue(QLatin1String("path")), QLatin1String("a"));

    // A key that is present with nothing after "=" counts as given, so the result is empty and not
    // the default "d".
    op.setArguments({ QLatin1String("path=") });
    QCOMPARE(op.argumentKeyValue(QLatin1String("path"), QLatin1String("d")), QString());

    // The whole name before "=" must match. "pathname" only begins with "path", so the default is
    // returned.
    op.setArguments({ QLatin1String("pathname=a") });
    QCOMPARE(op.argumentKeyValue(QLatin1String("path"), QLatin1String("d")), QLatin1String("d"));
}

void tst_UpdateOperation::errors()
{
    TestOperation op;
    op.setErrorString(QLatin1String("text"));
    // Setting the code alone keeps the text set before; the text is replaced only when one is
    // passed along, as in the next call.
    op.setError(UpdateOperation::UserDefinedError);
    QCOMPARE(op.error(), int(UpdateOperation::UserDefinedError));
    QCOMPARE(op.errorString(), QLatin1String("text"));
    op.setError(UpdateOperation::UserDefinedError, QLatin1String(""));
    QVERIFY(op.errorString().isEmpty());
    QVERIFY(!op.errorString().isNull());
}

void tst_UpdateOperation::xmlValues_data()
{
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("text"); // empty: Base64

    QTest::newRow("bool") << QVariant(false) << "bool" << "false";
    QTest::newRow("int") << QVariant(42) << "int" << "42";
    // Two to the power of 40 does not fit into 32 bits, so the row would show a value cut down to
    // an int on its way.
    QTest::newRow("longlong") << QVariant(qlonglong(1) << 40) << "qlonglong" << "1099511627776";
    QTest::newRow("string") << QVariant(QString::fromUtf8("h\xc3\xa9llo")) << "QString"
                            << QString::fromUtf8("h\xc3\xa9llo");
    // A list inside a map shows that nested values survive the binary form.
    QVariantMap map;
    map.insert(QLatin1String("a"), 1);
    map.insert(QLatin1String("b"), QStringList() << QLatin1String("x"));
    QTest::newRow("map") << QVariant(map) << "QVariantMap" << QString();
    QTest::newRow("list") << QVariant(QVariantList() << 1 << QLatin1String("two")) << "QVariantList" << QString();
    QTest::newRow("stringlist") << QVariant(QStringList() << QLatin1String("a") << QString())
                                << "QStringList" << QString();
}

void tst_UpdateOperation::xmlValues()
{
    QFETCH(QVariant, value);
    QFETCH(QString, type);
    QFETCH(QString, text);

    TestOperation op;
    op.setValue(QLatin1String("v"), value);
    const QDomDocument doc = op.toXml();
    // The first value element has to be "v". "installer" would sort before it, so the name check
    // below would fail if the core were written too.
    const QDomElement element = doc.documentElement().firstChildElement(QLatin1String("values"))
        .firstChildElement(QLatin1String("value"));
    QCOMPARE(element.attribute(QLatin1String("name")), QLatin1String("v"));
    QCOMPARE(element.attribute(QLatin1String("type")), type);
    if (!text.isEmpty()) {
        QCOMPARE(element.text(), text);
    } else {
        // Stored as a Qt 5.12 data stream: the 32-bit type id comes first.
        const QByteArray data = QByteArray::fromBase64(element.text().toLatin1());
        // The type id takes four bytes, and the null flag of a QVariant follows as the fifth.
        QVERIFY(data.size() >= 5);
        // The stream is big-endian, so byte 3 is the lowest byte of the id. That one byte is
        // enough for the types used here, such as 11 for QStringList.
        QCOMPARE(int(quint8(data.at(3))), value.userType());
    }

    TestOperation restored;
    QVERIFY(restored.fromXml(doc.toString(1)));
    QCOMPARE(restored.value(QLatin1String("v")), value);
    // Compared separately because QVariant may convert when it tests for equality: the text "42"
    // could pass for the number 42.
    QCOMPARE(restored.value(QLatin1String("v")).userType(), value.userType());
    // The constructor had set "installer" on this object, too. Its absence shows that reading
    // replaces the values instead of adding to them.
    QVERIFY(!restored.hasValue(QLatin1String("installer")));
}

void tst_UpdateOperation::xmlValuesElement()
{
    TestOperation op;
    op.setArguments({ QLatin1String("one"), QLatin1String("two") });
    QDomDocument doc = op.toXml();
    // "installer" is the operation's only value and is left out when writing, which leaves an
    // empty values element.
    QCOMPARE(doc.toString(-1),
        QLatin1String("<operation><arguments><argument>one</argument><argument>two</argument>"
                      "</arguments><values/></operation>"));

    // With no value left at all, the values element itself is omitted. Reading has to cope with
    // that, as xmlParseError() checks.
    op.clearValue(QLatin1String("installer"));
    doc = op.toXml();
    QVERIFY(doc.documentElement().firstChildElement(QLatin1String("values")).isNull());
}

// The target folder is replaced by a placeholder on writing and by the running program's folder on
// reading. So "/old/place/Target/bin/tool" is stored as "@RELOCATABLE_PATH@/bin/tool" and comes
// back below applicationDirPath().
void tst_UpdateOperation::xmlRelocation()
{
    // Written by an installation into one folder ...
    Korvex::PackageManagerCore core;
    const QString oldTarget = QLatin1String("/old/place/Target");
    core.setValue(QLatin1String("TargetDir"), oldTarget);

    TestOperation op(&core);
    op.setArguments({ oldTarget + QLatin1String("/bin/tool"), QLatin1String("plain") });
    op.setValue(QLatin1String("path"), oldTarget + QLatin1String("/bin"));
    op.setValue(QLatin1String("list"), QStringList() << oldTarget + QLatin1String("/a"));
    const QString xml = op.toXml().toString(1);
    // The string list is stored as Base64, where a leftover path could not be seen in the text.
    // Its relocation shows only in the last comparison.
    QVERIFY(!xml.contains(oldTarget));
    QVERIFY(xml.contains(QLatin1String("@RELOCATABLE_PATH@/bin/tool")));

    // ... and read back by a program that lives somewhere else.
    TestOperation restored;
    QVERIFY(restored.fromXml(xml));
    const QString here = QCoreApplication::applicationDirPath();
    QCOMPARE(restored.arguments(), QStringList() << here + QLatin1String("/bin/tool") << QLatin1String("plain"));
    // A plain string value keeps the placeholder after reading, unlike arguments and string lists.
    // Code that takes a path from such a value has to expect that.
    QCOMPARE(restored.value(QLatin1String("path")).toString(), QLatin1String("@RELOCATABLE_PATH@/bin"));
    QCOMPARE(restored.value(QLatin1String("list")).toStringList(), QStringList() << here + QLatin1String("/a"));
}

void tst_UpdateOperation::xmlParseError()
{
    TestOperation op;
    op.setArguments({ QLatin1String("kept") });
    op.setValue(QLatin1String("k"), 1);
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QLatin1String("^Error parsing xml error=.*line=.*column=.*")));
    // The elements are never closed. The text must be parsed completely before anything is taken
    // over, or the old arguments would be lost here.
    QVERIFY(!op.fromXml(QLatin1String("<operation><arguments>")));
    QCOMPARE(op.arguments(), QStringList() << QLatin1String("kept"));
    QCOMPARE(op.value(QLatin1String("k")).toInt(), 1);

    // Unknown elements and a missing values element read what is there.
    QVERIFY(op.fromXml(QLatin1String("<operation><junk/><arguments><argument>a</argument><other>b</other>"
                                     "</arguments></operation>")));
    QCOMPARE(op.arguments(), QStringList() << QLatin1String("a"));
    // The value "k" set at the start is gone: XML without a values element clears the values
    // rather than keeping the old ones.
    QVERIFY(op.values().isEmpty());
}

// One row nests elements inside an argument of a normal operation, the other nests from the root
// on, so the bound must hold wherever the depth begins.
void tst_UpdateOperation::xmlTooDeep_data()
{
    QTest::addColumn<QString>("xml");
    QTest::newRow("100,000 deep")
        << QString::fromLatin1(OrvanTest::nestedXml("<operation><arguments><argument>", "x", 100000,
                                                    "</argument></arguments></operation>"));
    QTest::newRow("300,000 nested roots")
        << QString::fromLatin1(OrvanTest::nestedXml({}, "operation", 300000));
}

// Stored operations come from the maintenance tool's data file; one nested
// past the bound is refused like malformed XML instead of overflowing the
// stack while its tree is built.
void tst_UpdateOperation::xmlTooDeep()
{
    QFETCH(QString, xml);
    TestOperation op;
    op.setArguments({ QLatin1String("kept") });
    // The text is escaped because it becomes part of a regular expression. The column is left
    // open, so the test does not depend on where exactly the parser gives up.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(
        QLatin1String("^Error parsing xml error= \"") + QRegularExpression::escape(OrvanTest::tooDeepMessage())
        + QLatin1String("\" line= 1 column= \\d+$")));
    QVERIFY(!op.fromXml(xml));
    QCOMPARE(op.arguments(), QStringList() << QLatin1String("kept"));
}

void tst_UpdateOperation::xmlDamagedValue()
{
    // A string list claiming two thousand million entries, and none present.
    const QByteArray data = QByteArray::fromHex("0000000b007fffffff");
    const QString xml = QString::fromLatin1("<operation><arguments/><values>"
        "<value name=\"list\" type=\"QStringList\">%1</value>"
        "<value name=\"junk\" type=\"QVariantMap\">!!!</value></values></operation>")
        .arg(QString::fromLatin1(data.toBase64()));
    TestOperation op;
    // Damage in single values does not make reading fail. The list comes back empty, without room
    // being reserved for the number of entries it claims.
    QVERIFY(op.fromXml(xml));
    QVERIFY(op.value(QLatin1String("list")).toStringList().isEmpty());
    // "!!!" is not valid Base64, yet the name is still entered among the values. A caller cannot
    // conclude from hasValue() that the content was readable.
    QVERIFY(op.hasValue(QLatin1String("junk")));

    // Values of GUI types are never decoded: Qt's decoders of them stop the
    // program without a GUI application (a pixmap here) and crash on some
    // damaged data with one, also inside a map.
    const QByteArray pixmap = QByteArray::fromHex("0000004100" "00000000");
    const QByteArray inMap = QByteArray::fromHex("0000000800" "00000001" "00000002" "0061") + pixmap;
    const QString guiXml = QString::fromLatin1("<operation><arguments/><values>"
        "<value name=\"pixmap\" type=\"QPixmap\">%1</value>"
        "<value name=\"map\" type=\"QVariantMap\">%2</value></values></operation>")
        .arg(QString::fromLatin1(pixmap.toBase64()), QString::fromLatin1(inMap.toBase64()));
    TestOperation gui;
    // Each refused value is reported by name. Qt Test fails the test if either of the two warnings
    // is missing.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("stored value \"pixmap\"")));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("stored value \"map\"")));
    QVERIFY(gui.fromXml(guiXml));
    QVERIFY(!gui.value(QLatin1String("pixmap")).isValid());
    // One GUI value inside makes the whole map invalid, not just that entry, while fromXml()
    // itself still succeeds.
    QVERIFY(!gui.value(QLatin1String("map")).isValid());
}

void tst_UpdateOperation::deleteFileNowOrLater()
{
    QTemporaryDir dir;
    TestOperation op;
    // No name and a file that does not exist both count as success, so callers need not check
    // first.
    QVERIFY(op.deleteFileNowOrLater(QString()));
    QVERIFY(op.deleteFileNowOrLater(dir.filePath(QLatin1String("missing"))));

    const QString file = dir.filePath(QLatin1String("present.txt"));
    QFile f(file);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.close();
    QVERIFY(op.deleteFileNowOrLater(file));
    QVERIFY(!QFile::exists(file));
    // The file could be deleted at once, so nothing may be queued. Only files that cannot be
    // deleted now belong in this list.
    QVERIFY(op.filesForDelayedDeletion().isEmpty());

    // Only a name is made up here: it lies in the temporary folder, starts with the original file
    // name and a dot, and no file is created under it. The caller has to do the copying or moving.
    const QString backup = UpdateOperation::backupFileName(dir.filePath(QLatin1String("some.dll")));
    QCOMPARE(QFileInfo(backup).absolutePath(), QFileInfo(QDir::tempPath()).absoluteFilePath());
    QVERIFY(QFileInfo(backup).fileName().startsWith(QLatin1String("some.dll.")));
    QVERIFY(!QFile::exists(backup));
}

void tst_UpdateOperation::factory()
{
    Lumet::UpdateOperationFactory &factory = Lumet::UpdateOperationFactory::instance();
    Korvex::PackageManagerCore core;
    for (const char *name : { "Copy", "Move", "Delete", "Mkdir", "Rmdir", "AppendFile", "PrependFile" }) {
        // The caller owns what create() returns, hence the scoped pointer.
        QScopedPointer<UpdateOperation> op(factory.create(QLatin1String(name), &core));
        QVERIFY2(op, name);
        QCOMPARE(op->name(), QLatin1String(name));
        QCOMPARE(op->packageManager(), &core);
    }
    // Names are case-sensitive: "Copy" is known and "copy" is not. For an unknown name create()
    // returns null, which callers have to check.
    QVERIFY(!factory.hasCreator(QLatin1String("copy")));
    QVERIFY(!factory.create(QLatin1String("copy"), &core));

    // A null core is accepted and passed on as it is, so an operation from the factory may have no
    // package manager.
    QScopedPointer<UpdateOperation> nullCore(factory.create(QLatin1String("Copy"), nullptr));
    QVERIFY(nullCore);
    QVERIFY(!nullCore->packageManager());
}

ORVAN_TEST_MAIN(tst_UpdateOperation)
#include "tst_updateoperation.moc"
