/*
 * Checks how Windows command lines are turned into their Unix counterparts and how the resulting
 * program is started. The mapping test is table-driven and compares both halves of the result,
 * program and arguments. The launch test puts a shell script named traceroute in a temporary
 * folder, marks it executable and places that folder first in PATH, so it needs no network.
 */
#include "common/orvantest.h"
#include "process/executable.h"
#include "process/systemprogram.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>

class TestSystemProgram : public QObject
{
    Q_OBJECT

private slots:
    void mapping_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("mappedProgram");
        QTest::addColumn<QStringList>("mappedArguments");
        QTest::newRow("ping count") << "ping" << QStringList{ "-n", "4", "127.0.0.1" } << "ping"
                                    << QStringList{ "-c", "4", "127.0.0.1" };
        QTest::newRow("tracert host") << "tracert" << QStringList{ "localhost" } << "traceroute"
                                      << QStringList{ "localhost" };
        // The name matches in any case and with its .exe suffix. Options are translated one by
        // one: -d becomes -n and -h 5 becomes -m 5, while the host stays last.
        QTest::newRow("tracert options") << "TRACERT.EXE" << QStringList{ "-d", "-h", "5", "::1" } << "traceroute"
                                         << QStringList{ "-n", "-m", "5", "::1" };
        QTest::newRow("other programs pass") << "nslookup" << QStringList{ "-n", "x" } << "nslookup"
                                             << QStringList{ "-n", "x" };
    }
    void mapping()
    {
        QFETCH(QString, program);
        QFETCH(QStringList, arguments);
        const Platform::SystemProgram mapped = Platform::systemProgram(program, arguments);
        QTEST(mapped.program, "mappedProgram");
        QTEST(mapped.arguments, "mappedArguments");
    }

    // The mapped program is found on the path, before the system's own.
    void startsFromPath()
    {
        const QString bin = QDir::temp().filePath("bin");
        OrvanTest::writeFile(bin + "/traceroute", "#!/bin/sh\necho \"traced $*\"\n");
        QVERIFY(Platform::ensureExecutable(bin + "/traceroute"));
        QVERIFY(QFileInfo(bin + "/traceroute").isExecutable());
        // PATH belongs to the whole process, so the old value is kept and put back once the child
        // has finished.
        const QByteArray path = qgetenv("PATH");
        qputenv("PATH", QFile::encodeName(bin) + ":" + path);
        QProcess process;
        Platform::startSystemProgram(&process, "tracert", { "127.0.0.1" });
        QVERIFY(process.waitForFinished(10000));
        qputenv("PATH", path);
        // The script echoes its arguments, so this output proves both that the script ran and that
        // the address reached it unchanged.
        QCOMPARE(process.readAllStandardOutput(), QByteArray("traced 127.0.0.1\n"));
    }

    void ensureExecutableNeedsAFile()
    {
        QVERIFY(!Platform::ensureExecutable(QDir::temp().filePath("missing")));
    }
};

ORVAN_TEST_MAIN(TestSystemProgram)
#include "tst_systemprogram.moc"
