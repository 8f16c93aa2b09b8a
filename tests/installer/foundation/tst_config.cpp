/*
 * Feeds small XML documents to the settings reader and checks the values, the exceptions and the
 * warnings that come out. Each document is written to a new file in a temporary directory, mostly
 * by wrapping a body in a root element that already has the required name and version. Strict mode
 * throws at an unknown element or attribute, whereas relaxed mode logs a warning and reads on; a
 * wrong root, a duplicate or malformed XML is an error in both. Expected warnings have to be
 * announced with ignoreMessage() before the read that causes them. The later tests cover defaults,
 * older element names and the streaming of repositories.
 */
#include "foundation/errors.h"
#include "foundation/settings.h"

#include "common/orvantest.h"

using Korvex::Repository;
using Korvex::RepositoryCategory;
using Korvex::Settings;

// Lets the read mode be a column of test data. It has to stand outside any namespace and before
// the first use of the type in a QVariant.
Q_DECLARE_METATYPE(Korvex::Settings::ReadMode)

namespace {

const QByteArray scHead = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
// The two elements a document cannot do without. Their length of 42 characters is part of a column
// number checked below, so changing them moves it.
const QByteArray scNameVersion = "<Name>Product</Name><Version>1.0</Version>";

} // namespace

class tst_Config : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    // Raised before use, so the first file is config1.xml. No name is used twice, and a test can
    // keep several documents at once.
    int m_count = 0;

    // Writes the bytes as they are, well-formed or not. The file is closed when the function
    // returns, so the reader finds all of the content. If it cannot be opened the path is empty.
    QString write(const QByteArray &content)
    {
        const QString path = m_dir.filePath(QStringLiteral("config%1.xml").arg(++m_count));
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            return QString();
        file.write(content);
        return path;
    }

    // A document with the required values and the given body inside the root.
    QString writeBody(const QByteArray &body)
    {
        // The body follows Name and Version, so a Name inside it is a second one.
        return write(scHead + "<Installer>" + scNameVersion + body + "</Installer>\n");
    }

    // Returns the message of the error thrown, or an empty string when the document was read. Only
    // Korvex::Error is caught; the settings themselves are dropped.
    QString readError(const QString &path, Settings::ReadMode mode)
    {
        try {
            // The prefix passed here is stored before the document is read, which the Prefix row
            // of definedBefore() depends on.
            Settings::readConfigFile(path, QStringLiteral("/prefix"), mode);
        } catch (const Korvex::Error &error) {
            return error.message();
        }
        return QString();
    }

    // Gives a test one row for each mode, for errors that relaxed reading must not forgive.
    static void addModes()
    {
        QTest::addColumn<Settings::ReadMode>("mode");
        QTest::newRow("strict") << Settings::Strict;
        QTest::newRow("relaxed") << Settings::Relaxed;
    }

