/*
 * Drives the Zevkit singleton through set-up, logins, tickets and its dialogs, and checks the
 * outcome from both sides. A test writes the SDK's replies with answer(), calls Zevkit, then reads
 * the log through calls() and the page's waiting scripts through scripts(). The singleton and the
 * web window live for the whole run, so readiness, the signed-in user and a pending login can
 * carry over from one test to the next; init() resets only the answers and the log. Qt Test runs
 * the slots in declaration order.
 */
#include "src/webuitest.h"

#include "core/settings.h"
#include "web/customwebpage.h"
#include "web/webgui.h"
#include "web/zevkit.h"

#include <QEventLoop>
#include <QTimer>

// The SDK glue against the stand-in SDK: what it asks of the SDK (the
// stand-in's call log) and what reaches the page (its script queue; the
// page never announces itself here).
class tst_Zevkit : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();
    void initSetsTheConfiguration_data();
    void initSetsTheConfiguration();
    void secondInitKeepsOneTimer();
    void userInfo_data();
    void userInfo();
    void windowLoginReachesThePage();
    void launchForTheSignedInUserOnlyAsksForTheTicket();
    void failedTicketReachesThePageEmpty();
    void compactResults();
    void failedLoginKeepsThePendingLogin();
    void shareListUrl();
    void failedStartEndsTheRunWithTwo();

private:
    void answer(const QJsonObject &answers);
    QList<QJsonObject> calls();
    // Tests note the size first and look only at what mid(size) returns, so scripts queued earlier
    // do not count.
    QStringList scripts() const { return m_gui->page()->queuedScripts(); }

    QString m_answers;
    QString m_log;
    // Turns null if the window is destroyed elsewhere, which keeps the delete in cleanupTestCase()
    // harmless.
    QPointer<WebGui> m_gui;
};

void tst_Zevkit::answer(const QJsonObject &answers)
{
    // Writes a complete set of answers, not a change to the former one, so a test lists all the
    // fields it needs in one call.
    OrvanTest::writeFile(m_answers, QJsonDocument(answers).toJson());
}

QList<QJsonObject> tst_Zevkit::calls()
{
    // One JSON object per line, in the order logged. A log that does not exist yet gives an empty
    // list, and the empty piece that split() leaves after the last newline is skipped.
    QList<QJsonObject> result;
    QFile file(m_log);
    if (file.open(QIODevice::ReadOnly)) {
        for (const QByteArray &line : file.readAll().split('\n')) {
            if (!line.isEmpty())
                result.append(QJsonDocument::fromJson(line).object());
        }
    }
    return result;
}

void tst_Zevkit::initTestCase()
{
    // Nothing leaves loopback: the version check goes to a closed port.
    WebUiTest::writeEdition({ { "launcherWebHost", "127.0.0.1:9" }, { "zevkitAppId", "777" } });
    m_answers = qEnvironmentVariable("HOME") + QStringLiteral("/zevkit.json");
    m_log = qEnvironmentVariable("HOME") + QStringLiteral("/zevkit.log");
    qputenv("ORVAN_ZEVKIT_ANSWERS", QFile::encodeName(m_answers));
    qputenv("ORVAN_ZEVKIT_LOG", QFile::encodeName(m_log));
    answer({});
    Settings::instance()->initializeServers();
    // QFAIL returns from the lambda only: the test is marked as failed, but the code that asked
    // for the launch runs on.
    CustomWebPage::setPlayFunction([](ServerManager *, const LaunchArgs &) { QFAIL("no launch without a ticket"); });
    m_gui = createWebGui();
    QVERIFY(m_gui);
    Zevkit::instance()->setParentWindow(m_gui);
}

void tst_Zevkit::init()
{
    // Otherwise calls() would also return entries of earlier tests, and checks on a count or on
    // the last call would mix them in.
    QFile::remove(m_log);
    answer({});
    // Reaching the page: a fresh queue for each test.
    QTest::qWait(0);
}

void tst_Zevkit::cleanupTestCase()
{
    // The singleton outlives the window it was given in initTestCase(), so it is detached while
    // the window still exists.
    Zevkit::instance()->clearMainWindow();
    delete m_gui.data();
}

void tst_Zevkit::initSetsTheConfiguration_data()
{
    QTest::addColumn<bool>("debug");
    QTest::addColumn<QStringList>("keys");
    QTest::addColumn<QString>("url");
    QTest::newRow("release") << false
                             << QStringList{ "ZEVKIT_DISABLE_CONFIG", "APPID", "APP_CHANNEL", "JF_GAMEID",
                                             "ZEVKIT_JF_GAS3", "ZEVKIT_JF_GAS3_URL", "JF_LOG_KEY" }
                             << "https://sdk.halvik.cn/kx52/sdk/";
    // Debug expects nine keys instead of seven: the two extra ones come second and third, and the
    // URL names the test host.
    QTest::newRow("debug") << true
                           << QStringList{ "ZEVKIT_DISABLE_CONFIG", "IS_PC_GAME", "TIAX_DEBUG", "APPID", "APP_CHANNEL",
                                           "JF_GAMEID", "ZEVKIT_JF_GAS3", "ZEVKIT_JF_GAS3_URL", "JF_LOG_KEY" }
                           << "https://sdk-test.halvik.cn/kx52/sdk/";
}

