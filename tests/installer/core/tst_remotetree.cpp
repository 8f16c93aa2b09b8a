/*
 * Fetches package trees from end to end: out of a payload built in as Qt resources, out of
 * repositories written to temporary directories, and from a local server that keeps a request
 * waiting. A test usually points the core's settings at its repositories, calls
 * fetchRemotePackagesTree and then looks at the components, the status and the error text. The run
 * mode given to the core decides which packages make up the tree, and the maintenance modes also
 * need the components.xml in TargetDir. The payload is shared by the whole process, so a test that
 * swaps it does so before building its core, and cleanup puts the sample one back.
 */
#include "repositoryfixture.h"

#include "components/component.h"
#include "core/packagemanagercore.h"
#include "core/packagemanagercore_p.h"
#include "foundation/messageboxhandler.h"
#include "foundation/settings.h"
#include "metadata/localpackagehub.h"
#include "metadata/update.h"

#include <QSignalSpy>
#include <QTimer>

using namespace Korvex;
using Package = RepositoryFixture::Package;

// The payload under ":/metadata": the sample one, or in its place a damaged
// one (damagedtree/). The resource functions live outside any namespace.
static void usePayload(const QString &name)
{
    // All three are dropped before one is brought in, so that two trees never answer for the same
    // path at once.
    Q_CLEANUP_RESOURCE(remotetree);
    Q_CLEANUP_RESOURCE(damagedtree);
    Q_CLEANUP_RESOURCE(strandedtree);
    if (name == QLatin1String("damagedtree"))
        Q_INIT_RESOURCE(damagedtree);
    else if (name == QLatin1String("strandedtree"))
        Q_INIT_RESOURCE(strandedtree);
    else
        Q_INIT_RESOURCE(remotetree);
}

namespace {

QStringList names(const QList<Component *> &components)
{
    QStringList result;
    for (const Component *component : components)
        result.append(component->name());
    // Sorted, so that the checks do not depend on the order of the tree. Expected lists therefore
    // have to be written in alphabetical order.
    result.sort();
    return result;
}

// The update finder wants a release date on every package.
Package dated(const QString &name, const QString &version = QStringLiteral("1.0"),
              bool meta = true, const QString &extra = QString())
{
    // The extra text is raw XML put after the release date, which is how tests add elements such
    // as Dependencies or Essential.
    Package package(name, version, meta);
    package.extraXml = QStringLiteral("<ReleaseDate>2026-01-01</ReleaseDate>") + extra;
    return package;
}

// A components.xml in target recording the packages at version 1.0.
void writeInstalled(const QString &target, const QStringList &packages)
{
    // The target directory has to exist before the hub can write its file there.
    QDir().mkpath(target);
    Lumet::LocalPackageHub hub;
    hub.setFileName(target + QStringLiteral("/components.xml"));
    for (const QString &name : packages) {
        hub.addPackage(name, QStringLiteral("1.0"), name, QString(), {}, {}, false, false, 0,
                       QString(), true, false);
    }
    hub.writeToDisk();
}

void useRepository(PackageManagerCore &core, const QString &dir)
{
    // The settings are changed in a local copy and handed back with setSettings. Starting from the
    // core's own settings keeps what the payload configured, such as allowing unstable components;
    // just the list of default repositories is replaced.
    Settings settings = core.settings();
    settings.setDefaultRepositories({ Repository(QUrl::fromLocalFile(dir), true) });
    core.setSettings(settings);
}

} // namespace

// The test's payload (remotetree/remotetree.qrc) holds config.xml, an
// Updates.xml with "app" and "app.docs" and their scripts.
class tst_RemoteTree : public QObject
{
    Q_OBJECT

private slots:
    // Puts the resources into a known state before the first test builds a core.
    void initTestCase()
    {
        usePayload(QStringLiteral("remotetree"));
    }

