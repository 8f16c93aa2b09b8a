/*
 * Exercises the installer core and its private part: variables and their substitution, status, run
 * modes, operation steps run away from the main thread, and operations loaded from stored records.
 * Tests that need a core build their own and reach its internals through
 * PackageManagerCorePrivate::get, so values set in one do not show up in another. The threading
 * tests drive a probe operation that notes which thread a step ran on, then compare that with
 * their own thread. The progress coordinator is one shared instance, so the test that reads its
 * percentage resets it before connecting an operation.
 */
#include "common/orvantest.h"

#include "foundation/errors.h"
#include "core/packagemanagercore.h"
#include "core/packagemanagercore_p.h"
#include "core/progresscoordinator.h"
#include "registry/registry.h"
#include "operations/updateoperation.h"
#include "operations/updateoperationfactory.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <cstring>
#include <new>

using Korvex::PackageManagerCore;
using Korvex::PackageManagerCorePrivate;

namespace {

// Records where its steps run; throws from perform when asked to.
class ProbeOperation : public QObject, public Lumet::UpdateOperation
{
    Q_OBJECT

public:
    explicit ProbeOperation(PackageManagerCore *core)
        : UpdateOperation(core)
    {
        setName(QLatin1String("Probe"));
    }

    // No lock guards the thread pointers: the tests read them after performOperationThreaded has
    // returned, when the step that wrote them is over.
    void backup() override { backupThread = QThread::currentThread(); }
    bool performOperation() override
    {
        // Noted before the possible throw, so the thread is known for a failing run too.
        performThread = QThread::currentThread();
        if (throwError)
            throw Korvex::Error(QLatin1String("disk on fire"));
        // Sent from the pool thread, so the text can reach the coordinator after the step has
        // already returned; connectionsToTheInstaller waits for it for that reason.
        emit outputTextChanged(QLatin1String("working"));
        emit requestBlockingExecution(QLatin1String("onMainThread"));
        return true;
    }
    bool undoOperation() override { undone = true; return true; }
    bool testOperation() override { return true; }

    // Requested by its name as a string, so it has to be visible to the meta-object system; as a
    // plain member function it could not be found that way.
    Q_INVOKABLE void onMainThread() { blockingThread = QThread::currentThread(); }

    // Must be set before the step starts, since the pool thread reads it.
    bool throwError = false;
    bool undone = false;
    QThread *backupThread = nullptr;
    QThread *performThread = nullptr;
    // Stays null when nothing is connected to requestBlockingExecution, or when perform throws
    // before it gets to that signal.
    QThread *blockingThread = nullptr;

signals:
    // Declared here because UpdateOperation is not a QObject itself: the signals come from the
    // QObject base, which moc requires to be the first one in the list.
    void outputTextChanged(const QString &text);
    void progressChanged(double progress);
    void requestBlockingExecution(const QString &method);

public slots:
    // Reached through core.interrupt() once the operation is connected. It just raises a flag,
    // which lets the test see that the request arrived.
    void cancelOperation() { canceled = true; }

public:
    bool canceled = false;
};

} // namespace

// Qt Test runs the private slots in the order they are declared and pairs replaceVariables_data
// with replaceVariables by name, so renaming one means renaming both.
class tst_PackageManagerCore : public QObject
{
    Q_OBJECT

private slots:
    void values();
    void registryValues();
    void replaceVariables_data();
    void replaceVariables();
    void status();
    void runModes();
    void directoryWritable();
    void isProcessRunning();
    void stepsRunOnThePool();
    void stepErrorsStayOnThePool();
    void connectionsToTheInstaller();
    void storedOperations();
    void performOperationOneOff();
};

