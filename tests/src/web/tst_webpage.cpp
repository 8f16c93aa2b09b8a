/*
 * Tests the bridge between the launcher and its web page without loading a page. A test feeds JSON
 * commands to CustomWebPage::handleCommand, calls a push method or emits a ServerManager signal,
 * then reads what came out: the scripts queued for the page, the events queued in EventLogger, the
 * links opened and the launches requested. Each test function and each data row starts with a new
 * page from init, while the clock, the play function and the link handlers are set once in
 * initTestCase. Settings, EventLogger and the launcher store are shared by the whole run, so what
 * one test leaves in them is seen by the tests declared after it.
 */
#include "src/webuitest.h"

#include "src/logcapture.h"

#include "app/mainwindow.h"
#include "content/clientsettingsprofiles.h"
#include "content/servermanager.h"
#include "core/launchermessagebox.h"
#include "core/launcherstore.h"
#include "core/settings.h"
#include "system/attachedprocess.h"
#include "telemetry/eventlogger.h"
#include "web/customwebengineview.h"
#include "web/customwebpage.h"
#include "web/loginwebengineview.h"

#include <google/protobuf/message.h>

#include <QDesktopServices>
#include <QSignalSpy>
#include <QWebEngineProfile>
#include <QTcpServer>
#include <QWebSocket>

// The bridge of one page that has not announced itself: every push stays
// in its queue, where the scripts can be read as the page would get them.
class tst_WebPage : public QObject
{
    Q_OBJECT

public slots:
    // QDesktopServices calls this by its name, so it has to stay a slot. It is public because Qt
    // Test runs the private slots as test functions.
    void openedUrl(const QUrl &url) { m_opened.append(url); }

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void valuesAreEscaped_data();
    void valuesAreEscaped();
    void pushFormats_data();
    void pushFormats();
    void profileResultsCarryTheNamesAsText();
    void signInResultIsWrittenAnew();
    void signInCodes_data();
    void signInCodes();
    void queuedPushesRunFirstAfterTheHandshake();
    void malformedCommandsDoNothing_data();
    void malformedCommandsDoNothing();
    void analyticsCommands_data();
    void analyticsCommands();
    void openUrlOnlyForTheWeb();
    void toolCommandsRunTheDialogs();
    void secondWebSocketReplacesTheFirst();
    void webSocketPortThatIsNoPortIsRefused_data();
    void webSocketPortThatIsNoPortIsRefused();
    void ticketQueueServesOneRequestAtATime();
    void ticketForAnotherUserIsRefusedAfterTheCallback();
    void finishedClients_data();
    void finishedClients();
    void testHostStorageIsClearedOnce();
    void loginWindowReportsACancelledSignIn_data();
    void loginWindowReportsACancelledSignIn();

private:
    // Builds the text form in which handleCommand takes its input. Compact JSON keeps it on one
    // line.
    QString command(const QJsonObject &object) { return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact)); }
    QStringList takeScripts();
    QList<QPair<std::string, std::string>> takeEvents();

    std::unique_ptr<CustomWebPage> m_page;
    QList<QUrl> m_opened;
    // The page's clock in nanoseconds: tests add milliseconds times 1000000. init does not set it
    // back, so time runs forward over the whole run.
    qint64 m_now = 1;
    // Launches the page asked for. The play function from initTestCase records them here, so no
    // client is started by these tests.
    QList<LaunchArgs> m_played;
};

// Sets up what all tests share. The clock and play function are static on CustomWebPage, so they
// also hold for the pages that init and takeScripts build later.
void tst_WebPage::initTestCase()
{
    WebUiTest::writeEdition({ { "launcherWebHost", "127.0.0.1:9" } });
    Settings::instance()->initializeServers();
    setClientSettingsRootFolder(qEnvironmentVariable("HOME") + QStringLiteral("/clientsettings"));
    QDesktopServices::setUrlHandler(QStringLiteral("https"), this, "openedUrl");
    // Local files get a handler too. Without it a file link that slipped through would not show up
    // in m_opened, and openUrlOnlyForTheWeb could not notice it.
    QDesktopServices::setUrlHandler(QStringLiteral("file"), this, "openedUrl");
    CustomWebPage::setClock([this] { return m_now; });
    CustomWebPage::setPlayFunction([this](ServerManager *, const LaunchArgs &args) { m_played.append(args); });
}

// Runs before each test function and each data row. The event queue is emptied after the page is
// built, so events from an earlier row or from the construction itself are not counted.
void tst_WebPage::init()
{
    m_page = std::make_unique<CustomWebPage>();
    m_opened.clear();
    m_played.clear();
    EventLogger::instance()->takeQueuedEvents();
}

