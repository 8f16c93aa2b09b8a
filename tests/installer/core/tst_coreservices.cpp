/*
 * Checks which network proxy the core's proxy factory picks for a URL, which credentials it adds,
 * and whose settings a cloned factory answers from. Most tests take one path: configure() stores a
 * proxy type and two manual proxies in the core, a factory is built on the core or handed out by
 * it, and first() puts one URL to that factory. The later tests call the core directly for version
 * requirements, admin rights and the checksum flag. Two tests change environment variables of the
 * whole process, so setting and unsetting must stay around the calls that read them.
 */
#include "common/orvantest.h"

#include "coretesthelpers.h"

#include "core/packagemanagercore.h"
#include "core/packagemanagerproxyfactory.h"
#include "metadata/filedownloaderfactory.h"
#include "foundation/errors.h"
#include "foundation/messageboxhandler.h"
#include "remote/remoteclient.h"
#include "foundation/settings.h"

#include <QtConcurrentRun>

using namespace Korvex;

namespace {

// The type numbers, as the tests below use them: 0 means no proxy, 1 the environment's proxy, 2
// the two manual ones. Both manual proxies are of type HttpProxy, even the one for ftp, so a test
// tells them apart by host name. The edited settings count only once setSettings() hands them
// back.
void configure(PackageManagerCore &core, int type)
{
    Settings settings = core.settings();
    settings.setProxyType(type);
    settings.setHttpProxy(QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("http.proxy"), 3128));
    settings.setFtpProxy(QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("ftp.proxy"), 2121));
    core.setSettings(settings);
}

QNetworkProxy first(QNetworkProxyFactory &factory, const QString &url)
{
    const QList<QNetworkProxy> proxies = factory.queryProxy(QNetworkProxyQuery(QUrl(url)));
    return proxies.value(0, QNetworkProxy(QNetworkProxy::DefaultProxy, QStringLiteral("<none>")));
}

} // namespace

class tst_CoreServices : public QObject
{
    Q_OBJECT

private slots:
    // Runs after each test function and each data row, also when a comparison failed and left the
    // test early, so the variable cannot reach the next test.
    void cleanup() { qunsetenv("http_proxy"); }

