/*
 * Exercises the installer settings: the defaults of an empty value set, values parsed from a
 * configuration file, and the repository sets with the update tables applied to them. Parsing
 * tests go through fromBody(), which writes a small XML file and has it read back, while record()
 * and updates() build the repositories and one-entry tables for the rest. Repositories live in
 * QSets, so what makes two of them equal decides many of the expected sizes. The tests build their
 * own Settings objects and can run in whatever order.
 */
#include "foundation/settings.h"

#include "common/orvantest.h"

#include <QApplication>
#include <QFontMetricsF>

using Korvex::Repository;
using Korvex::RepositoryCategory;
using Korvex::Settings;

namespace {

// Puts body between a fixed Name and Version and the closing root element, then parses the file in
// Relaxed mode. A caller therefore gives just the elements it is interested in. If the file can't
// be opened, a default Settings comes back instead.
Settings fromBody(const QString &body, const QString &prefix = QStringLiteral("/prefix"))
{
    // One directory serves all calls and is removed at program exit. Each call overwrites the same
    // config.xml, and truncating it keeps the tail of a longer earlier body out of the new
    // document.
    static QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("config.xml"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return Settings();
    file.write("<?xml version=\"1.0\"?>\n<Installer><Name>N</Name><Version>1</Version>");
    file.write(body.toUtf8());
    file.write("</Installer>\n");
    // Closing flushes the buffered text; the reader opens the file by its path and would otherwise
    // see an incomplete document.
    file.close();
    return Settings::readConfigFile(path, prefix, Settings::Relaxed);
}

// Two records made from the same URL differ in nothing but the password, which the update tests
// use to tell a stored record from its replacement.
Repository record(const QString &url, const QString &password = QString())
{
    Repository repository{ QUrl(url), true };
    repository.setPassword(password);
    return repository;
}

// Builds a table with a single entry. For "replace", first is the record to look for and second
// the one that takes its place; "remove" and "add" use first alone, so second can stay default.
Settings::RepositoryUpdates updates(const QString &action, const Repository &first,
                                    const Repository &second = Repository())
{
    Settings::RepositoryUpdates table;
    table.insert(action, qMakePair(first, second));
    return table;
}

} // namespace

class tst_Settings : public QObject
{
    Q_OBJECT

private slots:
    void emptyValueSet()
    {
        const Settings settings;
        QVERIFY(!settings.hasKey(QStringLiteral("Name")));
        // The second argument is what a missing key returns.
        QCOMPARE(settings.value(QStringLiteral("Name"), 5).toInt(), 5);
        QVERIFY(settings.applicationName().isEmpty());
        QVERIFY(settings.removeTargetDir().isEmpty());
        QVERIFY(settings.logo().isEmpty());
        QCOMPARE(settings.wizardDefaultWidth(), 0);
        // The switches do not share one default. Without a value, spaces in paths, unstable
        // components, the repository settings page and saving default repositories are on; the
        // other switches checked here are off.
        QVERIFY(!settings.allowNonAsciiCharacters());
        QVERIFY(settings.allowSpaceInPath());
        QVERIFY(settings.allowUnstableComponents());
        QVERIFY(!settings.disableAuthorizationFallback());
        QVERIFY(!settings.installActionColumnVisible());
        QVERIFY(!settings.chinaInstaller());
        QVERIFY(settings.repositorySettingsPageVisible());
        QVERIFY(settings.saveDefaultRepositories());
        QVERIFY(!settings.createLocalRepository());
        QVERIFY(!settings.dependsOnLocalInstallerBinary());
        QCOMPARE(settings.repositoryCategoryDisplayName(), QStringLiteral("Select Package Categories"));
        QVERIFY(settings.translations().isEmpty());
        QCOMPARE(settings.proxyType(), 0);
        QCOMPARE(settings.httpProxy(), QNetworkProxy());
        QVERIFY(!settings.temporaryRepositoriesReplaceDefaults());
        // Settings must fit into a QVariant, and its meta type name includes the namespace.
        QCOMPARE(QByteArray(QVariant::fromValue(settings).typeName()), QByteArray("Korvex::Settings"));
    }

    // Text counts as false when it is empty, "0" or "false" in whatever letter case, and as true
    // otherwise. That makes "no" true, and a single blank too, since the value is not trimmed
    // first.
    void booleans_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("expected");
        QTest::newRow("False") << "False" << false;
        QTest::newRow("0") << "0" << false;
        QTest::newRow("FALSE") << "FALSE" << false;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("no") << "no" << true;
        QTest::newRow("yes") << "yes" << true;
        QTest::newRow("blank") << " " << true;
    }
    void booleans()
    {
        QFETCH(QString, text);
        QFETCH(bool, expected);
        // One arg() call fills both elements. The first setting defaults to true and the second to
        // false, so a value that was ignored would show up in one of them on every row.
        const Settings settings = fromBody(QStringLiteral("<AllowSpaceInPath>%1</AllowSpaceInPath>"
                                                          "<ChinaInstaller>%1</ChinaInstaller>")
                                               .arg(text));
        QCOMPARE(settings.allowSpaceInPath(), expected);
        QCOMPARE(settings.chinaInstaller(), expected);
    }

