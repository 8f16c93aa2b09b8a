/*
 * Checks how an Updates.xml file is read: which content is refused and with what message, which
 * values end up in a package's data, and when a file is read at all. Tests assemble the XML from
 * kHeader, package() and a closing tag, store it through write() and pass the file name to
 * UpdatesInfo. The error code, the message and the package list are then compared. The default
 * locale is set to German beforehand, because localized elements are chosen by language.
 */
#include "metadata/updatesinfo.h"

#include "common/deepxml.h"
#include "common/orvantest.h"

#include <QLocale>
#include <QTemporaryDir>
#include <QUrl>

using Lumet::UpdatesInfo;

namespace {

// Leaves the Updates element open, so users of this text append the packages and then
// "</Updates>". The application name in braces keeps the file independent of a particular
// application.
const char kHeader[] = "<Updates><ApplicationName>{AnyApplication}</ApplicationName>"
                       "<ApplicationVersion>1.0</ApplicationVersion>";

// The extra content comes after the mandatory elements. An inner Version is therefore the second
// one in the package, which the "later element replaces" row depends on.
QString package(const QString &inner)
{
    return QStringLiteral("<PackageUpdate><Name>a</Name><Version>1</Version>"
                          "<ReleaseDate>2020-01-01</ReleaseDate>%1</PackageUpdate>").arg(inner);
}

} // namespace

