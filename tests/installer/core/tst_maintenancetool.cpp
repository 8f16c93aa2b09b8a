/*
 * Checks what writing the maintenance tool leaves on disk and in memory, for first installations,
 * for later updates and for writes that fail. A test typically puts a program file under HOME,
 * builds a core from a marker and a target folder, names the program and the file that holds its
 * payload through setInstallerFiles(), then calls writeMaintenanceTool() and reads the result back
 * with readPayload(). An installer has its files in place when the writer returns, whereas an
 * updater leaves ".new" files beside the old ones and queues renames in Finaliser. That queue is
 * shared by the whole process, so init() empties it before each test, and install() runs it to
 * give the update tests a finished installation to start from.
 */
#include "maintenancetest.h"

#include "coretesthelpers.h"
#include "fakecomponent.h"

#include "binarycontent/binarycontent.h"
#include "core/finaliser.h"
#include "foundation/errors.h"
#include "foundation/fileio.h"
#include "metadata/localpackagehub.h"
#include "operations/updateoperation.h"
#include "operations/updateoperationfactory.h"
#include "registry/registry.h"

#include <QMutex>

#include <sys/resource.h>

#include <csignal>
#include <cstring>

using Korvex::Finaliser;
using Korvex::PackageManagerCore;
using Korvex::PackageManagerCorePrivate;
using namespace MaintenanceTest;

namespace {

// Writes a file that is nothing but a payload, with no program in front of it. The marker is fixed
// to the maintenance one, so the cookie is what the caller varies. A failed QVERIFY leaves just
// this helper, not the test that called it.
void writeDataFile(const QString &path, const QList<QByteArray> &metaResources,
                   const QList<QPair<QString, QString>> &operations, quint64 cookie)
{
    // QFile does not create missing folders, so opening the file would fail for a target that
    // nothing has made yet.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    appendPayload(&file, metaResources, operations, BinaryContent::MaintenanceMarker, cookie);
}

// What readPayload() found in one file. The size is that of the whole file, so a test can compare
// it with the payload size given in the layout.
struct Payload
{
    BinaryLayout layout;
    QList<StoredOperation> operations;
    QList<QByteArray> resources;
    qint64 size = 0;
};

// Reads the layout first, because its segments say where the resources lie, then the operations,
// then the raw bytes of each resource. The cookie must be the one the file was written with:
// DataFileCookie for a separate data file, ExecutableCookie for a tool that carries its payload.
// The function returns a value, so it cannot use QVERIFY; callers check the result instead.
Payload readPayload(const QString &path, quint64 cookie)
{
    Payload payload;
    QFile file(path);
    Korvex::openFileForReading(&file);
    payload.size = file.size();
    payload.layout = BinaryContent::readBinaryLayout(&file, cookie);
    // The operations alone are collected here; the two null outputs are not wanted, as the
    // resources are read as plain bytes below.
    BinaryContent::readBinaryContent(&file, &payload.operations, nullptr, nullptr, cookie);
    for (const Range &range : qAsConst(payload.layout.metaResourceSegments)) {
        // A segment's start is used as an offset from the beginning of the file, so this also
        // works where a program comes before the payload.
        file.seek(range.start());
        payload.resources.append(file.read(range.length()));
    }
    return payload;
}

// Builds a Mkdir operation without performing it, so the folder need not exist. The "component"
// value is what sortOperationsByComponentDependencies() orders by. The pointer is raw: most
// callers hand it to the core with appendPerformedOperation(), while the ordering test keeps its
// operations and deletes them itself.
Lumet::UpdateOperation *componentMkdir(PackageManagerCore *core, const QString &folder,
                                       const QString &component)
{
    Lumet::UpdateOperation *operation =
        Lumet::UpdateOperationFactory::instance().create(QStringLiteral("Mkdir"), core);
    operation->setArguments({ folder });
    operation->setValue(QStringLiteral("component"), component);
    return operation;
}

// Files of the process grow no larger than the limit while it is held: a
// write past it fails as on a full disk, with its own reason.
class FileSizeLimit
{
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        // The default action of SIGXFSZ ends the process. It has to be ignored before the limit
        // drops, so that a write that is too long returns EFBIG instead.
        m_handler = std::signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &m_old);
        rlimit limit = m_old;
        // Lowering the soft limit alone leaves the hard one as it was, which lets an unprivileged
        // process raise the limit again in the destructor.
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit()
    {
        // Undone in reverse order: the signal stays ignored until the old limit is back.
        setrlimit(RLIMIT_FSIZE, &m_old);
        std::signal(SIGXFSZ, m_handler);
    }

private:
    rlimit m_old {};
    void (*m_handler)(int) = nullptr;
};

} // namespace