    void lengths_data()
    {
        // The em and ex rows depend on the font of the machine, so their expected values are
        // computed here: em is the font height, ex its x-height. With a height of 16, "40em" gives
        // 640 and "2.5EM" gives 40.
        const QFontMetricsF metrics(QApplication::font());
        // With a metric of 1 a result that ignored the unit would still look right, as 40em would
        // be 40.
        QVERIFY(metrics.height() > 1 && metrics.xHeight() > 1);
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("expected");
        QTest::newRow("px") << "600px" << 600;
        QTest::newRow("PX") << "600PX" << 600;
        QTest::newRow("plain") << "600" << 600;
        QTest::newRow("blanks") << "  600 \t" << 600;
        // Text without a usable number gives 0, whether or not a unit follows.
        QTest::newRow("no number") << "wide" << 0;
        QTest::newRow("empty") << "" << 0;
        QTest::newRow("em") << "40em" << qRound(40 * metrics.height());
        QTest::newRow("EM fraction") << "2.5EM" << qRound(2.5 * metrics.height());
        QTest::newRow("ex") << "7ex" << qRound(7 * metrics.xHeight());
        QTest::newRow("bad em") << "xem" << 0;
    }
    void lengths()
    {
        QFETCH(QString, text);
        QFETCH(int, expected);
        // The same text goes through the conversion directly and then through a configuration
        // file, which must give the same number; the row with blanks shows that surrounding white
        // space does no harm on either way.
        QCOMPARE(Korvex::lengthToPixels(text), expected);
        const Settings settings = fromBody(
            QStringLiteral("<WizardDefaultWidth>%1</WizardDefaultWidth>").arg(text));
        QCOMPARE(settings.wizardDefaultWidth(), expected);
    }

    void resolvedPaths()
    {
        // The prefix is joined to a relative path with a slash of its own, so a prefix that
        // already ends in one yields two. An absolute path and a resource path starting with ":/"
        // are left alone, and an empty value stays empty instead of turning into the bare prefix.
        const Settings settings = fromBody(QStringLiteral("<Logo>logo.png</Logo>"
                                                          "<Banner>/abs/banner.png</Banner>"
                                                          "<Watermark>:/res/mark.png</Watermark>"
                                                          "<StyleSheet></StyleSheet>"),
                                           QStringLiteral(":/metadata/installer-config/"));
        QCOMPARE(settings.logo(), QStringLiteral(":/metadata/installer-config//logo.png"));
        QCOMPARE(settings.banner(), QStringLiteral("/abs/banner.png"));
        QCOMPARE(settings.watermark(), QStringLiteral(":/res/mark.png"));
        QCOMPARE(settings.styleSheet(), QString());
        // This element was not given, so the built-in resource path applies, without the prefix.
        QCOMPARE(settings.installerWindowIcon(), QStringLiteral(":/installer.ico"));
    }

    void categoryHeadingEmptyGivesDefault()
    {
        // The nested element is spelled with a small n in "Displayname", the top-level one below
        // with a capital N. Both spellings feed the same accessor, each in its own place.
        Settings settings = fromBody(QStringLiteral(
            "<RepositoryCategories><RepositoryCategoryDisplayname>Pick</RepositoryCategoryDisplayname>"
            "</RepositoryCategories>"));
        QCOMPARE(settings.repositoryCategoryDisplayName(), QStringLiteral("Pick"));
        settings = fromBody(QStringLiteral("<RepositoryCategoryDisplayName></RepositoryCategoryDisplayName>"));
        // The key is present with empty text, so the default heading depends on the value being
        // empty and not on the key being absent.
        QVERIFY(settings.hasKey(QStringLiteral("RepositoryCategoryDisplayName")));
        QCOMPARE(settings.repositoryCategoryDisplayName(), QStringLiteral("Select Package Categories"));
    }

    void proxiesAndSetters()
    {
        Settings settings;
        const QNetworkProxy proxy(QNetworkProxy::HttpProxy, QStringLiteral("proxy.local"), 3128);
        settings.setHttpProxy(proxy);
        settings.setProxyType(2);
        settings.setAllowUnstableComponents(false);
        QCOMPARE(settings.httpProxy(), proxy);
        // Setting the HTTP proxy must not leak into the FTP one.
        QCOMPARE(settings.ftpProxy(), QNetworkProxy());
        QCOMPARE(settings.proxyType(), 2);
        QVERIFY(!settings.allowUnstableComponents());
        // A second call has to replace the earlier value, not be stored beside it where the old
        // one could still be found.
        settings.setProxyType(1);
        QCOMPARE(settings.proxyType(), 1);
    }

