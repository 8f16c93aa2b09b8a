/*
 * Runs ElevatedExecuteOperation with a helper program that exits, prints, writes files, sleeps or
 * crashes as told, and checks the success flag, the stored exit code, the output and the error
 * text. Most tests go through perform(), which sets the arguments, listens for output and runs the
 * operation in the calling thread; the thread and cancel tests call the operation directly. Marker
 * files in the temp folder count how often a program ran, which is how undo and detached starts
 * are observed. The files and the environment overlay outlive a single operation, so later counts
 * build on earlier runs.
 */
#include "common/orvantest.h"

#include "operations/elevatedexecuteoperation.h"
#include "operations/environmentvariableoperation.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTimer>
#include <QtConcurrent>
#include <QtTest>

using Korvex::ElevatedExecuteOperation;
using Lumet::UpdateOperation;

namespace {

// The first argument given to this program picks what it does; "exit" with "3", for instance,
// makes it end with code 3.
QString fixture()
{
    return OrvanTest::binaryPath(QStringLiteral("tests/installer/operations/opsfixture"));
}

// A file that is missing or cannot be opened counts as 0 lines, so the callers can read 0 as "has
// not run". The "touch" command adds one line per run.
int lineCount(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    return file.readAll().count('\n');
}

// Runs perform and collects what the program printed.
bool perform(ElevatedExecuteOperation &op, const QStringList &args, QString *output = nullptr)
{
    op.setArguments(args);
    // A new spy for each call, connected before the program starts, keeps output from an earlier
    // run of the same operation out of the result.
    QSignalSpy spy(&op, &ElevatedExecuteOperation::outputTextChanged);
    const bool result = op.performOperation();
    if (output) {
        // Callers pass the same string again and again, so old text has to go first. The output
        // may arrive in several pieces, which are joined in the order they were sent.
        output->clear();
        for (const QList<QVariant> &emission : qAsConst(spy))
            output->append(emission.at(0).toString());
    }
    return result;
}

} // namespace

class tst_ElevatedExecuteOperation : public QObject
{
    Q_OBJECT

private slots:
    void exitCodes_data();
    void exitCodes();
    void keywordArguments();
    void standardError();
    void customErrorMessage();
    void detached();
    void undoCommand();
    void failures_data();
    void failures();
    void workerThread();
    void cancel();
    void environmentOverlay();
};

void tst_ElevatedExecuteOperation::exitCodes_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("success");
    QTest::addColumn<int>("exitCode");

    QTest::newRow("zero by default") << QStringList { fixture(), "exit", "0" } << true << 0;
    QTest::newRow("non-zero by default") << QStringList { fixture(), "exit", "3" } << false << 3;
    // A first argument in braces lists the accepted exit codes and replaces the default, which
    // accepts 0 alone. That is why "{194}" below turns a plain 0 into a failure.
    QTest::newRow("listed code") << QStringList { "{0,194}", fixture(), "exit", "194" } << true << 194;
    QTest::newRow("listed zero") << QStringList { "{0,194}", fixture(), "exit", "0" } << true << 0;
    QTest::newRow("listed, not zero") << QStringList { "{194}", fixture(), "exit", "0" } << false << 0;
    // Shows that a minus sign is allowed in the list: if "{-1}" were not read as one, it would be
    // taken for the program and there would be no exit code 0 to report.
    QTest::newRow("negative code") << QStringList { "{-1}", fixture(), "exit", "0" } << false << 0;
    // With blanks the braces no longer form a list, so the text itself is started as a program and
    // fails. The -1 tells exitCodes() that there is no exit code to compare.
    QTest::newRow("list with blanks is the program")
        << QStringList { "{ 0,1 }", fixture(), "exit", "0" } << false << -1;
}

