/*
 * Tests an operation that moves a tree of icons into an icon folder, optionally renaming them with
 * a vendor prefix, and moves them back on undo. Each run works in a fresh temporary folder:
 * makeSource() fills "src", install() performs the operation, and filesBelow() shows what ended up
 * where. Most tests preset "targetdirectory", so the search through XDG_DATA_HOME matters only to
 * iconFolder(). The lists kept in "files" and "backupfiles" record the moves and the icons that
 * were replaced.
 */
#include "common/orvantest.h"

#include "operations/installiconsoperation.h"
#include "core/packagemanagercore.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QScopedPointer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

using Korvex::InstallIconsOperation;
using Lumet::UpdateOperation;

namespace {

using OrvanTest::readFile;
using OrvanTest::writeFile;



// Every file below folder, relative, sorted.
QStringList filesBelow(const QString &folder)
{
    QStringList result;
    // Without QDir::Hidden the icon .hidden.png would go unnoticed. Only files are listed, so
    // empty folders have to be checked in another way.
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        result << QDir(folder).relativeFilePath(it.next());
    result.sort();
    return result;
}

// Runs the two steps in the order the operation expects, backup first, and returns the result of
// perform alone.
bool install(UpdateOperation &op)
{
    op.backup();
    return op.performOperation();
}

// Overrides XDG_DATA_HOME while the object lives, so an operation that should see the value has to
// look up its folder within the same scope. A null array removes the variable; an empty but
// non-null one would set it to an empty string.
class DataHome
{
public:
    explicit DataHome(const QByteArray &value)
        : m_old(qgetenv("XDG_DATA_HOME"))
    {
        if (value.isNull())
            qunsetenv("XDG_DATA_HOME");
        else
            qputenv("XDG_DATA_HOME", value);
    }
    ~DataHome() { qputenv("XDG_DATA_HOME", m_old); }

private:
    // Filled in the initialiser list, before the constructor body changes the environment.
    QByteArray m_old;
};

} // namespace

class tst_InstallIconsOperation : public QObject
{
    Q_OBJECT

private slots:
    void init();

    void iconFolder();
    void vendorPrefix_data();
    void vendorPrefix();
    void moveAndUndo();
    void replaceAndRestore();
    void failureUndoesWhatWasMoved();
    void cancelledRunStops();
    void errors_data();
    void errors();

private:
    QScopedPointer<QTemporaryDir> m_dir;
    QString path(const QString &relative) const { return m_dir->filePath(relative); }
    void makeSource();
};

// QtTest calls this before every test function and again for every data row, so no row sees files
// moved by an earlier one.
void tst_InstallIconsOperation::init()
{
    // reset() deletes the previous QTemporaryDir, which removes its folder and all that is in it.
    m_dir.reset(new QTemporaryDir);
    QVERIFY(m_dir->isValid());
}

// The three icons differ in how their names split: one plain suffix, one name with a dash and a
// double suffix, and one that starts with a dot.
void tst_InstallIconsOperation::makeSource()
{
    writeFile(path(QLatin1String("src/hicolor/32x32/apps/tool.png")), "32");
    writeFile(path(QLatin1String("src/hicolor/48x48/apps/tool-doc.svg.gz")), "48");
    writeFile(path(QLatin1String("src/.hidden.png")), "h");
    // The icon folder given as "targetdirectory" is taken as it is.
    QDir().mkpath(path(QLatin1String("icons")));
}

void tst_InstallIconsOperation::iconFolder()
{
    {
        // The braces matter: with QByteArray() in their place the line would declare a function
        // instead of an object.
        DataHome unset(QByteArray{});
        InstallIconsOperation op;
        const QString expected = QDir::homePath() + QLatin1String("/.local/share/icons");
        QCOMPARE(op.targetDirectory(), expected);
        // The folder that was found is also kept as the value "directory".
        QCOMPARE(op.value(QLatin1String("directory")).toString(), expected);
        QVERIFY(QFileInfo(expected).isDir());
        QVERIFY(!QFile::exists(expected + QLatin1String("/tmpfile")));
    }
    {
        // One folder: it is among the last three candidates and is used as
        // it is, without "icons".
        DataHome one(QFile::encodeName(path(QLatin1String("data"))));
        // The home folder's candidate makes two in all, so even the first counts among the last
        // three.
        InstallIconsOperation op;
        QCOMPARE(op.targetDirectory(), path(QLatin1String("data")));
    }
    {
        // Five candidates with the home folder's: the first two get
        // "icons". The first lies below a file, so the second is taken.
        writeFile(path(QLatin1String("blocker")), "f");
        DataHome four(QFile::encodeName(path(QLatin1String("blocker/a")) + QLatin1Char(':')
            + path(QLatin1String("b")) + QLatin1Char(':') + path(QLatin1String("c")) + QLatin1Char(':')
            + path(QLatin1String("d"))));
        InstallIconsOperation op;
        QCOMPARE(op.targetDirectory(), path(QLatin1String("b/icons")));
    }
    InstallIconsOperation fixed;
    // A preset folder is returned as it is, and no "directory" value is recorded for it.
    fixed.setValue(QStringLiteral("targetdirectory"), path(QLatin1String("fixed")));
    QCOMPARE(fixed.targetDirectory(), path(QLatin1String("fixed")));
    QVERIFY(!fixed.hasValue(QLatin1String("directory")));
}