// QTest calls the private slots as tests, and a slot whose name ends in _data supplies the rows
// for the slot of the same name. The helpers stay outside the slots section so that they are not
// run as tests.
class tst_MaintenanceTool : public QObject
{
    Q_OBJECT

private:
    // Paths are resolved below HOME, and an empty name gives HOME itself. Tests share this root,
    // so they use different target names to keep out of each other's way.
    QString folder(const QString &name) const
    {
        return QDir(qEnvironmentVariable("HOME")).filePath(name);
    }

    // A finished installation in folder: tool, installer.dat and data file.
    void install(const QString &target)
    {
        // The installer is named after the last part of the target: "missing/Orvan" gives
        // "downloads/setup-Orvan".
        const QString installer = folder(QStringLiteral("downloads/setup-") + QFileInfo(target).fileName());
        writeProgram(installer, true);
        auto core = MaintenanceTest::core(PackageManagerCore::InstallerMarker, target);
        core->setInstallerFiles(installer, { installer, BinaryContent::ExecutableCookie });
        priv(core)->appendPerformedOperation(
            componentMkdir(core.get(), target + QLatin1String("/bin"), QStringLiteral("launcher")));
        priv(core)->writeMaintenanceTool(priv(core)->performedOperationsCurrentSession());
        // Carries out whatever the writer queued while the core still exists. Tests that call
        // install() go on to compare the number of pending renames, so nothing of this first run
        // may be left in the queue.
        QVERIFY(Finaliser::run());
    }

private slots:
    // Runs before each test function and before each data row. Without it, renames queued by one
    // test would be counted by the next.
    void init()
    {
        Finaliser::clear();
    }