// Runs after a failed check as well, so a page does not live on into the next test and react to
// the signals of the shared servers.
void tst_WebPage::cleanup()
{
    m_page.reset();
}

// Returns the queued scripts and starts over with a new page. Reading the queue does not empty it,
// so the page is replaced. Pointers taken from m_page before the call are dangling afterwards, and
// state such as a pending launch is gone with the old page.
QStringList tst_WebPage::takeScripts()
{
    const QStringList scripts = m_page->queuedScripts();
    m_page.reset(new CustomWebPage);
    return scripts;
}

// Takes the queued events as pairs of full protobuf type name and one-line text form. The queue is
// drained by this, so a second call in the same test returns just the events added in between.
QList<QPair<std::string, std::string>> tst_WebPage::takeEvents()
{
    QList<QPair<std::string, std::string>> result;
    for (const EventLogger::EventQueueEntry &entry : EventLogger::instance()->takeQueuedEvents())
        result.append({ entry.message->GetTypeName(), entry.message->ShortDebugString() });
    return result;
}

// Values as they go into a JavaScript template literal. There a backtick ends the text, a dollar
// sign with a brace starts an expression, and a backslash changes the character after it.
void tst_WebPage::valuesAreEscaped_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("escaped");
    QTest::newRow("plain") << "abc" << "abc";
    QTest::newRow("expression") << "${x}" << "\\${x}";
    QTest::newRow("backtick") << "a`b" << "a\\`b";
    // The backslash is doubled and the backtick gets one of its own, so three characters become
    // five. Backslashes have to be handled first: escaping the backtick first and then doubling
    // would give four backslashes and an open backtick.
    QTest::newRow("backslash") << "a\\`" << "a\\\\\\`";
    QTest::newRow("placeholder") << "%2" << "%2";
}

// Checks the escaping and then the filling of a script. For the row with %2, format must give
// f(`%2`, `x`). Chained QString::arg calls would put the second value into the first one as well
// and give f(`x`, `x`).
void tst_WebPage::valuesAreEscaped()
{
    QFETCH(QString, value);
    QFETCH(QString, escaped);
    QCOMPARE(CustomWebPage::escapeTemplate(value), escaped);
    // A value that looks like a placeholder stays itself.
    QCOMPARE(CustomWebPage::format(QStringLiteral("f(`%1`, `%2`)"), { escaped, QStringLiteral("x") }),
             QStringLiteral("f(`%1`, `x`)").arg(escaped));
}

// Each row names a case of the switch in pushFormats and the exact script that it must queue.
void tst_WebPage::pushFormats_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("script");
    QTest::newRow("progress quarter") << 0 << "updateProgress(`solvane`, 0.25, `m`)";
    // A whole number is written without a fraction: 1.0f becomes 1, while 0.25f stays 0.25.
    QTest::newRow("progress done") << 1 << "updateProgress(`solvane`, 1, `m`)";
    QTest::newRow("error") << 2 << "showError(`T`, `M`, 0)";
    QTest::newRow("notification") << 3 << "if (window.showNotification) showNotification(`T`, `M`, 5)";
    // A version made of digits goes in as a bare number. The next row shows that other text goes
    // in as a quoted template string, so 12;alert(1) arrives as a value and does not run.
    QTest::newRow("build digits") << 4 << "setClientVersion(`solvane`, 1234)";
    QTest::newRow("build text") << 5 << "setClientVersion(`solvane`, `12;alert(1)`)";
    // Default is listed even with no profile created. The row depends on the order of the tests,
    // since profileResultsCarryTheNamesAsText creates p1 on the same server later.
    QTest::newRow("no profiles") << 6 << "profilelist(`solvane`, [`Default`])";
    // The signal's code, 3 in pushFormats, is not part of the script. The page gets the server and
    // the message.
    QTest::newRow("update failed") << 7 << "sendDownloadStatusToAnalytics({type: 'error', server: `solvane`, message: `disk`})";
    QTest::newRow("device id") << 8 << "setDeviceId(`D\\`1`)";
    QTest::newRow("no longer playable") << 9 << "setPlayable(`solvane`, false)";
}