void tst_InstallIconsOperation::vendorPrefix_data()
{
    QTest::addColumn<QString>("vendor");
    QTest::addColumn<QStringList>("installed");
    QTest::newRow("none") << QString()
        << QStringList { QStringLiteral(".hidden.png"), QStringLiteral("hicolor/32x32/apps/tool.png"),
               QStringLiteral("hicolor/48x48/apps/tool-doc.svg.gz") };
    // The prefix replaces the name up to the first dash or dot: tool.png becomes acme.png and
    // tool-doc.svg.gz becomes acme-doc.svg.gz. The first entry is only a placeholder that
    // vendorPrefix() overwrites.
    QTest::newRow("acme") << QStringLiteral("acme")
        << QStringList { QStringLiteral("acme."), QStringLiteral("hicolor/32x32/apps/acme.png"),
               QStringLiteral("hicolor/48x48/apps/acme-doc.svg.gz") };
}

void tst_InstallIconsOperation::vendorPrefix()
{
    QFETCH(QString, vendor);
    QFETCH(QStringList, installed);
    makeSource();
    InstallIconsOperation op;
    op.setValue(QStringLiteral("targetdirectory"), path(QLatin1String("icons")));
    QStringList args { path(QLatin1String("src")) };
    // A null vendor leaves the second argument out altogether, which is not the same as passing an
    // empty prefix.
    if (!vendor.isNull())
        args << vendor;
    op.setArguments(args);
    QVERIFY2(install(op), qPrintable(op.errorString()));
    // The hidden icon has no base name before its dot: with a prefix it is
    // renamed to the prefix and its whole suffix.
    if (!vendor.isNull())
        installed[0] = QStringLiteral("acme.hidden.png");
    // filesBelow() returns a sorted list, so the expected names need the same order after the
    // replacement above.
    installed.sort();
    QCOMPARE(filesBelow(path(QLatin1String("icons"))), installed);
}

