/*
 * Runs metadata jobs against small repositories written to a temporary folder, mostly served by a
 * local content server, and judges them by error code, message, unpacked folders and the requests
 * the server logged. A typical test writes its repositories, starts the server through Fetch,
 * adjusts the core's settings, lets run() block until the job finishes, then inspects the results.
 * Settings are changed on a local object and take effect through setSettings(), so that must come
 * before the job starts. Environment variables and the credentials hook belong to the whole
 * process, which is why cleanup() resets them between tests.
 */
#include "repositoryfixture.h"

#include "common/deepxml.h"
#include "core/metadatajob.h"
#include "core/packagemanagercore.h"
#include "metadata/authenticationdialogs.h"
#include "foundation/repositorycategory.h"
#include "foundation/settings.h"

#include <QApplication>
#include <QLineEdit>
#include <QRegularExpression>
#include <QSignalSpy>

using namespace Korvex;
using Package = RepositoryFixture::Package;

namespace {

// What a job left behind once it finished. The error stays -1 if the job did not finish in time,
// so a hang fails the comparison with 0 as well as those with the named codes.
struct Outcome
{
    int error = -1;
    QString text;
    QStringList infos;
};

// Starts the job and spins the event loop until it reports the end, for at most 60 seconds. The
// spy's wait() counts signals emitted after it was called, so a job has to finish from the event
// loop and not inside start(); this holds for the job without a core too.
Outcome run(MetadataJob &job)
{
    Outcome outcome;
    // The jobs here are local variables or members of one, so a job that deleted itself would free
    // memory it does not own.
    job.setAutoDelete(false); // as the core keeps its job
    QSignalSpy finished(&job, &Job::finished);
    // Collects the progress texts in the order they are sent. The lambda keeps a reference to the
    // local outcome.
    QObject::connect(&job, &Job::infoMessage, [&outcome](Job *, const QString &text) {
        outcome.infos.append(text);
    });
    job.start();
    if (!finished.wait(60000))
        return outcome;
    outcome.error = job.error();
    outcome.text = job.errorString();
    // Cuts the lambda off, since the job lives on after this call while the local outcome does
    // not. This drops the other connections to the job's signals as well, so a caller that needs
    // its own must connect again.
    job.disconnect();
    return outcome;
}

// A content server over a folder, a core whose default repositories are
// paths on that server, and a metadata job for the core.
struct Fetch
{
    // The order of these members matters twice. The tests unpack them by position as server, core
    // and job, and destruction runs backwards, so the job goes before the core it points to and
    // the core before the server.
    ContentServer server;
    PackageManagerCore core;
    MetadataJob job;

    // Starts the server on the root folder before asking it for addresses, and returns false if it
    // does not start. The paths are relative to the root: with root "plain" and path "/repo", the
    // files come from plain/repo. An empty list leaves the core without default repositories.
    bool serve(const QString &root, const QStringList &paths, const QStringList &serverArgs = {})
    {
        if (!server.start(root, serverArgs))
            return false;
        // A set has no fixed order, so tests with several repositories must not depend on which
        // one is fetched first.
        QSet<Repository> repositories;
        for (const QString &path : paths)
            repositories.insert(Repository(server.url(path), true));
        Settings settings = core.settings();
        settings.setDefaultRepositories(repositories);
        core.setSettings(settings);
        job.setCore(&core);
        return true;
    }
};

// Counts by prefix, because logged paths carry their query: "/repo/Updates.xml" matches
// "/repo/Updates.xml?a=1&123", and "/repo/" matches everything below that repository.
int countRequests(const ContentServer &server, const QString &path)
{
    int count = 0;
    for (const QString &request : server.requestPaths())
        count += request.startsWith(path) ? 1 : 0;
    return count;
}

} // namespace

// Qt Test runs each private slot as a test, with a _data slot supplying the rows of its namesake.
// The tests share one temporary root, which is deleted together with this object.
class tst_MetadataJob : public QObject
{
    Q_OBJECT

    QTemporaryDir m_root;