    void repositoryCombination()
    {
        Settings settings;
        const Repository def = record(QStringLiteral("http://default/"));
        Repository user = def;
        user.setCategoryName(QStringLiteral("differs only here"));
        const Repository temp = record(QStringLiteral("http://temp/"));
        settings.addDefaultRepositories({ def });
        settings.addUserRepositories({ user, record(QStringLiteral("http://user/")) });
        QCOMPARE(settings.repositories().size(), 2);

        settings.addTemporaryRepositories({ temp }, false);
        QCOMPARE(settings.repositories().size(), 3);

        // The flag makes the temporary set stand in for the default and user sets. As the
        // temporary set has just been emptied, the result is empty although the other two still
        // have members.
        settings.setTemporaryRepositories({}, true);
        QVERIFY(settings.temporaryRepositoriesReplaceDefaults());
        QVERIFY(settings.repositories().isEmpty());
        settings.addTemporaryRepositories({ temp }, true);
        QCOMPARE(settings.repositories(), QSet<Repository>{ temp });

        // Adding nothing still switches the flag back. The temporary record from the step before
        // is kept, so the union is 2 + 1 = 3 again.
        settings.addTemporaryRepositories({}, false);
        QVERIFY(!settings.temporaryRepositoriesReplaceDefaults());
        QCOMPARE(settings.repositories().size(), 3);

        // The set functions replace the whole set, where the add functions merge into it.
        settings.setUserRepositories({});
        QCOMPARE(settings.userRepositories(), QSet<Repository>());
        settings.setDefaultRepositories({ temp });
        QCOMPARE(settings.defaultRepositories(), QSet<Repository>{ temp });
    }

    // Rows start from the default set {a, b}. "after" is the complete set expected afterwards, so
    // an entry that is lost or added by mistake fails too.
    void defaultRepositoryUpdates_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<Repository>("first");
        QTest::addColumn<Repository>("second");
        QTest::addColumn<int>("result");
        QTest::addColumn<QSet<Repository>>("after");

