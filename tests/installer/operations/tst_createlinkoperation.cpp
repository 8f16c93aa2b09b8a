/*
 * Tests an operation that makes a link to a folder and removes it again on undo. The first
 * argument is the link's place, the second its target. On failure the operation gives a general
 * error text and logs the exact reason as a warning, so tests of failures announce the warning
 * before the call. Much of the checking is about what must survive: the target's content, folders
 * that are no links, and links that point elsewhere.
 */
#include "common/orvantest.h"

#include "operations/createlinkoperation.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QScopedPointer>
#include <QTemporaryDir>
#include <QtTest>

using Korvex::CreateLinkOperation;
using Lumet::UpdateOperation;

namespace {

using OrvanTest::readFile;
using OrvanTest::writeFile;


// Hands back the result of perform; undo is left to the tests that need it.
bool install(UpdateOperation &op)
{
    op.backup();
    return op.performOperation();
}

} // namespace

class tst_CreateLinkOperation : public QObject
{
    Q_OBJECT

private slots:
    void init();

    void createAndUndo();
    void replacesEmptyFolder();
    void relativeTarget();
    void refusals_data();
    void refusals();
    void undoCases();
    void wrongCount();

private:
    QScopedPointer<QTemporaryDir> m_dir;
    QString path(const QString &relative) const { return m_dir->filePath(relative); }
};

void tst_CreateLinkOperation::init()
{
    m_dir.reset(new QTemporaryDir);
    QVERIFY(m_dir->isValid());
}

void tst_CreateLinkOperation::createAndUndo()
{
    writeFile(path(QLatin1String("data/file.txt")), "x");
    // Neither "new" nor "new/parents" exists, so perform has to create both before it can place
    // the link.
    const QString link = path(QLatin1String("new/parents/link"));
    CreateLinkOperation op;
    op.setArguments({ link, path(QLatin1String("data")) });
    QVERIFY2(install(op), qPrintable(op.errorString()));
    QVERIFY(QFileInfo(link).isSymLink());
    QVERIFY(QFile::exists(link + QLatin1String("/file.txt")));
    QCOMPARE(Link(link).targetPath(), path(QLatin1String("data")));
    // For a folder that is no link the target path is empty, not the folder's own path. Callers
    // can thus tell the two apart.
    QVERIFY(Link(path(QLatin1String("data"))).targetPath().isEmpty());

    // Performing again over the same link is fine.
    QVERIFY(op.performOperation());

    QVERIFY(op.undoOperation());
    // QFileInfo::exists() follows a link and is false for a dangling one, so isSymLink() is needed
    // as well to show that the link itself is gone.
    QVERIFY(!QFileInfo(link).exists() && !QFileInfo(link).isSymLink());
    // Undo must take away the link and not the folder behind it.
    QVERIFY(QFile::exists(path(QLatin1String("data/file.txt"))));
}

void tst_CreateLinkOperation::replacesEmptyFolder()
{
    QDir().mkpath(path(QLatin1String("data")));
    // An empty folder at the link's place gives way to the link, as nothing is lost. The "full"
    // row of refusals() covers a folder with content.
    QDir().mkpath(path(QLatin1String("link")));
    CreateLinkOperation op;
    op.setArguments({ path(QLatin1String("link")), path(QLatin1String("data")) });
    QVERIFY2(install(op), qPrintable(op.errorString()));
    QVERIFY(QFileInfo(path(QLatin1String("link"))).isSymLink());
}

void tst_CreateLinkOperation::relativeTarget()
{
    QDir().mkpath(path(QLatin1String("data")));
    const QString old = QDir::currentPath();
    QVERIFY(QDir::setCurrent(m_dir->path()));
    CreateLinkOperation op;
    // Stored as given, "data" would be looked up beside the link, as "deep/data". The operation
    // has to resolve it against the current folder first.
    op.setArguments({ path(QLatin1String("deep/link")), QStringLiteral("data") });
    // The result is kept and checked after the folder is set back. A failing QVERIFY returns at
    // once and would leave the whole process in the temporary folder.
    const bool ok = install(op);
    QDir::setCurrent(old);
    QVERIFY2(ok, qPrintable(op.errorString()));
    // The link points where the relative name pointed when it was given.
    QCOMPARE(QFileInfo(path(QLatin1String("deep/link"))).canonicalFilePath(),
        QFileInfo(path(QLatin1String("data"))).canonicalFilePath());
}

