/*
 * Tests an operation that writes a desktop entry from two arguments, a file name and the lines
 * below its header, and takes it back on undo. The cases run backup, perform and often undo in
 * that order, then compare the files on disk. What one phase learns reaches the next through named
 * values on the operation, such as the chosen folder and the path of the backup, so the tests read
 * those values too. Absolute names lie in a temporary folder that is new for each test, while
 * relative ones depend on XDG_DATA_HOME.
 */
#include "common/orvantest.h"

#include "operations/createdesktopentryoperation.h"
#include "operations/operationhost.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QScopedPointer>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

using Korvex::CreateDesktopEntryOperation;
using Lumet::UpdateOperation;

namespace {

using OrvanTest::readFile;
using OrvanTest::writeFile;



// Backup has to come first: it chooses the folder for a relative name and saves an existing entry.
// Its failures show up in the result of perform, the one result handed back here.
bool install(UpdateOperation &op)
{
    op.backup();
    return op.performOperation();
}

// A host that knows only the target folder.
class TargetHost : public Lumet::OperationHost
{
public:
    explicit TargetHost(const QString &target) : m_target(target) {}
    QString value(const QString &key, const QString &defaultValue) const override
    {
        // Any other key gets the caller's default, as if it had not been set.
        return key == QLatin1String("TargetDir") ? m_target : defaultValue;
    }
    void setValue(const QString &, const QString &) override {}
    int status() const override { return Running; }
    void onStatusChanged(QObject *, const std::function<void(int)> &) override {}
    bool isProcessRunning(const QString &) const override { return false; }
    bool isOfflineOnly() const override { return false; }
    bool isMaintainer() const override { return false; }
    void addFilesForDelayedDeletion(const QStringList &) override {}
    QVariant toVariant() const override { return QVariant(); }

private:
    QString m_target;
};

// Sets XDG_DATA_HOME for one test and puts the old value back.
class DataHome
{
public:
    // m_old is filled before the body runs, so the old value is read before it is overwritten.
    explicit DataHome(const QByteArray &value)
        : m_old(qgetenv("XDG_DATA_HOME"))
    {
        qputenv("XDG_DATA_HOME", value);
    }
    // A failed QVERIFY or QCOMPARE returns from the test early; restoring in the destructor covers
    // that path too, so later tests look in the usual place again.
    ~DataHome() { qputenv("XDG_DATA_HOME", m_old); }

private:
    QByteArray m_old;
};

} // namespace

class tst_CreateDesktopEntryOperation : public QObject
{
    Q_OBJECT

private slots:
    void init();

    void absolutePathAndContent();
    void relativeNameGoesToApplicationsFolder();
    void candidateFolders();
    void replaceAndRestore();
    void undoWithoutBackupFile();
    void keepsEntryWhenBackupFails();
    void leftoverBackupsInTheInstallationGo();
    void nameLeavingApplicationsFolder_data();
    void nameLeavingApplicationsFolder();
    void wrongCount();

private:
    QScopedPointer<QTemporaryDir> m_dir;
    QString path(const QString &relative) const { return m_dir->filePath(relative); }
    // Worked out anew at each call, so it follows XDG_DATA_HOME as it is at that moment.
    QString applications() const
    {
        return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
            + QLatin1String("/applications");
    }
};

void tst_CreateDesktopEntryOperation::init()
{
    // QtTest calls init before each test function and each data row. Replacing the pointer deletes
    // the previous folder with all its files, so no test sees what another one left.
    m_dir.reset(new QTemporaryDir);
    QVERIFY(m_dir->isValid());
}

void tst_CreateDesktopEntryOperation::absolutePathAndContent()
{
    const QString entry = path(QLatin1String("tool.desktop"));
    CreateDesktopEntryOperation op;
    op.setArguments({ entry, QStringLiteral("Name=Tool\nExec=/opt/tool/run ü") });
    QVERIFY2(install(op), qPrintable(op.errorString()));
    QVERIFY(!op.hasValue(QLatin1String("directory")));
    // The operation puts the group header in front and ends each line with a line feed, also the
    // last one, which has none in the argument. The ü checks that the file is written as UTF-8.
    QCOMPARE(readFile(entry), QString::fromUtf8("[Desktop Entry]\nName=Tool\nExec=/opt/tool/run ü\n").toUtf8());
    // Qt keeps one hex digit each for owner, user, group and others. The mask 0x0fff drops the
    // owner digit, and the rest reads like chmod 755: everyone may read and execute, the user may
    // also write.
    QCOMPARE(int(QFile::permissions(entry) & 0x0fff), 0x0755 | 0x0700);

    // A trailing line feed in the content gives an empty last line.
    op.setArguments({ entry, QStringLiteral("Name=Tool\n") });
    // There is no second backup here. The file in the way is the operation's own from the first
    // perform, so the undo below removes it instead of restoring anything.
    QVERIFY(op.performOperation());
    QCOMPARE(readFile(entry), QByteArray("[Desktop Entry]\nName=Tool\n\n"));

    QVERIFY(op.undoOperation());
    QVERIFY(!QFile::exists(entry));
}