    void freshInstallation()
    {
        const QString target = folder(QStringLiteral("fresh/Orvan"));
        const QString installer = folder(QStringLiteral("downloads/setup.exe"));
        writeProgram(installer, true);
        // The target does not exist yet: the writer makes it.
        auto core = MaintenanceTest::core(PackageManagerCore::InstallerMarker, target);
        // Succeeds for a missing folder too, so the test starts without a target whether or not
        // building the core created one.
        QVERIFY(QDir(target).removeRecursively());
        core->setInstallerFiles(installer, { installer, BinaryContent::ExecutableCookie });
        // Becomes the last part of the Uninstall registry key that is checked further down.
        core->setValue(QStringLiteral("ProductUUID"), QStringLiteral("{fresh}"));
        priv(core)->appendPerformedOperation(
            componentMkdir(core.get(), target + QLatin1String("/bin"), QStringLiteral("launcher")));
        // Set here so that the check at the end can show that a successful write clears it.
        core->setMaintenanceToolPending();

        LogCapture log;
        priv(core)->writeMaintenanceTool(priv(core)->performedOperationsCurrentSession());
        QVERIFY(log.contains(QStringLiteral("Maintenance tool restart: false.")));

        const QString tool = target + QLatin1String("/maintenancetool.exe");
        // Nothing runs the new tool yet: it is in place when the writer ends.
        QCOMPARE(OrvanTest::readFile(tool), programBytes);
        QVERIFY(QFileInfo(tool).permissions() & QFile::ExeOther);
        // 48 bytes in all: 24 zeros and three groups of eight. The lengths are passed explicitly
        // because a QByteArray made from a plain literal would end at the first zero byte.
        QCOMPARE(OrvanTest::readFile(target + QLatin1String("/installer.dat")),
                 QByteArray(24, '\0') + QByteArray("\x20\0\0\0\0\0\0\0", 8)
                     + QByteArray("\x34\x32\x02\x12\0\0\0\0", 8)
                     + QByteArray("\xf8\x68\xd6\x99\x1c\x0a\x63\xc2", 8));

        const QString data = target + QLatin1String("/maintenancetool.dat");
        const QByteArray bytes = OrvanTest::readFile(data);
        // The data file ends in a different cookie from installer.dat: the first of its eight
        // bytes is f9 instead of f8. That is why it is read with DataFileCookie below.
        QVERIFY(bytes.endsWith(QByteArray("\x34\x32\x02\x12\0\0\0\0\xf9\x68\xd6\x99\x1c\x0a\x63\xc2", 16)));
        const Payload payload = readPayload(data, BinaryContent::DataFileCookie);
        // The payload fills the whole file, as there is no program in front of it.
        QCOMPARE(payload.layout.binaryContentSize, payload.size);
        QCOMPARE(payload.layout.magicMarker, BinaryContent::MaintenanceMarker);
        QCOMPARE(payload.resources, resources);
        QCOMPARE(payload.layout.resourceCollectionsSegment.length(), qint64(16));
        // The writer's own Mkdir of the target comes first, relocatable.
        QCOMPARE(payload.operations.size(), 2);
        QCOMPARE(payload.operations.at(0).name, QStringLiteral("Mkdir"));
        QVERIFY(payload.operations.at(0).xml.contains(QLatin1String("<argument>@RELOCATABLE_PATH@</argument>")));
        // The target folder is replaced by the placeholder inside longer paths too: target +
        // "/bin" is stored as "@RELOCATABLE_PATH@/bin".
        QVERIFY(payload.operations.at(1).xml.contains(QLatin1String("@RELOCATABLE_PATH@/bin")));
        const QByteArray block = bytes.mid(int(payload.layout.operationsSegment.start()),
                                           int(payload.layout.operationsSegment.length()));
        // The block starts and ends with the number of operations as an eight-byte little-endian
        // value, 2 here, matching the two entries read above.
        QCOMPARE(block.left(8), QByteArray("\x02\0\0\0\0\0\0\0", 8));
        QCOMPARE(block.right(8), QByteArray("\x02\0\0\0\0\0\0\0", 8));

        QVERIFY(Platform::Registry::contains(
            QStringLiteral("HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\{fresh}"),
            QStringLiteral("UninstallString")));
        QVERIFY(QFile::exists(target + QLatin1String("/maintenancetool.ini")));
        QCOMPARE(core->value(QStringLiteral("installedOperationAreSorted")), QStringLiteral("true"));
        // A successful write moves the session's operations to the old ones. The file holds two
        // operations but this list just one, so the Mkdir that the writer adds by itself is not
        // counted here.
        QCOMPARE(priv(core)->performedOperationsOld().size(), 1);
        QVERIFY(priv(core)->performedOperationsCurrentSession().isEmpty());
        QVERIFY(!core->maintenanceToolPending());

        // A first installation has no running tool to wait for, so neither a queued rename nor a
        // staged file may remain.
        QVERIFY(Finaliser::pendingRenames().isEmpty());
        QVERIFY(QDir(target).entryList({ QStringLiteral("*.new") }, QDir::Files).isEmpty());
    }

    // Links stand at both staged names and at installer.dat, each pointing to the same outside
    // file. If the writer opened one of them for writing, the bytes would land in that file; its
    // unchanged content shows that the links were replaced.
    void stagedFilesReplaceLinksInsteadOfFollowingThem()
    {
        const QString target = folder(QStringLiteral("links/Orvan"));
        const QString victim = folder(QStringLiteral("links/victim"));
        OrvanTest::writeFile(victim, "victim");
        QDir().mkpath(target);
        for (const char *name : { "/maintenancetool.exe.new", "/maintenancetool.dat.new", "/installer.dat" })
            QVERIFY(QFile::link(victim, target + QLatin1String(name)));
        install(target);
        QCOMPARE(OrvanTest::readFile(victim), QByteArray("victim"));
        QCOMPARE(OrvanTest::readFile(target + QLatin1String("/maintenancetool.exe")), programBytes);
        QVERIFY(!QFileInfo(target + QLatin1String("/installer.dat")).isSymLink());
    }