    void init()
    {
        // Nobody is there to answer a message box, so one that appears is rejected at once and
        // does not block the run.
        MessageBoxHandler::instance()->setAutomaticAction(MessageBoxHandler::Reject);
    }

    // Runs after a failed test as well, so a test that swapped the payload does not have to
    // restore it on its early returns.
    void cleanup()
    {
        usePayload(QStringLiteral("remotetree"));
    }

    void configurationFromPayload()
    {
        // No fetch is needed for any of this: the configuration is there as soon as the core is
        // built.
        PackageManagerCore core;
        QCOMPARE(core.value(QStringLiteral("ProductName")), QStringLiteral("Sample Game"));
        QCOMPARE(core.value(QStringLiteral("Title")), QStringLiteral("Sample Game Setup"));
        QCOMPARE(core.value(QStringLiteral("Publisher")), QStringLiteral("Sample Studio"));
        QCOMPARE(core.value(QStringLiteral("StartMenuDir")), QStringLiteral("Sample Game"));
        QCOMPARE(core.settings().applicationName(), QStringLiteral("Sample Game"));
        QCOMPARE(core.replaceVariables(QStringLiteral("@ProductName@ Setup")),
                 QStringLiteral("Sample Game Setup"));
        // The home directory is filled in already, so the value can be used as a path.
        QCOMPARE(core.value(QStringLiteral("TargetDir")),
                 QDir::homePath() + QStringLiteral("/SampleGame"));
        // Configuration keys answer where no variable hides them.
        QVERIFY(core.containsValue(QStringLiteral("AllowUnstableComponents")));
        QCOMPARE(core.value(QStringLiteral("AllowUnstableComponents")), QStringLiteral("true"));
        // A variable that is set comes before the configuration key of the same name.
        core.setValue(QStringLiteral("Title"), QStringLiteral("Changed"));
        QCOMPARE(core.value(QStringLiteral("Title")), QStringLiteral("Changed"));
    }

    void treeFromPayloadAlone()
    {
        PackageManagerCore core;
        QSignalSpy finished(&core, &PackageManagerCore::finishAllComponentsReset);
        QVERIFY(core.fetchRemotePackagesTree());
        QCOMPARE(core.status(), int(PackageManagerCore::Success));
        // A fetch announces its result once, after the whole tree is built, and not once for each
        // component.
        QCOMPARE(finished.count(), 1);

        const QList<Component *> roots = core.components(PackageManagerCore::Root);
        QCOMPARE(names(roots), QStringList{ "app" });
        Component *docs = core.componentByName(QStringLiteral("app.docs"));
        QVERIFY(docs);
        // The dot in the name makes the hierarchy: app.docs hangs below app, which is why app is
        // the one root.
        QCOMPARE(docs->parentComponent(), roots.first());
        // Scripts come from the payload and have run.
        QCOMPARE(roots.first()->value(QStringLiteral("ScriptRan")), QStringLiteral("yes"));
        // The inherited display version.
        QCOMPARE(docs->value(QStringLiteral("RemoteDisplayVersion")), QStringLiteral("2.1"));

        const QSet<Lumet::PackageSource> sources =
            PackageManagerCorePrivate::get(&core)->m_packageSources;
        // The payload is a package source of its own, with priority 0; payloadAndRepository shows
        // where a repository ranks next to it.
        QCOMPARE(sources, (QSet<Lumet::PackageSource>{
            Lumet::PackageSource(QUrl(QStringLiteral("resource://metadata/")), 0) }));

        // A second fetch builds a fresh tree from what was fetched.
        QVERIFY(core.fetchRemotePackagesTree());
        // The new tree replaces the old one: a second fetch that added to it would list both names
        // twice.
        QCOMPARE(names(core.components(PackageManagerCore::All)),
                 (QStringList{ "app", "app.docs" }));
    }

