#include "common/fulldisk.h"
#include "common/killpoints.h"
#include "common/orvantest.h"
#include "content/clientsettingsprofiles.h"
#include "content/filemover.h"
#include "core/fileutils.h"
#include "core/launcherstore.h"
#include "core/settings.h"

#include "src/contentfixture.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <memory>

#include <unistd.h>

// A move of the shared cache killed at any file-system call: the next start
// leaves one whole cache, named by the settings, and the client settings
// folders named after it.
class TestFileMover : public QObject
{
    Q_OBJECT

    // The cache's files, below the cache folder.
    const QMap<QString, QByteArray> m_files{ { "ResFiles/ab/one", "one" },
                                             { "ResFiles/ab/two", QByteArray(100000, '2') },
                                             { "ResFiles/cd/three", "three" },
                                             { "ResFiles/cd/four", "four" },
                                             { "index_sol.txt", "index" },
                                             { "sol/bin64/orvanclient.exe", "client" } };

    struct World
    {
        QString base;
        QString from;
        QString to;
        std::unique_ptr<FullDisk> disk; // the new folder on a file system of its own
    };

    static QString fixture() { return OrvanTest::binaryPath(QStringLiteral("tests/src/cachemovefixture")); }
    // A run of the fixture; a stalled one is ended well before the test
    // function's watchdog, whose runs may be three.
    static OrvanTest::ProgramRun runFixture(const QStringList &arguments,
                                     const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment())
    {
        return OrvanTest::runProgram(fixture(), arguments, environment, 80000);
    }
    static QString sandbox() { return QFileInfo(QDir::tempPath()).path(); }

    static QString cacheFolder()
    {
        QString folder = QDir::fromNativeSeparators(sharedCacheStore()->value("CACHEFOLDER").toString());
        return folder.endsWith('/') ? folder : folder + '/';
    }

    // A cache at base/Old, to be moved to base/New (on a file system of its
    // own when across).
    std::unique_ptr<World> makeWorld(const QString &name, bool across)
    {
        auto world = std::make_unique<World>();
        world->base = QDir::temp().filePath(name);
        world->from = world->base + "/Old/OrvanSharedCache/";
        world->to = world->base + "/New/OrvanSharedCache/";
        if (across) {
            world->disk = std::make_unique<FullDisk>(world->base + "/New", 64 << 20);
            if (!world->disk->mounted())
                return nullptr;
        }
        for (auto it = m_files.cbegin(); it != m_files.cend(); ++it)
            OrvanTest::writeFile(world->from + it.key(), it.value());
        sharedCacheStore()->setValue("CACHEFOLDER", QDir::toNativeSeparators(world->from));
        setClientSettingsRootFolder(world->base + "/settings");
        QDir().mkpath(world->base + "/settings/" + settingsFolderNameForCache(world->from) + "sol_solvane");
        return world;
    }

    // What is wrong with the world after a move ran and the next start
    // resumed it; empty when nothing.
    QString check(const World &world)
    {
        const QString cache = cacheFolder();
        if (cache != world.from && cache != world.to)
            return "the settings name " + cache;
        if (QFileInfo::exists(CacheMove::journalPath()))
            return "the journal stays";
        const QString other = cache == world.from ? world.to : world.from;
        for (auto it = m_files.cbegin(); it != m_files.cend(); ++it) {
            if (OrvanTest::readFile(cache + it.key()) != it.value())
                return cache + it.key() + " is not whole";
            if (QFileInfo::exists(other + it.key()))
                return other + it.key() + " stays";
        }
        QFileInfoList files;
        scanFolder(files, QDir(cache));
        if (files.size() != m_files.size())
            return QStringLiteral("%1 files in the cache").arg(files.size());
        files.clear();
        scanFolder(files, QDir(other));
        if (!files.isEmpty())
            return QStringLiteral("%1 files in the other folder").arg(files.size());
        const QStringList settings = QDir(world.base + "/settings").entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        if (settings != QStringList{ settingsFolderNameForCache(cache) + "sol_solvane" })
            return "settings folders " + settings.join(", ");
        return QString();
    }

    OrvanTest::KillPoints killPoints() const
    {
        OrvanTest::KillPoints points;
#ifdef KILL_AT_CALL_FIXTURE
        points.fixture = QStringLiteral(KILL_AT_CALL_FIXTURE);
#endif
        points.root = sandbox();
        points.environment = QProcessEnvironment::systemEnvironment();
        return points;
    }

private slots:
    void initTestCase()
    {
        ContentFixture::useLoopbackEdition();
        // Names the launcher's data folder, where the journal lies.
        Settings::instance();
    }
    void cleanup() { setClientSettingsRootFolder(QString()); }

