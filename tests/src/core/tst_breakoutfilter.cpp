#include "src/webuitest.h"

#include "core/browserbreakoutfilter.h"
#include "web/webapi.h"

#include <QSignalSpy>

// The break-out lists as the web UI's server hands them out.
class tst_BreakoutFilter : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void nothingBreaksOutBeforeAList();
    void decisions_data();
    void decisions();
    void absentListKeepsItsEntries();
    void listUrlMustBeOurs_data();
    void listUrlMustBeOurs();
    void failedFetchKeepsTheLists();
    void oneTimerForEveryUrl();
    void webApiRelaysTheUrl();

private:
    void load(browserBreakoutFilter &filter, const QJsonObject &document);
    int fetches() const;

    std::unique_ptr<WebUiTest::Peer> m_peer;
    QString m_base;
};

void tst_BreakoutFilter::initTestCase()
{
    m_peer = std::make_unique<WebUiTest::Peer>();
    QVERIFY(m_peer->isRunning());
    WebUiTest::trustTestCa();
    // The filter accepts a list only from the edition's web host, so the peer has to be that host.
    WebUiTest::writeEdition({ { "launcherWebHost", m_peer->host() } });
    m_base = m_peer->base(m_peer->main);
}

// Serves document as the list and returns once the filter has taken it in. Calling it again on the
// same filter replaces the served file and fetches anew, even though the URL is unchanged.
void tst_BreakoutFilter::load(browserBreakoutFilter &filter, const QJsonObject &document)
{
    m_peer->writeState(QStringLiteral("breakout.json"), QJsonDocument(document).toJson());
    // Set up before setUrl(), so that the signal cannot be missed.
    QSignalSpy updated(&filter, &browserBreakoutFilter::filterUpdated);
    filter.setUrl(QUrl(m_base + QStringLiteral("/breakout.json")));
    QVERIFY(updated.wait(10000));
}

// Counts the list requests in the peer's log. The log goes on from test to test, so a caller
// compares with an earlier count or clears the records first.
int tst_BreakoutFilter::fetches() const
{
    int count = 0;
    for (const QJsonObject &request : m_peer->lines(QStringLiteral("requests.jsonl")))
        count += request.value("path").toString() == QLatin1String("/breakout.json") ? 1 : 0;
    return count;
}

void tst_BreakoutFilter::nothingBreaksOutBeforeAList()
{
    browserBreakoutFilter filter;
    // With no whitelist loaded nothing can be outside it, so every URL stays in, and so does an
    // empty one.
    QVERIFY(!filter.shouldBreakOut(QStringLiteral("https://anywhere.example/")));
    QVERIFY(!filter.shouldBreakOut(QString()));
}

void tst_BreakoutFilter::decisions_data()
{
    QTest::addColumn<QJsonObject>("document");
    QTest::addColumn<QString>("url");
    QTest::addColumn<bool>("breaksOut");
    const QString p = QStringLiteral("https://shop.example/");
    const QJsonObject white{ { "whitelist", QJsonArray{ p } } };
    const QJsonObject both{ { "whitelist", QJsonArray{ p } }, { "blacklist", QJsonArray{ p + "pay" } } };
    QTest::newRow("inside the whitelist") << white << p + "item" << false;
    QTest::newRow("outside the whitelist") << white << QString("https://other.example/") << true;
    // Entries are compared as plain text prefixes. The capitals in the host name are enough to put
    // this URL outside the whitelist, though it names the same host.
    QTest::newRow("letter case counts") << white << QString("https://SHOP.example/item") << true;
    QTest::newRow("blacklist wins") << both << p + "pay/now" << true;
    QTest::newRow("rest of the whitelist") << both << p + "news" << false;
    // Without a whitelist, a URL breaks out only if the blacklist names it.
    QTest::newRow("only a blacklist") << QJsonObject{ { "blacklist", QJsonArray{ p } } } << QString("https://x.example/")
                                      << false;
    // Every text begins with the empty text, so this entry matches any URL.
    QTest::newRow("empty prefix blocks all") << QJsonObject{ { "blacklist", QJsonArray{ "" } } }
                                             << QString("https://x.example/") << true;
    // The number and the null must be dropped and not read as empty text, which would block every
    // URL as in the row above. The valid entry after them does not match x.example.
    QTest::newRow("non-text entries skipped") << QJsonObject{ { "blacklist", QJsonArray{ 1, QJsonValue(), p } } }
                                              << QString("https://x.example/") << false;
}

void tst_BreakoutFilter::decisions()
{
    QFETCH(QJsonObject, document);
    QFETCH(QString, url);
    QFETCH(bool, breaksOut);
    browserBreakoutFilter filter;
    load(filter, document);
    QCOMPARE(filter.shouldBreakOut(url), breaksOut);
}