void tst_CreateDesktopEntryOperation::relativeNameGoesToApplicationsFolder()
{
    CreateDesktopEntryOperation op;
    op.setArguments({ QStringLiteral("orvan-tool.desktop"), QStringLiteral("Name=Tool") });
    QVERIFY2(install(op), qPrintable(op.errorString()));
    // The folder is recorded because the search for it could end elsewhere by the time of an undo.
    QCOMPARE(op.value(QLatin1String("directory")).toString(), applications());
    const QString entry = applications() + QLatin1String("/orvan-tool.desktop");
    QCOMPARE(readFile(entry), QByteArray("[Desktop Entry]\nName=Tool\n"));

    // The stored operation keeps the folder and undoes the same file.
    CreateDesktopEntryOperation restored;
    QVERIFY(restored.fromXml(op.toXml()));
    // This undo is also the cleanup: the entry lies outside m_dir, so init would not remove it.
    QVERIFY(restored.undoOperation());
    QVERIFY(!QFile::exists(entry));
}

void tst_CreateDesktopEntryOperation::candidateFolders()
{
    // The first candidate lies below a file and cannot be made, the empty
    // part is skipped, the third one takes the entry.
    writeFile(path(QLatin1String("blocker")), "file");
    const QString good = path(QLatin1String("good"));
    // With m_dir written as D, the value is "D/blocker/a::D/good". Split at the colons it gives
    // "D/blocker/a", an empty part and "D/good". The last does not exist yet, so the operation has
    // to create it together with its applications folder.
    DataHome dataHome(QFile::encodeName(path(QLatin1String("blocker/a")) + QLatin1String("::") + good));

    CreateDesktopEntryOperation op;
    op.setArguments({ QStringLiteral("tool.desktop"), QStringLiteral("Name=Tool") });
    // Called apart from perform so that the state between the two can be checked: the folder is
    // already settled, but the entry is not yet written.
    op.backup();
    QCOMPARE(op.value(QLatin1String("directory")).toString(), good + QLatin1String("/applications"));
    // The write probe leaves nothing behind.
    QVERIFY(!QFile::exists(good + QLatin1String("/applications/tool.desktop")));
    QVERIFY(op.performOperation());
    QVERIFY(QFile::exists(good + QLatin1String("/applications/tool.desktop")));
}

void tst_CreateDesktopEntryOperation::replaceAndRestore()
{
    const QString entry = path(QLatin1String("tool.desktop"));
    writeFile(entry, "[Desktop Entry]\nName=Old\n");
    CreateDesktopEntryOperation op;
    op.setArguments({ entry, QStringLiteral("Name=New") });
    QVERIFY2(install(op), qPrintable(op.errorString()));
    // The backup gets a generated name, so its path has to be taken from the operation. It is read
    // before undo, which uses the file up.
    const QString backup = op.value(QLatin1String("backupOfExistingDesktopEntry")).toString();
    QCOMPARE(readFile(backup), QByteArray("[Desktop Entry]\nName=Old\n"));
    QCOMPARE(readFile(entry), QByteArray("[Desktop Entry]\nName=New\n"));

    QVERIFY(op.undoOperation());
    QCOMPARE(readFile(entry), QByteArray("[Desktop Entry]\nName=Old\n"));
    QVERIFY(!QFile::exists(backup));
}

void tst_CreateDesktopEntryOperation::undoWithoutBackupFile()
{
    const QString entry = path(QLatin1String("tool.desktop"));
    writeFile(entry, "old");
    CreateDesktopEntryOperation op;
    op.setArguments({ entry, QStringLiteral("Name=New") });
    QVERIFY(install(op));
    QVERIFY(QFile::remove(op.value(QLatin1String("backupOfExistingDesktopEntry")).toString()));

    // Must be set before the call that warns. QtTest also fails the test if the expected message
    // does not come.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(
        QStringLiteral("^Cannot restore original desktop entry at .* does not exist anymore\\.$")));
    // A lost backup gives a warning but no failure. The new entry is still removed, so in the end
    // there is no entry at all.
    QVERIFY(op.undoOperation());
    QVERIFY(!QFile::exists(entry));
}

void tst_CreateDesktopEntryOperation::keepsEntryWhenBackupFails()
{
    // No room beside this name for the suffix of a backup name.
    const QString entry = path(QString(250, QLatin1Char('e')));
    writeFile(entry, "precious");
    CreateDesktopEntryOperation op;
    op.setArguments({ entry, QStringLiteral("Name=New") });
    // Perform must refuse when an existing entry could not be saved, or its content would be lost
    // for good.
    QVERIFY(!install(op));
    QCOMPARE(op.error(), int(UpdateOperation::UserDefinedError));
    // The temporary-name function gives up on such a name; its text is the
    // reason perform gives.
    QVERIFY2(op.errorString().contains(entry), qPrintable(op.errorString()));
    QCOMPARE(readFile(entry), QByteArray("precious"));
    QVERIFY(op.undoOperation());
    // Undo removes what perform would have written; the refused perform
    // wrote nothing, so the old entry is all there is.
}

