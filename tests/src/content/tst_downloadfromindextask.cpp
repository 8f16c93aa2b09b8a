/*
 * Runs DownloadFromIndexTask against a local content server and checks both the files that arrive
 * in the cache and the requests the server saw. publish() puts files and, if asked, their bundle
 * on the server and returns the matching index. A test then places some files with makePresent()
 * or sets faults, runs the task, and compares its error code, allPresent() and the request counts.
 * init() clears the cache, the faults and the recorded requests, while published files stay on the
 * server, so publish() makes new content at each call. The last test uses a separate process,
 * since it has to kill the download.
 */
#include "common/fulldisk.h"
#include "common/orvantest.h"
#include "content/bundlewriter.h"
#include "content/downloadfromindextask.h"
#include "content/downloadqueue.h"
#include "content/index.h"

#include "src/contentfixture.h"
#include "src/downloadfixture.h"
#include "src/logcapture.h"

#include <QDirIterator>
#include <QSignalSpy>

#include <cerrno>
#include <csignal>
#include <cstring>

// Downloads of whole indices: the scan, the bundle decision and path with
// its fall-backs, pause and resume, and a run killed in mid-way.
class TestDownloadFromIndexTask : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    // Takes its root from m_dir and so has to be declared after it: members are built in this
    // order and destroyed in reverse.
    FaultyContentServer m_server{ m_dir.filePath("root") };
    QString m_cache;
    // Its number is appended to each published file, so the files of two publish() calls differ in
    // content, checksum and path even at equal sizes.
    int m_round = 0;
    // The 1001 here, in chunkFolder() and in the bundle version set by publish() belong together.
    // Change one alone and the chunks no longer lie where the tests look for them.
    const QString m_bundle = "orvanonline_1001.txt";

    QString finalPath(const IndexEntry &entry) const { return m_cache + "ResFiles/" + entry.cachePath(); }
    // Begins with a slash, so it serves both as the start of a request path and as a piece to
    // append to the server's root.
    QString chunkFolder() const { return "/bundles/1001/"; }

    // An index of count files published on the server (new content each
    // call), with the bundle of all of them unless bundle is false.
    QSharedPointer<Index> publish(int count, bool bundle = true, int size = 2000)
    {
        auto index = QSharedPointer<Index>::create();
        QVector<QByteArray> contents;
        ++m_round;
        for (int i = 0; i < count; ++i) {
            // Size and letter both depend on i. With size 2000 in round 3, file 0 is 2000 times
            // "a" and then "3". File 26 has the letter "a" again but 2026 of them, so no two files
            // of an index are equal.
            const QByteArray data = QByteArray(size + i, char('a' + i % 26)) + QByteArray::number(m_round);
            const QString md5 = ContentFixture::md5(data);
            // Files are stored by checksum, in a folder named after its first two digits: a
            // checksum "abcd" would give "ab/abcd". The cache path in the entry is the same, so
            // request path and place in the cache follow from it.
            OrvanTest::writeFile(m_server.root() + "/" + md5.left(2) + "/" + md5, data);
            index->entries() << IndexEntry("res:/" + md5, md5.left(2) + "/" + md5, md5, data.size(), 1000, 0);
            contents << data;
        }
        // Without a bundle the name and version stay unset, and the tests that ask for this see
        // single files being fetched.
        if (bundle) {
            index->setBundleName(m_bundle);
            index->setBundleVersion("1001");
            const QString base = m_server.root() + chunkFolder() + m_bundle;
            // The contents go into the stream in the order of the entries. The chunks are written
            // beside the list as "<base>.bundle.1" and so on, and the list that names them follows
            // as "<base>.bundle.chunks".
            const QJsonArray chunks = writeChunks(writeBundleStream(contents), base, 256);
            OrvanTest::writeFile(base + ".bundle.chunks", QJsonDocument(chunks).toJson());
        }
        return index;
    }

    // Takes the content from the server's own copy, so the file has the entry's size and checksum
    // and the scan has no reason to fetch it.
    void makePresent(const IndexEntry &entry) const
    {
        OrvanTest::writeFile(finalPath(entry), OrvanTest::readFile(m_server.root() + "/" + entry.cachePath()));
    }

    // Hashes what is on disk instead of only looking for names, so a short or wrong file counts as
    // not present. "sym:" entries have no file of their own and are passed over.
    bool allPresent(const QSharedPointer<Index> &index) const
    {
        for (const IndexEntry &entry : index->entries()) {
            if (entry.cachePath().startsWith("sym:"))
                continue;
            if (ContentFixture::md5(OrvanTest::readFile(finalPath(entry))) != entry.checksum())
                return false;
        }
        return true;
    }

    // Counts what was asked for outside "/bundles/". The list of chunks and the chunks are left
    // out, which tells single downloads apart from the bundle.
    int fileRequests() const
    {
        int n = 0;
        for (const QString &path : m_server.requestPaths())
            n += path.startsWith("/bundles/") ? 0 : 1;
        return n;
    }
    // The digits at the end keep the list itself out of the count: "x.bundle.12" matches,
    // "x.bundle.chunks" does not.
    int chunkRequests() const { return m_server.requestPaths().filter(QRegularExpression("\\.bundle\\.\\d+$")).size(); }

    // True means that the task ended, not that it succeeded, so callers check errorCode() as well.
    // go() is passed as a function, so that runToEnd() can listen for the signal before the task
    // starts.
    static bool run(DownloadFromIndexTask &task)
    {
        return runToEnd(&task, &Task::finished, [&] { task.go(); });
    }

    // Slows the answer for each file, which gives a test time to cancel or kill a run while
    // downloads are still open.
    void delayAll(const QSharedPointer<Index> &index, int ms) const
    {
        QStringList paths;
        for (const IndexEntry &entry : index->entries())
            paths << "/" + entry.cachePath();
        // Request paths start with a slash and cache paths do not, hence the one added above.
        m_server.delay(paths, ms);
    }

