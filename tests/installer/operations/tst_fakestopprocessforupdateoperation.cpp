/*
 * Checks an operation that lets perform pass while a named program runs, and whose undo refuses
 * until the programs named in its argument have stopped. Copies of a fixture program are started
 * under distinctive names, and the undo is judged by its return value, error code and exact
 * message. One operation object is asked several times while programs start and stop, so the
 * result has to follow the processes and not an earlier answer.
 */
#include "common/orvantest.h"

#include "operations/fakestopprocessforupdateoperation.h"
#include "core/packagemanagercore.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QtTest>

using Korvex::FakeStopProcessForUpdateOperation;
using Korvex::PackageManagerCore;
using Lumet::UpdateOperation;

namespace {

const QString bullet = QStringLiteral("\n   \u2022 ");

// Two running programs with names of their own, so that nothing else on the
// machine can match them.
class RunningPrograms
{
public:
    // Index 0 is the alpha program and index 1 the beta program; start() and path() use the same
    // numbering. The copies have fixed paths in the temporary folder.
    RunningPrograms()
    {
        const QString source = OrvanTest::binaryPath(QStringLiteral("tests/installer/operations/opsfixture"));
        for (const QString &name : { QStringLiteral("korvexalpha.exe"), QStringLiteral("korvexbeta.exe") }) {
            const QString copy = QDir::temp().filePath(name);
            // QFile::copy() does not overwrite, so a copy left by an earlier run has to go first.
            QFile::remove(copy);
            QFile::copy(source, copy);
            QFile::setPermissions(copy, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
            m_paths.append(copy);
        }
    }
    ~RunningPrograms() { stopAll(); }

    bool start(int index)
    {
        auto *process = new QProcess;
        // Stored before the start, so that stopAll() also deletes a process that failed to start.
        m_processes.append(process);
        process->start(m_paths.at(index), { QStringLiteral("sleep") });
        return process->waitForStarted(60000);
    }
    QString path(int index) const { return m_paths.at(index); }
    void stopAll()
    {
        for (QProcess *process : qAsConst(m_processes)) {
            // Waiting after the kill makes sure the process has ended before stopAll() returns; an
            // undo called right afterwards must not find it.
            process->kill();
            process->waitForFinished(60000);
            delete process;
        }
        // The destructor calls stopAll() again, so the deleted pointers must not stay in the list.
        m_processes.clear();
    }

private:
    QStringList m_paths;
    QList<QProcess *> m_processes;
};

} // namespace

class tst_FakeStopProcessForUpdateOperation : public QObject
{
    Q_OBJECT

private slots:
    void performAlwaysSucceeds();
    void undoNamesRunningPrograms();
    void undoErrors_data();
    void undoErrors();

private:
    PackageManagerCore m_core;
};

void tst_FakeStopProcessForUpdateOperation::performAlwaysSucceeds()
{
    RunningPrograms programs;
    // The program named in the argument is running, which must not matter to perform.
    QVERIFY(programs.start(0));
    FakeStopProcessForUpdateOperation op(&m_core);
    op.setArguments({ "korvexalpha.exe" });
    QVERIFY(op.performOperation());
    QCOMPARE(qobject_cast<UpdateOperation *>(&op), static_cast<UpdateOperation *>(&op));
}

void tst_FakeStopProcessForUpdateOperation::undoNamesRunningPrograms()
{
    RunningPrograms programs;
    FakeStopProcessForUpdateOperation op(&m_core);
    // The empty part between the two commas counts as no name at all. With nothing running yet,
    // the first undo passes.
    op.setArguments({ "korvexalpha.exe,,korvexbeta.exe" });
    QVERIFY(op.undoOperation());

    QVERIFY(programs.start(1));
    QVERIFY(!op.undoOperation());
    QCOMPARE(op.error(), int(UpdateOperation::UserDefinedError));
    QCOMPARE(op.errorString(), QStringLiteral("This process should be stopped before continuing: korvexbeta.exe"));

    // Beta was started first, yet alpha is expected first in the message. With two programs the
    // wording turns plural and each name gets its own bullet.
    QVERIFY(programs.start(0));
    QVERIFY(!op.undoOperation());
    QCOMPARE(op.errorString(), QStringLiteral("These processes should be stopped before continuing: %1")
        .arg(bullet + "korvexalpha.exe" + bullet + "korvexbeta.exe"));

    // A full path matches too; a blank after the comma stays part of the name.
    FakeStopProcessForUpdateOperation byPath(&m_core);
    // Both programs are running, but " korvexbeta.exe" with its blank matches neither, so the
    // message names one program.
    byPath.setArguments({ programs.path(0) + ", korvexbeta.exe" });
    QVERIFY(!byPath.undoOperation());
    QCOMPARE(byPath.errorString(),
        QStringLiteral("This process should be stopped before continuing: %1").arg(programs.path(0)));

    // Asked anew each time: once they are stopped the undo goes through.
    programs.stopAll();
    QVERIFY(op.undoOperation());
    // A successful undo also clears the error left by the refused ones.
    QCOMPARE(op.error(), int(UpdateOperation::NoError));
}

void tst_FakeStopProcessForUpdateOperation::undoErrors_data()
{
    QTest::addColumn<bool>("withCore");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("error");
    QTest::addColumn<QString>("message");

    QTest::newRow("no argument") << true << QStringList() << int(UpdateOperation::InvalidArguments)
        << "Invalid arguments in FakeStopProcessForUpdate: 0 arguments given, exactly 1 arguments expected.";
    QTest::newRow("two arguments") << true << QStringList { "a", "b" } << int(UpdateOperation::InvalidArguments)
        << "Invalid arguments in FakeStopProcessForUpdate: 2 arguments given, exactly 1 arguments expected.";
    // The number of arguments is right in this row, so the missing core is what undo stumbles
    // over.
    QTest::newRow("no core") << false << QStringList { "a" } << int(UpdateOperation::UserDefinedError)
        << "Cannot get package manager core.";
}

void tst_FakeStopProcessForUpdateOperation::undoErrors()
{
    QFETCH(bool, withCore);
    QFETCH(QStringList, arguments);
    QFETCH(int, error);
    QFETCH(QString, message);

    // The core is shared by the rows; a null pointer stands for an operation created without one.
    FakeStopProcessForUpdateOperation op(withCore ? &m_core : nullptr);
    op.setArguments(arguments);
    QVERIFY(!op.undoOperation());
    QCOMPARE(op.error(), error);
    QCOMPARE(op.errorString(), message);
}

ORVAN_TEST_MAIN(tst_FakeStopProcessForUpdateOperation)
#include "tst_fakestopprocessforupdateoperation.moc"
