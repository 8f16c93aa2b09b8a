/*
 * Drives CreateShortcutOperation through backup, perform and undo, then checks the link files,
 * error texts and stored values that result. A case builds its operation from paths in a temporary
 * folder that is renewed before every test function and data row, so links from one case cannot
 * disturb the next. Links are read back as INI files or as raw bytes, which ties the tests to the
 * exact format on disk. Some undo tests also touch the Start-menu folder and the registry value
 * that points to it; both lie outside the temporary folder and outlive a single test, so those
 * tests tidy up or restore them.
 */
#include "common/orvantest.h"

#include "operations/createshortcutoperation.h"
#include "registry/platformsettings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopedPointer>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

using Korvex::CreateShortcutOperation;
using Lumet::UpdateOperation;

namespace {

using OrvanTest::readFile;
using OrvanTest::writeFile;

// Undo looks here, in the value "Programs", to learn where the Start menu is;
// undoWithoutProgramsValue takes that value away for a while.
const QLatin1String userShellFolders("HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\"
    "CurrentVersion\\Explorer\\User Shell Folders");



// Backup must come first: it records which folders of the link's path are still missing, and once
// perform has created them that can no longer be found out. The undo tests depend on this record.
// The result is that of perform alone.
bool install(UpdateOperation &op)
{
    op.backup();
    return op.performOperation();
}

// Must agree with the "Programs" registry value, which undoWithoutProgramsValue checks before it
// relies on it. The folder is not below m_dir, so what a test puts here is not removed by init.
QString startMenuPrograms()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
        + QLatin1String("/applications");
}

} // namespace

// Qt Test runs the private slots in the order they are declared. A slot ending in _data fills the
// table for the slot of the same name without that ending, which then runs once for each row.
class tst_CreateShortcutOperation : public QObject
{
    Q_OBJECT

private slots:
    void init();

    void shellLinkOptions_data();
    void shellLinkOptions();
    void internetShortcut();
    void overwritesExistingLink();
    void nothingBesideTheLink();
    void errors_data();
    void errors();

    void undoRemovesCreatedFolders();
    void undoCleansStartMenuFolders();
    void undoLeavesFoldersOutsideStartMenu();
    void undoWithoutProgramsValue();
    void storedOperationHoldsPositionalArguments();

private:
    // Owns the folder of the current case; replacing it in init deletes the old folder with all
    // links in it. It is null until the first init.
    QScopedPointer<QTemporaryDir> m_dir;
    // Expects a relative name and does not create or check anything on disk, so missing parent
    // folders stay missing until the operation or the test makes them.
    QString path(const QString &relative) const { return m_dir->filePath(relative); }
};

void tst_CreateShortcutOperation::init()
{
    // The new folder is made before reset deletes the old one, so two successive cases never get
    // the same path.
    m_dir.reset(new QTemporaryDir);
    // A failure here keeps Qt Test from running the case, which would otherwise work with paths
    // that lead nowhere.
    QVERIFY(m_dir->isValid());
}