void tst_ElevatedExecuteOperation::exitCodes()
{
    QFETCH(QStringList, arguments);
    QFETCH(bool, success);
    QFETCH(int, exitCode);

    ElevatedExecuteOperation op;
    QCOMPARE(perform(op, arguments), success);
    if (exitCode >= 0)
        QCOMPARE(op.value("ExitCode").toInt(), exitCode);
    if (!success && !arguments.first().startsWith("{ ")) {
        QCOMPARE(op.error(), int(UpdateOperation::UserDefinedError));
        // The message quotes the command without the list of codes: for "{194}", fixture, "exit",
        // "0" the first item is skipped and the text ends in "exit 0".
        QCOMPARE(op.errorString(), QStringLiteral("Execution failed (Unexpected exit code: %1): \"%2\"")
            .arg(exitCode).arg(arguments.mid(arguments.first().startsWith('{') ? 1 : 0).join(' ')));
    }
    if (arguments.first().startsWith("{ "))
        QVERIFY2(op.errorString().startsWith("Cannot start: \"{ 0,1 }"), qPrintable(op.errorString()));
}

void tst_ElevatedExecuteOperation::keywordArguments()
{
    const QString dir = QDir::temp().filePath("work");
    QVERIFY(QDir().mkpath(dir));

    ElevatedExecuteOperation op;
    QString output;
    QVERIFY2(perform(op, { fixture(), "cwd", "WorkingDirectory=" + dir, "workingdirectory=" + dir },
        &output), qPrintable(op.errorString()));
    // The program reports the folder it really runs in, while the temp path may contain symbolic
    // links, so the canonical form is compared.
    QCOMPARE(output, QDir(dir).canonicalPath());

    // Every copy of the keyword argument is gone from the program's arguments.
    QVERIFY(perform(op, { fixture(), "args", "a b", "WORKINGDIRECTORY=" + dir, "c",
        "WORKINGDIRECTORY=" + dir }, &output));
    // The program puts each argument in brackets: "a b" arrives as one argument with its blank,
    // and both keyword items, written in capitals, are gone.
    QCOMPARE(output, QStringLiteral("[a b][c]"));
}

void tst_ElevatedExecuteOperation::standardError()
{
    ElevatedExecuteOperation op;
    QString output;
    // Error output is dropped unless the flag in the next run asks for it.
    QVERIFY(perform(op, { fixture(), "both", "out;", "err;" }, &output));
    QCOMPARE(output, QStringLiteral("out;"));

    QVERIFY(perform(op, { fixture(), "both", "out;", "err;", "--showStandardError" }, &output));
    QCOMPARE(output, QStringLiteral("out;err;"));
}

void tst_ElevatedExecuteOperation::customErrorMessage()
{
    ElevatedExecuteOperation op;
    // The custom text takes the place of the usual exit-code message, but the error code and the
    // stored exit code 5 remain as for other failures.
    QVERIFY(!perform(op, { fixture(), "stderr", "broken", "5",
        "errormessage=Setup of the runtime failed" }));
    QCOMPARE(op.error(), int(UpdateOperation::UserDefinedError));
    QCOMPARE(op.errorString(), QStringLiteral("Setup of the runtime failed"));
    QCOMPARE(op.value("ExitCode").toInt(), 5);
}

void tst_ElevatedExecuteOperation::detached()
{
    const QString marker = QDir::temp().filePath("detached.txt");
    ElevatedExecuteOperation op;
    // A final "&" makes perform return once the program is started. Neither its later exit code 3
    // nor the working directory that does not exist turns this into a failure.
    QVERIFY(perform(op, { fixture(), "touch", marker, "3", "workingdirectory=/nonexistent", "&" }));
    // Nobody waited for the program, so there is no exit code to store.
    QVERIFY(!op.hasValue("ExitCode"));
    // The program may still be running when perform returns, so the marker is polled for up to 60
    // seconds.
    QTRY_COMPARE_WITH_TIMEOUT(lineCount(marker), 1, 60000);

    ElevatedExecuteOperation fails;
    // A program that cannot be started is reported even in detached mode, and the message keeps
    // the ampersand.
    QVERIFY(!perform(fails, { QDir::temp().filePath("missing-program"), "&" }));
    QCOMPARE(fails.error(), int(UpdateOperation::UserDefinedError));
    QCOMPARE(fails.errorString(),
        QStringLiteral("Cannot start detached: \"%1 &\"").arg(QDir::temp().filePath("missing-program")));
}