    // The unstable components the payload allows are a repository's; what
    // the installer carries itself must be readable and installable, or
    // the install would install nothing and succeed.
    void damagedPayloadTree_data()
    {
        // The second column is the start of the error text, because the message for the script
        // goes on with details that the test does not pin down.
        QTest::addColumn<QString>("payload");
        QTest::addColumn<QString>("error");
        QTest::newRow("script that does not parse") << QStringLiteral("damagedtree")
            << QStringLiteral("The installer's component game.maps cannot be read: ");
        QTest::newRow("nothing installable") << QStringLiteral("strandedtree")
            << QStringLiteral("The installer lists lonely, but none of its components can be installed.");
    }

    void damagedPayloadTree()
    {
        QFETCH(QString, payload);
        QFETCH(QString, error);
        // Has to come before the core is built, since the constructor already reads the payload's
        // configuration.
        usePayload(payload);
        PackageManagerCore core;
        QSignalSpy finished(&core, &PackageManagerCore::finishAllComponentsReset);
        QVERIFY(!core.fetchRemotePackagesTree());
        QCOMPARE(core.status(), int(PackageManagerCore::Failure));
        QVERIFY2(core.error().startsWith(error), qPrintable(core.error()));
        // A failed fetch leaves no half-built tree behind that could still be installed.
        QVERIFY(core.components(PackageManagerCore::All).isEmpty());
        // Listeners are told about the failure too, once and with an empty list, so a view waiting
        // for the reset does not keep showing old components.
        QCOMPARE(finished.count(), 1);
        QVERIFY(finished.first().first().value<QList<Component *>>().isEmpty());
    }

    void payloadAndRepository_data()
    {
        QTest::addColumn<QString>("checksumXml");
        QTest::addColumn<bool>("checked");
        // Without the element checking is on. The case of the word does not matter, but yes is not
        // accepted as true and turns checking off.
        QTest::newRow("absent") << QString() << true;
        QTest::newRow("TRUE") << QStringLiteral("<Checksum>TRUE</Checksum>") << true;
        QTest::newRow("yes") << QStringLiteral("<Checksum>yes</Checksum>") << false;
    }

    void payloadAndRepository()
    {
        QFETCH(QString, checksumXml);
        QFETCH(bool, checked);
        QTemporaryDir root;
        const QString repo = root.filePath(QStringLiteral("repo"));
        // The name app.tools is chosen so that a package from the repository has its parent in the
        // payload; the merged tree must connect the two.
        RepositoryFixture::write(repo, { dated(QStringLiteral("extra")),
                                         dated(QStringLiteral("app.tools")) }, checksumXml);

        PackageManagerCore core;
        useRepository(core, repo);
        QVERIFY2(core.fetchRemotePackagesTree(), qPrintable(core.error()));
        QCOMPARE(names(core.components(PackageManagerCore::All)),
                 (QStringList{ "app", "app.docs", "app.tools", "extra" }));
        QCOMPARE(core.componentByName(QStringLiteral("app.tools"))->parentComponent(),
                 core.componentByName(QStringLiteral("app")));

        const QSet<Lumet::PackageSource> sources =
            PackageManagerCorePrivate::get(&core)->m_packageSources;
        QCOMPARE(sources.size(), 2);
        QVERIFY(sources.contains(Lumet::PackageSource(QUrl(QStringLiteral("resource://metadata/")), 0)));
        // Starts at -1, a value that fails the comparison below if no source with a local file
        // address turns up.
        int repositoryPriority = -1;
        for (const Lumet::PackageSource &source : sources) {
            if (source.url.isLocalFile())
                repositoryPriority = source.priority;
        }
        // One above the payload's 0, so the two sources can be told apart by rank.
        QCOMPARE(repositoryPriority, 1);

        // The repository's own file decides for its own archives only.
        QCOMPARE(core.testChecksum(core.componentByName(QStringLiteral("extra"))), checked);
        // The component app comes from the payload, so it follows the setting of the core itself,
        // whatever the repository's Checksum element says.
        QCOMPARE(core.testChecksum(core.componentByName(QStringLiteral("app"))), core.testChecksum());
    }

