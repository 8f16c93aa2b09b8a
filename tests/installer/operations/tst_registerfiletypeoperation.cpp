/*
 * Registers file types through the operation and reads the resulting keys back from the settings
 * store. An extension gets a key under Software/Classes that names a program id, and the id gets
 * keys holding the command, description and icon. The tests then undo and check that the
 * operation's own keys are gone while foreign entries remain. They share one store, so they use
 * different extensions to keep out of each other's way.
 */
#include "common/orvantest.h"

#include "core/packagemanagercore.h"
#include "registry/platformsettings.h"
#include "operations/registerfiletypeoperation.h"
#include "operations/updateoperationfactory.h"

#include <QScopedPointer>
#include <QtTest>

using Korvex::RegisterFileTypeOperation;
using Lumet::UpdateOperation;

namespace {

const QLatin1String currentUser("HKEY_CURRENT_USER");

// Flattens the values below a key into one map, with names relative to that key and values as
// strings. Names are lower-cased so that comparisons do not depend on spelling:
// "OpenWithProgIds/orvt_auto_file" becomes "openwithprogids/orvt_auto_file". Expected names in the
// tests must therefore be lower case, while values keep their case.
QVariantHash subtree(const QString &hive, const QString &key)
{
    Platform::Settings settings(hive, QSettings::NativeFormat);
    settings.beginGroup(key);
    QVariantHash result;
    const QStringList keys = settings.allKeys();
    for (const QString &name : keys)
        result.insert(name.toLower(), settings.value(name).toString());
    return result;
}

// Callers write keys with slashes as for the settings class; the registry call gets backslashes.
// "Software/Classes/.orvt" in the user hive becomes "HKEY_CURRENT_USER\Software\Classes\.orvt".
bool keyExists(const QString &hive, const QString &key)
{
    return Platform::Registry::keyExists(hive + QLatin1Char('\\') + QString(key).replace(QLatin1Char('/'), QLatin1Char('\\')));
}

// Backup comes before perform, and the result is that of performOperation().
bool install(UpdateOperation &op)
{
    op.backup();
    return op.performOperation();
}

} // namespace

class tst_RegisterFileTypeOperation : public QObject
{
    Q_OBJECT

private slots:
    void registerDefaultProgramId();
    void optionalFields();
    void undoRestoresOldType();
    void undoAfterAnotherProgramTookOver();
    void allUsersWritesMachineHive();
    void storedOperationUndoesWithDefaultId();
    void errors_data();
    void errors();
};

// Without a ProgId= argument the id is built from the extension: "orvt" gives "orvt_auto_file".
void tst_RegisterFileTypeOperation::registerDefaultProgramId()
{
    RegisterFileTypeOperation op;
    op.setArguments({ QStringLiteral("orvt"), QStringLiteral("/opt/tool/run \"%1\"") });
    QVERIFY2(install(op), qPrintable(op.errorString()));

    const QVariantHash type = subtree(currentUser, QLatin1String("Software/Classes/.orvt"));
    // The whole map is compared, so an extra value under the extension would fail too. The
    // OpenWithProgIds entry carries only its name; its value is an empty string.
    QCOMPARE(type, QVariantHash({ { QStringLiteral("default"), QStringLiteral("orvt_auto_file") },
        { QStringLiteral("openwithprogids/orvt_auto_file"), QString() } }));
    QCOMPARE(subtree(currentUser, QLatin1String("Software/Classes/orvt_auto_file")),
        QVariantHash({ { QStringLiteral("shell/open/command/default"), QStringLiteral("/opt/tool/run \"%1\"") } }));
    QCOMPARE(subtree(currentUser, QLatin1String("Software/Classes/Applications/orvt_auto_file")),
        QVariantHash({ { QStringLiteral("shell/open/command/default"), QStringLiteral("/opt/tool/run \"%1\"") } }));

    QVERIFY(op.undoOperation());
    QVERIFY(!keyExists(currentUser, QLatin1String("Software/Classes/.orvt")));
    QVERIFY(!keyExists(currentUser, QLatin1String("Software/Classes/orvt_auto_file")));
    QVERIFY(!keyExists(currentUser, QLatin1String("Software/Classes/Applications/orvt_auto_file")));
    // Undo removes the keys it made but must stop below the shared Software/Classes key.
    QVERIFY(keyExists(currentUser, QLatin1String("Software/Classes")));
}