void tst_PackageManagerCore::values()
{
    PackageManagerCore core;
    // An unset name reads as an empty string unless the caller brings a fallback, whereas os and
    // InstallerDirPath below have values without being set here.
    QCOMPARE(core.value(QLatin1String("TargetDir")), QString());
    QCOMPARE(core.value(QLatin1String("AllUsers")), QString());
    QCOMPARE(core.value(QLatin1String("nothing"), QLatin1String("fallback")), QLatin1String("fallback"));
    QCOMPARE(core.value(QLatin1String("os")), QLatin1String("win"));
    QCOMPARE(core.value(QLatin1String("InstallerDirPath")), QCoreApplication::applicationDirPath());

    QSignalSpy spy(&core, &PackageManagerCore::valueChanged);
    core.setValue(QLatin1String("B"), QLatin1String("x"));
    // References are replaced on the way in: B is x by now, so the signal for A carries x and not
    // the text @B@.
    core.setValue(QLatin1String("A"), QLatin1String("@B@"));
    QCOMPARE(core.value(QLatin1String("A")), QLatin1String("x"));
    QCOMPARE(spy.count(), 2);
    QCOMPARE(spy.at(1).at(0).toString(), QLatin1String("A"));
    QCOMPARE(spy.at(1).at(1).toString(), QLatin1String("x"));
    // The text expands to x again, which A already holds, so no third signal follows. The
    // comparison has to use the expanded text; comparing the raw @B@ with x would report a change.
    core.setValue(QLatin1String("A"), QLatin1String("@B@"));
    QCOMPARE(spy.count(), 2);
    QVERIFY(core.containsValue(QLatin1String("A")));

    // An empty target directory falls back to the default, references replaced.
    QCOMPARE(core.value(QLatin1String("TargetDir"), QLatin1String("@B@/dir")), QLatin1String("x/dir"));
    // The drive letter comes back in upper case, so TargetDir is not returned character for
    // character as it was set.
    core.setValue(QLatin1String("TargetDir"), QLatin1String("c:/Games"));
    QCOMPARE(core.value(QLatin1String("TargetDir")), QLatin1String("C:/Games"));
}

// A value name can be a whole registry path: the key, a separator (backslash or slash), then the
// name of the entry. The lookup order matters here, because a variable that happens to have such a
// path as its name is asked first.
void tst_PackageManagerCore::registryValues()
{
    const QString key = QLatin1String("HKEY_CURRENT_USER\\Software\\Vendor\\Tool");
    QVERIFY(Platform::Registry::setValue(key, QLatin1String("Folder"), QLatin1String("/opt/tool")));
    PackageManagerCore core;
    QCOMPARE(core.value(key + QLatin1String("\\Folder")), QLatin1String("/opt/tool"));
    QCOMPARE(core.value(key + QLatin1String("/Folder")), QLatin1String("/opt/tool"));
    // A missing entry takes the caller's fallback, just as an unset variable does.
    QCOMPARE(core.value(key + QLatin1String("\\Missing"), QLatin1String("d")), QLatin1String("d"));
    // A variable of the same name hides the registry.
    core.setValue(key + QLatin1String("\\Folder"), QLatin1String("mine"));
    QCOMPARE(core.value(key + QLatin1String("\\Folder")), QLatin1String("mine"));

    // The paths depend on the machine and the user, so the test asks no more than that they are
    // not empty.
    QVERIFY(!core.value(QLatin1String("DesktopDir")).isEmpty());
    QVERIFY(!core.value(QLatin1String("UserStartMenuProgramsPath")).isEmpty());
}

// The rows rely on the values set in replaceVariables: Name is Tool, b is -b-, and ref holds the
// raw text @Name@. The @ signs pair up from the left, and one left without a partner stays in the
// text.
void tst_PackageManagerCore::replaceVariables_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("result");
    QTest::newRow("name") << "@Name@ Setup" << "Tool Setup";
    // The first two signs enclose b, which becomes -b-. The third has no partner, so it is copied
    // along with what follows: a, then -b-, then c@d.
    QTest::newRow("pairs") << "a@b@c@d" << "a-b-c@d";
    QTest::newRow("trailing") << "end@" << "end@";
    QTest::newRow("single") << "@" << "@";
    // The two signs enclose no name at all, and both disappear.
    QTest::newRow("adjacent") << "x@@y" << "xy";
    QTest::newRow("unknown") << "[@none@]" << "[]";
    // The value of ref goes in as it is and is not scanned again, so a value that refers to itself
    // cannot loop.
    QTest::newRow("no recursion") << "@ref@" << "@Name@";
}

