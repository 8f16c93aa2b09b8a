/*
 * Runs the launcher's web window against a real page served by a local peer. startGui writes the
 * peer's state files and opens a WebGui. The page reports each call it receives to the peer, and
 * the tests wait for those records. In the other direction the tests talk to the page through a
 * WebSocket that the launcher opens at the page's request, and the page turns those texts into
 * commands, navigation or popups. Settings, the launcher store and the edition are shared by the
 * whole run, so tests that change them set them back, and the window test has to stay last.
 */
#include "src/webuitest.h"

#include "common/screenshot.h"
#include "src/logcapture.h"

#include "content/servermanager.h"
#include "core/browserbreakoutfilter.h"
#include "core/launcherstore.h"
#include "core/settings.h"
#include "telemetry/eventlogger.h"
#include "web/customwebengineview.h"
#include "web/customwebpage.h"
#include "web/webgui.h"

#include "app/mainwindow.h"
#include "core/launchermessagebox.h"
#include "system/attachedprocess.h"
#include "web/protocolreceiver.h"
#include "web/zevkit.h"

#include <google/protobuf/message.h>

#include <QAction>
#include <QDesktopServices>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QTcpServer>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QWebSocket>

#include <algorithm>

// The play tests' way to a server's state (a friend of ServerManager): what
// a finished refresh leaves.
class TestPlay
{
public:
    // Sets the flag and nothing more. No signal is emitted, so a test that wants the page to hear
    // of it emits ready itself.
    static void makeReady(ServerManager *server) { server->m_ready = true; }
};

// Finds an entry by its full text, including the & of its shortcut. Without a match nothing
// happens, and the failure shows up in the checks that follow.
static void triggerMenu(MainWindow *window, const QString &text)
{
    for (QAction *action : window->menu()->actions()) {
        if (action->text() == text)
            action->trigger();
    }
}

// The web host end to end: the launcher's WebGui against the demo web UI
// on a loopback HTTPS server, every call the page receives recorded there.
class tst_WebUi : public QObject
{
    Q_OBJECT

public slots:
    // Collects the links handed to the system browser. It is a public slot so that
    // QDesktopServices can call it by name and Qt Test does not run it as a test.
    void openedUrl(const QUrl &url) { m_opened.append(url); }

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void handshakeReachesThePageInOrder();
    void reloadDoesNotRepeatTheStartupList();
    void valuesArriveAsText();
    void webSocketMessagesReachThePage();
    void failedRefreshIsShownOnThePage();
    void launchWithTicketStartsTheClient();
    void signInLinkReachesThePageOnce();
    void loginWindowSendsTheCodeOfItsPage();
    void otherOriginsChangeNothing();
    void framesOfOtherOriginsChangeNothing();
    void pageSettingsAreStored();
    void breakOutOpensPopupLinksInTheSystemBrowser();
    void shutdownListsComeFromThePage();
    void silentPageStillShutsDown();
    void missingTierShowsTheErrorPage();
    void updatingAndSteamTicketFormTheQuery();
    void forwardedLinkReachesThePage();
    void staticVersionSkipsTheCheck();
    void certificateErrorsAreReported();
    // Last: quitting the window ends the application's event loops.
    void windowShowsTheWebUi();

private:
    // control goes to the demo page as its settings; versionJson maps a tier to the folder of the
    // web UI to load.
    WebGui *startGui(const QByteArray &versionJson, const QJsonObject &control = QJsonObject());
    bool waitForRecord(const QString &fn, int count = 1, int timeoutMs = 20000);
    void screenshot(QWidget *widget, const QString &name);

    std::unique_ptr<WebUiTest::Peer> m_peer;
    // Sends text to the page through its WebSocket. The tests start it with cmd: to have a command
    // sent to the launcher, with nav: to move the main page, and with open: to open a popup.
    void send(const QString &text);
    QString pageText(const QString &script);

    // A guarded pointer, so the delete in cleanup does nothing if the window is already gone or
    // was not started by startGui.
    QPointer<WebGui> m_gui;
    QList<QUrl> m_opened;
    std::unique_ptr<QWebSocket> m_socket;
    // Chosen anew by startGui, told to the page in control.json and used by send to connect.
    quint16 m_wsPort = 0;
};

