/*
 * Checks that switches read from environment variables yield a value when the variable holds
 * usable text and nothing otherwise. A row of values_data() names a variable, its text and the
 * expected result; values() sets up the environment, finds the matching accessor by the variable's
 * name and compares the two as QVariants. The environment belongs to the whole process, so scope
 * guards tidy up even when a comparison ends a test early.
 */
#include "foundation/testswitches.h"

#include "common/orvantest.h"

#include <QScopeGuard>

#include <functional>
#include <map>

using namespace Korvex;

namespace {

// Brings optionals of different value types to one type, so that string and number accessors fit
// into the same map.
template<typename T>
QVariant toVariant(const std::optional<T> &value)
{
    return value ? QVariant::fromValue(*value) : QVariant();
}

// The accessors by the variable they read; an invalid QVariant stands for
// std::nullopt.
const std::map<QByteArray, std::function<QVariant()>> &accessors()
{
    // The map is built once but holds functions, so each call reads the environment afresh. The
    // two flags of telemetryHost() select the variable: both true reads the DEV_CHINA one, both
    // false the LIVE_WORLD one. sequentialExtraction() returns a plain bool and needs no
    // conversion from an optional.
    static const std::map<QByteArray, std::function<QVariant()>> map = {
        { "ORVAN_REMOTE_SOCKET_NAME", [] { return toVariant(TestSwitches::remoteSocketName()); } },
        { "ORVAN_REMOTE_WATCHDOG_MS", [] { return toVariant(TestSwitches::remoteWatchdogMs()); } },
        { "ORVAN_REMOTE_MAX_CONNECTIONS", [] { return toVariant(TestSwitches::remoteMaxConnections()); } },
        { "ORVAN_KILL_PROCESS_WAIT_MS", [] { return toVariant(TestSwitches::killProcessWaitMs()); } },
        { "ORVAN_TELEMETRY_HOST_DEV_CHINA", [] { return toVariant(TestSwitches::telemetryHost(true, true)); } },
        { "ORVAN_TELEMETRY_HOST_LIVE_WORLD", [] { return toVariant(TestSwitches::telemetryHost(false, false)); } },
        { "ORVAN_TELEMETRY_PORT", [] { return toVariant(TestSwitches::telemetryPort()); } },
        { "LIB7Z_SEQUENTIAL", [] { return QVariant(TestSwitches::sequentialExtraction()); } },
    };
    return map;
}

} // namespace