void tst_InstallIconsOperation::moveAndUndo()
{
    makeSource();
    InstallIconsOperation op;
    op.setValue(QStringLiteral("targetdirectory"), path(QLatin1String("icons")));
    op.setArguments({ path(QLatin1String("src")) });
    // The spy has to be connected before the operation runs, or the signals are lost.
    QSignalSpy output(&op, &InstallIconsOperation::outputTextChanged);
    QVERIFY2(install(op), qPrintable(op.errorString()));
    // Once its icons have been moved, the source folder itself is removed too, so undo has to
    // create it again.
    QVERIFY(!QFileInfo::exists(path(QLatin1String("src"))));
    QVERIFY(output.count() >= 3);
    QCOMPARE(readFile(path(QLatin1String("icons/hicolor/32x32/apps/tool.png"))), QByteArray("32"));
    // Three moved icons give six entries, two for each icon.
    QCOMPARE(op.value(QLatin1String("files")).toStringList().count(), 6);

    // Undo works from the saved XML alone, on an object that never performed anything.
    InstallIconsOperation restored;
    QVERIFY(restored.fromXml(op.toXml()));
    QVERIFY(restored.undoOperation());
    QCOMPARE(filesBelow(path(QLatin1String("src"))),
        QStringList({ QStringLiteral(".hidden.png"), QStringLiteral("hicolor/32x32/apps/tool.png"),
            QStringLiteral("hicolor/48x48/apps/tool-doc.svg.gz") }));
    QCOMPARE(readFile(path(QLatin1String("src/hicolor/48x48/apps/tool-doc.svg.gz"))), QByteArray("48"));
    // Every folder perform made is gone again; the icon folder was there.
    QCOMPARE(QDir(path(QLatin1String("icons"))).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
}

void tst_InstallIconsOperation::replaceAndRestore()
{
    makeSource();
    // An icon of the same name is already in place, so perform has to save it aside before moving
    // its own there.
    writeFile(path(QLatin1String("icons/hicolor/32x32/apps/tool.png")), "theirs");
    InstallIconsOperation op;
    op.setValue(QStringLiteral("targetdirectory"), path(QLatin1String("icons")));
    op.setArguments({ path(QLatin1String("src")) });
    QVERIFY2(install(op), qPrintable(op.errorString()));
    QCOMPARE(readFile(path(QLatin1String("icons/hicolor/32x32/apps/tool.png"))), QByteArray("32"));
    const QStringList backups = op.value(QLatin1String("backupfiles")).toStringList();
    // One replaced icon gives two entries; the second is the path of the saved copy, which still
    // holds "theirs".
    QCOMPARE(backups.count(), 2);
    QCOMPARE(readFile(backups.at(1)), QByteArray("theirs"));

    QVERIFY(op.undoOperation());
    QCOMPARE(readFile(path(QLatin1String("icons/hicolor/32x32/apps/tool.png"))), QByteArray("theirs"));
    QCOMPARE(readFile(path(QLatin1String("src/hicolor/32x32/apps/tool.png"))), QByteArray("32"));
    // Undo uses up the saved copy: its content is back under the icon's name and no backup file
    // stays behind.
    QVERIFY(!QFile::exists(backups.at(1)));
    // The 48x48 folder was made by perform and goes away again, while 32x32 existed before and
    // stays with its old icon.
    QVERIFY(!QFileInfo::exists(path(QLatin1String("icons/hicolor/48x48"))));
}

void tst_InstallIconsOperation::failureUndoesWhatWasMoved()
{
    makeSource();
    // A folder where one icon should go: that icon cannot be saved aside.
    QDir().mkpath(path(QLatin1String("icons/hicolor/48x48/apps/tool-doc.svg.gz")));
    InstallIconsOperation op;
    op.setValue(QStringLiteral("targetdirectory"), path(QLatin1String("icons")));
    op.setArguments({ path(QLatin1String("src")) });
    // No undo is called after this. Perform itself has to move back what it had already moved,
    // whichever icon it came to first.
    QVERIFY(!install(op));
    QCOMPARE(op.error(), int(UpdateOperation::UserDefinedError));
    QVERIFY2(op.errorString().contains(path(QLatin1String("icons/hicolor/48x48/apps/tool-doc.svg.gz"))),
        qPrintable(op.errorString()));
    QCOMPARE(filesBelow(path(QLatin1String("src"))),
        QStringList({ QStringLiteral(".hidden.png"), QStringLiteral("hicolor/32x32/apps/tool.png"),
            QStringLiteral("hicolor/48x48/apps/tool-doc.svg.gz") }));
    // The obstructing folder is still there, but filesBelow() lists files only, so an empty list
    // is right.
    QCOMPARE(filesBelow(path(QLatin1String("icons"))), QStringList());
}

void tst_InstallIconsOperation::cancelledRunStops()
{
    makeSource();
    Korvex::PackageManagerCore core;
    // Cancelled before the operation starts. Perform then reports success without moving a single
    // icon, so all three are still in the source folder.
    core.setCanceled();
    // The core is declared first and so outlives the operation that is given a pointer to it.
    InstallIconsOperation op(&core);
    op.setValue(QStringLiteral("targetdirectory"), path(QLatin1String("icons")));
    op.setArguments({ path(QLatin1String("src")) });
    QVERIFY(install(op));
    QCOMPARE(filesBelow(path(QLatin1String("src"))).count(), 3);
    QCOMPARE(filesBelow(path(QLatin1String("icons"))), QStringList());
}

// The "@" in an argument stands for the temporary folder, which init() creates only after these
// rows have been built. The messages are compared as beginnings, so a row may give just the start
// of the text.
void tst_InstallIconsOperation::errors_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("error");
    QTest::addColumn<QString>("message");
    QTest::newRow("none") << QStringList() << int(UpdateOperation::InvalidArguments)
        << QStringLiteral("Invalid arguments in InstallIcons: 0 arguments given, 1 or 2 arguments expected "
               "in the form: <source path> [vendor prefix].");
    QTest::newRow("empty source") << QStringList { QString("") } << int(UpdateOperation::InvalidArguments)
        << QStringLiteral("Invalid Argument: source directory must not be empty.");
    // A prefix becomes part of a file name, so one that contains a path, or is itself "..", is
    // refused before an icon is moved.
    QTest::newRow("prefix with a folder") << QStringList { QStringLiteral("@/src"), QStringLiteral("../../x") }
        << int(UpdateOperation::InvalidArguments) << QStringLiteral("Invalid Argument: the vendor prefix");
    QTest::newRow("prefix that is the parent") << QStringList { QStringLiteral("@/src"), QStringLiteral("..") }
        << int(UpdateOperation::InvalidArguments) << QStringLiteral("Invalid Argument: the vendor prefix");
}

void tst_InstallIconsOperation::errors()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, error);
    QFETCH(QString, message);
    // The source really exists, so the failure comes from the arguments and not from a missing
    // folder.
    makeSource();
    // The loop changes the copy fetched for this row: "@/src" becomes the "src" folder below the
    // temporary folder, and arguments without "@" stay as they are.
    for (QString &argument : arguments)
        argument.replace(QLatin1Char('@'), m_dir->path());
    InstallIconsOperation op;
    op.setValue(QStringLiteral("targetdirectory"), path(QLatin1String("icons")));
    op.setArguments(arguments);
    QVERIFY(!install(op));
    QCOMPARE(op.error(), error);
    QVERIFY2(op.errorString().startsWith(message), qPrintable(op.errorString()));
    // A refused call leaves all three source icons where they were.
    QCOMPARE(filesBelow(path(QLatin1String("src"))).count(), 3);
}

ORVAN_TEST_MAIN(tst_InstallIconsOperation)
#include "tst_installiconsoperation.moc"