void tst_BreakoutFilter::absentListKeepsItsEntries()
{
    browserBreakoutFilter filter;
    load(filter, { { "whitelist", QJsonArray{ "https://a.example/" } }, { "blacklist", QJsonArray{ "https://b" } } });
    // This document has no whitelist, so the first one's stays. The blacklist is present and is
    // replaced, not added to.
    load(filter, { { "blacklist", QJsonArray{ "https://c" } } });
    QCOMPARE(filter.whitelist(), QStringList{ "https://a.example/" });
    QCOMPARE(filter.blacklist(), QStringList{ "https://c" });
    // A body that is no object replaces nothing and still counts as loaded.
    m_peer->writeState(QStringLiteral("breakout.json"), "not json");
    QSignalSpy updated(&filter, &browserBreakoutFilter::filterUpdated);
    filter.setUrl(QUrl(m_base + QStringLiteral("/breakout.json")));
    QVERIFY(updated.wait(10000));
    QCOMPARE(filter.whitelist(), QStringList{ "https://a.example/" });
}

void tst_BreakoutFilter::listUrlMustBeOurs_data()
{
    QTest::addColumn<QString>("url");
    // The host is right here and only the scheme is wrong. In the next row the peer's host stands
    // in the query, where it must not count.
    QTest::newRow("plain http") << QStringLiteral("http://%1/breakout.json");
    QTest::newRow("other host") << QStringLiteral("https://lists.example/breakout.json?%1");
    QTest::newRow("local file") << QStringLiteral("file:///tmp/%1");
}

void tst_BreakoutFilter::listUrlMustBeOurs()
{
    QFETCH(QString, url);
    browserBreakoutFilter filter;
    const int before = fetches();
    filter.setUrl(QUrl(url.arg(m_peer->host())));
    // A refused URL is not kept, so the refresh timer has nothing to fetch later either.
    QVERIFY(!filter.url().isValid());
    // Gives a request that was sent in spite of the refusal time to reach the log.
    QTest::qWait(200);
    QCOMPARE(fetches(), before);
}

void tst_BreakoutFilter::failedFetchKeepsTheLists()
{
    browserBreakoutFilter filter;
    load(filter, { { "blacklist", QJsonArray{ "https://c" } } });
    // With the file gone the request fails. Unlike a body that is not JSON, this must not raise
    // filterUpdated.
    m_peer->removeState(QStringLiteral("breakout.json"));
    QSignalSpy updated(&filter, &browserBreakoutFilter::filterUpdated);
    filter.setUrl(QUrl(m_base + QStringLiteral("/breakout.json")));
    QTRY_COMPARE_WITH_TIMEOUT(fetches() > 0, true, 10000);
    QTest::qWait(500);
    QCOMPARE(updated.count(), 0);
    QCOMPARE(filter.blacklist(), QStringList{ "https://c" });
}

void tst_BreakoutFilter::oneTimerForEveryUrl()
{
    m_peer->writeState(QStringLiteral("breakout.json"), "{}");
    // The exact count at the end needs an empty request log.
    m_peer->clearRecords();
    browserBreakoutFilter filter;
    QCOMPARE(filter.refreshInterval(), 300000);
    // Short enough to wait for, yet long enough for the three first fetches to finish before the
    // timer fires.
    filter.setRefreshInterval(1500);
    QSignalSpy updated(&filter, &browserBreakoutFilter::filterUpdated);
    // Each call fetches at once but must restart the one timer. That makes 3 fetches and then 1
    // refetch, 4 in all; a timer for each call would give 6.
    for (int i = 0; i < 3; ++i)
        filter.setUrl(QUrl(m_base + QStringLiteral("/breakout.json")));
    QTRY_COMPARE_WITH_TIMEOUT(updated.count(), 3, 10000);
    // One refetch after the interval, then one per interval.
    QTRY_COMPARE_WITH_TIMEOUT(updated.count(), 4, 10000);
    QCOMPARE(fetches(), 4);
}

void tst_BreakoutFilter::webApiRelaysTheUrl()
{
    WebAPI api;
    QSignalSpy relayed(&api, &WebAPI::browserBreakoutFilterURLUpdated);
    // Called by name through the meta-object system, so the method must stay invokable. Both
    // objects live on this thread, so the signal has arrived when the call returns.
    QMetaObject::invokeMethod(&api, "updateBrowserBreakoutFilterURL", Q_ARG(QString, QStringLiteral("https://x/")));
    QCOMPARE(relayed.count(), 1);
    QCOMPARE(relayed.first().first().toString(), QStringLiteral("https://x/"));
}

ORVAN_WEBENGINE_TEST_MAIN(tst_BreakoutFilter)
#include "tst_breakoutfilter.moc"