void tst_RegisterFileTypeOperation::optionalFields()
{
    RegisterFileTypeOperation op;
    // The ProgId= argument is taken out of the list and does not count as a field. The six strings
    // leave five: extension, command, description, an empty content type and the icon.
    op.setArguments({ QStringLiteral("orvd"), QStringLiteral("ProgId=Tool.Document"),
        QStringLiteral("run %1"), QStringLiteral("Tool document"), QString(""),
        QStringLiteral("/opt/tool/doc.png") });
    QVERIFY2(install(op), qPrintable(op.errorString()));
    QCOMPARE(op.arguments().count(), 5);

    const QVariantHash type = subtree(currentUser, QLatin1String("Software/Classes/.orvd"));
    QCOMPARE(type.value(QStringLiteral("default")).toString(), QStringLiteral("Tool.Document"));
    QVERIFY(type.contains(QStringLiteral("openwithprogids/tool.document")));
    // An empty content type is treated as not given, so no value is written for it.
    QVERIFY(!type.contains(QStringLiteral("content type")));
    QCOMPARE(subtree(currentUser, QLatin1String("Software/Classes/Tool.Document")),
        QVariantHash({ { QStringLiteral("shell/open/command/default"), QStringLiteral("run %1") },
            { QStringLiteral("default"), QStringLiteral("Tool document") },
            { QStringLiteral("defaulticon/default"), QStringLiteral("/opt/tool/doc.png") } }));

    // The opposite case: the description is empty and the icon is left off, but the content type
    // is set. The empty string only holds the description's place.
    RegisterFileTypeOperation typed;
    typed.setArguments({ QStringLiteral("orve"), QStringLiteral("run %1"), QString(""),
        QStringLiteral("application/x-orve") });
    QVERIFY(install(typed));
    QCOMPARE(subtree(currentUser, QLatin1String("Software/Classes/.orve")).value(QStringLiteral("content type")).toString(),
        QStringLiteral("application/x-orve"));
    QVERIFY(!keyExists(currentUser, QLatin1String("Software/Classes/orve_auto_file/DefaultIcon")));
    // A name absent from the map yields an invalid QVariant, for which isNull() is true. The empty
    // description thus left no default value behind.
    QVERIFY(subtree(currentUser, QLatin1String("Software/Classes/orve_auto_file")).value(QStringLiteral("default")).isNull());
    QVERIFY(op.undoOperation());
    QVERIFY(typed.undoOperation());
}

void tst_RegisterFileTypeOperation::undoRestoresOldType()
{
    {
        // The scope ends this settings object before the key is read through another one.
        Platform::Settings settings(currentUser, QSettings::NativeFormat);
        settings.setValue(QStringLiteral("Software/Classes/.orvo/Default"), QStringLiteral("Old.Viewer"));
        settings.setValue(QStringLiteral("Software/Classes/.orvo/OpenWithProgIds/Old.Viewer"), QString());
    }
    // Snapshot of the earlier registration. Comparing it whole after undo shows that the old
    // default is back and that the added OpenWithProgIds entry is gone.
    const QVariantHash before = subtree(currentUser, QLatin1String("Software/Classes/.orvo"));

    RegisterFileTypeOperation op;
    op.setArguments({ QStringLiteral("orvo"), QStringLiteral("run %1"), QStringLiteral("Description") });
    QVERIFY(install(op));
    QCOMPARE(subtree(currentUser, QLatin1String("Software/Classes/.orvo")).value(QStringLiteral("default")).toString(),
        QStringLiteral("orvo_auto_file"));
    QVERIFY(op.undoOperation());
    QCOMPARE(subtree(currentUser, QLatin1String("Software/Classes/.orvo")), before);
    QVERIFY(!keyExists(currentUser, QLatin1String("Software/Classes/orvo_auto_file")));
}

// Undo may only take back what still belongs to the operation. The default now names "Other.App"
// instead of "orvx_auto_file", so it stays, while the operation's OpenWithProgIds entry and its
// program id key are removed.
void tst_RegisterFileTypeOperation::undoAfterAnotherProgramTookOver()
{
    RegisterFileTypeOperation op;
    op.setArguments({ QStringLiteral("orvx"), QStringLiteral("run %1") });
    QVERIFY(install(op));
    {
        Platform::Settings settings(currentUser, QSettings::NativeFormat);
        settings.setValue(QStringLiteral("Software/Classes/.orvx/Default"), QStringLiteral("Other.App"));
    }
    QVERIFY(op.undoOperation());
    QCOMPARE(subtree(currentUser, QLatin1String("Software/Classes/.orvx")),
        QVariantHash({ { QStringLiteral("default"), QStringLiteral("Other.App") } }));
    QVERIFY(!keyExists(currentUser, QLatin1String("Software/Classes/orvx_auto_file")));
}

