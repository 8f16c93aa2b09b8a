/*
 * Runs the file helpers against a real folder tree and checks both what they return and what they
 * leave on disk. Each test function works in a folder named after itself, which init() empties
 * first, and builds the files, links or FIFOs it needs there before it calls a helper. What was
 * synced is read back from SyncSpy, links in the way are laid and judged by PlantedLink, and the
 * permission case asks a fixture program that runs as another user. The last test calls the
 * helpers from several threads at once.
 */
#include "common/fulldisk.h"
#include "common/orvantest.h"

#include "core/fileutils.h"

#include "src/plantedlink.h"
#include "src/syncspy.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QtConcurrent>

#include <sys/stat.h>

class tst_FileUtils : public QObject
{
    Q_OBJECT

private:
    // Absolute folder of the running test function. init() sets it, and path() and the tests build
    // on it, so it has no use before that.
    QString m_root;

    QString path(const QString &relative) const { return m_root + QLatin1Char('/') + relative; }
    // Drops the folders but keeps the order of the list, so that a test can check the order of a
    // scan by bare names.
    static QStringList names(const QFileInfoList &files)
    {
        QStringList result;
        for (const QFileInfo &file : files)
            result.append(file.fileName());
        return result;
    }

private slots:
    // Runs before each test function and again before each data row. The function's name does not
    // contain the row's tag, so the rows of one function share a folder and depend on it being
    // emptied.
    void init()
    {
        m_root = QDir::temp().filePath(QString::fromLatin1(QTest::currentTestFunction()));
        // mkpath() also succeeds on a folder that is there already and would keep its files, so
        // what an earlier row or run left has to go first.
        QDir(m_root).removeRecursively();
        QVERIFY(QDir().mkpath(m_root));
    }

    // For "a/b/c.txt" the folders a and a/b are made but not c.txt itself. The second call finds
    // them in place, which counts as success too.
    void createFoldersForFileMakesParents()
    {
        const QString file = path(QStringLiteral("a/b/c.txt"));
        QVERIFY(createFoldersForFile(file));
        QVERIFY(QFileInfo(path(QStringLiteral("a/b"))).isDir());
        QVERIFY(!QFileInfo::exists(file));
        QVERIFY(createFoldersForFile(file));
    }

    // A file stands where a folder would have to be. This fails for root as well, which a test by
    // permissions would not.
    void createFoldersForFileFailsUnderAFile()
    {
        OrvanTest::writeFile(path(QStringLiteral("blocker")), "x");
        QVERIFY(!createFoldersForFile(path(QStringLiteral("blocker/sub/c.txt"))));
    }

    // "stale" plants the folder test's own file beforehand, and "trailingSlash" passes the folder
    // with a separator at its end. In each row the answer is yes and the test file is gone
    // afterwards.
    void writeableFolderLeavesNoTestFile_data()
    {
        QTest::addColumn<bool>("stale");
        QTest::addColumn<bool>("trailingSlash");
        QTest::newRow("clean") << false << false;
        QTest::newRow("stale test file") << true << false;
        QTest::newRow("trailing separator") << false << true;
    }
    // With a stale file the helper has to succeed in spite of it and remove it, so one check after
    // the call covers both an old test file and a new one.
    void writeableFolderLeavesNoTestFile()
    {
        QFETCH(bool, stale);
        QFETCH(bool, trailingSlash);
        if (stale)
            OrvanTest::writeFile(path(QStringLiteral("createtest.txt")), "left over");
        QVERIFY(isFolderWriteable(trailingSlash ? m_root + QLatin1Char('/') : m_root));
        QVERIFY(!QFileInfo::exists(path(QStringLiteral("createtest.txt"))));
    }

    // Asking about a folder must not create it: the second check would catch a helper that makes
    // the path first and then finds it writeable.
    void missingFolderIsNotWriteableAndStaysMissing()
    {
        const QString missing = path(QStringLiteral("missing"));
        QVERIFY(!isFolderWriteable(missing));
        QVERIFY(!QFileInfo::exists(missing));
    }