void tst_CreateShortcutOperation::shellLinkOptions_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QString>("arguments");      // null: no third positional argument
    QTest::addColumn<QString>("workingDirectory");
    // For the QVariant columns an invalid value means that the key must be absent, while a valid
    // but empty one means that it must be present and empty. A plain QString could not carry that
    // difference as clearly.
    QTest::addColumn<QVariant>("iconLocation");  // invalid: not written
    QTest::addColumn<QVariant>("iconIndex");
    QTest::addColumn<QVariant>("description");

    // The table is filled before init creates the folder for a row, so path() cannot be used here.
    // "@" stands in for the folder and is replaced in the test itself. "@/bin" is the folder of
    // the target "bin/tool.exe", the default working directory.
    const QString bin = QStringLiteral("@/bin");
    QTest::newRow("plain") << QStringList() << QString() << bin << QVariant() << QVariant() << QVariant();
    QTest::newRow("icon and index")
        << QStringList { QStringLiteral("iconPath=/i/app.ico"), QStringLiteral("iconId=2") }
        << QString() << bin << QVariant(QStringLiteral("/i/app.ico")) << QVariant(2) << QVariant();
    // "two" is no number and becomes 0, which is still written because an icon path is given. The
    // index also comes before the path here, so their order must not matter.
    QTest::newRow("index not a number")
        << QStringList { QStringLiteral("iconId=two"), QStringLiteral("iconPath=/i/app.ico") }
        << QString() << bin << QVariant(QStringLiteral("/i/app.ico")) << QVariant(0) << QVariant();
    // An index means nothing without an icon file, so neither key may appear in the link.
    QTest::newRow("index without icon")
        << QStringList { QStringLiteral("iconId=2") } << QString() << bin << QVariant() << QVariant()
        << QVariant();
    QTest::newRow("arguments and working folder")
        << QStringList { QStringLiteral("workingDirectory=/work") } << QStringLiteral("--fast -v")
        << QStringLiteral("/work") << QVariant() << QVariant() << QVariant();
    // An empty working directory counts as not given: the target's folder is used, just as in the
    // "plain" row.
    QTest::newRow("empty working folder")
        << QStringList { QStringLiteral("workingDirectory=") } << QString() << bin << QVariant()
        << QVariant() << QVariant();
    // Unlike the working directory, an empty description is kept: the key has to be in the file
    // with an empty value.
    QTest::newRow("empty description")
        << QStringList { QStringLiteral("description=") } << QString() << bin << QVariant()
        << QVariant() << QVariant(QString(""));
    // The comma matters: QSettings reads an unquoted comma in an INI value as a list separator,
    // and a list of two items turns into an empty string with toString(). The row passes only if
    // the text was written so that it reads back whole.
    QTest::newRow("description")
        << QStringList { QStringLiteral("description=Starts the tool, quickly") } << QString() << bin
        << QVariant() << QVariant() << QVariant(QStringLiteral("Starts the tool, quickly"));
}

void tst_CreateShortcutOperation::shellLinkOptions()
{
    QFETCH(QStringList, options);
    QFETCH(QString, arguments);
    QFETCH(QString, workingDirectory);
    QFETCH(QVariant, iconLocation);
    QFETCH(QVariant, iconIndex);
    QFETCH(QVariant, description);

    const QString target = path(QLatin1String("bin/tool.exe"));
    const QString link = path(QLatin1String("menu/Tool.lnk"));
    QStringList args { target };
    // Option items may stand anywhere among the positional arguments.
    args << options.mid(0, 1) << link;
    // Null, not empty, decides whether the third positional argument is left out.
    if (!arguments.isNull())
        args << arguments;
    // With the row "icon and index" the list becomes target, iconPath=/i/app.ico, link, iconId=2:
    // one option between the positional arguments and one after them.
    args << options.mid(1);

    CreateShortcutOperation op;
    op.setArguments(args);
    QVERIFY2(install(op), qPrintable(op.errorString()));
    // By now the options have been taken out of the argument list. In the "icon and index" row
    // four items went in and two remain, the target and the link.
    QCOMPARE(op.arguments().count(), arguments.isNull() ? 2 : 3);

    QSettings file(link, QSettings::IniFormat);
    file.beginGroup(QLatin1String("Shortcut"));
    QCOMPARE(file.value(QLatin1String("Target")).toString(), target);
    // Turns "@/bin" into the bin folder of this case. "/work" holds no "@" and is compared as it
    // is.
    QCOMPARE(file.value(QLatin1String("WorkingDirectory")).toString(),
        workingDirectory.replace(QLatin1Char('@'), m_dir->path()));
    // A missing key gives an invalid QVariant, so for rows without arguments this line also proves
    // that no empty "Arguments" entry was written. The icon location below is checked the same
    // way.
    QCOMPARE(file.value(QLatin1String("Arguments")), arguments.isNull() ? QVariant() : QVariant(arguments));
    QCOMPARE(file.value(QLatin1String("IconLocation")), iconLocation);
    QCOMPARE(file.value(QLatin1String("IconIndex")).isValid(), iconIndex.isValid());
    // INI values come back as text, so the index is compared as a number, and only once its
    // presence is settled: a missing key would read as 0 too and pass for the "index not a number"
    // row.
    if (iconIndex.isValid())
        QCOMPARE(file.value(QLatin1String("IconIndex")).toInt(), iconIndex.toInt());
    // Presence is checked apart from the text because a missing description and an empty one both
    // read as an empty string.
    QCOMPARE(file.contains(QLatin1String("Description")), description.isValid());
    if (description.isValid())
        QCOMPARE(file.value(QLatin1String("Description")).toString(), description.toString());
}