    // Only the leading folder is replaced: a short one recurs inside the
    // path below it.
    void destination_data()
    {
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("to");
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("destination");
        QTest::newRow("short root") << "/c/" << "/d/new/" << "/c/ResFiles/c/file" << "/d/new/ResFiles/c/file";
        QTest::newRow("without slash") << "/c" << "/d" << "/c/a/c/b" << "/d/a/c/b";
        QTest::newRow("double slash") << "/g//OrvanSharedCache/" << "/h/" << "/g/OrvanSharedCache/x" << "/h/x";
        QTest::newRow("elsewhere") << "/c/" << "/d/" << "/cc/file" << "";
        QTest::newRow("the folder itself") << "/c/" << "/d/" << "/c" << "";
    }
    void destination()
    {
        QFETCH(QString, from);
        QFETCH(QString, to);
        QFETCH(QString, source);
        QFETCH(QString, destination);
        QCOMPARE(FileMover(from, to).destinationOf(source), destination);
    }

    void moves_data()
    {
        QTest::addColumn<bool>("across");
        QTest::newRow("rename") << false;
        QTest::newRow("copy") << true;
    }
    // Within one file system the files are renamed; across two they are
    // copied, and the old ones go only once the settings name the new
    // folder.
    void moves()
    {
        QFETCH(bool, across);
        const auto world = makeWorld(QStringLiteral("moves-") + QTest::currentDataTag(), across);
        if (!world)
            QSKIP("needs a file system of its own (root)");
        const OrvanTest::ProgramRun run =
                runFixture({ world->base + "/settings", "move", world->to });
        QCOMPARE(run.exitCode, 0);
        QVERIFY2(run.output.contains(QStringLiteral("moved %1").arg(m_files.size())), qPrintable(run.output));
        QCOMPARE(cacheFolder(), world->to);
        QCOMPARE(check(*world), QString());
    }

    void killed_data()
    {
        QTest::addColumn<bool>("across");
        QTest::addColumn<int>("point");
        for (int point = 0; point < m_points; ++point) {
            QTest::addRow("rename %d", point) << false << point;
            QTest::addRow("copy %d", point) << true << point;
        }
    }
    // Killed anywhere, the move is finished or undone at the next start.
    void killed()
    {
        QFETCH(bool, across);
        QFETCH(int, point);
        const OrvanTest::KillPoints points = killPoints();
        if (points.fixture.isEmpty())
            QSKIP("the kill fixture is not built");
        static QMap<bool, int> totals;
        if (!totals.contains(across)) {
            const auto world = makeWorld(QStringLiteral("count-%1").arg(across), across);
            if (!world)
                QSKIP("needs a file system of its own (root)");
            const QString countFile = world->base + ".count";
            const OrvanTest::ProgramRun run =
                    runFixture({ world->base + "/settings", "move", world->to }, points.killing(0, countFile));
            QCOMPARE(run.exitCode, 0);
            totals[across] = OrvanTest::readFile(countFile).trimmed().toInt();
            QVERIFY2(totals[across] > m_points, qPrintable(run.output));
        }
        const auto world = makeWorld(QStringLiteral("kill-%1-%2").arg(across).arg(point), across);
        if (!world)
            QSKIP("needs a file system of its own (root)");
        const int call = OrvanTest::KillPoints::callAt(point, m_points, totals[across]);
        const OrvanTest::ProgramRun killed =
                runFixture({ world->base + "/settings", "move", world->to }, points.killing(call));
        QVERIFY2(killed.exitCode == -2 || killed.exitCode == 0, qPrintable(killed.output));
        const OrvanTest::ProgramRun resumed =
                runFixture({ world->base + "/settings", "resume" });
        QCOMPARE(resumed.exitCode, 0);
        const QString wrong = check(*world);
        QVERIFY2(wrong.isEmpty(), qPrintable(QStringLiteral("killed at call %1 of %2: %3\n%4")
                                                      .arg(call)
                                                      .arg(totals[across])
                                                      .arg(wrong, killed.output + resumed.output)));
    }

    // A file the new folder's disk cannot hold: every file stays in the old
    // cache, which the settings still name, and the new folder is left
    // without any.
    void fullDiskUndoes()
    {
        const auto world = makeWorld(QStringLiteral("full"), false);
        FullDisk disk(world->base + "/New", 65536);
        if (!disk.mounted())
            QSKIP("needs a file system of its own (root)");
        const OrvanTest::ProgramRun run =
                runFixture({ world->base + "/settings", "move", world->to });
        QCOMPARE(run.exitCode, 5);
        QVERIFY2(run.output.contains("No space left on device"), qPrintable(run.output));
        QCOMPARE(cacheFolder(), world->from);
        QCOMPARE(check(*world), QString());
    }