    // Permission bits do not hold root back, so the refusal can only be seen from a process of
    // another user. The fixture prints the helper's answer, and this process checks the folder
    // afterwards.
    void readOnlyFolderIsNotWriteableForAnotherUser()
    {
        ORVAN_SKIP_WITHOUT_OTHER_USER();
        OrvanTest::OtherUserFolder others;
        const QString program =
            others.add(OrvanTest::binaryPath(QStringLiteral("tests/src/fileutilsfixture")));
        QVERIFY(!program.isEmpty());

        // Root's folders, open for reading to everyone: nobody reaches the
        // folder but may not create anything in it.
        const QString folder = path(QStringLiteral("readonly"));
        QVERIFY(QDir().mkpath(folder));
        // Walks up from the folder to the level below "/", for example /tmp/t/readonly, /tmp/t and
        // /tmp. One closed parent would be enough to keep the other user out, and "false" would
        // then come for the wrong reason.
        for (QString dir = folder; dir != QLatin1String("/"); dir = QFileInfo(dir).absolutePath()) {
            const QFileDevice::Permissions perms = QFileInfo(dir).permissions();
            // Adds to the permissions that are there and takes none away; writing for others is
            // not among the added ones.
            QVERIFY(QFile::setPermissions(dir, perms | QFileDevice::ReadOther | QFileDevice::ExeOther));
        }
        // Gives the trimmed output of the fixture. A timeout or an exit code other than 0 gives a
        // text of its own, so that it cannot pass for the expected "false" and its error output
        // shows in the comparison.
        const auto probe = [&](const QString &target) {
            QProcess fixture;
            OrvanTest::OtherUserFolder::start(fixture, program, { target });
            if (!fixture.waitForFinished(30000) || fixture.exitCode() != 0)
                return QStringLiteral("fixture failed: ") + QString::fromLocal8Bit(fixture.readAllStandardError());
            return QString::fromLocal8Bit(fixture.readAllStandardOutput()).trimmed();
        };
        QCOMPARE(probe(folder), QStringLiteral("false"));
        QVERIFY(!QFileInfo::exists(folder + QLatin1String("/createtest.txt")));

        // A test file left behind that nobody cannot remove does not count.
        OrvanTest::writeFile(folder + QLatin1String("/createtest.txt"), "root's");
        QCOMPARE(probe(folder), QStringLiteral("false"));
        QCOMPARE(OrvanTest::readFile(folder + QLatin1String("/createtest.txt")), QByteArray("root's"));
    }

    // The files of a folder come before those of its sub-folders. Of the tree built here x, y, z
    // and w are found; the hidden file and the empty folder add nothing, which makes 5 with the
    // entry already in the list.
    void scanFolderIsDepthFirst()
    {
        OrvanTest::writeFile(path(QStringLiteral("x")), "1");
        OrvanTest::writeFile(path(QStringLiteral("y")), "22");
        OrvanTest::writeFile(path(QStringLiteral("s/z")), "333");
        OrvanTest::writeFile(path(QStringLiteral("s/t/w")), "4444");
        OrvanTest::writeFile(path(QStringLiteral(".hidden")), "h");
        QVERIFY(QDir().mkpath(path(QStringLiteral("empty"))));

        // The list is not empty to begin with, which shows that scanFolder() appends. The path
        // need not exist, as a QFileInfo just holds it.
        QFileInfoList files{ QFileInfo(QStringLiteral("/earlier")) };
        scanFolder(files, QDir(m_root));
        const QStringList found = names(files);
        QCOMPARE(found.size(), 5);
        QCOMPARE(found.first(), QStringLiteral("earlier"));
        // The order within one folder is left open, so x and y are compared as a set. z before w
        // is fixed, because s is listed before s/t.
        QCOMPARE((QSet<QString>{ found.at(1), found.at(2) }), (QSet<QString>{ "x", "y" }));
        QCOMPARE(found.mid(3), (QStringList{ "z", "w" }));
        QCOMPARE(files.at(3).absoluteFilePath(), path(QStringLiteral("s/z")));
        QCOMPARE(files.at(3).size(), qint64(3));
    }