// A target that starts with a web or FTP scheme gives an [InternetShortcut] file instead of a
// [Shortcut] one. The scheme is recognized in capitals as well.
void tst_CreateShortcutOperation::internetShortcut()
{
    const QString link = path(QLatin1String("Site.url"));
    CreateShortcutOperation op;
    op.setArguments({ QStringLiteral("HTTP://example.invalid/news"), link, QStringLiteral("--arg"),
        QStringLiteral("iconPath=/i.ico"), QStringLiteral("description=d") });
    QVERIFY2(install(op), qPrintable(op.errorString()));
    // Comparing the whole file shows three things at once: the lines end in CR LF, the URL keeps
    // its capitals, and the target argument, icon and description leave no trace.
    QCOMPARE(readFile(link), QByteArray("[InternetShortcut]\r\nURL=HTTP://example.invalid/news\r\n"));

    CreateShortcutOperation ftp;
    ftp.setArguments({ QStringLiteral("ftp://example.invalid/f"), path(QLatin1String("f.url")) });
    QVERIFY(install(ftp));
    QVERIFY(readFile(path(QLatin1String("f.url"))).startsWith("[InternetShortcut]\r\nURL=ftp:"));
}

void tst_CreateShortcutOperation::overwritesExistingLink()
{
    const QString link = path(QLatin1String("Tool.lnk"));
    writeFile(link, "old contents");
    CreateShortcutOperation op;
    op.setArguments({ path(QLatin1String("tool")), link });
    QVERIFY2(install(op), qPrintable(op.errorString()));
    // The group header at the very first byte shows that the old text was replaced and not added
    // to.
    QVERIFY(readFile(link).startsWith("[Shortcut]"));
}

// The link is written in place in one go: nothing else of it (a temporary
// copy or a lock file, which a kill half way would leave) ever lies beside
// it in the menu folder.
void tst_CreateShortcutOperation::nothingBesideTheLink()
{
    const QString folder = path(QLatin1String("menu"));
    const QString link = folder + QLatin1String("/Orvan Online.lnk");
    CreateShortcutOperation op;
    op.setArguments({ path(QLatin1String("tool")), link,
                      QStringLiteral("description=Plays the game") });
    QVERIFY2(install(op), qPrintable(op.errorString()));
    // Hidden and system entries are listed too, since a lock or temporary file may be hidden by a
    // leading dot. The list is taken before QSettings opens the link, so nothing the reader does
    // can affect it.
    QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
             QStringList(QStringLiteral("Orvan Online.lnk")));
    QSettings written(link, QSettings::IniFormat);
    QCOMPARE(written.value(QStringLiteral("Shortcut/Description")).toString(), QStringLiteral("Plays the game"));
}