    // Builds a path and creates nothing. Files stay until the end of the run, so each test and
    // each data row needs a name of its own.
    QString repo(const QString &name) const { return m_root.filePath(name); }

private slots:
    // Runs after every test and every data row, even when a failed check has returned early from
    // the test body. Resetting at the end of the tests themselves would be skipped in that case.
    void cleanup()
    {
        // A hook may refer to local variables of the finished test, such as the dialog counter in
        // proxyCredentials(), and must not outlive them.
        setCredentialsDialogHook(nullptr);
        qunsetenv("KORVEX_METADATA_SIZE");
        qunsetenv("http_proxy");
    }

    // Covers the plain case: Updates.xml is fetched with the configured query and a changing
    // number, and the meta archives are unpacked into one folder per package.
    void fetchesAndUnpacksWithQueryAndCacheBreaker()
    {
        RepositoryFixture::write(repo("plain/repo"), { Package{ QStringLiteral("a") },
                                                       Package{ QStringLiteral("b"), "2.0", false } });
        Fetch fetch;
        QVERIFY(fetch.serve(repo("plain"), { "/repo" }));
        auto &[server, core, job] = fetch;

        core.setValue(QStringLiteral("UrlQueryString"), QStringLiteral("a=1"));

        Outcome outcome = run(job);
        QCOMPARE(outcome.error, 0);

        const QList<RepositoryMetadata> metadata = job.metadata();
        QCOMPARE(metadata.count(), 1);
        const QString dir = metadata.first().directory;
        // Other tests look for leftover folders by this same prefix, so it has to change there too
        // if it changes here.
        QVERIFY(QFileInfo(dir).fileName().startsWith(QLatin1String("remoterepo-")));
        QVERIFY(QFile::exists(dir + "/Updates.xml"));
        QVERIFY(QFile::exists(dir + "/a/installscript.qs"));
        QVERIFY(QFileInfo(dir + "/b").isDir()); // no meta archive: an empty folder
        QCOMPARE(job.repositoryForDirectory(dir).url(), server.url("/repo"));

        // The anchors pin the whole request: the configured query comes first, then an ampersand
        // and a number made of digits alone.
        const QRegularExpression request(QStringLiteral("^/repo/Updates\\.xml\\?a=1&(\\d+)$"));
        const QStringList first = server.requestPaths().filter(request);
        QCOMPARE(first.count(), 1);
        // The archive's name is the version followed by "meta.7z", in a folder named after the
        // package: a at 1.0 gives a/1.0meta.7z.
        QCOMPARE(countRequests(server, "/repo/a/1.0meta.7z"), 1);

        // A second run of a fresh job asks with another cache breaker.
        server.clearRequests();
        MetadataJob second;
        second.setCore(&core);
        QCOMPARE(run(second).error, 0);
        const QStringList again = server.requestPaths().filter(request);
        QCOMPARE(again.count(), 1);
        // Both requests matched the same pattern, so the number at the end is the one part that
        // can differ.
        QVERIFY(again.first() != first.first());
    }

    void checksumMismatch_data()
    {
        QTest::addColumn<bool>("allowUnstable");
        QTest::newRow("refused") << false;
        QTest::newRow("unstable allowed") << true;
    }

    // Serves one good package and one whose listed digest is wrong, with unstable components
    // refused and then allowed.
    void checksumMismatch()
    {
        QFETCH(bool, allowUnstable);
        const QString root = repo(QStringLiteral("mismatch-%1").arg(allowUnstable));
        Package bad{ QStringLiteral("c") };
        // Forty zeros have the length of a SHA-1 digest in hex, so it is the comparison that fails
        // and not the format.
        bad.sha1Override = QString(40, QLatin1Char('0'));
        RepositoryFixture::write(root + "/repo", { Package{ QStringLiteral("a") }, bad });
        Fetch fetch;
        QVERIFY(fetch.serve(root, { "/repo" }));
        auto &[server, core, job] = fetch;

        Settings settings = core.settings();
        settings.setAllowUnstableComponents(allowUnstable);
        core.setSettings(settings);

        // Folders from elsewhere may already exist in the temporary location, so the list is taken
        // before the run and compared, not expected to be empty.
        const QStringList before = RepositoryFixture::temporaryFolders("remoterepo-");
        const Outcome outcome = run(job);
        if (!allowUnstable) {
            QCOMPARE(outcome.error, int(DownloadError));
            QCOMPARE(outcome.text, QStringLiteral("Checksum mismatch detected for \"%1\".")
                                       .arg(server.url("/repo/c/1.0meta.7z").toString()));
            // The job object still exists here, so the folders must be removed when the job fails
            // and not in its destructor.
            QCOMPARE(RepositoryFixture::temporaryFolders("remoterepo-"), before);
            return;
        }
        QCOMPARE(outcome.error, 0);
        // With unstable components allowed, the bad package is reported by name while the job
        // succeeds and the other package is still unpacked.
        QCOMPARE(job.checksumMismatchPackages(), QStringList{ QStringLiteral("c") });
        const QString dir = job.metadata().first().directory;
        QVERIFY(QFile::exists(dir + "/a/installscript.qs"));
        // An archive that failed its digest is never unpacked.
        QVERIFY(!QFile::exists(dir + "/c/installscript.qs"));
    }

