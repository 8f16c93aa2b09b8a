/*
 * Checks how the maintenance tool replaces or removes itself, and which folders may never be
 * deleted on the way. deferredRename() and deleteMaintenanceTool() write a script into the
 * temporary folder and leave their work with the Finaliser, which keeps it for the whole process
 * until run() carries it out. A removal that was cut short is taken up again from a record beside
 * the tool or from a sign kept in an extended attribute of the tool. Tests that mount something
 * first move the process into a mount namespace of its own and are skipped where that is not
 * allowed.
 */
#include "maintenancetest.h"

#include "core/finaliser.h"
#include "foundation/errors.h"
#include "foundation/protectedfolders.h"
#include "registry/registry.h"

#include <QSettings>
#include <QStandardPaths>
#include <QTextCodec>

#include <cerrno>
#include <cstring>
#include <sched.h>
#include <sys/mount.h>
#include <sys/xattr.h>

using Korvex::Finaliser;
using Korvex::OperationRecord;
using Korvex::PackageManagerCore;
using Korvex::PackageManagerCorePrivate;
using Platform::Registry;
using namespace MaintenanceTest;

namespace {

QString home()
{
    return qEnvironmentVariable("HOME");
}

// Builds the stored form of an operation with one argument. A component adds a named value, which
// marks the folder as made for that component and not as the installation's own. Both texts go in
// unescaped, so they must not contain characters that mean something in XML.
QString mkdirXml(const QString &folder, const QString &component = QString())
{
    QString xml = QStringLiteral("<operation><arguments><argument>%1</argument></arguments>").arg(folder);
    if (!component.isEmpty()) {
        xml += QStringLiteral("<values><value name=\"component\" type=\"QString\">%1</value></values>")
                   .arg(component);
    }
    return xml + QLatin1String("</operation>");
}

} // namespace