void tst_CreateShortcutOperation::errors_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("error");
    // Only the start of the error text, because errors() compares with startsWith. Rows ending in
    // a colon and a blank leave the reason that follows open.
    QTest::addColumn<QString>("message");

    // The option is not counted: two items are passed, yet the message speaks of 1 argument.
    QTest::newRow("one positional") << QStringList { QStringLiteral("t"), QStringLiteral("iconId=1") }
        << int(UpdateOperation::InvalidArguments)
        << QStringLiteral("Invalid arguments in CreateShortcut: 1 arguments given, 2 or 3 arguments "
               "expected in the form: <target> <link location> [target arguments] "
               "[\"workingDirectory=...\"] [\"iconPath=...\"] [\"iconId=...\"] [\"description=...\"].");
    QTest::newRow("four positional")
        << QStringList { QStringLiteral("t"), QStringLiteral("@/l.lnk"), QStringLiteral("a"),
               QStringLiteral("b") }
        << int(UpdateOperation::InvalidArguments) << QStringLiteral("Invalid arguments in CreateShortcut: 4");
    // "blocker" is a plain file that errors() creates, so no folder can be made below it. The
    // message gives the folder that failed, not the link.
    QTest::newRow("folder blocked by a file")
        << QStringList { QStringLiteral("t"), QStringLiteral("@/blocker/sub/l.lnk") }
        << int(UpdateOperation::UserDefinedError)
        << QStringLiteral("Cannot create directory \"@/blocker/sub\": ");
    // Written as it is, this URL would put a second line, "IconFile=/x", into the link file. The
    // operation refuses it, and errors() checks that no l.url was left behind.
    QTest::newRow("line break in URL")
        << QStringList { QStringLiteral("http://a.invalid/\nIconFile=/x"), QStringLiteral("@/l.url") }
        << int(UpdateOperation::UserDefinedError) << QStringLiteral("Cannot create link \"@/l.url\": ");
    QTest::newRow("link location is a folder")
        << QStringList { QStringLiteral("t"), QStringLiteral("@/folder") }
        << int(UpdateOperation::UserDefinedError)
        << QStringLiteral("Failed to overwrite \"@/folder\": It is a folder.");
}

void tst_CreateShortcutOperation::errors()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, error);
    QFETCH(QString, message);
    writeFile(path(QLatin1String("blocker")), "a file");
    QDir().mkpath(path(QLatin1String("folder")));
    for (QString &argument : arguments)
        argument.replace(QLatin1Char('@'), m_dir->path());

    CreateShortcutOperation op;
    op.setArguments(arguments);
    // install() calls backup before perform, so backup too has to cope with these argument lists,
    // including those with too few or too many items.
    QVERIFY(!install(op));
    QCOMPARE(op.error(), error);
    QVERIFY2(op.errorString().startsWith(message.replace(QLatin1Char('@'), m_dir->path())),
        qPrintable(op.errorString()));
    // These two checks run for every row, though they matter mostly for the last two: a refused
    // URL leaves no file, and a folder in the link's place survives.
    QVERIFY(!QFile::exists(path(QLatin1String("l.url"))));
    QVERIFY(QFileInfo(path(QLatin1String("folder"))).isDir());
}

void tst_CreateShortcutOperation::undoRemovesCreatedFolders()
{
    const QString link = path(QLatin1String("A/B/Tool.lnk"));
    CreateShortcutOperation op;
    op.setArguments({ path(QLatin1String("tool")), link });
    QVERIFY(install(op));
    // The deepest folder stands first, so that undo can go through the list in order: A can only
    // become empty after A/B is gone.
    QCOMPARE(op.value(QLatin1String("createddirs")).toStringList(),
        QStringList({ path(QLatin1String("A/B")), path(QLatin1String("A")) }));

    // Something else put a file into A meanwhile: B goes, A stays.
    writeFile(path(QLatin1String("A/other")), "x");
    // Thumbs.db does not count as content: undo has to delete it along with the folder, or B would
    // stay behind.
    writeFile(path(QLatin1String("A/B/Thumbs.db")), "cache");
    // Undo succeeds even though A cannot be removed; a folder that others use is no error.
    QVERIFY(op.undoOperation());
    QVERIFY(!QFile::exists(link));
    QVERIFY(!QFileInfo::exists(path(QLatin1String("A/B"))));
    QVERIFY(QFile::exists(path(QLatin1String("A/other"))));
}

