/*
 * Checks when a program is started with elevated rights, what is logged about the start, and how
 * nested COM guards behave. Environment variables and the EnableLUA policy value set the scene;
 * elevate() then runs the start with a message handler that gathers the log in s_messages, where
 * the tests look at it. The variables and the policy value outlast a test function, so cleanup()
 * resets them after each one.
 */
#include "remote/adminrights.h"

#include "common/orvantest.h"

#include "registry/platformsettings.h"

#include <QStringList>

namespace {
// A Qt message handler is a bare function pointer without an object behind it, so the log has to
// land at file level.
QStringList s_messages;
void collect(QtMsgType, const QMessageLogContext &, const QString &message)
{
    s_messages.append(message);
}
} // namespace

class tst_AdminRights : public QObject
{
    Q_OBJECT

private:
    void setEnableLua(const QVariant &value)
    {
        Platform::Settings policy(
            QStringLiteral("HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\"
                           "Policies\\System"),
            QSettings::NativeFormat);
        // An invalid QVariant means that the value is absent, which is a different case from 0;
        // cleanup() relies on this to remove it.
        if (value.isValid())
            policy.setValue(QStringLiteral("EnableLUA"), value);
        else
            policy.remove(QStringLiteral("EnableLUA"));
    }

    bool elevate(const QStringList &arguments)
    {
        // Emptied per start, so that index 0 is the first message of this start.
        s_messages.clear();
        const QtMessageHandler previous = qInstallMessageHandler(collect);
        const bool started = AdminRights::executeElevated(QStringLiteral("/bin/true"), arguments);
        // Put back before the result is checked, so that QtTest reports failures through its own
        // handler again.
        qInstallMessageHandler(previous);
        return started;
    }

private slots:
    void cleanup()
    {
        qunsetenv("ORVAN_ASSUME_ADMIN");
        qunsetenv("ORVAN_ELEVATION");
        setEnableLua(QVariant());
    }

    void hasAdminRights()
    {
        qputenv("ORVAN_ASSUME_ADMIN", "0");
        QVERIFY(!AdminRights::hasAdminRights());
        qputenv("ORVAN_ASSUME_ADMIN", "1");
        QVERIFY(AdminRights::hasAdminRights());
    }

    void elevatedStart_data()
    {
        QTest::addColumn<QByteArray>("admin");
        QTest::addColumn<QVariant>("enableLua");
        QTest::addColumn<bool>("tried");
        QTest::newRow("no policy value") << QByteArray("0") << QVariant() << true;
        QTest::newRow("account control on") << QByteArray("0") << QVariant(1) << true;
        QTest::newRow("account control off") << QByteArray("0") << QVariant(0) << false;
        // An administrator does not look at the policy.
        QTest::newRow("administrator, control off") << QByteArray("1") << QVariant(0) << true;
    }
    void elevatedStart()
    {
        QFETCH(QByteArray, admin);
        QFETCH(QVariant, enableLua);
        QFETCH(bool, tried);
        qputenv("ORVAN_ASSUME_ADMIN", admin);
        setEnableLua(enableLua);
        // The argument with a space shows the quoting: it is logged as "a b", while plain stays
        // bare.
        QCOMPARE(elevate({QStringLiteral("a b"), QStringLiteral("plain")}), tried);
        if (tried) {
            QCOMPARE(s_messages.value(0),
                     QStringLiteral("Starting elevated process /bin/true with arguments \"a b\" plain"));
            QCOMPARE(s_messages.value(1), QStringLiteral("Finished starting elevated process."));
        } else {
            QVERIFY(s_messages.isEmpty());
        }
    }

    void refusedStart()
    {
        qputenv("ORVAN_ASSUME_ADMIN", "0");
        qputenv("ORVAN_ELEVATION", "refuse");
        QVERIFY(!elevate({QStringLiteral("--startserver"),
                          QStringLiteral("PRODUCTION,{socket},{secret-key}")}));
        // The announcement comes before the attempt, so a refused start logs it too, followed by
        // the error in place of the "Finished" line.
        QCOMPARE(s_messages.size(), 2);
        QVERIFY(s_messages.at(0).contains(QLatin1String("PRODUCTION,{socket},****")));
        QVERIFY(s_messages.at(1).startsWith(
            QLatin1String("Error while starting elevated process /bin/true : ")));
        QVERIFY(s_messages.at(1).contains(QLatin1String("canceled by the user")));
        QVERIFY(!s_messages.join(QString()).contains(QLatin1String("secret-key")));
    }

    void comInitGuardPairsOnlyItsOwnInitialization()
    {
        ComInitGuard outer;
        QVERIFY(outer.initialized());
        {
            // COM counts initialisations per thread, so a guard that released one it did not make
            // would end the outer guard's.
            ComInitGuard inner;
            QVERIFY(!inner.initialized());
        }
        // The inner guard released nothing: a new guard still finds the
        // library initialised.
        ComInitGuard again;
        QVERIFY(!again.initialized());
    }
};

ORVAN_TEST_MAIN(tst_AdminRights)
#include "tst_adminrights.moc"