class tst_MaintenanceScripts : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this before every test function and every data row. The Finaliser's pending
    // work and the registry outlive a single test, so a rename or class left by one would show up
    // in the next.
    void init()
    {
        Finaliser::clear();
        Registry::removeKey(QStringLiteral("HKEY_CURRENT_USER\\Software\\Classes"));
        Registry::removeKey(QStringLiteral("HKEY_LOCAL_MACHINE\\Software\\Classes\\.vbs"));
    }

    void scriptExtensionFollowsTheVbsClass()
    {
        // The empty name is the default value of the key, which holds the class of the extension.
        // As long as that class is VBSFile the usual extension works, and no class of its own is
        // registered.
        Registry::setValue(QStringLiteral("HKEY_LOCAL_MACHINE\\Software\\Classes\\.vbs"),
                           QString(), QStringLiteral("VBSFile"));
        QCOMPARE(PackageManagerCorePrivate::deferredRenameScriptExtension(), QStringLiteral(".vbs"));
        QVERIFY(!Registry::keyExists(QStringLiteral("HKEY_CURRENT_USER\\Software\\Classes\\.korvex")));

        // The user's entry takes precedence over the machine's in HKEY_CLASSES_ROOT, so .vbs now
        // opens in an editor. The script then needs another extension, which is tied to VBSFile so
        // that it still runs.
        Registry::setValue(QStringLiteral("HKEY_CURRENT_USER\\Software\\Classes\\.vbs"), QString(),
                           QStringLiteral("Editor.File"));
        QCOMPARE(PackageManagerCorePrivate::deferredRenameScriptExtension(), QStringLiteral(".korvex"));
        QCOMPARE(Registry::value(QStringLiteral("HKEY_CLASSES_ROOT\\.korvex"), QString()).toString(),
                 QStringLiteral("VBSFile"));
    }

    void renameScriptText_data()
    {
        QTest::addColumn<bool>("restart");
        QTest::newRow("plain") << false;
        QTest::newRow("restart") << true;
    }
    void renameScriptText()
    {
        QFETCH(bool, restart);
        // The space in the folder name makes the quoting in the script matter.
        const QString folder = home() + QLatin1String("/My Tool");
        const QString oldName = folder + QLatin1String("/maintenancetool.exe.new");
        // The new name only gives the file name: the file stays in its folder.
        const QString newName = home() + QLatin1String("/elsewhere/maintenancetool.exe");
        // The program's name and the two mode switches must be dropped, wherever they stand. The
        // rest is kept in order, with one argument that needs quotes for its space and one that
        // contains a quote.
        const QStringList arguments{ QStringLiteral("program"), QStringLiteral("--manage-packages"),
                                     QStringLiteral("--verbose"), QStringLiteral("a b"),
                                     QStringLiteral("q\"x"), QStringLiteral("--updater") };
        PackageManagerCorePrivate::deferredRename(oldName, newName, restart, arguments);

        // The script is only written and noted at this point; nothing has been renamed yet.
        const QList<Finaliser::Rename> renames = Finaliser::pendingRenames();
        QCOMPARE(renames.size(), 1);
        const Finaliser::Rename rename = renames.first();
        QCOMPARE(rename.source, oldName);
        QCOMPARE(rename.target, folder + QLatin1String("/maintenancetool.exe"));
        QCOMPARE(rename.restart, restart);
        QCOMPARE(rename.arguments, QStringList({ QStringLiteral("--verbose"), QStringLiteral("a b"),
                                                 QStringLiteral("q\"x") }));
        QVERIFY(QFileInfo(rename.script).fileName().startsWith(QLatin1String("deferredrename")));
        QCOMPARE(QFileInfo(rename.script).absolutePath(), QDir::tempPath());

        const QByteArray bytes = OrvanTest::readFile(rename.script);
        // These two bytes are the byte order mark of UTF-16LE. They are cut off before the text is
        // decoded.
        QVERIFY(bytes.startsWith("\xff\xfe"));
        const QString text = QTextCodec::codecForName("UTF-16LE")->toUnicode(bytes.mid(2));
        // The loop deletes the old file and waits a second for as long as it exists, since Windows
        // does not let a running program be deleted. "on error resume next" keeps the failed
        // attempts from ending the script, and only then is the new file moved into the free
        // place.
        QString expected = QStringLiteral(
            "Set fso = WScript.CreateObject(\"Scripting.FileSystemObject\")\n"
            "Set tmp = WScript.CreateObject(\"WScript.Shell\")\n"
            "file = \"%1/maintenancetool.exe\"\n"
            "on error resume next\n"
            "while fso.FileExists(file)\n"
            "    fso.DeleteFile(file)\n"
            "    WScript.Sleep(1000)\n"
            "wend\n"
            "fso.MoveFile \"%1/maintenancetool.exe.new\", file\n").arg(folder);
        if (restart) {
            // A doubled quote inside a VBScript string stands for one quote, so the command has
            // the path and "a b" in quotes and passes q"x as q\"x. The switch --updater comes
            // first and only once, although it was also among the arguments given.
            expected += QStringLiteral("tmp.exec \"\"\"%1/maintenancetool.exe\"\" --updater --verbose "
                                       "\"\"a b\"\" q\\\"\"x\"\n").arg(folder);
        }
        // Comes last, as the script removes itself.
        expected += QLatin1String("fso.DeleteFile(WScript.ScriptFullName)\n");
        QCOMPARE(text, expected);
    }

    void uninstallScriptAndFolderChoice_data()
    {
        // The first two columns describe the first recorded operation, and the third tells whether
        // the target folder is handed on to be deleted with the tool.
        QTest::addColumn<QString>("firstName");
        QTest::addColumn<QString>("firstXml");
        QTest::addColumn<bool>("folderPassed");

        const QString target = home() + QLatin1String("/Orvan");
        // The one row where the folder goes along: the first operation made a folder, no component
        // is named with it, and the folder is not a protected one.
        QTest::newRow("own target") << QStringLiteral("Mkdir") << mkdirXml(target) << true;
        QTest::newRow("component folder") << QStringLiteral("Mkdir")
                                          << mkdirXml(target, QStringLiteral("launcher")) << false;
        // Making this folder was the first operation as well, but the user's home and the root
        // must never be deleted as an installation.
        QTest::newRow("home") << QStringLiteral("Mkdir") << mkdirXml(home()) << false;
        QTest::newRow("root") << QStringLiteral("Mkdir") << mkdirXml(QStringLiteral("/")) << false;
        QTest::newRow("not a folder") << QStringLiteral("Copy")
                                      << QStringLiteral("<operation><arguments><argument>a</argument>"
                                                        "<argument>b</argument></arguments></operation>")
                                      << false;
    }
    void uninstallScriptAndFolderChoice()
    {
        QFETCH(QString, firstName);
        QFETCH(QString, firstXml);
        QFETCH(bool, folderPassed);

        const QString target = home() + QLatin1String("/Orvan");
        const QString tool = target + QLatin1String("/maintenancetool.exe");
        OrvanTest::writeFile(target + QLatin1String("/components.xml"), "<Packages/>");
        // Something left in the temporary folder under the script's name must
        // be replaced, not written through.
        const QString scriptPath = QDir::tempPath() + QLatin1String("/uninstall.vbs");
        const QString victim = home() + QLatin1String("/victim.txt");
        OrvanTest::writeFile(victim, "keep");
        QFile::remove(scriptPath);
        // A script written through this link would end up in victim.txt. The line before clears
        // the path because QFile::link() does not replace an existing file.
        QVERIFY(QFile::link(victim, scriptPath));

        PackageManagerCore core(PackageManagerCore::UninstallerMarker,
                                { OperationRecord{ firstName, firstXml } });
        core.setInstallerFiles(tool, { target + QLatin1String("/maintenancetool.dat"),
                                       BinaryContent::DataFileCookie });
        PackageManagerCorePrivate::get(&core)->deleteMaintenanceTool();

        QCOMPARE(OrvanTest::readFile(victim), QByteArray("keep"));
        QVERIFY(!QFileInfo(scriptPath).isSymLink());
        // The text is the same for every row, since the tool and the folder reach the script as
        // its two arguments. The lines end in \r\n here, unlike those of the rename script.
        QCOMPARE(OrvanTest::readFile(scriptPath), QByteArray(
            "Set fso = WScript.CreateObject(\"Scripting.FileSystemObject\")\r\n"
            "file = WScript.Arguments.Item(0)\r\n"
            "folderpath = WScript.Arguments.Item(1)\r\n"
            "Set folder = fso.GetFolder(folderpath)\r\n"
            "on error resume next\r\n"
            "while fso.FileExists(file)\r\n"
            "    fso.DeleteFile(file)\r\n"
            "    WScript.Sleep(1000)\r\n"
            "wend\r\n"
            "    Set folder = Nothing\r\n"
            "    fso.DeleteFolder folderpath, true\r\n"
            "fso.DeleteFile(WScript.ScriptFullName)\r\n"));
        // Removed by the call itself and not left for the Finaliser, which has not run yet.
        QVERIFY(!QFile::exists(target + QLatin1String("/components.xml")));

        Finaliser::SelfDelete selfDelete;
        QVERIFY(Finaliser::selfDeletePending(&selfDelete));
        QCOMPARE(selfDelete.script, scriptPath);
        QCOMPARE(selfDelete.tool, tool);
        // An empty folder means that only the tool itself goes and its folder stays.
        QCOMPARE(selfDelete.folder, folderPassed ? target : QString());
    }

    void finaliserReplacesAndRestarts()
    {
        const QString folder = home() + QLatin1String("/final");
        const QString output = folder + QLatin1String("/restarted.txt");
        OrvanTest::writeFile(folder + QLatin1String("/maintenancetool.dat"), "old data");
        OrvanTest::writeFile(folder + QLatin1String("/maintenancetool.dat.new"), "new data");
        OrvanTest::writeFile(folder + QLatin1String("/maintenancetool.exe"), "old tool");
        // The new tool is a shell script that writes each of its arguments followed by a bar, so
        // the output file shows exactly how it was started.
        OrvanTest::writeFile(folder + QLatin1String("/maintenancetool.exe.new"),
                             QStringLiteral("#!/bin/sh\nprintf '%s|' \"$@\" > '%1'\n").arg(output).toUtf8());
        PackageManagerCorePrivate::deferredRename(folder + QLatin1String("/maintenancetool.dat.new"),
                                                  folder + QLatin1String("/maintenancetool.dat"), false);
        // Queued after the data file, and the only one of the two that asks for a restart.
        PackageManagerCorePrivate::deferredRename(
            folder + QLatin1String("/maintenancetool.exe.new"), folder + QLatin1String("/maintenancetool.exe"),
            true, { QStringLiteral("program"), QStringLiteral("--manage-packages"), QStringLiteral("a b") });
        // Taken before the run, which empties the list; the paths of the scripts are still needed
        // afterwards.
        const QList<Finaliser::Rename> renames = Finaliser::pendingRenames();
        QCOMPARE(renames.size(), 2);

        QVERIFY(Finaliser::run());
        QCOMPARE(OrvanTest::readFile(folder + QLatin1String("/maintenancetool.dat")), QByteArray("new data"));
        QVERIFY(!QFile::exists(folder + QLatin1String("/maintenancetool.dat.new")));
        QVERIFY(!QFile::exists(folder + QLatin1String("/maintenancetool.exe.new")));
        for (const Finaliser::Rename &rename : renames)
            QVERIFY(!QFile::exists(rename.script));
        // The restarted tool is a process of its own and may write later, so the check is repeated
        // for a while. "--updater|a b|" shows that the program's name and --manage-packages were
        // dropped, the updater switch was put in front and "a b" stayed one argument.
        QTRY_COMPARE(OrvanTest::readFile(output), QByteArray("--updater|a b|"));
        QVERIFY(Finaliser::pendingRenames().isEmpty());
    }

    void finaliserRemovesTheToolAndItsFolder_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<bool>("folderGoes");
        QTest::newRow("installation") << QStringLiteral("Orvan") << true;
        // With the home folder named as the one to delete, the tool and the script still go, but
        // the folder stays and run() reports that the work was not done in full.
        QTest::newRow("home") << QString() << false;
    }
    void finaliserRemovesTheToolAndItsFolder()
    {
        QFETCH(QString, folder);
        QFETCH(bool, folderGoes);
        const QString path = folder.isEmpty() ? home() : home() + QLatin1Char('/') + folder;
        const QString tool = path + QLatin1String("/maintenancetool.exe");
        const QString script = QDir::tempPath() + QLatin1String("/uninstall.vbs");
        OrvanTest::writeFile(tool, "tool");
        OrvanTest::writeFile(path + QLatin1String("/left/over.txt"), "x");
        OrvanTest::writeFile(script, "script");

        // The fields are the script, the tool, the folder and the list of further files, which is
        // empty here.
        Finaliser::setSelfDelete({ script, tool, path, {} });
        QCOMPARE(Finaliser::run(), folderGoes);
        QVERIFY(!QFile::exists(tool));
        QVERIFY(!QFile::exists(script));
        QCOMPARE(QFileInfo::exists(path), !folderGoes);
        QVERIFY(!Finaliser::selfDeletePending());
    }

    void protectedFolders_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("isProtected");
        // An empty path counts as protected, so a caller that has lost its folder deletes nothing.
        // isSystemFolder() answers the same path with false.
        QTest::newRow("empty") << QString() << true;
        QTest::newRow("root") << QStringLiteral("/") << true;
        QTest::newRow("home") << home() << true;
        QTest::newRow("home, untidy") << home() + QLatin1String("/./sub/..//") << true;
        // Deleting a folder above home would take home with it.
        QTest::newRow("above home") << QFileInfo(home()).absolutePath() << true;
        QTest::newRow("documents") << QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation)
                                   << true;
        QTest::newRow("config") << QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
                                << true;
        QTest::newRow("temporary") << QDir::tempPath() << true;
        // The rows only name the links. They are made in the test function, which runs after all
        // rows have been collected.
        QTest::newRow("link to home") << home() + QLatin1String("/../homelink") << true;
        // The system takes ".." after the link from where the link points.
        QTest::newRow("up from a link into home") << QDir::tempPath() + QLatin1String("/links/config/..")
                                                  << true;
        QTest::newRow("installation") << home() + QLatin1String("/Games/Orvan") << false;
        // Only the config folder itself and those above it are protected; an installation may live
        // below it.
        QTest::newRow("below config") << QStandardPaths::writableLocation(
            QStandardPaths::GenericConfigLocation) + QLatin1String("/orvan") << false;
    }
    void protectedFolders()
    {
        QFETCH(QString, path);
        QFETCH(bool, isProtected);
        const QString link = QFileInfo(home()).absolutePath() + QLatin1String("/homelink");
        // The link stays for the later rows, so it is made only when it is not there yet.
        if (!QFileInfo(link).isSymLink())
            QVERIFY(QFile::link(home(), link));
        const QString configLink = QDir::tempPath() + QLatin1String("/links/config");
        if (!QFileInfo(configLink).isSymLink()) {
            QVERIFY(QDir().mkpath(QFileInfo(configLink).absolutePath()));
            QVERIFY(QFile::link(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation),
                                configLink));
        }
        QCOMPARE(Korvex::isProtectedFolder(path), isProtected);
    }

    void systemFolders_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("isSystem");
        QTest::newRow("root") << QStringLiteral("/") << true;
        QTest::newRow("usr") << QStringLiteral("/usr") << true;
        // On many systems /bin is a link to /usr/bin; the answer has to be the same whether it is
        // or not.
        QTest::newRow("bin, maybe a link") << QStringLiteral("/bin") << true;
        // Two steps up from /usr/share is the root, so this is /etc with a trailing slash.
        QTest::newRow("etc, untidy") << QStringLiteral("/usr/share/../../etc/") << true;
        QTest::newRow("link to usr") << QDir::tempPath() + QLatin1String("/links/usr") << true;
        QTest::newRow("below opt") << QStringLiteral("/opt/Orvan") << false;
        QTest::newRow("home") << home() << false;
        QTest::newRow("empty") << QString() << false;
    }
    void systemFolders()
    {
        QFETCH(QString, path);
        QFETCH(bool, isSystem);
        const QString link = QDir::tempPath() + QLatin1String("/links/usr");
        if (!QFileInfo(link).isSymLink()) {
            QVERIFY(QDir().mkpath(QFileInfo(link).absolutePath()));
            QVERIFY(QFile::link(QStringLiteral("/usr"), link));
        }
        QCOMPARE(Korvex::isSystemFolder(path), isSystem);
    }

    // Every XDG base folder of the user and the folders xdg-user-dirs names,
    // under their default names or the ones its file gives.
    void userFoldersAreProtected_data()
    {
        QTest::addColumn<QString>("below");
        QTest::addColumn<bool>("isProtected");
        QTest::newRow("state") << QStringLiteral(".local/state") << true;
        // Not a base folder itself, but the state folder lies in it and would be deleted with it.
        QTest::newRow("holds state") << QStringLiteral(".local") << true;
        // The one row that runs with XDG_STATE_HOME set; the others see the default place.
        QTest::newRow("state moved") << QStringLiteral("state-elsewhere") << true;
        QTest::newRow("user executables") << QStringLiteral(".local/bin") << true;
        QTest::newRow("templates") << QStringLiteral("Templates") << true;
        // This name is known only from the user-dirs.dirs file that the test writes.
        QTest::newRow("named public") << QStringLiteral("Shared Things") << true;
        QTest::newRow("below state") << QStringLiteral(".local/state/orvan") << false;
        QTest::newRow("below public") << QStringLiteral("Shared Things/Orvan") << false;
    }
    void userFoldersAreProtected()
    {
        QFETCH(QString, below);
        QFETCH(bool, isProtected);
        const QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
        QVERIFY(QDir().mkpath(config));
        QVERIFY(QDir().mkpath(home() + QLatin1String("/Templates")));
        QFile dirs(config + QLatin1String("/user-dirs.dirs"));
        QVERIFY(dirs.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // The line holds $HOME as text, so whoever reads it has to put in the real folder before
        // the paths can match.
        dirs.write("# written by the user-dirs tool\nXDG_PUBLICSHARE_DIR=\"$HOME/Shared Things\"\n");
        dirs.close();
        qputenv("XDG_STATE_HOME", QFile::encodeName(home() + QLatin1String("/state-elsewhere")));
        const bool moved = below == QLatin1String("state-elsewhere");
        // Rows with default names need the variable gone and not just empty or pointing elsewhere.
        if (!moved)
            qunsetenv("XDG_STATE_HOME");
        QCOMPARE(Korvex::isProtectedFolder(home() + QLatin1Char('/') + below), isProtected);
        qunsetenv("XDG_STATE_HOME");
    }

    // A bind mount of home is home: the folders are compared by identity.
    void protectedFolderThroughABindMount_data()
    {
        QTest::addColumn<QString>("below");
        QTest::addColumn<bool>("isProtected");
        QTest::newRow("home") << QString() << true;
        QTest::newRow("state") << QStringLiteral("/.local/state") << true;
        QTest::newRow("installation") << QStringLiteral("/Games/Orvan") << false;
    }
    void protectedFolderThroughABindMount()
    {
        QFETCH(QString, below);
        QFETCH(bool, isProtected);
        // The own namespace keeps the mount below out of the rest of the system, and making every
        // mount private stops it from being passed on through shared ones. Both need rights that
        // an ordinary user often lacks, hence the skip.
        if (::unshare(CLONE_NEWNS) != 0
            || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            QSKIP("No mount namespace for this user");
        QVERIFY(QDir().mkpath(home() + QLatin1String("/.local/state")));
        QVERIFY(QDir().mkpath(home() + QLatin1String("/Games/Orvan")));
        const QString bind = QDir::tempPath() + QLatin1String("/homebind");
        QVERIFY(QDir().mkpath(bind));
        // A bind mount is no link, so resolving the path does not lead back to home. Only the
        // identity of the folder, its device and file number, shows that both are the same.
        QVERIFY2(::mount(QFile::encodeName(home()).constData(), QFile::encodeName(bind).constData(),
                         nullptr, MS_BIND, nullptr) == 0,
                 std::strerror(errno));
        // Kept until the mount is gone, because a failing QCOMPARE leaves the function at once and
        // would leave the mount in place.
        const bool result = Korvex::isProtectedFolder(bind + below);
        ::umount(QFile::encodeName(bind).constData());
        QCOMPARE(result, isProtected);
    }

    // The record an interrupted removal left finishes it once the tool's
    // data is gone, and removes nothing outside the tool's folder but the
    // empty folders above it that it names.
    void interruptedRemovalStaysInItsFolder()
    {
        const QString base = home() + QLatin1String("/records");
        const QString folder = base + QLatin1String("/made/Orvan");
        const QString tool = folder + QLatin1String("/maintenancetool.exe");
        OrvanTest::writeFile(tool, "tool");
        OrvanTest::writeFile(folder + QLatin1String("/maintenancetool.ini"), "ini");
        OrvanTest::writeFile(folder + QLatin1String("/left/over.txt"), "x");
        OrvanTest::writeFile(base + QLatin1String("/victim.txt"), "mine");
        OrvanTest::writeFile(base + QLatin1String("/sibling/keep.txt"), "mine");
        const QString record = Finaliser::removalRecord(tool);
        // The record lies beside the tool under the tool's base name, so it moves along with the
        // folder.
        QCOMPARE(record, folder + QLatin1String("/maintenancetool.uninstalling"));
        {
            QSettings settings(record, QSettings::IniFormat);
            settings.setValue(QStringLiteral("data"), QStringLiteral("maintenancetool.dat"));
            settings.setValue(QStringLiteral("tool"), QStringLiteral("maintenancetool.exe"));
            // Entries are relative to the tool's folder, and the dot is that folder itself.
            settings.setValue(QStringLiteral("folder"), QStringLiteral("."));
            // Only the first entry belongs to the installation. "../../victim.txt" leads from
            // made/Orvan back to the base folder, and the last entry names the same file by its
            // full path; neither may be followed.
            settings.setValue(QStringLiteral("files"),
                              QStringList{ QStringLiteral("maintenancetool.ini"), QStringLiteral("../../victim.txt"),
                                           base + QLatin1String("/victim.txt") });
            // ".." is the "made" folder, which is empty once Orvan is gone and may go too.
            // "../../sibling" is not above the tool's folder and has to stay.
            settings.setValue(QStringLiteral("emptyFolders"),
                              QStringList{ QStringLiteral(".."), QStringLiteral("../../sibling") });
        }
        // With its data the tool runs as usual.
        OrvanTest::writeFile(folder + QLatin1String("/maintenancetool.dat"), "data");
        QCOMPARE(Finaliser::finishInterruptedRemoval(tool), Finaliser::Interrupted::None);
        QVERIFY(QFile::exists(tool));

        // The missing data file is what turns the same record from a leftover into a removal to be
        // finished.
        QVERIFY(QFile::remove(folder + QLatin1String("/maintenancetool.dat")));
        QCOMPARE(Finaliser::finishInterruptedRemoval(tool), Finaliser::Interrupted::Finished);
        QVERIFY(!QFileInfo::exists(folder));
        QVERIFY(!QFileInfo::exists(base + QLatin1String("/made")));
        QCOMPARE(OrvanTest::readFile(base + QLatin1String("/victim.txt")), QByteArray("mine"));
        QCOMPARE(OrvanTest::readFile(base + QLatin1String("/sibling/keep.txt")), QByteArray("mine"));
        // The record went with the folder, so asking again finds nothing to do.
        QCOMPARE(Finaliser::finishInterruptedRemoval(tool), Finaliser::Interrupted::None);
    }

    // A tool alone in its folder that carries the sign of its own removal
    // finishes it, down to the empty folders above it that the sign names
    // and no further; a sign written for another file, folder or data, or
    // that is no sign at all, removes nothing.
    void signedLoneToolStaysInItsFolder_data()
    {
        QTest::addColumn<QString>("sign"); // BASE stands for the folder of the row
        // The three places take the folder of the data, the folder of the tool and the folder to
        // remove, so each row can make just one part of the sign wrong. The parent is named twice
        // among the empty folders, relative and in full.
        const QString own = QStringLiteral(
            R"({"data": "%1/maintenancetool.dat", "tool": "%2/maintenancetool.exe", "folder": "%3",)"
            R"( "emptyFolders": ["..", "../../sibling", "BASE/made"]})");
        const QString folder = QStringLiteral("BASE/made/Orvan");
        QTest::newRow("own") << own.arg(folder, folder, folder);
        // As if the tool had been signed in another folder and copied here: the sign names a tool
        // that is not this one.
        QTest::newRow("another tool's") << own.arg(folder, QStringLiteral("BASE/copy"), QStringLiteral("BASE/copy"));
        QTest::newRow("another folder") << own.arg(folder, folder, QStringLiteral("BASE/made"));
        QTest::newRow("other data") << own.arg(QStringLiteral("BASE"), folder, folder);
        QTest::newRow("no sign") << "tool";
    }
    void signedLoneToolStaysInItsFolder()
    {
        QFETCH(QString, sign);
        // The sign holds full paths, so the base is taken with links resolved. The row's name
        // gives every row a folder of its own.
        const QString base = QFileInfo(home()).canonicalFilePath() + QLatin1String("/signs/")
            + QLatin1String(QTest::currentDataTag());
        const QString tool = base + QLatin1String("/made/Orvan/maintenancetool.exe");
        OrvanTest::writeFile(tool, "tool");
        QVERIFY(QDir().mkpath(base + QLatin1String("/sibling")));
        // BASE can be filled in only here, as it depends on the row.
        const QByteArray text = sign.replace(QLatin1String("BASE"), base).toUtf8();
        // The flags 0 create the attribute or replace it. A file system without such attributes
        // fails here, with the system's reason in the message.
        QVERIFY2(::setxattr(QFile::encodeName(tool).constData(), "user.setuphost.uninstalling",
                            text.constData(), size_t(text.size()), 0) == 0,
                 std::strerror(errno));

        const bool own = QLatin1String(QTest::currentDataTag()) == QLatin1String("own");
        QCOMPARE(Finaliser::finishInterruptedRemoval(tool),
                 own ? Finaliser::Interrupted::Finished : Finaliser::Interrupted::None);
        QCOMPARE(QFileInfo::exists(tool), !own);
        QCOMPARE(QFileInfo::exists(base + QLatin1String("/made")), !own);
        // The sibling is empty here, unlike in the test of the record, so it is not its content
        // that saves it but that it does not lie above the tool's folder.
        QVERIFY(QFileInfo::exists(base + QLatin1String("/sibling")));
    }

    // Where the file system keeps no extended attributes the tool cannot be
    // signed: its removal then takes the tool before the record, and still
    // the whole folder.
    void removalWithoutSign()
    {
        if (::unshare(CLONE_NEWNS) != 0
            || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            QSKIP("No mount namespace for this user");
        const QString mounted = QDir::tempPath() + QLatin1String("/nosigns");
        QVERIFY(QDir().mkpath(mounted));
        // A ramfs keeps no attributes of this kind, so an attempt to sign the tool in it has to
        // fail.
        if (::mount("none", QFile::encodeName(mounted).constData(), "ramfs", 0, nullptr) != 0)
            QSKIP("No file system without extended attributes to mount");
        const QString folder = mounted + QLatin1String("/Orvan");
        const QString tool = folder + QLatin1String("/maintenancetool.exe");
        // The first field, the script, is left empty, as this removal runs without one.
        Finaliser::SelfDelete work(QString(), tool, folder,
                                   { folder + QLatin1String("/maintenancetool.dat"),
                                     folder + QLatin1String("/maintenancetool.ini") });
        // The data file is named a second time on its own, besides being one of the files to
        // remove.
        work.data = work.files.first();
        for (const QString &file : QStringList(tool) + work.files)
            OrvanTest::writeFile(file, "x");
        OrvanTest::writeFile(folder + QLatin1String("/left/over.txt"), "x");

        Finaliser::setSelfDelete(work);
        // Both results are kept until after the unmount, since a failing check would leave the
        // function with the disk still mounted.
        const bool removed = Finaliser::run();
        const bool gone = !QFileInfo::exists(folder);
        ::umount(QFile::encodeName(mounted).constData());
        QVERIFY(removed);
        QVERIFY(gone);
    }

    // Only a record that an uninstall of this very tool wrote, whole and for
    // the tool's own data, claims its folder or is finished; a record of
    // another tool's, of other data or with keys missing is nobody's.
    void foreignRecordFinishesNothing_data()
    {
        // The tool and the data are the names written into the record. An incomplete record lacks
        // its last key, and own tells whether the record may be acted on.
        QTest::addColumn<QString>("tool");
        QTest::addColumn<QString>("data");
        QTest::addColumn<bool>("whole");
        QTest::addColumn<bool>("own");
        QTest::newRow("own") << "maintenancetool.exe" << "maintenancetool.dat" << true << true;
        QTest::newRow("another tool's") << "setup.exe" << "maintenancetool.dat" << true << false;
        QTest::newRow("other data") << "maintenancetool.exe" << "setup.dat" << true << false;
        QTest::newRow("keys missing") << "maintenancetool.exe" << "maintenancetool.dat" << false << false;
    }
    void foreignRecordFinishesNothing()
    {
        QFETCH(QString, tool);
        QFETCH(QString, data);
        QFETCH(bool, whole);
        QFETCH(bool, own);
        const QString folder = home() + QLatin1String("/foreign/") + QLatin1String(QTest::currentDataTag());
        const QString program = folder + QLatin1String("/maintenancetool.exe");
        OrvanTest::writeFile(program, "tool");
        OrvanTest::writeFile(folder + QLatin1String("/maintenancetool.ini"), "ini");
        {
            QSettings settings(Finaliser::removalRecord(program), QSettings::IniFormat);
            settings.setValue(QStringLiteral("data"), data);
            settings.setValue(QStringLiteral("tool"), tool);
            settings.setValue(QStringLiteral("folder"), QStringLiteral("."));
            settings.setValue(QStringLiteral("files"), QStringList{ QStringLiteral("maintenancetool.ini") });
            if (whole)
                settings.setValue(QStringLiteral("emptyFolders"), QStringList());
        }
        // Only asks and changes nothing, so the same record can be judged again below.
        QCOMPARE(Finaliser::isUnfinishedRemoval(program), own);
        // A file of the user's beside it: no longer what the uninstall left.
        OrvanTest::writeFile(folder + QLatin1String("/photo.jpg"), "mine");
        // The photo is not listed in the record, so even the tool's own record no longer claims
        // the folder while it is there.
        QVERIFY(!Finaliser::isUnfinishedRemoval(program));
        // Taken away again, so that the last step sees the folder just as the uninstall left it.
        QVERIFY(QFile::remove(folder + QLatin1String("/photo.jpg")));

        QCOMPARE(Finaliser::finishInterruptedRemoval(program),
                 own ? Finaliser::Interrupted::Finished : Finaliser::Interrupted::None);
        // A refused record leaves the whole folder in place, including the files it lists.
        QCOMPARE(QFileInfo::exists(folder), !own);
    }
};

ORVAN_TEST_MAIN(tst_MaintenanceScripts)
#include "tst_maintenancescripts.moc"