void tst_Zevkit::initSetsTheConfiguration()
{
    QFETCH(bool, debug);
    QFETCH(QStringList, keys);
    QFETCH(QString, url);
    QVERIFY(Zevkit::instance()->init(debug));
    QStringList set;
    QString version, gas3Url, appId, logKey;
    bool startedAfterProperties = false;
    for (const QJsonObject &call : calls()) {
        const QString name = call.value("call").toString();
        if (name == QLatin1String("init"))
            version = call.value("version").toString();
        if (name == QLatin1String("setProperty")) {
            set.append(call.value("key").toString());
            if (call.value("key") == QLatin1String("ZEVKIT_JF_GAS3_URL"))
                gas3Url = call.value("value").toString();
            if (call.value("key") == QLatin1String("APPID"))
                appId = call.value("value").toString();
            if (call.value("key") == QLatin1String("JF_LOG_KEY"))
                logKey = call.value("value").toString();
        }
        // Compares the number of properties seen so far with the number expected. In the release
        // row a start logged after the seventh property gives true, one logged after the fifth
        // gives 5 == 7, false.
        if (name == QLatin1String("start"))
            startedAfterProperties = set.size() == keys.size();
    }
    QCOMPARE(version, QStringLiteral("2.5.1"));
    // A list comparison, so a changed order or a key set twice fails as well as a missing key.
    QCOMPARE(set, keys);
    QCOMPARE(gas3Url, url);
    QCOMPARE(appId, QStringLiteral("777"));
    // The length comes first because at(20) needs a string of at least 21 characters; a failed
    // QCOMPARE leaves the test before that.
    QCOMPARE(logKey.size(), 32);
    QCOMPARE(logKey.at(20), QLatin1Char('-'));
    QVERIFY(startedAfterProperties);
    QVERIFY(Zevkit::instance()->isReady());
}

void tst_Zevkit::secondInitKeepsOneTimer()
{
    QVERIFY(Zevkit::instance()->init(false));
    QVERIFY(Zevkit::instance()->init(false));
    // The search covers the singleton's whole object tree, so a timer left behind by an init() in
    // an earlier test would be counted too.
    QCOMPARE(Zevkit::instance()->findChildren<QTimer *>().size(), 1);
}

void tst_Zevkit::userInfo_data()
{
    QTest::addColumn<QString>("uid");
    QTest::addColumn<QString>("shortUid");
    // Only the part after the last colon goes into USERINFO_UID, while USERINFO_NAME keeps the
    // full "a:b:c".
    QTest::newRow("with colons") << "a:b:c" << "c";
    QTest::newRow("plain") << "abc" << "abc";
}

void tst_Zevkit::userInfo()
{
    QFETCH(QString, uid);
    QFETCH(QString, shortUid);
    Zevkit::instance()->setUserInfo(QStringLiteral("{}"), uid, QStringLiteral("host7"));
    // Keyed by property name: a later call with the same key replaces the earlier value, and calls
    // without a key share the empty one.
    QMap<QString, QString> values;
    for (const QJsonObject &call : calls())
        values.insert(call.value("key").toString(), call.value("value").toString());
    QCOMPARE(values.value("USERINFO_UID"), shortUid);
    QCOMPARE(values.value("USERINFO_NAME"), uid);
    QCOMPARE(values.value("USERINFO_HOSTID"), QStringLiteral("host7"));
}

void tst_Zevkit::windowLoginReachesThePage()
{
    answer({ { "loginUid", "u-win" }, { "deviceId", "DEV-9" } });
    const int before = scripts().size();
    Zevkit::instance()->login(1);
    const QStringList pushed = scripts().mid(before);
    QVERIFY(pushed.contains(QStringLiteral("setDeviceId(`DEV-9`)")));
    QVERIFY(pushed.contains(QStringLiteral("sauthCode({\"sauth\":\"S-u-win\",\"sdkuid\":\"u-win\"})")));
    // Position matters here: the page hears that the login window has closed only after it has the
    // device id and the login result.
    QCOMPARE(pushed.last(), QStringLiteral("setIsLoginWindowOpen(false)"));
    QCOMPARE(Zevkit::instance()->currentUid(), QStringLiteral("u-win"));
    QCOMPARE(Settings::instance()->sarnikDeviceId(), QStringLiteral("DEV-9"));
}

