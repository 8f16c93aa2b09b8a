/*
 * Pins down the query items that signUrl adds and removeUrlSignature takes away: key2 is the time
 * in hex, and key1 is an MD5 over secret, path and that time. Host and secret come from a JSON
 * file named by ORVAN_EDITION_CONFIG, which counts only after EditionConfig::reload(). The clock
 * reads m_now, shared by the tests, so whoever changes the time or the configuration puts it back
 * before ending.
 */
#include "common/orvantest.h"
#include "src/logcapture.h"

#include "core/editionconfig.h"
#include "net/urlsigning.h"

#include <QCryptographicHash>
#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrlQuery>

namespace {

const QString secret = QStringLiteral("abcdefghijklmnopqrstuvwxyz0");

// toLatin1 gives one byte per character, so "é" enters the hash as the single byte E9 and not as
// its two UTF-8 bytes.
QString md5(const QString &text)
{
    return QString::fromLatin1(QCryptographicHash::hash(text.toLatin1(), QCryptographicHash::Md5).toHex());
}

} // namespace

class tst_UrlSigning : public QObject
{
    Q_OBJECT

private:
    // Shows up in key2 as "5f5e1000": lower-case hex without a prefix.
    quint32 m_now = 0x5f5e1000;

private slots:
    void initTestCase()
    {
        const QString file = QDir::temp().filePath(QStringLiteral("edition.json"));
        OrvanTest::writeFile(file, QJsonDocument(QJsonObject{ { "signedCdnHost", "cdn.example.test" },
                                                              { "signedCdnSecret", secret } })
                                           .toJson());
        qputenv("ORVAN_EDITION_CONFIG", QFile::encodeName(file));
        EditionConfig::reload();
        // The lambda reads m_now at each call, so a test sets the time by plain assignment.
        setUrlSigningClock([this] { return m_now; });
    }

    void signsAfterTheExistingQuery()
    {
        const QUrl url = signUrl(QStringLiteral("https://cdn.example.test/builds/1/index.bin?a=1"));
        const QList<QPair<QString, QString>> items = QUrlQuery(url).queryItems();
        QCOMPARE(items.size(), 3);
        QCOMPARE(items.at(0), qMakePair(QStringLiteral("a"), QStringLiteral("1")));
        QCOMPARE(items.at(1).first, QStringLiteral("key1"));
        QCOMPARE(items.at(2), qMakePair(QStringLiteral("key2"), QStringLiteral("5f5e1000")));
        // Only the path is hashed, without host or query: the secret, then "/builds/1/index.bin",
        // then the same text as key2.
        QCOMPARE(items.at(1).second, md5(secret + "/builds/1/index.bin" + "5f5e1000"));
        QCOMPARE(removeUrlSignature(url), QStringLiteral("https://cdn.example.test/builds/1/index.bin?a=1"));
    }

    // The hash sees "/a b/é.bin", while the URL sent keeps "%20" and "%C3%A9".
    void hashesTheDecodedPathAndKeepsTheEscapes()
    {
        const QUrl url = signUrl(QUrl(QStringLiteral("https://cdn.example.test/a%20b/%C3%A9.bin")));
        QCOMPARE(QUrlQuery(url).queryItemValue(QStringLiteral("key1")),
                 md5(secret + QString::fromUtf8("/a b/\xc3\xa9.bin") + "5f5e1000"));
        QVERIFY(url.toString(QUrl::FullyEncoded).startsWith("https://cdn.example.test/a%20b/%C3%A9.bin?key1="));
        QCOMPARE(removeUrlSignature(url), QUrl(QStringLiteral("https://cdn.example.test/a%20b/%C3%A9.bin")).toString());
    }

    void keyTwoFollowsTheClock()
    {
        const QUrl url(QStringLiteral("https://cdn.example.test/f"));
        const QUrl first = signUrl(url);
        // With the clock standing still, signing again gives the same URL.
        QCOMPARE(signUrl(url), first);
        ++m_now;
        const QUrl later = signUrl(url);
        QCOMPARE(QUrlQuery(later).queryItemValue(QStringLiteral("key2")), QStringLiteral("5f5e1001"));
        QVERIFY(later != first);
        // A small value shows that key2 is not padded with zeros: 0xf becomes "f", not "0000000f".
        m_now = 0xf;
        QCOMPARE(QUrlQuery(signUrl(url)).queryItemValue(QStringLiteral("key2")), QStringLiteral("f"));
        m_now = 0x5f5e1000;
    }

    void otherHostsPassUnchanged_data()
    {
        QTest::addColumn<QString>("url");
        // Already carries a key1, which must survive removal as well, because the host is not the
        // configured one.
        QTest::newRow("other host") << "https://static.example.test/f?a=1&key1=x";
        QTest::newRow("sub-domain") << "https://eu.cdn.example.test/f";
        QTest::newRow("host as path") << "https://other.test/cdn.example.test/f";
        // Begins with the configured host once QUrl has lower-cased it, but goes on with ".evil";
        // a prefix match would wrongly sign it.
        QTest::newRow("upper case") << "https://CDN.EXAMPLE.TEST.evil/f";
    }
    void otherHostsPassUnchanged()
    {
        QFETCH(QString, url);
        QCOMPARE(signUrl(url), QUrl(url));
        QCOMPARE(removeUrlSignature(QUrl(url)), QUrl(url).toString());
    }

    void removesOnlyTheFirstSignature()
    {
        // The first key1 (a) and key2 (d) go; b=2 and the second key1 (c) stay.
        const QUrl url(QStringLiteral("https://cdn.example.test/f?key1=a&b=2&key1=c&key2=d"));
        QCOMPARE(removeUrlSignature(url), QStringLiteral("https://cdn.example.test/f?b=2&key1=c"));
        // With the signature as the whole query, the "?" must go too.
        QCOMPARE(removeUrlSignature(signUrl(QStringLiteral("https://cdn.example.test/f"))),
                 QStringLiteral("https://cdn.example.test/f"));
    }

    void portOfTheConfiguredHostMustMatch()
    {
        // The same file that initTestCase wrote, so the environment variable still points to it
        // and a reload is enough.
        const QString file = QDir::temp().filePath(QStringLiteral("edition.json"));
        OrvanTest::writeFile(file, QJsonDocument(QJsonObject{ { "signedCdnHost", "127.0.0.1:8443" },
                                                              { "signedCdnSecret", secret } })
                                           .toJson());
        EditionConfig::reload();
        QVERIFY(QUrlQuery(signUrl(QStringLiteral("https://127.0.0.1:8443/f"))).hasQueryItem(QStringLiteral("key1")));
        // Same address but port 9 instead of 8443, so the URL comes back unsigned.
        QCOMPARE(signUrl(QStringLiteral("https://127.0.0.1:9/f")), QUrl(QStringLiteral("https://127.0.0.1:9/f")));
        // Called directly to write the usual configuration back and reload it for the tests that
        // follow.
        initTestCase();
    }

    void signingLogsNothing()
    {
        // Created before the calls so that it catches lines from both signing and removal.
        LogCapture log;
        removeUrlSignature(signUrl(QStringLiteral("https://cdn.example.test/f?a=1")));
        QVERIFY(log.lines().isEmpty());
    }
};

ORVAN_TEST_MAIN(tst_UrlSigning)
#include "tst_urlsigning.moc"
