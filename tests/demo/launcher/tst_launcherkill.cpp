// The launcher killed at each stage of the demo's first update, then
// started again over what it left: the downloads of Solvane's bundle, its
// unpacking, Ambrel's patches and the copy into Solvane's client folder.
// Every second run ends with both servers Ready, every file of both builds
// right in the shared cache and the client folders, and nothing temporary
// left. To stop the launcher at a stage that lasts milliseconds, the test
// runs it in small steps (stopped between them) and looks at the files
// while it stands still.
#include "common/orvantest.h"
#include "demofiles.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSet>
#include <QtTest>

#include <csignal>
#include <functional>
#include <sys/types.h>
#include <unistd.h>

namespace {

// Milliseconds, as compared with QElapsedTimer::elapsed(). Both loops of stepUntil() share one
// such budget, and the wait for Ready after the restart has another.
const int Generous = 300000;

// The fields of /proc/<pid>/stat after the command: state, parent, ...
QStringList procStat(qint64 pid)
{
    // The command stands in parentheses and may itself hold spaces or ")", so the split starts
    // after the last ")". "12 (a) b) S 7 ..." gives "S", "7", ..., which makes index 0 the state
    // and index 1 the parent. Content without a ")" gives an empty list.
    const QByteArray stat = OrvanTest::readFile(QStringLiteral("/proc/%1/stat").arg(pid));
    const int close = stat.lastIndexOf(')');
    return close < 0 ? QStringList() : QString::fromLatin1(stat.mid(close + 2)).split(QLatin1Char(' '));
}

// The launcher that the run script started.
qint64 launcherOf(qint64 script)
{
    for (const QString &name : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool number = false;
        const qint64 pid = name.toLongLong(&number);
        if (!number)
            continue;
        // Only a direct child of the script counts. A child that has been forked but has not yet
        // started its program still bears the shell's name, so the name check passes over it and
        // the caller's next poll finds the launcher.
        const QStringList stat = procStat(pid);
        if (stat.size() > 1 && stat.at(1).toLongLong() == script
            && OrvanTest::readFile(QStringLiteral("/proc/%1/comm").arg(pid)).trimmed() == "orvanlauncher")
            return pid;
    }
    return 0;
}

// Counts the files directly in the folder, neither hidden ones nor those in subfolders. A folder
// that does not exist yet counts as 0, so the stages can ask before the launcher has created it.
int filesIn(const QString &folder, const QStringList &filters = {})
{
    return QDir(folder).entryList(filters, QDir::Files).size();
}

} // namespace

class tst_LauncherKill : public QObject
{
    Q_OBJECT

private slots:
    void killedAndStartedAgain_data();
    void killedAndStartedAgain();
    void cleanup();

private:
    QString work(const QString &relative) const { return m_work + QLatin1Char('/') + relative; }
    QString cache(const QString &relative) const { return work(QStringLiteral("home/Orvan/SharedCache/") + relative); }
    void startDemo(bool keep);
    // Both conditions are polled many times, near while the launcher is running and stage only
    // after it was told to stop, so they should do no more than look at files. True means the
    // launcher was killed with the stage in sight.
    bool stepUntil(qint64 launcher, const std::function<bool()> &near, const std::function<bool()> &stage);
    bool bothReady() const;
    void checkEverything();

    QString m_work;
    // One process object serves both runs of a row, so the first must have finished before the
    // second can start.
    QProcess m_demo;
};

// Starts the run script on m_work. The first run of a row empties the output file and the kept one
// appends to it, so a failure message shows what both runs printed.
void tst_LauncherKill::startDemo(bool keep)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("ORVAN_LAUNCHER_DEMO_DIR"), m_work);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QGuiApplication::platformName());
    m_demo.setProcessEnvironment(env);
    m_demo.setProcessChannelMode(QProcess::MergedChannels);
    m_demo.setStandardOutputFile(QDir::temp().filePath(QStringLiteral("launcher-kill.out")),
                                 keep ? QIODevice::Append : QIODevice::Truncate);
    QStringList arguments{ OrvanTest::sourcePath(QStringLiteral("demo/runlauncher.sh")), OrvanTest::binaryPath(QString()) };
    if (keep)
        arguments << QStringLiteral("--keep");
    m_demo.start(QStringLiteral("bash"), arguments);
    QVERIFY(m_demo.waitForStarted(10000));
}