    void changedRepositoriesAreFetchedAgain()
    {
        QTemporaryDir root;
        const QString first = root.filePath(QStringLiteral("first"));
        const QString second = root.filePath(QStringLiteral("second"));
        RepositoryFixture::write(first, { dated(QStringLiteral("one")) });
        RepositoryFixture::write(second, { dated(QStringLiteral("two")) });

        PackageManagerCore core;
        // The first fetch is needed to have something stale: the second one must not be served
        // from what this one brought.
        useRepository(core, first);
        QVERIFY2(core.fetchRemotePackagesTree(), qPrintable(core.error()));
        QVERIFY(core.componentByName(QStringLiteral("one")));

        Settings settings = core.settings();
        settings.setDefaultRepositories({ Repository(QUrl::fromLocalFile(second), true) });
        // Marks what was fetched as out of date. A fetch without such a change builds its tree
        // from the metadata already there, as treeFromPayloadAlone does with its second call.
        core.networkSettingsChanged(settings);
        QVERIFY2(core.fetchRemotePackagesTree(), qPrintable(core.error()));
        // The package of the former repository has to be gone; finding both would mean that the
        // new metadata was merged into the old.
        QVERIFY(!core.componentByName(QStringLiteral("one")));
        QVERIFY(core.componentByName(QStringLiteral("two")));
    }

    void twoRepositoriesDecideApart()
    {
        QTemporaryDir root;
        const QString on = root.filePath(QStringLiteral("on"));
        const QString off = root.filePath(QStringLiteral("off"));
        // Written without a Checksum element, so checking stays on for this repository, while the
        // other one turns it off explicitly.
        RepositoryFixture::write(on, { dated(QStringLiteral("first")) });
        RepositoryFixture::write(off, { dated(QStringLiteral("second")) },
                                 QStringLiteral("<Checksum>false</Checksum>"));

        PackageManagerCore core;
        Settings settings = core.settings();
        // Both repositories are in use at the same time, so a single flag for the whole core would
        // give one of the two components the wrong answer.
        settings.setDefaultRepositories({ Repository(QUrl::fromLocalFile(on), true),
                                          Repository(QUrl::fromLocalFile(off), true) });
        core.setSettings(settings);
        QVERIFY2(core.fetchRemotePackagesTree(), qPrintable(core.error()));
        QVERIFY(core.testChecksum(core.componentByName(QStringLiteral("first"))));
        QVERIFY(!core.testChecksum(core.componentByName(QStringLiteral("second"))));
    }

    void rejectedMetaArchiveLoadsNothing()
    {
        QTemporaryDir root;
        const QString repo = root.filePath(QStringLiteral("repo"));
        Package bad = dated(QStringLiteral("tampered"));
        // Announces a hash for the meta archive that does not match it, which is what makes the
        // core reject the archive.
        bad.sha1Override = QStringLiteral("0000000000000000000000000000000000000000");
        RepositoryFixture::write(repo, { bad, dated(QStringLiteral("fine")) });

        PackageManagerCore core; // the payload allows unstable components
        useRepository(core, repo);
        // The fetch as a whole succeeds: one bad meta archive costs the package its metadata, not
        // the user the tree.
        QVERIFY2(core.fetchRemotePackagesTree(), qPrintable(core.error()));
        Component *tampered = core.componentByName(QStringLiteral("tampered"));
        QVERIFY(tampered);
        QVERIFY(tampered->isUnstable());
        QVERIFY(tampered->isMetaDataRejected());
        // The context is undefined because no script was loaded from the rejected archive. The
        // component stays in the list, marked unstable, so that it can be shown but is told apart
        // from a working one.
        QVERIFY(tampered->scriptContext().isUndefined());
        // The neighbour from the same repository keeps its script, so the rejection is decided per
        // package.
        Component *fine = core.componentByName(QStringLiteral("fine"));
        QVERIFY(!fine->isMetaDataRejected());
        QVERIFY(!fine->scriptContext().isUndefined());
    }

