/*
 * Runs a Copier over a small cache and client folder and checks its result code, the files it
 * leaves on disk and what it logs. A test writes cache content through cached(), gathers the
 * entries with indexOf(), and starts the copier either directly with copyFiles() or as a task with
 * go() by way of runAsync(). Several tests take an "async" column, so that one body holds both
 * ways to the same outcome. The folder and the running check of "sol" come from Settings, which
 * initTestCase() has to fill first. init() empties the cache before each test, but what a test
 * puts beside the cache it has to clear itself.
 */
#include "common/fulldisk.h"
#include "common/orvantest.h"
#include "content/copier.h"
#include "content/index.h"
#include "content/servermanager.h"
#include "system/attachedprocess.h"

#include "src/contentfixture.h"
#include "src/logcapture.h"
#include "src/syncspy.h"

#include <QSignalSpy>
#include <QtConcurrent>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// Cache files under {cache}/ResFiles and the client folder {cache}sol.
class TestCopier : public QObject
{
    Q_OBJECT

    QString m_cache;
    // Lies inside m_cache, which ends in a slash ("cache/" gives "cache/sol"), so removing the
    // cache in init() removes the client folder as well.
    QString m_client;

    // missingSource() looks for this exact text in the log, so the path has to be spelled as the
    // copier spells it, double slash after m_cache included.
    QString source(const QString &cachePath) const { return m_cache + "/ResFiles/" + cachePath; }

    // An entry whose content lies in the cache.
    IndexEntry cached(const QString &name, const QString &cachePath, const QByteArray &data)
    {
        // The entry's checksum and sizes are taken from the same data, so entry and file agree. A
        // test that wants a damaged source overwrites the file after this call.
        OrvanTest::writeFile(source(cachePath), data);
        return IndexEntry(name, cachePath, ContentFixture::md5(data), data.size(), data.size(), 0);
    }

    // Puts the entries straight into the index without IndexParser, so names and paths reach the
    // copier just as the test wrote them.
    static QSharedPointer<Index> indexOf(const QVector<IndexEntry> &entries)
    {
        auto index = QSharedPointer<Index>::create();
        index->entries() = entries;
        return index;
    }

    // The task run through go(), as the scheduler runs it.
    // What the server "sol" hands its copiers.
    static QString solFolder() { return Settings::instance()->serverManager("sol")->clientFolder(); }
    static Copier::RunningCheck solRunning() { return Settings::instance()->serverManager("sol")->clientsRunningCheck(); }

    // Returns the task's error code, or -1 when it has not finished within ten seconds. No test
    // expects -1, so a hang shows up as a failed comparison.
    static int runAsync(Copier &copier, QSignalSpy *progress = nullptr)
    {
        // The spy has to exist before go(), because a task with nothing to copy finishes inside
        // that call.
        QSignalSpy finished(&copier, &Task::finished);
        copier.go();
        // wait() reports only a signal that arrives while it waits. Without the isEmpty() test
        // first, a task already finished would cost ten seconds and then count as hung.
        if (finished.isEmpty() && !finished.wait(10000))
            return -1;
        // Runs the event loop once more, so that progress reports still queued can reach the spy
        // before the caller looks at the last one.
        if (progress)
            progress->wait(0);
        return copier.errorCode();
    }

private slots:
    void initTestCase()
    {
        ContentFixture::useLoopbackEdition();
        m_cache = QDir::temp().filePath("cache/");
        // Has to come before any use of solFolder() or solRunning(), which look up the server
        // manager of "sol". The client folder is m_cache + "sol" because the servers are loaded
        // with this cache.
        ContentFixture::loadServers(m_cache);
        m_client = m_cache + "sol";
    }

    void init()
    {
        QDir(m_cache).removeRecursively();
        // Only the cache folder is made again. The client folder does not exist until a test or
        // the copier writes into it, which lets linkedFoldersAreNotFollowed() put a link in its
        // place.
        QDir().mkpath(m_cache);
    }