    // The old data file is valid and readable, so it is the installer marker that makes the writer
    // pass it over. The "stale" resource must not reach the new file, which takes its resources
    // from the installer.
    void installerIgnoresAnOldDataFile()
    {
        const QString target = folder(QStringLiteral("olddata/Orvan"));
        const QString installer = folder(QStringLiteral("downloads/setup-olddata.exe"));
        writeProgram(installer, true);
        writeDataFile(target + QLatin1String("/maintenancetool.dat"), { "stale" }, {},
                      BinaryContent::DataFileCookie);
        auto core = MaintenanceTest::core(PackageManagerCore::InstallerMarker, target);
        core->setInstallerFiles(installer, { installer, BinaryContent::ExecutableCookie });
        LogCapture log;
        priv(core)->writeMaintenanceTool({});
        QVERIFY(log.contains(QStringLiteral("Found binary data file ") + target
                             + QLatin1String("/maintenancetool.dat but deliberately not used.")));
        const Payload payload = readPayload(target + QLatin1String("/maintenancetool.dat"),
                                            BinaryContent::DataFileCookie);
        QCOMPARE(payload.resources, resources);
        // No operations were passed and none are stored. In this test the target folder exists
        // before the write, unlike in freshInstallation().
        QVERIFY(payload.operations.isEmpty());
    }

    // An installer beside its "installer.dat" and every written tool carry
    // no payload of their own: the whole file is the program.
    void payloadFromAnotherFile()
    {
        const QString target = folder(QStringLiteral("beside/Orvan"));
        const QString program = folder(QStringLiteral("beside-setup/setup.exe"));
        const QString dat = folder(QStringLiteral("beside-setup/installer.dat"));
        writeProgram(program, false);
        {
            QFile file(dat);
            QVERIFY(file.open(QIODevice::WriteOnly));
            appendPayload(&file, resources, {}, BinaryContent::InstallerMarker,
                          BinaryContent::ExecutableCookie);
        }
        auto core = MaintenanceTest::core(PackageManagerCore::InstallerMarker, target);
        core->setInstallerFiles(program, { dat, BinaryContent::ExecutableCookie });
        priv(core)->writeMaintenanceTool({});
        QCOMPARE(OrvanTest::readFile(target + QLatin1String("/maintenancetool.exe")), programBytes);
        QCOMPARE(readPayload(target + QLatin1String("/maintenancetool.dat"),
                             BinaryContent::DataFileCookie).resources, resources);
    }

    // With no replacement binary set, the tool itself is left alone: no "maintenancetool.exe.new",
    // no message about a restart, and a single queued rename for the data file.
    void updateWithoutReplacementWritesOnlyTheData()
    {
        const QString target = folder(QStringLiteral("update/Orvan"));
        install(target);
        const QString tool = target + QLatin1String("/maintenancetool.exe");
        auto core = MaintenanceTest::core(PackageManagerCore::UpdaterMarker, target);
        // An installed tool has its payload in the data file beside it, so the program and the
        // payload source are two different paths and the cookie is the data file's.
        core->setInstallerFiles(tool, { target + QLatin1String("/maintenancetool.dat"),
                                        BinaryContent::DataFileCookie });
        QList<Lumet::UpdateOperation *> operations{
            componentMkdir(core.get(), target + QLatin1String("/game"), QStringLiteral("game")) };
        priv(core)->appendPerformedOperation(operations.first());

        LogCapture log;
        priv(core)->writeMaintenanceTool(operations);
        QVERIFY(!log.contains(QStringLiteral("Maintenance tool restart:")));
        QVERIFY(!QFile::exists(tool + QLatin1String(".new")));
        const Payload payload = readPayload(target + QLatin1String("/maintenancetool.dat.new"),
                                            BinaryContent::DataFileCookie);
        QCOMPARE(payload.resources, resources);
        // The stored list is the one passed to the writer. Operations that install() recorded in
        // the old data file are not merged in, so a caller has to pass everything that should be
        // kept.
        QCOMPARE(payload.operations.size(), 1);
        QCOMPARE(Finaliser::pendingRenames().size(), 1);
    }

