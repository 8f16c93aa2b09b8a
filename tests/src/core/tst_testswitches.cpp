#include "common/orvantest.h"

#include "core/editionconfig.h"
#include "core/testswitches.h"

#include <QDir>
#include <QScopeGuard>

using namespace Launcher;

namespace {

// Sets the variable for the scope of a test row (null: unset) and unsets it
// afterwards.
auto setForTheRow(const char *name, const QByteArray &value)
{
    if (value.isNull())
        qunsetenv(name);
    else
        qputenv(name, value);
    return qScopeGuard([name] { qunsetenv(name); });
}

} // namespace

class tst_TestSwitches : public QObject
{
    Q_OBJECT
private slots:
    // Only "0" and "1" decide the online state; anything else leaves it to
    // the system.
    void forcedOnline_data()
    {
        QTest::addColumn<QByteArray>("value"); // null: unset
        QTest::addColumn<int>("expected");     // -1: not forced

        QTest::newRow("unset") << QByteArray() << -1;
        QTest::newRow("0") << QByteArray("0") << 0;
        QTest::newRow("1") << QByteArray("1") << 1;
        QTest::newRow("empty") << QByteArray("") << -1;
        QTest::newRow("yes") << QByteArray("yes") << -1;
        QTest::newRow("2") << QByteArray("2") << -1;
    }

    void forcedOnline()
    {
        QFETCH(QByteArray, value);
        QFETCH(int, expected);
        const auto restore = setForTheRow("ORVAN_FORCE_ONLINE", value);
        const std::optional<bool> forced = TestSwitches::forcedOnline();
        QCOMPARE(forced ? int(*forced) : -1, expected);
    }

    void protocolReadTimeout_data()
    {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<int>("expected"); // -1: the caller's default

        QTest::newRow("unset") << QByteArray() << -1;
        QTest::newRow("500") << QByteArray("500") << 500;
        QTest::newRow("0") << QByteArray("0") << -1;
        QTest::newRow("negative") << QByteArray("-500") << -1;
        QTest::newRow("nonsense") << QByteArray("soon") << -1;
    }

    void protocolReadTimeout()
    {
        QFETCH(QByteArray, value);
        QFETCH(int, expected);
        const auto restore = setForTheRow("ORVAN_PROTOCOL_READ_TIMEOUT_MS", value);
        QCOMPARE(TestSwitches::protocolReadTimeoutMs().value_or(-1), expected);
    }

    // The running launcher's answer time is read as the read time is.
    void areYouMeTimeout_data() { protocolReadTimeout_data(); }
    void areYouMeTimeout()
    {
        QFETCH(QByteArray, value);
        QFETCH(int, expected);
        const auto restore = setForTheRow("ORVAN_ARE_YOU_ME_TIMEOUT_MS", value);
        QCOMPARE(TestSwitches::areYouMeTimeoutMs().value_or(-1), expected);
    }

    // "testCaFile" stays a key of the edition file: it follows the file
    // that ORVAN_EDITION_CONFIG names when the edition is read again.
    void testCaFileComesFromTheEditionFile()
    {
        const QByteArray saved = qgetenv("ORVAN_EDITION_CONFIG");
        const auto restore = qScopeGuard([&] {
            qputenv("ORVAN_EDITION_CONFIG", saved);
            EditionConfig::reload();
        });
        const QString withCa = QDir::temp().filePath(QStringLiteral("with-ca.json"));
        OrvanTest::writeFile(withCa, "{\"testCaFile\": \"/tests/ca.pem\"}");
        const QString withoutCa = QDir::temp().filePath(QStringLiteral("without-ca.json"));
        OrvanTest::writeFile(withoutCa, "{\"contentHost\": \"127.0.0.1:9\"}");

        qputenv("ORVAN_EDITION_CONFIG", QFile::encodeName(withCa));
        QCOMPARE(TestSwitches::editionConfigFile(), withCa);
        EditionConfig::reload();
        QCOMPARE(TestSwitches::testCaFile(), QStringLiteral("/tests/ca.pem"));

        qputenv("ORVAN_EDITION_CONFIG", QFile::encodeName(withoutCa));
        EditionConfig::reload();
        QCOMPARE(TestSwitches::testCaFile(), QString());
    }
};

ORVAN_TEST_MAIN(tst_TestSwitches)
#include "tst_testswitches.moc"