void tst_PackageManagerCore::replaceVariables()
{
    QFETCH(QString, text);
    QFETCH(QString, result);
    PackageManagerCore core;
    core.setValue(QLatin1String("Name"), QLatin1String("Tool"));
    core.setValue(QLatin1String("b"), QLatin1String("-b-"));
    PackageManagerCorePrivate *d = PackageManagerCorePrivate::get(&core);
    // Written straight into m_data because core.setValue would turn @Name@ into Tool first, and
    // the row could then not tell one pass from a recursive one.
    d->m_data.setValue(QLatin1String("ref"), QLatin1String("@Name@"));
    QCOMPARE(d->replaceVariables(text), result);
}

void tst_PackageManagerCore::status()
{
    PackageManagerCore core;
    QCOMPARE(core.status(), int(PackageManagerCore::Unfinished));
    // The same number must be readable through the Qt property, by name, as through the getter.
    QCOMPARE(core.property("status").toInt(), int(PackageManagerCore::Unfinished));
    QSignalSpy spy(&core, &PackageManagerCore::statusChanged);
    core.setCanceled();
    QCOMPARE(core.status(), int(PackageManagerCore::Canceled));
    // Setting the status it already has is silent, so the spy stays at one signal.
    core.setCanceled();
    QCOMPARE(spy.count(), 1);
    QCOMPARE(spy.at(0).at(0).value<PackageManagerCore::Status>(), PackageManagerCore::Canceled);
}

void tst_PackageManagerCore::runModes()
{
    struct Mode { qint64 marker; bool installer, uninstaller, updater, packageManager; };
    // The last row sets bit 32 on top of the installer marker. Its lower 32 bits still equal those
    // of the marker, so a comparison cut down to an int would take it for an installer; with the
    // full 64 bits no mode matches.
    const Mode modes[] = {
        { PackageManagerCore::InstallerMarker, true, false, false, false },
        { PackageManagerCore::UninstallerMarker, false, true, false, false },
        { PackageManagerCore::UpdaterMarker, false, false, true, false },
        { PackageManagerCore::PackageManagerMarker, false, false, false, true },
        { PackageManagerCore::InstallerMarker | (qint64(1) << 32), false, false, false, false },
    };
    for (const Mode &mode : modes) {
        PackageManagerCore core(mode.marker);
        QCOMPARE(core.isInstaller(), mode.installer);
        QCOMPARE(core.isUninstaller(), mode.uninstaller);
        QCOMPARE(core.isUpdater(), mode.updater);
        QCOMPARE(core.isPackageManager(), mode.packageManager);
        QCOMPARE(core.isMaintainer(), mode.updater || mode.packageManager);
        QVERIFY(!core.isOfflineOnly()); // this build has no offline-only flag
    }
    PackageManagerCore core;
    // The mode can also change after construction, and isMaintainer follows it.
    core.setPackageManager();
    QVERIFY(core.isMaintainer());
}

void tst_PackageManagerCore::directoryWritable()
{
    QTemporaryDir dir;
    QVERIFY(PackageManagerCore::directoryWritable(dir.path()));
    // Finding out whether a directory is writable must leave nothing behind. Hidden entries are
    // listed too, so a forgotten file with a leading dot would be noticed.
    QVERIFY(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).isEmpty());
    QVERIFY(!PackageManagerCore::directoryWritable(dir.filePath(QLatin1String("missing"))));
}