    // Scripts that killed runs of this installation left in the temporary
    // folder go with its next run; another installation's stay.
    void leftoverScriptsOfThisInstallationGo()
    {
        const QString target = folder(QStringLiteral("leftovers/Orvan"));
        install(target);
        // Imitates a leftover script: a UTF-16 little-endian byte order mark, then the text as
        // UTF-16. Each QChar takes two bytes, hence size() * 2. The path in the "file = " line
        // tells which installation a deferred rename script belongs to.
        const auto script = [](const QString &name, const QString &file) {
            const QString text = QStringLiteral("Set fso = WScript.CreateObject(\"Scripting.FileSystemObject\")\n"
                                                "file = \"%1\"\n").arg(file);
            const QString path = QDir::tempPath() + QLatin1Char('/') + name;
            OrvanTest::writeFile(path, QByteArray("\xff\xfe", 2)
                                     + QByteArray(reinterpret_cast<const char *>(text.utf16()), text.size() * 2));
            return path;
        };
        const QString ours = script(QStringLiteral("deferredrenameAbCd12.korvex"),
                                    target + QLatin1String("/maintenancetool.dat"));
        const QString theirs = script(QStringLiteral("deferredrenameEfGh34.korvex"),
                                      folder(QStringLiteral("other/maintenancetool.dat")));
        const QString uninstall = script(QStringLiteral("uninstall.vbs"), QString());
        auto core = MaintenanceTest::core(PackageManagerCore::UpdaterMarker, target);
        core->setInstallerFiles(target + QLatin1String("/maintenancetool.exe"),
                                { target + QLatin1String("/maintenancetool.dat"),
                                  BinaryContent::DataFileCookie });
        priv(core)->writeMaintenanceTool({});
        QVERIFY(!QFile::exists(ours));
        QVERIFY(!QFile::exists(uninstall));
        QVERIFY(QFile::exists(theirs));
        // The writer rightly leaves the other installation's script alone, so the test removes it
        // from the shared temporary folder itself.
        QFile::remove(theirs);
        const QList<Finaliser::Rename> renames = Finaliser::pendingRenames();
        QCOMPARE(renames.size(), 1);
        // The cleanup must not catch the script that this same run has just written for its own
        // rename.
        QVERIFY(QFile::exists(renames.first().script));
    }

    // The first row is the one that restarts: an updater, a hard restart asked for, and success.
    // Each further row changes one of these three, and that alone is enough to turn the restart
    // off.
    void replacementBinaryAndRestart_data()
    {
        QTest::addColumn<qint64>("marker");
        QTest::addColumn<bool>("hardRestart");
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("restart");
        // QTest checks the type of each value against its column, so the status enumerators are
        // cast to int.
        QTest::newRow("updater") << PackageManagerCore::UpdaterMarker << true
                                 << int(PackageManagerCore::Success) << true;
        QTest::newRow("package manager") << PackageManagerCore::PackageManagerMarker << true
                                         << int(PackageManagerCore::Success) << false;
        QTest::newRow("no hard restart") << PackageManagerCore::UpdaterMarker << false
                                         << int(PackageManagerCore::Success) << false;
        QTest::newRow("canceled") << PackageManagerCore::UpdaterMarker << true
                                  << int(PackageManagerCore::Canceled) << false;
    }
    void replacementBinaryAndRestart()
    {
        QFETCH(qint64, marker);
        QFETCH(bool, hardRestart);
        QFETCH(int, status);
        QFETCH(bool, restart);

        // The row's tag gives each row its own installation, for example "replace/updater".
        const QString target = folder(QLatin1String("replace/") + QLatin1String(QTest::currentDataTag()));
        install(target);
        const QString replacement = folder(QStringLiteral("replacement.bin"));
        const QByteArray newProgram("a newer setup host");
        OrvanTest::writeFile(replacement, newProgram);

        auto core = MaintenanceTest::core(marker, target);
        core->setInstallerFiles(target + QLatin1String("/maintenancetool.exe"),
                                { target + QLatin1String("/maintenancetool.dat"),
                                  BinaryContent::DataFileCookie });
        // Folder for the placeholder: "@Downloads@/replacement.bin" then resolves to the same path
        // as the replacement written above.
        core->setValue(QStringLiteral("Downloads"), folder(QString()));
        core->setSetupHostBinary(QStringLiteral("@Downloads@/replacement.bin"));
        core->setNeedsHardRestart(hardRestart);
        // A canceled run still writes the new binary and queues its renames; the status affects
        // just the restart.
        priv(core)->setStatus(status);

        LogCapture log;
        priv(core)->writeMaintenanceTool({});
        QVERIFY(log.contains(QStringLiteral("Wrote the binary with the new replacement.")));
        QVERIFY(log.contains(QLatin1String("Maintenance tool restart: ")
                             + QLatin1String(restart ? "true." : "false.")));
        QCOMPARE(OrvanTest::readFile(target + QLatin1String("/maintenancetool.exe.new")), newProgram);
        // The replacement is used up: its file is gone and the stored path is emptied, so a second
        // write would not look for it again.
        QVERIFY(!QFile::exists(replacement));
        QVERIFY(priv(core)->m_setupHostBinary.isEmpty());
        const QList<Finaliser::Rename> renames = Finaliser::pendingRenames();
        // Two renames are queued, against one when just the data changes. The restart flag is read
        // from the last, as a restart belongs after the files have been replaced.
        QCOMPARE(renames.size(), 2);
        QCOMPARE(renames.last().restart, restart);
    }