        const Repository a = record(QStringLiteral("http://a/"));
        const Repository b = record(QStringLiteral("http://b/"));
        const Repository c = record(QStringLiteral("http://c/"));
        // Same URL as a, with a password that a lacks.
        const Repository aNew = record(QStringLiteral("http://a/"), QStringLiteral("secret"));
        // Replacing needs its subject in the set: c is not there, so nothing happens, and b is not
        // inserted either.
        QTest::newRow("replace unknown") << "replace" << c << b << int(Settings::NothingApplied)
                                         << QSet<Repository>{ a, b };
        QTest::newRow("replace") << "replace" << a << c << int(Settings::Applied)
                                 << QSet<Repository>{ c, b };
        QTest::newRow("replace credentials") << "replace" << a << aNew << int(Settings::Applied)
                                             << QSet<Repository>{ aNew, b };
        QTest::newRow("remove") << "remove" << a << Repository() << int(Settings::Applied)
                                << QSet<Repository>{ b };
        QTest::newRow("remove unknown") << "remove" << c << Repository()
                                        << int(Settings::NothingApplied) << QSet<Repository>{ a, b };
        QTest::newRow("add present") << "add" << aNew << Repository()
                                     << int(Settings::NothingApplied) << QSet<Repository>{ a, b };
        QTest::newRow("add new") << "add" << c << Repository() << int(Settings::Applied)
                                 << QSet<Repository>{ a, b, c };
        QTest::newRow("unknown action") << "frobnicate" << c << Repository()
                                        << int(Settings::NothingApplied) << QSet<Repository>{ a, b };
    }
    void defaultRepositoryUpdates()
    {
        QFETCH(QString, action);
        QFETCH(Repository, first);
        QFETCH(Repository, second);
        QFETCH(int, result);
        QFETCH(QSet<Repository>, after);

        Settings settings;
        settings.addDefaultRepositories({ record(QStringLiteral("http://a/")),
                                          record(QStringLiteral("http://b/")) });
        settings.addUserRepositories({ record(QStringLiteral("http://a/")) });
        QCOMPARE(int(settings.applyDefaultRepositoryUpdates(updates(action, first, second))), result);
        QCOMPARE(settings.defaultRepositories(), after);
        for (const Repository &r : after) {
            // Applies to the row that replaces credentials. It reads the password from the stored
            // record itself, not from the expected one.
            if (r == record(QStringLiteral("http://a/"), QStringLiteral("secret")))
                QCOMPARE(settings.defaultRepositories().constFind(r)->password(), QStringLiteral("secret"));
        }
        // The user set is a separate set.
        QCOMPARE(settings.userRepositories(), QSet<Repository>{ record(QStringLiteral("http://a/")) });

        QCOMPARE(settings.applyUserRepositoryUpdates(Settings::RepositoryUpdates()),
                 Settings::NothingApplied);
    }

    void replacementsNewestFirst()
    {
        // Two replacements of the same record: the one added last wins, the
        // older one no longer finds its subject.
        Settings settings;
        settings.addUserRepositories({ record(QStringLiteral("http://a/")) });
        Settings::RepositoryUpdates table;
        table.insert(QStringLiteral("replace"), qMakePair(record(QStringLiteral("http://a/")),
                                                          record(QStringLiteral("http://old/"))));
        table.insert(QStringLiteral("replace"), qMakePair(record(QStringLiteral("http://a/")),
                                                          record(QStringLiteral("http://new/"))));
        // One entry that takes effect is enough for Applied, even if another in the same table
        // matched nothing.
        QCOMPARE(settings.applyUserRepositoryUpdates(table), Settings::Applied);
        QCOMPARE(settings.userRepositories(), QSet<Repository>{ record(QStringLiteral("http://new/")) });
    }

    void categoryUpdates()
    {
        // These two share the URL and differ in the password, so the update further down changes
        // credentials inside a category.
        const Repository stored = record(QStringLiteral("http://cat/"), QStringLiteral("old"));
        const Repository replacement = record(QStringLiteral("http://cat/"), QStringLiteral("new"));
        RepositoryCategory withRecord;
        withRecord.setDisplayName(QStringLiteral("B"));
        withRecord.setTooltip(QStringLiteral("tip"));
        withRecord.setRepositories({ stored });
        RepositoryCategory other;
        other.setDisplayName(QStringLiteral("A"));
        other.setRepositories({ record(QStringLiteral("http://other/")) });

        Settings settings;
        settings.addRepositoryCategories({ withRecord, other });
        // A QMap keeps its keys sorted, so "A" comes first although "B" was added first.
        QCOMPARE(settings.repositoryCategoriesByName().keys(),
                 (QStringList{ QStringLiteral("A"), QStringLiteral("B") }));

        // Full record equality: a different password does not match.
        QCOMPARE(settings.applyRepositoryCategoryUpdates(
                     updates(QStringLiteral("replace"),
                             record(QStringLiteral("http://cat/"), QStringLiteral("wrong")), replacement)),
                 Settings::NothingApplied);
        // Categories take replacements only.
        QCOMPARE(settings.applyRepositoryCategoryUpdates(updates(QStringLiteral("add"), stored)),
                 Settings::NothingApplied);
        QCOMPARE(settings.applyRepositoryCategoryUpdates(Settings::RepositoryUpdates()),
                 Settings::NothingApplied);

        QCOMPARE(settings.applyRepositoryCategoryUpdates(
                     updates(QStringLiteral("replace"), stored, replacement)),
                 Settings::Applied);
        // The map is fetched again after the update; a replacement must not add or drop a
        // category.
        const QMap<QString, RepositoryCategory> byName = settings.repositoryCategoriesByName();
        QCOMPARE(byName.size(), 2);
        const QSet<Repository> repositories = byName.value(QStringLiteral("B")).repositories();
        // A size of 1 shows that the old record was taken out, not left beside the new one.
        QCOMPARE(repositories.size(), 1);
        QCOMPARE(repositories.begin()->password(), QStringLiteral("new"));
        // The rest of the category survives the change to its repositories, and the category
        // without a match keeps its own record.
        QCOMPARE(byName.value(QStringLiteral("B")).tooltip(), QStringLiteral("tip"));
        QCOMPARE(byName.value(QStringLiteral("A")).repositories(),
                 QSet<Repository>{ record(QStringLiteral("http://other/")) });
    }

    void copyOnWrite()
    {
        Settings first;
        first.addUserRepositories({ record(QStringLiteral("http://one/")) });
        // Whatever the two objects share after copying, a write to one must not become visible in
        // the other. Both a repository set and a single value are changed, and both are checked on
        // the original.
        Settings copy(first);
        copy.setUserRepositories({ record(QStringLiteral("http://two/")) });
        copy.setProxyType(2);
        QCOMPARE(first.userRepositories(), QSet<Repository>{ record(QStringLiteral("http://one/")) });
        QCOMPARE(first.proxyType(), 0);
        // Assigning to an object that already exists has to take over the state as copy
        // construction does.
        Settings assigned;
        assigned = copy;
        QCOMPARE(assigned.userRepositories(), QSet<Repository>{ record(QStringLiteral("http://two/")) });
    }
};

// The length tests ask QApplication for its font, so this test needs an application object with
// GUI support.
ORVAN_TEST_GUI_MAIN(tst_Settings)
#include "tst_settings.moc"