// Where a row emits a signal of the shared server or of Settings, it also proves that the page
// connected itself to that signal when it was built.
void tst_WebPage::pushFormats()
{
    QFETCH(int, kind);
    QFETCH(QString, script);
    ServerManager *solvane = Settings::instance()->serverManager(QStringLiteral("solvane"));
    // There is no default case: a kind without a case queues nothing and fails at the check for an
    // empty queue below.
    switch (kind) {
    case 0: m_page->setProgress(QStringLiteral("solvane"), 0.25f, QStringLiteral("m")); break;
    case 1: m_page->setProgress(QStringLiteral("solvane"), 1.0f, QStringLiteral("m")); break;
    case 2: emit solvane->showErrorMessage(QStringLiteral("T"), QStringLiteral("M"), 0); break;
    case 3: emit solvane->showUiNotification(QStringLiteral("T"), QStringLiteral("M"), 5); break;
    case 4: emit solvane->versionUpdated(solvane, QStringLiteral("1234")); break;
    case 5: emit solvane->versionUpdated(solvane, QStringLiteral("12;alert(1)")); break;
    case 6: m_page->profilelist(QStringLiteral("solvane")); break;
    case 7: emit solvane->updateFailed(solvane, 3, QStringLiteral("disk")); break;
    case 8: emit Settings::instance()->deviceIdAllocated(QStringLiteral("D`1")); break;
    case 9: emit solvane->readyLost(solvane); break;
    }
    // Has to come before first(), which must not be called on an empty list. Just the first script
    // is compared, so a push may be followed by others.
    QVERIFY(!m_page->queuedScripts().isEmpty());
    QCOMPARE(m_page->queuedScripts().first(), script);
}

// Creating p1 twice gives a success and then error 3 for the duplicate. The third command deletes
// a name that was not created and that holds script text. Its result is left open: the check looks
// at the arguments and not at the function called.
void tst_WebPage::profileResultsCarryTheNamesAsText()
{
    m_page->handleCommand(command({ { "cmd", "createprofile" }, { "server", "solvane" }, { "name", "p1" } }), m_page.get());
    m_page->handleCommand(command({ { "cmd", "createprofile" }, { "server", "solvane" }, { "name", "p1" } }), m_page.get());
    m_page->handleCommand(command({ { "cmd", "deleteprofile" }, { "server", "solvane" }, { "name", "x);alert(1" } }),
                          m_page.get());
    const QStringList scripts = takeScripts();
    QCOMPARE(scripts.size(), 3);
    QCOMPARE(scripts.at(0), QStringLiteral("settingok(`solvane`, `p1`)"));
    QCOMPARE(scripts.at(1), QStringLiteral("settingerror(`solvane`, `p1`, 3)"));
    // Whatever the result, the name stays text.
    QVERIFY2(scripts.at(2).contains(QStringLiteral("(`solvane`, `x);alert(1`")), qPrintable(scripts.at(2)));
}

// The sign-in result is parsed and written again, not passed through as text, which is why the
// spaces around sdkuid are gone. Text that is no JSON and JSON that is no object push nothing, so
// three calls leave one script.
void tst_WebPage::signInResultIsWrittenAnew()
{
    m_page->sendSauthCode(QStringLiteral("{ \"sdkuid\" : \"u1\" }"));
    m_page->sendSauthCode(QStringLiteral("alert(1)"));
    m_page->sendSauthCode(QStringLiteral("[1]"));
    QCOMPARE(takeScripts(), QStringList{ QStringLiteral("sauthCode({\"sdkuid\":\"u1\"})") });
}

// The third argument depends on remember: true in any letter case becomes the JavaScript literal,
// other text is passed as a string, and without it the script has two arguments.
void tst_WebPage::signInCodes_data()
{
    QTest::addColumn<QString>("query");
    QTest::addColumn<QString>("script");
    QTest::newRow("plain") << "code=1&state=2" << "ssoCode(`1`, `2`)";
    QTest::newRow("remember upper") << "code=1&state=2&remember=TRUE" << "ssoCode(`1`, `2`, true)";
    QTest::newRow("remember text") << "code=1&state=2&remember=maybe" << "ssoCode(`1`, `2`, `maybe`)";
    // An empty query still calls the page, with two empty strings.
    QTest::newRow("missing") << "" << "ssoCode(``, ``)";
    // The query is percent-decoded before it is escaped. %60 becomes a backtick and then gets its
    // backslash; %24%7B1%7D becomes ${1} and then \${1}. In the other order the decoded characters
    // would reach the script unescaped.
    QTest::newRow("encoded") << "code=a%60b&state=%24%7B1%7D" << "ssoCode(`a\\`b`, `\\${1}`)";
}

void tst_WebPage::signInCodes()
{
    QFETCH(QString, query);
    QFETCH(QString, script);
    LogCapture log;
    m_page->onSsoCodeReceived(query);
    QCOMPARE(takeScripts(), QStringList{ script });
    // The sign-in code must not be written to the log. The row without a query has no code to look
    // for.
    if (!query.isEmpty())
        QVERIFY(!log.contains(QStringLiteral("code=")));
}