    // A replacement that does not exist is logged and is not an error: the write goes on without
    // throwing and stages no new program. The path stays set, unlike after a successful
    // replacement.
    void missingReplacementKeepsTheTool()
    {
        const QString target = folder(QStringLiteral("missing/Orvan"));
        install(target);
        auto core = MaintenanceTest::core(PackageManagerCore::UpdaterMarker, target);
        core->setInstallerFiles(target + QLatin1String("/maintenancetool.exe"),
                                { target + QLatin1String("/maintenancetool.dat"),
                                  BinaryContent::DataFileCookie });
        const QString missing = folder(QStringLiteral("nowhere.bin"));
        core->setSetupHostBinary(missing);
        LogCapture log;
        priv(core)->writeMaintenanceTool({});
        QVERIFY(log.contains(QLatin1String("The current maintenance tool could not be updated. ") + missing
                             + QLatin1String(" does not exist.")));
        QVERIFY(!QFile::exists(target + QLatin1String("/maintenancetool.exe.new")));
        QCOMPARE(priv(core)->m_setupHostBinary, missing);
    }

    void defaultResourceReplacement()
    {
        const QString target = folder(QStringLiteral("resource/Orvan"));
        install(target);
        const QString replacement = folder(QStringLiteral("new-resource.rcc"));
        OrvanTest::writeFile(replacement, "the replacing resource");
        auto core = MaintenanceTest::core(PackageManagerCore::UpdaterMarker, target);
        core->setInstallerFiles(target + QLatin1String("/maintenancetool.exe"),
                                { target + QLatin1String("/maintenancetool.dat"),
                                  BinaryContent::DataFileCookie });
        core->setValue(QStringLiteral("DefaultResourceReplacement"), replacement);
        priv(core)->writeMaintenanceTool({});
        const Payload payload = readPayload(target + QLatin1String("/maintenancetool.dat.new"),
                                            BinaryContent::DataFileCookie);
        // Just the first resource is exchanged; the second is carried over from the installed data
        // file.
        QCOMPARE(payload.resources, QList<QByteArray>({ "the replacing resource", resources.at(1) }));
        QVERIFY(!QFile::exists(replacement));
        QVERIFY(core->value(QStringLiteral("DefaultResourceReplacement")).isEmpty());
    }

    // A write that fails names the file and the system's reason: while the
    // program is copied, and while the data goes into the tool after its own
    // file could not be staged.
    void writeFailureNamesFileAndReason_data()
    {
        QTest::addColumn<bool>("dataIntoTool");
        // The limits lie on either side of the program's size. With 1000 the copy of the program
        // already fails. With 5000 the program fits, and the payload written after it passes the
        // limit.
        QTest::addColumn<int>("limit");
        QTest::newRow("program") << false << 1000;
        QTest::newRow("data into the tool") << true << 5000;
    }
    void writeFailureNamesFileAndReason()
    {
        QFETCH(bool, dataIntoTool);
        QFETCH(int, limit);
        const QString target = folder(QLatin1String("full/") + QLatin1String(QTest::currentDataTag()));
        const QString installer = folder(QStringLiteral("downloads/setup-full.exe"));
        writeProgram(installer, true);
        // Guards the two limits above: if the program's size left this range, a row would fail at
        // a different step from the one it is named after.
        QVERIFY(programBytes.size() > 1000 && programBytes.size() < 5000);
        auto core = MaintenanceTest::core(PackageManagerCore::InstallerMarker, target);
        core->setInstallerFiles(installer, { installer, BinaryContent::ExecutableCookie });
        if (dataIntoTool)
            OrvanTest::writeFile(target + QLatin1String("/maintenancetool.dat.new/blocker"), "x");
        // Declared outside the scope so that the checks run after the limit is lifted. If nothing
        // is thrown it stays empty and the first check fails.
        QString message;
        {
            // The limit holds for every file the process writes, so it covers just this call, and
            // the installer is written beforehand. The cast is needed because braces do not allow
            // a narrowing conversion from int.
            const FileSizeLimit full { rlim_t(limit) };
            try {
                priv(core)->writeMaintenanceTool({});
            } catch (const Korvex::Error &error) {
                message = error.message();
            }
        }
        QVERIFY2(message.startsWith(QLatin1String("Cannot write maintenance tool to \"") + target
                                    + QLatin1String("/maintenancetool.exe.new\": ")),
                 qPrintable(message));
        QVERIFY2(message.endsWith(QString::fromLocal8Bit(std::strerror(EFBIG))), qPrintable(message));
        QCOMPARE(core->status(), int(PackageManagerCore::Failure));
    }

