// The launcher demo end to end, as "./run.sh launcher" runs it: the run
// script starts the peers and the launcher, the demo page selects each
// server in turn, the test presses Play over the launcher's local
// WebSocket, ends the demo client and looks at what each part saw. Under a
// real X server (the xvfb-run registration) it also keeps pictures of the
// screen at Ready and with the client running.
#include "common/orvantest.h"
#include "demofiles.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPixmap>
#include <QProcess>
#include <QScreen>
#include <QSettings>
#include <QTcpServer>
#include <QWebSocket>
#include <QtTest>

#include <csignal>
#include <functional>

namespace {

// Milliseconds that waitFor() gives a single condition: three minutes.
const int Generous = 180000;

// The records of a peer's JSON-lines file; none while it is missing.
QList<QJsonObject> jsonLines(const QString &path)
{
    QList<QJsonObject> result;
    if (!QFile::exists(path))
        return result;
    for (const QByteArray &line : OrvanTest::readFile(path).split('\n')) {
        // Blank lines are dropped, but a line that does not parse still adds an empty object, so
        // the result has one entry for each line with content.
        if (!line.trimmed().isEmpty())
            result.append(QJsonDocument::fromJson(line).object());
    }
    return result;
}

// Port 0 lets the system pick an unused port. The probe closes when the function returns, which
// leaves the number for the demo to listen on.
quint16 freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

} // namespace

// All slots share one run of the demo, started in initTestCase() and ended in cleanupTestCase().
// The test acts on it through the WebSocket and signals, and learns what happened from the files
// that the run leaves under m_work: records, request logs and launcher logs. Conditions that take
// time go through waitFor(), which reads those files again and again.
class tst_LauncherDemo : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    // In this order: each one goes on from where the last one left the run.
    void bothServersBecomeReady();
    void cacheHoldsTheIndexedFiles();
    void secondServerWasPatched();
    void playStartsTheClientWithItsArguments();
    void clientEndReachesThePage();
    void nothingWentWrong();

private:
    QString work(const QString &relative) const { return m_work + QLatin1Char('/') + relative; }
    // Read anew on each call, so that a condition polled by waitFor() sees records added since the
    // last look.
    QList<QJsonObject> records() const { return jsonLines(work(QStringLiteral("state/record.jsonl"))); }
    QStringList shown(const QString &server) const;
    QStringList recordedNames() const;
    bool waitFor(const std::function<bool()> &condition, const char *what);
    void screenshot(const QString &name);
    void send(const QString &text);
    QString launcherLog() const;

    QString m_work;
    QProcess m_demo;
    quint16 m_wsPort = 0;
    QWebSocket m_socket;
    // The demo client's process id, or 0 while there is none that cleanupTestCase() would have to
    // kill.
    qint64 m_clientPid = 0;
};

void tst_LauncherDemo::initTestCase()
{
    m_work = QDir::temp().filePath(QStringLiteral("launcher-demo"));
    // The folder has the same name in every run. Records left in it would satisfy the waits before
    // the new demo had done anything.
    QDir(m_work).removeRecursively();
    // Chosen before the start, because the demo gets the port through its environment and send()
    // connects to the same one.
    m_wsPort = freePort();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("ORVAN_LAUNCHER_DEMO_DIR"), m_work);
    env.insert(QStringLiteral("ORVAN_LAUNCHER_DEMO_WS_PORT"), QString::number(m_wsPort));
    // The launcher shows itself where this test does: offscreen, or on the
    // X server whose screen the pictures are taken of.
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QGuiApplication::platformName());
    m_demo.setProcessEnvironment(env);
    m_demo.setProcessChannelMode(QProcess::MergedChannels);
    // Both output channels go to a file, so nobody has to drain a pipe during the run, and
    // waitFor() can print the file when a condition is not reached.
    m_demo.setStandardOutputFile(QDir::temp().filePath(QStringLiteral("launcher-demo.out")));
    m_demo.start(QStringLiteral("bash"), { OrvanTest::sourcePath(QStringLiteral("demo/runlauncher.sh")),
                                           OrvanTest::binaryPath(QString()) });
    QVERIFY(m_demo.waitForStarted(10000));
}

