/*
 * Checks that XML nested too deeply is refused before a DOM is built from it, and that other
 * documents still load. Each row of depth_data goes through the byte scan, the text scan and
 * setDomContent in turn, and the three must agree on the verdict and the message. domContent then
 * looks at the trees built from small accepted documents.
 */
#include "foundation/xmlsafety.h"

#include "common/deepxml.h"
#include "common/orvantest.h"

#include <QBuffer>
#include <QDomDocument>

using OrvanTest::nestedXml;

class tst_XmlSafety : public QObject
{
    Q_OBJECT
private slots:
    // The limit is 256 levels, and the rows lie on both sides of it. In the entity row, a and b
    // are written out and the entity brings 255 more, which makes 257.
    void depth_data()
    {
        QTest::addColumn<QByteArray>("xml");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<QString>("message");
        QTest::addColumn<int>("column"); // -1: not checked

        const QString tooDeep = OrvanTest::tooDeepMessage();
        QTest::newRow("256 levels") << nestedXml({}, "a", 256) << true << QString() << -1;
        // Each "<a>" takes three characters, so the 257th start tag, the first one too deep, ends
        // at column 257 * 3 = 771.
        QTest::newRow("257 levels") << nestedXml({}, "a", 257) << false << tooDeep << 257 * 3;
        QTest::newRow("100,000 deep inside a document")
            << nestedXml("<Updates><PackageUpdate><Name>", "x", 100000,
                         "</Name></PackageUpdate></Updates>")
            << false << tooDeep << -1;
        QTest::newRow("300,000 nested roots")
            << nestedXml({}, "Updates", 300000) << false << tooDeep << -1;
        // Depth never passes one here; the second root is what gets refused, so the message is
        // another one.
        QTest::newRow("300,000 roots side by side")
            << QByteArray("<Updates/>").repeated(300000) << false
            << QStringLiteral("Extra content at end of document.") << -1;
        // 200,001 elements but only three levels, which shows that depth is counted and not the
        // number of elements.
        QTest::newRow("wide, not deep")
            << "<a>" + QByteArray("<b><c/></b>").repeated(100000) + "</a>" << true << QString()
            << -1;
        // Elements that an entity brings in nest like written ones.
        QTest::newRow("deep through an entity")
            << "<!DOCTYPE a [<!ENTITY e \"" + nestedXml({}, "b", 255) + "\">]><a><b>&e;</b></a>"
            << false << tooDeep << -1;
        // What the DOM reader lets through must not stop the scan short.
        QTest::newRow("undeclared entity, then deep")
            << nestedXml("<a>&nbsp;", "b", 300, "</a>") << false << tooDeep << -1;
        QTest::newRow("undeclared prefix, then deep")
            << nestedXml("<p:a>", "b", 300, "</p:a>") << false << tooDeep << -1;
        QTest::newRow("empty") << QByteArray() << false
                               << QStringLiteral("Premature end of document.") << -1;
    }

    void depth()
    {
        QFETCH(QByteArray, xml);
        QFETCH(bool, accepted);
        QFETCH(QString, message);
        QFETCH(int, column);

        QString error;
        int line = 0;
        int col = 0;
        QCOMPARE(Korvex::checkXmlDepth(xml, &error, &line, &col), accepted);
        QCOMPARE(error, message);
        if (!accepted)
            QCOMPARE(line, 1);
        if (column >= 0)
            QCOMPARE(col, column);

        // The text form decides alike.
        QString textError;
        QCOMPARE(Korvex::checkXmlDepth(QString::fromUtf8(xml), &textError), accepted);
        QCOMPARE(textError, message);

        // And a refused document never reaches the DOM, which would crash.
        QBuffer buffer(&xml);
        // A fresh document for each row, so that its null root after a refusal cannot be confused
        // with an earlier result.
        QDomDocument doc;
        QString domError;
        int domLine = 0;
        int domColumn = 0;
        QCOMPARE(Korvex::setDomContent(&doc, &buffer, &domError, &domLine, &domColumn), accepted);
        QCOMPARE(domError, message);
        // The caller gets the same position from the DOM path as from the scan.
        if (!accepted)
            QCOMPARE(std::make_pair(domLine, domColumn), std::make_pair(line, col));
        QCOMPARE(doc.documentElement().isNull(), !accepted);
    }

    // Documents the DOM reader accepts are built as before.
    void domContent()
    {
        QDomDocument doc;
        QString error;
        QVERIFY(Korvex::setDomContent(&doc, QStringLiteral("<a>x&amp;y<b>z</b></a>"), false, &error));
        // text() joins the text of nested elements: "x&y" from a, with the entity resolved, and
        // "z" from b.
        QCOMPARE(doc.documentElement().text(), QStringLiteral("x&yz"));

        QVERIFY(Korvex::setDomContent(&doc, QStringLiteral("<a>&nbsp;x</a>"), false, &error));
        // The undeclared entity is no error here; only the root is checked, not what became of the
        // entity.
        QCOMPARE(doc.documentElement().tagName(), QStringLiteral("a"));

        QByteArray data("<p:a xmlns:p=\"urn:x\"><p:b/></p:a>");
        QBuffer buffer(&data);
        QVERIFY(Korvex::setDomContent(&doc, &buffer, &error));
        QCOMPARE(doc.documentElement().firstChildElement().tagName(), QStringLiteral("p:b"));
    }
};

ORVAN_TEST_MAIN(tst_XmlSafety)
#include "tst_xmlsafety.moc"