    void copiesWhatDiffers_data()
    {
        // Chooses between a direct copyFiles() and the task started by go(). Both have to give the
        // same code and the same files.
        QTest::addColumn<bool>("async");
        QTest::newRow("copyFiles") << false;
        QTest::newRow("go") << true;
    }
    void copiesWhatDiffers()
    {
        QFETCH(bool, async);
        // One entry for each case: the program is missing from the client folder, start.ini
        // differs, in-line.txt matches, and the "sym:" entry has no content to copy.
        const auto index = indexOf({ cached("app:/bin64/orvanclient.exe", "ab/client", "client program"),
                                     cached("app:/start.ini", "cd/start", "[main]\nbuild=2\n"),
                                     cached("app:/in-line.txt", "ef/same", "same"),
                                     IndexEntry("app:/link", "sym:ab/client", "h", 1, 1, 0) });
        OrvanTest::writeFile(m_client + "/start.ini", "[main]\nbuild=1\n");
        OrvanTest::writeFile(m_client + "/in-line.txt", "same");
        // A day back, so that a needless rewrite of the matching file shows: it would carry the
        // present time instead.
        const QDateTime untouched = QDateTime::currentDateTime().addDays(-1);
        {
            // The block closes the file before the copier runs, so the time set here is not
            // disturbed by a handle still open.
            QFile inLine(m_client + "/in-line.txt");
            QVERIFY(inLine.open(QIODevice::ReadWrite));
            QVERIFY(inLine.setFileTime(untouched, QFileDevice::FileModificationTime));
        }

        LogCapture log;
        Copier copier(index, "sol", solFolder(), solRunning());
        QSignalSpy progress(&copier, &Copier::progressUpdate);
        // The folder must exist by now, as canonicalFilePath() gives an empty string for a missing
        // path. The writes to start.ini and in-line.txt have created it.
        const QString client = QFileInfo(m_client).canonicalFilePath();
        // Drops the syncs recorded so far, so that the comparison below sees only those of this
        // run.
        SyncSpy::taken();
        // Read at each sync, so every record also holds what start.ini contained at that moment.
        // This is how the order is proved: "build=1" at the first sync means the marker was not
        // yet replaced, "build=2" at the second that it was.
        SyncSpy::witness() = [this] { return QString::fromLatin1(OrvanTest::readFile(m_client + "/start.ini")); };
        QCOMPARE(async ? runAsync(copier, &progress) : copier.copyFiles(), 0);
        // The witness is static and captures this test object, so it is taken away before other
        // tests cause syncs of their own.
        SyncSpy::witness() = nullptr;
        // The marker says the folder holds its build, after a power loss
        // too: the files copied before it are on disk before it is written,
        // and it is on disk after.
        QCOMPARE(SyncSpy::taken(), (QStringList{ "file system " + client + " [main]\nbuild=1\n",
                                                 "file system " + client + " [main]\nbuild=2\n" }));
        QCOMPARE(OrvanTest::readFile(m_client + "/bin64/orvanclient.exe"), QByteArray("client program"));
        QCOMPARE(OrvanTest::readFile(m_client + "/start.ini"), QByteArray("[main]\nbuild=2\n"));
        QCOMPARE(QFileInfo(m_client + "/in-line.txt").lastModified(), untouched);
        QVERIFY(!QFile::exists(m_client + "/link"));
        if (async) {
            QVERIFY(!progress.isEmpty());
            QCOMPARE(progress.last().at(1).toString(), QStringLiteral("Copying files"));
        }
        // Also shows that no temporary copy was left behind. bin64 is missing from the list
        // because only files are asked for.
        QCOMPARE(QDir(m_client).entryList(QDir::Files), (QStringList{ "in-line.txt", "start.ini" }));
    }

    // An entry the index repeats is one file: copied once, not by several
    // copies racing to rename over it.
    void repeatedEntryCopiedOnce()
    {
        const IndexEntry entry = cached("app:/bin64/a.exe", "aa/a", "program");
        // Forty equal entries and start.ini twice make 42 entries but two files, hence the two
        // "Copying" lines expected at the end.
        QVector<IndexEntry> entries(40, entry);
        entries.append(cached("app:/start.ini", "cd/start", "[main]\nbuild=2\n"));
        entries.append(entries.last());
        LogCapture log;
        Copier copier(indexOf(entries), "sol", solFolder(), solRunning());
        QCOMPARE(runAsync(copier), 0);
        QCOMPARE(OrvanTest::readFile(m_client + "/bin64/a.exe"), QByteArray("program"));
        QCOMPARE(log.count("Copying"), 2);
    }