    void proxyByType_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("url");
        QTest::addColumn<int>("proxyType");
        QTest::addColumn<QString>("host");
        QTest::newRow("none, http") << 0 << "http://example.org/x" << int(QNetworkProxy::NoProxy) << QString();
        QTest::newRow("none, file") << 0 << "file:///x" << int(QNetworkProxy::NoProxy) << QString();
        QTest::newRow("manual, https") << 2 << "https://example.org/x" << int(QNetworkProxy::HttpProxy) << "http.proxy";
        QTest::newRow("manual, ftp") << 2 << "ftp://example.org/x" << int(QNetworkProxy::HttpProxy) << "ftp.proxy";
        // A file URL matches neither manual proxy and yields DefaultProxy with an empty host,
        // while type 0 above yields NoProxy for the same URL.
        QTest::newRow("manual, file") << 2 << "file:///x" << int(QNetworkProxy::DefaultProxy) << QString();
    }

    void proxyByType()
    {
        QFETCH(int, type);
        QFETCH(QString, url);
        QFETCH(int, proxyType);
        QFETCH(QString, host);
        PackageManagerCore core;
        configure(core, type);
        PackageManagerProxyFactory factory(&core);
        const QList<QNetworkProxy> proxies = factory.queryProxy(QNetworkProxyQuery(QUrl(url)));
        // Checked before first() is called below, because first() on an empty list is undefined. A
        // failed QCOMPARE returns from the test.
        QCOMPARE(proxies.count(), 1);
        QCOMPARE(int(proxies.first().type()), proxyType);
        QCOMPARE(proxies.first().hostName(), host);
    }

    void credentials()
    {
        PackageManagerCore core;
        configure(core, 2);
        PackageManagerProxyFactory factory(&core);
        const QNetworkProxy proxy(QNetworkProxy::HttpProxy, QStringLiteral("http.proxy"), 3128);
        factory.setProxyCredentials(proxy, QStringLiteral("u1"), QStringLiteral("p1"));
        // The clone is taken between the two calls for the same proxy. It must keep u1, while the
        // original answers with u2, which replaced u1 for that host and port. The caller owns the
        // clone.
        QScopedPointer<PackageManagerProxyFactory> before(factory.clone());
        factory.setProxyCredentials(proxy, QStringLiteral("u2"), QStringLiteral("p2"));
        // Another port of the same host is another credential.
        factory.setProxyCredentials(QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("http.proxy"), 9),
                                    QStringLiteral("other"), QString());

        QCOMPARE(first(factory, "http://example.org/").user(), QStringLiteral("u2"));
        QCOMPARE(first(factory, "http://example.org/").password(), QStringLiteral("p2"));
        QCOMPARE(first(*before, "http://example.org/").user(), QStringLiteral("u1"));
    }

    void systemProxyComesFromTheEnvironment()
    {
        qputenv("http_proxy", "http://127.0.0.1:8899");
        PackageManagerCore core;
        configure(core, 1);
        PackageManagerProxyFactory factory(&core);
        // Credentials are found by host and port, so these two must equal what http_proxy names
        // for the factory to add them to the system proxy.
        factory.setProxyCredentials(QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), 8899),
                                    QStringLiteral("user"), QStringLiteral("secret"));
        const QNetworkProxy proxy = first(factory, "http://example.org/Updates.xml");
        QCOMPARE(proxy.hostName(), QStringLiteral("127.0.0.1"));
        QCOMPARE(proxy.port(), quint16(8899));
        QCOMPARE(proxy.user(), QStringLiteral("user"));
        QCOMPARE(proxy.password(), QStringLiteral("secret"));
    }

    // Downloads query on pool threads: they see the settings of the moment
    // the factory was cloned, never the core's live ones.
    void poolThreadsUseTheCopiedSettings()
    {
        PackageManagerCore core;
        configure(core, 0);
        QScopedPointer<PackageManagerProxyFactory> factory(core.proxyFactory());
        configure(core, 2);
        // On this thread the factory follows the core: it was handed out under type 0 but now
        // answers with the manual proxy of type 2.
        QCOMPARE(first(*factory, "http://example.org/").hostName(), QStringLiteral("http.proxy"));
        // The lambda holds the factory by reference, which works because result() blocks until the
        // pool thread is done. The clone made there answers from the settings copied under type 0,
        // hence NoProxy.
        const QNetworkProxy onPool = QtConcurrent::run([&factory]() {
            QScopedPointer<PackageManagerProxyFactory> clone(factory->clone());
            return first(*clone, "http://example.org/");
        }).result();
        QCOMPARE(onPool.type(), QNetworkProxy::NoProxy);
    }

    void coreHandsCopiesToTheDownloaderFactory()
    {
        PackageManagerCore core;
        configure(core, 2);
        // With null the core still leaves a factory installed, one that answers from the core's
        // own settings.
        core.setProxyFactory(nullptr);
        Lumet::FileDownloaderProxyFactory *installed = Lumet::FileDownloaderFactory::instance().proxyFactory();
        QVERIFY(installed);
        QCOMPARE(first(*installed, "http://example.org/").hostName(), QStringLiteral("http.proxy"));

        auto *factory = new PackageManagerProxyFactory(&core);
        factory->setProxyCredentials(QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("http.proxy"), 3128),
                                     QStringLiteral("u"), QStringLiteral("p"));
        core.setProxyFactory(factory);
        QScopedPointer<PackageManagerProxyFactory> copy(core.proxyFactory());
        // proxyFactory() returns a new object that the caller must delete. It carries the
        // credentials, but is not the factory that was passed in.
        QVERIFY(copy.data() != factory);
        QCOMPARE(first(*copy, "http://example.org/").user(), QStringLiteral("u"));
        // Asked for again rather than through installed, which was fetched before the second
        // setProxyFactory() call.
        QCOMPARE(first(*Lumet::FileDownloaderFactory::instance().proxyFactory(), "http://example.org/").user(),
                 QStringLiteral("u"));
    }

    // The downloader factory keeps a factory after the core that made it
    // has gone; it answers from the settings it copied.
    void factoryOutlivesItsCore()
    {
        // Declared outside the block so that it is still there when the core is destroyed at the
        // block's end. Both the factory and a clone made afterwards are then queried.
        QScopedPointer<PackageManagerProxyFactory> factory;
        {
            PackageManagerCore core;
            configure(core, 2);
            factory.reset(core.proxyFactory());
        }
        QScopedPointer<PackageManagerProxyFactory> copy(factory->clone());
        QCOMPARE(first(*copy, "http://example.org/").hostName(), QStringLiteral("http.proxy"));
        QCOMPARE(first(*factory, "ftp://example.org/").hostName(), QStringLiteral("ftp.proxy"));
    }

    void versionMatches_data()
    {
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("requirement");
        QTest::addColumn<bool>("matches");
        QTest::newRow("equal text") << "1.0" << "=1.0" << true;
        // The "=" operator compares text, so "1.0" and "1.0.0" differ, and a requirement without
        // an operator behaves the same way.
        QTest::newRow("equal by version, not by text") << "1.0" << "=1.0.0" << false;
        QTest::newRow("no operator") << "1.0" << "1.0" << true;
        QTest::newRow("no operator, other text") << "1.0" << "1.00" << false;
        QTest::newRow("<= lower") << "0.9" << "<=1.0" << true;
        QTest::newRow("<= same") << "1.0" << "<=1.0" << true;
        QTest::newRow("<= higher") << "1.1" << "<=1.0" << false;
        // Parts are compared as numbers: 10 is greater than 9, although "1.10" sorts before "1.9"
        // as text.
        QTest::newRow("> numeric") << "1.10" << ">1.9" << true;
        QTest::newRow("<> differs") << "2.0" << "<>1.0" << true;
        QTest::newRow("<> same") << "1.0" << "<>1.0" << false;
        QTest::newRow("<>= same") << "1.0" << "<>=1.0" << true;
    }

    void versionMatches()
    {
        QFETCH(QString, version);
        QFETCH(QString, requirement);
        QFETCH(bool, matches);
        QCOMPARE(PackageManagerCore::versionMatches(version, requirement), matches);
    }

    // With the variable set to 1 the rights are granted. It has to be unset before the second
    // half, where the same call must throw.
    void adminRights()
    {
        PackageManagerCore core;
        qputenv("ORVAN_ASSUME_ADMIN", "1");
        QVERIFY(core.gainAdminRights());

        qunsetenv("ORVAN_ASSUME_ADMIN");
        ElevationRefused refused;
        QVERIFY_EXCEPTION_THROWN(core.gainAdminRights(), Korvex::Error);
        core.dropAdminRights();
    }

    void testChecksumFlag()
    {
        PackageManagerCore core;
        // The flag starts off, so a test that wants digests checked has to turn it on itself.
        QVERIFY(!core.testChecksum());
        core.setTestChecksum(true);
        QVERIFY(core.testChecksum());
    }
};

ORVAN_TEST_MAIN(tst_CoreServices)
#include "tst_coreservices.moc"