// A push made before the page is ready must run before the startup list. The order is read from
// the log, where each script that runs leaves a line with its function name.
void tst_WebPage::queuedPushesRunFirstAfterTheHandshake()
{
    LogCapture log;
    m_page->setPlayable(QStringLiteral("solvane"), true);
    m_page->handleCommand(command({ { "cmd", "javascriptReady" } }), m_page.get());
    QVERIFY(m_page->isJavascriptLoaded());
    QStringList ran;
    for (const QString &line : log.lines()) {
        const int at = line.indexOf(QLatin1String("runJavaScript "));
        // The searched text is 14 characters long, so this keeps what follows it. The quotes
        // around the name are removed: runJavaScript "setVersion" gives setVersion.
        if (at >= 0)
            ran.append(line.mid(at + 14).remove(QLatin1Char('"')));
    }
    QCOMPARE(ran.mid(0, 5), (QStringList{ "setPlayable", "sendUserListToAnalytics", "setDoesAppSupportLoginWidget",
                                          "setNumberOfLauncherTypes", "setVersion" }));
    // The second half has no upper bound, so one more script at the end of the startup list fails
    // here.
    QCOMPARE(ran.mid(5), (QStringList{ "addServers", "sendFirstRunToAnalytics", "sendosinformationtoanalytics",
                                       "setSettings" }));
    QVERIFY(m_page->queuedScripts().isEmpty());
    // A second handshake (a reload) does not send the startup list again.
    m_page->handleCommand(command({ { "cmd", "javascriptReady" } }), m_page.get());
    // The capture covers both handshakes, so one line in total means that the second one did not
    // send it.
    QCOMPARE(log.count(QStringLiteral("runJavaScript \"sendUserListToAnalytics\"")), 1);
}

// Commands to be dropped: text that is no JSON, JSON that is no object, and objects whose cmd is
// absent, not a string or not known.
void tst_WebPage::malformedCommandsDoNothing_data()
{
    QTest::addColumn<QString>("json");
    QTest::newRow("invalid") << "{cmd:";
    QTest::newRow("array") << "[\"javascriptReady\"]";
    QTest::newRow("no cmd") << "{\"server\":\"solvane\"}";
    // Differs from the handshake command in the case of its first letter. Command names are
    // compared exactly, so the page must not count as ready.
    QTest::newRow("unknown") << "{\"cmd\":\"JavascriptReady\"}";
    QTest::newRow("not text") << "{\"cmd\":1}";
}

// A dropped command must have no effect: no script, no handshake, no event. It does leave a line
// in the log.
void tst_WebPage::malformedCommandsDoNothing()
{
    QFETCH(QString, json);
    LogCapture log;
    m_page->handleCommand(json, m_page.get());
    QVERIFY(m_page->queuedScripts().isEmpty());
    QVERIFY(!m_page->isJavascriptLoaded());
    QVERIFY(takeEvents().isEmpty());
    QVERIFY(log.contains(QStringLiteral("handleCommand:")));
}

// An empty type means that no event may be queued. The fields text has to occur somewhere in the
// event's text form, so an empty one matches any event; rows where that proves too little get
// their own checks in analyticsCommands.
void tst_WebPage::analyticsCommands_data()
{
    QTest::addColumn<QString>("json");
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("fields");
    QTest::newRow("play now") << R"({"cmd":"playbuttonclicked","server":"solvane","sourceButton":"PLAY_NOW"})"
                              << "orvan_launcher.PlayButtonClicked" << "source_button: PLAY_NOW server: \"solvane\"";
    // The button name is matched with its case. play_now is not recognised, so the event is still
    // sent but without source_button.
    QTest::newRow("play lower case") << R"({"cmd":"playbuttonclicked","server":"solvane","sourceButton":"play_now"})"
                                     << "orvan_launcher.PlayButtonClicked" << "server: \"solvane\"";
    QTest::newRow("login automatic") << R"({"cmd":"loginbuttonclicked","server":"s","origin":"AUTOMATIC"})" << ""
                                     << "";
    // A login click counts when it has an origin other than AUTOMATIC. With no origin at all
    // nothing is queued either.
    QTest::newRow("login no origin") << R"({"cmd":"loginbuttonclicked","server":"s"})" << "" << "";
    QTest::newRow("login clicked") << R"({"cmd":"loginbuttonclicked","server":"s","origin":"HEADER"})"
                                   << "orvan_launcher.LoginButtonClicked" << "server: \"s\"";
    QTest::newRow("notification negative") << R"({"cmd":"notificationDisplayed","notificationCode":-3})"
                                           << "orvan_launcher.NotificationDisplayed" << "-3";
    // A positive code is not passed on: the event carries 0 and the log says so. The row above
    // shows that a negative one, -3, is kept.
    QTest::newRow("notification positive") << R"({"cmd":"notificationDisplayed","notificationCode":5})"
                                           << "orvan_launcher.NotificationDisplayed" << "";
    QTest::newRow("not in experiment") << R"({"cmd":"experimentparticipation","experimentName":"e"})" << "" << "";
    QTest::newRow("users removed") << R"({"cmd":"usersremoved","server":"s","userIds":[4,5]})"
                                   << "orvan_launcher.UsersRemoved" << "4";
    QTest::newRow("user list outside the gui") << R"({"cmd":"userlistloaded","users":[{"server":"s","userIds":[1]}]})"
                                               << "orvan_launcher.WebLoaded" << "\"s\"";
    QTest::newRow("login timeout") << R"({"cmd":"loginfailed","server":"s","type":"TIMEOUT"})"
                                   << "orvan_launcher.LoginFailed" << "TIMEOUT";
}