    // With only a "sym:" entry there is nothing to do, and the task ends before go() returns. The
    // signal is therefore counted directly, without running the event loop, and no progress may
    // have been reported.
    void noApplicationEntries()
    {
        Copier copier(indexOf({ IndexEntry("app:/link", "sym:aa/a", "h", 1, 1, 0) }), "sol", solFolder(),
                      solRunning());
        QSignalSpy finished(&copier, &Task::finished);
        QSignalSpy progress(&copier, &Copier::progressUpdate);
        copier.go();
        QCOMPARE(finished.count(), 1);
        QCOMPARE(copier.errorCode(), 0);
        QCOMPARE(progress.count(), 0);
    }

    // An entry that is not the folder's (a damaged "app:") would be left
    // out: the folder would lack it, so nothing is copied and the run fails.
    void skippedEntryFails_data()
    {
        QTest::addColumn<bool>("async");
        QTest::newRow("copyFiles") << false;
        QTest::newRow("go") << true;
    }
    void skippedEntryFails()
    {
        QFETCH(bool, async);
        // The good entry stands first on purpose: start.ini still missing afterwards shows that
        // the whole index is checked before the first file is copied.
        const auto index = indexOf({ cached("app:/start.ini", "cd/start", "[main]\nbuild=2\n"),
                                     cached("aqp:/bin64/orvanclient.exe", "ab/client", "client program") });
        LogCapture log;
        Copier copier(index, "sol", solFolder(), solRunning());
        QCOMPARE(async ? runAsync(copier) : copier.copyFiles(), int(Copier::Result::IndexUnusable));
        QVERIFY(log.contains("Copier asked to copy \"ab/client\" to \"aqp:/bin64/orvanclient.exe\""));
        QVERIFY(!QFile::exists(m_client + "/start.ini"));
    }

    void onlyTheLeadingPrefixIsTheFolder()
    {
        // Only the "app:/" at the start is replaced by the client folder. "app:/app:data/app:x"
        // becomes "/app:data/app:x" below it, and the later "app:" parts stay ordinary pieces of
        // folder and file names.
        Copier copier(indexOf({ cached("app:/app:data/app:x", "aa/x", "x") }), "sol", solFolder(), solRunning());
        QCOMPARE(copier.copyFiles(), 0);
        QCOMPARE(OrvanTest::readFile(m_client + "/app:data/app:x"), QByteArray("x"));
    }

    void missingSource_data()
    {
        QTest::addColumn<bool>("async");
        QTest::newRow("copyFiles") << false;
        QTest::newRow("go") << true;
    }
    void missingSource()
    {
        QFETCH(bool, async);
        LogCapture log;
        // The build marker comes first in the index, but says the folder
        // holds its build: it is written only once the rest is in place.
        Copier copier(indexOf({ cached("app:/start.ini", "cd/start", "[main]\nbuild=2\n"),
                                IndexEntry("app:/gone.exe", "zz/gone", ContentFixture::md5("x"), 1, 1, 0) }),
                      "sol", solFolder(), solRunning());
        // The source of start.ini is present and good, so the failure comes from gone.exe alone,
        // whose cache file is never written. Both ways of running have to report the same code.
        QCOMPARE(async ? runAsync(copier) : copier.copyFiles(), 5);
        QVERIFY(log.contains("Source file does not exists:  " + source("zz/gone") + " ( " + m_client + "/gone.exe )"));
        QVERIFY(!QFile::exists(m_client + "/gone.exe"));
        QVERIFY(!QFile::exists(m_client + "/start.ini"));
    }