void tst_ElevatedExecuteOperation::undoCommand()
{
    const QString performed = QDir::temp().filePath("performed.txt");
    const QString undone = QDir::temp().filePath("undone.txt");

    ElevatedExecuteOperation op;
    // Everything after UNDOEXECUTE belongs to the undo command. Perform runs just the part before
    // it, so "undone" has no line yet.
    QVERIFY(perform(op, { fixture(), "touch", performed, "UNDOEXECUTE", fixture(), "touch", undone, "4" }));
    QCOMPARE(lineCount(performed), 1);
    QCOMPARE(lineCount(undone), 0);

    // Undo in a later process: only the arguments count.
    ElevatedExecuteOperation restored;
    QVERIFY(restored.fromXml(op.toXml()));
    // The undo program does run, as its marker shows, but ends with code 4. Undo judges exit codes
    // as perform does and therefore fails.
    QVERIFY(!restored.undoOperation());
    QCOMPARE(lineCount(undone), 1);
    QCOMPARE(lineCount(performed), 1);
    QCOMPARE(restored.value("ExitCode").toInt(), 4);

    ElevatedExecuteOperation plain;
    QVERIFY(perform(plain, { fixture(), "touch", performed }));
    QVERIFY(plain.undoOperation());
    // One line comes from the first operation and one from this perform. Undo without an undo
    // command succeeds and starts nothing, or there would be a third.
    QCOMPARE(lineCount(performed), 2);

    ElevatedExecuteOperation emptyUndo;
    // The separator with nothing behind it is treated as no undo command at all, not as an empty
    // program name that fails to start.
    emptyUndo.setArguments({ fixture(), "touch", performed, "UNDOEXECUTE" });
    QVERIFY(emptyUndo.undoOperation());
    QCOMPARE(lineCount(performed), 2);
}

void tst_ElevatedExecuteOperation::failures_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("error");
    QTest::addColumn<QString>("message");

    QTest::newRow("no arguments") << QStringList() << int(UpdateOperation::InvalidArguments)
        << "Invalid arguments in Execute: 0 arguments given, at least 1 arguments expected.";
    // Taken as the detach mark it would leave no program to start, so a lone ampersand is used as
    // the program, and the error is that of a normal start.
    QTest::newRow("ampersand alone is the program") << QStringList { "&" }
        << int(UpdateOperation::UserDefinedError) << "Cannot start: \"&\": ";
    // The keyword item is taken out before the program is looked up, which leaves an empty
    // command.
    QTest::newRow("keywords only") << QStringList { "workingdirectory=/tmp" }
        << int(UpdateOperation::UserDefinedError) << "Cannot start: \"\": No program given.";
    QTest::newRow("missing program") << QStringList { "/nonexistent/program", "x" }
        << int(UpdateOperation::UserDefinedError) << "Cannot start: \"/nonexistent/program x\": ";
    // A crash ends with the signal's number as the exit code: unless that is
    // accepted, the exit-code message is the one that stays.
    QTest::newRow("crash") << QStringList { "{9}", fixture(), "crash" }
        << int(UpdateOperation::UserDefinedError) << QString("Program crashed: \"%1 crash\"").arg(fixture());
    QTest::newRow("crash, code not accepted") << QStringList { fixture(), "crash" }
        << int(UpdateOperation::UserDefinedError)
        << QString("Execution failed (Unexpected exit code: 9): \"%1 crash\"").arg(fixture());
}

void tst_ElevatedExecuteOperation::failures()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, error);
    QFETCH(QString, message);

    ElevatedExecuteOperation op;
    QVERIFY(!perform(op, arguments));
    QCOMPARE(op.error(), error);
    // Just the beginning is compared, since the rows that end in a colon and a blank are followed
    // by a reason from the system.
    QVERIFY2(op.errorString().startsWith(message), qPrintable(op.errorString()));
}