void tst_LauncherDemo::cleanupTestCase()
{
    m_socket.close();
    if (m_demo.state() != QProcess::NotRunning) {
        // The script gets 30 seconds to end after the polite request before it is killed.
        m_demo.terminate();
        if (!m_demo.waitForFinished(30000)) {
            m_demo.kill();
            m_demo.waitForFinished(10000);
        }
    }
    // The id is still set when the client was started but clientEndReachesThePage() did not see it
    // end, for example after a failed check. The client would then outlive the test.
    if (m_clientPid > 0)
        ::kill(pid_t(m_clientPid), SIGKILL);
}

// The states that the page was told for one server, oldest first and with repeats. The callers
// compare positions in this list to check the order of events.
QStringList tst_LauncherDemo::shown(const QString &server) const
{
    QStringList states;
    for (const QJsonObject &r : records()) {
        const QJsonArray args = r.value(QStringLiteral("args")).toArray();
        // A record with too few arguments does no harm: at() past the end gives an undefined
        // value, which reads as an empty string.
        if (r.value(QStringLiteral("fn")).toString() == QLatin1String("shown") && args.at(0).toString() == server)
            states.append(args.at(1).toString());
    }
    return states;
}

QStringList tst_LauncherDemo::recordedNames() const
{
    QStringList names;
    for (const QJsonObject &r : records())
        names.append(r.value(QStringLiteral("fn")).toString());
    return names;
}

QString tst_LauncherDemo::launcherLog() const
{
    QString text;
    const QDir logs(work(QStringLiteral("home/.local/share/Telvar/Orvan/Launcher")));
    // The text of all matching log files is joined, so a search also covers a log that was split
    // over several files. A missing folder gives an empty text.
    for (const QString &name : logs.entryList({ QStringLiteral("launcherlog-*.txt") }, QDir::Files))
        text += QString::fromUtf8(OrvanTest::readFile(logs.filePath(name)));
    return text;
}

// Polls condition about ten times a second. It gives up when the time is over or as soon as the
// demo process has ended, since nothing more can happen then, and prints what the page, the script
// and the launcher had to say. The condition is tested first, so one that already holds succeeds
// at once.
bool tst_LauncherDemo::waitFor(const std::function<bool()> &condition, const char *what)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > Generous || m_demo.state() == QProcess::NotRunning) {
            qWarning("not reached: %s; the page showed %s", what, qPrintable(recordedNames().join(QLatin1Char(' '))));
            qWarning("%s", OrvanTest::readFile(QDir::temp().filePath(QStringLiteral("launcher-demo.out"))).constData());
            const QStringList lines = launcherLog().split(QLatin1Char('\n'));
            // At most the last 80 lines: of 200 lines those from index 120 on, of 50 lines all of
            // them.
            qWarning("%s", qPrintable(lines.mid(qMax(0, lines.size() - 80)).join(QLatin1Char('\n'))));
            return false;
        }
        // qWait() keeps the event loop running, which m_socket and m_demo need to make progress
        // meanwhile.
        QTest::qWait(100);
    }
    return true;
}

void tst_LauncherDemo::screenshot(const QString &name)
{
    // Offscreen, the launcher's window is its own: nothing to take.
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        return;
    const QString folder = OrvanTest::binaryPath(QStringLiteral("test-artefacts/launcherdemo"));
    QDir().mkpath(folder);
    // The page paints what it was told a moment after the call.
    QTest::qWait(500);
    // Window 0 stands for the whole screen, which is how windows of other processes such as the
    // launcher get into the picture.
    QVERIFY(QGuiApplication::primaryScreen()->grabWindow(0).save(folder + QLatin1Char('/') + name
                                                                 + QStringLiteral(".png")));
}