    // Uses the same wrong digest as above, but Updates.xml turns checksums off, so the archive is
    // unpacked in spite of it.
    void checksumSwitchedOff()
    {
        const QString root = repo("nochecksum");
        Package bad{ QStringLiteral("c") };
        bad.sha1Override = QString(40, QLatin1Char('0'));
        RepositoryFixture::write(root + "/repo", { bad }, QStringLiteral("<Checksum>false</Checksum>"));
        Fetch fetch;
        QVERIFY(fetch.serve(root, { "/repo" }));
        auto &[server, core, job] = fetch;
        QCOMPARE(run(job).error, 0);
        QVERIFY(QFile::exists(job.metadata().first().directory + "/c/installscript.qs"));
    }

    // With one package per chunk, three packages take three chunks, and each announces itself as
    // "n/3". The space at the end belongs to the message.
    void chunksFollowTheEnvironment()
    {
        qputenv("KORVEX_METADATA_SIZE", "1");
        const QString root = repo("chunks");
        RepositoryFixture::write(root + "/repo", { Package{ QStringLiteral("a") },
            Package{ QStringLiteral("b") }, Package{ QStringLiteral("c") } });
        Fetch fetch;
        QVERIFY(fetch.serve(root, { "/repo" }));
        auto &[server, core, job] = fetch;

        const Outcome outcome = run(job);
        QCOMPARE(outcome.error, 0);
        const QStringList chunks = outcome.infos.filter(QStringLiteral("Retrieving meta information"));
        QCOMPARE(chunks.count(), 3);
        QVERIFY(chunks.at(0).endsWith(QLatin1String("1/3 ")));
        QVERIFY(chunks.at(1).endsWith(QLatin1String("2/3 ")));
        QVERIFY(chunks.at(2).endsWith(QLatin1String("3/3 ")));
    }

    void chunkSize_data()
    {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<bool>("numbered");
        QTest::newRow("250") << QByteArray("1") << true;
        QTest::newRow("zero") << QByteArray("0") << false;
        QTest::newRow("negative") << QByteArray("-3") << false;
        QTest::newRow("text") << QByteArray("abc") << false;
    }

    // Only a positive number changes the default of 1000 per chunk.
    void chunkSize()
    {
        QFETCH(QByteArray, value);
        QFETCH(bool, numbered);
        qputenv("KORVEX_METADATA_SIZE", value);
        // The row's name serves as label and folder suffix; the size under test is the value
        // column.
        const QString root = repo("size-" + QString::fromLatin1(QTest::currentDataTag()));
        RepositoryFixture::write(root + "/repo", { Package{ QStringLiteral("a") }, Package{ QStringLiteral("b") } });
        Fetch fetch;
        QVERIFY(fetch.serve(root, { "/repo" }));
        auto &[server, core, job] = fetch;
        const QStringList chunks = run(job).infos.filter(QStringLiteral("Retrieving meta information"));
        // Two packages at one per chunk give two messages. A value that is not accepted leaves the
        // default, under which both fit into one chunk. This check also guards first() below
        // against an empty list.
        QCOMPARE(chunks.count(), numbered ? 2 : 1);
        // A single chunk is announced without a count, so "1/2" must be absent in those rows.
        QCOMPARE(chunks.first().endsWith(QLatin1String("1/2 ")), numbered);
    }

    void proxyCredentials_data()
    {
        QTest::addColumn<bool>("accept");
        QTest::newRow("refused") << false;
        QTest::newRow("accepted") << true;
    }