    void corruptSourceIsDroppedFromTheCache()
    {
        IndexEntry entry = cached("app:/a.exe", "aa/a", "right");
        // "right" and "wrong" are both five bytes long, so the size cannot tell them apart and
        // only the checksum gives the damage away.
        OrvanTest::writeFile(source("aa/a"), "wrong");
        OrvanTest::writeFile(m_client + "/a.exe", "old");
        Copier copier(indexOf({ entry }), "sol", solFolder(), solRunning());
        QCOMPARE(copier.copyFiles(), 5);
        QVERIFY(!QFile::exists(source("aa/a")));
        // The client's own file is left as it was.
        QCOMPARE(OrvanTest::readFile(m_client + "/a.exe"), QByteArray("old"));
        // No half-made copy may stay beside the old file either.
        QCOMPARE(QDir(m_client).entryList(QDir::Files), QStringList{ "a.exe" });
    }

    // A folder of the client that is a link leads out of it: the check
    // finds the client out of line however well the files there match, and
    // the copy puts a real folder in the link's place, leaving what the
    // link led to as it was.
    void linkedFoldersAreNotFollowed_data()
    {
        QTest::addColumn<QString>("linked"); // below the client folder
        QTest::addColumn<QByteArray>("outside"); // the file there
        QTest::newRow("sub-folder, a matching file") << "bin64" << QByteArray("client program");
        QTest::newRow("sub-folder, a user's file") << "bin64" << QByteArray("the user's own");
        QTest::newRow("the client folder") << "" << QByteArray("client program");
    }
    void linkedFoldersAreNotFollowed()
    {
        QFETCH(QString, linked);
        QFETCH(QByteArray, outside);
        const QString elsewhere = QDir::temp().filePath("outside");
        // This folder lies outside the cache, so init() does not clear it. Files left by the row
        // before would upset the count of two at the end.
        QDir(elsewhere).removeRecursively();
        // Where the file lies depends on what is linked. If bin64 is the link, the program sits
        // directly in the outside folder. If the client folder itself is the link, it sits in
        // bin64 below it. Either way the client's path to the program leads to this file.
        const QString file = linked.isEmpty() ? "bin64/orvanclient.exe" : "orvanclient.exe";
        OrvanTest::writeFile(elsewhere + "/" + file, outside);
        OrvanTest::writeFile(elsewhere + "/mine.txt", "mine");
        const QString link = linked.isEmpty() ? m_client : m_client + "/" + linked;
        // Only the parent of the link is made, since QFile::link() fails when the name is already
        // taken.
        QVERIFY(QDir().mkpath(QFileInfo(link).path()));
        QVERIFY(QFile::link(elsewhere, link));
        const auto index = indexOf({ cached("app:/bin64/orvanclient.exe", "ab/client", "client program") });

        Copier check(index, "sol", solFolder(), solRunning());
        // The check runs first and the link must survive it, as the copy below needs it still in
        // place. In the rows with matching content only the link itself can make the check report
        // a difference.
        check.setCheckOnly(true);
        QCOMPARE(runAsync(check), int(Copier::Result::DestinationDiffers));

        Copier copier(index, "sol", solFolder(), solRunning());
        QCOMPARE(copier.copyFiles(), 0);
        // Both tests are needed: isDir() follows links, so it would also be true for the link that
        // should have gone.
        QVERIFY(!QFileInfo(link).isSymLink());
        QVERIFY(QFileInfo(link).isDir());
        QCOMPARE(OrvanTest::readFile(m_client + "/bin64/orvanclient.exe"), QByteArray("client program"));
        QCOMPARE(OrvanTest::readFile(elsewhere + "/" + file), outside);
        QCOMPARE(OrvanTest::readFile(elsewhere + "/mine.txt"), QByteArray("mine"));
        // The two are mine.txt and either the program or its bin64 folder. A third entry would
        // mean that something was written through the link.
        QCOMPARE(QDir(elsewhere).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot).size(), 2);
    }

    // What is no regular file, a FIFO above all, is never waited on: in
    // the client folder it is replaced, in the cache it is dropped as a
    // source that is not the entry's.
    void specialFilesAreNotOpened_data()
    {
        // The first word says which side holds the odd file, and a trailing "link" makes it a
        // symbolic link instead of a FIFO. The body tests the two with startsWith() and
        // endsWith().
        QTest::addColumn<QString>("where");
        QTest::addColumn<bool>("checkOnly");
        QTest::addColumn<int>("result");
        QTest::newRow("FIFO as client file, check") << "client" << true << int(Copier::Result::DestinationDiffers);
        QTest::newRow("FIFO as client file, copy") << "client" << false << 0;
        QTest::newRow("FIFO as cache file") << "cache" << false << int(Copier::Result::SourceMissing);
        QTest::newRow("link as client file, check") << "client link" << true << int(Copier::Result::DestinationDiffers);
        QTest::newRow("link as cache file") << "cache link" << false << int(Copier::Result::SourceMissing);
    }
    void specialFilesAreNotOpened()
    {
        QFETCH(QString, where);
        QFETCH(bool, checkOnly);
        QFETCH(int, result);
        const auto index = indexOf({ cached("app:/bin64/orvanclient.exe", "ab/client", "client program") });
        const QString path = where.startsWith("client") ? m_client + "/bin64/orvanclient.exe" : source("ab/client");
        // cached() has just written a regular file at the cache path, and both mkfifo() and
        // QFile::link() fail on a name in use. For a client path there is nothing to remove yet.
        QFile::remove(path);
        QVERIFY(QDir().mkpath(QFileInfo(path).path()));
        // The target's content is exactly what the entry asks for, so a refusal can only be due to
        // the path being a link.
        const QString target = QDir::temp().filePath("linked-client");
        if (where.endsWith("link")) {
            OrvanTest::writeFile(target, "client program");
            QVERIFY(QFile::link(target, path));
        } else {
            QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        }
        Copier copier(index, "sol", solFolder(), solRunning());
        copier.setCheckOnly(checkOnly);
        // Runs on another thread, so that a blocking open of the FIFO holds up the worker and not
        // the test. The check rows call Copier::needsCopy() on a single item made by hand, the
        // others a whole copyFiles().
        QFuture<int> run = QtConcurrent::run([&] { return checkOnly ? int(Copier::needsCopy(CopyItem{
                "ab/client", source("ab/client"), m_client + "/bin64/orvanclient.exe", ContentFixture::md5("client program"),
                QFileInfo(m_client).path(), "sol/bin64" })) : copier.copyFiles(); });
        if (!QTest::qWaitFor([&] { return run.isFinished(); }, 10000)) {
            // Let the reader go, so that the test can end.
            const int writer = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_NONBLOCK);
            // Opening the FIFO for writing lets a blocked reader go on, and closing it gives the
            // reader its end of file. With O_NONBLOCK the open fails instead of waiting when
            // nobody reads, hence the test for a negative descriptor.
            if (writer >= 0)
                ::close(writer);
            // The worker uses local variables by reference, so it has to end before QFAIL returns
            // from this function.
            run.waitForFinished();
            QFAIL("The copier waited on a FIFO");
        }
        QCOMPARE(run.result(), result);
        const QFileInfo after(path);
        if (where.startsWith("cache")) {
            // exists() follows a link and is false for a dangling one, so isSymLink() is asked too
            // to be sure that the name itself is gone.
            QVERIFY(!after.exists() && !after.isSymLink());
        } else if (!checkOnly) {
            QVERIFY(after.isFile() && !after.isSymLink());
            QCOMPARE(OrvanTest::readFile(path), QByteArray("client program"));
        }
        // Neither replacing nor dropping the link may reach through it to the file behind.
        if (where.endsWith("link"))
            QCOMPARE(OrvanTest::readFile(target), QByteArray("client program"));
    }

    void copyFails()
    {
        // A file where the folder would have to be.
        OrvanTest::writeFile(m_client + "/bin64", "in the way");
        LogCapture log;
        Copier copier(indexOf({ cached("app:/bin64/a.exe", "aa/a", "a") }), "sol", solFolder(), solRunning());
        // The log names the file that failed, while errorString() names its folder. The reason's
        // wording is the system's, so the test only asks that some text follows the last colon.
        QCOMPARE(copier.copyFiles(), 6);
        QVERIFY(log.contains("Couldn't copy file: " + m_client + "/bin64/a.exe"));
        // What the user is told: the folder that could not be written.
        QVERIFY2(copier.errorString().startsWith(QDir::toNativeSeparators(m_client + "/bin64")
                                                 + " could not be written: ")
                         && !copier.errorString().endsWith(": "),
                 qPrintable(copier.errorString()));
    }

    // A copy killed before its rename leaves "<file>.copy-XXXXXX"; the next
    // copy removes such leftovers of its own files, and nothing else.
    void leftoversOfAKilledCopyGo()
    {
        const auto index = indexOf({ cached("app:/bin64/a.exe", "aa/a", "a"), cached("app:/start.ini", "cd/s", "s") });
        OrvanTest::writeFile(m_client + "/bin64/a.exe.copy-Xy12Zq", "half");
        OrvanTest::writeFile(m_client + "/start.ini.copy-a1B2c3", "half");
        // Has the suffix of a leftover, but no entry is called "notes". The backup below is the
        // opposite case: it begins with an entry's name but lacks the suffix. Both must stay.
        OrvanTest::writeFile(m_client + "/notes.copy-a1B2c3", "the player's");
        OrvanTest::writeFile(m_client + "/bin64/a.exe.backup", "the player's");
        Copier copier(index, "sol", solFolder(), solRunning());
        QCOMPARE(runAsync(copier), 0);
        QCOMPARE(QDir(m_client).entryList(QDir::Files), (QStringList{ "notes.copy-a1B2c3", "start.ini" }));
        QCOMPARE(QDir(m_client + "/bin64").entryList(QDir::Files), (QStringList{ "a.exe", "a.exe.backup" }));
    }

    // The debug line says why, so that a full disk is told apart from a
    // folder in the way or a file in use.
    void copyFailsOnAFullDisk_data()
    {
        // Both sizes, 65536 and 10240 bytes, are above the limit of 4096 used below, so both
        // copies must fail. They differ in the moment at which the write error appears.
        QTest::addColumn<int>("size");
        QTest::newRow("fails while writing") << 64 * 1024;
        // Kept in the file's buffer until the file is committed.
        QTest::newRow("fails at the end") << 10 * 1024;
    }
    void copyFailsOnAFullDisk()
    {
        QFETCH(int, size);
        const QSharedPointer<Index> index = indexOf({ cached("app:/big.bin", "bb/big", QByteArray(size, 'x')) });
        LogCapture log;
        int result = 0;
        QString errorString;
        QByteArray reason;
        {
            // The limit holds only inside this block. The results are kept in variables declared
            // outside it, so the comparisons run after it is lifted.
            FullDisk full(m_client, 4096);
            // The error depends on how the limit is made: a mounted full disk gives ENOSPC,
            // otherwise the write fails with EFBIG. The expected text is taken from strerror() to
            // match either.
            reason = strerror(full.mounted() ? ENOSPC : EFBIG);
            Copier copier(index, "sol", solFolder(), solRunning());
            result = copier.copyFiles();
            errorString = copier.errorString();
            // Not a short file taken for a copy.
            QVERIFY(!QFile::exists(m_client + "/big.bin"));
        }
        QCOMPARE(result, 6);
        QVERIFY2(log.contains("Couldn't copy file: " + m_client + "/big.bin: " + QString::fromLocal8Bit(reason)),
                 qPrintable(log.lines().join(QLatin1Char('\n'))));
        QCOMPARE(errorString, QDir::toNativeSeparators(m_client) + " could not be written: " + QString::fromLocal8Bit(reason));
    }

    void runningClientsTouchNothing_data()
    {
        QTest::addColumn<bool>("async");
        QTest::newRow("copyFiles") << false;
        QTest::newRow("go") << true;
    }
    void runningClientsTouchNothing()
    {
        QFETCH(bool, async);
        // A plain copy would replace a.exe and add b.exe, so the old a.exe and the missing b.exe
        // together show that nothing was written.
        const auto index = indexOf({ cached("app:/a.exe", "aa/a", "new"), cached("app:/b.exe", "bb/b", "b") });
        OrvanTest::writeFile(m_client + "/a.exe", "old");
        ServerManager *sol = Settings::instance()->serverManager("sol");
        QProcess sleeper;
        sleeper.start(OrvanTest::binaryPath("tests/src/processfixture"), { "sleep", "20000" });
        QVERIFY(sleeper.waitForStarted());
        // Attaching a real process makes the running check of "sol" answer yes. Declared after
        // sleeper, the pointer is destroyed before it.
        QScopedPointer<AttachedProcess> client(sol->attachProcess(sleeper.processId(), "player"));
        QVERIFY(sol->hasRunningProcesses());

        Copier copier(index, "sol", solFolder(), solRunning());
        QSignalSpy progress(&copier, &Copier::progressUpdate);
        QCOMPARE(async ? runAsync(copier, &progress) : copier.copyFiles(), 4);
        QCOMPARE(OrvanTest::readFile(m_client + "/a.exe"), QByteArray("old"));
        QVERIFY(!QFile::exists(m_client + "/b.exe"));
        // Progress is optional here, but if there is any, the last report has to speak of
        // verifying and not of copying.
        if (async && !progress.isEmpty())
            QCOMPARE(progress.last().at(1).toString(), QStringLiteral("Verifying files"));

        // A Wine copier has no server, so it never only checks.
        Copier wine(indexOf({ cached("app:/bin/wine", "ww/wine", "wine") }), "wine", m_cache + "/wine");
        // The destination is the folder passed in, and no running check is given. This copy
        // succeeds while the client of "sol" still runs, so it has to come before the sleeper is
        // killed.
        QCOMPARE(wine.destinationRoot(), m_cache + "/wine");
        QCOMPARE(wine.copyFiles(), 0);
        QCOMPARE(OrvanTest::readFile(m_cache + "/wine/bin/wine"), QByteArray("wine"));

        sleeper.kill();
        sleeper.waitForFinished();
    }

    void unsafeIndexCopiesNothing_data()
    {
        // Each row fills the second line of an index whose first line is the good entry "app:/ok".
        // In the last row the second line repeats that name with another checksum.
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("cachePath");
        QTest::newRow("app name leaves") << "app:/../../x" << "aa/a";
        QTest::newRow("cache path leaves") << "app:/x" << "../../../secret";
        QTest::newRow("absolute cache path") << "app:/x" << "/etc/hostname";
        // The folder's file could match only one of the two.
        QTest::newRow("name twice, two checksums") << "app:/ok" << "aa/a";
    }
    void unsafeIndexCopiesNothing()
    {
        QFETCH(QString, name);
        QFETCH(QString, cachePath);
        // Unlike the other tests this one goes through the text form and IndexParser, so it covers
        // what a downloaded index would pass through.
        IndexParser parser;
        const QByteArray text = cached("app:/ok", "ok/ok", "ok").toLine() + "\n"
                + IndexEntry(name, cachePath, ContentFixture::md5("a"), 1, 1, 0).toLine() + "\n";
        parser.parse(text.constData(), text.size());
        // Gives "aa/a" a source that matches the checksum of the bad entry, so the refusal cannot
        // be put down to a missing file.
        OrvanTest::writeFile(source("aa/a"), "a");
        LogCapture log;
        Copier copier(parser.index(), "sol", solFolder(), solRunning());
        QCOMPARE(copier.copyFiles(), 6);
        QCOMPARE(ContentFixture::reports(log, "InvalidIndex"), 1);
        // The good entry is left out as well: one bad entry spoils the whole index.
        QVERIFY(!QFile::exists(m_client + "/ok"));
        // "app:/../../x" counted from cache/sol leads two folders up, to x beside the cache. The
        // next line looks one folder up, inside the cache.
        QVERIFY(!QFile::exists(QDir::temp().filePath("x")));
        QVERIFY(!QFile::exists(m_cache + "x"));
    }
};

// The class with Q_OBJECT is defined in this source file, so the generated .moc has to be included
// after it.
ORVAN_TEST_MAIN(TestCopier)
#include "tst_copier.moc"