void tst_WebPage::analyticsCommands()
{
    QFETCH(QString, json);
    QFETCH(QString, type);
    QFETCH(QString, fields);
    LogCapture log;
    m_page->handleCommand(json, m_page.get());
    const auto events = takeEvents();
    if (type.isEmpty()) {
        QVERIFY(events.isEmpty());
        return;
    }
    QCOMPARE(events.size(), 1);
    QCOMPARE(QString::fromStdString(events.first().first), type);
    QVERIFY2(QString::fromStdString(events.first().second).contains(fields), events.first().second.c_str());
    // The rows checked from here on are about what must not be in the event, which the contains
    // check above cannot show.
    if (QTest::currentDataTag() == QLatin1String("notification positive")) {
        QVERIFY(log.contains(QStringLiteral("but am displaying 0")));
        QVERIFY(!QString::fromStdString(events.first().second).contains(QLatin1String("5")));
    }
    if (QTest::currentDataTag() == QLatin1String("play lower case"))
        QVERIFY(!QString::fromStdString(events.first().second).contains(QLatin1String("source_button")));
    if (QTest::currentDataTag() == QLatin1String("user list outside the gui"))
        QVERIFY(!QString::fromStdString(events.first().second).contains(QLatin1String("platform")));
}

// A file link is refused before anything happens: no opening and no event. The web link opens
// once, and its event leaves out the query, so the token in it is not reported.
void tst_WebPage::openUrlOnlyForTheWeb()
{
    m_page->handleCommand(command({ { "cmd", "openurl" }, { "url", "file:///etc/passwd" } }), m_page.get());
    QVERIFY(m_opened.isEmpty());
    QVERIFY(takeEvents().isEmpty());
    m_page->handleCommand(command({ { "cmd", "openurl" }, { "url", "https://example.com/a?token=1" } }), m_page.get());
    QCOMPARE(m_opened.size(), 1);
    const auto events = takeEvents();
    QCOMPARE(events.size(), 1);
    QVERIFY(QString::fromStdString(events.first().second).contains(QLatin1String("unknown")));
    QVERIFY(!QString::fromStdString(events.first().second).contains(QLatin1String("token")));
}

// The page's dialogs run modally, titled as the window's menu titles them.
void tst_WebPage::toolCommandsRunTheDialogs()
{
    QStringList dialogs;
    // Takes the place of running a dialog. It notes class, title and whether there is a parent,
    // and returns at once as if the user had cancelled, so the test does not block in a modal
    // loop.
    MainWindow::setDialogRunner([&](QDialog *dialog) {
        dialogs.append(QString::fromLatin1(dialog->metaObject()->className()) + QLatin1Char(':') + dialog->windowTitle()
                       + QLatin1Char(':') + (dialog->parent() ? QStringLiteral("child") : QStringLiteral("top")));
        return int(QDialog::Rejected);
    });
    LogCapture log;
    for (const char *cmd : { "openSettingsDialog", "openprofilesdialog", "openNetworkDiagnostics", "openCacheDialog" })
        m_page->handleCommand(command({ { "cmd", cmd } }), m_page.get());
    // Taken off before the first check: a failing QCOMPARE leaves the function, and the runner
    // refers to the local list.
    MainWindow::setDialogRunner({});
    QCOMPARE(dialogs, (QStringList{ "SettingsDialog:Orvan:top", "MigrateSettingsGui:Orvan:top",
                                    "DiagnoseNetworkDialog:Orvan:top", "VerifierGui:Orvan:top" }));
    QVERIFY(log.contains(QStringLiteral("VerifierGui opened from web gui")));
}