void tst_PackageManagerCore::isProcessRunning()
{
    PackageManagerCore core;
    const QFileInfo self(QCoreApplication::applicationFilePath());
    // The test program itself is the one process sure to be running. Its full path matches, and so
    // does its bare file name in upper case.
    QVERIFY(core.isProcessRunning(self.absoluteFilePath()));
    QVERIFY(core.isProcessRunning(self.fileName().toUpper()));
    QVERIFY(!core.isProcessRunning(QLatin1String("no-such-program-here")));

    // This overload takes the process list as an argument, so matching can be tested without
    // starting programs. The empty entry is there for the last check: an empty name must not match
    // it.
    const QStringList processes = { QLatin1String("C:\\Games\\Tool.Launcher.exe"), QString() };
    // The name differs from the entry in both the slashes and the case.
    QVERIFY(PackageManagerCorePrivate::isProcessRunning(QLatin1String("c:/games/tool.launcher.exe"), processes));
    // The part of the file name before its first dot is enough: Tool.Launcher.exe answers to tool.
    QVERIFY(PackageManagerCorePrivate::isProcessRunning(QLatin1String("tool"), processes));
    QVERIFY(!PackageManagerCorePrivate::isProcessRunning(QString(), processes));
}

void tst_PackageManagerCore::stepsRunOnThePool()
{
    PackageManagerCore core;
    PackageManagerCorePrivate *d = PackageManagerCorePrivate::get(&core);
    ProbeOperation op(&core);
    // Has to come before Perform: without the connection requestBlockingExecution has no receiver,
    // and blockingThread would stay null.
    d->connectOperationToInstaller(&op, 0.5);
    QVERIFY(d->performOperationThreaded(&op, PackageManagerCorePrivate::Backup));
    QVERIFY(d->performOperationThreaded(&op, PackageManagerCorePrivate::Perform));
    // The null check comes first because a step that never ran leaves null, which also differs
    // from the current thread and would pass.
    QVERIFY(op.backupThread && op.backupThread != QThread::currentThread());
    QVERIFY(op.performThread && op.performThread != QThread::currentThread());
    // The method asked for by name ran on the main thread while perform waited.
    QCOMPARE(op.blockingThread, QThread::currentThread());
}

void tst_PackageManagerCore::stepErrorsStayOnThePool()
{
    PackageManagerCore core;
    ProbeOperation op(&core);
    op.throwError = true;
    // The exception must not travel out of the pool thread. It becomes a false result here, and
    // its text is kept in the operation's error string.
    QVERIFY(!PackageManagerCorePrivate::get(&core)->performOperationThreaded(&op,
        PackageManagerCorePrivate::Perform));
    QCOMPARE(op.error(), int(Lumet::UpdateOperation::UserDefinedError));
    QCOMPARE(op.errorString(), QLatin1String("disk on fire"));
}

void tst_PackageManagerCore::connectionsToTheInstaller()
{
    PackageManagerCore core;
    PackageManagerCorePrivate *d = PackageManagerCorePrivate::get(&core);
    ProbeOperation op(&core);
    // Drops what earlier tests registered, such as the part with weight 0.5 from
    // stepsRunOnThePool, so that the percentage starts from zero.
    Korvex::ProgressCoordinator::instance()->reset();
    d->connectOperationToInstaller(&op, 1.0);

    QSignalSpy detail(Korvex::ProgressCoordinator::instance(), &Korvex::ProgressCoordinator::detailTextChanged);
    QVERIFY(d->performOperationThreaded(&op, PackageManagerCorePrivate::Perform));
    // The text crosses threads through the event loop, so a plain QCOMPARE here could look before
    // it has been delivered.
    QTRY_COMPARE(detail.count(), 1);
    QCOMPARE(detail.at(0).at(0).toString(), QLatin1String("working"));

    // Emitted on the main thread, so the coordinator has counted it when emit returns: 0.5 of a
    // part with weight 1.0 is 50 percent.
    emit op.progressChanged(0.5);
    QCOMPARE(Korvex::ProgressCoordinator::instance()->progressInPercentage(), 50);

    core.interrupt();
    QVERIFY(op.canceled);
    QCOMPARE(core.status(), int(PackageManagerCore::Canceled));
}