// Lets the launcher run freely until the stage is near, then a few
// milliseconds at a time; while it stands still the stage is looked for,
// and once seen the launcher is killed.
bool tst_LauncherKill::stepUntil(qint64 launcher, const std::function<bool()> &near,
                                 const std::function<bool()> &stage)
{
    QElapsedTimer timer;
    timer.start();
    while (!near() && timer.elapsed() < Generous)
        ::usleep(2000);
    while (timer.elapsed() < Generous) {
        // A failing signal means that the launcher is gone, so the stage can no longer be caught.
        if (::kill(pid_t(launcher), SIGSTOP) != 0)
            return false;
        // kill() returns before the process has come to rest. Without this wait for state "T",
        // files could still change while the stage is being judged. The wait is bounded at 1000
        // polls of 50 microseconds.
        for (int i = 0; i < 1000 && procStat(launcher).value(0) != QLatin1String("T"); ++i)
            ::usleep(50);
        // SIGKILL also ends a stopped process, so the launcher is not resumed first and dies with
        // its files just as the stage saw them.
        if (stage()) {
            ::kill(pid_t(launcher), SIGKILL);
            qInfo("killed after %lld ms", timer.elapsed());
            return true;
        }
        ::kill(pid_t(launcher), SIGCONT);
        ::usleep(3000);
    }
    ::kill(pid_t(launcher), SIGCONT);
    // Reached when the time ran out, either before near held or without the stage being seen at a
    // stop. The launcher has been resumed, so it is not left standing still.
    return false;
}

// A line that is no complete JSON, such as one still being written, parses to an empty object and
// is passed over. A server counts once any line has shown it Ready; a later line with another
// state does not take that back.
bool tst_LauncherKill::bothReady() const
{
    QSet<QString> ready;
    for (const QByteArray &line : OrvanTest::readFile(work(QStringLiteral("state/record.jsonl"))).split('\n')) {
        const QJsonObject record = QJsonDocument::fromJson(line).object();
        const QJsonArray args = record.value(QStringLiteral("args")).toArray();
        if (record.value(QStringLiteral("fn")).toString() == QLatin1String("shown")
            && args.at(1).toString() == QLatin1String("Ready"))
            ready.insert(args.at(0).toString());
    }
    return ready.contains(QStringLiteral("solvane")) && ready.contains(QStringLiteral("ambrel"));
}

