/*
 * Checks the overlay of environment variables and the operation that sets them, either for started
 * programs only or lastingly in the registry. A temporary variable goes into the one overlay of
 * the process, a persistent one into the user's or the machine's Environment key, and undo puts
 * back the old value unless someone else has changed it since. The overlay and the registry keep
 * their contents from test to test, so nearly every case uses a variable name of its own.
 */
#include "common/orvantest.h"

#include "operations/environmentoverlay.h"
#include "operations/environmentvariableoperation.h"
#include "registry/registry.h"

#include <QProcessEnvironment>
#include <QtTest>

using Korvex::EnvironmentOverlay;
using Korvex::EnvironmentVariableOperation;
using Platform::Registry;
using Platform::RegistryType;

namespace {
const QString userEnv = QStringLiteral("HKEY_CURRENT_USER\\Environment");
const QString machineEnv = QStringLiteral(
    "HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment");
}

class tst_EnvironmentVariableOperation : public QObject
{
    Q_OBJECT

private slots:
    void overlay();
    void temporaryVariable();
    void persistent_data();
    void persistent();
    void expandStringStaysExpandable();
    void undoAfterForeignChange();
    void argumentCounts();
};

void tst_EnvironmentVariableOperation::overlay()
{
    EnvironmentOverlay &overlay = EnvironmentOverlay::instance();
    // Without an override the lookup falls through to the process environment, and from there to
    // the default given by the caller, as the next line shows.
    QCOMPARE(overlay.lookup("HOME"), qEnvironmentVariable("HOME"));
    QCOMPARE(overlay.lookup("KORVEX_NOT_SET_ANYWHERE", "fallback"), QStringLiteral("fallback"));

    overlay.setOverride("KORVEX_OVERLAY", "one");
    overlay.setOverride("KORVEX_OVERLAY", "two");
    QCOMPARE(overlay.lookup("KORVEX_OVERLAY"), QStringLiteral("two"));
    // Names in the overlay are case-sensitive, so the lower-case spelling finds nothing and the
    // default comes back.
    QCOMPARE(overlay.lookup("korvex_overlay", "x"), QStringLiteral("x"));
    QVERIFY(!qEnvironmentVariableIsSet("KORVEX_OVERLAY"));

    QProcessEnvironment env;
    env.insert("KORVEX_OVERLAY", "old");
    env.insert("OTHER", "kept");
    // The merge gives back a changed copy: the override wins over "old", other variables are kept,
    // and env itself is not modified.
    const QProcessEnvironment merged = overlay.mergeInto(env);
    QCOMPARE(merged.value("KORVEX_OVERLAY"), QStringLiteral("two"));
    QCOMPARE(merged.value("OTHER"), QStringLiteral("kept"));
    QCOMPARE(env.value("KORVEX_OVERLAY"), QStringLiteral("old"));
}

void tst_EnvironmentVariableOperation::temporaryVariable()
{
    const QByteArray home = qgetenv("HOME");
    EnvironmentVariableOperation op;
    op.setArguments({ "HOME", "/opt/elsewhere", "false" });
    QVERIFY(op.performOperation());
    // The old value is what the lookup gave before the change, here the process's own HOME. Undo
    // needs it to go back.
    QCOMPARE(op.value("oldvalue").toString(), QString::fromLocal8Bit(home));
    QCOMPARE(EnvironmentOverlay::instance().lookup("HOME"), QStringLiteral("/opt/elsewhere"));
    QCOMPARE(qgetenv("HOME"), home);
    // A temporary variable must not leave anything in the registry.
    QVERIFY(!Registry::contains(userEnv, "HOME"));

    QVERIFY(op.undoOperation());
    QCOMPARE(EnvironmentOverlay::instance().lookup("HOME"), QString::fromLocal8Bit(home));

    // Changed again since: undo leaves it.
    EnvironmentVariableOperation second;
    second.setArguments({ "KORVEX_TEMP", "a", "false", "true" });
    QVERIFY(second.performOperation());
    EnvironmentOverlay::instance().setOverride("KORVEX_TEMP", "b");
    // Undo finds "b" where it had set "a", leaves it alone and still reports success. For a
    // persistent variable the same situation is a failure, see undoAfterForeignChange.
    QVERIFY(second.undoOperation());
    QCOMPARE(EnvironmentOverlay::instance().lookup("KORVEX_TEMP"), QStringLiteral("b"));
}

void tst_EnvironmentVariableOperation::persistent_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("keyPath");

    QTest::newRow("persistent by default") << QStringList { "KORVEX_A", "C:/Tools" } << userEnv;
    QTest::newRow("user") << QStringList { "KORVEX_B", "C:/Tools", "true", "false" } << userEnv;
    QTest::newRow("machine") << QStringList { "KORVEX_C", "C:/Tools", "true", "true" } << machineEnv;
    // Only the exact text "true" selects the machine key; "True" counts as false and the variable
    // goes to the user.
    QTest::newRow("flags only for exact true")
        << QStringList { "KORVEX_D", "C:/Tools", "true", "True" } << userEnv;
}