void tst_PackageManagerCore::storedOperations()
{
    QTemporaryDir dir;
    QList<Korvex::OperationRecord> records;
    records.append({ QLatin1String("NoSuchOperation"), QLatin1String("<operation/>") });
    // The XML breaks off in the middle, which costs two warnings: one from the parser and one for
    // the operation that could not be loaded.
    records.append({ QLatin1String("Mkdir"), QLatin1String("<operation><arguments>") });
    records.append({ QLatin1String("Mkdir"),
        QLatin1String("<operation><arguments><argument>@RELOCATABLE_PATH@/sub</argument></arguments>"
                      "<values><value name=\"component\" type=\"QString\">tool</value></values></operation>") });

    // An expected message that does not appear fails the test, so these lines check the warnings
    // as well as keeping them out of the log.
    QTest::ignoreMessage(QtWarningMsg, "Failed to load unknown operation \"NoSuchOperation\"");
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QLatin1String("^Error parsing xml.*")));
    QTest::ignoreMessage(QtWarningMsg, "Failed to load XML for operation \"Mkdir\"");

    // The core is built in zeroed memory: the operation that fails to load is
    // deleted during construction and hands its files to the core, which has
    // to be whole by then (a core still building has a null private part).
    alignas(PackageManagerCore) unsigned char storage[sizeof(PackageManagerCore)];
    // Stack memory holds leftovers, so a half-built core could seem to have a private part by
    // chance. Zeroing makes the early access show up reliably.
    std::memset(storage, 0, sizeof storage);
    auto *core = new (storage) PackageManagerCore(PackageManagerCore::UninstallerMarker, records);
    const QList<Lumet::UpdateOperation *> ops = PackageManagerCorePrivate::get(core)->performedOperationsOld();
    // The two records that cannot be loaded drop out without taking the good one with them.
    QCOMPARE(ops.count(), 1);
    QCOMPARE(ops.at(0)->name(), QLatin1String("Mkdir"));
    QCOMPARE(ops.at(0)->arguments(), QStringList() << QCoreApplication::applicationDirPath() + QLatin1String("/sub"));
    QCOMPARE(ops.at(0)->value(QLatin1String("component")).toString(), QLatin1String("tool"));
    QCOMPARE(ops.at(0)->packageManager(), core);
    // The object lives in the local buffer, so it is destroyed by an explicit call; delete would
    // try to free memory that never came from the heap.
    core->~PackageManagerCore();
}

void tst_PackageManagerCore::performOperationOneOff()
{
    QTemporaryDir dir;
    PackageManagerCore core;
    core.setValue(QLatin1String("TargetDir"), dir.path());
    QVERIFY(core.operationExists(QLatin1String("Mkdir")));
    // Operation names are case-sensitive.
    QVERIFY(!core.operationExists(QLatin1String("mkdir")));
    // The arguments are expanded before the operation sees them, so @TargetDir@/made becomes a
    // path in the temporary directory.
    QVERIFY(core.performOperation(QLatin1String("Mkdir"), { QLatin1String("@TargetDir@/made") }));
    QVERIFY(QDir(dir.filePath(QLatin1String("made"))).exists());
    QVERIFY(!core.performOperation(QLatin1String("Unknown"), {}));

    // A failing perform is undone at once and leaves what was there.
    QVERIFY(!core.performOperation(QLatin1String("Copy"),
        { dir.filePath(QLatin1String("none")), QLatin1String("@TargetDir@/made") }));
    QVERIFY(QDir(dir.filePath(QLatin1String("made"))).exists());

    // Files an operation could not delete reach the core when it goes.
    PackageManagerCorePrivate *d = PackageManagerCorePrivate::get(&core);
    // Compared with the count at this point and not with zero, so that the check does not depend
    // on what the operations above left in the list.
    const int before = d->filesForDelayedDeletion().count();
    core.addFilesForDelayedDeletion({ QLatin1String("/parked") });
    QCOMPARE(d->filesForDelayedDeletion().count(), before + 1);
}

ORVAN_TEST_MAIN(tst_PackageManagerCore)
#include "tst_packagemanagercore.moc"