    // A link in the cache, here in a client folder to a file of someone's,
    // stays a link wherever the cache moves, also when the move is undone:
    // nothing is read through it. A relative one may lead nowhere at the
    // new place.
    void linksStayLinks_data()
    {
        QTest::addColumn<bool>("across");
        QTest::addColumn<bool>("full");
        QTest::newRow("rename") << false << false;
        QTest::newRow("copy") << true << false;
        QTest::newRow("copy undone") << false << true;
    }
    void linksStayLinks()
    {
        QFETCH(bool, across);
        QFETCH(bool, full);
        const auto world = makeWorld(QStringLiteral("links-") + QTest::currentDataTag(), across);
        if (!world)
            QSKIP("needs a file system of its own (root)");
        std::unique_ptr<FullDisk> disk;
        if (full) {
            disk = std::make_unique<FullDisk>(world->base + "/New", 65536);
            if (!disk->mounted())
                QSKIP("needs a file system of its own (root)");
        }
        const QString secret = world->base + "/home/letter.txt";
        OrvanTest::writeFile(secret, "private");
        OrvanTest::writeFile(world->base + "/Old/note.txt", "note");
        const QMap<QString, QString> links{ { "sol/bin64/letter.txt", secret },
                                            { "sol/bin64/note.txt", "../../../note.txt" } };
        for (auto it = links.cbegin(); it != links.cend(); ++it)
            QVERIFY(QFile::link(it.value(), world->from + it.key()));
        const OrvanTest::ProgramRun moved = runFixture({ world->base + "/settings", "move", world->to });
        QCOMPARE(moved.exitCode, full ? 5 : 0);
        const QString cache = full ? world->from : world->to;
        const QString other = full ? world->to : world->from;
        const auto linkText = [](const QString &path) {
            char text[4096];
            const ssize_t size = ::readlink(QFile::encodeName(path).constData(), text, sizeof text);
            return size < 0 ? QString() : QFile::decodeName(QByteArray(text, int(size)));
        };
        for (auto it = links.cbegin(); it != links.cend(); ++it) {
            QCOMPARE(linkText(cache + it.key()), it.value());
            QVERIFY2(!QFileInfo(other + it.key()).exists() && !QFileInfo(other + it.key()).isSymLink(),
                     qPrintable(other + it.key()));
            QVERIFY(QFile::remove(cache + it.key()));
        }
        QCOMPARE(OrvanTest::readFile(secret), QByteArray("private"));
        QCOMPARE(check(*world), QString());
    }

    // A journal left by no move of this cache (the settings name neither of
    // its folders, or its folders lie inside one another) moves and
    // removes nothing: it goes, and the log says so.
    void foreignJournal_data()
    {
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("to");
        // Below the world's folder; "cache" is the one the settings name.
        QTest::newRow("names neither") << "elsewhere/" << "Documents/";
        QTest::newRow("one folder") << "cache" << "cache";
        QTest::newRow("old inside new") << "cache/ResFiles/" << "cache";
        QTest::newRow("new inside old") << "cache" << "cache/ResFiles/";
    }
    void foreignJournal()
    {
        QFETCH(QString, from);
        QFETCH(QString, to);
        const auto world = makeWorld(QStringLiteral("journal-") + QTest::currentDataTag(), false);
        const auto folder = [&](QString name) {
            return name.startsWith("cache") ? name.replace("cache", world->from.chopped(1))
                                            : world->base + '/' + name;
        };
        OrvanTest::writeFile(world->base + "/Documents/letter.txt", "letter");
        OrvanTest::writeFile(world->base + "/Documents/photos/one.jpg", "photo");
        const QJsonObject journal{ { "from", folder(from) }, { "to", folder(to) },
                                   { "fromName", settingsFolderNameForCache(folder(from)) },
                                   { "toName", settingsFolderNameForCache(folder(to)) } };
        OrvanTest::writeFile(CacheMove::journalPath(), QJsonDocument(journal).toJson());
        const OrvanTest::ProgramRun resumed = runFixture({ world->base + "/settings", "resume" });
        QCOMPARE(resumed.exitCode, 0);
        QVERIFY2(resumed.output.contains("- removed, nothing moved"), qPrintable(resumed.output));
        QCOMPARE(cacheFolder(), world->from);
        QCOMPARE(check(*world), QString());
        QCOMPARE(OrvanTest::readFile(world->base + "/Documents/letter.txt"), QByteArray("letter"));
        QCOMPARE(OrvanTest::readFile(world->base + "/Documents/photos/one.jpg"), QByteArray("photo"));
        QVERIFY(!QFileInfo::exists(world->base + "/elsewhere"));
    }

private:
    const int m_points = 8;
};

ORVAN_TEST_MAIN(TestFileMover)
#include "tst_filemover.moc"
