#include "common/orvantest.h"
#include "foundation/runningprocesses.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QProcess>

#include <unistd.h>

namespace {

QString fixturePath()
{
    return QFileInfo(OrvanTest::binaryPath(QStringLiteral("tests/installer/foundation/processes_fixture")))
        .canonicalFilePath();
}

bool startFixture(QProcess *process, const QStringList &arguments)
{
    process->start(fixturePath(), arguments);
    if (!process->waitForStarted(30000))
        return false;
    // The fixture says so once its signal handling is in place.
    QDeadlineTimer deadline(30000);
    while (!process->canReadLine()) {
        if (deadline.hasExpired() || !process->waitForReadyRead(int(deadline.remainingTime())))
            return false;
    }
    return process->readLine().trimmed() == "ready";
}

const Lumet::ProcessInfo *findProcess(const QList<Lumet::ProcessInfo> &processes, quint32 id)
{
    for (const Lumet::ProcessInfo &process : processes) {
        if (process.id == id)
            return &process;
    }
    return nullptr;
}

bool isListed(quint32 id)
{
    return findProcess(Korvex::listRunningProcesses(), id) != nullptr;
}

} // namespace

class tst_Processes : public QObject
{
    Q_OBJECT

private slots:
    void listsProcessesWithTheirImages();
    void findsChildByImagePath();
    void closeOrTerminate_data();
    void closeOrTerminate();
    void leavesOtherProgramsAlone();
    void otherUsersProcesses();
    void countProcessesWithPath_data();
    void countProcessesWithPath();
};

void tst_Processes::listsProcessesWithTheirImages()
{
    const QList<Lumet::ProcessInfo> processes = Korvex::listRunningProcesses();
    QVERIFY(!processes.isEmpty());
    quint32 previous = 0;
    for (const Lumet::ProcessInfo &process : processes) {
        QVERIFY2(!process.name.isEmpty(), qPrintable(QString::number(process.id)));
        QVERIFY(process.id > previous);
        previous = process.id;
    }
    const Lumet::ProcessInfo *self = findProcess(processes, quint32(::getpid()));
    QVERIFY(self);
    QCOMPARE(self->name, QCoreApplication::applicationFilePath());
}

void tst_Processes::findsChildByImagePath()
{
    QProcess child;
    QVERIFY(startFixture(&child, { QStringLiteral("obey-term") }));
    const quint32 id = quint32(child.processId());

    const QList<Lumet::ProcessInfo> processes = Korvex::listRunningProcesses();
    const Lumet::ProcessInfo *found = findProcess(processes, id);
    QVERIFY(found);
    QCOMPARE(found->name, fixturePath());
    QCOMPARE(Korvex::countProcessesWithPath(processes, fixturePath()), 1);

    child.kill();
    QVERIFY(child.waitForFinished(30000));
    QTRY_VERIFY_WITH_TIMEOUT(!isListed(id), 30000);
}

void tst_Processes::closeOrTerminate_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<int>("timeout");
    QTest::addColumn<bool>("terminated");
    QTest::addColumn<QProcess::ExitStatus>("exitStatus");

    // A program that ends when asked is not forced, however long the wait
    // may be; one that ignores the request is forced once the wait is over.
    QTest::newRow("ends when asked") << "obey-term" << 30000 << false << QProcess::NormalExit;
    QTest::newRow("ignores the request") << "ignore-term" << 200 << true << QProcess::CrashExit;
    QTest::newRow("ignores, no wait") << "ignore-term" << 0 << true << QProcess::CrashExit;
}

void tst_Processes::closeOrTerminate()
{
    QFETCH(QString, mode);
    QFETCH(int, timeout);
    QFETCH(bool, terminated);
    QFETCH(QProcess::ExitStatus, exitStatus);

    QProcess child;
    QVERIFY(startFixture(&child, { mode }));
    const Lumet::ProcessInfo info{ quint32(child.processId()), fixturePath() };

    QCOMPARE(Korvex::closeOrTerminateProcess(info, timeout), terminated);
    QTRY_COMPARE_WITH_TIMEOUT(child.state(), QProcess::NotRunning, 30000);
    QCOMPARE(child.exitStatus(), exitStatus);
    if (exitStatus == QProcess::NormalExit)
        QCOMPARE(child.exitCode(), 7); // its own handler ran: it was asked, not killed

    // Gone now: nothing is left to close.
    QVERIFY(!Korvex::closeOrTerminateProcess(info, 0));
}