    // When the data file cannot be staged, the payload is appended to a new copy of the tool. The
    // result is one self-contained file and one rename, whose target is the tool.
    void dataGoesIntoTheToolWhenItCannotBeStaged()
    {
        const QString target = folder(QStringLiteral("append/Orvan"));
        install(target);
        // Removed first so that the check below can tell whether the writer created it again. A
        // tool that carries its own payload gets no installer.dat.
        QVERIFY(QFile::remove(target + QLatin1String("/installer.dat")));
        // A folder where the staged data file has to go.
        OrvanTest::writeFile(target + QLatin1String("/maintenancetool.dat.new/blocker"), "x");
        auto core = MaintenanceTest::core(PackageManagerCore::UpdaterMarker, target);
        const QString tool = target + QLatin1String("/maintenancetool.exe");
        core->setInstallerFiles(tool, { target + QLatin1String("/maintenancetool.dat"),
                                        BinaryContent::DataFileCookie });
        priv(core)->writeMaintenanceTool({});

        const QByteArray staged = OrvanTest::readFile(tool + QLatin1String(".new"));
        QVERIFY(staged.startsWith(programBytes));
        // The file ends in the executable cookie although the payload came from a data file: the
        // cookie follows where the payload is written, not where it was read.
        QVERIFY(staged.endsWith(QByteArray("\xf8\x68\xd6\x99\x1c\x0a\x63\xc2", 8)));
        const Payload payload = readPayload(tool + QLatin1String(".new"), BinaryContent::ExecutableCookie);
        // The payload begins right behind the program, so its start equals the program's size.
        QCOMPARE(payload.layout.binaryContentStart, qint64(programBytes.size()));
        QCOMPARE(payload.layout.magicMarker, BinaryContent::MaintenanceMarker);
        QCOMPARE(payload.resources, resources);
        QVERIFY(!QFile::exists(target + QLatin1String("/installer.dat")));
        const QList<Finaliser::Rename> renames = Finaliser::pendingRenames();
        QCOMPARE(renames.size(), 1);
        QCOMPARE(renames.first().target, tool);
    }

    // The program is named as its own payload source but has no payload, so reading it throws. The
    // failed write clears the pending flag and sets the status, but keeps the session's operation
    // and queues no rename.
    void failureIsRecordedAndThrown()
    {
        const QString target = folder(QStringLiteral("broken/Orvan"));
        const QString program = folder(QStringLiteral("broken-setup.exe"));
        writeProgram(program, false);
        auto core = MaintenanceTest::core(PackageManagerCore::InstallerMarker, target);
        core->setInstallerFiles(program, { program, BinaryContent::ExecutableCookie });
        priv(core)->appendPerformedOperation(
            componentMkdir(core.get(), target + QLatin1String("/bin"), QStringLiteral("launcher")));
        core->setMaintenanceToolPending();
        QVERIFY_EXCEPTION_THROWN(priv(core)->writeMaintenanceTool({}), Korvex::Error);
        QCOMPARE(core->status(), int(PackageManagerCore::Failure));
        QVERIFY(!core->maintenanceToolPending());
        QCOMPARE(priv(core)->performedOperationsCurrentSession().size(), 1);
        QVERIFY(Finaliser::pendingRenames().isEmpty());
    }