    // "loop" leads back to its own parent, so following it would list "a" again and again; "out"
    // would bring in a file from outside the scanned folder.
    void scanFolderDoesNotFollowFolderLinks()
    {
        OrvanTest::writeFile(path(QStringLiteral("cache/a")), "a");
        OrvanTest::writeFile(path(QStringLiteral("outside/secret")), "s");
        // QFile::link() takes what the link points to first and the name of the link second.
        QVERIFY(QFile::link(path(QStringLiteral("cache")), path(QStringLiteral("cache/loop"))));
        QVERIFY(QFile::link(path(QStringLiteral("outside")), path(QStringLiteral("cache/out"))));
        QFileInfoList files;
        scanFolder(files, QDir(path(QStringLiteral("cache"))));
        QCOMPARE(names(files), QStringList{ "a" });
    }

    // A missing folder is treated like an empty one: there is no error to see, and entries already
    // in the list stay.
    void scanFolderOfNothingAddsNothing()
    {
        QVERIFY(QDir().mkpath(path(QStringLiteral("empty"))));
        QFileInfoList files{ QFileInfo(QStringLiteral("/kept")) };
        scanFolder(files, QDir(path(QStringLiteral("empty"))));
        scanFolder(files, QDir(path(QStringLiteral("missing"))));
        QCOMPARE(names(files), QStringList{ "kept" });
    }

    // A file that says others are in place goes to its name only once it
    // is on disk: the sync is made while it still has its temporary name.
    // The others are synced all at once, later.
    void writtenFilesAreSyncedAsAsked()
    {
        // The expected entries are built from the canonical path, which differs from m_root where
        // the temporary folder is itself reached through a link.
        const QString folder = QFileInfo(m_root).canonicalFilePath();
        QString reason;
        // taken() hands out the entries since its last call and so empties the record. This call
        // throws away what came before the write under test.
        SyncSpy::taken();
        // 4 is the number of bytes in "data", and the last argument asks for the sync. The two
        // calls further down leave it out and record none.
        QVERIFY(writeFileThrough(path("synced"), path("synced.tmp"), "data", 4, &reason, true));
        QCOMPARE(SyncSpy::taken(), QStringList{ "file " + folder + "/synced.tmp" });
        QCOMPARE(OrvanTest::readFile(path("synced")), QByteArray("data"));

        QVERIFY(writeFileThrough(path("written"), path("written.tmp"), "data", 4, &reason));
        QVERIFY(copyFileThrough(path("written"), path("copied"), path("copied.part"), &reason));
        QCOMPARE(SyncSpy::taken(), QStringList());
        QCOMPARE(OrvanTest::readFile(path("copied")), QByteArray("data"));
        QVERIFY(!QFileInfo::exists(path("copied.part")));

        // The later sync of everything: first the folder, then its file system, each recorded
        // under the canonical path.
        QVERIFY(syncFolder(m_root));
        QVERIFY(syncFileSystem(m_root));
        QCOMPARE(SyncSpy::taken(), (QStringList{ "folder " + folder, "file system " + folder }));
    }

    // A copy never takes the place of a file, and one that the disk cannot
    // hold leaves neither the file nor its temporary one.
    void copyThroughKeepsWhatIsThere()
    {
        // Larger than the 65536 given to FullDisk below, so the copy cannot fit there.
        OrvanTest::writeFile(path("source"), QByteArray(200000, 's'));
        OrvanTest::writeFile(path("taken"), "mine");
        QString reason;
        // Cleared so that EEXIST can only come from the call that follows.
        errno = 0;
        QVERIFY(!copyFileThrough(path("source"), path("taken"), path("taken.part"), &reason));
        QCOMPARE(errno, EEXIST);
        QCOMPARE(OrvanTest::readFile(path("taken")), QByteArray("mine"));
        QVERIFY(!QFileInfo::exists(path("taken.part")));

        // With no source the reason has to name the source's path, not the target's.
        QVERIFY(!copyFileThrough(path("missing"), path("new"), path("new.part"), &reason));
        QVERIFY2(reason.contains(path("missing")), qPrintable(reason));
        {
            FullDisk full(path("full"), 65536);
            QVERIFY(!copyFileThrough(path("source"), path("full/copy"), path("full/copy.part"), &reason));
        }
        QVERIFY2(!reason.isEmpty(), qPrintable(reason));
        QVERIFY(!QFileInfo::exists(path("full/copy")));
        QVERIFY(!QFileInfo::exists(path("full/copy.part")));
        QCOMPARE(OrvanTest::readFile(path("source")), QByteArray(200000, 's'));
    }