    // The content server doubles as the proxy: the job is sent to its port for every address, and
    // the server asks for a login before it passes anything on.
    void proxyCredentials()
    {
        QFETCH(bool, accept);
        const QString root = repo(QStringLiteral("proxy-%1").arg(accept));
        RepositoryFixture::write(root + "/repo", { Package{ QStringLiteral("a") } });
        Fetch fetch;
        QVERIFY(fetch.serve(root, { "/repo" }, { QStringLiteral("--proxy-auth"), QStringLiteral("pu:pp") }));
        auto &[server, core, job] = fetch;
        // The port is known once the server runs, so this has to follow serve().
        qputenv("http_proxy", QStringLiteral("http://127.0.0.1:%1").arg(server.port()).toLatin1());

        Settings settings = core.settings();
        settings.setProxyType(1); // the system's configuration
        core.setSettings(settings);

        int dialogs = 0;
        // Stands in for the user: the hook fills in the dialog and returns the result code. The
        // fields are found by object name, so renaming them in the dialog leaves findChild() with
        // a null pointer here.
        setCredentialsDialogHook([&dialogs, accept](QDialog *dialog) {
            ++dialogs;
            if (!accept)
                return int(QDialog::Rejected);
            dialog->findChild<QLineEdit *>(QStringLiteral("usernameLineEdit"))->setText(QStringLiteral("pu"));
            dialog->findChild<QLineEdit *>(QStringLiteral("passwordLineEdit"))->setText(QStringLiteral("pp"));
            return int(QDialog::Accepted);
        });

        const Outcome outcome = run(job);
        // One dialog in both rows: a refusal ends the job without asking again, and accepted
        // credentials are reused for the archive that follows Updates.xml.
        QCOMPARE(dialogs, 1);
        if (!accept) {
            QCOMPARE(outcome.error, int(DownloadError));
            QCOMPARE(outcome.text, QStringLiteral("Missing proxy credentials."));
            return;
        }
        QCOMPARE(outcome.error, 0);
        const QStringList requests = server.requests();
        // The server's log marks requests that came through the proxy, so these two checks show
        // that neither the index nor the archive went around it.
        QVERIFY(!requests.filter(QRegularExpression("/repo/Updates.xml.*proxy=1")).isEmpty());
        QVERIFY(!requests.filter(QRegularExpression("/repo/a/1.0meta.7z.*proxy=1")).isEmpty());
        QVERIFY(QFile::exists(job.metadata().first().directory + "/a/installscript.qs"));
    }