class tst_TestSwitches : public QObject
{
    Q_OBJECT
private slots:
    // Each switch counts only when set to a value its caller can use; the
    // caller's default applies otherwise, as it did before the switches
    // were read in one place.
    void values_data()
    {
        QTest::addColumn<QByteArray>("variable");
        QTest::addColumn<QVariant>("value"); // invalid: unset
        QTest::addColumn<QVariant>("expected"); // invalid: std::nullopt

        // Both names stand for an invalid QVariant; they tell the input column from the result
        // column when reading a row.
        const QVariant unset;
        const QVariant none;
        QTest::newRow("string unset") << QByteArray("ORVAN_REMOTE_SOCKET_NAME") << unset << none;
        // For a string, being set is what counts: empty text is a value and replaces the caller's
        // default.
        QTest::newRow("string set empty counts")
            << QByteArray("ORVAN_REMOTE_SOCKET_NAME") << QVariant("") << QVariant(QString());
        QTest::newRow("string set") << QByteArray("ORVAN_REMOTE_SOCKET_NAME") << QVariant("sock")
                                    << QVariant(QStringLiteral("sock"));
        // A time-out has to be a number above 0. "1200" passes, while "0", "-5" and text that is
        // no number are treated like an unset variable.
        QTest::newRow("time-out") << QByteArray("ORVAN_REMOTE_WATCHDOG_MS") << QVariant("1200")
                                  << QVariant(1200);
        QTest::newRow("time-out 0") << QByteArray("ORVAN_REMOTE_WATCHDOG_MS") << QVariant("0") << none;
        QTest::newRow("time-out negative")
            << QByteArray("ORVAN_REMOTE_WATCHDOG_MS") << QVariant("-5") << none;
        QTest::newRow("time-out nonsense")
            << QByteArray("ORVAN_REMOTE_WATCHDOG_MS") << QVariant("nonsense") << none;
        QTest::newRow("count") << QByteArray("ORVAN_REMOTE_MAX_CONNECTIONS") << QVariant("3")
                               << QVariant(3);
        // Unlike the time-out above, this wait accepts 0; the first number refused is -1.
        QTest::newRow("kill wait 0 counts")
            << QByteArray("ORVAN_KILL_PROCESS_WAIT_MS") << QVariant("0") << QVariant(0);
        QTest::newRow("kill wait negative")
            << QByteArray("ORVAN_KILL_PROCESS_WAIT_MS") << QVariant("-1") << none;
        QTest::newRow("host by build type and region")
            << QByteArray("ORVAN_TELEMETRY_HOST_DEV_CHINA") << QVariant("dev-china.test")
            << QVariant(QStringLiteral("dev-china.test"));
        QTest::newRow("other host unset")
            << QByteArray("ORVAN_TELEMETRY_HOST_LIVE_WORLD") << unset << none;
        // The rows sit on the edges of the port range: 65535 is the highest accepted, 65536 is one
        // too many, and 0 is refused.
        QTest::newRow("port") << QByteArray("ORVAN_TELEMETRY_PORT") << QVariant("65535")
                              << QVariant(65535);
        QTest::newRow("port too high") << QByteArray("ORVAN_TELEMETRY_PORT") << QVariant("65536")
                                       << none;
        QTest::newRow("port 0") << QByteArray("ORVAN_TELEMETRY_PORT") << QVariant("0") << none;
        // The flag looks at presence alone, so empty text switches it on. Unset gives false rather
        // than "no value".
        QTest::newRow("flag set empty") << QByteArray("LIB7Z_SEQUENTIAL") << QVariant("")
                                        << QVariant(true);
        QTest::newRow("flag unset") << QByteArray("LIB7Z_SEQUENTIAL") << unset << QVariant(false);
    }

    void values()
    {
        QFETCH(QByteArray, variable);
        QFETCH(QVariant, value);
        QFETCH(QVariant, expected);

        // Recorded separately, because an empty saved array fits both an unset variable and one
        // that is set to nothing.
        const bool wasSet = qEnvironmentVariableIsSet(variable.constData());
        const QByteArray saved = qgetenv(variable.constData());
        // A failing QCOMPARE returns from the function, and the guard still runs then. It captures
        // by reference, so it must be declared after the variables it uses.
        const auto restore = qScopeGuard([&] {
            if (wasSet)
                qputenv(variable.constData(), saved);
            else
                qunsetenv(variable.constData());
        });
        if (value.isValid())
            qputenv(variable.constData(), value.toByteArray());
        else
            qunsetenv(variable.constData());

        // at() throws for a variable that has no accessor, so a new row may need a new entry in
        // accessors().
        QCOMPARE(accessors().at(variable)(), expected);
    }

    // Tests change the switches while a program runs: a value is read when
    // it is asked for, never kept from an earlier read.
    void readWhenAsked()
    {
        const auto restore = qScopeGuard([] { qunsetenv("ORVAN_REMOTE_KEEPALIVE_MS"); });
        qputenv("ORVAN_REMOTE_KEEPALIVE_MS", "100");
        // A missing value turns into -1 and fails the comparison, where dereferencing an empty
        // optional would be undefined.
        QCOMPARE(TestSwitches::remoteKeepAliveMs().value_or(-1), 100);
        qputenv("ORVAN_REMOTE_KEEPALIVE_MS", "200");
        QCOMPARE(TestSwitches::remoteKeepAliveMs().value_or(-1), 200);
        qunsetenv("ORVAN_REMOTE_KEEPALIVE_MS");
        QVERIFY(!TestSwitches::remoteKeepAliveMs());
    }
};

ORVAN_TEST_MAIN(tst_TestSwitches)
#include "tst_testswitches.moc"