void tst_EnvironmentVariableOperation::persistent()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, keyPath);
    const QString name = arguments.at(0);

    EnvironmentVariableOperation op;
    op.setArguments(arguments);
    QVERIFY2(op.performOperation(), qPrintable(op.errorString()));
    // Starts with a type that is not expected, so the check for String passes only if the registry
    // call really filled it in.
    RegistryType type = RegistryType::DWord;
    QCOMPARE(Registry::value(keyPath, name, QVariant(), &type), QVariant(QStringLiteral("C:/Tools")));
    QCOMPARE(type, RegistryType::String);
    // A variable that did not exist is recorded as an empty string, not as an invalid value.
    QCOMPARE(op.value("oldvalue"), QVariant(QString()));

    // A variable that did not exist is left empty, not removed.
    EnvironmentVariableOperation restored;
    // Undo works from the stored form alone, so the old value has to be part of the XML.
    QVERIFY(restored.fromXml(op.toXml()));
    QVERIFY2(restored.undoOperation(), qPrintable(restored.errorString()));
    QCOMPARE(Registry::value(keyPath, name).toString(), QString());
}

void tst_EnvironmentVariableOperation::expandStringStaysExpandable()
{
    QVERIFY(Registry::setValue(userEnv, "KORVEX_PATH", "%SystemRoot%\\bin", RegistryType::ExpandString));

    EnvironmentVariableOperation op;
    op.setArguments({ "KORVEX_PATH", "C:/Tools" });
    QVERIFY(op.performOperation());
    RegistryType type = RegistryType::String;
    QCOMPARE(Registry::value(userEnv, "KORVEX_PATH", QVariant(), &type).toString(), QStringLiteral("C:/Tools"));
    // The type found in the registry is kept for the new value; a new variable would get the type
    // String, as persistent() shows.
    QCOMPARE(type, RegistryType::ExpandString);
    QCOMPARE(op.value("oldvalue").toString(), QStringLiteral("%SystemRoot%\\bin"));

    // Someone wrote it back with backslashes: still counts as ours.
    QVERIFY(Registry::setValue(userEnv, "KORVEX_PATH", "C:\\Tools", RegistryType::ExpandString));
    // Undo compares the current value with its own to see whether it was changed. "C:/Tools" and
    // "C:\Tools" are equal there, so the old value comes back, placeholder and type included.
    QVERIFY(op.undoOperation());
    QCOMPARE(Registry::value(userEnv, "KORVEX_PATH", QVariant(), &type).toString(),
        QStringLiteral("%SystemRoot%\\bin"));
    QCOMPARE(type, RegistryType::ExpandString);
}

void tst_EnvironmentVariableOperation::undoAfterForeignChange()
{
    EnvironmentVariableOperation op;
    op.setArguments({ "KORVEX_FOREIGN", "ours" });
    QVERIFY(op.performOperation());
    QVERIFY(Registry::setValue(userEnv, "KORVEX_FOREIGN", "theirs"));
    // Set in advance to show that undo reports this failure through the error code alone and
    // leaves an existing text as it was.
    op.setErrorString("earlier text");
    QVERIFY(!op.undoOperation());
    QCOMPARE(op.error(), int(Lumet::UpdateOperation::UserDefinedError));
    QCOMPARE(op.errorString(), QStringLiteral("earlier text"));
    // The foreign value survives, which is the point of refusing.
    QCOMPARE(Registry::value(userEnv, "KORVEX_FOREIGN").toString(), QStringLiteral("theirs"));
}

void tst_EnvironmentVariableOperation::argumentCounts()
{
    EnvironmentVariableOperation op;
    op.setArguments({ "ONLY_NAME" });
    QVERIFY(!op.performOperation());
    QCOMPARE(op.error(), int(Lumet::UpdateOperation::InvalidArguments));
    QCOMPARE(op.errorString(), QStringLiteral(
        "Invalid arguments in EnvironmentVariable: 1 arguments given, 2 to 4 arguments expected."));

    EnvironmentVariableOperation undo;
    undo.setArguments({ "a", "b", "true", "false", "extra" });
    // Undo rejects five arguments as well, but without setting an error, whereas perform above
    // reports InvalidArguments with a message.
    QVERIFY(!undo.undoOperation());
    QCOMPARE(undo.error(), int(Lumet::UpdateOperation::NoError));
}

ORVAN_TEST_MAIN(tst_EnvironmentVariableOperation)
#include "tst_environmentvariableoperation.moc"