void tst_Zevkit::launchForTheSignedInUserOnlyAsksForTheTicket()
{
    answer({ { "loginUid", "u-same" } });
    Zevkit::instance()->login(1);
    // Drops the calls of the login that made u-same the current user, so the names below come from
    // loginForLaunch() alone.
    QFile::remove(m_log);
    Zevkit::instance()->loginForLaunch(QStringLiteral("u-same"));
    QStringList names;
    for (const QJsonObject &call : calls())
        names.append(call.contains("methodId") ? call.value("methodId").toString() : call.value("call").toString());
    QVERIFY(!names.contains(QStringLiteral("openLogin")));
    QVERIFY(!names.contains(QStringLiteral("tiaxUILessUidLogin")));
    QCOMPARE(names.count(QStringLiteral("getUserTicket")), 1);
}

void tst_Zevkit::failedTicketReachesThePageEmpty()
{
    // The page's launch waits for a ticket that the SDK refuses.
    answer({ { "loginUid", "u-t" }, { "ticketErrCode", 5 }, { "ticket", "NOPE" } });
    // Signs u-t in first, so the launch command below names the current user and needs only a
    // ticket.
    Zevkit::instance()->login(1);
    QFile::remove(m_log);
    CustomWebPage *page = m_gui->page();
    page->handleCommand(QStringLiteral(R"({"cmd":"launchorvan","server":"solvane","sdkuid":"u-t"})"), page);
    // The refusal must end the page's wait. The answer carries both error code 5 and the text
    // NOPE, so a ticket login below would mean the text was used despite the code.
    QVERIFY(!page->pending());
    QStringList methods;
    for (const QJsonObject &call : calls())
        methods.append(call.value("methodId").toString());
    QVERIFY(methods.contains(QStringLiteral("getUserTicket")));
    QVERIFY(!methods.contains(QStringLiteral("tiaxTicketLogin")));
}

void tst_Zevkit::compactResults()
{
    // Result 3 must queue nothing and result 2 exactly one script. The size is taken anew in each
    // round, so the rounds do not affect each other.
    for (int result : { 3, 2 }) {
        answer({ { "compactResult", result } });
        const int before = scripts().size();
        Zevkit::instance()->showCompact();
        const QStringList pushed = scripts().mid(before);
        QCOMPARE(pushed, result == 2 ? QStringList{ QStringLiteral("setCompactResult(2)") } : QStringList());
    }
}

void tst_Zevkit::failedLoginKeepsThePendingLogin()
{
    answer({ { "loginCode", 4 } });
    const int before = scripts().size();
    Zevkit::instance()->login(1);
    QCOMPARE(scripts().mid(before), QStringList{ QStringLiteral("setIsLoginWindowOpen(false)") });
    // Kind and action still describe the login(1) above: a failure closes the window for the page
    // but does not clear what was asked for.
    QCOMPARE(Zevkit::instance()->pendingLoginKind(), int(Zevkit::WindowLogin));
    QCOMPARE(Zevkit::instance()->pendingLoginAction(), 1);
}

void tst_Zevkit::shareListUrl()
{
    const QUrl url(Zevkit::thirdPartyShareListUrl());
    QCOMPARE(url.scheme(), QStringLiteral("https"));
    QCOMPARE(url.path(), QStringLiteral("/tpsl/html/sdk_list.html"));
    const QString data = QUrlQuery(url).queryItemValue(QStringLiteral("data"));
    // The base64 data goes into the query without its padding; fromBase64() decodes it all the
    // same, which the three fields below confirm.
    QVERIFY(!data.endsWith(QLatin1Char('=')));
    const QJsonObject object = QJsonDocument::fromJson(QByteArray::fromBase64(data.toLatin1())).object();
    QCOMPARE(object.size(), 3);
    Zevkit::instance()->showThirdPartyShareList();
    // Holds only while opening the list is the last thing logged, and ties the address given to
    // the SDK to the one checked above.
    QCOMPARE(calls().last().value("url").toString(), url.toString());
}

void tst_Zevkit::failedStartEndsTheRunWithTwo()
{
    answer({ { "initCode", 9 } });
    QEventLoop loop;
    // Ends the loop with -1 after ten seconds, so a missing exit fails the comparison instead of
    // hanging the run. With the loop as context, the callback cannot fire once the loop is gone.
    QTimer::singleShot(10000, &loop, [&loop] { loop.exit(-1); });
    // A refused start is not a failed init(): the call still returns true, and only isReady() and
    // the later exit code show the error. The singleton is then not ready, which a test placed
    // after this one would inherit.
    QVERIFY(Zevkit::instance()->init(false));
    QVERIFY(!Zevkit::instance()->isReady());
    // Through the event loop's normal way out, after the SDK's call returned.
    QCOMPARE(loop.exec(), 2);
}

ORVAN_WEBENGINE_TEST_MAIN(tst_Zevkit)
#include "tst_zevkit.moc"