// Opening a second socket must close the first, and by the time handleCommand returns. That is
// shown by listening on the first port again.
void tst_WebPage::secondWebSocketReplacesTheFirst()
{
    // Both servers listen at the same time so that the system gives two different ports. They are
    // closed again because the page has to listen on those ports itself.
    QTcpServer a, b;
    QVERIFY(a.listen(QHostAddress::LocalHost, 0));
    QVERIFY(b.listen(QHostAddress::LocalHost, 0));
    const quint16 first = a.serverPort(), second = b.serverPort();
    a.close();
    b.close();
    m_page->handleCommand(command({ { "cmd", "openwebsocket" }, { "port", first } }), m_page.get());
    m_page->handleCommand(command({ { "cmd", "openwebsocket" }, { "port", second } }), m_page.get());
    QTcpServer probe;
    QVERIFY(probe.listen(QHostAddress::LocalHost, first));
    probe.close();
    QCOMPARE(takeScripts(), (QStringList{ QStringLiteral("websocketopened(%1, 1)").arg(first),
                                          QStringLiteral("websocketopened(%1, 1)").arg(second) }));
}

// Values that are no usable port. Text is refused even when it holds digits, and a number has to
// be whole and in the range of a port, so 8080.5 is refused and not cut to 8080.
void tst_WebPage::webSocketPortThatIsNoPortIsRefused_data()
{
    QTest::addColumn<QJsonValue>("port");
    QTest::newRow("text") << QJsonValue("abc");
    QTest::newRow("number as text") << QJsonValue("8080");
    QTest::newRow("negative") << QJsonValue(-1);
    QTest::newRow("zero") << QJsonValue(0);
    QTest::newRow("too large") << QJsonValue(99999999);
    // Larger than any integer type can hold, so the range has to be checked on the double before
    // it is converted.
    QTest::newRow("beyond any integer") << QJsonValue(1e300);
    QTest::newRow("fraction") << QJsonValue(8080.5);
    QTest::newRow("missing") << QJsonValue(QJsonValue::Undefined);
}

// The live socket and its local programs stay; nothing else is opened.
void tst_WebPage::webSocketPortThatIsNoPortIsRefused()
{
    QFETCH(QJsonValue, port);
    QTcpServer free;
    QVERIFY(free.listen(QHostAddress::LocalHost, 0));
    const quint16 live = free.serverPort();
    free.close();
    m_page->handleCommand(command({ { "cmd", "openwebsocket" }, { "port", live } }), m_page.get());
    QWebSocket client;
    QSignalSpy connected(&client, &QWebSocket::connected);
    QSignalSpy disconnected(&client, &QWebSocket::disconnected);
    client.open(QUrl(QStringLiteral("ws://127.0.0.1:%1").arg(live)));
    // The client must be connected before the refused command is sent. Otherwise a dropped
    // connection could not be told from one that was never made.
    QTRY_COMPARE(connected.count(), 1);

    // Starts after the first socket was opened, so a listening line in this capture could come
    // from nothing but the refused command.
    LogCapture log;
    QJsonObject refused{ { "cmd", "openwebsocket" } };
    // The row with an undefined value sends the command without the port key.
    if (!port.isUndefined())
        refused.insert("port", port);
    m_page->handleCommand(command(refused), m_page.get());
    QVERIFY(log.contains(QStringLiteral("openwebsocket refused")));
    QVERIFY(!log.contains(QStringLiteral("SocketHandler listening")));
    client.sendTextMessage(QStringLiteral("still here"));
    // Two scripts: the opening of the live socket and the message that came through it. The
    // refused command pushes none, not even an error.
    QTRY_COMPARE(m_page->queuedScripts().size(), 2);
    QCOMPARE(disconnected.count(), 0);
    QCOMPARE(takeScripts(), (QStringList{ QStringLiteral("websocketopened(%1, 1)").arg(live),
                                          QStringLiteral("websocketmessage(`still here`)") }));
}

// One request is pending while it waits for its ticket, the others queue behind it. Time is moved
// by hand through m_now, so both time limits are tested without waiting.
void tst_WebPage::ticketQueueServesOneRequestAtATime()
{
    LogCapture log;
    const auto launch = [this](const char *user, const char *sdkuid) {
        m_page->handleCommand(command({ { "cmd", "launchorvan" }, { "server", "solvane" }, { "username", user },
                                        { "sdkuid", sdkuid }, { "token", "t" } }),
                              m_page.get());
    };
    // The first request becomes pending and the second is queued. The one with an empty sdkuid and
    // the one for an unknown server do neither, hence a queue of one.
    launch("first", "s1");
    launch("second", "s2");
    launch("nosdk", "");
    m_page->handleCommand(command({ { "cmd", "launchorvan" }, { "server", "nowhere" }, { "sdkuid", "s" } }), m_page.get());
    QVERIFY(log.contains(QStringLiteral("Invalid server name:")));
    QCOMPARE(m_page->pending()->username, QStringLiteral("first"));
    QCOMPARE(m_page->launchQueueSize(), 1);

    // The first one's ticket arrives: it starts, and the second one waits.
    m_page->onTicketReceived(QStringLiteral("TK1"), QStringLiteral("s1"));
    QCOMPARE(m_played.size(), 1);
    QCOMPARE(m_played.first().ticket, QStringLiteral("TK1"));
    QCOMPARE(m_page->pending()->username, QStringLiteral("second"));

    // No answer for 10 s: the next request drops it.
    launch("third", "s3");
    QCOMPARE(m_page->pending()->username, QStringLiteral("second"));
    // One millisecond over the limit of 10 s, in nanoseconds. Time passing does nothing by itself:
    // it is the next launch that drops second, moves third up and puts fourth in the queue.
    m_now += qint64(10001) * 1000000;
    launch("fourth", "s4");
    QVERIFY(log.contains(QStringLiteral("Launch with ticket expired in 10001ms :second")));
    QCOMPARE(m_page->pending()->username, QStringLiteral("third"));

    // A request that waited ten minutes in the queue is dropped in turn.
    m_now += qint64(600001) * 1000000;
    // An empty ticket ends the pending third without a launch. Then fourth would move up, but it
    // has waited 600001 ms, one over the limit, and is dropped. The count of played launches is
    // therefore still one.
    m_page->onUserTicket(QString());
    QVERIFY(log.contains(QStringLiteral("Launch with ticket expired in queue in")));
    QVERIFY(!m_page->pending());
    QCOMPARE(m_page->launchQueueSize(), 0);
    QCOMPARE(m_played.size(), 1);
}

