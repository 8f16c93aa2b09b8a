/*
 * Checks the operation that runs a program and stores its standard output under an installer key.
 * The tests start small fixture programs whose first argument selects their behaviour, then look
 * at the key in the shared PackageManagerCore and at the operation's error. For silent and hanging
 * programs, a counter file records how often the program was started. Since the core outlives the
 * single test, tests set the key to a known value first or use one of their own.
 */
#include "common/orvantest.h"

#include "operations/consumeoutputoperation.h"
#include "core/packagemanagercore.h"

#include <QDir>
#include <QFile>
#include <QtTest>

using Korvex::ConsumeOutputOperation;
using Korvex::PackageManagerCore;
using Lumet::UpdateOperation;

namespace {

// Path of a helper program built along with the tests. The default one takes a mode such as
// "print", "touch", "hang" or "crash" as its first argument.
QString fixture(const QString &name = QStringLiteral("opsfixture"))
{
    return OrvanTest::binaryPath(QStringLiteral("tests/installer/operations/") + name);
}

// A file that cannot be opened counts as 0 lines, so a program that never started shows up as a
// wrong count.
int lineCount(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    return file.readAll().count('\n');
}

} // namespace

class tst_ConsumeOutputOperation : public QObject
{
    Q_OBJECT

private slots:
    void storesOutput_data();
    void storesOutput();
    void retriesWithoutOutput();
    void killsHangingProgram();
    void errors_data();
    void errors();
    void undo();

private:
    // Shared by the test functions and their rows, so values set by one are still there in the
    // next.
    PackageManagerCore m_core;
};

void tst_ConsumeOutputOperation::storesOutput_data()
{
    // In the operation's own order: installer key, executable, then the arguments passed to the
    // program.
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("expected");

    // The output is stored as it comes, without trimming the line break at the end.
    QTest::newRow("line break kept") << QStringList { "MYVAR", fixture(), "print", "5.15\n" } << "5.15\n";
    QTest::newRow("exit code not examined") << QStringList { "MYVAR", fixture(), "print", "x", "3" } << "x";
    QTest::newRow("standard output only") << QStringList { "MYVAR", fixture(), "both", "out", "err" } << "out";
    // The name is passed without a suffix, and the operation has to find the program by adding
    // ".exe" itself.
    QTest::newRow("suffix added") << QStringList { "MYVAR", fixture("opsfixtureexe"), "print", "found" }
                                  << "found";
}

void tst_ConsumeOutputOperation::storesOutput()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, expected);

    // A known earlier value shows that the output replaces it and is not merely filled in when the
    // key is empty.
    m_core.setValue("MYVAR", "before");
    ConsumeOutputOperation op(&m_core);
    op.setArguments(arguments);
    QVERIFY2(op.performOperation(), qPrintable(op.errorString()));
    QCOMPARE(m_core.value("MYVAR"), expected);
    // The operation records neither the output nor the value it replaced, so there is nothing from
    // which undo could restore the key.
    QVERIFY(op.values().keys() == QStringList { "installer" });
}

void tst_ConsumeOutputOperation::retriesWithoutOutput()
{
    // Must not hold lines before the test starts, because they would count as starts of the
    // program.
    const QString counter = QDir::temp().filePath("starts.txt");
    m_core.setValue("SILENT", "before");
    ConsumeOutputOperation op(&m_core);
    op.setArguments({ "SILENT", fixture(), "touch", counter });
    // The warning is expected once, after the last attempt, not once per attempt.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^Cannot get any query output from executable"));
    QVERIFY(op.performOperation());
    QCOMPARE(lineCount(counter), 3);
    // Three starts without output still count as success, and the key is overwritten with an empty
    // text. Neither "before" nor the fallback "unset" may come back.
    QCOMPARE(m_core.value("SILENT", "unset"), QString());
}

