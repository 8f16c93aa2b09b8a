/*
 * Runs the remote client in a separate fixture process and judges it by the "name: value" lines
 * which that process prints. Each test chooses a scenario word, a file name that may be empty, and
 * environment variables, then compares the facts collected by runClient(). The "exit" fact comes
 * from runClient() itself and is checked first, since after a crash the other facts may be
 * missing. The tests share no state, as every run has its own process and environment.
 */
#include "remotetest.h"

#include <QSettings>
#include <QTemporaryDir>

using namespace RemoteTest;

class tst_RemoteClient : public QObject
{
    Q_OBJECT

private:
    // Runs the client fixture; its facts as a map of "name: value" lines.
    QMap<QString, QString> runClient(const QString &scenario, const QString &file,
                                     const QMap<QString, QString> &variables)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // CI runs as root: the remote path is taken only without rights.
        environment.insert(QStringLiteral("ORVAN_ASSUME_ADMIN"), QStringLiteral("0"));
        // Drops a value inherited from the caller's shell. The test's own variables are inserted
        // afterwards, so refusedElevation() can still set it.
        environment.remove(QStringLiteral("ORVAN_ELEVATION"));
        for (auto it = variables.cbegin(); it != variables.cend(); ++it)
            environment.insert(it.key(), it.value());
        QProcess process;
        process.setProcessEnvironment(environment);
        process.start(OrvanTest::binaryPath(QStringLiteral("tests/installer/remote/remote_clientfixture")),
                      {scenario, file});
        // Waits up to two minutes. The result is false on a timeout and also when the program
        // could not be started.
        const bool finished = process.waitForFinished(120000);
        if (!finished)
            process.kill();
        QMap<QString, QString> facts;
        // "crashed" stands for a timeout, a failed start or an abnormal end; otherwise the fact is
        // the exit code as text, such as "0".
        facts.insert(QStringLiteral("exit"),
                     finished && process.exitStatus() == QProcess::NormalExit
                         ? QString::number(process.exitCode())
                         : QStringLiteral("crashed"));
        const QString output = QString::fromUtf8(process.readAllStandardOutput());
        if (facts.value(QStringLiteral("exit")) != QLatin1String("0")) {
            // What the fixture got to says where it stopped.
            qWarning().noquote() << "fixture output:\n" << output << "\nfixture errors:\n"
                                 << QString::fromUtf8(process.readAllStandardError());
        }
        const QStringList lines = output.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        for (const QString &line : lines) {
            // Cuts at the first ": " only, so a value may contain more of them: "error: a: b"
            // gives the name "error" and the value "a: b". lostConnectionIsAnError() depends on
            // this.
            const int colon = line.indexOf(QLatin1String(": "));
            facts.insert(line.left(colon), line.mid(colon + 2));
        }
        return facts;
    }

