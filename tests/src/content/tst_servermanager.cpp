/*
 * Checks what a ServerManager reports for the server "sol" from the files in a shared cache
 * folder, and from the launcher's store for the last downloaded build. The folder is emptied
 * before each test, so a test starts with no files and writes those it needs, mostly before it
 * makes its manager. Missing, unusable and special files must all end as a null index or an empty
 * build. Log captures tell apart the cases that look alike from their return values.
 */
#include "common/orvantest.h"
#include "content/index.h"
#include "content/servermanager.h"
#include "core/launcherstore.h"

#include "src/contentfixture.h"
#include "src/logcapture.h"

#include <QtConcurrent>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

class TestServerManager : public QObject
{
    Q_OBJECT

    QString m_cache;

    // A server list entry as the manager takes it. The short name "sol" is passed beside it and,
    // unlike these two values, forms the folder and file names.
    QJsonObject entry() const { return QJsonObject{ { "displayName", "Sol" }, { "server", "sol.example" } }; }

private slots:
    void initTestCase()
    {
        // Comes first, because unsafeInstalledIndexIsNotUsed() raises an exception report, which
        // must go to a closed loopback port.
        ContentFixture::useLoopbackEdition();
        // The closing slash matters: the tests build paths by plain joining, as in m_cache +
        // "sol".
        m_cache = QDir::temp().filePath("cache/");
        Settings::instance()->setSharedCacheFolder(m_cache);
    }

    // Clears only files. Values in launcherStore() outlive a test, so a test that sets one has to
    // reset it.
    void init() { QDir(m_cache).removeRecursively(); }

    void emptyCache()
    {
        LogCapture log;
        ServerManager server("sol", entry());
        QCOMPARE(server.name(), QStringLiteral("sol"));
        QCOMPARE(server.displayName(), QStringLiteral("Sol"));
        QCOMPARE(server.serverName(), QStringLiteral("sol.example"));
        // The server name is upper case in this URL, while the client folder below keeps it as
        // given.
        QVERIFY(server.buildInfoUrl().endsWith("orvanclient_SOL.json"));
        QCOMPARE(server.clientFolder(), m_cache + "sol");
        QCOMPARE(server.clientExecutablePath(), m_cache + "sol/bin64/orvanclient.exe");
        QVERIFY(!server.installedBinariesIndex());
        QVERIFY(!server.installedPrefetchIndex());
        QVERIFY(server.stagingBuild().isEmpty());
        // The speed is -1 while nothing has been downloaded, which keeps it distinct from a
        // stalled download at 0.
        QCOMPARE(server.downloadSpeed(), -1.0f);
        QVERIFY(!server.isReady());
        QVERIFY(server.resourceFilePath("app:/resfileindex.txt").isEmpty());
        // Missing indices say nothing; the missing start.ini says where.
        QCOMPARE(log.count("index"), 0);
        QVERIFY(log.contains(m_cache + "sol/start.ini not found, cannot read staging-folder build"));
    }

    void installedState()
    {
        // toText() is compared with these bytes below, so reading and writing an index must keep
        // the field order and the final line break.
        const QByteArray binaries = "app:/bin64/orvanclient.exe,ab/client,0123456789abcdef0123456789abcdef,3,3,0\n";
        OrvanTest::writeFile(m_cache + "index_sol.txt", binaries);
        OrvanTest::writeFile(m_cache + "sol/resfileindex_prefetch.txt", "res:/a,cd/a,h,1,1,0\nres:/b,cd/b,h,1,1,0\n");
        OrvanTest::writeFile(m_cache + "sol/start.ini", "[main]\nbuild=1001\n");
        // One less than the build in start.ini, so that a mix-up of the two sources would show.
        launcherStore()->setValue("LauncherLastDownloaded/sol", "1000");
        ServerManager server("sol", entry());
        QVERIFY(server.installedBinariesIndex());
        QCOMPARE(server.installedBinariesIndex()->toText(), binaries);
        QCOMPARE(server.installedPrefetchIndex()->entries().size(), 2);
        QCOMPARE(server.stagingBuild(), QStringLiteral("1001"));
        QCOMPARE(server.lastDownloadedBuild(), QStringLiteral("1000"));
        server.resetLastDownloadedBuild();
        QVERIFY(server.lastDownloadedBuild().isEmpty());
        // The reset has to reach the store too; otherwise a new manager would find build 1000
        // again.
        QVERIFY(launcherStore()->value("LauncherLastDownloaded/sol").toString().isEmpty());
    }