    // A name the helpers write may hold a link or another name of a
    // player's file: the name gets the new content as a file of its own,
    // and the player's file is neither written nor made.
    void plantedNamesAreReplaced_data()
    {
        QTest::addColumn<QString>("writer");
        QTest::addColumn<QString>("planted");
        QTest::addColumn<QString>("kind");
        // Pairs a helper with the name that is planted before it runs. That is either the final
        // name or a temporary one the helper uses on its way there.
        const struct
        {
            const char *writer, *planted;
        } writers[] = {
            { "whole file", "name" },
            { "its temporary file", "name.tmp" },
            { "a copy's temporary file", "name.part" },
            { "new file", "name" },
            { "folder test", "createtest.txt" },
        };
        // Crosses each writer with each kind of link, which gives rows such as "new file" followed
        // by the kind.
        for (const auto &w : writers) {
            for (const char *kind : PlantedLink::kinds)
                QTest::addRow("%s, %s", w.writer, kind) << w.writer << w.planted << kind;
        }
    }
    // Plants the link, runs the one helper the row names, and then looks at three things: the
    // player's file, the content under the final name, and whether a temporary name is left.
    void plantedNamesAreReplaced()
    {
        QFETCH(QString, writer);
        QFETCH(QString, planted);
        QFETCH(QString, kind);
        const QString player = path("player/letter.txt");
        QVERIFY(PlantedLink::plant(path(planted), player, kind));
        OrvanTest::writeFile(path("source"), "new");

        QString reason;
        QFile file;
        if (writer == "whole file")
            QVERIFY2(writeFileThrough(path("name"), "new", &reason), qPrintable(reason));
        else if (writer == "its temporary file")
            QVERIFY2(writeFileThrough(path("name"), path("name.tmp"), "new", 3, &reason), qPrintable(reason));
        else if (writer == "a copy's temporary file")
            QVERIFY2(copyFileThrough(path("source"), path("name"), path("name.part"), &reason), qPrintable(reason));
        else if (writer == "new file")
            QVERIFY(openNewFile(file, path("name")) && file.write("new") == 3 && file.flush());
        else
            QVERIFY(isFolderWriteable(m_root));
        // Only the "new file" branch opens it; closing a QFile that is not open does nothing.
        file.close();

        QVERIFY(PlantedLink::playerUntouched(player, kind));
        if (writer != "folder test")
            QVERIFY(PlantedLink::holds(path("name"), "new"));
        // A planted temporary name has to be gone. QFileInfo::exists() follows links and says no
        // for one that leads nowhere, so the link itself is asked for as well.
        if (planted != "name")
            QVERIFY(!QFileInfo(path(planted)).isSymLink() && !QFileInfo::exists(path(planted)));
    }

    // The name of a new file is never a folder's: one there stays as it is.
    void newFileLeavesAFolder()
    {
        OrvanTest::writeFile(path("folder/kept"), "kept");
        QFile file;
        errno = 0;
        QVERIFY(!openNewFile(file, path("folder")));
        QCOMPARE(errno, EISDIR);
        QCOMPARE(OrvanTest::readFile(path("folder/kept")), QByteArray("kept"));
    }