// AllUsers set to "true" on the core moves the registration from the user hive to the machine
// hive. Undo has to look in that same hive.
void tst_RegisterFileTypeOperation::allUsersWritesMachineHive()
{
    Korvex::PackageManagerCore core;
    core.setValue(QStringLiteral("AllUsers"), QStringLiteral("true"));
    RegisterFileTypeOperation op(&core);
    op.setArguments({ QStringLiteral("orvm"), QStringLiteral("run %1") });
    QVERIFY(install(op));
    QVERIFY(keyExists(QStringLiteral("HKEY_LOCAL_MACHINE"), QLatin1String("Software/Classes/.orvm")));
    QVERIFY(!keyExists(currentUser, QLatin1String("Software/Classes/.orvm")));
    QVERIFY(op.undoOperation());
    QVERIFY(!keyExists(QStringLiteral("HKEY_LOCAL_MACHINE"), QLatin1String("Software/Classes/.orvm")));
}

void tst_RegisterFileTypeOperation::storedOperationUndoesWithDefaultId()
{
    // The factory is given a null core, and the scoped pointer owns the operation it creates.
    QScopedPointer<UpdateOperation> op(
        Lumet::UpdateOperationFactory::instance().create(QStringLiteral("RegisterFileType"), nullptr));
    // The id given equals the one derived from the extension, "orvs" plus "_auto_file". The stored
    // form lacks the ProgId= argument, so the operation read back can still arrive at the right
    // keys.
    op->setArguments({ QStringLiteral("orvs"), QStringLiteral("ProgId=orvs_auto_file"), QStringLiteral("run %1") });
    QVERIFY(install(*op));
    const QDomDocument xml = op->toXml();
    QVERIFY(!xml.toString().contains(QLatin1String("ProgId=")));

    RegisterFileTypeOperation restored;
    QVERIFY(restored.fromXml(xml));
    QVERIFY(restored.undoOperation());
    QVERIFY(!keyExists(currentUser, QLatin1String("Software/Classes/.orvs")));
    QVERIFY(!keyExists(currentUser, QLatin1String("Software/Classes/orvs_auto_file")));
}

// The message column holds only the beginning of the expected text, since errors() compares with
// startsWith().
void tst_RegisterFileTypeOperation::errors_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("message");

    QTest::newRow("one") << QStringList { QStringLiteral("orvq") }
        << QStringLiteral("Invalid arguments in RegisterFileType: 1 arguments given, 2 to 5 arguments "
               "expected in the form: <extension> <command> [description [contentType [icon]]].");
    // No string here starts with ProgId=, so the count stays at six, one above the limit.
    QTest::newRow("six") << QStringList { QStringLiteral("orvq"), QStringLiteral("c"), QStringLiteral("d"),
            QStringLiteral("t"), QStringLiteral("i"), QStringLiteral("x") }
        << QStringLiteral("Invalid arguments in RegisterFileType: 6 arguments given");
    QTest::newRow("extension with a folder") << QStringList { QStringLiteral("orvq/../../Other"), QStringLiteral("c") }
        << QStringLiteral("Invalid file type registration");
    // A slash separates keys, so this id would land inside the Applications key instead of naming
    // one of its own.
    QTest::newRow("program id with a folder")
        << QStringList { QStringLiteral("orvq"), QStringLiteral("ProgId=Applications/x"), QStringLiteral("c") }
        << QStringLiteral("Invalid file type registration");
    // The backslash is the registry's own separator and has to be refused just like the slash.
    QTest::newRow("program id with a backslash")
        << QStringList { QStringLiteral("orvq"), QStringLiteral("ProgId=Applications\\x"), QStringLiteral("c") }
        << QStringLiteral("Invalid file type registration");
}

void tst_RegisterFileTypeOperation::errors()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, message);
    {
        Platform::Settings settings(currentUser, QSettings::NativeFormat);
        // An unrelated key below Applications, put there to show that neither the refused install
        // nor the undo after it removes other entries.
        settings.setValue(QStringLiteral("Software/Classes/Applications/keep/Default"), QStringLiteral("k"));
    }
    RegisterFileTypeOperation op;
    op.setArguments(arguments);
    QVERIFY(!install(op));
    QCOMPARE(op.error(), int(UpdateOperation::InvalidArguments));
    QVERIFY2(op.errorString().startsWith(message), qPrintable(op.errorString()));
    // Undo fails as well with these arguments and must not delete anything on their account.
    QVERIFY(!op.undoOperation());
    QVERIFY(!keyExists(currentUser, QLatin1String("Software/Classes/.orvq")));
    QVERIFY(keyExists(currentUser, QLatin1String("Software/Classes/Applications/keep")));
}

ORVAN_TEST_MAIN(tst_RegisterFileTypeOperation)
#include "tst_registerfiletypeoperation.moc"