void tst_LauncherDemo::send(const QString &text)
{
    // The first message opens the connection; later ones use it again while it lasts.
    if (m_socket.state() != QAbstractSocket::ConnectedState) {
        // The spy has to exist before open(), so that the signal cannot be missed.
        QSignalSpy connected(&m_socket, &QWebSocket::connected);
        m_socket.open(QUrl(QStringLiteral("ws://127.0.0.1:%1").arg(m_wsPort)));
        QVERIFY(connected.wait(20000));
    }
    m_socket.sendTextMessage(text);
    // Hands the message to the system now instead of at the next turn of the event loop.
    m_socket.flush();
}

void tst_LauncherDemo::bothServersBecomeReady()
{
    // The page selects Solvane first, then Ambrel once Solvane is ready.
    QVERIFY(waitFor([this] { return shown(QStringLiteral("ambrel")).contains(QStringLiteral("Ready")); },
                    "Ambrel ready"));
    for (const QString &server : { QStringLiteral("solvane"), QStringLiteral("ambrel") }) {
        const QStringList states = shown(server);
        // indexOf() gives -1 for a state that never came. A missing "Updating" fails the first
        // part, and a missing "Ready" fails the second, as no index is below -1.
        QVERIFY2(states.indexOf(QStringLiteral("Updating")) >= 0
                         && states.indexOf(QStringLiteral("Updating")) < states.indexOf(QStringLiteral("Ready")),
                 qPrintable(server + ": " + states.join(' ')));
        // One update each: no second refresh chain updates a ready server again.
        QVERIFY2(states.lastIndexOf(QStringLiteral("Updating")) < states.indexOf(QStringLiteral("Ready")),
                 qPrintable(server + ": " + states.join(' ')));
    }
    // The progress the page drew came from the launcher's own reports.
    bool sawProgress = false;
    // Only a value strictly between 0 and 1 counts: a bare 0 at the start or 1 at the end would
    // not show that progress was reported on the way.
    for (const QJsonObject &r : records()) {
        const QJsonArray args = r.value(QStringLiteral("args")).toArray();
        if (r.value(QStringLiteral("fn")).toString() == QLatin1String("updateProgress")
            && args.at(0).toString() == QLatin1String("ambrel") && args.at(1).toDouble() > 0
            && args.at(1).toDouble() < 1)
            sawProgress = true;
    }
    QVERIFY(sawProgress);
    screenshot(QStringLiteral("ready"));
}

void tst_LauncherDemo::cacheHoldsTheIndexedFiles()
{
    const QString cache = work(QStringLiteral("home/Orvan/SharedCache/"));
    const QString content = work(QStringLiteral("content/"));
    int checked = 0;
    // Each pair is a server's folder in the cache and its build number, which names its index file
    // and must appear in its start.ini.
    for (const auto &server : { qMakePair(QStringLiteral("solvane"), QStringLiteral("1000")),
                                qMakePair(QStringLiteral("ambrel"), QStringLiteral("1001")) }) {
        const QList<Entry> binaries = readIndex(content + QStringLiteral("orvanonline_%1.txt").arg(server.second));
        QVERIFY(binaries.size() > 300);
        QList<Entry> all = binaries;
        for (const Entry &entry : binaries) {
            // This entry is itself an index. It is read from the cache, where the launcher put it,
            // and its entries are checked along with the others.
            if (entry.name == QLatin1String("app:/resfileindex_prefetch.txt"))
                all += readIndex(cache + QStringLiteral("ResFiles/") + entry.cachePath);
        }
        QVERIFY(all.size() > binaries.size());
        for (const Entry &entry : all) {
            // For a file that cannot be opened md5Of() returns "<missing>", which equals no
            // checksum, so an absent file fails here too.
            QCOMPARE(md5Of(cache + QStringLiteral("ResFiles/") + entry.cachePath), entry.checksum);
            ++checked;
        }
        // The client folder holds the application files of its own build.
        for (const Entry &entry : binaries) {
            // mid(4) drops "app:" and keeps the slash: "app:/start.ini" of Solvane becomes
            // "solvane/start.ini" below the cache folder.
            if (entry.name.startsWith(QLatin1String("app:/")))
                QCOMPARE(md5Of(cache + server.first + entry.name.mid(4)), entry.checksum);
        }
        QCOMPARE(QSettings(cache + server.first + QStringLiteral("/start.ini"), QSettings::IniFormat)
                         .value(QStringLiteral("main/build"))
                         .toString(),
                 server.second);
    }
    // Each server adds at least 302 entries, 301 or more from its index and at least one from the
    // prefetch index, so two complete rounds give 604 or more.
    QVERIFY(checked > 600);
}

