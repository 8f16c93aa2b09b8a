/*
 * Runs DownloadQueue objects against a local HTTP server that can be told to delay, corrupt, stall
 * or refuse chosen paths, and checks the outcome from four sides: queue status, files in the
 * cache, requests the server counted, and logged lines or queued events. A typical test publishes
 * files with fresh content, sets faults by server path, adds the entries to a queue, runs it until
 * finished and compares. The server, the cache folder, the round counter and the event logger are
 * shared between tests, so init() wipes faults, requests and events, while unique file content
 * keeps the cached files apart. initTestCase() has to start the server before the settings and the
 * patch index can be set up.
 */
#include "common/orvantest.h"
#include "content/downloadqueue.h"
#include "content/patchmanager.h"
#include "content/patchwriter.h"

#include "src/contentfixture.h"
#include "src/downloadfixture.h"
#include "src/logcapture.h"

#include "orvan_launcher/launcher.pb.h"

#include <QNetworkAccessManager>
#include <QSignalSpy>

using FileUpdateFailed = orvan_launcher::FileUpdateFailed;

// The queue against the loopback content server: how many requests fly,
// retries of corrupt and failed files, patches, signed addresses, a full
// disk, pause and the end.
class TestDownloadQueue : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    // Built from m_dir, so it must stay declared after it: members are initialised in order of
    // declaration.
    FaultyContentServer m_server{ m_dir.filePath("root") };
    QString m_cache;
    // Raised by publish() and by patches(); it goes into the file content and so into the checksum
    // and the cache path.
    int m_round = 0;

    QString base() const { return m_server.base(); }
    QString finalPath(const IndexEntry &entry, const QString &cache = QString()) const
    {
        // An empty cache argument means the shared m_cache. Tests that break or fill a disk pass a
        // folder of their own, so the shared cache stays usable for the others.
        return (cache.isEmpty() ? m_cache : cache) + "/ResFiles/" + entry.cachePath();
    }

    // count files published on the server, each of size bytes; new names
    // for every call, so that no test finds another's files in the cache.
    QVector<IndexEntry> publish(int count, int size = 3000)
    {
        QVector<IndexEntry> entries;
        ++m_round;
        for (int i = 0; i < count; ++i) {
            // The letter repeats after 26 files, so it is the number appended next that makes the
            // content unique. In round 2, file 27 is a run of 'b' followed by "2027". Rounds
            // cannot collide as long as one call publishes no more than 1000 files.
            QByteArray data(size, char('a' + i % 26));
            data += QByteArray::number(m_round * 1000 + i);
            const QString md5 = ContentFixture::md5(data);
            const QString cachePath = md5.left(2) + "/" + md5;
            OrvanTest::writeFile(m_server.root() + "/" + cachePath, data);
            // The sizes come from the finished data, not from the size argument: 3000 bytes plus
            // the suffix "2027" give 3004. The size tests in bodies() compare against this value.
            entries << IndexEntry("res:/" + md5, cachePath, md5, data.size(), data.size(), 0);
        }
        return entries;
    }

    // The path as the server sees it, with the leading slash. Faults, delays and request counts
    // are keyed by it.
    static QString path(const IndexEntry &entry) { return "/" + entry.cachePath(); }

    // Holds back the replies for these files, so that a test can look at the queue while its
    // requests are still in flight.
    void delayAll(const QVector<IndexEntry> &files, int ms) const
    {
        QStringList paths;
        for (const IndexEntry &entry : files)
            paths << path(entry);
        m_server.delay(paths, ms);
    }

    bool hasRightContent(const IndexEntry &entry, const QString &cache = QString()) const
    {
        // Compares the checksum of what is on disk, so a leftover with the right name but other
        // bytes does not count.
        return ContentFixture::md5(OrvanTest::readFile(finalPath(entry, cache))) == entry.checksum();
    }

    static bool run(DownloadQueue &queue, int timeout = 30000)
    {
        // True says only that the queue ended, not that it succeeded: runs that end with status 2
        // or 3 return true as well. Callers have to check status() themselves.
        return runToEnd(&queue, &DownloadQueue::finished, [&] { queue.startDownload(); }, timeout);
    }

