/*
 * Exercises helpers that format sizes, rewrite paths, delete files and trees, set permissions and
 * open regular files. Tests that need files build them in a QTemporaryDir, mostly with writeFile
 * and buildTree, then check both what must be gone and what must have survived. Tree removal runs
 * in the caller's thread and in a worker from one shared data table. Where a helper logs a
 * failure, the expected message is announced with QTest::ignoreMessage before the call, which also
 * fails the test if the message never comes.
 */
#include "foundation/errors.h"
#include "foundation/fileutils.h"
#include "common/orvantest.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QUrl>

#include <sys/stat.h>

using namespace Korvex;

namespace {

// Creates missing parent folders first, so callers can name nested paths directly. A failure
// aborts the run through qFatal, because QVERIFY in a helper would only return from the helper and
// let the test go on.
void writeFile(const QString &path, const QByteArray &content = "x")
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
        qFatal("cannot write %s", qPrintable(path));
}

// A tree with the cases removal has to handle: nesting, hidden entries, a
// read-only file, an empty folder and a link to a folder outside the tree.
void buildTree(const QString &root, const QString &outside)
{
    writeFile(root + QLatin1String("/a.txt"));
    writeFile(root + QLatin1String("/.hidden"));
    writeFile(root + QLatin1String("/sub/deeper/b.txt"));
    writeFile(root + QLatin1String("/.hiddendir/c.txt"));
    QDir().mkpath(root + QLatin1String("/empty"));
    const QString readOnly = root + QLatin1String("/sub/readonly.txt");
    writeFile(readOnly);
    QFile::setPermissions(readOnly, QFileDevice::ReadOwner | QFileDevice::ReadUser);
    // Written before the link is made, so the link leads to a real folder. If removal followed the
    // link, this file would disappear, and removeTree checks that it does not.
    writeFile(outside + QLatin1String("/keep.txt"));
    QFile::link(outside, root + QLatin1String("/sub/link"));
}

} // namespace

