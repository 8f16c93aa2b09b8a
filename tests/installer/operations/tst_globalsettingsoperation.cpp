/*
 * Checks an operation that stores one value in the registry or in an ini file and takes it back on
 * undo. The storing tests set arguments, perform, and read the result through Registry or
 * QSettings rather than through the operation. The earlier value travels as "oldvalue" inside the
 * operation and its XML, which lets a second object do the undo. The registry tests use separate
 * keys below Software\Telvar, so what one leaves behind cannot decide another.
 */
#include "common/orvantest.h"

#include "operations/globalsettingsoperation.h"
#include "registry/platformsettings.h"
#include "registry/registry.h"

#include <QDir>
#include <QDomElement>
#include <QFile>
#include <QScopedPointer>
#include <QtTest>

using Korvex::GlobalSettingsOperation;
using Platform::Registry;

class tst_GlobalSettingsOperation : public QObject
{
    Q_OBJECT

private slots:
    void storeByArgumentCount_data();
    void storeByArgumentCount();
    void restoresEarlierValue();
    void foreignChangeIsKept();
    void iniFile();
    void errors();
};

void tst_GlobalSettingsOperation::storeByArgumentCount_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("keyPath");
    QTest::addColumn<QString>("valueName");

    // Five arguments are a scope, two path parts, the key and the value. A slash in the key is a
    // level of the registry path: "Group/Key" puts the value Key into the subkey Group.
    QTest::newRow("system scope")
        << QStringList { "SystemScope", "Telvar", "App5", "Group/Key", "v" }
        << "HKEY_LOCAL_MACHINE\\Software\\Telvar\\App5\\Group" << "Key";
    QTest::newRow("any other scope is the user's")
        << QStringList { "UserScope", "Telvar", "App5u", "Key", "v" }
        << "HKEY_CURRENT_USER\\Software\\Telvar\\App5u" << "Key";
    QTest::newRow("four arguments")
        << QStringList { "Telvar", "App4", "Key", "v" }
        << "HKEY_CURRENT_USER\\Software\\Telvar\\App4" << "Key";
    // With three arguments the registry path is taken as written, and nothing is put in front of
    // it.
    QTest::newRow("registry path")
        << QStringList { "HKEY_CURRENT_USER\\Software\\Telvar\\Path3", "Key", "v" }
        << "HKEY_CURRENT_USER\\Software\\Telvar\\Path3" << "Key";
}

void tst_GlobalSettingsOperation::storeByArgumentCount()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, keyPath);
    QFETCH(QString, valueName);

    GlobalSettingsOperation op;
    op.setArguments(arguments);
    op.backup();
    QVERIFY2(op.performOperation(), qPrintable(op.errorString()));
    QCOMPARE(Registry::value(keyPath, valueName), QVariant(QStringLiteral("v")));

    // The key did not exist: nothing to remember, stored without a type.
    QVERIFY(op.hasValue("oldvalue"));
    QVERIFY(!op.value("oldvalue").isValid());
    const QString xml = op.toXml().toString();
    const QDomElement stored = op.toXml().documentElement().firstChildElement("values")
        .firstChildElement("value");
    QCOMPARE(stored.attribute("name"), QStringLiteral("oldvalue"));
    // attribute() gives an empty string for a missing attribute as well as for an empty one, so
    // its presence has to be checked separately.
    QVERIFY(stored.hasAttribute("type"));
    QCOMPARE(stored.attribute("type"), QString());

    // The undo runs on a fresh object that knows only the XML, so whatever undo needs must survive
    // in there. With an invalid old value the entry is removed, not written back empty.
    GlobalSettingsOperation restored;
    QVERIFY(restored.fromXml(xml));
    QVERIFY(restored.undoOperation());
    QVERIFY(!Registry::contains(keyPath, valueName));
}