void tst_CreateLinkOperation::refusals_data()
{
    // The names are relative to the temporary folder; refusals() builds the files, folders and the
    // old link they refer to. The pattern tells which step refused, which the error text does not.
    QTest::addColumn<QString>("link");
    QTest::addColumn<QString>("target");
    QTest::addColumn<QString>("warning");

    QTest::newRow("target is a file") << QStringLiteral("link") << QStringLiteral("file")
                                      << QStringLiteral("^At the moment the .*junctions for directories");
    QTest::newRow("target missing") << QStringLiteral("link") << QStringLiteral("missing")
                                    << QStringLiteral("^At the moment the ");
    QTest::newRow("folder with content in the way") << QStringLiteral("full") << QStringLiteral("data")
                                                    << QStringLiteral("^Cannot set the reparse point for ");
    QTest::newRow("another link in the way") << QStringLiteral("other") << QStringLiteral("data")
                                             << QStringLiteral("another link is there already$");
    QTest::newRow("parent blocked by a file") << QStringLiteral("file/link") << QStringLiteral("data")
                                              << QStringLiteral("^Cannot create the needed directories ");
}

void tst_CreateLinkOperation::refusals()
{
    QFETCH(QString, link);
    QFETCH(QString, target);
    QFETCH(QString, warning);
    writeFile(path(QLatin1String("file")), "f");
    writeFile(path(QLatin1String("full/keep.txt")), "k");
    QDir().mkpath(path(QLatin1String("data")));
    QDir().mkpath(path(QLatin1String("elsewhere")));
    // QFile::link takes the target first, the other way round from the operation's arguments.
    QVERIFY(QFile::link(path(QLatin1String("elsewhere")), path(QLatin1String("other"))));

    CreateLinkOperation op;
    op.setArguments({ path(link), path(target) });
    // The test also fails if this warning does not come, so each row proves that it was refused
    // for its own reason.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(warning));
    QVERIFY(!install(op));
    QCOMPARE(op.error(), int(UpdateOperation::UserDefinedError));
    QCOMPARE(op.errorString(), QStringLiteral("Cannot create link from \"%1\" to \"%2\".")
        .arg(path(link), path(target)));
    // These checks run for all rows: whatever stood in the way is still there, the old link keeps
    // its target, and no new link has appeared.
    QVERIFY(QFile::exists(path(QLatin1String("full/keep.txt"))));
    QCOMPARE(QFileInfo(path(QLatin1String("other"))).symLinkTarget(), path(QLatin1String("elsewhere")));
    QVERIFY(!QFileInfo(path(QLatin1String("link"))).exists());
}

void tst_CreateLinkOperation::undoCases()
{
    QDir().mkpath(path(QLatin1String("data")));

    // Removed by hand: nothing to do.
    CreateLinkOperation gone;
    gone.setArguments({ path(QLatin1String("gone")), path(QLatin1String("data")) });
    // Perform was not run, so there is nothing at this place. Undo counts that as done and
    // succeeds.
    QVERIFY(gone.undoOperation());

    // An ordinary folder at the link's place is not removed.
    QDir().mkpath(path(QLatin1String("plain")));
    CreateLinkOperation plain;
    plain.setArguments({ path(QLatin1String("plain")), path(QLatin1String("data")) });
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Cannot remove the reparse point ")));
    // Undo looks at what is really there. A folder that someone put in the link's place could hold
    // their files, so it fails instead of deleting it.
    QVERIFY(!plain.undoOperation());
    QCOMPARE(plain.error(), int(UpdateOperation::UserDefinedError));
    QCOMPARE(plain.errorString(), QStringLiteral("Cannot remove link from \"%1\" to \"%2\".")
        .arg(path(QLatin1String("plain")), path(QLatin1String("data"))));
    QVERIFY(QFileInfo(path(QLatin1String("plain"))).isDir());

    // A link whose target went away is still removed.
    QDir().mkpath(path(QLatin1String("temporary")));
    CreateLinkOperation dangling;
    dangling.setArguments({ path(QLatin1String("dangling")), path(QLatin1String("temporary")) });
    QVERIFY(install(dangling));
    // The link now dangles. Undo must look at the link itself, since a plain check for existence
    // would report nothing there and leave it behind.
    QVERIFY(QDir().rmdir(path(QLatin1String("temporary"))));
    QVERIFY(dangling.undoOperation());
    QVERIFY(!QFileInfo(path(QLatin1String("dangling"))).isSymLink());
}

void tst_CreateLinkOperation::wrongCount()
{
    CreateLinkOperation op;
    op.setArguments({ path(QLatin1String("link")) });
    QVERIFY(!install(op));
    // A wrong count has its own error code; links that cannot be made or removed give
    // UserDefinedError.
    QCOMPARE(op.error(), int(UpdateOperation::InvalidArguments));
    QCOMPARE(op.errorString(), QStringLiteral("Invalid arguments in CreateLink: 1 arguments given, "
        "exactly 2 arguments expected."));
}

ORVAN_TEST_MAIN(tst_CreateLinkOperation)
#include "tst_createlinkoperation.moc"