// A ticket that arrives for a user other than the one who asked must not start a client. The
// request is dropped at once, but the message box comes later from the event loop, so that it does
// not block the callback that delivered the ticket.
void tst_WebPage::ticketForAnotherUserIsRefusedAfterTheCallback()
{
    QStringList boxes;
    LauncherMessageBox::setAnswerer([&](const LauncherMessageBox::Request &request) {
        boxes.append(request.title + QLatin1Char('|') + request.text);
        return QMessageBox::Ok;
    });
    m_page->handleCommand(command({ { "cmd", "launchorvan" }, { "server", "solvane" }, { "sdkuid", "s1" } }),
                          m_page.get());
    m_page->onTicketReceived(QStringLiteral("SECRET-TICKET"), QStringLiteral("other"));
    QVERIFY(boxes.isEmpty());
    QVERIFY(!m_page->pending());
    QTRY_COMPARE(boxes.size(), 1);
    QVERIFY(boxes.first().startsWith(QStringLiteral("Zevkit Ticket Check Failed|")));
    QVERIFY(boxes.first().contains(QStringLiteral("other")) && boxes.first().contains(QStringLiteral("s1")));
    // The box names both users but must not show the ticket.
    QVERIFY(!boxes.first().contains(QStringLiteral("SECRET")));
    QVERIFY(m_played.isEmpty());
    LauncherMessageBox::setAnswerer(nullptr);
}

// shell decides how the real process ended, exitCode is what the finished signal claims. The page
// and the event are given the combination of the two.
void tst_WebPage::finishedClients_data()
{
    QTest::addColumn<QString>("shell");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("pushed");
    QTest::addColumn<QString>("event");
    QTest::newRow("clean") << "exit 0" << 0 << "crashed: false, exitCode: 0" << "orvan_launcher.ClientShutdown";
    // A negative code is reported as 0 and does not count as a crash.
    QTest::newRow("negative") << "exit 0" << -2 << "crashed: false, exitCode: 0" << "orvan_launcher.ClientShutdown";
    // The shell kills itself with a signal, $$ being its own process id. The crash is known from
    // the process although the code says 0, and 1 is reported in its place.
    QTest::newRow("crash without code") << "kill -SEGV $$" << 0 << "crashed: true, exitCode: 1"
                                        << "orvan_launcher.ClientCrashed";
    QTest::newRow("wine") << "exit 3" << 3 << "crashed: true, exitCode: 3" << "orvan_launcher.ClientCrashed";
    // The process itself ended with 0 and the signal's code differs. The signal's code decides,
    // and a code above zero counts as a crash.
    QTest::newRow("not reported") << "exit 0" << 62097 << "crashed: true, exitCode: 62097"
                                  << "orvan_launcher.ClientCrashed";
}