    void unresolvedDependencyMarksUnstable()
    {
        QTemporaryDir root;
        const QString repo = root.filePath(QStringLiteral("repo"));
        // Has no meta archive and depends on a package that neither the repository nor the payload
        // offers.
        const Package needy = dated(QStringLiteral("needy"), QStringLiteral("1.0"), false,
                                    QStringLiteral("<Dependencies>missing</Dependencies>"));
        RepositoryFixture::write(repo, { needy });

        // The payload allows unstable components: the tree stands, the
        // component is marked instead of the whole fetch failing.
        PackageManagerCore core;
        useRepository(core, repo);
        QVERIFY(core.fetchRemotePackagesTree());
        QVERIFY(core.componentByName(QStringLiteral("needy"))->isUnstable());
    }

    void uninstallerRefused()
    {
        // No repository and no target directory are set, because the mode by itself is enough for
        // the refusal.
        PackageManagerCore core(PackageManagerCore::UninstallerMarker);
        QVERIFY(!core.fetchRemotePackagesTree());
        QCOMPARE(core.status(), int(PackageManagerCore::Failure));
        QCOMPARE(core.error(), QStringLiteral("Application running in Uninstaller mode."));
    }

    void packageManagerWithEssentialUpdate()
    {
        QTemporaryDir root;
        const QString target = root.filePath(QStringLiteral("target"));
        // Version 1.0 is recorded as installed and the repository offers 2.0 marked as essential.
        // It takes this combination to make the package manager send the user to the updater.
        writeInstalled(target, { QStringLiteral("core") });
        const QString repo = root.filePath(QStringLiteral("repo"));
        const Package core2 = dated(QStringLiteral("core"), QStringLiteral("2.0"), false,
                                    QStringLiteral("<Essential>true</Essential>"));
        RepositoryFixture::write(repo, { core2 });

        PackageManagerCore core(PackageManagerCore::PackageManagerMarker);
        // Needed before the fetch, since the installed packages are read from the components.xml
        // in this directory.
        core.setValue(QStringLiteral("TargetDir"), target);
        useRepository(core, repo);
        // The false result does not mean an empty tree here: the status is ForceUpdate and not
        // Failure, and the components below can still be looked up.
        QVERIFY(!core.fetchRemotePackagesTree());
        QCOMPARE(core.status(), int(PackageManagerCore::ForceUpdate));
        QCOMPARE(core.error(),
                 QStringLiteral("There is an important update available, please run the updater first."));
        Component *component = core.componentByName(QStringLiteral("core"));
        QVERIFY(component);
        QVERIFY(component->isInstalled());
        // The two versions come from different places: the installed one from components.xml, the
        // remote one from the repository.
        QCOMPARE(component->value(QStringLiteral("InstalledVersion")), QStringLiteral("1.0"));
        QCOMPARE(component->value(QStringLiteral("RemoteDisplayVersion")), QStringLiteral("2.0"));
    }