private slots:
    void initTestCase()
    {
        QDir().mkpath(m_server.root());
        QVERIFY(m_server.start());
        // The port is known only once the server runs, hence the order. Naming the loopback server
        // as the signed host makes the queue sign addresses that this server can answer. The short
        // time-outs let the stalled and trickling bodies fail within about a second per attempt.
        ContentFixture::useLoopbackEdition({ { "downloadTransferTimeoutMs", 500 },
                                             { "downloadMinimumSpeedWindowMs", 1000 },
                                             { "signedCdnHost", QStringLiteral("127.0.0.1:%1").arg(m_server.port()) },
                                             { "signedCdnSecret", "abcdefghijklmnopqrstuvwxyz0" } });
        // The trailing slash matters, as the index file's name is appended to it directly.
        m_cache = QDir::temp().filePath("cache/");
        // The installed build the patches start from.
        OrvanTest::writeFile(m_cache + "index_sol.txt", "app:/p.exe,pa/oldbase,h,1,1,0\n");
        // The index written above must exist before setBaseIndex() runs. It lists app:/p.exe at
        // pa/oldbase, which is the base that patches() relies on.
        ContentFixture::loadServers(m_cache);
        PatchManager::instance()->setBaseIndex();
    }

    void init()
    {
        // Qt Test calls init() before each test function and each data row, so request counts and
        // events start from nothing every time.
        m_server.setFaults({});
        m_server.clearRequests();
        // Taken only to be dropped: events left by an earlier test would spoil the counts in
        // corrupt() and fullDisk().
        EventLogger::instance()->takeQueuedEvents();
    }

    // Ten requests fly at most; the eleventh waits for the first reply.
    void tenInFlight()
    {
        const QVector<IndexEntry> files = publish(25);
        // Long enough that no reply can end before the counts right after startDownload() are
        // compared.
        delayAll(files, 300);
        DownloadQueue queue("tenInFlight", base(), m_cache, 2);
        for (const IndexEntry &entry : files)
            queue.addFile(entry);
        QSignalSpy finished(&queue, &DownloadQueue::finished);
        // The manager tells of each reply's end before the queue handles it.
        QVector<QPair<int, int>> atReplyEnd; // pending, in flight
        // Having the queue as context object ends the connection with it. The lambda refers to
        // local variables, so it must not be called once this test is over.
        connect(DownloadQueue::manager(), &QNetworkAccessManager::finished, &queue,
                [&] { atReplyEnd.append({ queue.pendingCount(), queue.inFlight() }); });
        LogCapture log;
        queue.startDownload();
        // startDownload() sends its requests before it returns: of 25 files 10 fly and 15 wait,
        // without the event loop having run.
        QCOMPARE(queue.inFlight(), 10);
        QCOMPARE(queue.pendingCount(), 15);
        QVERIFY(finished.wait(30000));
        QCOMPARE(atReplyEnd.size(), 25);
        // The snapshot precedes the queue's own handling, so the reply that just ended still
        // counts as in flight and no waiting file has taken its place yet.
        QCOMPARE(atReplyEnd.first(), qMakePair(15, 10));
        for (const auto &snapshot : atReplyEnd)
            QVERIFY(snapshot.second <= 10);
        QCOMPARE(queue.status(), 0);
        for (const IndexEntry &entry : files)
            QVERIFY(hasRightContent(entry));
        QVERIFY(log.contains("tenInFlight has 25 files to download"));
        QVERIFY(log.contains("Downloaded 25 files ("));
        QCOMPARE(m_server.requests().size(), 25);
        // The server sees no more than Qt's connections per host.
        qInfo() << "server answered at most" << m_server.peakInFlight() << "requests at once";
        QVERIFY(m_server.peakInFlight() <= 10);
    }

    void corrupt_data()
    {
        // A negative value leaves out the fault's count, so the body is wrong every time. Two
        // wrong bodies and a right one make 3 requests; a body that stays wrong gets the first
        // attempt and three retries, which makes 4.
        QTest::addColumn<int>("wrongTimes");
        QTest::addColumn<int>("requests");
        QTest::addColumn<int>("status");
        QTest::newRow("wrong twice, then right") << 2 << 3 << 0;
        QTest::newRow("always wrong") << -1 << 4 << 2;
    }

    void corrupt()
    {
        QFETCH(int, wrongTimes);
        QFETCH(int, requests);
        QFETCH(int, status);
        const QVector<IndexEntry> files = publish(4);
        QJsonObject fault{ { "mode", "wrong" } };
        if (wrongTimes >= 0)
            fault.insert("count", wrongTimes);
        m_server.setFaults({ { path(files.first()), fault } });
        DownloadQueue queue("corrupt", base(), m_cache, 3);
        for (const IndexEntry &entry : files)
            queue.addFile(entry);
        LogCapture log;
        QVERIFY(run(queue));

        QCOMPARE(queue.status(), status);
        QCOMPARE(m_server.requestCount(path(files.first())), requests);
        // One log line per wrong body: min(3, 2) = 2 in the first row, min(4, 4) = 4 in the
        // second.
        QCOMPARE(log.count("Corrupt download:"), qMin(requests, wrongTimes < 0 ? requests : wrongTimes));
        QCOMPARE(hasRightContent(files.first()), status == 0);
        QCOMPARE(QFileInfo::exists(finalPath(files.first())), status == 0);
        // The other three arrive even when the queue ends with status 2. Four files fit into the
        // ten requests, so none is still waiting when the first one fails for good.
        for (int i = 1; i < files.size(); ++i)
            QVERIFY(hasRightContent(files.at(i)));

        const QList<FileUpdateFailed> events = ContentFixture::takeEvents<FileUpdateFailed>();
        QCOMPARE(events.size(), status == 0 ? wrongTimes : requests);
        // Only a fourth failure is final. With 4 events, indexes 0 to 2 say rescheduled and index
        // 3 does not; with 2 events both do. The download type is the 3 given to the queue's
        // constructor.
        for (int i = 0; i < events.size(); ++i) {
            QCOMPARE(events.at(i).error_code(), 2u);
            QCOMPARE(events.at(i).rescheduled(), i < 3);
            QCOMPARE(int(events.at(i).download_type()), 3);
            QVERIFY(QString::fromStdString(events.at(i).url()).endsWith(files.first().cachePath()));
        }
    }

    void networkFailure_data()
    {
        // The error codes are those of QNetworkReply: 203 for content not found, 201 for access
        // denied, 5 for a cancelled operation. A refusal by status 403 or 404 is final at once,
        // whereas a stalled reply is retried ten times, hence 11 requests.
        QTest::addColumn<QJsonObject>("fault");
        QTest::addColumn<int>("requests");
        QTest::addColumn<QString>("report");
        QTest::newRow("404: no retry") << QJsonObject{ { "mode", "status" }, { "code", 404 } } << 1
                                       << "after 0 retries with error code 203";
        // The status decides, not a body longer than the file.
        QTest::newRow("404 with a long body: no retry")
                << QJsonObject{ { "mode", "status" }, { "code", 404 }, { "bodySize", 100000 } } << 1
                << "after 0 retries with error code 203";
        QTest::newRow("403: no retry") << QJsonObject{ { "mode", "status" }, { "code", 403 } } << 1
                                       << "after 0 retries with error code 201";
        QTest::newRow("stalled: ten retries") << QJsonObject{ { "mode", "hold" } } << 11
                                              << "after 10 retries with error code 5";
    }

    void networkFailure()
    {
        QFETCH(QJsonObject, fault);
        QFETCH(int, requests);
        QFETCH(QString, report);
        const QVector<IndexEntry> files = publish(1);
        m_server.setFaults({ { path(files.first()), fault } });
        // A base behind a password: it goes with the requests only.
        QUrl protectedBase(base());
        protectedBase.setUserInfo("alice:s3cretPW");
        DownloadQueue queue("failure", protectedBase.toString(), m_cache, 2);
        queue.addFile(files.first());
        LogCapture log;
        // The stalled row needs the longer limit: 11 attempts that each wait out 500 ms of silence
        // take 5.5 seconds at the least.
        QVERIFY(run(queue, 60000));
        QCOMPARE(queue.status(), 2);
        QCOMPARE(m_server.requestCount(path(files.first())), requests);
        // Reported once for the file, when it is given up, not once per attempt.
        QCOMPARE(ContentFixture::reports(log, "DownloadFailed"), 1);
        QVERIFY(log.contains(report));
        QVERIFY(!QFileInfo::exists(finalPath(files.first())));
        // The first attempt was signed; what is logged and reported names
        // the file's plain address only.
        if (fault.value("mode") == "status")
            QVERIFY(log.contains("Error transferring " + base() + files.first().cachePath() + " - server replied"));
        // Joined into one text, so that a single search covers every logged line for the signature
        // and the credentials.
        const QString logged = log.lines().join('\n');
        QVERIFY(!logged.contains("key1="));
        QVERIFY(!logged.contains("alice"));
        QVERIFY(!logged.contains("s3cretPW"));
    }

    // Bodies the server gets wrong: a whole file's body never grows beyond
    // the index's size, and a body refused (larger, or not the file at
    // all) is fetched again as a corrupt one is. A trickle fails the
    // minimum speed and is retried.
    void bodies_data()
    {
        QTest::addColumn<QJsonObject>("fault");
        QTest::addColumn<int>("requests");
        QTest::addColumn<int>("status");
        // The gzip body must be unpacked before it is checked, and that costs no extra request.
        // The bomb and the endless body use up the first attempt and three retries, like a corrupt
        // file.
        QTest::newRow("gzip") << QJsonObject{ { "mode", "gzip" } } << 1 << 0;
        QTest::newRow("redirected") << QJsonObject{ { "mode", "redirect" } } << 1 << 0;
        QTest::newRow("gzip bomb") << QJsonObject{ { "mode", "gzipbomb" } } << 4 << 2;
        QTest::newRow("endless") << QJsonObject{ { "mode", "endless" } } << 4 << 2;
        // A byte every 100 ms never trips the silence time-out of 500 ms.
        QTest::newRow("trickle once") << QJsonObject{ { "mode", "trickle" }, { "ms", 100 }, { "count", 1 } }
                                      << 2 << 0;
    }

    void bodies()
    {
        QFETCH(QJsonObject, fault);
        QFETCH(int, requests);
        QFETCH(int, status);
        const QVector<IndexEntry> files = publish(2);
        const IndexEntry &entry = files.first();
        // The target lies under /copy, a path of its own, so the request count for the original
        // path stays at 1 although the redirect is followed.
        if (fault.value("mode") == "redirect") {
            OrvanTest::writeFile(m_server.root() + "/copy" + path(entry),
                                 OrvanTest::readFile(m_server.root() + path(entry)));
            fault.insert("to", "/copy" + path(entry));
        }
        m_server.setFaults({ { path(entry), fault } });
        DownloadQueue queue("bodies", base(), m_cache, 2);
        for (const IndexEntry &e : files)
            queue.addFile(e);
        LogCapture log;
        QVERIFY(run(queue));

        QCOMPARE(queue.status(), status);
        QCOMPARE(m_server.requestCount(path(entry)), requests);
        QCOMPARE(hasRightContent(entry), status == 0);
        QCOMPARE(QFileInfo::exists(finalPath(entry)), status == 0);
        // The neighbour in the same queue must not suffer from the faulty file. In the check after
        // it, QFileInfo gives size 0 for a file that does not exist, so it also holds when the
        // temporary file has been removed.
        QVERIFY(hasRightContent(files.at(1)));
        // What was stored of a refused body.
        QVERIFY(QFileInfo(finalPath(entry) + ".tmp").size() <= entry.size());
        if (fault.value("mode") == "trickle")
            QVERIFY(log.contains("bytes a second arrived over"));
    }

    // A file that cannot be fetched stops the queue: nothing new is asked
    // for, what flies is aborted.
    void failedFileStopsQueue()
    {
        // Three times what may fly at once, so files are still waiting when the 404 arrives. The
        // exact number of requests depends on which replies come first; the test therefore asks
        // only for fewer than 30.
        const QVector<IndexEntry> files = publish(30);
        m_server.setFaults({ { path(files.first()), QJsonObject{ { "mode", "status" }, { "code", 404 } } } });
        DownloadQueue queue("stops", base(), m_cache, 2);
        for (const IndexEntry &entry : files)
            queue.addFile(entry);
        QVERIFY(run(queue));
        QCOMPARE(queue.status(), 2);
        QVERIFY(m_server.requests().size() < 30);
    }

    // A temporary file that cannot be made stops the queue with 3, with the
    // saver's reports, whether the saver finds out at once or later.
    void unwritableCacheStopsQueue_data()
    {
        QTest::addColumn<QString>("blocked");
        QTest::addColumn<QStringList>("reports");
        QTest::newRow("a file where the folder must be")
                << "folder" << QStringList{ "CreateDirectoryFailed", "CreateDirectoriesFailed" };
        QTest::newRow("a folder where the temp file must be") << "file" << QStringList{ "TempFileOpenFailed" };
    }

    void unwritableCacheStopsQueue()
    {
        QFETCH(QString, blocked);
        QFETCH(QStringList, reports);
        const QVector<IndexEntry> files = publish(30);
        const QString cache = QDir::temp().filePath("blocked/");
        // Both rows use the same folder, so an obstacle left by the other row has to go first.
        QDir(cache).removeRecursively();
        const IndexEntry &first = files.first();
        // Either obstacle is an entry of the wrong kind, not a missing permission, so it also
        // stops a process running as root. A plain file named ResFiles keeps the folders below it
        // from being made; a folder named like the temporary file keeps that file from being
        // opened.
        if (blocked == "folder")
            OrvanTest::writeFile(cache + "ResFiles", "in the way");
        else
            QVERIFY(QDir().mkpath(finalPath(first, cache) + ".tmp"));
        DownloadQueue queue("blocked", base(), cache, 2);
        for (const IndexEntry &entry : files)
            queue.addFile(entry);
        LogCapture log;
        QVERIFY(run(queue));
        QCOMPARE(queue.status(), 3);
        QVERIFY(!QFileInfo::exists(finalPath(first, cache)));
        QVERIFY(log.contains("No temp file for \"" + first.cachePath() + "\""));
        // At least one, not exactly one: several files may be under way and meet the obstacle
        // before the queue stops.
        for (const QString &type : reports)
            QVERIFY(ContentFixture::reports(log, type) >= 1);
        QVERIFY(m_server.requests().size() < 30);
        QDir(cache).removeRecursively();
    }

    // The signed host: the first four attempts carry the signature, later
    // ones ask for the plain address.
    void signedAttempts()
    {
        const QVector<IndexEntry> files = publish(1);
        // Status 500 is retried, unlike 403 and 404, so the run goes through all 11 attempts: 0 to
        // 3 are signed, 4 to 10 are plain.
        m_server.setFaults({ { path(files.first()), QJsonObject{ { "mode", "status" }, { "code", 500 } } } });
        DownloadQueue queue("signed", base(), m_cache, 2);
        queue.addFile(files.first());
        LogCapture log;
        QVERIFY(run(queue, 60000));
        const QStringList paths = m_server.requestPaths();
        QCOMPARE(paths.size(), 11);
        for (int i = 0; i < paths.size(); ++i)
            QCOMPARE(paths.at(i).contains("key1="), i < 4);
        QVERIFY(!log.lines().join('\n').contains("key1="));
    }

    void patches_data()
    {
        QTest::addColumn<bool>("baseMatches");
        QTest::addColumn<bool>("patchPublished");
        QTest::newRow("patch applies") << true << true;
        QTest::newRow("patch does not match the base") << false << true;
        QTest::newRow("no patch published") << true << false;
    }

    void patches()
    {
        QFETCH(bool, baseMatches);
        QFETCH(bool, patchPublished);
        const QByteArray base = QByteArray(20000, 'o') + "old";
        // The counter gives each row a new checksum and so a new cache path. Otherwise the file
        // from the row before would already be present and nothing would be fetched.
        const QByteArray target = QByteArray(20000, 'o') + "new build " + QByteArray::number(++m_round);
        const QString checksum = ContentFixture::md5(target);
        const IndexEntry entry("app:/p.exe", "pb/" + checksum, checksum, target.size(), target.size(), 0);
        // The patch is always made from the real base. Putting other bytes here lets it download
        // but not apply.
        OrvanTest::writeFile(m_cache + "/ResFiles/pa/oldbase", baseMatches ? base : QByteArray("other"));
        // The whole file is published in every row, as it is what the queue falls back on when the
        // patch is of no use.
        OrvanTest::writeFile(m_server.root() + "/pb/" + checksum, target);
        // The patch is named by the cache path of the installed file, taken from the index written
        // in initTestCase(), and the checksum of the new one.
        const QString patchPath = "/patches/pa/oldbase_" + checksum + ".patch";
        if (patchPublished)
            OrvanTest::writeFile(m_server.root() + patchPath, makePatch(base, target));

        // The server is asked directly because the local variable base hides the method of that
        // name.
        DownloadQueue queue("patches", m_server.base(), m_cache, 2);
        queue.addFile(entry);
        QVERIFY(run(queue));
        QCOMPARE(queue.status(), 0);
        QVERIFY(hasRightContent(entry));
        // The patch is tried exactly once in each row, even when it is not there. Only if it was
        // missing or did not fit is the whole file requested, and the queue still ends with 0.
        QCOMPARE(m_server.requestCount(patchPath), 1);
        const bool patched = baseMatches && patchPublished;
        QCOMPARE(m_server.requestCount("/pb/" + checksum), patched ? 0 : 1);
        // Whichever way the file came, nothing temporary stays beside it.
        const QString name = QFileInfo(finalPath(entry)).fileName();
        QCOMPARE(QDir(QFileInfo(finalPath(entry)).path()).entryList({ name + "*" }, QDir::Files), QStringList{ name });
    }

    void presentAndDuplicateFiles()
    {
        const QVector<IndexEntry> files = publish(3);
        // These bytes do not match the entry's checksum. The file is nevertheless neither
        // requested nor overwritten: being present is enough, its content is not checked here.
        OrvanTest::writeFile(finalPath(files.at(0)), "already here");
        DownloadQueue queue("present", base(), m_cache, 2);
        queue.addFile(files.at(0));
        queue.addFile(files.at(1));
        // The same cache path twice (two names of one content).
        queue.addFile(files.at(2));
        // Differs from the original in name only. The shared cache path decides, so the pair costs
        // one request.
        IndexEntry twin = files.at(2);
        twin.setName("res:/twin");
        queue.addFile(twin);
        QVERIFY(run(queue));
        QCOMPARE(queue.status(), 0);
        QCOMPARE(m_server.requestCount(path(files.at(0))), 0);
        QCOMPARE(m_server.requestCount(path(files.at(1))), 1);
        QCOMPARE(m_server.requestCount(path(files.at(2))), 1);
        QCOMPARE(OrvanTest::readFile(finalPath(files.at(0))), QByteArray("already here"));
        QVERIFY(hasRightContent(files.at(2)));
    }

    void nothingToDo()
    {
        // An empty queue still has to emit finished, or whoever waits for it would hang.
        DownloadQueue queue("empty", base(), m_cache, 2);
        LogCapture log;
        QVERIFY(run(queue));
        QVERIFY(log.contains("empty has no files to download"));
        QCOMPARE(queue.status(), 0);
    }

    void pauseAndContinue()
    {
        const QVector<IndexEntry> files = publish(20);
        delayAll(files, 200);
        DownloadQueue queue("pause", base(), m_cache, 2);
        for (const IndexEntry &entry : files)
            queue.addFile(entry);
        QSignalSpy finished(&queue, &DownloadQueue::finished);
        QSignalSpy progress(&queue, &DownloadQueue::progressUpdate);
        queue.startDownload();
        // Pausing does not abort: the ten requests already sent run to their end, and the other
        // ten files stay pending.
        queue.pause();
        QTRY_COMPARE_WITH_TIMEOUT(queue.inFlight(), 0, 10000);
        // Longer than the 200 ms delay, so that a request or a finished signal that should not
        // come has time to show up.
        QTest::qWait(300);
        QCOMPARE(finished.size(), 0);
        QCOMPARE(queue.pendingCount(), 10);
        QCOMPARE(m_server.requests().size(), 10);
        queue.startDownload();
        // wait() notices only signals emitted after it is called, so one that has already been
        // recorded must be counted first.
        QVERIFY(finished.size() == 1 || finished.wait(20000));
        QCOMPARE(queue.status(), 0);
        for (const IndexEntry &entry : files)
            QVERIFY(hasRightContent(entry));
        QVERIFY(!progress.isEmpty());
        // The first argument is a fraction from 0 to 1, the second the text to show.
        for (const QList<QVariant> &report : progress) {
            QVERIFY(report.at(0).toFloat() >= 0 && report.at(0).toFloat() <= 1);
            QVERIFY(report.at(1).toString().startsWith("Downloading "));
        }
    }

    // A disk that takes only part of a file: the file fails (never passes
    // the check), is refetched three times, and the queue ends with 3.
    void fullDisk()
    {
        const QVector<IndexEntry> files = publish(1, 300000);
        const QString cache = QDir::temp().filePath("small/");
        // Declared before the queue so that it is destroyed after it, as the queue writes there.
        // It holds 65536 bytes, while the file has over 300000.
        FullDisk disk(cache, 65536);
        DownloadQueue queue("full", base(), cache, 2);
        queue.addFile(files.first());
        LogCapture log;
        QSignalSpy finished(&queue, &DownloadQueue::finished);
        queue.startDownload();
        QVERIFY(finished.wait(30000));
        QCOMPARE(queue.status(), 3);
        QVERIFY(!QFileInfo::exists(finalPath(files.first(), cache)));
        QCOMPARE(m_server.requestCount(path(files.first())), 4);
        const QList<FileUpdateFailed> events = ContentFixture::takeEvents<FileUpdateFailed>();
        QCOMPARE(events.size(), 4);
        // Code 3 sets a failed write apart from the 2 of a corrupt body, although both get the
        // same four attempts. The log must not call the file corrupt either.
        for (const FileUpdateFailed &event : events)
            QCOMPARE(event.error_code(), 3u);
        QVERIFY(!log.contains("Corrupt download:"));
    }
};

// The class with Q_OBJECT is declared in this .cpp, so its meta-object code is included after it;
// without that the program would not link.
ORVAN_TEST_MAIN(TestDownloadQueue)
#include "tst_downloadqueue.moc"