    // A backslash and a drive are refused on this platform too, although its file systems would
    // take them in a name. Dots are fine inside a name, but "." and ".." are not names of their
    // own.
    void plainNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("plain");
        QTest::newRow("key") << "sol" << true;
        QTest::newRow("dots inside") << "sol.v2-x_y" << true;
        QTest::newRow("not ASCII") << QString::fromUtf8("s\xc3\xb6l") << true;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("dot") << "." << false;
        QTest::newRow("dot dot") << ".." << false;
        QTest::newRow("parent") << "../escapee" << false;
        QTest::newRow("slash") << "a/b" << false;
        QTest::newRow("backslash") << "a\\b" << false;
        QTest::newRow("drive") << "C:" << false;
        QTest::newRow("control") << "a\tb" << false;
    }
    void plainNames()
    {
        QFETCH(QString, name);
        QFETCH(bool, plain);
        QCOMPARE(isPlainName(name), plain);
    }

    // Only a regular file opens, and neither a link nor a FIFO is waited
    // on or followed.
    void regularFilesOnly()
    {
        OrvanTest::writeFile(path("file"), "data");
        QVERIFY(QFile::link(path("file"), path("link")));
        // Nobody writes to this FIFO, so an ordinary blocking open for reading would hang the test
        // instead of failing it.
        QCOMPARE(::mkfifo(QFile::encodeName(path("fifo")).constData(), 0600), 0);
        QVERIFY(QDir().mkpath(path("folder")));
        QFile file;
        QVERIFY(openRegularFile(file, path("file")));
        QCOMPARE(file.readAll(), QByteArray("data"));
        file.close();
        for (const char *other : { "link", "fifo", "folder", "missing" })
            QVERIFY2(!openRegularFile(file, path(QLatin1String(other))), other);
        // The MD5 of the four bytes "data" in lower-case hex. What openRegularFile() refuses gives
        // an empty string here.
        QCOMPARE(fileMd5(path("file")), QStringLiteral("8d777f385d3dfec8815d20f7496026dc"));
        QVERIFY(fileMd5(path("link")).isEmpty());
        QVERIFY(fileMd5(path("fifo")).isEmpty());
    }

    // Folders below a base: a link on the way is found, and replaced by a
    // folder without touching what it led to; a file in the way fails.
    void realFoldersBelow()
    {
        OrvanTest::writeFile(path("outside/theirs.txt"), "theirs");
        QVERIFY(QDir().mkpath(path("base/a")));
        QVERIFY(QFile::link(path("outside"), path("base/a/b")));
        QVERIFY(isRealFolderBelow(path("base"), "a"));
        // Folders that do not exist yet are no obstacle: just a link or a file on the way makes
        // the answer no, as the checks with "a/b/c" and "file/x" show.
        QVERIFY(isRealFolderBelow(path("base"), "a/new/deeper"));
        QVERIFY(!isRealFolderBelow(path("base"), "a/b/c"));
        QString reason;
        // b is a link to "outside" before the call and a folder afterwards. Had the link been
        // followed, c would have appeared in "outside".
        QVERIFY(makeRealFoldersBelow(path("base"), "a/b/c", &reason));
        QVERIFY(QFileInfo(path("base/a/b/c")).isDir());
        QVERIFY(!QFileInfo(path("base/a/b")).isSymLink());
        QVERIFY(isRealFolderBelow(path("base"), "a/b/c"));
        QCOMPARE(OrvanTest::readFile(path("outside/theirs.txt")), QByteArray("theirs"));
        QVERIFY(!QFileInfo::exists(path("outside/c")));

        OrvanTest::writeFile(path("base/file"), "in the way");
        QVERIFY(!isRealFolderBelow(path("base"), "file/x"));
        QVERIFY(!makeRealFoldersBelow(path("base"), "file/x", &reason));
        QCOMPARE(reason, qt_error_string(EEXIST));
    }

    // Eight workers each use a folder of their own. File j goes to d(j % 3), for example file 7 to
    // d1/f7, so the scan has to enter three sub-folders to reach 20.
    void helpersRunOnWorkerThreads()
    {
        QStringList folders;
        for (int i = 0; i < 8; ++i) {
            const QString folder = path(QStringLiteral("w%1").arg(i));
            for (int j = 0; j < 20; ++j)
                OrvanTest::writeFile(folder + QStringLiteral("/d%1/f%2").arg(j % 3).arg(j), "x");
            folders.append(folder);
        }
        QList<QFuture<int>> futures;
        for (const QString &folder : qAsConst(folders)) {
            // The folder is captured by value, since the worker may still run when the loop has
            // moved on.
            futures.append(QtConcurrent::run([folder] {
                // Both helpers run before the scan, so a count of 20 also shows that no test file
                // was left and that "n/f" was not created. -1 can never match the count.
                if (!isFolderWriteable(folder) || !createFoldersForFile(folder + QLatin1String("/n/f")))
                    return -1;
                QFileInfoList files;
                scanFolder(files, QDir(folder));
                return files.size();
            }));
        }
        // result() waits for its worker, so none is still running when the test ends.
        for (QFuture<int> &future : futures)
            QCOMPARE(future.result(), 20);
    }
};

// The class is declared in a source file, so its moc output has to be included after it.
ORVAN_TEST_MAIN(tst_FileUtils)
#include "tst_fileutils.moc"