// Backups that killed runs left beside an entry in the installation go with
// the next run's backup; files that only look alike, and backups outside
// the installation, stay.
void tst_CreateDesktopEntryOperation::leftoverBackupsInTheInstallationGo()
{
    const QString target = path(QLatin1String("target"));
    const QString entry = target + QLatin1String("/tool.desktop");
    writeFile(entry, "[Desktop Entry]\nName=Old\n");
    // A backup name is the entry's name, ".tmp.", five letters or digits, a dot and a number.
    const QStringList leftovers{ QStringLiteral("tool.desktop.tmp.aB3dE.1"),
                                 QStringLiteral("tool.desktop.tmp.Zz9zz.12") };
    // Each name breaks the pattern in one way: no number at the end, something after the number,
    // or another entry's name in front.
    const QStringList alike{ QStringLiteral("tool.desktop.tmp.notes"), QStringLiteral("tool.desktop.tmp.aB3dE.1.txt"),
                             QStringLiteral("other.desktop.tmp.aB3dE.1") };
    for (const QString &name : leftovers + alike)
        writeFile(target + QLatin1Char('/') + name, "x");
    const QString outside = path(QLatin1String("elsewhere/tool.desktop"));
    writeFile(outside, "[Desktop Entry]\n");
    writeFile(outside + QLatin1String(".tmp.aB3dE.1"), "x");

    TargetHost host(target);
    CreateDesktopEntryOperation op(&host);
    op.setArguments({ entry, QStringLiteral("Name=New") });
    QVERIFY2(install(op), qPrintable(op.errorString()));
    const QString backup = QFileInfo(op.value(QLatin1String("backupOfExistingDesktopEntry")).toString()).fileName();
    // Five files should be left: the three that look alike, the new entry and the backup just
    // made. That backup fits the pattern too, so the cleaning must spare it.
    QStringList expected = alike + QStringList{ QStringLiteral("tool.desktop"), backup };
    expected.sort();
    QStringList left = QDir(target).entryList(QDir::Files);
    left.sort();
    QCOMPARE(left, expected);

    CreateDesktopEntryOperation there(&host);
    there.setArguments({ outside, QStringLiteral("Name=New") });
    // The host and its target folder are the same as before; just the entry's place differs, so
    // the leftover beside it has to stay.
    QVERIFY(install(there));
    QVERIFY(QFile::exists(outside + QLatin1String(".tmp.aB3dE.1")));
}

void tst_CreateDesktopEntryOperation::nameLeavingApplicationsFolder_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("parent") << QStringLiteral("../outside.desktop");
    // "sub/.." cancels out and "../.." remains, so this ends one level higher than the row above.
    // A check of the first part of the name alone would miss it.
    QTest::newRow("deeper") << QStringLiteral("sub/../../../outside.desktop");
    QTest::newRow("the folder itself") << QStringLiteral(".");
}

void tst_CreateDesktopEntryOperation::nameLeavingApplicationsFolder()
{
    QFETCH(QString, name);
    // This is the file the "parent" row would hit. With content in it, both an overwrite by
    // perform and a removal by undo would show.
    const QString outside = QFileInfo(applications() + QLatin1String("/../outside.desktop")).absoluteFilePath();
    writeFile(outside, "someone else's");

    CreateDesktopEntryOperation op;
    op.setArguments({ name, QStringLiteral("Name=Tool") });
    QVERIFY(!install(op));
    QCOMPARE(op.error(), int(UpdateOperation::InvalidArguments));
    QVERIFY(op.errorString().startsWith(QLatin1String("Invalid desktop entry file name")));
    // Undo after a refused perform succeeds without touching the file outside or, for the "." row,
    // the applications folder itself.
    QVERIFY(op.undoOperation());
    QCOMPARE(readFile(outside), QByteArray("someone else's"));
    QVERIFY(QFileInfo(applications()).isDir());
}

void tst_CreateDesktopEntryOperation::wrongCount()
{
    CreateDesktopEntryOperation op;
    op.setArguments({ path(QLatin1String("x.desktop")) });
    // Backup runs here with one argument as well, so it must cope with a missing second one; the
    // error is then reported by perform.
    QVERIFY(!install(op));
    QCOMPARE(op.error(), int(UpdateOperation::InvalidArguments));
    QCOMPARE(op.errorString(), QStringLiteral("Invalid arguments in CreateDesktopEntry: 1 arguments given, "
        "exactly 2 arguments expected."));
    QVERIFY(!QFile::exists(path(QLatin1String("x.desktop"))));
}

ORVAN_TEST_MAIN(tst_CreateDesktopEntryOperation)
#include "tst_createdesktopentryoperation.moc"