    void unsafeNamesAreRefused_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("extra");
        QTest::newRow("parent folder") << "../evil" << "1.0" << QString();
        QTest::newRow("slash in version") << "a" << "1.0/x" << QString();
        QTest::newRow("backslash") << "a\\b" << "1.0" << QString();
        QTest::newRow("colon") << "c:x" << "1.0" << QString();
        QTest::newRow("control character") << "a\tb" << "1.0" << QString();
        // Name and version are harmless in this row; the path that leaves the folder sits in the
        // list of archives.
        QTest::newRow("archive") << "a" << "1.0"
                                 << "<DownloadableArchives>../../x.7z</DownloadableArchives>";
    }

    // Names, versions and archive names become parts of paths, so a bad one fails the whole job.
    // This is stricter than for an unreadable repository, which is skipped.
    void unsafeNamesAreRefused()
    {
        QFETCH(QString, name);
        QFETCH(QString, version);
        QFETCH(QString, extra);
        const QString root = repo("unsafe-" + QString::number(qHash(QTest::currentDataTag())));
        // Only the name is escaped, because the extra column is markup and must reach the parser
        // as such. No archives are written, since none may be requested.
        OrvanTest::writeFile(root + "/repo/Updates.xml",
            QStringLiteral("<Updates><PackageUpdate><Name>%1</Name><Version>%2</Version>"
                           "<Script>s.qs</Script>%3</PackageUpdate></Updates>")
                .arg(name.toHtmlEscaped(), version, extra).toUtf8());
        Fetch fetch;
        QVERIFY(fetch.serve(root, { "/repo" }));
        auto &[server, core, job] = fetch;

        const Outcome outcome = run(job);
        QCOMPARE(outcome.error, int(DownloadError));
        // The message has to quote the name as the parser read it, not in its escaped form, and
        // name the repository it came from.
        QVERIFY2(outcome.text.contains(QStringLiteral("package \"%1\"").arg(name)), qPrintable(outcome.text));
        QVERIFY(outcome.text.contains(server.url("/repo").toString()));
        QCOMPARE(countRequests(server, "/repo/"), 1); // nothing beyond Updates.xml
    }

    // The first repository announces a second one. The job adds it to the core's defaults and
    // starts over, which reads the first Updates.xml again but must not repeat any archive
    // download.
    void repositoryUpdateRestartsWithoutFetchingTwice()
    {
        const QString root = repo("update");
        // Two entries of the same package: one download.
        RepositoryFixture::write(root + "/first", { Package{ QStringLiteral("a") }, Package{ QStringLiteral("a") } },
            QStringLiteral("<RepositoryUpdate><Repository action=\"add\" url=\"../second\" "
                           "displayname=\"Second\"/></RepositoryUpdate>"));
        RepositoryFixture::write(root + "/second", { Package{ QStringLiteral("b") } });
        Fetch fetch;
        QVERIFY(fetch.serve(root, { "/first" }));
        auto &[server, core, job] = fetch;

        QCOMPARE(run(job).error, 0);
        // The relative address "../second" resolves against "/first" to "/second". That repository
        // is known only after the first pass, so its Updates.xml is requested once and the first
        // one's twice.
        QCOMPARE(countRequests(server, "/first/Updates.xml"), 2); // the restart
        QCOMPARE(countRequests(server, "/second/Updates.xml"), 1);
        QCOMPARE(countRequests(server, "/first/a/1.0meta.7z"), 1);
        QCOMPARE(countRequests(server, "/second/b/1.0meta.7z"), 1);
        QStringList defaults;
        for (const Repository &repository : core.settings().defaultRepositories())
            defaults.append(repository.url().toString());
        // The addition reaches the core's settings, not just the running job.
        QVERIFY(defaults.contains(server.url("/second").toString()));
        QCOMPARE(job.metadata().count(), 2);
    }

    void unreachableAndMalformedRepositoriesAreSkipped()
    {
        const QString root = repo("skip");
        RepositoryFixture::write(root + "/good", { Package{ QStringLiteral("a") } });
        // Neither element is closed, so the XML does not parse. The "/missing" path below has no
        // folder at all.
        OrvanTest::writeFile(root + "/bad/Updates.xml", "<Updates><x>");
        Fetch fetch;
        QVERIFY(fetch.serve(root, { "/good", "/bad", "/missing" }));
        auto &[server, core, job] = fetch;
        // One usable repository is enough for success; the other two leave no error and no
        // metadata entry.
        QCOMPARE(run(job).error, 0);
        QCOMPARE(job.metadata().count(), 1);
        QCOMPARE(job.metadata().first().repository.url(), server.url("/good"));
    }

    void tooDeepRepositoriesAreSkipped_data()
    {
        QTest::addColumn<QByteArray>("updatesXml");
        QTest::newRow("100,000 deep")
            << OrvanTest::nestedXml("<Updates><PackageUpdate><Name>", "x", 100000,
                                    "</Name></PackageUpdate></Updates>");
        QTest::newRow("300,000 nested roots") << OrvanTest::nestedXml({}, "Updates", 300000);
    }

    // Skipped like a malformed file, instead of overflowing the stack.
    void tooDeepRepositoriesAreSkipped()
    {
        QFETCH(QByteArray, updatesXml);
        // Static, so it keeps counting from row to row and gives each its own folder: deep1, then
        // deep2.
        static int round = 0;
        const QString root = repo(QStringLiteral("deep%1").arg(++round));
        RepositoryFixture::write(root + "/good", { Package{ QStringLiteral("a") } });
        OrvanTest::writeFile(root + "/deep/Updates.xml", updatesXml);
        Fetch fetch;
        QVERIFY(fetch.serve(root, { "/good", "/deep" }));
        auto &[server, core, job] = fetch;
        // This is a check as well as a filter: Qt Test fails the test if the announced message
        // does not appear. It has to be registered before the run, and the parser's text is
        // escaped so that its punctuation is matched literally.
        QTest::ignoreMessage(QtDebugMsg, QRegularExpression(
            QStringLiteral("^Cannot fetch a valid version of Updates.xml from repository .*/deep: ")
            + QRegularExpression::escape(OrvanTest::tooDeepMessage()) + QLatin1Char('$')));
        QCOMPARE(run(job).error, 0);
        QCOMPARE(job.metadata().count(), 1);
        QCOMPARE(job.metadata().first().repository.url(), server.url("/good"));
    }

    // Two categories list the same address. It is downloaded once, yet reported once per category,
    // with both entries pointing at the same folder.
    void sharedRepositoryOfTwoCategories()
    {
        const QString root = repo("categories");
        RepositoryFixture::write(root + "/shared", { Package{ QStringLiteral("a") } });
        Fetch fetch;
        // No default repositories: the addresses come from the categories alone, but the server
        // must already run to supply them.
        QVERIFY(fetch.serve(root, {}));
        auto &[server, core, job] = fetch;

        QSet<RepositoryCategory> categories;
        for (const QString &name : { QStringLiteral("One"), QStringLiteral("Two") }) {
            // The two objects share an address and differ in the category name, so the job has to
            // recognise the duplicate by more than comparing whole objects.
            Repository shared(server.url("/shared"), false);
            shared.setCategoryName(name);
            RepositoryCategory category;
            category.setDisplayName(name);
            category.setEnabled(true);
            category.setRepositories({ shared });
            categories.insert(category);
        }
        Settings settings = core.settings();
        settings.addRepositoryCategories(categories);
        core.setSettings(settings);

        QCOMPARE(run(job).error, 0);
        QCOMPARE(countRequests(server, "/shared/Updates.xml"), 1);
        const QList<RepositoryMetadata> metadata = job.metadata();
        QCOMPARE(metadata.count(), 2); // once for each category
        QCOMPARE(metadata.at(0).directory, metadata.at(1).directory);
    }

    void serverCredentials_data()
    {
        QTest::addColumn<bool>("accept");
        QTest::newRow("accepted") << true;
        QTest::newRow("refused") << false;
    }

    // The files lie in "locked", while "/auth" exists only in the address, where it makes the
    // server ask for a login. A refused dialog ends the job with an error instead of skipping the
    // repository.
    void serverCredentials()
    {
        QFETCH(bool, accept);
        const QString root = repo(QStringLiteral("login-%1").arg(accept));
        RepositoryFixture::write(root + "/locked", { Package{ QStringLiteral("a") } });
        Fetch fetch;
        QVERIFY(fetch.serve(root, { "/auth/locked" }));
        auto &[server, core, job] = fetch;
        setCredentialsDialogHook([accept](QDialog *dialog) {
            if (!accept)
                return int(QDialog::Rejected);
            dialog->findChild<QLineEdit *>(QStringLiteral("userEdit"))->setText(QStringLiteral("user"));
            dialog->findChild<QLineEdit *>(QStringLiteral("passwordEdit"))->setText(QStringLiteral("secret"));
            return int(QDialog::Accepted);
        });

        const Outcome outcome = run(job);
        if (!accept) {
            QCOMPARE(outcome.error, int(DownloadError));
            QCOMPARE(outcome.text, QStringLiteral("Authentication failed."));
            return;
        }
        QVERIFY2(outcome.error == 0, qPrintable(outcome.text));
        // The typed credentials replace the configured repository's.
        const QList<Repository> defaults = core.settings().defaultRepositories().values();
        // A count of one shows that the entry with credentials took the place of the old one and
        // was not added beside it.
        QCOMPARE(defaults.count(), 1);
        QCOMPARE(defaults.first().username(), QStringLiteral("user"));
        QVERIFY(QFile::exists(job.metadata().first().directory + "/a/installscript.qs"));
    }

    // A core without repositories is a success with nothing to do, whereas a job without a core
    // reports Canceled.
    void offlineInstallerAndNoRepositoryFetchNothing()
    {
        PackageManagerCore core;
        MetadataJob job;
        job.setCore(&core);
        const Outcome outcome = run(job);
        QCOMPARE(outcome.error, 0);
        // Comparing the whole list proves that no retrieval message followed the first one.
        QCOMPARE(outcome.infos, QStringList{ QStringLiteral("Preparing meta information download...") });

        MetadataJob coreless;
        QCOMPARE(run(coreless).error, int(Canceled));
    }

    // Runs three jobs on one core, each with its own archive: a valid repository, a proper archive
    // without Updates.xml, and a file that is no archive. The last two must fail with different
    // codes.
    void compressedRepository()
    {
        const QString root = repo("compressed");
        RepositoryFixture::write(root + "/repo", { Package{ QStringLiteral("a") } });
        RepositoryFixture::compress(root + "/repo", root + "/repo.7z");
        RepositoryFixture::makeArchive(root + "/broken.7z", "nothing", "here.txt", "no repository");

        PackageManagerCore core;
        Settings settings = core.settings();
        settings.setTemporaryRepositories({ Repository(QUrl::fromLocalFile(root + "/repo.7z"), false, true) }, false);
        core.setSettings(settings);

        MetadataJob job;
        job.setCore(&core);
        job.setFetchMode(MetadataJob::CompressedRepositories);
        QCOMPARE(run(job).error, 0);
        QCOMPARE(job.metadata().count(), 1);
        QVERIFY(QFile::exists(job.metadata().first().directory + "/a/installscript.qs"));
        // Unpacked once: the repository is switched off afterwards.
        QVERIFY(!core.settings().temporaryRepositories().values().first().isEnabled());

        // Read again because the job has changed the core's settings; the local copy from above
        // still has the repository switched on.
        settings = core.settings();
        settings.setTemporaryRepositories({ Repository(QUrl::fromLocalFile(root + "/broken.7z"), false, true) }, false);
        core.setSettings(settings);
        MetadataJob broken;
        broken.setCore(&core);
        broken.setFetchMode(MetadataJob::CompressedRepositories);
        const Outcome outcome = run(broken);
        QCOMPARE(outcome.error, int(DownloadError));
        QVERIFY2(outcome.text.startsWith(QLatin1String("Cannot open Updates.xml for reading")),
                 qPrintable(outcome.text));
        // A repository that unpacks but holds no Updates.xml is removed from the settings, unlike
        // the good one, which stays in the list switched off.
        QVERIFY(core.settings().temporaryRepositories().isEmpty());

        // Not an archive at all: the unpacking fails.
        OrvanTest::writeFile(root + "/garbage.7z", "not an archive");
        settings = core.settings();
        settings.setTemporaryRepositories({ Repository(QUrl::fromLocalFile(root + "/garbage.7z"), false, true) }, false);
        core.setSettings(settings);
        MetadataJob garbage;
        garbage.setCore(&core);
        garbage.setFetchMode(MetadataJob::CompressedRepositories);
        const Outcome unpack = run(garbage);
        QCOMPARE(unpack.error, int(UnzipError));
        QVERIFY2(unpack.text.startsWith(QLatin1String("Error while extracting archive")), qPrintable(unpack.text));
    }

    // Calls start() itself instead of run(), because the cancel has to come between start and
    // finish.
    void cancelRemovesTheFolders()
    {
        const QString root = repo("cancel");
        RepositoryFixture::write(root + "/repo", { Package{ QStringLiteral("a") } });
        Fetch fetch;
        QVERIFY(fetch.serve(root, { "/repo", "/never/repo" }));
        auto &[server, core, job] = fetch;
        const QStringList before = RepositoryFixture::temporaryFolders("remoterepo-");

        job.setAutoDelete(false);
        QSignalSpy finished(&job, &Job::finished);
        job.start();
        // Polls while the event loop runs, until the server has logged the request. The cancel
        // thus meets a job that is already downloading.
        QTRY_VERIFY_WITH_TIMEOUT(countRequests(server, "/never/repo/Updates.xml") == 1, 20000);
        job.cancel();
        // There is no wait after cancel(), so the signal must have been sent by the time that call
        // returns.
        QVERIFY(finished.count() >= 1);
        QCOMPARE(job.error(), int(Canceled));
        QCOMPARE(job.errorString(), QStringLiteral("Meta data download canceled."));
        // The job still exists here, so cancelling itself has to delete the folders.
        QCOMPARE(RepositoryFixture::temporaryFolders("remoterepo-"), before);
    }
};

// The class with Q_OBJECT is defined in this source file, so moc's output has to be included below
// it or the program does not link.
ORVAN_TEST_GUI_MAIN(tst_MetadataJob)
#include "tst_metadatajob.moc"
