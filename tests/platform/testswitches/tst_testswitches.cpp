/*
 * Runs each row by putting two environment variables into the wanted state and comparing what
 * TestSwitches then answers. values_data() supplies the rows and values() applies them, so a new
 * case needs only a new row. The variables belong to the whole process, and each run therefore
 * ends by unsetting them.
 */
#include "testswitches/testswitches.h"

#include "common/orvantest.h"

#include <QScopeGuard>

using namespace Platform;

class tst_TestSwitches : public QObject
{
    Q_OBJECT
private slots:
    // Only "0" and "1" decide the rights and only "refuse" refuses; other
    // values leave the platform as it is.
    void values_data()
    {
        QTest::addColumn<QByteArray>("assumeAdmin"); // null: unset
        QTest::addColumn<int>("assumed");            // -1: the user id decides
        QTest::addColumn<QByteArray>("elevation");
        QTest::addColumn<bool>("refused");

        QTest::newRow("unset") << QByteArray() << -1 << QByteArray() << false;
        QTest::newRow("0, refuse") << QByteArray("0") << 0 << QByteArray("refuse") << true;
        QTest::newRow("1") << QByteArray("1") << 1 << QByteArray("allow") << false;
        QTest::newRow("others") << QByteArray("true") << -1 << QByteArray("Refuse") << false;
        QTest::newRow("empty") << QByteArray("") << -1 << QByteArray("") << false;
    }

    void values()
    {
        QFETCH(QByteArray, assumeAdmin);
        QFETCH(int, assumed);
        QFETCH(QByteArray, elevation);
        QFETCH(bool, refused);
        // QCOMPARE leaves the function when it fails, so the clean-up hangs on scope exit;
        // otherwise a failed row could leave its values behind.
        const auto restore = qScopeGuard([] {
            qunsetenv(TestSwitches::AssumeAdminVariable);
            qunsetenv("ORVAN_ELEVATION");
        });
        // A null array removes the variable, while QByteArray("") is not null and goes to qputenv,
        // which keeps "unset" and "empty" separate rows.
        const auto set = [](const char *name, const QByteArray &value) {
            if (value.isNull())
                qunsetenv(name);
            else
                qputenv(name, value);
        };
        set(TestSwitches::AssumeAdminVariable, assumeAdmin);
        set("ORVAN_ELEVATION", elevation);

        const std::optional<bool> admin = TestSwitches::assumedAdministrator();
        // An empty optional becomes -1, false 0 and true 1, so one int column covers the three
        // answers.
        QCOMPARE(admin ? int(*admin) : -1, assumed);
        QCOMPARE(TestSwitches::elevationRefused(), refused);
    }
};

ORVAN_TEST_MAIN(tst_TestSwitches)
#include "tst_testswitches.moc"