    void startIniWithoutBuild()
    {
        // The key is right but its section is not: only build under [main] counts.
        OrvanTest::writeFile(m_cache + "sol/start.ini", "[other]\nbuild=1001\n");
        ServerManager server("sol", entry());
        QVERIFY(server.stagingBuild().isEmpty());
    }

    // FIFOs where the installed indices and start.ini lie are read as no
    // file at all: the launcher's start is not held in their open.
    void specialFilesAtStart()
    {
        const QStringList fifos{ m_cache + "index_sol.txt", m_cache + "sol/resfileindex_prefetch.txt",
                                 m_cache + "sol/start.ini" };
        QVERIFY(QDir().mkpath(m_cache + "sol"));
        for (const QString &fifo : fifos)
            QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        // Opening a FIFO for reading blocks until a writer comes. The manager is therefore made on
        // a worker thread, and this thread can give up after ten seconds.
        QFuture<bool> start = QtConcurrent::run([this] {
            ServerManager server("sol", entry());
            return !server.installedBinariesIndex() && !server.installedPrefetchIndex()
                    && server.stagingBuild().isEmpty() && !getIndexFromFile(m_cache + "index_sol.txt");
        });
        if (!QTest::qWaitFor([&] { return start.isFinished(); }, 10000)) {
            // Let the reader go, so that the test can end.
            for (const QString &fifo : fifos) {
                // Opening for writing lets a blocked reader go on, and the close then gives it end
                // of file. With O_NONBLOCK the open fails at once on a FIFO that has no reader,
                // instead of blocking this thread too.
                const int writer = ::open(QFile::encodeName(fifo).constData(), O_WRONLY | O_NONBLOCK);
                if (writer >= 0)
                    ::close(writer);
            }
            // The worker uses this object, so it must be done before QFAIL leaves the function.
            start.waitForFinished();
            QFAIL("The server manager waited on a FIFO");
        }
        QVERIFY(start.result());
    }

    void unsafeInstalledIndexIsNotUsed()
    {
        // The name climbs out of the client folder with "..". One such entry makes the whole index
        // unusable, and it is reported once as InvalidIndex.
        OrvanTest::writeFile(m_cache + "index_sol.txt", "app:/../../evil,ab/client,h,3,3,0\n");
        LogCapture log;
        ServerManager server("sol", entry());
        QVERIFY(!server.installedBinariesIndex());
        QCOMPARE(ContentFixture::reports(log, "InvalidIndex"), 1);
    }

    void currentResourceIndexIsRetried()
    {
        // Made before the log capture, so that the count at the end covers just the calls to
        // getCurrentResourceIndex().
        ServerManager server("sol", entry());
        LogCapture log;
        QVERIFY(!server.getCurrentResourceIndex());
        QVERIFY(log.contains("Loading Sol resource index from disk"));
        // The failed first call must not be remembered: once the file exists, the next call finds
        // it.
        OrvanTest::writeFile(m_cache + "sol/resfileindex.txt", "res:/a,cd/a,h,1,1,0\n");
        const QSharedPointer<Index> index = server.getCurrentResourceIndex();
        QVERIFY(index);
        // Read once, then kept.
        QCOMPARE(server.getCurrentResourceIndex(), index);
        // Three calls but two reads: the failed one and the one that found the file. The third
        // call returned the same shared pointer.
        QCOMPARE(log.count("resource index from disk"), 2);
    }

    void tokenAndBuildResets()
    {
        ServerManager server("sol", entry());
        LogCapture log;
        // An empty token is no token, so nothing is logged. For a real one the log names the
        // server and leaves the token's text out.
        server.setToken(QString());
        QVERIFY(!log.contains("Got token for"));
        server.setToken("secret");
        QVERIFY(log.contains("Got token for \"sol\""));
        QVERIFY(!log.contains("secret"));
        server.resetCurrentBuild();
        QVERIFY(server.currentBuild().isEmpty());
        QVERIFY(!server.isReady());
    }
};

ORVAN_TEST_MAIN(TestServerManager)
#include "tst_servermanager.moc"