class tst_UpdatesInfo : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    // Gives each written file a new name, Updates1.xml, Updates2.xml and so on, so that a row does
    // not overwrite the file of the one before.
    int m_counter = 0;

    // Returns an empty name if the file cannot be opened. Otherwise the file is flushed and closed
    // when the local QFile goes out of scope, before the caller reads it.
    QString write(const QString &content)
    {
        const QString name = m_dir.filePath(QStringLiteral("Updates%1.xml").arg(++m_counter));
        QFile file(name);
        if (!file.open(QIODevice::WriteOnly))
            return QString();
        file.write(content.toUtf8());
        return name;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        // The rows with xml:lang="de" expect German to be the current language. Without this they
        // would depend on the machine's settings.
        QLocale::setDefault(QLocale(QStringLiteral("de_DE")));
    }

    void errors_data()
    {
        QTest::addColumn<QString>("content");
        // 0 stands for a valid file, 3 for a parse error and 4 for well-formed XML with invalid
        // content. errors() expects a different form of message for each.
        QTest::addColumn<int>("error");
        QTest::addColumn<QString>("detail");
        QTest::addColumn<int>("packages");

        const QString header = QLatin1String(kHeader);
        QTest::newRow("valid") << header + package(QString()) + "</Updates>" << 0 << QString() << 1;
        // The detail stays empty because the wording comes from the XML parser, so errors() does
        // not compare it.
        QTest::newRow("not xml") << QStringLiteral("<Updates><x></Updates>") << 3 << QString() << 0;
        QTest::newRow("root") << QStringLiteral("<Packages/>") << 4
                              << QStringLiteral("Root element Packages unexpected, should be \"Updates\".")
                              << 0;
        // The package read before the faulty one is kept, so the count is 1 although the file is
        // invalid. Callers have to look at isValid(), not at the number of packages.
        QTest::newRow("second package without date")
            << header + package(QString())
                   + "<PackageUpdate><Name>b</Name><Version>1</Version></PackageUpdate></Updates>"
            << 4 << QStringLiteral("PackageUpdate element without ReleaseDate") << 1;
        QTest::newRow("no name")
            << header + "<PackageUpdate><Version>1</Version><ReleaseDate/></PackageUpdate></Updates>"
            << 4 << QStringLiteral("PackageUpdate element without Name") << 0;
        // The empty Name element is enough to get past the name check, so the missing Version is
        // what gets reported.
        QTest::newRow("no version")
            << header + "<PackageUpdate><Name/><ReleaseDate/></PackageUpdate></Updates>"
            << 4 << QStringLiteral("PackageUpdate element without Version") << 0;
        // For packages just the presence of the three elements is checked, not their text.
        QTest::newRow("empty name passes")
            << header + "<PackageUpdate><Name/><Version/><ReleaseDate/></PackageUpdate></Updates>"
            << 0 << QString() << 1;
        // Unlike the elements of a package, an empty ApplicationVersion counts as missing.
        QTest::newRow("empty application version")
            << QStringLiteral("<Updates><ApplicationName>x</ApplicationName>"
                              "<ApplicationVersion></ApplicationVersion></Updates>")
            << 4 << QStringLiteral("ApplicationVersion element is missing.") << 0;
        QTest::newRow("no application name")
            << QStringLiteral("<Updates><ApplicationVersion>1</ApplicationVersion></Updates>")
            << 4 << QStringLiteral("ApplicationName element is missing.") << 0;
        // Refused before a tree is built: the tree would exhaust the stack.
        QTest::newRow("100,000 deep")
            << QString::fromLatin1(OrvanTest::nestedXml(kHeader + QByteArray("<PackageUpdate><Name>"),
                                                        "x", 100000,
                                                        "</Name></PackageUpdate></Updates>"))
            << 3 << OrvanTest::tooDeepMessage() << 0;
        // The same limit has to hold when the nesting starts at the root, with no package around
        // it.
        QTest::newRow("300,000 nested roots")
            << QString::fromLatin1(OrvanTest::nestedXml({}, "Updates", 300000)) << 3
            << OrvanTest::tooDeepMessage() << 0;
    }

    void errors()
    {
        QFETCH(QString, content);
        QFETCH(int, error);
        QFETCH(QString, detail);
        QFETCH(int, packages);

        UpdatesInfo info;
        // An object that has not been given a file yet has a state of its own, so it is neither
        // valid nor failed.
        QCOMPARE(info.error(), int(UpdatesInfo::NotRead));
        const QString name = write(content);
        info.setFileName(name);
        QCOMPARE(info.error(), error);
        QCOMPARE(info.isValid(), error == 0);
        // Checked for failing rows too, since packages read before the error remain.
        QCOMPARE(info.packageCount(), packages);
        if (error == 0)
            QVERIFY(info.errorString().isEmpty());
        if (error == 3) {
            // The position in the middle of the message is left open, so only the file name before
            // it and the detail after it are compared.
            QVERIFY(info.errorString().startsWith(QStringLiteral("Parse error in %1 at ").arg(name)));
            if (!detail.isEmpty())
                QVERIFY(info.errorString().endsWith(QStringLiteral(": ") + detail));
        }
        if (error == 4)
            QCOMPARE(info.errorString(),
                     QStringLiteral("Updates.xml contains invalid content: %1").arg(detail));
    }

    void unreadableFile()
    {
        UpdatesInfo info;
        const QString name = m_dir.filePath(QStringLiteral("missing.xml"));
        info.setFileName(name);
        QCOMPARE(info.error(), int(UpdatesInfo::CannotReadFile));
        // A file that cannot be opened has its own code and message and is not reported as a parse
        // error.
        QCOMPARE(info.errorString(), QStringLiteral("Cannot read \"%1\"").arg(name));
    }

    void values_data()
    {
        QTest::addColumn<QString>("inner");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QVariant>("expected"); // invalid: key absent

        // Of the elements that apply to the current language, the last one in the file wins. Here
        // that is the German one; in the next row the plain one comes last and replaces it.
        QTest::newRow("display name, plain then de")
            << "<DisplayName>plain</DisplayName><DisplayName xml:lang=\"de\">deutsch</DisplayName>"
            << "DisplayName" << QVariant(QStringLiteral("deutsch"));
        QTest::newRow("display name, de then plain")
            << "<DisplayName xml:lang=\"de\">deutsch</DisplayName><DisplayName>plain</DisplayName>"
            << "DisplayName" << QVariant(QStringLiteral("plain"));
        // Even with de_DE as the locale, the longer tag "de-de" is not matched, so the plain text
        // stays although the tagged element comes later.
        QTest::newRow("display name de-de never applies")
            << "<DisplayName>plain</DisplayName><DisplayName xml:lang=\"de-de\">x</DisplayName>"
            << "DisplayName" << QVariant(QStringLiteral("plain"));
        QTest::newRow("description by ui language")
            << "<Description>plain</Description><Description xml:lang=\"de\">deutsch</Description>"
            << "Description" << QVariant(QStringLiteral("deutsch"));
        // Without a matching or plain element there is no Description key at all, rather than an
        // empty text or a foreign one.
        QTest::newRow("description only in french")
            << "<Description xml:lang=\"fr\">francais</Description>"
            << "Description" << QVariant();
        // QVariant(QString()) is a valid variant holding an empty text, unlike QVariant(). So the
        // key must exist here even though the element has no attributes.
        QTest::newRow("update file without attributes")
            << "<UpdateFile/>" << "CompressedSize" << QVariant(QString());
        // The attribute of Version is stored under its own key, next to the version itself.
        QTest::newRow("inherit version recorded")
            << "<Version inheritVersionFrom=\"base\">2</Version>" << "inheritVersionFrom"
            << QVariant(QStringLiteral("base"));
        QTest::newRow("later element replaces") << "<Version>3</Version>" << "Version"
                                                << QVariant(QStringLiteral("3"));
        QTest::newRow("other element as text") << "<Script>installscript.qs</Script>" << "Script"
                                               << QVariant(QStringLiteral("installscript.qs"));
        // This value is expected as a QUrl, not as plain text like the other elements.
        QTest::newRow("release notes") << "<ReleaseNotes>http://example.invalid/n</ReleaseNotes>"
                                       << "ReleaseNotes"
                                       << QVariant(QUrl(QStringLiteral("http://example.invalid/n")));
        // A Licenses element without any License inside adds no key, not an empty hash.
        QTest::newRow("licenses without entries") << "<Licenses><Other/></Licenses>" << "Licenses"
                                                  << QVariant();
    }

    void values()
    {
        QFETCH(QString, inner);
        QFETCH(QString, key);
        QFETCH(QVariant, expected);

        UpdatesInfo info;
        info.setFileName(write(QLatin1String(kHeader) + package(inner) + "</Updates>"));
        QVERIFY2(info.isValid(), qPrintable(info.errorString()));
        // value(0) yields an empty package if the list is empty, so a missing package ends in a
        // failed comparison and not in a crash.
        const QHash<QString, QVariant> data = info.packages().value(0).data;
        // An absent key has to be told apart from one with an empty value, which value() alone
        // would not show.
        if (!expected.isValid())
            QVERIFY(!data.contains(key));
        else
            QCOMPARE(data.value(key), expected);
    }

    void licensesKeepTheLaterFile()
    {
        UpdatesInfo info;
        // The licenses become a hash from name to file. "L" occurs twice, so b.txt replaces a.txt,
        // and the entry without a name is kept under an empty key.
        info.setFileName(write(QLatin1String(kHeader)
                               + package("<Licenses><License name=\"L\" file=\"a.txt\"/>"
                                         "<License name=\"L\" file=\"b.txt\"/>"
                                         "<License file=\"c.txt\"/></Licenses>")
                               + "</Updates>"));
        const QVariantHash licenses = info.packages().value(0).data.value("Licenses").toHash();
        QCOMPARE(licenses.value("L").toString(), QStringLiteral("b.txt"));
        QCOMPARE(licenses.value(QString()).toString(), QStringLiteral("c.txt"));
    }

    void sameNameIsNotReadAgain()
    {
        const QString name = write(QLatin1String(kHeader) + package(QString()) + "</Updates>");
        UpdatesInfo info;
        info.setFileName(name);
        QCOMPARE(info.packageCount(), 1);
        // Copied while the file is still valid, so that the end of the test can show whether the
        // two objects influence each other.
        UpdatesInfo copy = info;

        QFile file(name);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(kHeader) + "</Updates>");
        // The new content must be on disk before the next call. Otherwise the unchanged count
        // could simply come from the old content.
        file.close();
        info.setFileName(name);
        // The file now contains no package, so a second read would give 0. Setting the name that
        // is already set leaves the earlier result in place, and a changed file needs a new
        // object.
        QCOMPARE(info.packageCount(), 1);

        // A copy that reads another file does not change the original.
        copy.setFileName(m_dir.filePath(QStringLiteral("missing.xml")));
        QVERIFY(!copy.isValid());
        QVERIFY(info.isValid());
    }
};

ORVAN_TEST_MAIN(tst_UpdatesInfo)
#include "tst_updatesinfo.moc"
