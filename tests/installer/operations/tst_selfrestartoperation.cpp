/*
 * Checks that the operation sets the process-wide restart flag, and only in updater or package
 * manager mode. backup() stores the earlier flag in the value "PreviousSelfRestart",
 * performOperation() sets the flag, and undoOperation() puts the stored state back, also after a
 * round trip through XML. The flag is shared by the tests, so init() and cleanup() attach and
 * detach the restarter around each run.
 */
#include "common/orvantest.h"

#include "core/packagemanagercore.h"
#include "foundation/restartrequest.h"
#include "operations/selfrestartoperation.h"

#include <QtTest>

using Korvex::PackageManagerCore;
using Korvex::SelfRestartOperation;
namespace RestartRequest = Korvex::RestartRequest;

class tst_SelfRestartOperation : public QObject
{
    Q_OBJECT

private slots:
    void init() { RestartRequest::attachRestarter(); }
    void cleanup() { RestartRequest::detachRestarter(); }

    void maintenanceModes_data();
    void maintenanceModes();
    void refusals_data();
    void refusals();
    void undoRestoresStoredFlag();
    void withoutRestarter();
};

void tst_SelfRestartOperation::maintenanceModes_data()
{
    QTest::addColumn<qint64>("marker");
    QTest::addColumn<bool>("flagBefore");
    QTest::newRow("updater") << qint64(PackageManagerCore::UpdaterMarker) << false;
    QTest::newRow("package manager") << qint64(PackageManagerCore::PackageManagerMarker) << false;
    // The flag is already on, so undo must leave it on instead of simply clearing it.
    QTest::newRow("already set") << qint64(PackageManagerCore::PackageManagerMarker) << true;
}

void tst_SelfRestartOperation::maintenanceModes()
{
    QFETCH(qint64, marker);
    QFETCH(bool, flagBefore);

    PackageManagerCore core(marker);
    // Has to come before backup(), which reads the flag at that moment.
    RestartRequest::setRestartOnQuit(flagBefore);
    SelfRestartOperation op(&core);
    op.backup();
    QCOMPARE(op.value("PreviousSelfRestart"), QVariant(flagBefore));
    QVERIFY2(op.performOperation(), qPrintable(op.errorString()));
    QVERIFY(RestartRequest::restartOnQuit());

    // Backup, perform and undo leave the flag as backup found it.
    QVERIFY(op.undoOperation());
    QCOMPARE(RestartRequest::restartOnQuit(), flagBefore);
}

void tst_SelfRestartOperation::refusals_data()
{
    QTest::addColumn<bool>("withCore");
    QTest::addColumn<qint64>("marker");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("error");
    QTest::addColumn<QString>("message");

    // The marker is a valid one, so only the null core can cause the refusal.
    QTest::newRow("no core") << false << qint64(PackageManagerCore::PackageManagerMarker) << QStringList()
        << int(Lumet::UpdateOperation::UserDefinedError)
        << "Installer object needed in operation SelfRestart is empty.";
    QTest::newRow("installer") << true << qint64(PackageManagerCore::InstallerMarker) << QStringList()
        << int(Lumet::UpdateOperation::UserDefinedError)
        << "Self Restart: Only valid within updater or packagemanager mode.";
    QTest::newRow("uninstaller") << true << qint64(PackageManagerCore::UninstallerMarker) << QStringList()
        << int(Lumet::UpdateOperation::UserDefinedError)
        << "Self Restart: Only valid within updater or packagemanager mode.";
    // The mode is allowed here, which leaves the extra argument as the only reason to refuse.
    QTest::newRow("arguments") << true << qint64(PackageManagerCore::PackageManagerMarker)
        << QStringList { "now" } << int(Lumet::UpdateOperation::InvalidArguments)
        << "Self Restart: Invalid arguments";
}

void tst_SelfRestartOperation::refusals()
{
    QFETCH(bool, withCore);
    QFETCH(qint64, marker);
    QFETCH(QStringList, arguments);
    QFETCH(int, error);
    QFETCH(QString, message);

    PackageManagerCore core(marker);
    SelfRestartOperation op(withCore ? &core : nullptr);
    op.setArguments(arguments);
    op.backup();
    QVERIFY(!op.performOperation());
    QCOMPARE(op.error(), error);
    QCOMPARE(op.errorString(), message);
    // A refused operation must not request a restart. The check needs the flag to be off at the
    // start, although the "already set" row ends with it on; init() and cleanup() run in between.
    QVERIFY(!RestartRequest::restartOnQuit());
}

void tst_SelfRestartOperation::undoRestoresStoredFlag()
{
    // The maintenance tool undoes an operation it read back: the flag as the
    // installing run found it comes from the stored value.
    PackageManagerCore core(PackageManagerCore::UpdaterMarker);
    SelfRestartOperation op(&core);
    op.backup();
    QVERIFY(op.performOperation());

    SelfRestartOperation restored(&core);
    QVERIFY(restored.fromXml(op.toXml()));
    // Reading the operation back does not touch the flag, so the change below is due to undo
    // alone.
    QVERIFY(RestartRequest::restartOnQuit());
    QVERIFY(restored.undoOperation());
    QVERIFY(!RestartRequest::restartOnQuit());

    // Without a stored value undo clears the flag.
    RestartRequest::setRestartOnQuit(true);
    SelfRestartOperation bare(&core);
    QVERIFY(bare.undoOperation());
    QVERIFY(!RestartRequest::restartOnQuit());
}

void tst_SelfRestartOperation::withoutRestarter()
{
    // Takes away the restarter that init() attached. cleanup() will detach once more after the
    // test.
    RestartRequest::detachRestarter();
    PackageManagerCore core(PackageManagerCore::PackageManagerMarker);
    SelfRestartOperation op(&core);
    op.backup();
    // With no restarter attached the flag reads as off, and backup() stores that.
    QCOMPARE(op.value("PreviousSelfRestart"), QVariant(false));
    QVERIFY(!op.performOperation());
    // The failure shows only in the return value, as the error code stays at NoError. A caller
    // that looks at error() alone would miss it.
    QCOMPARE(op.error(), int(Lumet::UpdateOperation::NoError));
}

ORVAN_TEST_MAIN(tst_SelfRestartOperation)
#include "tst_selfrestartoperation.moc"