class tst_FileUtils : public QObject
{
    Q_OBJECT

private slots:
    void formatByteSize_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<int>("precision");
        QTest::addColumn<QString>("expected");
        // 1023 is just below the step to KB at 1024. The precision applies to plain bytes too,
        // hence the two decimals.
        QTest::newRow("bytes") << qint64(1023) << 2 << QStringLiteral("1023.00 bytes");
        QTest::newRow("KB") << qint64(1536) << 1 << QStringLiteral("1.5 KB");
        QTest::newRow("zero") << qint64(0) << 0 << QStringLiteral("0 bytes");
        QTest::newRow("MB") << qint64(1048576) << 2 << QStringLiteral("1.00 MB");
        QTest::newRow("five bytes") << qint64(5) << 2 << QStringLiteral("5.00 bytes");
        // 2^63 - 1 divided by 2^60 is just under 8 and rounds up to 8.00.
        QTest::newRow("largest") << std::numeric_limits<qint64>::max() << 2 << QStringLiteral("8.00 EB");
    }

    void formatByteSize()
    {
        QFETCH(qint64, size);
        QFETCH(int, precision);
        QFETCH(QString, expected);
        // The Korvex:: prefix is needed: inside the class, the slot of the same name hides the
        // helper that the using directive makes visible.
        QCOMPARE(Korvex::formatByteSize(size, precision), expected);
    }

    void makeTemporaryFileName()
    {
        const QString templ = QDir::temp().filePath(QStringLiteral("job"));
        const QString name = Korvex::makeTemporaryFileName(templ);
        // The folder part is escaped because it may hold characters with a meaning in a pattern. A
        // matching name ends like job.tmp.aB3xZ.1.
        QVERIFY2(QRegularExpression(QStringLiteral("^%1\\.tmp\\.[a-zA-Z0-9]{5}\\.1$")
                                        .arg(QRegularExpression::escape(templ)))
                     .match(name).hasMatch(),
                 qPrintable(name));
        // What comes back is a free name: no file is left behind under it.
        QVERIFY(!QFileInfo::exists(name));

        const QString plain = Korvex::makeTemporaryFileName();
        QVERIFY(!plain.isEmpty());
        QVERIFY(!QFileInfo::exists(plain));

        QVERIFY_EXCEPTION_THROWN(
            Korvex::makeTemporaryFileName(QDir::temp().filePath(QStringLiteral("no/such/dir/x"))), Error);
    }

    void rebasePath_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("oldBase");
        QTest::addColumn<QString>("newBase");
        QTest::addColumn<QString>("expected");
        // The base is compared by characters, not by whole folder names: "C:/foobar/x" starts with
        // "C:/foo", so the rest "bar/x" is put straight after "D:/new".
        QTest::newRow("character prefix") << "C:/foobar/x" << "C:/foo" << "D:/new" << "D:/newbar/x";
        // Without a match the path comes back exactly as given, with its ".." and double slash.
        QTest::newRow("other base") << "C:/a/../foo//x" << "E:/other" << "D:/new" << "C:/a/../foo//x";
        // With a match the parts are cleaned: the path becomes C:/foo/x, both bases lose their
        // trailing slash, and /x follows D:/new.
        QTest::newRow("cleaned") << "C:/foo/./x" << "C:/foo/" << "D:/new/" << "D:/new/x";
        QTest::newRow("case") << "C:/Foo/x" << "C:/foo" << "D:/new" << "C:/Foo/x";
        // Every string starts with an empty one, so an empty base must count as no match;
        // otherwise the new base would be put in front of the whole path.
        QTest::newRow("empty base") << "C:/foo/x" << "" << "D:/new" << "C:/foo/x";
        QTest::newRow("empty path") << "" << "C:/foo" << "D:/new" << "";
    }

    void rebasePath()
    {
        QFETCH(QString, path);
        QFETCH(QString, oldBase);
        QFETCH(QString, newBase);
        QFETCH(QString, expected);
        QCOMPARE(Korvex::rebasePath(path, oldBase, newBase), expected);
    }

    void localPathOfUrl_data()
    {
        QTest::addColumn<QUrl>("url");
        QTest::addColumn<QString>("expected");
        QTest::newRow("file") << QUrl::fromLocalFile(QStringLiteral("/tmp/a b")) << "/tmp/a b";
        QTest::newRow("no scheme") << QUrl(QStringLiteral("relative/x")) << "relative/x";
        // The scheme is reduced to the ":/" form that QFile understands for resources.
        QTest::newRow("resource") << QUrl(QStringLiteral("resource:/config/x")) << ":/config/x";
        // A URL of this kind has no local path, so its full text is returned, query included.
        QTest::newRow("http") << QUrl(QStringLiteral("http://host/p?q=1")) << "http://host/p?q=1";
    }

    void localPathOfUrl()
    {
        QFETCH(QUrl, url);
        QFETCH(QString, expected);
        QCOMPARE(Korvex::localPathOfUrl(url), expected);
    }

    void canonicalLongPath_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("expected");
        QTest::newRow("drive letter") << "c:/Program Files/x" << "C:/Program Files/x";
        // The letter is raised when a path follows it, as in the row above, but a bare drive stays
        // as it is.
        QTest::newRow("bare drive") << "c:" << "c:";
        QTest::newRow("unix") << "/usr/lib" << "/usr/lib";
        QTest::newRow("empty") << "" << "";
    }

    void canonicalLongPath()
    {
        QFETCH(QString, path);
        QFETCH(QString, expected);
        QCOMPARE(Korvex::canonicalLongPath(path), expected);
    }

    void removeTree_data()
    {
        QTest::addColumn<bool>("inThread");
        QTest::newRow("caller's thread") << false;
        QTest::newRow("worker thread") << true;
    }

    void removeTree()
    {
        QFETCH(bool, inThread);
        QTemporaryDir dir;
        const QString root = dir.filePath(QStringLiteral("tree"));
        const QString outside = dir.filePath(QStringLiteral("outside"));
        buildTree(root, outside);

        if (inThread)
            removeTreeInThread(root);
        else
            Korvex::removeTree(root);

        // Covers every special entry of buildTree at once: any that resisted removal would keep
        // the root in place.
        QVERIFY(!QFileInfo::exists(root));
        QVERIFY(QFileInfo::exists(outside + QLatin1String("/keep.txt")));
        Korvex::removeTree(QString()); // nothing to do
    }

    // A tree root that is a link goes alone; what it points at stays whole.
    void removeTreeOfLinkRoot()
    {
        QFETCH(bool, inThread);
        QTemporaryDir dir;
        const QString target = dir.filePath(QStringLiteral("target"));
        QVERIFY(QDir().mkpath(target + QLatin1String("/sub")));
        QFile keep(target + QLatin1String("/sub/keep.txt"));
        QVERIFY(keep.open(QIODevice::WriteOnly));
        keep.close();
        const QString link = dir.filePath(QStringLiteral("link"));
        QVERIFY(QFile::link(target, link));

        if (inThread)
            removeTreeInThread(link);
        else
            Korvex::removeTree(link);

        // Asks about the link itself. QFileInfo::exists follows links, so it would also say no if
        // the link were still there and its target gone.
        QVERIFY(!QFileInfo(link).isSymLink());
        QVERIFY(QFileInfo::exists(target + QLatin1String("/sub/keep.txt")));
    }
    // Qt Test finds the rows by the slot's name plus _data, so sharing the table takes this
    // forwarding slot.
    void removeTreeOfLinkRoot_data() { removeTree_data(); }

    // A path that is no folder cannot be removed as one: the failure is
    // thrown, from the worker thread too, or only logged when ignoring.
    void removeTreeFailure()
    {
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("plain"));
        writeFile(file);
        const QString message = QStringLiteral("Cannot remove directory \"%1\": Not a directory")
                                    .arg(QDir::toNativeSeparators(file));
        // Both ways of calling have to give the same text, so the worker's error must reach the
        // caller unchanged.
        try {
            Korvex::removeTree(file);
            QFAIL("no error");
        } catch (const Error &error) {
            QCOMPARE(error.message(), message);
        }
        try {
            removeTreeInThread(file);
            QFAIL("no error");
        } catch (const Error &error) {
            QCOMPARE(error.message(), message);
        }
        // The plain string form has to match the whole message, so this also checks that the
        // logged text equals the thrown one.
        QTest::ignoreMessage(QtWarningMsg, qPrintable(message));
        Korvex::removeTree(file, true);
        QVERIFY(QFileInfo::exists(file));
    }

    void removeFilesLeavesFolders()
    {
        QTemporaryDir dir;
        writeFile(dir.filePath(QStringLiteral("a")));
        writeFile(dir.filePath(QStringLiteral(".b")));
        writeFile(dir.filePath(QStringLiteral("sub/c")));
        removeFiles(dir.path());
        // Hidden is listed as well, otherwise a leftover .b would go unnoticed.
        QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList{QStringLiteral("sub")});
        QVERIFY(QFileInfo::exists(dir.filePath(QStringLiteral("sub/c"))));
    }

    void tempDirDeleter()
    {
        QTemporaryDir dir;
        const QString a = dir.filePath(QStringLiteral("a"));
        const QString b = dir.filePath(QStringLiteral("b"));
        const QString c = dir.filePath(QStringLiteral("c"));
        writeFile(a + QLatin1String("/x/y"));
        writeFile(b + QLatin1String("/x"));
        writeFile(c + QLatin1String("/x"));
        {
            // The inner scope ends the deleter's life early, so the checks after it can see what
            // its destructor removed: b, still registered, but not c.
            TempDirDeleter deleter;
            deleter.add(a);
            deleter.add(b);
            deleter.add(a);
            // Adding a twice counts once, so the size is 2 and not 3.
            QCOMPARE(deleter.paths().size(), 2);
            deleter.releaseAndDelete(c); // not registered: stays
            QVERIFY(QFileInfo::exists(c));
            deleter.releaseAndDelete(a);
            QVERIFY(!QFileInfo::exists(a));
            QVERIFY(QFileInfo::exists(b));
            QCOMPARE(deleter.paths().size(), 1);
        }
        QVERIFY(!QFileInfo::exists(b));
        QVERIFY(QFileInfo::exists(c));
    }

    void tempDirDeleterSwallowsFailure()
    {
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("plain"));
        writeFile(file);
        // Registering a plain file forces a failure, since it cannot be removed as a folder.
        TempDirDeleter deleter(file);
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression(QStringLiteral("Exception caught: .*Not a directory")));
        deleter.releaseAndDeleteAll();
        // The path is dropped although its removal failed, so no registered path remains for the
        // destructor to try again.
        QVERIFY(deleter.paths().isEmpty());
    }

    void removeThumbsDb()
    {
        QTemporaryDir dir;
        writeFile(dir.filePath(QStringLiteral("Thumbs.db")));
        Korvex::removeThumbsDb(dir.path());
        QVERIFY(!QFileInfo::exists(dir.filePath(QStringLiteral("Thumbs.db"))));
        Korvex::removeThumbsDb(dir.path()); // absent: nothing happens
        Korvex::removeThumbsDb(QString());
    }

    void applyFilePermissions()
    {
        QTemporaryDir dir;
        const QString missing = dir.filePath(QStringLiteral("missing"));
        QTest::ignoreMessage(QtWarningMsg, qPrintable(QStringLiteral("Target \"%1\" does not exists.").arg(missing)));
        // A missing target gives a warning and false, not an exception.
        QVERIFY(!Korvex::applyFilePermissions(missing, DefaultFilePermissions));

        const QString path = dir.filePath(QStringLiteral("file"));
        writeFile(path);
        // Starts from other permissions, so the comparison below proves that the call changed
        // them.
        QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::ReadUser);
        QFile file(path);
        QVERIFY(Korvex::applyFilePermissions(file, DefaultFilePermissions));
        QCOMPARE(QFile::permissions(path), DefaultFilePermissions);
        // In Qt's layout the hex digits stand for owner, current user, group and others: read and
        // write for the first two, read for the rest, which is 0644 on Unix.
        QCOMPARE(int(DefaultFilePermissions), 0x6644);
        QVERIFY(Korvex::applyFilePermissions(path, DefaultFilePermissions)); // already so
    }

    // Only a regular file opens, for reading or writing: a link, a FIFO (at
    // once, with no writer or reader at its other end), a folder or nothing
    // at all is refused, and a write never reaches what a link leads to.
    void openRegularFile_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("reads");
        QTest::addColumn<bool>("writes");
        QTest::newRow("file") << "file" << true << true;
        QTest::newRow("link to a file") << "link" << false << false;
        // A plain open for writing would follow this link and create its target; the last check of
        // the test makes sure that "missing" was not created.
        QTest::newRow("dangling link") << "dangling" << false << false;
        QTest::newRow("FIFO") << "fifo" << false << false;
        QTest::newRow("folder") << "folder" << false << false;
        // There is nothing to read, but opening for writing creates the file, so only the first
        // result is false.
        QTest::newRow("nothing") << "none" << false << true;
    }
    void openRegularFile()
    {
        QFETCH(QString, kind);
        QFETCH(bool, reads);
        QFETCH(bool, writes);
        QTemporaryDir dir;
        const QString letter = dir.filePath(QStringLiteral("letter.txt"));
        writeFile(letter, "Dear user");
        const QString path = dir.filePath(QStringLiteral("name"));
        // The kind "none" has no branch, which leaves the path absent.
        if (kind == QLatin1String("file"))
            writeFile(path, "old text");
        else if (kind == QLatin1String("link"))
            QVERIFY(QFile::link(letter, path));
        else if (kind == QLatin1String("dangling"))
            QVERIFY(QFile::link(dir.filePath(QStringLiteral("missing")), path));
        else if (kind == QLatin1String("fifo"))
            QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0644), 0);
        else if (kind == QLatin1String("folder"))
            QVERIFY(QDir().mkdir(path));

        QByteArray bytes;
        // Reading is tested before writing, because the open below truncates the text that this
        // compares.
        QCOMPARE(Korvex::readRegularFile(path, 100, &bytes), reads);
        if (reads) {
            QCOMPARE(bytes, QByteArray("old text"));
            // "old text" has 8 bytes. With a limit of 7 the read is refused, not cut short.
            QVERIFY(!Korvex::readRegularFile(path, 7, &bytes));
        }
        QFile file;
        QCOMPARE(Korvex::openRegularFile(&file, path, QIODevice::WriteOnly | QIODevice::Truncate), writes);
        if (writes) {
            QCOMPARE(file.write("new"), qint64(3));
            file.close();
            // Also shows that the old content was dropped: without truncation the file would now
            // hold "new text".
            QCOMPARE(OrvanTest::readFile(path), QByteArray("new"));
        }
        QCOMPARE(OrvanTest::readFile(letter), QByteArray("Dear user"));
        QVERIFY(!QFileInfo::exists(dir.filePath(QStringLiteral("missing"))));
    }
};

ORVAN_TEST_MAIN(tst_FileUtils)
#include "tst_fileutils.moc"