private slots:
    void rootElement_data() { addModes(); }
    void rootElement()
    {
        QFETCH(Settings::ReadMode, mode);
        const QString path = write(scHead + "<Setup>" + scNameVersion + "</Setup>\n");
        // The position is the one just after the start tag: <Setup> is seven characters long.
        QCOMPARE(readError(path, mode),
                 QStringLiteral("Error in %1, line 2, column 7: Unexpected element \"Setup\" as root element.")
                     .arg(path));
    }

    void definedBefore_data()
    {
        QTest::addColumn<Settings::ReadMode>("mode");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("element");
        QTest::newRow("Title strict") << Settings::Strict << QByteArray("<Title>a</Title><Title>b</Title>") << "Title";
        QTest::newRow("Title relaxed") << Settings::Relaxed << QByteArray("<Title>a</Title><Title>b</Title>") << "Title";
        // The document has Prefix only once, but the reader's argument has already set it, so even
        // this one counts as a repetition.
        QTest::newRow("Prefix relaxed") << Settings::Relaxed << QByteArray("<Prefix>/x</Prefix>") << "Prefix";
        QTest::newRow("Name") << Settings::Relaxed << QByteArray("<Name>again</Name>") << "Name";
        // The first element holds a category; an empty one after it is still a repetition.
        // emptyCategoriesThenCategories() has the reverse order.
        QTest::newRow("categories twice") << Settings::Relaxed
            << QByteArray("<RepositoryCategories><RemoteRepositories><DisplayName>C</DisplayName>"
                          "</RemoteRepositories></RepositoryCategories><RepositoryCategories/>")
            << "RepositoryCategories";
    }
    void definedBefore()
    {
        QFETCH(Settings::ReadMode, mode);
        QFETCH(QByteArray, body);
        QFETCH(QString, element);
        // Prefix is also an unknown element, so relaxed mode warns about it before it throws for
        // the repetition. Qt Test fails the test if an announced warning does not come.
        if (mode == Settings::Relaxed && element == QLatin1String("Prefix"))
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("Unexpected element \"Prefix\"")));
        const QString message = readError(writeBody(body), mode);
        QVERIFY2(message.startsWith(QLatin1String("Error in ")), qPrintable(message));
        // Only the two ends of the message are compared, because the path and position between
        // them differ from row to row.
        QVERIFY2(message.endsWith(QStringLiteral(": Element \"%1\" has been defined before.").arg(element)),
                 qPrintable(message));
    }

    void emptyCategoriesThenCategories()
    {
        // An empty element leaves nothing behind that a later one could repeat, so this order is
        // accepted even in strict mode.
        const Settings settings = Settings::readConfigFile(
            writeBody("<RepositoryCategories/><RepositoryCategories><RemoteRepositories>"
                      "<DisplayName>C</DisplayName></RemoteRepositories></RepositoryCategories>"),
            QString(), Settings::Strict);
        QCOMPARE(settings.repositoryCategories().size(), 1);
    }

    void unexpectedElement()
    {
        const QString path = writeBody("<Unknown>text <b>bold</b>!</Unknown><Title>T</Title>");
        const QString message = readError(path, Settings::Strict);
        QVERIFY2(message.endsWith(QLatin1String(": Unexpected element \"Unknown\".")), qPrintable(message));

        // The root tag takes 11 characters, name and version 42 and <Unknown> 9, which gives
        // column 62. A plain string must match the whole message, unlike the patterns used
        // elsewhere.
        QTest::ignoreMessage(QtWarningMsg,
                             qPrintable(QStringLiteral("Ignoring following settings reader error in %1, "
                                                       "line 2, column 62: Unexpected element \"Unknown\".")
                                            .arg(path)));
        const Settings settings = Settings::readConfigFile(path, QString(), Settings::Relaxed);
        // The unknown element is stored all the same, under its own name. Only its own text is
        // kept: "text " and "!" are joined and the content of the child is dropped.
        QCOMPARE(settings.value(QStringLiteral("Unknown")).toString(), QStringLiteral("text !"));
        // Shows that the reader skipped to the right end tag and went on with the next element.
        QCOMPARE(settings.title(), QStringLiteral("T"));
    }

    void attributes()
    {
        const QString path = writeBody("<Title lang=\"en\">T</Title>");
        QVERIFY(readError(path, Settings::Strict).endsWith(
            QLatin1String(": Unexpected attribute for element \"Title\".")));
        // The attribute is reported and ignored; the element's text is still used.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral(
            "^Ignoring following settings reader error in .*: Unexpected attribute for element \"Title\".$")));
        const Settings settings = Settings::readConfigFile(path, QString(), Settings::Relaxed);
        QCOMPARE(settings.title(), QStringLiteral("T"));

        // Attributes on the root and on the children of repositories are ignored.
        const QString ignored = write(scHead + "<Installer version=\"2\">" + scNameVersion
                                      + "<RemoteRepositories><Repository><Url x=\"1\">http://a/</Url>"
                                        "</Repository></RemoteRepositories></Installer>");
        QCOMPARE(Settings::readConfigFile(ignored, QString(), Settings::Strict).defaultRepositories().size(), 1);
    }

    void stringLists_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QStringList>("expected");
        // Entries given as child elements are lower-cased, so PT_br becomes pt_br.
        QTest::newRow("children lower-cased")
            << QByteArray("<Translations><Translation>de_DE</Translation><Translation>PT_br</Translation></Translations>")
            << "Translations" << QStringList{ "de_de", "pt_br" };
        // Plain text is split at white space, with several blanks or a line break as one gap, and
        // keeps its case.
        QTest::newRow("plain text as written")
            << QByteArray("<Translations> de_DE  PT_br\n</Translations>")
            << "Translations" << QStringList{ "de_DE", "PT_br" };
        // Text and children can be mixed and keep their order. The text "a b" becomes two entries,
        // while the child "x y" stays one.
        QTest::newRow("arguments keep case")
            << QByteArray("<RunProgramArguments><Argument>--Mode</Argument>a b<Argument>x y</Argument></RunProgramArguments>")
            << "RunProgramArguments" << QStringList{ "--Mode", "a", "b", "x y" };
        QTest::newRow("empty") << QByteArray("<Translations/>") << "Translations" << QStringList();
    }
    void stringLists()
    {
        QFETCH(QByteArray, body);
        QFETCH(QString, key);
        QFETCH(QStringList, expected);
        const Settings settings = Settings::readConfigFile(writeBody(body), QString(), Settings::Strict);
        QCOMPARE(settings.value(key).toStringList(), expected);
        // The accessor must give the same list as the raw value.
        if (key == QLatin1String("Translations"))
            QCOMPARE(settings.translations(), expected);
    }

    void malformedDocuments_data()
    {
        addModes();
    }
    void malformedDocuments()
    {
        QFETCH(Settings::ReadMode, mode);
        // The inner Translation is not closed, so the end tag that follows does not match.
        const QByteArray unclosed = scHead + "<Installer>" + scNameVersion
            + "<Translations><Translation>de</Translations></Installer>";
        QVERIFY(readError(write(unclosed), mode).startsWith(QLatin1String("Error in ")));
        // The document ends before the root is closed. Name and Version have been read by then,
        // yet the settings must not be returned.
        QVERIFY(readError(write(scHead + "<Installer>" + scNameVersion), mode).startsWith(QLatin1String("Error in ")));
        // An empty file has no root element at all.
        QVERIFY(readError(write(QByteArray()), mode).startsWith(QLatin1String("Error in ")));
        // Child elements are an error where plain text is expected.
        const QString nested = writeBody("<RemoteRepositories><Repository><Url>http://<b>a</b></Url>"
                                         "</Repository></RemoteRepositories>");
        QVERIFY(readError(nested, mode).startsWith(QLatin1String("Error in ")));
    }

    void repositories()
    {
        // Four repositories in two lists, of which the second and third are equal in every field.
        // Unlike Title, the list element may occur more than once, here even with another element
        // in between.
        const QString path = writeBody(
            "<RemoteRepositories>"
            "<Repository><Url>http://one/</Url><Enabled>true</Enabled></Repository>"
            "<Repository><Url>http://two/</Url><Enabled>1</Enabled><Username>u</Username>"
            "<Password>p&amp;w</Password><DisplayName>Two</DisplayName></Repository>"
            "<Repository><Url>http://two/</Url><Enabled>1</Enabled><Username>u</Username>"
            "<Password>p&amp;w</Password><DisplayName>Two</DisplayName></Repository>"
            "</RemoteRepositories>"
            "<Title>between</Title>"
            "<RemoteRepositories><Repository><Url>http://three/</Url></Repository></RemoteRepositories>");
        const Settings settings = Settings::readConfigFile(path, QString(), Settings::Strict);
        const QSet<Repository> set = settings.defaultRepositories();
        // The two equal entries fall together in the set, so three are left.
        QCOMPARE(set.size(), 3);
        QHash<QString, Repository> byUrl;
        for (const Repository &r : set) {
            QVERIFY(r.isDefault());
            QVERIFY(!r.isCompressed());
            byUrl.insert(r.url().toString(), r);
        }
        // Only 1 enables a repository here: the text "true" leaves it disabled, while a missing
        // Enabled, as in the third, leaves it enabled.
        QVERIFY(!byUrl.value("http://one/").isEnabled());
        QVERIFY(byUrl.value("http://two/").isEnabled());
        // The entity is decoded by the XML reader, so the stored password has a plain ampersand.
        QCOMPARE(byUrl.value("http://two/").password(), QStringLiteral("p&w"));
        QCOMPARE(byUrl.value("http://two/").displayName(), QStringLiteral("Two"));
        QVERIFY(byUrl.value("http://three/").isEnabled());
        // Nothing but the defaults has been set, so the full list is the same set.
        QCOMPARE(settings.repositories(), set);
    }

    void categories()
    {
        // Collects the odd cases: a repository ahead of its category's name, two spellings of
        // true, a name used twice and a list inside an element that is not known.
        const QString path = writeBody(
            "<RepositoryCategories>"
            "<RepositoryCategoryDisplayname>Choose</RepositoryCategoryDisplayname>"
            "<RemoteRepositories>"
            "<Repository><Url>http://before/</Url></Repository>"
            "<DisplayName>Extras</DisplayName><Tooltip>More</Tooltip><Preselected>true</Preselected>"
            "<Repository><Url>http://after/</Url></Repository>"
            "</RemoteRepositories>"
            "<RemoteRepositories><DisplayName>Other</DisplayName><Preselected>True</Preselected>"
            "</RemoteRepositories>"
            "<RemoteRepositories><DisplayName>Extras</DisplayName><Tooltip>second</Tooltip>"
            "</RemoteRepositories>"
            "<Ignored><RemoteRepositories><DisplayName>Inner</DisplayName></RemoteRepositories></Ignored>"
            "</RepositoryCategories><Title>after categories</Title>");
        // Strict mode, and still no error: an unknown element directly inside the categories is
        // passed over with all it contains.
        const Settings settings = Settings::readConfigFile(path, QString(), Settings::Strict);
        QCOMPARE(settings.repositoryCategoryDisplayName(), QStringLiteral("Choose"));
        QCOMPARE(settings.title(), QStringLiteral("after categories"));
        const QMap<QString, RepositoryCategory> byName = settings.repositoryCategoriesByName();
        // Inner is missing because its list lies within the skipped element, and the name Extras
        // appears once although two lists carry it.
        QCOMPARE(byName.keys(), (QStringList{ "Extras", "Other" }));

        const RepositoryCategory extras = byName.value("Extras");
        // The tooltip comes from the first list named Extras, not from the second.
        QCOMPARE(extras.tooltip(), QStringLiteral("More"));
        QVERIFY(extras.isEnabled());
        QHash<QString, QString> categoryOf;
        for (const Repository &r : extras.repositories())
            categoryOf.insert(r.url().toString(), r.categoryName());
        // A repository takes the category name known when it is read, and here that was still
        // empty. The default "missing" tells this apart from a repository that was not read at
        // all.
        QCOMPARE(categoryOf.value("http://before/", "missing"), QString());
        QCOMPARE(categoryOf.value("http://after/"), QStringLiteral("Extras"));
        // Preselected must be written as "true"; "True" does not count. This differs from Enabled
        // in a repository, where 1 is the value.
        QVERIFY(!byName.value("Other").isEnabled());
        // Repositories inside a category are not default repositories as well.
        QVERIFY(settings.defaultRepositories().isEmpty());
    }

    void relaxedReadingGoesOn()
    {
        // A stray element inside a list is reported and passed by; what
        // follows it, inside the list and after it, is still read.
        const QString path = writeBody(
            "<RemoteRepositories>"
            "<Repository><Url>http://one/</Url><Mirror>m</Mirror><DisplayName>One</DisplayName></Repository>"
            "<Stray>x</Stray>"
            "<DisplayName>belongs to a category</DisplayName>"
            "<Repository><Url>http://two/</Url></Repository>"
            "</RemoteRepositories>"
            "<Translations><Translation>de</Translation><Language>fr</Language><Translation>IT</Translation></Translations>"
            "<MaintenanceToolName>tool</MaintenanceToolName>");
        // One warning for each stray element. DisplayName is allowed inside Repository and in a
        // category, but not directly in a plain list, so it is reported once.
        for (const char *element : { "Mirror", "Stray", "DisplayName", "Language" }) {
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(
                QStringLiteral(": Unexpected element \"%1\".$").arg(QLatin1String(element))));
        }
        const Settings settings = Settings::readConfigFile(path, QString(), Settings::Relaxed);
        QCOMPARE(settings.defaultRepositories().size(), 2);
        // The text of Language is dropped, not taken for a translation, and IT after it is read
        // and lower-cased.
        QCOMPARE(settings.translations(), (QStringList{ "de", "it" }));
        QCOMPARE(settings.maintenanceToolName(), QStringLiteral("tool"));
        // No ini file name is given, so it is made from the tool's name.
        QCOMPARE(settings.maintenanceToolIniFile(), QStringLiteral("tool.ini"));
        // Strict mode stops at the first of the four, in document order.
        QVERIFY(readError(path, Settings::Strict).endsWith(QLatin1String(": Unexpected element \"Mirror\".")));
    }

    void nameAndVersion_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("error");
        // A single blank counts as a value: the text is not trimmed before the check.
        QTest::newRow("blank name passes") << QByteArray("<Name> </Name><Version>1</Version>") << QString();
        QTest::newRow("empty name") << QByteArray("<Name></Name><Version>1</Version>") << "Name";
        QTest::newRow("empty element") << QByteArray("<Name/><Version>1</Version>") << "Name";
        // Name is checked first, so it alone is reported when both are missing.
        QTest::newRow("both missing") << QByteArray("<Title>t</Title>") << "Name";
        QTest::newRow("version missing") << QByteArray("<Name>n</Name>") << "Version";
    }
    void nameAndVersion()
    {
        QFETCH(QByteArray, body);
        QFETCH(QString, error);
        // Built without the usual name and version, which would otherwise hide what the rows leave
        // out.
        const QString path = write(scHead + "<Installer>" + body + "</Installer>");
        const QString message = readError(path, Settings::Strict);
        if (error.isEmpty())
            QCOMPARE(message, QString());
        else
            QCOMPARE(message, QStringLiteral("Missing or empty <%1> tag in %2.").arg(error, path));
    }

    void cannotOpen()
    {
        const QString path = m_dir.filePath(QStringLiteral("missing.xml"));
        // Relaxed mode forgives content, not a file that cannot be opened.
        const QString message = readError(path, Settings::Relaxed);
        QVERIFY2(message.startsWith(QStringLiteral("Cannot open settings file %1 for reading: ").arg(path)),
                 qPrintable(message));
        // Something must follow the colon, namely the reason. Its wording depends on the system,
        // so only its presence is checked.
        QVERIFY(message.size() > QStringLiteral("Cannot open settings file %1 for reading: ").arg(path).size());
    }

    void defaults()
    {
        const Settings settings = Settings::readConfigFile(writeBody(QByteArray()),
                                                           QStringLiteral("/p"), Settings::Strict);
        // Prefix comes from the caller's argument, not from the document.
        QCOMPARE(settings.value(QStringLiteral("Prefix")).toString(), QStringLiteral("/p"));
        QCOMPARE(settings.value(QStringLiteral("InstallerApplicationIcon")).toString(), QStringLiteral(":/installer"));
        QCOMPARE(settings.installerWindowIcon(), QStringLiteral(":/installer.ico"));
        QCOMPARE(settings.removeTargetDir(), QStringLiteral("true"));
        QCOMPARE(settings.maintenanceToolName(), QStringLiteral("maintenancetool"));
        QCOMPARE(settings.maintenanceToolIniFile(), QStringLiteral("maintenancetool.ini"));
        QCOMPARE(settings.configurationFileName(), QStringLiteral("components.xml"));
        QVERIFY(!settings.dependsOnLocalInstallerBinary());
        QVERIFY(settings.repositorySettingsPageVisible());
        QVERIFY(!settings.createLocalRepository());
        QVERIFY(!settings.installActionColumnVisible());
        QVERIFY(!settings.allowUnstableComponents());
        QVERIFY(settings.saveDefaultRepositories());
        // Compares the stored type as well, since a default kept as the string "true" would also
        // convert to true.
        QCOMPARE(settings.value(QStringLiteral("SaveDefaultRepositories")).type(), QVariant::Bool);
        // An optional value without a default stays absent, so callers can tell that it was not
        // given.
        QVERIFY(!settings.hasKey(QStringLiteral("Title")));

        // Now the document gives the values, and they must win over the defaults.
        const Settings kept = Settings::readConfigFile(
            writeBody("<RemoveTargetDir>false</RemoveTargetDir><MaintenanceToolName></MaintenanceToolName>"
                      "<TargetConfigurationFile>c.xml</TargetConfigurationFile>"
                      "<AllowUnstableComponents>true</AllowUnstableComponents>"),
            QString(), Settings::Strict);
        QCOMPARE(kept.removeTargetDir(), QStringLiteral("false"));
        // The element is present but empty, which counts as not given, so the default name is
        // used.
        QCOMPARE(kept.maintenanceToolName(), QStringLiteral("maintenancetool"));
        QCOMPARE(kept.configurationFileName(), QStringLiteral("c.xml"));
        QVERIFY(kept.allowUnstableComponents());
    }

    void olderToolNames()
    {
        const QString path = writeBody("<UninstallerName>uninst</UninstallerName>");
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("Unexpected element \"UninstallerName\"")));
        Settings settings = Settings::readConfigFile(path, QString(), Settings::Relaxed);
        // The older element is reported as unknown, but its stored value still serves as the
        // tool's name when the newer element is missing.
        QCOMPARE(settings.maintenanceToolName(), QStringLiteral("uninst"));
        QCOMPARE(settings.maintenanceToolIniFile(), QStringLiteral("uninst.ini"));

        const QString both = writeBody("<UninstallerName>uninst</UninstallerName>"
                                       "<UninstallerIniFile>old.ini</UninstallerIniFile>");
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("Unexpected element \"UninstallerName\"")));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("Unexpected element \"UninstallerIniFile\"")));
        settings = Settings::readConfigFile(both, QString(), Settings::Relaxed);
        // An ini name given in the document goes before the uninst.ini that would be made from the
        // tool's name.
        QCOMPARE(settings.maintenanceToolIniFile(), QStringLiteral("old.ini"));
    }

    void repositoryRecordStreamRoundTrip()
    {
        // The values are chosen to be easy to damage: letters outside ASCII, an escaped blank and
        // a query in the URL, and a repository that is switched off, unlike the default.
        const Settings settings = Settings::readConfigFile(writeBody(
            "<RepositoryCategories><RemoteRepositories><DisplayName>Cat ü</DisplayName>"
            "<Repository><Url>https://host/path%20x/?q=1</Url><Username>ü ser</Username>"
            "<Password>pw</Password><DisplayName>Main</DisplayName><Enabled>0</Enabled></Repository>"
            "</RemoteRepositories></RepositoryCategories>"), QString(), Settings::Strict);
        const QSet<RepositoryCategory> categories = settings.repositoryCategories();
        QCOMPARE(categories.size(), 1);
        const QSet<Repository> records = categories.begin()->repositories();
        QCOMPARE(records.size(), 1);
        const Repository original = *records.begin();
        QCOMPARE(original.categoryName(), QStringLiteral("Cat ü"));

        QByteArray data;
        {
            // The inner block ends the writing stream before the data is read.
            QDataStream out(&data, QIODevice::WriteOnly);
            // The byte layout depends on this version, so writer and reader have to set the same
            // one.
            out.setVersion(QDataStream::Qt_5_12);
            // The category is wrapped in a QVariant, which can be streamed only if the operators
            // of its type are registered with Qt's meta-type system.
            out << original << QVariant::fromValue(*categories.begin());
        }
        QDataStream in(data);
        in.setVersion(QDataStream::Qt_5_12);
        Repository read;
        QVariant category;
        in >> read >> category;
        // A read past the end or a type that cannot be loaded would show up here and not as a
        // puzzling difference below.
        QCOMPARE(in.status(), QDataStream::Ok);
        QVERIFY(read == original);
        // Compared one by one as well, so the test does not rest on which fields the equality
        // operator looks at.
        QCOMPARE(read.url(), original.url());
        QCOMPARE(read.categoryName(), original.categoryName());
        QVERIFY(!read.isEnabled());
        // The repositories nested in the category have to survive the way through the variant too.
        QCOMPARE(category.value<RepositoryCategory>().repositories(), records);
    }
};

ORVAN_TEST_MAIN(tst_Config)
#include "tst_config.moc"
