/*
 * Tests the XML file that records installed packages: what a hub reports for a missing or broken
 * file, what it writes, and how it reads it back. setFileName() loads the file, changes stay in
 * memory, and writeToDisk() or the destructor saves them. Several tests therefore put a hub in an
 * inner scope and look at the file after it is gone. The package list comes back sorted by name,
 * and the checks by index rely on that.
 */
#include "metadata/localpackagehub.h"

#include "common/deepxml.h"
#include "common/orvantest.h"

#include <QTemporaryDir>

using Lumet::LocalPackage;
using Lumet::LocalPackageHub;

// The temporary directory is shared by all tests of the class and removed with it, so file names
// must not clash by accident.
class tst_LocalPackageHub : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;

    // Replaces an existing file of that name. The QFile closes on return, so the content is
    // complete on disk when the caller opens the path; an empty path means the file could not be
    // opened.
    QString writeFile(const QString &name, const QByteArray &content)
    {
        const QString path = m_dir.filePath(name);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            return QString();
        file.write(content);
        return path;
    }

    // A file that cannot be opened gives the same empty array as an empty file.
    static QByteArray readFile(const QString &path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

private slots:
    void missingFileIsValidAndEmpty()
    {
        const QString path = m_dir.filePath(QStringLiteral("none.xml"));
        {
            LocalPackageHub hub;
            hub.setFileName(path);
            // A missing file sets an error code yet leaves the hub valid, as is normal before
            // anything has been installed. Callers have to test isValid(), not just error().
            QVERIFY(hub.isValid());
            QCOMPARE(hub.error(), int(LocalPackageHub::FileMissingError));
            QCOMPARE(hub.errorString(), QStringLiteral("The file %1 does not exist.").arg(path));
            hub.setApplicationName(QStringLiteral("App"));
            hub.writeToDisk();
            QVERIFY(!QFile::exists(path)); // not modified
            hub.clearPackageInfos();
            hub.writeToDisk();
            QVERIFY(!QFile::exists(path)); // no empty file is created
        }
        // The hub's destructor saves as well, so the check is repeated once the hub is gone.
        QVERIFY(!QFile::exists(path));
    }

    void readErrors_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<int>("error");
        QTest::addColumn<QString>("parserMessage"); // empty: not checked
        // Code 3 stands for text the parser refuses, here a mismatched end tag, and code 4 for
        // well-formed XML with the wrong root.
        QTest::newRow("not xml") << QByteArray("<Packages><x></Packages>") << 3 << QString();
        QTest::newRow("wrong root") << QByteArray("<Components/>") << 4 << QString();
        // Refused before a tree is built: the tree would exhaust the stack.
        QTest::newRow("100,000 deep")
            << OrvanTest::nestedXml("<Packages><Package><Name>", "x", 100000,
                                    "</Name></Package></Packages>")
            << 3 << OrvanTest::tooDeepMessage();
        QTest::newRow("300,000 nested roots")
            << OrvanTest::nestedXml({}, "Packages", 300000) << 3 << OrvanTest::tooDeepMessage();
    }

    void readErrors()
    {
        QFETCH(QByteArray, content);
        QFETCH(int, error);
        QFETCH(QString, parserMessage);
        // Named after the code, so rows with the same code overwrite one another's file.
        const QString path = writeFile(QStringLiteral("bad%1.xml").arg(error), content);
        LocalPackageHub hub;
        hub.setFileName(path);
        QCOMPARE(hub.error(), error);
        QVERIFY(!hub.isValid());
        QCOMPARE(hub.packageInfoCount(), 0);
        if (error == 4) {
            QCOMPARE(hub.errorString(),
                     QStringLiteral("%1 contains invalid content: Root element Components "
                                    "unexpected, should be 'Packages'.").arg(path));
        } else {
            // The position in the middle of the message differs from row to row, so just its
            // beginning and its end are compared.
            QVERIFY(hub.errorString().startsWith(QStringLiteral("Parse error in %1 at ").arg(path)));
            if (!parserMessage.isEmpty())
                QVERIFY(hub.errorString().endsWith(QStringLiteral(": ") + parserMessage));
        }
    }

    void writeAndReadBack()
    {
        const QString path = m_dir.filePath(QStringLiteral("components.xml"));
        {
            LocalPackageHub hub;
            hub.setFileName(path);
            hub.setApplicationName(QStringLiteral("Game"));
            hub.setApplicationVersion(QStringLiteral("2.0"));
            // After the two dependency lists come, by position: forced installation, virtual,
            // size, version source, checkable and expanded by default. "b" is added before "a" on
            // purpose, to show that the file is sorted.
            hub.addPackage(QStringLiteral("b"), QStringLiteral("1.0"), QStringLiteral("B"),
                           QStringLiteral("second"), { QStringLiteral("a"), QStringLiteral("c") }, {},
                           true, false, 1234, QStringLiteral("a"), true, false);
            hub.addPackage(QStringLiteral("a"), QStringLiteral("0.1"), QStringLiteral("A"),
                           QString(), {}, { QStringLiteral("b") }, false, true, 0, QString(), false,
                           true);
        } // written on destruction

        const QByteArray text = readFile(path);
        QVERIFY(!text.startsWith("<?xml"));
        QVERIFY(text.indexOf("<Name>a</Name>") < text.indexOf("<Name>b</Name>"));
        QVERIFY(text.contains("\n    <ApplicationName>Game</ApplicationName>"));
        QVERIFY(text.contains("<Version inheritVersionFrom=\"a\">1.0</Version>"));
        QVERIFY(text.contains("<Dependencies>a,c</Dependencies>"));
        // "a" has never been updated, so its date is empty; either spelling of an empty element
        // will do.
        QVERIFY(text.contains("<LastUpdateDate></LastUpdateDate>") || text.contains("<LastUpdateDate/>"));
        QVERIFY(text.contains(QStringLiteral("<InstallDate>%1</InstallDate>")
                                  .arg(QDate::currentDate().toString(Qt::ISODate)).toUtf8()));
        // A virtual package gets no Checkable element after its Virtual one.
        QVERIFY(!text.contains("<Virtual>true</Virtual>\n        <Checkable>"));

        LocalPackageHub hub;
        hub.setFileName(path);
        QCOMPARE(hub.error(), int(LocalPackageHub::NoError));
        QCOMPARE(hub.applicationName(), QStringLiteral("Game"));
        const QList<LocalPackage> infos = hub.packageInfos();
        QCOMPARE(infos.count(), 2);
        QCOMPARE(infos.at(0).name, QStringLiteral("a"));
        QVERIFY(infos.at(0).virtualComponent);
        QVERIFY(infos.at(0).expandedByDefault);
        QCOMPARE(infos.at(0).autoDependencies, QStringList{ QStringLiteral("b") });
        QVERIFY(infos.at(0).lastUpdateDate.isNull());
        const LocalPackage &b = infos.at(1);
        QCOMPARE(b.dependencies, (QStringList{ QStringLiteral("a"), QStringLiteral("c") }));
        QCOMPARE(b.uncompressedSize, quint64(1234));
        QCOMPARE(b.inheritVersionFrom, QStringLiteral("a"));
        QVERIFY(b.forcedInstallation && b.checkable && !b.virtualComponent);
        QCOMPARE(b.installDate, QDate::currentDate());

        // An update replaces every field but the installation date: an old
        // title, dependency list or size must not outlive the update.
        hub.addPackage(QStringLiteral("b"), QStringLiteral("2.0"), QStringLiteral("other"),
                       QString(), {}, {}, false, false, 0, QString(), false, false);
        // Adding a known name replaces the entry instead of appending one, so "b" is still at
        // index 1.
        const LocalPackage updated = hub.packageInfos().at(1);
        QCOMPARE(updated.version, QStringLiteral("2.0"));
        QCOMPARE(updated.title, QStringLiteral("other"));
        QVERIFY(updated.dependencies.isEmpty());
        QCOMPARE(updated.uncompressedSize, quint64(0));
        QVERIFY(updated.inheritVersionFrom.isEmpty());
        QVERIFY(!updated.forcedInstallation && !updated.checkable);
        QCOMPARE(updated.lastUpdateDate, QDate::currentDate());
        QCOMPARE(updated.installDate, b.installDate);

        QVERIFY(hub.removePackage(QStringLiteral("a")));
        QVERIFY(hub.removePackage(QStringLiteral("b")));
        // Removing a name that is no longer there reports false.
        QVERIFY(!hub.removePackage(QStringLiteral("b")));
        hub.writeToDisk();
        // Unlike the missing file above, an existing one is rewritten when its last package goes,
        // and it keeps the application data.
        const QByteArray empty = readFile(path);
        QVERIFY(empty.contains("<ApplicationVersion>2.0</ApplicationVersion>"));
        QVERIFY(!empty.contains("<Package>"));
    }

    void tolerantReading()
    {
        const QString path = writeFile(QStringLiteral("loose.xml"),
            "<Packages><Other/><Package><Virtual>TRUE</Virtual><Checkable>yes</Checkable>"
            "<Dependencies>a, b,c,</Dependencies><InstallDate>bogus</InstallDate><Name>p</Name>"
            "</Package><Package/><Package><Name>p</Name><Title>later</Title></Package>"
            "<Package><Title>nameless</Title></Package></Packages>");
        LocalPackageHub hub;
        hub.setFileName(path);
        QCOMPARE(hub.error(), 0);
        const QList<LocalPackage> infos = hub.packageInfos();
        // The empty Package and the nameless one share the name "", so the second replaces the
        // first, just as the later "p" does. Replacement is complete: the Virtual flag of the
        // earlier "p" is lost too.
        QCOMPARE(infos.count(), 2); // "" and "p"; the later "p" wins
        QCOMPARE(infos.at(0).title, QStringLiteral("nameless"));
        QCOMPARE(infos.at(1).title, QStringLiteral("later"));
        QVERIFY(!infos.at(1).virtualComponent);

        // Reads the earlier "p" by itself, since the later one hid its fields in the file above.
        LocalPackageHub first;
        first.setFileName(writeFile(QStringLiteral("first.xml"),
            "<Packages><Package><Virtual>TRUE</Virtual><Checkable>yes</Checkable>"
            "<Dependencies>a, b,c,</Dependencies><InstallDate>bogus</InstallDate><Name>p</Name>"
            "</Package></Packages>"));
        // value(0) yields a default package if the list is empty, so a failed read shows up as a
        // failed check and not as a crash.
        const LocalPackage p = first.packageInfos().value(0);
        QVERIFY(p.virtualComponent);
        // "TRUE" counts as true whatever its case, but "yes" does not.
        QVERIFY(!p.checkable);
        // Blanks around the names are trimmed and the empty entry after the last comma is dropped.
        QCOMPARE(p.dependencies, (QStringList{ "a", "b", "c" }));
        // An unreadable date becomes a null date, and the missing size below becomes 0, without
        // making the file invalid.
        QVERIFY(p.installDate.isNull());
        QCOMPARE(p.uncompressedSize, quint64(0));
    }
};

ORVAN_TEST_MAIN(tst_LocalPackageHub)
#include "tst_localpackagehub.moc"