void tst_LauncherDemo::secondServerWasPatched()
{
    // Solvane's build came as a bundle; Ambrel's two changed files came as
    // patches over Solvane's, and nothing else of Ambrel's was fetched.
    QStringList patches;
    QStringList bundleInfos;
    for (const QByteArray &line : OrvanTest::readFile(work(QStringLiteral("content-requests.log"))).split('\n')) {
        // The path is the second tab-separated field. value(1) gives an empty path for a line
        // without a tab, such as the empty piece at the end, and that matches neither test.
        const QString path = QString::fromUtf8(line.split('\t').value(1));
        if (path.startsWith(QLatin1String("/orvan/binaries/patches/")))
            patches.append(path);
        if (path.endsWith(QLatin1String(".bundle.chunks")))
            bundleInfos.append(path);
    }
    QCOMPARE(patches.size(), 2);
    QVERIFY2(bundleInfos.contains(QStringLiteral("/orvan/binaries/bundles/1000/orvanonline_1000.txt.bundle.chunks")),
             qPrintable(bundleInfos.join(' ')));
    QVERIFY(!bundleInfos.contains(QStringLiteral("/orvan/binaries/bundles/1001/orvanonline_1001.txt.bundle.chunks")));
    QVERIFY(launcherLog().contains(QStringLiteral("Patched 2 files out of 2 requested ( 0 failed ) - Downloader for Ambrel")));
}

void tst_LauncherDemo::playStartsTheClientWithItsArguments()
{
    const QString record = work(QStringLiteral("client-arguments.json"));
    // The work folder was emptied before the run, so a record at this point would mean that a
    // client started before Play was pressed.
    QVERIFY(!QFile::exists(record));
    send(QStringLiteral("click:play-solvane"));
    QVERIFY(waitFor([this] { return shown(QStringLiteral("solvane")).contains(QStringLiteral("Running")); },
                    "Solvane running"));
    // The page's state and the client's file come from different processes, so seeing "Running"
    // does not yet mean that the file is there.
    QVERIFY(waitFor([&] { return QFile::exists(record); }, "the client's record"));
    const QJsonObject started = QJsonDocument::fromJson(OrvanTest::readFile(record)).object();
    // Kept in the member for clientEndReachesThePage(), which ends this process, and for
    // cleanupTestCase() in case that slot does not get so far.
    m_clientPid = started.value(QStringLiteral("pid")).toVariant().toLongLong();
    QVERIFY(m_clientPid > 0);
    // Canonical paths are compared, so a temporary folder reached through a symbolic link still
    // matches.
    QCOMPARE(QDir(started.value(QStringLiteral("workingFolder")).toString()).canonicalPath(),
             QDir(work(QStringLiteral("home/Orvan/SharedCache/solvane"))).canonicalPath());

    // The machine hash as the launcher sent it with its version check.
    QString machineHash;
    // With several version checks the last one counts.
    for (const QJsonObject &request : jsonLines(work(QStringLiteral("state/requests.jsonl")))) {
        if (request.value(QStringLiteral("path")).toString() == QLatin1String("/version.json"))
            machineHash = request.value(QStringLiteral("headers")).toObject().value(QStringLiteral("Machine-Hash")).toString();
    }
    QVERIFY(!machineHash.isEmpty());
    QString language;
    for (const QJsonObject &r : records()) {
        if (r.value(QStringLiteral("fn")).toString() == QLatin1String("setSettings"))
            language = r.value(QStringLiteral("args")).toArray().at(0).toObject().value(QStringLiteral("LauncherLanguage")).toString();
    }
    QVERIFY(!language.isEmpty());
    // The hash and the language depend on the machine, so they are taken from what the launcher
    // sent and told the page. The comparison covers order and number too: an additional argument
    // fails it.
    const QStringList expected{ "/noconsole",
                                "/server:solvane.demo.orvan",
                                "/triPlatform=dx12",
                                "/ssoToken=DEMO-SSO-TOKEN",
                                "/refreshToken=DEMO-REFRESH-TOKEN",
                                "/settingsprofile=Default",
                                "/zevkitTicket=DEMO-TICKET",
                                "/machineHash=" + machineHash,
                                "/language=" + language };
    QCOMPARE(started.value(QStringLiteral("arguments")).toVariant().toStringList(), expected);
    screenshot(QStringLiteral("running"));
}