void tst_Processes::leavesOtherProgramsAlone()
{
    // An id whose program is not the one named (it may have been handed on
    // since the list was taken) is not signalled: this very process serves.
    const Lumet::ProcessInfo stranger{ quint32(::getpid()), QStringLiteral("/no/such/program") };
    QVERIFY(!Korvex::closeOrTerminateProcess(stranger, 0));

    QVERIFY(!Korvex::closeOrTerminateProcess(Lumet::ProcessInfo{ 0, QString() }, 0));
    QVERIFY(!Korvex::closeOrTerminateProcess(Lumet::ProcessInfo{ 0xfffffff0u, QString() }, 0));
}

void tst_Processes::otherUsersProcesses()
{
    ORVAN_SKIP_WITHOUT_OTHER_USER();
    OrvanTest::OtherUserFolder others;
    const QString program = others.add(fixturePath());
    QVERIFY(!program.isEmpty());

    // As "nobody", this process (root's) cannot be inspected nor signalled.
    const QString self = QString::number(::getpid());
    QProcess lister;
    OrvanTest::OtherUserFolder::start(lister, program, { QStringLiteral("list") });
    QVERIFY(lister.waitForFinished(30000));
    QVERIFY2(lister.exitCode() == 0, lister.readAllStandardError().constData());
    const QList<QByteArray> lines = lister.readAllStandardOutput().split('\n');
    for (const QByteArray &line : lines) {
        if (line.isEmpty())
            continue;
        const QList<QByteArray> fields = line.split('\t');
        QCOMPARE(fields.size(), 2);
        QVERIFY2(!fields.at(1).isEmpty(), line.constData());
        QVERIFY2(fields.at(0) != self.toLatin1(), "a process of another user is listed");
    }

    QProcess closer;
    OrvanTest::OtherUserFolder::start(
        closer, program, { QStringLiteral("close"), self, QString(), QStringLiteral("0") });
    QVERIFY(closer.waitForFinished(30000));
    QCOMPARE(closer.readAllStandardOutput().trimmed(), QByteArray("false"));
}

void tst_Processes::countProcessesWithPath_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("count");

    QTest::newRow("full path") << "/opt/orvan/setuphost" << 2;
    QTest::newRow("other case") << "/OPT/Orvan/SETUPHOST" << 2;
    QTest::newRow("file name") << "setuphost" << 2;
    QTest::newRow("windows file name") << "tool.launcher.exe" << 1;
    QTest::newRow("base name up to the first dot") << "tool" << 1;
    QTest::newRow("windows path") << "c:\\games\\tool.launcher.exe" << 1;
    QTest::newRow("folder only") << "/opt/orvan" << 0;
    QTest::newRow("other program") << "/opt/orvan/setup" << 0;
    QTest::newRow("empty") << "" << 0;
}

void tst_Processes::countProcessesWithPath()
{
    QFETCH(QString, path);
    QFETCH(int, count);

    const QList<Lumet::ProcessInfo> processes = {
        { 10, QStringLiteral("/opt/Orvan/SetupHost") },
        { 11, QStringLiteral("/opt/orvan/setuphost") },
        { 12, QStringLiteral("/usr/bin/other") },
        { 13, QStringLiteral("C:\\Games\\Tool.Launcher.exe") },
        { 14, QStringLiteral("/usr/lib/.hidden") },
        { 15, QString() },
    };
    QCOMPARE(Korvex::countProcessesWithPath(processes, path), count);
}

ORVAN_TEST_MAIN(tst_Processes)
#include "tst_processes.moc"