void tst_GlobalSettingsOperation::restoresEarlierValue()
{
    const QString keyPath = "HKEY_CURRENT_USER\\Software\\Telvar\\Restore";
    // The value starts as a DWord and perform replaces it with the string "12", so undo has to
    // bring back both the number 7 and its type.
    QVERIFY(Registry::setValue(keyPath, "Count", 7, Platform::RegistryType::DWord));

    GlobalSettingsOperation op;
    op.setArguments({ keyPath, "Count", "12" });
    // backup() is not called here, and the old value 7 is recorded all the same.
    QVERIFY(op.performOperation());
    QCOMPARE(Registry::value(keyPath, "Count"), QVariant(QStringLiteral("12")));
    QCOMPARE(op.value("oldvalue"), QVariant(7));

    GlobalSettingsOperation restored;
    QVERIFY(restored.fromXml(op.toXml()));
    QVERIFY(restored.undoOperation());
    // Starts as String, so the DWord expected below can only have come from the registry read.
    Platform::RegistryType type = Platform::RegistryType::String;
    QCOMPARE(Registry::value(keyPath, "Count", QVariant(), &type), QVariant(7));
    QCOMPARE(type, Platform::RegistryType::DWord);
}

void tst_GlobalSettingsOperation::foreignChangeIsKept()
{
    const QString keyPath = "HKEY_CURRENT_USER\\Software\\Telvar\\Foreign";
    GlobalSettingsOperation op;
    op.setArguments({ keyPath, "Key", "ours" });
    QVERIFY(op.performOperation());
    // Undo meets a value other than the one perform wrote, leaves it alone and still reports
    // success.
    QVERIFY(Registry::setValue(keyPath, "Key", "theirs"));
    QVERIFY(op.undoOperation());
    QCOMPARE(Registry::value(keyPath, "Key"), QVariant(QStringLiteral("theirs")));
}

void tst_GlobalSettingsOperation::iniFile()
{
    const QString file = QDir::temp().filePath("global.ini");
    GlobalSettingsOperation op;
    // A file path in place of a registry path selects ini storage; the slash separates section and
    // key.
    op.setArguments({ file, "section/key", "value" });
    QVERIFY2(op.performOperation(), qPrintable(op.errorString()));
    {
        // Scoped so that this reader is gone before undo changes the same file.
        QSettings ini(file, QSettings::IniFormat);
        QCOMPARE(ini.value("section/key").toString(), QStringLiteral("value"));
    }
    QVERIFY(op.undoOperation());
    QSettings ini(file, QSettings::IniFormat);
    QVERIFY(!ini.contains("section/key"));
}

void tst_GlobalSettingsOperation::errors()
{
    GlobalSettingsOperation tooFew;
    // Two arguments are one short of the accepted three to five. Undo refuses them as well, not
    // only perform.
    tooFew.setArguments({ "a", "b" });
    QVERIFY(!tooFew.performOperation());
    QCOMPARE(tooFew.error(), int(Lumet::UpdateOperation::InvalidArguments));
    QCOMPARE(tooFew.errorString(),
        QStringLiteral("Invalid arguments in GlobalConfig: 2 arguments given, 3 to 5 arguments expected."));
    QVERIFY(!tooFew.undoOperation());

    // A settings file below a plain file can never be created, whoever runs.
    const QString blocker = QDir::temp().filePath("blocker");
    QFile file(blocker);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    GlobalSettingsOperation notWritable;
    notWritable.setArguments({ blocker + "/settings.ini", "key", "value" });
    QVERIFY(!notWritable.performOperation());
    QCOMPARE(notWritable.error(), int(Lumet::UpdateOperation::UserDefinedError));
    QCOMPARE(notWritable.errorString(), QStringLiteral("Settings are not writable."));
    // When perform fails on an unwritable file, no old value is left recorded.
    QVERIFY(!notWritable.hasValue("oldvalue"));
}

ORVAN_TEST_MAIN(tst_GlobalSettingsOperation)
#include "tst_globalsettingsoperation.moc"