private slots:
    void initTestCase()
    {
        QDir().mkpath(m_server.root());
        QVERIFY(m_server.start());
        ContentFixture::useLoopbackEdition();
        m_cache = QDir::temp().filePath("cache/");
    }

    void init()
    {
        QDir(m_cache).removeRecursively();
        m_server.setFaults({});
        m_server.clearRequests();
    }

    void nothingMissing()
    {
        const QSharedPointer<Index> index = publish(5);
        for (const IndexEntry &entry : index->entries())
            makePresent(entry);
        LogCapture log;
        DownloadFromIndexTask task("present", index, m_server.base(), m_cache, 2);
        QVERIFY(run(task));
        QCOMPARE(task.errorCode(), 0);
        QVERIFY(log.contains("present has no files to download"));
        // The index has a bundle, but with every file in place not even its list of chunks is
        // asked for.
        QVERIFY(m_server.requests().isEmpty());
    }

    void nullIndex()
    {
        LogCapture log;
        DownloadFromIndexTask task("none", QSharedPointer<Index>(), m_server.base(), m_cache, 2);
        // The two texts come from different places: this property appears in the report of the
        // invalid index, and the first constructor argument in the line about having no files.
        task.setProperty("name", "Downloader for sol");
        QVERIFY(run(task));
        // A missing index is reported once but treated like an empty one, so the task still ends
        // with code 0.
        QCOMPARE(task.errorCode(), 0);
        QCOMPARE(ContentFixture::reports(log, "InvalidIndex"), 1);
        QVERIFY(log.contains("Invalid index for Downloader for sol"));
        QVERIFY(log.contains("none has no files to download"));
    }

    // "sym:" entries are neither counted nor fetched; a file present under
    // another letter case is still missing.
    void scan()
    {
        QSharedPointer<Index> index = publish(4, false);
        index->entries() << IndexEntry("app:/link", "sym:app:/target", "x", 1, 1, 0);
        // Keeps the folder and its slash, three characters, and turns the rest to upper case:
        // "ab/cdef" becomes "ab/CDEF".
        const QString upper = m_cache + "ResFiles/" + index->entries().at(0).cachePath().left(3)
                + index->entries().at(0).cachePath().mid(3).toUpper();
        OrvanTest::writeFile(upper, "other case");
        makePresent(index->entries().at(1));
        // Under its name, but not of its size: a write that was cut short.
        OrvanTest::writeFile(finalPath(index->entries().at(3)), "");
        LogCapture log;
        DownloadFromIndexTask task("scan", index, m_server.base(), m_cache, 2);
        task.setProperty("name", "scan");
        QVERIFY(run(task));
        QCOMPARE(task.errorCode(), 0);
        // Five is the number of entries, four files and the link. Three are then fetched: entry 0,
        // present only in upper case, entry 2, which is absent, and entry 3, which is empty. Entry
        // 1 is in place.
        QVERIFY(log.contains("scan addMissingFilesToQueue checking 5 files"));
        QVERIFY(log.contains("scan has 3 files to download"));
        QCOMPARE(fileRequests(), 3);
        QVERIFY(allPresent(index));
    }

    void bundleDecision_data()
    {
        // With 1 of 20 files present 19 are missing, which is 95 %. With 1 of 10 present 9 are
        // missing, which is 90 % and not yet enough for the bundle.
        QTest::addColumn<int>("files");
        QTest::addColumn<int>("present");
        QTest::addColumn<bool>("bundle");
        QTest::newRow("95 % missing: bundle") << 20 << 1 << true;
        QTest::newRow("90 % missing: single files") << 10 << 1 << false;
    }

    void bundleDecision()
    {
        QFETCH(int, files);
        QFETCH(int, present);
        QFETCH(bool, bundle);
        const QSharedPointer<Index> index = publish(files);
        for (int i = 0; i < present; ++i)
            makePresent(index->entries().at(i));
        LogCapture log;
        DownloadFromIndexTask task("decision", index, m_server.base(), m_cache, 2);
        QSignalSpy progress(&task, &DownloadFromIndexTask::progressUpdate);
        QVERIFY(run(task));
        QCOMPARE(task.errorCode(), 0);
        QVERIFY(allPresent(index));
        QCOMPARE(log.contains("Downloading bundle for \"" + m_bundle + "\""), bundle);
        if (!bundle) {
            // One request for each missing file: the one already present is not fetched again.
            QCOMPARE(fileRequests(), files - present);
            QCOMPARE(chunkRequests(), 0);
            return;
        }
        QCOMPARE(fileRequests(), 0);
        // More than one request shows that the bundle really was cut up, so that joining the
        // chunks is tested too.
        QVERIFY(chunkRequests() > 1);
        QCOMPARE(m_server.requestCount(chunkFolder() + m_bundle + ".bundle.chunks"), 1);
        // The chunks are gone once unpacked.
        QVERIFY(QDir(m_cache + "ResFiles/bundles/1001").entryList(QDir::Files).isEmpty());
        // Download in the first half, unpacking in the second.
        bool unpacking = false;
        // Once a value above 0.5 is seen, no later one may fall below 0.5. The series 0.3, 0.5,
        // 0.7, 1 passes, while 0.7 followed by 0.4 fails. Exactly 0.5 is allowed on either side.
        for (const QList<QVariant> &report : progress) {
            const float value = report.at(0).toFloat();
            QVERIFY(value >= 0 && value <= 1);
            if (value > 0.5f)
                unpacking = true;
            else if (unpacking)
                QVERIFY2(value >= 0.5f, "download progress after unpacking began");
        }
        QVERIFY(unpacking);
        QCOMPARE(progress.last().at(0).toFloat(), 1.0f);
    }

    // A folder of the chunks that is a link to a player's folder is made a
    // real folder of the cache: no chunk is written into the player's.
    void chunksStayBelowTheCache_data()
    {
        QTest::addColumn<QString>("linked");
        QTest::newRow("bundles") << "bundles";
        QTest::newRow("the version's folder") << "bundles/1001";
    }
    void chunksStayBelowTheCache()
    {
        QFETCH(QString, linked);
        const QString player = m_dir.filePath("player");
        // Lies in m_dir, which init() does not empty, so what an earlier row left has to go first.
        QDir(player).removeRecursively();
        OrvanTest::writeFile(player + "/letter.txt", "the player's own");
        // Makes only the folder above the link, as the link's own name must be free for
        // QFile::link().
        QVERIFY(QDir().mkpath(QFileInfo(m_cache + "ResFiles/" + linked).path()));
        QVERIFY(QFile::link(player, m_cache + "ResFiles/" + linked));
        // None of the 20 files is in the cache, so the bundle is chosen and the chunks have to be
        // written where the link stands.
        const QSharedPointer<Index> index = publish(20);
        LogCapture log;
        DownloadFromIndexTask task("linked chunks", index, m_server.base(), m_cache, 2);
        QVERIFY(run(task));
        QCOMPARE(task.errorCode(), 0);
        QVERIFY(log.contains("Downloading bundle for \"" + m_bundle + "\""));
        QVERIFY(allPresent(index));
        QVERIFY(!QFileInfo(m_cache + "ResFiles/" + linked).isSymLink());
        // Hidden entries are listed too, so a temporary file with a leading dot would also be
        // noticed in the player's folder.
        QCOMPARE(QDir(player).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                 QStringList{ "letter.txt" });
    }

    // Whatever goes wrong with the bundle, one rescan fetches single files
    // and the task still succeeds.
    void bundleFallBack_data()
    {
        // The first column picks the damage done below, the second the log line that has to appear
        // exactly once because of it.
        QTest::addColumn<QString>("what");
        QTest::addColumn<QString>("warning");
        QTest::newRow("no bundle information") << "info 404" << "Couldn't get bundle info for";
        QTest::newRow("not a list") << "info object" << "Bundle info invalid for";
        QTest::newRow("chunk name leaves the folder") << "info unsafe" << "Bundle info invalid for";
        QTest::newRow("chunk missing") << "chunk 404" << "Bundle download failed, rescanning missing files";
        QTest::newRow("chunk always corrupt") << "chunk wrong" << "Bundle download failed, rescanning missing files";
    }

    void bundleFallBack()
    {
        QFETCH(QString, what);
        QFETCH(QString, warning);
        const QSharedPointer<Index> index = publish(12);
        // The "info" rows change this file on the server's disk, whereas the "chunk" rows leave
        // the files alone and set a fault on the request path in the next line.
        const QString info = m_server.root() + chunkFolder() + m_bundle + ".bundle.chunks";
        const QString firstChunk = chunkFolder() + m_bundle + ".bundle.1";
        if (what == "info 404") {
            QFile::remove(info);
        } else if (what == "info object") {
            OrvanTest::writeFile(info, "{\"name\": \"x\"}");
        } else if (what == "info unsafe") {
            // Only the first name is changed and the other chunks stay good, so the row shows that
            // one bad name makes the whole list invalid.
            QJsonArray chunks = QJsonDocument::fromJson(OrvanTest::readFile(info)).array();
            QJsonObject first = chunks.at(0).toObject();
            first.insert("name", "../../../../ab/evil");
            chunks.replace(0, first);
            OrvanTest::writeFile(info, QJsonDocument(chunks).toJson());
        } else if (what == "chunk 404") {
            m_server.setFaults({ { firstChunk, QJsonObject{ { "mode", "status" }, { "code", 404 } } } });
        } else {
            m_server.setFaults({ { firstChunk, QJsonObject{ { "mode", "wrong" } } } });
        }
        LogCapture log;
        DownloadFromIndexTask task("fallback", index, m_server.base(), m_cache, 2);
        QVERIFY(run(task));
        QCOMPARE(log.count(warning), 1);
        QCOMPARE(task.errorCode(), 0);
        QVERIFY(allPresent(index));
        // Twelve files and twelve requests: nothing is taken from the damaged bundle, and no file
        // is fetched twice.
        QCOMPARE(fileRequests(), 12);
        QVERIFY(!QFileInfo::exists(m_cache + "ab/evil"));
        QVERIFY(!QFileInfo::exists(m_cache + "ResFiles/ab/evil"));
    }

    // The disk refuses a file of the bundle: the task fails with the file
    // and the reason, fetches no single files instead, and leaves nothing
    // short under a real name, nor the chunks.
    void unpackOnAFullDisk()
    {
        // Both files are larger than 64 KiB, far above the limit of 4096 bytes set below, so
        // unpacking the first one is certain to fail.
        const QSharedPointer<Index> index = publish(2, true, 64 * 1024);
        const IndexEntry big = index->entries().first();
        const QString folder = m_cache + "ResFiles/" + big.cachePath().left(2);
        LogCapture log;
        // Has to be in place before the task runs and stay until the folder has been looked at, so
        // it lives to the end of the test.
        FullDisk full(folder, 4096);
        // A mounted full disk fails with ENOSPC, the other way of limiting with EFBIG. The
        // expected reason is built the same way, and errorString() has to end with it.
        const QString reason = QString::fromLocal8Bit(strerror(full.mounted() ? ENOSPC : EFBIG));
        DownloadFromIndexTask task("full", index, m_server.base(), m_cache, 3);
        // The task still emits finished after the failure. The failure itself shows in the error
        // code and text.
        QVERIFY(run(task));
        QCOMPARE(task.errorCode(), 3);
        QVERIFY2(task.errorString().contains(big.cachePath()) && task.errorString().endsWith(reason),
                 qPrintable(task.errorString()));
        QCOMPARE(ContentFixture::reports(log, "WriteFailed"), 1);
        QCOMPARE(QDir(folder).entryList(QDir::Files), QStringList{});
        // Single files would meet the same full disk, so this error must not lead to the rescan
        // that bundleFallBack() expects for a bad bundle.
        QCOMPARE(fileRequests(), 0);
        QVERIFY(QDir(m_cache + "ResFiles/bundles/1001").entryList(QDir::Files).isEmpty());
    }

    // What a run that ended early left below ResFiles: temporary files and
    // bundle chunks go, the cache's files stay, and nothing behind a link
    // is touched.
    void staleTemporaryFilesRemoved()
    {
        const QString resFiles = m_cache + "ResFiles/";
        const QString outside = m_dir.filePath("outside/");
        OrvanTest::writeFile(resFiles + "ab/abcd", "file");
        // Has a finished file of the same name beside it, which shows that only the ".tmp" ending
        // decides. The next line has a longer ending that must go as well.
        OrvanTest::writeFile(resFiles + "ab/abcd.tmp", "half");
        OrvanTest::writeFile(resFiles + "cd/cdef.new.tmp", "half");
        OrvanTest::writeFile(resFiles + "bundles/1001/orvanonline_1001.txt.bundle.1", "chunk");
        OrvanTest::writeFile(outside + "keep.tmp", "not ours");
        // The link has a two-character name like the real folders of the cache, so only its being
        // a link can keep the clean-up out of it.
        QVERIFY(QFile::link(outside, resFiles + "ef"));
        DownloadFromIndexTask::removeStaleTemporaryFiles(resFiles);
        QVERIFY(QFileInfo::exists(resFiles + "ab/abcd"));
        QVERIFY(!QFileInfo::exists(resFiles + "ab/abcd.tmp"));
        QVERIFY(!QFileInfo::exists(resFiles + "cd/cdef.new.tmp"));
        // The bundles folder goes as a whole, not just the chunk in it.
        QVERIFY(!QFileInfo::exists(resFiles + "bundles"));
        QVERIFY(QFileInfo::exists(outside + "keep.tmp"));
    }

    void unsafeChunkNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("safe");
        QTest::newRow("chunk") << "orvanonline_1001.txt.bundle.1" << true;
        QTest::newRow("parent") << ".." << false;
        // Not a way out of the folder in itself, but two dots in a row are refused wherever they
        // stand in the name.
        QTest::newRow("dots inside") << "a..b" << false;
        QTest::newRow("slash") << "a/b" << false;
        QTest::newRow("backslash") << "a\\b" << false;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("space") << "a b" << false;
    }

    void unsafeChunkNames()
    {
        QFETCH(QString, name);
        QFETCH(bool, safe);
        QCOMPARE(DownloadFromIndexTask::isSafeChunkName(name), safe);
    }

    void pauseAndResume()
    {
        const QSharedPointer<Index> index = publish(6, false);
        LogCapture log;
        DownloadFromIndexTask task("paused", index, m_server.base(), m_cache, 2);
        task.setProperty("name", "Downloader for sol");
        QSignalSpy finished(&task, &Task::finished);
        task.go();
        // The scan's end comes through the event loop: it still runs here.
        task.resume();
        // A resume() during the scan only leads to this log line. The scan's result has not been
        // handled yet, since the event loop has not run since go().
        QVERIFY(log.contains("Downloader for sol still scanning for files"));
        // Pausing here, before the scan's end is handled, means the task learns what is missing
        // while it is paused. The wait below lets that happen, and still no request may go out.
        task.pause();
        QTest::qWait(500);
        QCOMPARE(finished.size(), 0);
        QVERIFY(m_server.requests().isEmpty());
        // Only this resume() starts the downloads, so everything the task fetches comes after it.
        task.resume();
        QVERIFY(finished.wait(20000));
        QCOMPARE(task.errorCode(), 0);
        QVERIFY(allPresent(index));
        QVERIFY(task.bytesDownloaded() > 0);
    }

    void cancel()
    {
        const QSharedPointer<Index> index = publish(30, false);
        // With 200 ms for each answer, most of the 30 files are still waiting when cancel() is
        // called.
        delayAll(index, 200);
        DownloadFromIndexTask task("cancelled", index, m_server.base(), m_cache, 2);
        QSignalSpy finished(&task, &Task::finished);
        task.go();
        // Waits until a download is really open, so that cancel() meets running requests and not
        // an idle queue.
        QTRY_VERIFY_WITH_TIMEOUT(task.queue()->inFlight() > 0, 10000);
        task.cancel();
        // A cancelled task still has to emit finished, or whoever waits for it would wait for
        // good.
        QVERIFY(finished.wait(20000));
        QVERIFY(m_server.requests().size() <= 10);
    }

    // A run killed in mid-way leaves temporary files behind; the next run
    // over the same cache fetches only what is missing and leaves every
    // file whole.
    void killedRunResumes()
    {
        const QSharedPointer<Index> index = publish(40, false);
        const QString indexFile = m_dir.filePath("harness-index.txt");
        // The harness is a process of its own and cannot share the index object, so it gets the
        // index as text.
        OrvanTest::writeFile(indexFile, index->toText());
        delayAll(index, 150);

        // SIGKILL cannot be caught and ends the whole process, so the download has to run outside
        // the test program.
        const QString harness = QCoreApplication::applicationDirPath() + "/downloadharness";
        const QStringList arguments{ m_server.base(), m_cache, indexFile };
        QProcess first;
        first.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        first.setStandardOutputFile(QProcess::nullDevice());
        first.start(harness, arguments);
        QVERIFY(first.waitForStarted());
        // Fifteen of forty requests are enough to have some files done and others open, given the
        // delay of 150 ms for each.
        QTRY_VERIFY_WITH_TIMEOUT(m_server.requests().size() >= 15, 20000);
        ::kill(pid_t(first.processId()), SIGKILL);
        // The kill takes effect in its own time. Waiting for the end makes sure that nothing is
        // still being written when the cache is looked at.
        QVERIFY(first.waitForFinished());

        QStringList complete;
        for (const IndexEntry &entry : index->entries()) {
            if (QFileInfo::exists(finalPath(entry))) {
                // A file under its real name must be whole even after a kill, since unfinished
                // data belongs under a temporary name.
                QCOMPARE(ContentFixture::md5(OrvanTest::readFile(finalPath(entry))), entry.checksum());
                complete << "/" + entry.cachePath();
            }
        }
        // Guards the test itself: if the first run had fetched all 40 files, nothing would be left
        // for the second to resume.
        QVERIFY(complete.size() < 40);
        // Forgets the requests of the first run, so that the counts below belong to the second
        // alone. The next line lifts the delay.
        m_server.clearRequests();
        m_server.setFaults({});

        QProcess second;
        second.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        second.setStandardOutputFile(QProcess::nullDevice());
        second.start(harness, arguments);
        QVERIFY(second.waitForFinished(60000));
        // Asked before exitCode(), whose value means nothing after a crash.
        QCOMPARE(second.exitStatus(), QProcess::NormalExit);
        QCOMPARE(second.exitCode(), 0);
        QVERIFY(allPresent(index));
        for (const QString &path : complete)
            QCOMPARE(m_server.requestCount(path), 0);
        // If 12 files were complete, exactly 28 requests are allowed. Together with the loop above
        // this shows that each missing file is fetched once.
        QCOMPARE(m_server.requests().size(), 40 - complete.size());
        // The temporary files of the killed run went at the start.
        QDirIterator files(m_cache + "ResFiles", { "*.tmp" }, QDir::Files, QDirIterator::Subdirectories);
        QVERIFY2(!files.hasNext(), qPrintable(files.hasNext() ? files.next() : QString()));
    }
};

ORVAN_TEST_MAIN(TestDownloadFromIndexTask)
#include "tst_downloadfromindextask.moc"