void tst_LauncherDemo::clientEndReachesThePage()
{
    // This guards the signal below: kill() with 0 would reach the test's own process group instead
    // of the client.
    QVERIFY(m_clientPid > 0);
    // As a player closing the game: the client ends normally.
    QCOMPARE(::kill(pid_t(m_clientPid), SIGTERM), 0);
    QVERIFY(waitFor([this] { return shown(QStringLiteral("solvane")).contains(QStringLiteral("Ended")); },
                    "Solvane ended"));
    // Cleared only once the end was seen. From then on the system may give the number to another
    // process, which cleanupTestCase() must not kill.
    m_clientPid = 0;
    const QStringList states = shown(QStringLiteral("solvane"));
    // The last "Ready" has to come before the first "Running". Ready, Running, Ended passes;
    // Ready, Running, Ready, Ended fails, as 2 is not below 1.
    QVERIFY2(states.lastIndexOf(QStringLiteral("Ready")) < states.indexOf(QStringLiteral("Running"))
                     && states.indexOf(QStringLiteral("Running")) < states.indexOf(QStringLiteral("Ended")),
             qPrintable(states.join(' ')));
    for (const QJsonObject &r : records()) {
        if (r.value(QStringLiteral("fn")).toString() != QLatin1String("processstatus"))
            continue;
        const QJsonObject status = r.value(QStringLiteral("args")).toArray().at(0).toObject();
        // Reports of a client that is still running say nothing about how it ended, so just the
        // others are checked.
        if (!status.value(QStringLiteral("isRunning")).toBool()) {
            QCOMPARE(status.value(QStringLiteral("crashed")).toBool(), false);
            QCOMPARE(status.value(QStringLiteral("exitCode")).toInt(), 0);
        }
    }
}

void tst_LauncherDemo::nothingWentWrong()
{
    // The records reach back to the start of the demo, so this covers the whole run and has to
    // come after the other slots.
    const QStringList names = recordedNames();
    for (const char *fn : { "showError", "showNotification", "processFailedDuringStartup" })
        QVERIFY2(!names.contains(QLatin1String(fn)), fn);
    const QString log = launcherLog();
    QVERIFY(!log.contains(QStringLiteral("Showing message box")));
    QVERIFY(!log.contains(QStringLiteral("Could not connect to")));
    QVERIFY(!log.contains(QStringLiteral("Automatically verifying")));
    QVERIFY(!log.contains(QStringLiteral("ExceptionLogger::logException")));
    // jsonLines() returns nothing for a missing file as well, so it makes no difference whether
    // the file was never created or is empty.
    QVERIFY(jsonLines(work(QStringLiteral("exception-reports.jsonl"))).isEmpty());
    // The launcher's telemetry reached the gateway.
    QVERIFY(OrvanTest::readFile(work(QStringLiteral("peers/gateway.out"))).contains("\nEVENT "));
    // The client's end must not take the demo down with it; stopping the demo is left to
    // cleanupTestCase().
    QCOMPARE(m_demo.state(), QProcess::Running);
}

ORVAN_TEST_GUI_MAIN(tst_LauncherDemo)
#include "tst_launcherdemo.moc"