void tst_LauncherKill::checkEverything()
{
    const QString content = work(QStringLiteral("content/"));
    for (const auto &server : { qMakePair(QStringLiteral("solvane"), QStringLiteral("1000")),
                                qMakePair(QStringLiteral("ambrel"), QStringLiteral("1001")) }) {
        const QList<Entry> binaries = readIndex(content + QStringLiteral("orvanonline_%1.txt").arg(server.second));
        // An index that was read as empty or cut short would let the loops below pass with little
        // or nothing checked.
        QVERIFY(binaries.size() > 300);
        QList<Entry> all = binaries;
        QStringList clientFiles;
        for (const Entry &entry : binaries) {
            // The cached file of this entry is an index itself. Its entries join the list, so the
            // files it names are checked in the shared cache too; the size check after the loop
            // fails if it added none.
            if (entry.name == QLatin1String("app:/resfileindex_prefetch.txt"))
                all += readIndex(cache(QStringLiteral("ResFiles/") + entry.cachePath));
            if (entry.name.startsWith(QLatin1String("app:/"))) {
                // mid(4) drops "app:" and keeps the slash: "app:/bin/x" of solvane becomes
                // "solvane/bin/x", below the shared cache folder.
                QCOMPARE(md5Of(cache(server.first + entry.name.mid(4))), entry.checksum);
                clientFiles << server.first + entry.name.mid(4);
            }
        }
        QVERIFY(all.size() > binaries.size());
        for (const Entry &entry : all)
            QCOMPARE(md5Of(cache(QStringLiteral("ResFiles/") + entry.cachePath)), entry.checksum);
        // The client folder holds its build's files and nothing else.
        QStringList found;
        QDirIterator it(cache(server.first), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        // Cutting off the folder's own path leaves the leading slash, so these names have the same
        // form as those in clientFiles. Once both are sorted, a missing file fails the comparison
        // as well as an extra one.
        while (it.hasNext())
            found << server.first + it.next().mid(cache(server.first).size());
        clientFiles.sort();
        found.sort();
        QCOMPARE(found, clientFiles);
    }
    QDirIterator temporary(cache(QStringLiteral("ResFiles")), { QStringLiteral("*.tmp") }, QDir::Files | QDir::Hidden,
                           QDirIterator::Subdirectories);
    // The condition in the message keeps next() from being called when there is no entry.
    QVERIFY2(!temporary.hasNext(), qPrintable(temporary.hasNext() ? temporary.next() : QString()));
    // Any file left below bundles fails, whatever its name; empty folders may stay.
    QDirIterator chunks(cache(QStringLiteral("ResFiles/bundles")), QDir::Files | QDir::Hidden,
                        QDirIterator::Subdirectories);
    QVERIFY2(!chunks.hasNext(), qPrintable(chunks.hasNext() ? chunks.next() : QString()));
}

void tst_LauncherKill::killedAndStartedAgain_data()
{
    QTest::addColumn<QString>("stage");
    QTest::newRow("downloads") << "downloads";
    QTest::newRow("unpack") << "unpack";
    QTest::newRow("patch") << "patch";
    QTest::newRow("copy") << "copy";
}

void tst_LauncherKill::killedAndStartedAgain()
{
    QFETCH(QString, stage);
    m_work = QDir::temp().filePath(QStringLiteral("launcher-kill"));
    // The folder's path is the same for every row, so what the row before left must go first.
    // Nothing removes it after the last row.
    QDir(m_work).removeRecursively();

    const QString bundles = cache(QStringLiteral("ResFiles/bundles/1000"));
    // The pattern also matches chunks that still end in ".tmp", so a download under way counts as
    // a file.
    const QStringList solvaneChunks{ QStringLiteral("orvanonline_1000.txt.bundle.*") };
    // Folders of unpacked or downloaded files, beside the bundles' own.
    const auto filesArrived = [this] {
        // With only "bundles" there, 1 > 1 is false; with one more folder, 2 > 1 is true; with no
        // folder at all, 0 > 0 is false.
        return QDir(cache(QStringLiteral("ResFiles"))).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size()
                > (QFileInfo::exists(cache(QStringLiteral("ResFiles/bundles"))) ? 1 : 0);
    };
    // Where the launcher starts to be run in steps, and the stage itself.
    std::function<bool()> near;
    std::function<bool()> reached;
    if (stage == QLatin1String("downloads")) {
        near = [this] { return QFileInfo::exists(cache(QStringLiteral("index_solvane.txt"))); };
        reached = [=] { return filesIn(bundles, solvaneChunks) > 0 && !filesArrived(); };
    } else if (stage == QLatin1String("unpack")) {
        // Every chunk is there (none is still a ".tmp").
        const int chunkCount = QJsonDocument::fromJson(OrvanTest::readFile(OrvanTest::binaryPath(
                                       QStringLiteral("demo/launcher/content/orvan/binaries/bundles/1000/"
                                                      "orvanonline_1000.txt.bundle.chunks"))))
                                       .array()
                                       .size();
        // A chunk list that could not be read would give 0, and near would then hold before
        // anything was downloaded.
        QVERIFY(chunkCount > 1);
        near = [=] {
            return filesIn(bundles, solvaneChunks) == chunkCount
                    && filesIn(bundles, { QStringLiteral("*.tmp") }) == 0;
        };
        // Does not ask for all chunks, only that some are still there while the first unpacked
        // folder exists.
        reached = [=] { return filesIn(bundles, solvaneChunks) > 0 && filesArrived(); };
    } else if (stage == QLatin1String("patch")) {
        near = [this] { return QFileInfo::exists(cache(QStringLiteral("index_ambrel.txt"))); };
        // Ambrel's two changed files, patches over Solvane's, are on their
        // way or rebuilt, and its folder is not filled yet.
        QStringList patched;
        // Files are compared by cache path, so an entry of build 1001 counts as changed when build
        // 1000 has no file under that path.
        QSet<QString> old;
        const QString content = OrvanTest::binaryPath(QStringLiteral("demo/launcher/content/"));
        for (const Entry &entry : readIndex(content + QStringLiteral("orvanonline_1000.txt")))
            old.insert(entry.cachePath);
        for (const Entry &entry : readIndex(content + QStringLiteral("orvanonline_1001.txt"))) {
            if (!old.contains(entry.cachePath))
                patched << cache(QStringLiteral("ResFiles/") + entry.cachePath);
        }
        QCOMPARE(patched.size(), 2);
        reached = [this, patched] {
            bool patching = false;
            for (const QString &path : patched)
                patching = patching || QFileInfo::exists(path + QStringLiteral(".tmp")) || QFileInfo::exists(path);
            return patching && filesIn(cache(QStringLiteral("ambrel"))) == 0;
        };
    } else {
        // Some of Solvane's client files are copied, not all.
        int clientFiles = 0;
        for (const Entry &entry : readIndex(OrvanTest::binaryPath(QStringLiteral("demo/launcher/content/orvanonline_1000.txt"))))
            clientFiles += entry.name.startsWith(QLatin1String("app:/")) ? 1 : 0;
        // Before the first download there are no chunks either; filesArrived() tells that moment
        // from the one after unpacking.
        near = [=] { return filesIn(bundles, solvaneChunks) == 0 && filesArrived(); };
        reached = [this, clientFiles] {
            int copied = 0;
            QDirIterator it(cache(QStringLiteral("solvane")), QDir::Files, QDirIterator::Subdirectories);
            for (; it.hasNext(); it.next())
                ++copied;
            // Both bounds are strict: with 5 client files, 1 to 4 copied ones are the stage, while
            // 0 or 5 are not.
            return copied > 0 && copied < clientFiles;
        };
    }

    startDemo(false);
    qint64 launcher = 0;
    QElapsedTimer timer;
    timer.start();
    while (!(launcher = launcherOf(m_demo.processId())) && timer.elapsed() < 30000)
        QTest::qWait(20);
    QVERIFY(launcher > 0);
    QVERIFY2(stepUntil(launcher, near, reached), qPrintable(stage));
    // The script has to end after its launcher was killed, since QProcess does not start again
    // while it is still running.
    QVERIFY(m_demo.waitForFinished(30000));

    startDemo(true);
    timer.restart();
    // Also stops when the script ends early, so a launcher that fails on the second start is
    // reported at once and not after the full wait.
    while (!bothReady() && timer.elapsed() < Generous && m_demo.state() == QProcess::Running)
        QTest::qWait(100);
    QVERIFY2(bothReady(), OrvanTest::readFile(QDir::temp().filePath(QStringLiteral("launcher-kill.out"))).constData());
    checkEverything();
}

// Runs after every row, also one that failed halfway with the demo still running. It waits for the
// end even after kill(), so the next row finds m_demo free to start.
void tst_LauncherKill::cleanup()
{
    if (m_demo.state() != QProcess::NotRunning) {
        m_demo.terminate();
        if (!m_demo.waitForFinished(30000)) {
            m_demo.kill();
            m_demo.waitForFinished(10000);
        }
    }
}

ORVAN_TEST_GUI_MAIN(tst_LauncherKill)
#include "tst_launcherkill.moc"