private slots:
    void startsUsesAndEndsTheServer_data()
    {
        QTest::addColumn<QString>("scenario");
        QTest::newRow("elevated") << QStringLiteral("admin");
        QTest::newRow("as the user") << QStringLiteral("user");
    }
    // With no extra variables the run uses the default time limits. The INI file is read back in
    // this process at the end, after the server is reported gone.
    void startsUsesAndEndsTheServer()
    {
        QFETCH(QString, scenario);
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("remote.ini"));
        const auto facts = runClient(scenario, file, {});
        QCOMPARE(facts.value(QStringLiteral("exit")), QStringLiteral("0"));
        QCOMPARE(facts.value(QStringLiteral("active")), QStringLiteral("true"));
        QCOMPARE(facts.value(QStringLiteral("again")), QStringLiteral("true"));
        QCOMPARE(facts.value(QStringLiteral("connected")), QStringLiteral("true"));
        QCOMPARE(facts.value(QStringLiteral("value")), QStringLiteral("42"));
        QCOMPARE(facts.value(QStringLiteral("missing")), QStringLiteral("fallback"));
        QCOMPARE(facts.value(QStringLiteral("status")), QStringLiteral("0"));
        QCOMPARE(facts.value(QStringLiteral("server gone")), QStringLiteral("true"));
        // The object's "Destroy" made the server write its settings.
        QCOMPARE(QSettings(file, QSettings::IniFormat).value(QStringLiteral("answer")).toInt(),
                 42);
    }

    void refusedElevation_data()
    {
        QTest::addColumn<QString>("scenario");
        QTest::newRow("fallback disabled, aborted") << QStringLiteral("admin");
        // Ok without starting the server by hand: the attempts run out.
        QTest::newRow("fallback, Ok") << QStringLiteral("fallback");
    }
    // Both limits are set to 1000 so that waiting for a server that never comes stays short, far
    // below the two minutes runClient() allows.
    void refusedElevation()
    {
        QFETCH(QString, scenario);
        const auto facts = runClient(scenario, QString(),
                                     {{QStringLiteral("ORVAN_ELEVATION"), QStringLiteral("refuse")},
                                      {QStringLiteral("ORVAN_REMOTE_START_MS"), QStringLiteral("1000")},
                                      {QStringLiteral("ORVAN_REMOTE_CONNECT_MS"), QStringLiteral("1000")}});
        QCOMPARE(facts.value(QStringLiteral("exit")), QStringLiteral("0"));
        QCOMPARE(facts.value(QStringLiteral("active")), QStringLiteral("false"));
        // The fact must be absent, not "false": after a refused activation the fixture still ends
        // normally but does not report a connection.
        QVERIFY(!facts.contains(QStringLiteral("connected")));
    }

    // Here the client counts as active and yet has no connection, so the two facts have to differ.
    // No file is needed, hence the empty name.
    void debugModeNeedsNoServer()
    {
        const auto facts = runClient(QStringLiteral("debug"), QString(), {});
        QCOMPARE(facts.value(QStringLiteral("exit")), QStringLiteral("0"));
        QCOMPARE(facts.value(QStringLiteral("active")), QStringLiteral("true"));
        QCOMPARE(facts.value(QStringLiteral("connected")), QStringLiteral("false"));
    }

    // The keep-alive interval is far shorter than the watchdog's: 2500 / 200 leaves room for about
    // twelve signals in one period, so a few late ones do no harm. The server must still end once
    // the client is done.
    void keepAliveOutlivesTheWatchdog()
    {
        QTemporaryDir dir;
        const auto facts = runClient(QStringLiteral("keepalive"),
                                     dir.filePath(QStringLiteral("alive.ini")),
                                     {{QStringLiteral("ORVAN_REMOTE_WATCHDOG_MS"), QStringLiteral("2500")},
                                      {QStringLiteral("ORVAN_REMOTE_KEEPALIVE_MS"), QStringLiteral("200")}});
        QCOMPARE(facts.value(QStringLiteral("exit")), QStringLiteral("0"));
        QCOMPARE(facts.value(QStringLiteral("active")), QStringLiteral("true"));
        QCOMPARE(facts.value(QStringLiteral("still served")), QStringLiteral("true"));
        QCOMPARE(facts.value(QStringLiteral("server gone")), QStringLiteral("true"));
    }

    // The fixture reports the lost connection as a fact and exits with 0, so the error text is
    // what is tested.
    void lostConnectionIsAnError()
    {
        QTemporaryDir dir;
        const auto facts = runClient(QStringLiteral("lost"),
                                     dir.filePath(QStringLiteral("lost.ini")), {});
        QCOMPARE(facts.value(QStringLiteral("exit")), QStringLiteral("0"));
        // Compares only the beginning, leaving the rest of the message open; on failure the full
        // text is shown.
        QVERIFY2(facts.value(QStringLiteral("error"))
                     .startsWith(QLatin1String("Cannot read all data after sending command: "
                                               "QSettings::value. Bytes expected: 0")),
                 qPrintable(facts.value(QStringLiteral("error"))));
        QCOMPARE(facts.value(QStringLiteral("server gone")), QStringLiteral("true"));
    }
};

ORVAN_TEST_MAIN(tst_RemoteClient)
#include "tst_remoteclient.moc"