void tst_CreateShortcutOperation::undoCleansStartMenuFolders()
{
    const QString programs = startMenuPrograms();
    // Vendor exists beforehand and holds another link, so it marks where the clean-up has to stop:
    // Sub and Tool become empty and go, Vendor does not.
    QDir().mkpath(programs + QLatin1String("/Vendor"));
    writeFile(programs + QLatin1String("/Vendor/Other.lnk"), "keep");

    const QString link = programs + QLatin1String("/Vendor/Tool/Sub/Tool.lnk");
    CreateShortcutOperation op;
    op.setArguments({ path(QLatin1String("tool")), link });
    QVERIFY(install(op));
    // Folders recorded by backup are not the point here: drop them, the
    // Start-menu clean-up alone must remove Sub and Tool.
    op.setValue(QLatin1String("createddirs"), QStringList());
    QVERIFY(op.undoOperation());
    QVERIFY(!QFileInfo::exists(programs + QLatin1String("/Vendor/Tool")));
    QVERIFY(QFile::exists(programs + QLatin1String("/Vendor/Other.lnk")));

    // A link right in an otherwise empty Start-menu folder: the folder stays.
    QVERIFY(QFile::remove(programs + QLatin1String("/Vendor/Other.lnk")));
    // rmdir refuses a folder with content, so this also confirms that the first undo left nothing
    // else in Vendor.
    QVERIFY(QDir().rmdir(programs + QLatin1String("/Vendor")));
    CreateShortcutOperation top;
    top.setArguments({ path(QLatin1String("tool")), programs + QLatin1String("/Top.lnk") });
    QVERIFY(install(top));
    QVERIFY(top.undoOperation());
    QVERIFY(!QFile::exists(programs + QLatin1String("/Top.lnk")));
    QVERIFY(QFileInfo(programs).isDir());
}

void tst_CreateShortcutOperation::undoLeavesFoldersOutsideStartMenu()
{
    // Created before install, so backup does not record it as a new folder. After undo it is empty
    // but outside the Start menu, and neither reason for removing a folder applies.
    QDir().mkpath(path(QLatin1String("desktop/empty")));
    const QString link = path(QLatin1String("desktop/empty/Tool.lnk"));
    CreateShortcutOperation op;
    op.setArguments({ path(QLatin1String("tool")), link });
    QVERIFY(install(op));
    QVERIFY(op.undoOperation());
    QVERIFY(!QFile::exists(link));
    QVERIFY(QFileInfo(path(QLatin1String("desktop/empty"))).isDir());
}

void tst_CreateShortcutOperation::undoWithoutProgramsValue()
{
    Platform::Settings folders(userShellFolders, QSettings::NativeFormat);
    const QVariant saved = folders.value(QLatin1String("Programs"));
    // If the value did not hold the expected folder to begin with, removing it would prove
    // nothing.
    QCOMPARE(saved.toString(), startMenuPrograms());
    folders.remove(QLatin1String("Programs"));

    // No Start-menu folder known: no folder counts as being in it.
    QDir().mkpath(path(QLatin1String("elsewhere/empty")));
    const QString link = path(QLatin1String("elsewhere/empty/Tool.lnk"));
    CreateShortcutOperation op;
    op.setArguments({ path(QLatin1String("tool")), link });
    QVERIFY(install(op));
    QVERIFY(op.undoOperation());
    // Restored ahead of the last checks, because a failing QVERIFY returns from the function at
    // once. The type is given so that the value stays an expandable string.
    folders.setValue(QLatin1String("Programs"), saved, Platform::RegistryType::ExpandString);
    QVERIFY(!QFile::exists(link));
    QVERIFY(QFileInfo(path(QLatin1String("elsewhere/empty"))).isDir());
}

void tst_CreateShortcutOperation::storedOperationHoldsPositionalArguments()
{
    const QString link = path(QLatin1String("S/Tool.lnk"));
    CreateShortcutOperation op;
    op.setArguments({ path(QLatin1String("tool")), QStringLiteral("description=d"), link });
    QVERIFY(install(op));

    CreateShortcutOperation restored;
    // The restored operation never ran backup or perform, so all that undo needs must travel in
    // the XML. S lies outside the Start menu, so its removal below shows that the recorded folders
    // were stored along with the arguments.
    QVERIFY(restored.fromXml(op.toXml()));
    QCOMPARE(restored.arguments(), QStringList({ path(QLatin1String("tool")), link }));
    QVERIFY(restored.undoOperation());
    QVERIFY(!QFileInfo::exists(path(QLatin1String("S"))));

    // An undo with no link location has nothing to remove.
    CreateShortcutOperation empty;
    // Backup without arguments must not fail either; it records an empty list.
    empty.backup();
    QCOMPARE(empty.value(QLatin1String("createddirs")).toStringList(), QStringList());
    QVERIFY(empty.undoOperation());
}

ORVAN_TEST_MAIN(tst_CreateShortcutOperation)
#include "tst_createshortcutoperation.moc"