static QByteArray compact(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// The arguments of a recorded call, in the order in which the page got them. A record without args
// gives an empty array.
static QJsonArray argsOf(const QJsonObject &record)
{
    return record.value(QStringLiteral("args")).toArray();
}

// A free loopback port for the page's WebSocket server.
static quint16 freePort()
{
    // The system picks the port. It is released again when the probe goes out of scope, so that
    // the launcher can listen on it.
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// Connects on the first call of a test and keeps the connection until cleanup. A test has to wait
// for websocketopened before it calls this, as nothing listens on the port before that.
void tst_WebUi::send(const QString &text)
{
    if (!m_socket) {
        m_socket = std::make_unique<QWebSocket>();
        // Set up before open() so that the signal cannot be missed.
        QSignalSpy connected(m_socket.get(), &QWebSocket::connected);
        m_socket->open(QUrl(QStringLiteral("ws://127.0.0.1:%1").arg(m_wsPort)));
        QVERIFY(connected.wait(10000));
    }
    m_socket->sendTextMessage(text);
    // Writes the message out now, without waiting for the next turn of the event loop.
    m_socket->flush();
}

// Runs a script in the page and returns its result as text. The result comes through a callback,
// so the event loop is run until it arrives. After 10 seconds without one the text is empty.
QString tst_WebUi::pageText(const QString &script)
{
    QString result;
    bool done = false;
    m_gui->page()->runJavaScript(script, [&](const QVariant &value) {
        result = value.toString();
        done = true;
    });
    QElapsedTimer timer;
    timer.start();
    while (!done && timer.elapsed() < 10000)
        QTest::qWait(20);
    return result;
}

// The peer has to run first: its address goes into the edition, and the servers are set up from
// there on. Its test certificate has to be trusted before the first page is loaded.
void tst_WebUi::initTestCase()
{
    m_peer = std::make_unique<WebUiTest::Peer>();
    QVERIFY(m_peer->isRunning());
    WebUiTest::trustTestCa();
    WebUiTest::writeEdition({ { "launcherWebHost", m_peer->host() } });
    Settings::instance()->initializeServers();
    // A fresh verification: the window's automatic cache check would run
    // its modal dialog after the first refresh.
    launcherStore()->setValue(QStringLiteral("LauncherLastVerifyTime"), QDateTime::currentDateTime());
    // Three schemes are caught, so that a link the launcher should have refused appears in
    // m_opened and does not start a program.
    QDesktopServices::setUrlHandler(QStringLiteral("https"), this, "openedUrl");
    QDesktopServices::setUrlHandler(QStringLiteral("http"), this, "openedUrl");
    QDesktopServices::setUrlHandler(QStringLiteral("file"), this, "openedUrl");
}

// Clears the records but starts no window, since many tests prepare settings or state files first.
// Counts given to waitForRecord therefore begin at zero in each test.
void tst_WebUi::init()
{
    m_peer->clearRecords();
    m_opened.clear();
}

void tst_WebUi::cleanup()
{
    m_socket.reset();
    // The window is deleted directly, and the line after it carries out the deletions that were
    // put off with deleteLater. No event loop runs at this point that would do so, and leftovers
    // would reach into the next test.
    delete m_gui.data();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Starts the web window with the peer in a known state. Both files are written before the window
// exists, because it asks for the version and the page reads its settings as soon as they load.
// With {"release":"5"} the release tier loads the folder /5/.
WebGui *tst_WebUi::startGui(const QByteArray &versionJson, const QJsonObject &control)
{
    m_wsPort = freePort();
    QJsonObject withPort = control;
    // A port is added to each control file, so the page asks for a WebSocket in every test started
    // here.
    withPort.insert(QStringLiteral("wsPort"), m_wsPort);
    m_peer->writeState(QStringLiteral("version.json"), versionJson);
    m_peer->writeState(QStringLiteral("control.json"), QJsonDocument(withPort).toJson());
    m_gui = createWebGui();
    m_gui->resize(1184, 660);
    m_gui->show();
    return m_gui;
}

// Waits until the page has received at least count calls of fn. It polls with qWait, which keeps
// the event loop running for the launcher and the page. On a timeout the names recorded so far are
// printed, which shows how far the page got.
bool tst_WebUi::waitForRecord(const QString &fn, int count, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < timeoutMs) {
        if (m_peer->recordsOf(fn).size() >= count)
            return true;
        QTest::qWait(50);
    }
    qWarning() << "recorded so far:" << m_peer->recordedNames();
    return false;
}

// Saves a picture for a person to look at; it is not compared with anything. The short wait lets
// the page finish painting.
void tst_WebUi::screenshot(QWidget *widget, const QString &name)
{
    QTest::qWait(200);
    OrvanTest::saveScreenshot(widget, OrvanTest::binaryPath(QStringLiteral("test-artefacts")), name);
}

// Goes through a normal start: version check, page load, handshake, startup calls. The order of
// the calls and their arguments are checked exactly.
void tst_WebUi::handshakeReachesThePageInOrder()
{
    LogCapture log;
    WebGui *gui = startGui("{\"release\":\"5\"}");
    // Set up after the window is shown but before the event loop runs again, so the first
    // loadFinished is still caught.
    QSignalSpy loaded(gui, &WebGui::loadFinished);
    QVERIFY(waitForRecord(QStringLiteral("sendosinformationtoanalytics")));
    QVERIFY(waitForRecord(QStringLiteral("setSettings")));
    QCOMPARE(loaded.count(), 1);
    QCOMPARE(loaded.first().first().toBool(), true);

    const QUrl url = gui->page()->url();
    // The 5 comes from version.json. With no update running and no Steam ticket the address has no
    // query.
    QCOMPARE(url.toString(QUrl::RemoveQuery | QUrl::RemoveFragment), m_peer->base(m_peer->main) + "/5/");
    QVERIFY(!url.hasQuery());

    QVERIFY(waitForRecord(QStringLiteral("websocketopened")));
    QStringList names = m_peer->recordedNames();
    // The page asks for its socket during its own startup, yet the answer has to come after the
    // whole startup list. It is taken off here so that the rest can be compared as one list.
    QCOMPARE(names.takeLast(), QStringLiteral("websocketopened"));
    const QStringList expected{ "sendUserListToAnalytics", "setDoesAppSupportLoginWidget", "setNumberOfLauncherTypes",
                                "setVersion", "addServers", "sendFirstRunToAnalytics", "sendosinformationtoanalytics",
                                "setSettings" };
    QCOMPARE(names, expected);
    const QList<QJsonObject> records = m_peer->records();
    const auto args = [&](const QString &fn) {
        for (const QJsonObject &r : records) {
            if (r.value("fn").toString() == fn)
                return r.value("args").toArray();
        }
        return QJsonArray();
    };
    QCOMPARE(args("sendUserListToAnalytics"), QJsonArray{ "startup" });
    QCOMPARE(args("setDoesAppSupportLoginWidget"), QJsonArray{ true });
    QCOMPARE(args("setNumberOfLauncherTypes"), QJsonArray{ 2 });
    QCOMPARE(args("setVersion"), QJsonArray{ "2430257" });
    QCOMPARE(args("addServers").at(0).toArray().size(), 5);
    QCOMPARE(args("addServers").at(0).toArray().at(0).toObject(),
             (QJsonObject{ { "name", "solvane-test" }, { "displayName", "Solvane Test" } }));
    const QJsonObject os = args("sendosinformationtoanalytics").at(0).toObject();
    QCOMPARE(os.value("type").toString(), QStringLiteral("Windows"));
    // The sizes are exact: adding a field to the system information or a setting for the page
    // means changing the numbers here.
    QCOMPARE(os.keys().size(), 8);
    QCOMPARE(args("setSettings").at(0).toObject().size(), 12);
    QVERIFY(log.contains(QStringLiteral("handleJavascriptReady")));

    // The version check carried the launcher's headers.
    bool checked = false;
    for (const QJsonObject &request : m_peer->lines(QStringLiteral("requests.jsonl"))) {
        if (request.value("path").toString() != QLatin1String("/version.json"))
            continue;
        const QJsonObject headers = request.value("headers").toObject();
        QCOMPARE(headers.value("Launcher-Version").toString(), QStringLiteral("2430257"));
        QCOMPARE(headers.value("Launcher-Tier").toString(), QStringLiteral("release"));
        QCOMPARE(headers.value("Machine-Hash").toString(), QString::fromLatin1(Settings::instance()->machineHash().toHex()));
        checked = true;
    }
    QVERIFY(checked);
    screenshot(gui, QStringLiteral("webui-handshake"));
}

// After a reload the page makes its handshake again and gets its values again, but the event for
// the user list at startup belongs to the launcher's start and is sent once.
void tst_WebUi::reloadDoesNotRepeatTheStartupList()
{
    WebGui *gui = startGui("{\"release\":\"5\"}");
    QVERIFY(waitForRecord(QStringLiteral("setSettings")));
    gui->page()->triggerAction(QWebEnginePage::Reload);
    // setSettings is the last call of the startup list, so when its second record is there,
    // everything before it has run too.
    QVERIFY(waitForRecord(QStringLiteral("setSettings"), 2));
    QCOMPARE(m_peer->recordsOf(QStringLiteral("sendUserListToAnalytics")).size(), 1);
    QCOMPARE(m_peer->recordsOf(QStringLiteral("setVersion")).size(), 2);
}

// Sends a text with an expression, backticks and a backslash through the real script engine. The
// page must get it unchanged, which shows that the escaping fits what JavaScript undoes.
void tst_WebUi::valuesArriveAsText()
{
    WebGui *gui = startGui("{\"release\":\"5\"}");
    QVERIFY(waitForRecord(QStringLiteral("setSettings")));
    const QString tricky = QStringLiteral("${x} `backtick` \\ done");
    gui->page()->setProgress(QStringLiteral("solvane"), 0.25f, tricky);
    gui->page()->setProgress(QStringLiteral("solvane"), 1.0f, QStringLiteral("Ready"));
    QVERIFY(waitForRecord(QStringLiteral("updateProgress"), 2));
    const QList<QJsonObject> progress = m_peer->recordsOf(QStringLiteral("updateProgress"));
    QCOMPARE(argsOf(progress.at(0)), (QJsonArray{ "solvane", 0.25, tricky }));
    QCOMPARE(argsOf(progress.at(1)), (QJsonArray{ "solvane", 1, "Ready" }));
}

// The texts go in through the socket and reach the page as calls of websocketmessage. The one with
// an apostrophe is dropped as invalid and leaves a line in the log.
void tst_WebUi::webSocketMessagesReachThePage()
{
    LogCapture log;
    startGui("{\"release\":\"5\"}");
    QVERIFY(waitForRecord(QStringLiteral("websocketopened")));
    QCOMPARE(argsOf(m_peer->recordsOf(QStringLiteral("websocketopened")).first()), (QJsonArray{ m_wsPort, 1 }));
    send(QStringLiteral("hello"));
    send(QStringLiteral("it's"));
    // Sent last on purpose. Messages keep their order, so once this one is recorded, the one
    // before it would have been recorded as well.
    send(QStringLiteral("after"));
    QVERIFY(waitForRecord(QStringLiteral("websocketmessage"), 2));
    const QList<QJsonObject> messages = m_peer->recordsOf(QStringLiteral("websocketmessage"));
    QCOMPARE(messages.size(), 2);
    QCOMPARE(argsOf(messages.at(0)), QJsonArray{ "hello" });
    QCOMPARE(argsOf(messages.at(1)), QJsonArray{ "after" });
    QVERIFY(log.contains(QStringLiteral("CustomWebPage::onTextMessageReceived - Invalid message:")));
}

// A ready server whose refresh fails (its build information is out of
// reach, nothing on disk changed): the page shows the failure, not an
// update that never moves, and still offers Play of the installed build.
void tst_WebUi::failedRefreshIsShownOnThePage()
{
    WebGui *gui = startGui("{\"release\":\"5\"}");
    QVERIFY(waitForRecord(QStringLiteral("setSettings")));
    ServerManager *solvane = Settings::instance()->serverManager(QStringLiteral("solvane"));
    QVERIFY(solvane);
    // Marks the server ready without an update, and the signal then tells the page, whose Play
    // button must be usable before the refresh is tried.
    TestPlay::makeReady(solvane);
    emit solvane->ready(solvane);
    QVERIFY(waitForRecord(QStringLiteral("setPlayable")));
    QCOMPARE(pageText(QStringLiteral("String(document.getElementById('play-solvane').disabled)")),
             QStringLiteral("false"));
    solvane->setEnabled(true);
    solvane->setActive(true);
    // Set up before refresh(), so that a failure reported at once is not missed.
    QSignalSpy failed(solvane, &ServerManager::updateFailed);
    solvane->refresh();
    QVERIFY(failed.wait(20000));
    solvane->setActive(false);
    QVERIFY(waitForRecord(QStringLiteral("sendDownloadStatusToAnalytics")));
    // The last setPlayable counts: the failure must not have taken Play away.
    QCOMPARE(argsOf(m_peer->recordsOf(QStringLiteral("setPlayable")).last()), (QJsonArray{ "solvane", true }));
    QCOMPARE(pageText(QStringLiteral("document.getElementById('state-solvane').textContent")), QStringLiteral("Failed"));
    QCOMPARE(pageText(QStringLiteral("String(document.getElementById('play-solvane').disabled)")),
             QStringLiteral("false"));
    QCOMPARE(pageText(QStringLiteral("document.getElementById('message-solvane').textContent")),
             failed.first().at(2).toString());
    screenshot(gui, QStringLiteral("webui-failed-refresh"));
}

// Follows a launch from the page's command to the end of the client: sign-in at Zevkit, ticket,
// start, and the reports back to the page. Zevkit takes its answers from a file and logs its calls
// to another, so their order can be checked.
void tst_WebUi::launchWithTicketStartsTheClient()
{
    const QString answers = qEnvironmentVariable("HOME") + QStringLiteral("/zevkit.json");
    const QString sdkLog = qEnvironmentVariable("HOME") + QStringLiteral("/zevkit.log");
    // The three secrets of this test, the two tokens and the ticket, all contain 5ecret. One
    // search of the log at the end covers them all.
    OrvanTest::writeFile(answers, compact({ { "ticket", "TK-5ecret" }, { "deviceId", "DEV-1" } }));
    qputenv("ORVAN_ZEVKIT_ANSWERS", QFile::encodeName(answers));
    qputenv("ORVAN_ZEVKIT_LOG", QFile::encodeName(sdkLog));
    // The fixture client where the server starts its client, which writes
    // down its arguments and ends after half a second.
    Settings::instance()->setSharedCacheFolder(qEnvironmentVariable("HOME") + QStringLiteral("/cache/"));
    ServerManager *solvane = Settings::instance()->serverManager(QStringLiteral("solvane"));
    const QString executable = solvane->clientExecutablePath();
    QDir().mkpath(QFileInfo(executable).path());
    // QFile::copy does not overwrite, so a client left by an earlier run has to go first.
    QFile::remove(executable);
    QVERIFY(QFile::copy(OrvanTest::binaryPath(QStringLiteral("tests/src/orvanclient.exe")), executable));
    const QString record = qEnvironmentVariable("HOME") + QStringLiteral("/client-record.json");
    QFile::remove(record);
    // The environment is passed on to the client, which writes its arguments to this file. The old
    // record was removed, so the file's existence shows that the client has started.
    qputenv("ORVAN_CLIENT_RECORD", QFile::encodeName(record));
    qputenv("ORVAN_CLIENT_SLEEP", "500");
    Settings::instance()->setRunClientsWithLogging(false);
    TestPlay::makeReady(solvane);

    LogCapture log;
    WebGui *gui = startGui("{\"release\":\"5\"}");
    QVERIFY(waitForRecord(QStringLiteral("websocketopened")));
    QVERIFY(Zevkit::instance()->init(false));
    Zevkit::instance()->setParentWindow(gui);
    QVERIFY(Zevkit::instance()->isReady());
    // Drops the lines that init wrote. What is logged from here on comes from the launch.
    QFile::remove(sdkLog);

    send(QStringLiteral("cmd:") + compact({ { "cmd", "launchorvan" }, { "server", "solvane" },
                                           { "token", "tok-5ecret" }, { "refreshToken", "R1-5ecret" },
                                           { "username", "player" }, { "userId", 7 }, { "sdkuid", "sdk1" } }));
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(record), 15000);
    const QStringList arguments = QJsonDocument::fromJson(OrvanTest::readFile(record))
                                          .object()
                                          .value(QStringLiteral("arguments"))
                                          .toVariant()
                                          .toStringList();
    // Each secret reaches its own argument: the page's token, its refresh token, and the ticket
    // that Zevkit gave out.
    QVERIFY2(arguments.contains(QStringLiteral("/ssoToken=tok-5ecret")), qPrintable(arguments.join(' ')));
    QVERIFY(arguments.contains(QStringLiteral("/refreshToken=R1-5ecret")));
    QVERIFY(arguments.contains(QStringLiteral("/zevkitTicket=TK-5ecret")));
    QVERIFY(!gui->page()->pending());

    QStringList extensionCalls;
    QFile file(sdkLog);
    QVERIFY(file.open(QIODevice::ReadOnly));
    for (const QByteArray &line : file.readAll().split('\n')) {
        if (line.contains("methodId"))
            extensionCalls.append(QString::fromUtf8(line));
    }
    // The order is fixed: sign in with the user's id, ask for the ticket, then sign in with that
    // ticket. The last call must carry the ticket from the answers file.
    QCOMPARE(extensionCalls,
             (QStringList{ R"({"methodId":"tiaxUILessUidLogin","otp":"","platform":"","uid":"sdk1"})",
                           R"({"methodId":"getUserTicket"})", R"({"methodId":"tiaxTicketLogin","ticket":"TK-5ecret"})" }));
    // The UI-less sign-in's result reached the page as an object.
    QVERIFY(waitForRecord(QStringLiteral("sauthCode")));
    QCOMPARE(argsOf(m_peer->recordsOf(QStringLiteral("sauthCode")).first()).at(0).toObject().value("sdkuid").toString(),
             QStringLiteral("sdk1"));
    // The device id from the answers file was stored in the settings on the way.
    QCOMPARE(Settings::instance()->sarnikDeviceId(), QStringLiteral("DEV-1"));

    // The started client as the server manager announces it, then its end.
    QVERIFY(waitForRecord(QStringLiteral("processstatus"), 2));
    const QList<QJsonObject> status = m_peer->recordsOf(QStringLiteral("processstatus"));
    QCOMPARE(argsOf(status.at(0)).at(0).toObject(),
             (QJsonObject{ { "server", "solvane" }, { "username", "player" }, { "isRunning", true } }));
    QCOMPARE(argsOf(status.at(1)).at(0).toObject(),
             (QJsonObject{ { "server", "solvane" }, { "username", "player" }, { "isRunning", false },
                           { "crashed", false }, { "exitCode", 0 }, { "userId", 7 } }));

    // Goes through all lines since before the window was started, so a token in the log of the
    // command, the socket or the client's start would be found.
    for (const QString &line : log.lines()) {
        QVERIFY2(!line.contains(QLatin1String("5ecret")), qPrintable(line));
    }
    qunsetenv("ORVAN_CLIENT_RECORD");
    qunsetenv("ORVAN_CLIENT_SLEEP");
}

// The link's code must be pushed once. The window's own signal is emitted here, and the pause
// gives a second push, from a doubled connection for example, time to show up.
void tst_WebUi::signInLinkReachesThePageOnce()
{
    WebGui *gui = startGui("{\"release\":\"5\"}");
    QVERIFY(waitForRecord(QStringLiteral("websocketopened")));
    emit gui->ssoCodeReceived(QStringLiteral("code=1&state=2"));
    QVERIFY(waitForRecord(QStringLiteral("ssoCode")));
    QTest::qWait(300);
    const QList<QJsonObject> codes = m_peer->recordsOf(QStringLiteral("ssoCode"));
    QCOMPARE(codes.size(), 1);
    QCOMPARE(argsOf(codes.first()), (QJsonArray{ "1", "2" }));
}

// Opens the login window with a page that sends its own code, and expects the code on the main
// page, the window closed and no report of a cancelled sign-in.
void tst_WebUi::loginWindowSendsTheCodeOfItsPage()
{
    LogCapture log;
    WebGui *gui = startGui("{\"release\":\"5\"}");
    QVERIFY(waitForRecord(QStringLiteral("websocketopened")));
    // Neither a local file nor plain http becomes a login window's page.
    send(QStringLiteral("cmd:") + compact({ { "cmd", "openloginwidget" }, { "url", "file:///etc/passwd" } }));
    // The window itself is still created; it is the address that is refused.
    QTRY_VERIFY_WITH_TIMEOUT(gui->page()->loginWindow(), 10000);
    QTRY_VERIFY(log.contains(QStringLiteral("Refusing to open a login page")));
    const QString login = m_peer->base(m_peer->main) + QStringLiteral("/login?code=c%201&state=s1&remember=TRUE");
    send(QStringLiteral("cmd:") + compact({ { "cmd", "openloginwidget" }, { "url", login } }));
    QVERIFY(waitForRecord(QStringLiteral("ssoCode")));
    // The query is decoded before it is pushed: c%201 arrives as c 1, and TRUE as a real boolean.
    QCOMPARE(argsOf(m_peer->recordsOf(QStringLiteral("ssoCode")).first()), (QJsonArray{ "c 1", "s1", true }));
    QTRY_VERIFY(!gui->page()->loginWindow());
    QVERIFY(!log.contains(QStringLiteral("c 1")));
    // The sign-in page's other command did not run, and the finished
    // sign-in is not reported as a cancelled one.
    QVERIFY(Settings::instance()->serverManager(QStringLiteral("solvane"))->token().isEmpty());
    QVERIFY(log.contains(QStringLiteral("Ignoring a command a child page may not send")));
    QVERIFY(m_peer->recordsOf(QStringLiteral("sendLoginCancelledToAnalytics")).isEmpty());
}

// Moves the main page to another origin, whose script then tries commands of its own. None may
// take effect: no language change, no token, no opened link, no login window.
void tst_WebUi::otherOriginsChangeNothing()
{
    Settings *settings = Settings::instance();
    ServerManager *solvane = settings->serverManager(QStringLiteral("solvane"));
    const QString languageBefore = launcherStore()->value(QStringLiteral("LauncherLanguage")).toString();
    startGui("{\"release\":\"5\"}");
    QVERIFY(waitForRecord(QStringLiteral("websocketopened")));
    send(QStringLiteral("nav:") + m_peer->base(m_peer->second) + QStringLiteral("/second.html"));
    QVERIFY(waitForRecord(QStringLiteral("secondTried")));
    // The record says that the page has tried. The pause leaves time for a command that was
    // wrongly accepted to do its work before the checks.
    QTest::qWait(500);
    QCOMPARE(launcherStore()->value(QStringLiteral("LauncherLanguage")).toString(), languageBefore);
    QVERIFY(solvane->token().isEmpty());
    QVERIFY(m_opened.isEmpty());
    QVERIFY(!m_gui->page()->loginWindow());
}

// A frame of another origin inside a launcher page that loads the bridge's
// script from the launcher web host and calls it: its commands are refused,
// while the main frame's own still run.
void tst_WebUi::framesOfOtherOriginsChangeNothing()
{
    const QString languageBefore = launcherStore()->value(QStringLiteral("LauncherLanguage")).toString();
    const QVariant threadsBefore = launcherStore()->value(QStringLiteral("ResManThreadCount"));
    // The main frame writes 7 later. If it were stored already, the test could not tell whether
    // that command ran.
    QVERIFY(threadsBefore.toInt() != 7);
    // Puts the setting back however the test ends, also when a check fails. A key that was not
    // there before is removed, not stored empty.
    const auto restore = qScopeGuard([&] {
        if (threadsBefore.isValid())
            launcherStore()->setValue(QStringLiteral("ResManThreadCount"), threadsBefore);
        else
            launcherStore()->remove(QStringLiteral("ResManThreadCount"));
    });
    const QString main = m_peer->base(m_peer->main);
    const QString other = m_peer->base(m_peer->second);
    // The frame tries three ways: the bridge's own function, a message on its own console, and the
    // console of the top window. The browser denies the third to another origin, so reached
    // becomes false. It reports to its parent after all three.
    m_peer->writeState(QStringLiteral("frame.html"), QStringLiteral(R"(<!DOCTYPE html>
<html><body>
<script src="%1/5/bridge.js"></script>
<script>
  demoSend({ cmd: 'settings', value: JSON.stringify({ LauncherLanguage: 'fr' }) });
  console.info('launcher:' + JSON.stringify({ cmd: 'settings', value: JSON.stringify({ LauncherLanguage: 'fr' }) }));
  var reached = true;
  try { top.console.log('launcher:' + JSON.stringify({ cmd: 'settitlebarheight', height: 1 })); }
  catch (e) { reached = false; }
  demoRecord('frameTried', [reached]);
  parent.postMessage('tried', '*');
</script>
</body></html>)").arg(main).toUtf8());
    // The main frame waits for the frame's message before it sends its own command. Its effect
    // therefore comes after the frame's attempts.
    m_peer->writeState(QStringLiteral("framehost.html"), QStringLiteral(R"(<!DOCTYPE html>
<html><body>
<script>
  window.addEventListener('message', function (event) {
    if (event.origin !== '%1' || event.data !== 'tried') return;
    console.log('launcher:' + JSON.stringify({ cmd: 'settings', value: JSON.stringify({ ResManThreadCount: 7 }) }));
  });
</script>
<iframe src="%1/frame.html"></iframe>
</body></html>)").arg(other).toUtf8());
    startGui("{\"release\":\"5\"}");
    QVERIFY(waitForRecord(QStringLiteral("websocketopened")));
    // Started once the page is up, so the line about the ignored command is from the frame page.
    LogCapture log;
    send(QStringLiteral("nav:") + main + QStringLiteral("/framehost.html"));
    QVERIFY(waitForRecord(QStringLiteral("frameTried")));
    QCOMPARE(argsOf(m_peer->recordsOf(QStringLiteral("frameTried")).first()), (QJsonArray{ false }));
    // The stored 7 does two things: it shows that commands of the main frame still run, and it
    // marks the moment after which the language can be compared.
    QTRY_COMPARE_WITH_TIMEOUT(launcherStore()->value(QStringLiteral("ResManThreadCount")).toInt(), 7, 15000);
    QCOMPARE(launcherStore()->value(QStringLiteral("LauncherLanguage")).toString(), languageBefore);
    QVERIFY(log.contains(QStringLiteral("Ignoring a command from a frame of another origin")));
}

// The page stores a setting for the next start. The stored language changes to fr, but the running
// launcher keeps zh.
void tst_WebUi::pageSettingsAreStored()
{
    startGui("{\"release\":\"5\"}");
    QVERIFY(waitForRecord(QStringLiteral("websocketopened")));
    // The value is JSON in a string inside the JSON command, hence the two calls of compact.
    send(QStringLiteral("cmd:")
         + compact({ { "cmd", "settings" }, { "value", QString::fromUtf8(compact({ { "LauncherLanguage", "fr" } })) } }));
    QTRY_COMPARE_WITH_TIMEOUT(launcherStore()->value(QStringLiteral("LauncherLanguage")).toString(),
                              QStringLiteral("fr"), 10000);
    QCOMPARE(Settings::instance()->language(), QStringLiteral("zh"));
    // Set back, because later tests share the launcher store.
    launcherStore()->setValue(QStringLiteral("LauncherLanguage"), QStringLiteral("zh"));
}

// A popup whose address begins with a listed entry goes to the system browser: /pay/now is covered
// by the entry /pay. The page names the address of the list through its control file.
void tst_WebUi::breakOutOpensPopupLinksInTheSystemBrowser()
{
    const QString base = m_peer->base(m_peer->main);
    m_peer->writeState(QStringLiteral("breakout.json"), compact({ { "blacklist", QJsonArray{ base + "/pay" } } }));
    browserBreakoutFilter *filter = Settings::instance()->browserBreakoutFilter();
    // Set up before the window starts, since the list is loaded in the course of the page's
    // startup.
    QSignalSpy updated(filter, &browserBreakoutFilter::filterUpdated);
    startGui("{\"release\":\"5\"}", { { "breakoutUrl", base + "/breakout.json" } });
    QVERIFY(updated.wait(15000));
    QCOMPARE(filter->blacklist(), QStringList{ base + "/pay" });

    send(QStringLiteral("open:") + base + QStringLiteral("/pay/now"));
    QTRY_COMPARE_WITH_TIMEOUT(m_opened.size(), 1, 15000);
    QCOMPARE(m_opened.first().toString(), base + QStringLiteral("/pay/now"));
    QCOMPARE(m_gui->page()->popups().size(), 1);
    screenshot(m_gui->page()->popups().first(), QStringLiteral("webui-popup"));

    // The main page itself may go there.
    send(QStringLiteral("nav:") + base + QStringLiteral("/pay/now"));
    QTRY_COMPARE_WITH_TIMEOUT(m_gui->page()->url().path(), QStringLiteral("/pay/now"), 15000);
    // Still the one link from the popup: the list does not apply to the main page's own
    // navigation.
    QCOMPARE(m_opened.size(), 1);
}

// On shutdown the launcher asks the page which users are pinned. runWebShutdownProcess returns
// when the answer is there, so the caller can use the lists at once.
void tst_WebUi::shutdownListsComeFromThePage()
{
    const QJsonObject answer{ { "pinned", QJsonArray{ QJsonObject{ { "server", "k" }, { "userIds", QJsonArray{ 1, 2 } } } } },
                              { "notPinned", QJsonArray() } };
    WebGui *gui = startGui("{\"release\":\"5\"}", { { "shutdownAnswer", answer } });
    QVERIFY(waitForRecord(QStringLiteral("websocketopened")));
    const UserList users = gui->page()->runWebShutdownProcess();
    QCOMPARE(users.pinned.size(), 1);
    QCOMPARE(users.pinned.first().server, QStringLiteral("k"));
    QCOMPARE(users.pinned.first().userIds, (QList<int>{ 1, 2 }));
    QVERIFY(users.notPinned.isEmpty());
}

// The page has an answer but holds it back for 8000 ms. The launcher must stop waiting before that
// and go on with empty lists, or a stuck page would hold up quitting.
void tst_WebUi::silentPageStillShutsDown()
{
    const QJsonObject answer{ { "pinned", QJsonArray{ QJsonObject{ { "server", "k" }, { "userIds", QJsonArray{ 1 } } } } } };
    WebGui *gui = startGui("{\"release\":\"5\"}", { { "shutdownAnswer", answer }, { "shutdownDelayMs", 8000 } });
    QVERIFY(waitForRecord(QStringLiteral("websocketopened")));
    QElapsedTimer timer;
    timer.start();
    const UserList users = gui->page()->runWebShutdownProcess();
    QVERIFY(timer.elapsed() < 8000);
    QVERIFY(users.pinned.isEmpty());
    QVERIFY(users.notPinned.isEmpty());
}

void tst_WebUi::missingTierShowsTheErrorPage()
{
    // Selects the beta tier, while version.json has an entry for release alone. There is then no
    // version to load.
    Settings::instance()->setLauncherType(1);
    EventLogger::instance()->takeQueuedEvents();
    WebGui *gui = startGui("{\"release\":\"5\"}");
    QSignalSpy loaded(gui, &WebGui::loadFinished);
    QVERIFY(loaded.wait(15000));
    // The error page itself loaded, so the signal reports true. The failure is seen in
    // versionState and in the address.
    QCOMPARE(loaded.first().first().toBool(), true);
    QCOMPARE(gui->versionState(), 2);
    QCOMPARE(gui->page()->url().toString(), WebGui::errorPageUrl());
    QTRY_COMPARE_WITH_TIMEOUT(pageText(QStringLiteral("document.getElementById('message').textContent")),
                              QStringLiteral("Couldn't establish gui version"), 10000);
    // Counted so that the next line can wait for one more request, whatever the number was so far.
    const int checks = m_peer->lines(QStringLiteral("requests.jsonl")).size();
    // The next check follows after 3000 ms and updates the page in place.
    QTRY_VERIFY_WITH_TIMEOUT(m_peer->lines(QStringLiteral("requests.jsonl")).size() > checks, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(pageText(QStringLiteral("document.getElementById('retry').textContent")),
                              QStringLiteral("Retry"), 10000);
    // The repeated check changed the texts in the page and did not load it again, so the signal
    // count stays at one.
    QCOMPARE(loaded.count(), 1);
    screenshot(gui, QStringLiteral("webui-errorpage"));

    // Once the tier is there, the web UI loads and loadFinished stays quiet.
    m_peer->writeState(QStringLiteral("version.json"), "{\"beta\":\"6\"}");
    // Writing a beta entry is enough: the next repeated check finds version 6 and the window goes
    // there by itself.
    QTRY_COMPARE_WITH_TIMEOUT(gui->page()->url().path(), QStringLiteral("/6/"), 15000);
    QVERIFY(waitForRecord(QStringLiteral("setSettings")));
    QCOMPARE(loaded.count(), 1);
    // Back to release, the tier that the other tests' version.json has an entry for.
    Settings::instance()->setLauncherType(0);
}

// The -u argument gives updating=true, and a ticket from Steam gives steam_ticket. Both are joined
// into the query of the first address, and the ticket must not be logged.
void tst_WebUi::updatingAndSteamTicketFormTheQuery()
{
    const QString answers = qEnvironmentVariable("HOME") + QStringLiteral("/steam.json");
    OrvanTest::writeFile(answers, compact({ { "running", true }, { "ticket", "0aff" } }));
    // Names the file with Steam's answers. It is set before the window is built, since the ticket
    // is part of the first address.
    qputenv("ORVAN_STEAM_ANSWERS", QFile::encodeName(answers));
    Settings::instance()->initializeFromArgs(QStringList{ QStringLiteral("orvanlauncher"), QStringLiteral("-u") });
    LogCapture log;
    WebGui *gui = startGui("{\"release\":\"5\"}");
    QVERIFY(waitForRecord(QStringLiteral("setSettings")));
    QCOMPARE(gui->page()->url().query(), QStringLiteral("updating=true&steam_ticket=0aff"));
    QVERIFY(gui->isSteamInitialised());
    QVERIFY(!log.contains(QStringLiteral("0aff")));

    // A Steam client that fails inside the ticket call: no ticket, no item.
    OrvanTest::writeFile(answers, compact({ { "running", true }, { "ticket", "0aff" }, { "throws", true } }));
    QVERIFY(gui->steamTicket().isEmpty());
    // Settings is shared, so the arguments are read again without -u. Otherwise the following
    // tests would start with updating=true.
    Settings::instance()->initializeFromArgs(QStringList{ QStringLiteral("orvanlauncher") });
    qunsetenv("ORVAN_STEAM_ANSWERS");
}

void tst_WebUi::forwardedLinkReachesThePage()
{
    // What a second launcher hands over through the protocol server.
    WebGui *gui = startGui("{\"release\":\"5\"}");
    QVERIFY(waitForRecord(QStringLiteral("websocketopened")));
    ProtocolReceiver receiver;
    QVERIFY(receiver.startServer());
    // Connects the receiver to this window. The message sent below leaves through Settings and
    // comes back in through the receiver, the same way as from another launcher.
    gui->attachProtocolReceiver(&receiver);
    LogCapture log;
    Settings::instance()->sendProtocolMessage(QUrlQuery(QStringLiteral("code=1&state=2")));
    QVERIFY(waitForRecord(QStringLiteral("ssoCode")));
    // Leaves time for a second ssoCode, so that the count of one means something.
    QTest::qWait(300);
    QCOMPARE(m_peer->recordsOf(QStringLiteral("ssoCode")).size(), 1);
    QCOMPARE(argsOf(m_peer->recordsOf(QStringLiteral("ssoCode")).first()), (QJsonArray{ "1", "2" }));
    // The query holds the sign-in code and must not be logged on its way through.
    QVERIFY(!log.contains(QStringLiteral("code=1")));
}

// With a version given by -i, here in dev mode, the launcher loads that folder and does not ask
// for version.json. The file offers 5 for the dev tier, so the path /abc/ shows which of the two
// was used.
void tst_WebUi::staticVersionSkipsTheCheck()
{
    Settings::instance()->initializeFromArgs(
            QStringList{ QStringLiteral("orvanlauncher"), QStringLiteral("--dev-mode"), QStringLiteral("-i"), QStringLiteral("abc") });
    Settings::instance()->setLauncherType(2);
    WebGui *gui = startGui("{\"dev\":\"5\"}");
    QVERIFY(waitForRecord(QStringLiteral("setSettings")));
    QCOMPARE(gui->page()->url().path(), QStringLiteral("/abc/"));
    // Relies on init having cleared the peer's requests, since the earlier tests did ask for this
    // file.
    for (const QJsonObject &request : m_peer->lines(QStringLiteral("requests.jsonl")))
        QVERIFY(request.value("path").toString() != QLatin1String("/version.json"));
    // Tier and arguments are both set back, as they would change the address in the tests that
    // follow.
    Settings::instance()->setLauncherType(0);
    Settings::instance()->initializeFromArgs(QStringList{ QStringLiteral("orvanlauncher") });
}

void tst_WebUi::certificateErrorsAreReported()
{
    QStringList boxes;
    // Answers the box in place of a user and notes what it said. Cancel means that the error is
    // not accepted.
    LauncherMessageBox::setAnswerer([&](const LauncherMessageBox::Request &request) {
        boxes.append(request.title + QLatin1Char('|') + request.text);
        return QMessageBox::Cancel;
    });
    // The version files' host is one of the launcher's own: its errors are shown.
    WebUiTest::writeEdition({ { "launcherWebHost", m_peer->host() },
                              { "versionFilesBaseUrl", m_peer->base(m_peer->main) + QStringLiteral("/") } });
    WebGui *gui = startGui("{\"release\":\"5\"}");
    QVERIFY(waitForRecord(QStringLiteral("websocketopened")));
    // Drops the events of the startup, so that those read later belong to the certificate error.
    EventLogger::instance()->takeQueuedEvents();
    const QString untrusted = m_peer->base(m_peer->untrusted) + QStringLiteral("/x");
    // The page itself goes there, as a link of its own would. A loaded
    // engine has been seen to drop the script now and then: it is sent again.
    QSignalSpy loaded(gui->page().data(), &QWebEnginePage::loadFinished);
    bool shown = false;
    // Up to four tries of 10 seconds each, ending with the first box. boxes.first() is used below,
    // so a further box would do no harm.
    for (int attempt = 0; attempt < 4 && !shown; ++attempt) {
        gui->page()->runJavaScript(QStringLiteral("location.href = '%1?token=5ecret';").arg(untrusted));
        shown = QTest::qWaitFor([&boxes] { return !boxes.isEmpty(); }, 10000);
    }
    QVERIFY(shown);
    QVERIFY(boxes.first().startsWith(QStringLiteral("Certificate error|A certificate error has occurred:")));
    // The address is shown without its query, so the token in it does not appear in the box.
    QVERIFY(boxes.first().contains(untrusted));
    QVERIFY(!boxes.first().contains(QStringLiteral("5ecret")));
    QStringList events;
    for (const EventLogger::EventQueueEntry &entry : EventLogger::instance()->takeQueuedEvents())
        events.append(QString::fromStdString(entry.message->GetTypeName()));
    QVERIFY2(events.join(' ').contains(QStringLiteral("Certificate")), qPrintable(events.join(' ')));
    // Not ignored: that load failed and no request reached the server (a
    // load of the first page may still finish beside it).
    const auto failedLoad = [&loaded] {
        return std::any_of(loaded.cbegin(), loaded.cend(),
                           [](const QList<QVariant> &arguments) { return !arguments.first().toBool(); });
    };
    QTRY_VERIFY_WITH_TIMEOUT(failedLoad(), 10000);
    // The connection must end before a request is sent. The peer notes the port of each request,
    // and the untrusted one may not be among them.
    for (const QJsonObject &request : m_peer->lines(QStringLiteral("requests.jsonl")))
        QVERIFY(request.value("port").toInt() != m_peer->untrusted);
    LauncherMessageBox::setAnswerer(nullptr);
    // Takes the version files' address out of the edition again.
    WebUiTest::writeEdition({ { "launcherWebHost", m_peer->host() } });
}

// Takes the whole main window through its life: start, version check, forwarded sign-in, refresh,
// tray and back, quitting. The steps build on each other, so their order matters.
void tst_WebUi::windowShowsTheWebUi()
{
    // The host check and the launcher's version request go to the peer.
    const QString base = m_peer->base(m_peer->main) + QStringLiteral("/");
    WebUiTest::writeEdition({ { "launcherWebHost", m_peer->host() }, { "versionFilesBaseUrl", base },
                              { "connectionCheckPort", m_peer->main } });
    QStringList boxes;
    // Answers No to any box, as a modal one would stop the test.
    LauncherMessageBox::setAnswerer([&](const LauncherMessageBox::Request &request) {
        boxes.append(request.title);
        return QMessageBox::No;
    });
    Settings *settings = Settings::instance();
    settings->setSkipVersionCheck(false);
    // Switched off here so that ticket_login in the version file can be seen to switch it on.
    // Closing to the tray, set in the next line, is needed for the tray steps below.
    settings->setTicketLogin(false);
    settings->setShouldMinimizeToTray(true);
    m_wsPort = freePort();
    const QJsonObject answer{ { "pinned", QJsonArray{ QJsonObject{ { "server", "k" }, { "userIds", QJsonArray{ 1, 2 } } } } },
                              { "notPinned", QJsonArray() } };
    m_peer->writeState(QStringLiteral("version.json"), "{\"release\":\"5\"}");
    m_peer->writeState(QStringLiteral("control.json"),
                       compact({ { "wsPort", m_wsPort }, { "shutdownAnswer", answer } }));
    // The file offers the version that is already running, so the check finds nothing to update
    // and goes on to refresh the servers.
    m_peer->writeState(QStringLiteral("orvanlauncher_win_release_zh.json"),
                       compact({ { "version", Settings::launcherVersion() }, { "ticket_login", 1 } }));

    LogCapture log;
    auto window = std::make_unique<MainWindow>(nullptr);
    QVERIFY(window->webGui());
    QVERIFY(window->styleSheet().contains(QStringLiteral("MainWindow")));
    QVERIFY(!log.contains(QStringLiteral("Failed to create web gui")));
    // Shown once the page has loaded.
    QVERIFY(!window->isVisible());
    QVERIFY(waitForRecord(QStringLiteral("setSettings")));
    QTRY_VERIFY(window->isVisible());
    // The publisher SDK glue has the window, and through it the page.
    QCOMPARE(Zevkit::instance()->page(), window->webGui()->page().data());
    QVERIFY(Zevkit::instance()->hasLoopTimer());

    // The first cycle: the host is reached, the version asked with the
    // launcher's headers, ticket sign-in switched on by the answer.
    QTRY_VERIFY_WITH_TIMEOUT(log.contains(QStringLiteral("Calling refresh on")), 20000);
    QVERIFY(!log.contains(QStringLiteral("Could not connect to")));
    QVERIFY(log.contains(QStringLiteral("Official version is \"%1\"").arg(Settings::launcherVersion())));
    QVERIFY(settings->ticketLogin());
    // Set by the loop below, which would otherwise pass without a single matching request.
    bool asked = false;
    for (const QJsonObject &request : m_peer->lines(QStringLiteral("requests.jsonl"))) {
        if (request.value("path").toString() != QLatin1String("/orvanlauncher_win_release_zh.json"))
            continue;
        const QJsonObject headers = request.value("headers").toObject();
        QCOMPARE(headers.value("Launcher-Version").toString(), Settings::launcherVersion());
        QCOMPARE(headers.value("Launcher-Tier").toString(), QStringLiteral("release"));
        QCOMPARE(headers.value("Machine-Hash").toString(), QString::fromLatin1(settings->machineHash().toHex()));
        asked = true;
    }
    QVERIFY(asked);
    screenshot(window.get(), QStringLiteral("mainwindow-webui"));

    // A sign-in link that a later launcher start forwards reaches the page
    // and brings the window to the front.
    settings->sendProtocolMessage(QUrlQuery(QStringLiteral("code=1&state=2")));
    QVERIFY(waitForRecord(QStringLiteral("ssoCode")));
    QCOMPARE(argsOf(m_peer->recordsOf(QStringLiteral("ssoCode")).first()), (QJsonArray{ "1", "2" }));
    QTRY_VERIFY(log.contains(QStringLiteral("Moving launcher window to foreground")));

    // Refreshing from the menu loads the page anew.
    triggerMenu(window.get(), QStringLiteral("&Refresh"));
    QVERIFY(waitForRecord(QStringLiteral("setSettings"), 2));
    // A refresh is a reload to the page: its values are sent again, the startup event is not.
    QCOMPARE(m_peer->recordsOf(QStringLiteral("sendUserListToAnalytics")).size(), 1);

    // To the tray and back with a client running: the new page hears of it.
    auto *process = new QProcess;
    // A real process that outlives the tray steps; it is killed at the end of the test.
    process->start(QStringLiteral("sleep"), { QStringLiteral("30") });
    QVERIFY(process->waitForStarted());
    auto *attached = new AttachedProcess(process);
    attached->setProperty("server", QStringLiteral("solvane"));
    attached->setProperty("username", QStringLiteral("player"));
    // Goes through the server manager, as for a client it started itself, and so the window lists
    // it as well.
    settings->serverManager(QStringLiteral("solvane"))->registerProcess(attached);
    QCOMPARE(window->processes().size(), 1);
    window->close();
    QVERIFY(!window->isVisible());
    // Closing to the tray gives up the web window, not just hides it. The page that comes later is
    // a new one and knows nothing of the client.
    QVERIFY(!window->webGui());
    // Without this the records of the first page would satisfy the waits below at once.
    m_peer->clearRecords();
    // Stands for a click on the tray icon. The new web window exists when the signal returns, but
    // the main window is shown later, once its page has loaded.
    emit window->trayIcon()->activated(QSystemTrayIcon::Trigger);
    QVERIFY(window->webGui());
    QVERIFY(waitForRecord(QStringLiteral("processstatus")));
    QCOMPARE(argsOf(m_peer->recordsOf(QStringLiteral("processstatus")).first()).at(0).toObject(),
             (QJsonObject{ { "server", "solvane" }, { "username", "player" }, { "isRunning", true } }));
    QTRY_VERIFY(window->isVisible());
    // The page has read its answers (and opened its socket again).
    QVERIFY(waitForRecord(QStringLiteral("websocketopened")));

    // Quitting reports the shutdown with the page's user lists.
    EventLogger::instance()->takeQueuedEvents();
    triggerMenu(window.get(), QStringLiteral("E&xit"));
    QVERIFY(!log.contains(QStringLiteral("Failed to send launcher shutdown event")));
    QString shutdown;
    for (const EventLogger::EventQueueEntry &entry : EventLogger::instance()->takeQueuedEvents()) {
        if (entry.message->GetTypeName() == "orvan_launcher.Shutdown")
            shutdown = QString::fromStdString(entry.message->ShortDebugString());
    }
    // k is the server named in shutdownAnswer, so the page was asked while quitting and its answer
    // went into the event.
    QVERIFY2(shutdown.contains(QStringLiteral("\"k\"")), qPrintable(shutdown));

    process->kill();
    // The window has to notice the end of the client while it still exists, so this is waited for
    // before the window is deleted.
    QTRY_VERIFY(window->processes().isEmpty());
    window.reset();
    LauncherMessageBox::setAnswerer(nullptr);
    settings->setShouldMinimizeToTray(false);
}

// The macro supplies main for the test. The moc output has to follow the class, since Q_OBJECT is
// used in a .cpp file.
ORVAN_WEBENGINE_TEST_MAIN(tst_WebUi)
#include "tst_webui.moc"