    // Dependencies may carry a version, as in "launcher:>=1.0" or "runtime-2.0"; just the name
    // counts for the order. Here game needs launcher, which needs runtime.
    void operationsAreOrderedByComponentDependencies()
    {
        const QString target = folder(QStringLiteral("order"));
        auto core = MaintenanceTest::core(PackageManagerCore::InstallerMarker, target);
        FakeComponent &game = *new FakeComponent(core.get(), QStringLiteral("game"), { QStringLiteral("launcher:>=1.0") });
        FakeComponent &launcher = *new FakeComponent(core.get(), QStringLiteral("launcher"), { QStringLiteral("runtime-2.0") });
        FakeComponent &runtime = *new FakeComponent(core.get(), QStringLiteral("runtime"));
        core->appendRootComponent(&game);
        core->appendRootComponent(&launcher);
        core->appendRootComponent(&runtime);
        QList<Lumet::UpdateOperation *> operations;
        for (const char *component : { "game", "", "orphan", "runtime", "launcher", "game" })
            operations.append(componentMkdir(core.get(), target, QLatin1String(component)));
        const QList<Lumet::UpdateOperation *> ordered = priv(core)->sortOperationsByComponentDependencies(operations);
        // From the input game, "", orphan, runtime, launcher, game: the operation without a
        // component comes first, then runtime, launcher and both game operations in their original
        // order, and last the one whose component the core does not know.
        QList<Lumet::UpdateOperation *> expected{ operations.at(1), operations.at(3), operations.at(4),
                                                  operations.at(0), operations.at(5), operations.at(2) };
        QCOMPARE(ordered, expected);

        // Closes a circle: runtime now needs game, which needs launcher, which needs runtime. No
        // valid order exists, so sorting throws.
        runtime.setValue(QStringLiteral("Dependencies"), QStringLiteral("game"));
        QVERIFY_EXCEPTION_THROWN(priv(core)->sortOperationsByComponentDependencies(operations), Korvex::Error);
        // These operations were never handed to the core. The sorted list holds the same pointers,
        // so deleting the input list once frees them all.
        qDeleteAll(operations);
    }

    // A record of installed packages that cannot be written is an error of
    // the write: the box is shown and the tool stays pending.
    void componentsFileFailureKeepsTheToolPending()
    {
        const QString target = folder(QStringLiteral("hubfail/Orvan"));
        const QString installer = folder(QStringLiteral("downloads/setup-hubfail.exe"));
        writeProgram(installer, true);
        auto core = MaintenanceTest::core(PackageManagerCore::InstallerMarker, target);
        core->setInstallerFiles(installer, { installer, BinaryContent::ExecutableCookie });
        // A file stands where the record's folder should be.
        core->setValue(QStringLiteral("TargetConfigurationFile"), QStringLiteral("blocked/components.xml"));
        OrvanTest::writeFile(target + QLatin1String("/blocked"), "file");
        // Gives the record an entry to be written, which is also looked for after the second
        // attempt.
        priv(core)->localPackageHub().addPackage(QStringLiteral("launcher"), QStringLiteral("1.0"),
            QStringLiteral("Launcher"), QString(), {}, {}, false, false, 0, QString(), true, false);
        core->setMaintenanceToolPending();
        {
            LogCapture log;
            // The core's own writeMaintenanceTool() reports the error in the log instead of
            // throwing, unlike the private method that the other tests call.
            core->writeMaintenanceTool();
            QVERIFY(log.contains(QStringLiteral("Error writing Maintenance Tool:")));
            QVERIFY(log.contains(QStringLiteral("Cannot write installed packages file")));
            QVERIFY(log.contains(QStringLiteral("WriteError")));
        }
        QVERIFY(core->maintenanceToolPending());

        // With a real folder in place of the file, the same core can try again. The package is not
        // added a second time, so the final check also shows that the failed write did not lose
        // it.
        QVERIFY(QFile::remove(target + QLatin1String("/blocked")));
        QVERIFY(QDir(target).mkdir(QStringLiteral("blocked")));
        core->writeMaintenanceTool();
        QVERIFY(!core->maintenanceToolPending());
        QVERIFY(OrvanTest::readFile(target + QLatin1String("/blocked/components.xml"))
                    .contains("<Name>launcher</Name>"));
    }
};

// The class with Q_OBJECT is defined in a source file, so the generated moc code has to be
// included here, after the class.
ORVAN_TEST_MAIN(tst_MaintenanceTool)
#include "tst_maintenancetool.moc"