    void updaterListsNewerVersionsOnly()
    {
        QTemporaryDir root;
        const QString target = root.filePath(QStringLiteral("target"));
        // Each name stands for a case: same is at 1.0 on both sides and drops out, older goes from
        // 1.0 to 1.1 and stays, and fresh is offered but not installed, so it is no update.
        writeInstalled(target, { QStringLiteral("same"), QStringLiteral("older") });
        const QString repo = root.filePath(QStringLiteral("repo"));
        RepositoryFixture::write(repo, { dated(QStringLiteral("same"), QStringLiteral("1.0"), false),
                                         dated(QStringLiteral("older"), QStringLiteral("1.1"), false),
                                         dated(QStringLiteral("fresh"), QStringLiteral("1.0"), false) });

        PackageManagerCore core(PackageManagerCore::UpdaterMarker);
        core.setValue(QStringLiteral("TargetDir"), target);
        useRepository(core, repo);
        // The updater announces its tree through a signal of its own, not through
        // finishAllComponentsReset.
        QSignalSpy finished(&core, &PackageManagerCore::finishUpdaterComponentsReset);
        QVERIFY2(core.fetchRemotePackagesTree(), qPrintable(core.error()));
        QCOMPARE(finished.count(), 1);
        const QList<Component *> updates = core.components(PackageManagerCore::Root);
        QCOMPARE(names(updates), QStringList{ "older" });
        // An update is selected from the start, so the user has to opt out of it and not in.
        QCOMPARE(updates.first()->checkState(), Qt::Checked);
    }
    // The update search is kept until a metadata fetch makes it stale.
    void updateSearchIsKeptUntilTheNextFetch()
    {
        QTemporaryDir root;
        const QString repo = root.filePath(QStringLiteral("repo"));
        RepositoryFixture::write(repo, { dated(QStringLiteral("one")), dated(QStringLiteral("two")) });
        PackageManagerCore core;
        useRepository(core, repo);
        QVERIFY2(core.fetchRemotePackagesTree(), qPrintable(core.error()));
        PackageManagerCorePrivate *d = PackageManagerCorePrivate::get(&core);
        const int offered = d->remoteUpdatePackages().size();
        QCOMPARE(offered, 4); // with the payload's two

        // What was fetched changes on disk: only a new search sees it.
        const QList<RepositoryMetadata> metadata = d->m_metadataJob.metadata();
        // One entry for the repository; the payload's packages count among those offered but do
        // not pass through the metadata job.
        QCOMPARE(metadata.size(), 1);
        // Writes into the directory holding the fetched metadata and not into repo, because the
        // update search reads the fetched files. Changing repo would prove nothing about the kept
        // result.
        RepositoryFixture::write(metadata.first().directory, { dated(QStringLiteral("one")) });
        // Still 4 although the files now list one package fewer: the kept search answers.
        QCOMPARE(d->remoteUpdatePackages().size(), offered);
        // Makes the kept search stale. The count is then 3, the payload's two and one, so the call
        // did not bring package two back from repo, which would have made it 4 again.
        QVERIFY(d->fetchRepositoryMetadata());
        QCOMPARE(d->remoteUpdatePackages().size(), offered - 1);
    }

    void unreadableInstalledPackages_data()
    {
        QTest::addColumn<QByteArray>("content");
        // Empty content stands for no file at all; the test then skips the writing.
        QTest::newRow("missing") << QByteArray();
        QTest::newRow("malformed") << QByteArray("<Packages><Package>");
        // Well-formed XML with the wrong root element, so a check that stops at the parser would
        // accept it.
        QTest::newRow("wrong root") << QByteArray("<Components/>");
    }

    // The maintenance tool cannot build a tree without knowing what is
    // installed; a repaired file is read again by the next fetch.
    void unreadableInstalledPackages()
    {
        QFETCH(QByteArray, content);
        QTemporaryDir root;
        const QString target = root.filePath(QStringLiteral("target"));
        const QString file = target + QLatin1String("/components.xml");
        QDir().mkpath(target);
        // The directory exists in all three cases, so the first row is about the missing file and
        // not about a missing target.
        if (!content.isEmpty())
            OrvanTest::writeFile(file, content);
        const QString repo = root.filePath(QStringLiteral("repo"));
        RepositoryFixture::write(repo, { dated(QStringLiteral("core"), QStringLiteral("1.0"), false) });

        PackageManagerCore core(PackageManagerCore::PackageManagerMarker);
        core.setValue(QStringLiteral("TargetDir"), target);
        useRepository(core, repo);
        QVERIFY(!core.fetchRemotePackagesTree());
        QCOMPARE(core.status(), int(PackageManagerCore::Failure));
        QCOMPARE(core.error(), QStringLiteral("Failure to read packages from %1.").arg(file));
        // Nothing is kept from a file that could be read in part, so no later step can take a
        // fragment for the full list.
        QVERIFY(PackageManagerCorePrivate::get(&core)->localInstalledPackages().isEmpty());

        // The broken file goes first, so that writeInstalled starts from nothing.
        QFile::remove(file);
        writeInstalled(target, { QStringLiteral("core") });
        // The same core is used again on purpose: the earlier failure must not be remembered, or
        // the user would have to restart the tool after repairing the file.
        QVERIFY2(core.fetchRemotePackagesTree(), qPrintable(core.error()));
        QVERIFY(core.componentByName(QStringLiteral("core"))->isInstalled());
    }