// Follows one client from its start to its end through the page. The process has ended before it
// is attached, so the test itself chooses when the page hears of it.
void tst_WebPage::finishedClients()
{
    QFETCH(QString, shell);
    QFETCH(int, exitCode);
    QFETCH(QString, pushed);
    QFETCH(QString, event);
    auto *process = new QProcess;
    process->start(QStringLiteral("sh"), { QStringLiteral("-c"), shell });
    QVERIFY(process->waitForFinished(10000));
    auto *attached = new AttachedProcess(process);
    attached->setProperty("server", QStringLiteral("solvane"));
    attached->setProperty("username", QStringLiteral("p"));
    attached->setProperty("userId", 7);
    // Goes null once the object is deleted. That happens after the finished signal and through the
    // event loop, so the test waits for it.
    QPointer<AttachedProcess> guard(attached);
    ServerManager *solvane = Settings::instance()->serverManager(QStringLiteral("solvane"));
    emit solvane->processStarted(solvane, attached);
    m_page->handleCommand(command({ { "cmd", "processstatus" }, { "server", "solvane" }, { "username", "p" } }),
                          m_page.get());
    // No client runs for q, and the page gets no answer. The three scripts are the start, the
    // answer for p, which is the same text, and the end.
    m_page->handleCommand(command({ { "cmd", "processstatus" }, { "server", "solvane" }, { "username", "q" } }),
                          m_page.get());
    emit attached->finished(attached, exitCode);
    QTRY_VERIFY(!guard);
    const QStringList scripts = takeScripts();
    QCOMPARE(scripts.size(), 3);
    QCOMPARE(scripts.at(0), QStringLiteral("processstatus({server:`solvane`, username:`p`, isRunning: true})"));
    QCOMPARE(scripts.at(1), scripts.at(0));
    QCOMPARE(scripts.at(2), QStringLiteral("processstatus({server:`solvane`, username:`p`, isRunning: false, %1, "
                                           "userId: 7})")
                                    .arg(pushed));
    const auto events = takeEvents();
    // Other events may be queued before it; the one about the end has to be the last.
    QCOMPARE(QString::fromStdString(events.last().first), event);
}

// Storage of the test host is deleted when a view is built, together with its journal, and a flag
// in the launcher store makes this happen once. The flag is removed first, as an earlier view may
// have set it.
void tst_WebPage::testHostStorageIsClearedOnce()
{
    const QString file = QWebEngineProfile::defaultProfile()->persistentStoragePath()
            + QStringLiteral("/Local Storage/https_launcher-test.orvan-online.cn_0.localstorage");
    OrvanTest::writeFile(file, "x");
    OrvanTest::writeFile(file + QStringLiteral("-journal"), "x");
    launcherStore()->remove(QStringLiteral("LauncherHasClearedLocalStorageAfterSsoFailure"));
    {
        LogCapture log;
        CustomWebEngineView view;
        QVERIFY(log.contains(QStringLiteral("Deleted local storage")));
        QVERIFY(log.contains(QStringLiteral("Deleted local storage journal")));
        QCOMPARE(QWebEngineProfile::defaultProfile()->httpAcceptLanguage(), QStringLiteral("zh-CN"));
        QVERIFY(!view.acceptDrops());
    }
    QVERIFY(!QFile::exists(file) && !QFile::exists(file + QStringLiteral("-journal")));
    QVERIFY(launcherStore()->value(QStringLiteral("LauncherHasClearedLocalStorageAfterSsoFailure")).toBool());
    // The file is put back while the flag is set, so the second view has to leave it alone.
    OrvanTest::writeFile(file, "x");
    LogCapture log;
    CustomWebEngineView again;
    QVERIFY(QFile::exists(file));
    QVERIFY(!log.contains(QStringLiteral("Clearing local storage")));
}

// closings is how often the window must report that the user gave up signing in. It is 0 once the
// code has come, and 0 on the launcher page, whose path is compared in any letter case.
void tst_WebPage::loginWindowReportsACancelledSignIn_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("codeReceived");
    QTest::addColumn<int>("closings");
    QTest::newRow("sign-in page") << "/login" << false << 1;
    QTest::newRow("launcher page any case") << "/Launcher" << false << 0;
    QTest::newRow("code received") << "/login" << true << 0;
}

void tst_WebPage::loginWindowReportsACancelledSignIn()
{
    QFETCH(QString, path);
    QFETCH(bool, codeReceived);
    QFETCH(int, closings);
    LoginWebEngineView view;
    QSignalSpy loaded(&view, &QWebEngineView::loadFinished);
    // The base URL gives the view an address with the wanted path although nothing is fetched from
    // that host. The path is checked after loading, because the result of closing depends on it.
    view.setHtml(QStringLiteral("<p>sign in</p>"), QUrl(QStringLiteral("https://127.0.0.1:9") + path));
    QVERIFY(loaded.wait(10000));
    QCOMPARE(view.url().path(), path);
    if (codeReceived)
        view.setSsoCodeReceived();
    // The spy is set up before the window closes, as the signal is emitted within close().
    QSignalSpy closing(&view, &LoginWebEngineView::closing);
    view.show();
    view.close();
    QCOMPARE(closing.count(), closings);
}

// The test class is defined in a .cpp file, so the code that moc generates for it has to be
// included here, after the class.
ORVAN_WEBENGINE_TEST_MAIN(tst_WebPage)
#include "tst_webpage.moc"