void tst_ConsumeOutputOperation::killsHangingProgram()
{
    const QString counter = QDir::temp().filePath("hangs.txt");
    // The limit is static and applies to other operations too, so the old value is kept to put it
    // back below.
    const int previous = ConsumeOutputOperation::runTimeout();
    QCOMPARE(previous, 10000);
    // The program never ends by itself and is started three times, so the test lasts about three
    // times this limit. With 10000 it would be needlessly slow.
    ConsumeOutputOperation::setRunTimeout(300);

    ConsumeOutputOperation op(&m_core);
    op.setArguments({ "HANGS", fixture(), "hang", counter });
    // One ignoreMessage() covers one message, hence three of them for three killed attempts.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("process is still running, need to kill it"));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("process is still running, need to kill it"));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("process is still running, need to kill it"));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^Cannot get any query output from executable"));
    // The result is kept and checked later, because a failing QVERIFY leaves the function at once
    // and the short limit would stay in force for the following tests.
    const bool result = op.performOperation();
    ConsumeOutputOperation::setRunTimeout(previous);
    QVERIFY(result);
    QCOMPARE(lineCount(counter), 3);
    QCOMPARE(m_core.value("HANGS", "unset"), QString());
}

void tst_ConsumeOutputOperation::errors_data()
{
    QTest::addColumn<bool>("withCore");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("error");
    QTest::addColumn<QString>("message");

    // Too few arguments is the one case with InvalidArguments; the other rows fail later and give
    // UserDefinedError.
    QTest::newRow("too few") << true << QStringList { "KEY" } << int(UpdateOperation::InvalidArguments)
        << "Invalid arguments in ConsumeOutput: 1 arguments given, at least 2 arguments expected in the "
           "form: <to be saved installer key name> <executable> [argument1] [argument2] [...].";
    // The program exists, so the missing core is what makes this fail.
    QTest::newRow("no core") << false << QStringList { "KEY", fixture() } << int(UpdateOperation::UserDefinedError)
        << "Needed installer object in ConsumeOutput operation is empty.";
    QTest::newRow("empty key") << true << QStringList { "", fixture(), "print", "x" }
        << int(UpdateOperation::UserDefinedError)
        << QString("Cannot save the output of \"%1\" to an empty installer key value.").arg(fixture());
    // The message names the path with ".exe" added, since that is the last one tried.
    QTest::newRow("missing") << true << QStringList { "KEY", "/nonexistent/tool" }
        << int(UpdateOperation::UserDefinedError)
        << "File \"/nonexistent/tool.exe\" does not exist or is not an executable binary.";
    // A name that already has another suffix is not extended, so the message shows it unchanged.
    QTest::newRow("other suffix not extended") << true << QStringList { "KEY", fixture("opsfixtureexe.bin") }
        << int(UpdateOperation::UserDefinedError)
        << QString("File \"%1\" does not exist or is not an executable binary.").arg(fixture("opsfixtureexe.bin"));
    // The path exists, but a directory does not pass as an executable.
    QTest::newRow("directory") << true << QStringList { "KEY", QDir::tempPath() }
        << int(UpdateOperation::UserDefinedError)
        << QString("File \"%1\" does not exist or is not an executable binary.").arg(QDir::tempPath());
    QTest::newRow("crash") << true << QStringList { "KEY", fixture(), "crash" }
        << int(UpdateOperation::UserDefinedError)
        << QString("Running \"%1\" resulted in a crash.").arg(fixture());
}

void tst_ConsumeOutputOperation::errors()
{
    QFETCH(bool, withCore);
    QFETCH(QStringList, arguments);
    QFETCH(int, error);
    QFETCH(QString, message);

    m_core.setValue("KEY", "untouched");
    ConsumeOutputOperation op(withCore ? &m_core : nullptr);
    op.setArguments(arguments);
    // Expected in this row alone, as QTest fails a test when an announced message does not arrive.
    // The QByteArray makes this a comparison of texts, not of pointers.
    if (QTest::currentDataTag() == QByteArray("crash"))
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("crashed with exit code"));
    QVERIFY(!op.performOperation());
    QCOMPARE(op.error(), error);
    QCOMPARE(op.errorString(), message);
    // No failure may touch the key, not even a crash after the program was started.
    QCOMPARE(m_core.value("KEY"), QStringLiteral("untouched"));
}

void tst_ConsumeOutputOperation::undo()
{
    m_core.setValue("KEPT", "value");
    ConsumeOutputOperation op(&m_core);
    op.setArguments({ "KEPT", fixture(), "print", "x" });
    // Undo succeeds without a preceding run and leaves the value alone. Had it started the
    // program, the key would now hold "x".
    QVERIFY(op.undoOperation());
    QCOMPARE(m_core.value("KEPT"), QStringLiteral("value"));
}

ORVAN_TEST_MAIN(tst_ConsumeOutputOperation)
#include "tst_consumeoutputoperation.moc"
