/*
 * Loads the launcher's web window from a local peer and judges it by what the peer wrote down: the
 * calls the page received and the requests that reached the server. The peer is started once and
 * its host goes into the edition before a window is created, so the launcher connects to it
 * instead of a public host. A test writes the state files, opens the window through startGui, then
 * polls the peer with waitForRecord, which also keeps the event loop turning. Records and opened
 * URLs are shared by the tests and are emptied before each one; the window is destroyed after each
 * one.
 */
#include "webuitest.h"

#include "logcapture.h"

#include "src/browserbreakoutfilter.h"
#include "src/customwebengineview.h"
#include "src/customwebpage.h"
#include "src/launcherstore.h"
#include "src/servermanager.h"
#include "src/settings.h"
#include "src/webgui.h"

#include <QDesktopServices>
#include <QSignalSpy>
#include <QWebSocket>

// The web host end to end: the launcher's WebGui against the demo web UI
// on a loopback HTTPS server, every call the page receives recorded there.
class tst_WebUi : public QObject
{
    Q_OBJECT

public slots:
    // QDesktopServices calls this by its name, given as a string in initTestCase, so it has to
    // remain an invokable slot taking a QUrl. It collects the URL instead of letting a browser
    // open.
    void openedUrl(const QUrl &url) { m_opened.append(url); }

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void handshakeReachesThePageInOrder();
    void reloadDoesNotRepeatTheStartupList();

private:
    // Writes both state files before the window exists, so that its first load already finds them.
    // The returned pointer is for use only: m_gui keeps track of the window and cleanup deletes
    // it.
    WebGui *startGui(const QByteArray &versionJson, const QJsonObject &control = QJsonObject());
    bool waitForRecord(const QString &fn, int count = 1, int timeoutMs = 20000);
    void screenshot(QWidget *widget, const QString &name);

    std::unique_ptr<WebUiTest::Peer> m_peer;
    // Turns null if the window is destroyed elsewhere, in which case the delete in cleanup does
    // nothing.
    QPointer<WebGui> m_gui;
    QList<QUrl> m_opened;
};

void tst_WebUi::initTestCase()
{
    m_peer = std::make_unique<WebUiTest::Peer>();
    QVERIFY(m_peer->isRunning());
    WebUiTest::trustTestCa();
    // The edition needs the host of the running peer, so the peer has to be started first.
    WebUiTest::writeEdition({ { "launcherWebHost", m_peer->host() } });
    Settings::instance()->initializeServers();
    QDesktopServices::setUrlHandler(QStringLiteral("https"), this, "openedUrl");
    QDesktopServices::setUrlHandler(QStringLiteral("http"), this, "openedUrl");
    QDesktopServices::setUrlHandler(QStringLiteral("file"), this, "openedUrl");
}

void tst_WebUi::init()
{
    m_peer->clearRecords();
    m_opened.clear();
}

void tst_WebUi::cleanup()
{
    // Runs after a failed test too, so a check that returns early from a test does not leave its
    // window open for the next one.
    delete m_gui.data();
    // Objects queued with deleteLater would otherwise wait for an event loop; this destroys them
    // before the next test starts.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

WebGui *tst_WebUi::startGui(const QByteArray &versionJson, const QJsonObject &control)
{
    m_peer->writeState(QStringLiteral("version.json"), versionJson);
    m_peer->writeState(QStringLiteral("control.json"), QJsonDocument(control).toJson());
    m_gui = createWebGui();
    m_gui->resize(1184, 660);
    m_gui->show();
    return m_gui;
}

// Polls about every 50 ms and succeeds once at least count records of fn exist, so extra records
// do not fail it. On a timeout it logs the names seen so far, which shows where the sequence
// stopped.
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

void tst_WebUi::screenshot(QWidget *widget, const QString &name)
{
    const QString folder = OrvanTest::binaryPath(QStringLiteral("test-artefacts"));
    QDir().mkpath(folder);
    QTest::qWait(200);
    widget->grab().save(folder + QLatin1Char('/') + name + QStringLiteral(".png"));
}

void tst_WebUi::handshakeReachesThePageInOrder()
{
    LogCapture log;
    WebGui *gui = startGui("{\"release\":\"5\"}");
    // Attached before waitForRecord runs the event loop, so a load that finishes during the wait
    // is counted.
    QSignalSpy loaded(gui, &WebGui::loadFinished);
    QVERIFY(waitForRecord(QStringLiteral("sendosinformationtoanalytics")));
    QVERIFY(waitForRecord(QStringLiteral("setSettings")));
    QCOMPARE(loaded.count(), 1);
    QCOMPARE(loaded.first().first().toBool(), true);

    const QUrl url = gui->page()->url();
    // The release \"5\" from version.json becomes the path segment \"/5/\". The query is removed
    // for this comparison and checked separately; a fragment is tolerated.
    QCOMPARE(url.toString(QUrl::RemoveQuery | QUrl::RemoveFragment), m_peer->base(m_peer->main) + "/5/");
    QVERIFY(!url.hasQuery());

    QStringList names = m_peer->recordedNames();
    // These entries are dropped wherever they occur, so they do not count towards the order
    // compared below.
    names.removeAll(QStringLiteral("noWebChannel"));
    const QStringList expected{ "sendUserListToAnalytics", "setDoesAppSupportLoginWidget", "setNumberOfLauncherTypes",
                                "setVersion", "addServers", "sendFirstRunToAnalytics", "sendosinformationtoanalytics",
                                "setSettings" };
    QCOMPARE(names, expected);
    const QList<QJsonObject> records = m_peer->records();
    // Gives the arguments of the first record with that name. An unknown name gives an empty
    // array, so the comparison fails instead of reading a missing record.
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
        // Shows that at least one version request was seen; without it the loop would pass when
        // there were none.
        checked = true;
    }
    QVERIFY(checked);
    screenshot(gui, QStringLiteral("webui-handshake"));
}

void tst_WebUi::reloadDoesNotRepeatTheStartupList()
{
    WebGui *gui = startGui("{\"release\":\"5\"}");
    QVERIFY(waitForRecord(QStringLiteral("setSettings")));
    gui->page()->triggerAction(QWebEnginePage::Reload);
    // setSettings ends the startup sequence, so its second record means the other calls of the
    // reloaded page have arrived and can be counted.
    QVERIFY(waitForRecord(QStringLiteral("setSettings"), 2));
    QCOMPARE(m_peer->recordsOf(QStringLiteral("sendUserListToAnalytics")).size(), 1);
    QCOMPARE(m_peer->recordsOf(QStringLiteral("setVersion")).size(), 2);
}

ORVAN_WEBENGINE_TEST_MAIN(tst_WebUi)
#include "tst_webui.moc"