void tst_ElevatedExecuteOperation::workerThread()
{
    // The core runs steps on its pool: the program is waited for there, and
    // its output still reaches the operation's signal.
    ElevatedExecuteOperation op;
    op.setArguments({ "{7}", fixture(), "print", "from the pool", "7" });
    QSignalSpy spy(&op, &ElevatedExecuteOperation::outputTextChanged);
    QFuture<bool> future = QtConcurrent::run([&op]() { return op.performOperation(); });
    // This blocks the test's thread, so the run must finish without any help from this thread's
    // event loop.
    future.waitForFinished();
    QVERIFY(future.result());
    QCOMPARE(op.value("ExitCode").toInt(), 7);
    // An emission queued for this thread can arrive after the future is done; the macro keeps
    // handling events until it does.
    QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 1, 60000);
    QCOMPARE(spy.at(0).at(0).toString(), QStringLiteral("from the pool"));
}

void tst_ElevatedExecuteOperation::cancel()
{
    // On a worker thread, as the core runs it; cancel comes from this thread.
    {
        ElevatedExecuteOperation op;
        op.setArguments({ fixture(), "sleep" });
        QFuture<bool> future = QtConcurrent::run([&op]() { return op.performOperation(); });
        // Cancel is repeated because the first calls may come before the program has started, when
        // there is nothing to stop yet.
        while (!future.isFinished()) {
            op.cancelOperation();
            QTest::qWait(50);
        }
        QVERIFY(!future.result());
        // The code is left open, as it depends on how the program was ended.
        QVERIFY2(op.errorString().startsWith("Execution failed (Unexpected exit code: "),
            qPrintable(op.errorString()));
    }
    // On this thread: the local event loop keeps the cancel coming.
    {
        ElevatedExecuteOperation op;
        // Accepting 9 and 15, the numbers of the kill and terminate signals, keeps the exit-code
        // message away. The crash message remains, and perform still returns false: an accepted
        // code does not excuse a crash.
        op.setArguments({ "{9,15}", fixture(), "sleep" });
        QTimer timer;
        connect(&timer, &QTimer::timeout, &op, &ElevatedExecuteOperation::cancelOperation);
        timer.start(50);
        QVERIFY(!op.performOperation());
        QCOMPARE(op.errorString(), QStringLiteral("Program crashed: \"%1 sleep\"").arg(fixture()));
    }
    // Outside a run there is nothing to cancel.
    ElevatedExecuteOperation idle;
    idle.cancelOperation();
}

void tst_ElevatedExecuteOperation::environmentOverlay()
{
    ElevatedExecuteOperation op;
    QString output;
    // Shows that the variable is not already set, without which the later "overlaid" would prove
    // nothing.
    QVERIFY(perform(op, { fixture(), "env", "KORVEX_EXEC_VAR" }, &output));
    QCOMPARE(output, QStringLiteral("<unset>"));

    // Set for the installer's programs only, as a script does it.
    Korvex::EnvironmentVariableOperation variable;
    // The third argument "false" makes the variable temporary: it goes into the overlay that is
    // merged into the environment of started programs.
    variable.setArguments({ "KORVEX_EXEC_VAR", "overlaid", "false" });
    QVERIFY(variable.performOperation());
    QVERIFY(perform(op, { fixture(), "env", "KORVEX_EXEC_VAR" }, &output));
    QCOMPARE(output, QStringLiteral("overlaid"));
    // The test's own process environment stays untouched, so the value must have reached the
    // program through the overlay.
    QVERIFY(!qEnvironmentVariableIsSet("KORVEX_EXEC_VAR"));

    // The program still gets the installer's own environment.
    QVERIFY(perform(op, { fixture(), "env", "HOME" }, &output));
    QCOMPARE(output, qEnvironmentVariable("HOME"));
}

ORVAN_TEST_MAIN(tst_ElevatedExecuteOperation)
#include "tst_elevatedexecuteoperation.moc"