    // A compressed repository that cannot be read says why, but does not
    // fail what the core is doing.
    void brokenCompressedRepositoryKeepsTheStatus()
    {
        QTemporaryDir root;
        const QString garbage = root.filePath(QStringLiteral("garbage.7z"));
        // Has the name of an archive but not its content, so the error comes from the extraction
        // and not from a missing file.
        OrvanTest::writeFile(garbage, "not an archive");
        PackageManagerCore core;
        // Brings the core to Success first. Without that there would be no finished result that
        // the failing call could spoil.
        QVERIFY2(core.fetchRemotePackagesTree(), qPrintable(core.error()));
        QCOMPARE(core.status(), int(PackageManagerCore::Success));

        Settings settings = core.settings();
        settings.setTemporaryRepositories({ Repository(QUrl::fromLocalFile(garbage), false, true) }, false);
        core.setSettings(settings);
        // Created after the first fetch, so it counts what the compressed fetch does and not the
        // changes made before it.
        QSignalSpy status(&core, &PackageManagerCore::statusChanged);
        // The caller learns of the failure from the result and from error(), while the status and
        // its signal stay untouched.
        QVERIFY(!core.fetchCompressedPackagesTree());
        QCOMPARE(core.status(), int(PackageManagerCore::Success));
        QCOMPARE(status.count(), 0);
        QVERIFY2(core.error().startsWith(QLatin1String("Error while extracting archive")),
                 qPrintable(core.error()));
    }

    // Cancel while a repository does not answer: the fetch ends at once,
    // as canceled, not after the server gives up.
    void interruptStopsARunningFetch()
    {
        QTemporaryDir root;
        ContentServer server;
        QVERIFY(server.start(root.path()));
        PackageManagerCore core;
        Settings settings = core.settings();
        // The test depends on the server holding back its answer for this path; with a prompt
        // reply the fetch could end before the interrupt.
        settings.setDefaultRepositories({ Repository(server.url(QStringLiteral("/never/repo")), true) });
        core.setSettings(settings);

        // Plays the user. fetchRemotePackagesTree does not return until it is done, but events are
        // handled while it waits, so the timer can fire during the call.
        QTimer user;
        user.setInterval(20);
        connect(&user, &QTimer::timeout, &core, [&] {
            // Waits until a request has reached the server. An interrupt before that could hit a
            // fetch that has not begun, which is a different case from the one tested here.
            if (server.requestPaths().isEmpty())
                return;
            // Stopped before the interrupt, so a further tick cannot call it a second time.
            user.stop();
            core.interrupt();
        });
        user.start();
        QSignalSpy interrupted(&core, &PackageManagerCore::installationInterrupted);
        QVERIFY(!core.fetchRemotePackagesTree());
        // One interrupt gives one signal, even though both the download and the core have to stop.
        QCOMPARE(interrupted.count(), 1);
        QCOMPARE(core.status(), int(PackageManagerCore::Canceled));
        QCOMPARE(core.error(), QStringLiteral("Meta data download canceled."));
    }
};

ORVAN_TEST_GUI_MAIN(tst_RemoteTree)
#include "tst_remotetree.moc"
