// A server list of ten thousand servers: the list is read, walked by the
// refresh cycle and shown by the page in one pass each, not one pass per
// server (1,000 servers hide a step that grows with the square of the
// count; 10,000 do not).
#include "src/webuitest.h"

#include "src/contentfixture.h"
#include "src/logcapture.h"

#include "app/mainwindow.h"
#include "content/servermanager.h"
#include "core/launcherstore.h"
#include "core/scheduler.h"
#include "core/settings.h"
#include "web/customwebpage.h"

#include <QSignalSpy>

namespace {

constexpr int serverCount = 10000;

QString keyOf(int i)
{
    return QStringLiteral("s%1").arg(i, 5, 10, QLatin1Char('0'));
}

} // namespace

class tst_ManyServers : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // Every server a main one: each is enabled, and none is active, so
        // the whole cycle is the walk itself.
        QJsonObject servers;
        QJsonArray order;
        for (int i = 0; i < serverCount; ++i) {
            servers.insert(keyOf(i), QJsonObject{ { "displayName", QStringLiteral("Server %1").arg(i) },
                                                  { "server", keyOf(i) + QStringLiteral(".example") } });
            order.append(keyOf(i));
        }
        const QString list = QDir::temp().filePath(QStringLiteral("many-servers.json"));
        OrvanTest::writeFile(list, QJsonDocument(QJsonObject{ { "servers", servers },
                                                              { "order", order },
                                                              { "main-servers", order } })
                                           .toJson(QJsonDocument::Compact));
        ContentFixture::useLoopbackEdition({ { "serverList", list },
                                             { "launcherWebHost", "127.0.0.1:1" },
                                             { "connectionCheckPort", 1 },
                                             { "versionFilesBaseUrl", "http://127.0.0.1:1/" } });
        Settings::instance()->setSharedCacheFolder(QDir::temp().filePath(QStringLiteral("cache/")));
        Settings::instance()->setEnableHighDpiScaling(false);
        Settings::instance()->setSkipVersionCheck(true);
        launcherStore()->setValue("LauncherLastVerifyTime", QDateTime::currentDateTime());
        Settings::instance()->initializeServers();
    }

    // The window's first cycle walks every server; each, not being active,
    // ends its refresh at once. (The web UI's host is a refused port.)
    void cycleWalksEveryServer()
    {
        LogCapture log;
        MainWindow window(nullptr);
        const QStringList enabled = Settings::instance()->enabledServers();
        QCOMPARE(enabled.size(), serverCount);
        QCOMPARE(enabled.first(), keyOf(0));
        QCOMPARE(enabled.last(), keyOf(serverCount - 1));
        QVERIFY(Settings::instance()->isMainServer(keyOf(serverCount - 1)));
        QTRY_VERIFY_WITH_TIMEOUT(log.contains(QStringLiteral("refreshServers done")), 60000);
        QCOMPARE(log.count(QStringLiteral("Calling refresh on")), serverCount);
        QCOMPARE(log.count(QStringLiteral("Skipping refresh for")), serverCount);
        QVERIFY(log.contains(QStringLiteral("Scheduling refresh after 2 minutes")));
        QVERIFY(!window.refreshInProgress());
    }

    // The page gets the whole list in one push and lists every server.
    void pageListsEveryServer()
    {
        // Before the page: a page that goes answers what it still owes.
        QVariant listed;
        bool answered = false;
        CustomWebPage page;
        QSignalSpy loaded(&page, &QWebEnginePage::loadFinished);
        page.setHtml(QStringLiteral("<script>window.addServers = function (list) { window.listed = list.length; "
                                    "};</script>"),
                     QUrl(QStringLiteral("https://127.0.0.1:1/")));
        QVERIFY(loaded.wait(20000));
        page.handleCommand(QStringLiteral("{\"cmd\": \"javascriptReady\"}"), &page);
        // Scripts run in order: this one after the list's push.
        page.runJavaScript(QStringLiteral("window.listed"), [&](const QVariant &value) {
            listed = value;
            answered = true;
        });
        QTRY_VERIFY_WITH_TIMEOUT(answered, 20000);
        QCOMPARE(listed.toInt(), serverCount);
    }
};

ORVAN_WEBENGINE_TEST_MAIN(tst_ManyServers)
#include "tst_manyservers.moc"
