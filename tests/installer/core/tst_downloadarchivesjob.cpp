#include "repositoryfixture.h"

#include "core/downloadarchivesjob.h"
#include "core/packagemanagercore.h"
#include "core/packagemanagercore_p.h"
#include "core/progresscoordinator.h"
#include "foundation/errors.h"
#include "binarycontent/fileengine.h"
#include "components/component.h"
#include "metadata/updatesinfo.h"
#include "foundation/messageboxhandler.h"

#include <QFileInfo>
#include <QSignalSpy>

using namespace Korvex;
using Package = RepositoryFixture::Package;
using Archives = QList<QPair<QString, QString>>;

class tst_DownloadArchivesJob : public QObject
{
    Q_OBJECT

    QTemporaryDir m_root;
    QTemporaryDir m_metadata; // the component's local folder
    ContentServer m_server;

    struct Run
    {
        // Stays -1 when the job does not finish in time, so a test that expects 0 fails on a
        // timeout instead of passing.
        int error = -1;
        QString text;
        QList<double> progress;
        int downloaded = 0;
    };

    // Registers a component "c" whose local folder is m_metadata, runs one job over archives and
    // returns what it reported. Archives of other components need an addComponent() call
    // beforehand. An empty compressedSize leaves the size out of the metadata.
    Run run(PackageManagerCore &core, const Archives &archives, const QString &compressedSize = QString())
    {
        // Not deleted here: the component is handed to the core by appendRootComponent() and has
        // to outlive this function, since tests look at the core afterwards.
        Component &component = *new Component(&core);
        Lumet::PackageEntry entry;
        entry.data.insert(QStringLiteral("Name"), QStringLiteral("c"));
        entry.data.insert(QStringLiteral("DisplayName"), QStringLiteral("Component C"));
        if (!compressedSize.isEmpty())
            entry.data.insert(QStringLiteral("CompressedSize"), compressedSize);
        component.loadDataFromPackage(entry, QUrl::fromLocalFile(m_metadata.path()));
        core.appendRootComponent(&component);

        DownloadArchivesJob job(&core);
        // The job lives on the stack, so it must not delete itself when it finishes.
        job.setAutoDelete(false);
        job.setArchivesToDownload(archives);
        Run result;
        connect(&job, &DownloadArchivesJob::progressChanged, this,
                [&result](double p) { result.progress.append(p); });
        // wait() counts only signals that arrive while it runs the event loop. The job therefore
        // has to finish from the event loop and not from within start(), even for an empty list.
        QSignalSpy finished(&job, &Job::finished);
        job.start();
        if (!finished.wait(60000))
            return result;
        // Copied out now because the job is destroyed when this function returns.
        result.error = job.error();
        result.text = job.errorString();
        result.downloaded = job.downloadedArchiveCount();
        return result;
    }

    // What the server does wrong (content_server.py --faults).
    QString faultsFile() const { return m_root.filePath(QStringLiteral("faults.json")); }

    Archives archive(const QString &name = QStringLiteral("1.0data.7z"),
                     const QString &component = QStringLiteral("c")) const
    {
        return { qMakePair(QStringLiteral("installer://%1/%2").arg(component, name),
                           m_server.url(QStringLiteral("/repo/%1/%2").arg(component, name)).toString()) };
    }

    // A component of the core whose archives go into folder.
    static void addComponent(PackageManagerCore &core, const QString &name, const QString &folder)
    {
        auto *component = new Component(&core);
        Lumet::PackageEntry entry;
        entry.data.insert(QStringLiteral("Name"), name);
        component->loadDataFromPackage(entry, QUrl::fromLocalFile(folder));
        core.appendRootComponent(component);
    }

    // A component of the core to install from the server's repository, with
    // one archive.
    struct ToInstall
    {
        // Refers to a component that is handed to the core below, so it must not be used once the
        // core is gone.
        Component &component;
        ToInstall(PackageManagerCore *core, const QUrl &repository, const QString &version)
            : component(*new Component(core))
        {
            component.setValue(QStringLiteral("Name"), QStringLiteral("c"));
            component.setValue(QStringLiteral("Version"), version);
            component.setRepositoryUrl(repository);
            // The version is already set at this point and becomes part of the archive's name:
            // "data.7z" with version 1.0 is requested as 1.0data.7z.
            component.addDownloadableArchive(QStringLiteral("data.7z"));
            // Only a checked component gets into the calculated install list.
            component.setCheckState(Qt::Checked);
            core->appendRootComponent(&component);
        }
    };

    // downloadNeededArchives of the calculated install list; the error it
    // threw, if any.
    QString downloadNeeded(PackageManagerCore &core, int *count)
    {
        *count = -1;
        // The download works on the list calculated here, so this call has to come first. A
        // failure is returned as text, which no caller expects, and the test fails on the
        // comparison.
        if (!core.calculateComponentsToInstall())
            return QStringLiteral("<calculation failed>");
        // If the download throws, the assignment never happens and count keeps its -1. The
        // argument 0.5 is the share of the overall progress that the downloads may fill.
        try {
            *count = core.downloadNeededArchives(0.5);
        } catch (const Korvex::Error &error) {
            return error.message();
        }
        return QString();
    }

private slots:
    void initTestCase()
    {
        RepositoryFixture::write(m_root.filePath("repo"), {
            Package{ QStringLiteral("c"), "1.0", false, true },
            Package{ QStringLiteral("c"), "2.0", false, true },
            Package{ QStringLiteral("d"), "1.0", false, true } });
        // A checksum file with a trailing newline never matches.
        const QString archive = m_root.filePath("repo/c/2.0data.7z");
        // Written after the repository, replacing its checksum file for 2.0. Tests use 2.0
        // wherever a mismatch must happen, or wherever success proves that no check was made.
        OrvanTest::writeFile(archive + ".sha1", RepositoryFixture::sha1Hex(archive) + "\n");
        // An empty object means no faults. Tests rewrite this file while the server runs, to
        // damage chosen answers.
        OrvanTest::writeFile(faultsFile(), "{}");
        QVERIFY(m_server.start(m_root.path(), { QStringLiteral("--faults"), faultsFile() }));
    }

    void init()
    {
        // Runs before each data row too, so the request list holds only what the current row
        // caused.
        m_server.clearRequests();
    }

    void downloadsChecksThenRegisters()
    {
        PackageManagerCore core;
        core.setTestChecksum(true);
        // The query is appended to the archive's URL as "?a=1".
        core.setValue(QStringLiteral("UrlQueryString"), QStringLiteral("a=1"));
        const Run result = run(core, archive());
        QCOMPARE(result.error, 0);
        QCOMPARE(result.downloaded, 1);
        QCOMPARE(result.progress.last(), 1.0);
        // The checksum file carries no query; the archive does.
        QCOMPARE(m_server.requestPaths(), QStringList({ "/repo/c/1.0data.7z.sha1",
                                                       "/repo/c/1.0data.7z?a=1" }));
        QFile registered(QStringLiteral("installer://c/1.0data.7z"));
        QVERIFY(registered.open(QIODevice::ReadOnly));
        QCOMPARE(QCryptographicHash::hash(registered.readAll(), QCryptographicHash::Sha1).toHex(),
                 RepositoryFixture::sha1Hex(m_root.filePath("repo/c/1.0data.7z")));
        QVERIFY(QFile::exists(m_metadata.filePath("c/1.0data.7z")));
    }

    void checksumMismatch_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("answer");
        QTest::addColumn<int>("error");
        // The full list in order, so a request too many fails as well. The test always passes a
        // second archive of "d": after Cancel it is never asked for, after Retry it follows.
        QTest::addColumn<QStringList>("requests");
        // The checksum file of 2.0 ends in a newline: no fetch ever matches.
        QTest::newRow("answered Cancel") << "2.0data.7z" << int(QMessageBox::Cancel) << int(DownloadError)
            << QStringList{ "/repo/c/2.0data.7z.sha1", "/repo/c/2.0data.7z" };
        // Only the first body of 1.0 comes damaged: its checksum file and
        // archive are fetched again, the second fetch is right, and the
        // next archive follows.
        QTest::newRow("answered Retry") << "1.0data.7z" << int(QMessageBox::Retry) << 0
            << QStringList{ "/repo/c/1.0data.7z.sha1", "/repo/c/1.0data.7z",
                            "/repo/c/1.0data.7z.sha1", "/repo/c/1.0data.7z",
                            "/repo/d/1.0data.7z.sha1", "/repo/d/1.0data.7z" };
    }

    void checksumMismatch()
    {
        QFETCH(QString, name);
        QFETCH(int, answer);
        QFETCH(int, error);
        QFETCH(QStringList, requests);
        // Set before the run, because the box comes up while the job is working.
        MessageBoxHandler::instance()->setAutomaticAnswer(QStringLiteral("DownloadError"),
                                                          QMessageBox::StandardButton(answer));
        // The server changes the first byte of the archive's first body.
        OrvanTest::writeFile(faultsFile(),
                             QStringLiteral(R"({"/repo/c/%1": {"mode": "wrong", "count": 1}})").arg(name).toUtf8());
        // The folder is shared by all tests and may still hold this archive from an earlier one.
        QFile::remove(m_metadata.filePath("c/" + name));
        PackageManagerCore core;
        core.setTestChecksum(true);
        QTemporaryDir nextFolder;
        addComponent(core, QStringLiteral("d"), nextFolder.path());
        const Run result = run(core, archive(name) + archive(QStringLiteral("1.0data.7z"), QStringLiteral("d")));
        // Reset before the first comparison: a failing QCOMPARE returns at once and would leave
        // the fault in place for later tests.
        OrvanTest::writeFile(faultsFile(), "{}");
        QCOMPARE(result.error, error);
        QCOMPARE(m_server.requestPaths(), requests);
        const QString registered = QStringLiteral("installer://c/") + name;
        if (error) {
            QCOMPARE(result.text, QStringLiteral("Cannot fetch archives: Cannot verify Hash\nError while loading %1")
                                      .arg(m_server.url("/repo/c/" + name).toString()));
            QCOMPARE(result.downloaded, 0);
            QVERIFY(!QFileInfo(registered).isFile());
            return;
        }
        // Each counted once against an unchanged count, and the retried one
        // registered as the server has it.
        QCOMPARE(result.downloaded, 2);
        QCOMPARE(result.progress.last(), 1.0);
        // The damaged first body has another hash, so this shows that the second fetch is what was
        // registered.
        QFile file(registered);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha1).toHex(),
                 RepositoryFixture::sha1Hex(m_root.filePath("repo/c/") + name));
    }

    // The flag is left off, so 2.0 is accepted although its checksum file could never match, and
    // no ".sha1" is requested.
    void withoutChecksumNoHashIsFetched()
    {
        PackageManagerCore core;
        const Run result = run(core, archive(QStringLiteral("2.0data.7z")));
        QCOMPARE(result.error, 0);
        QCOMPARE(m_server.requestPaths(), QStringList{ "/repo/c/2.0data.7z" });
    }

    void componentsRepositoryTurnsChecksOff()
    {
        // The core checks digests, but the Updates.xml of the component's
        // own repository said no: its archive comes without a ".sha1".
        PackageManagerCore core;
        core.setTestChecksum(true);
        // The entry for the component's folder overrides the core's flag. The key is the cleaned
        // path, so that a different spelling of the same folder, such as a trailing slash, does
        // not miss it.
        PackageManagerCorePrivate::get(&core)->m_checksumByFolder.insert(
            QDir::cleanPath(m_metadata.path()), false);
        const Run result = run(core, archive(QStringLiteral("2.0data.7z")));
        QCOMPARE(result.error, 0);
        QCOMPARE(m_server.requestPaths(), QStringList{ "/repo/c/2.0data.7z" });
    }

    // Each archive goes with its own component: into that component's
    // folder, checked as that component's repository says.
    void eachArchiveWithItsComponent()
    {
        PackageManagerCore core;
        core.setTestChecksum(true);
        QTemporaryDir uncheckedFolder;
        addComponent(core, QStringLiteral("d"), uncheckedFolder.path());
        // Only d's folder has an entry here. The folder of c has none and falls back to the core's
        // flag, so c's checksum file is requested and d's is not.
        PackageManagerCorePrivate::get(&core)->m_checksumByFolder.insert(
            QDir::cleanPath(uncheckedFolder.path()), false);
        const Run result = run(core, archive() + archive(QStringLiteral("1.0data.7z"), QStringLiteral("d")));
        QCOMPARE(result.error, 0);
        QCOMPARE(result.downloaded, 2);
        QCOMPARE(m_server.requestPaths(), QStringList({ "/repo/c/1.0data.7z.sha1", "/repo/c/1.0data.7z",
                                                       "/repo/d/1.0data.7z" }));
        QVERIFY(QFile::exists(m_metadata.filePath("c/1.0data.7z")));
        QVERIFY(QFile::exists(uncheckedFolder.filePath("d/1.0data.7z")));
        // Both archives are called 1.0data.7z; d's must not end up in the folder of c.
        QVERIFY(!QFile::exists(m_metadata.filePath("d/1.0data.7z")));
    }

    // The query is the one in force when each archive's turn comes.
    void queryReadWhenTheArchiveComes()
    {
        PackageManagerCore core;
        core.setValue(QStringLiteral("UrlQueryString"), QStringLiteral("a=1"));
        for (const QString &name : { QStringLiteral("c"), QStringLiteral("d") })
            addComponent(core, name, m_metadata.path());
        // Built by hand and not through run(), because the query has to change between two
        // archives of the same job.
        DownloadArchivesJob job(&core);
        job.setAutoDelete(false);
        job.setArchivesToDownload(archive() + archive(QStringLiteral("1.0data.7z"), QStringLiteral("d")));
        connect(&job, &DownloadArchivesJob::downloadStatusChanged, &core, [&core](const QString &status) {
            // The first such message comes when c's archive is done, so c is requested with a=1
            // and d with b=2. After d it sets the same value again, which changes nothing.
            if (status == QLatin1String("Download finished."))
                core.setValue(QStringLiteral("UrlQueryString"), QStringLiteral("b=2"));
        });
        QSignalSpy finished(&job, &Job::finished);
        job.start();
        QVERIFY(finished.wait(60000));
        QCOMPARE(job.error(), 0);
        QCOMPARE(m_server.requestPaths(), QStringList({ "/repo/c/1.0data.7z?a=1", "/repo/d/1.0data.7z?b=2" }));
    }

    void refusedArchives_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("text");
        QTest::newRow("no component") << "installer://x/1.0data.7z" << "http://127.0.0.1:1/x/1.0data.7z"
                                      << "Cannot find component for x.";
        QTest::newRow("no downloader") << "installer://c/1.0data.7z" << "gopher://127.0.0.1/c/1.0data.7z"
                                       << "Scheme gopher not supported (URL: gopher://127.0.0.1/c/1.0data.7z).";
        // The component c exists, but the path climbs out: "c/.." is the component's folder itself
        // and the second ".." is the one above it.
        QTest::newRow("leaves the folder") << "installer://c/../../1.0data.7z" << "http://127.0.0.1:1/x"
                                           << "Invalid archive path";
    }

    // An archive that cannot be fetched fails the job: skipping it would
    // report an incomplete download as success.
    void refusedArchives()
    {
        QFETCH(QString, path);
        QFETCH(QString, url);
        QFETCH(QString, text);
        PackageManagerCore core;
        const Run result = run(core, { qMakePair(path, url) });
        QCOMPARE(result.error, int(DownloadError));
        // Compares only the start, since more detail may follow, and prints the whole text on
        // failure.
        QVERIFY2(result.text.startsWith(text), qPrintable(result.text));
        QCOMPARE(result.downloaded, 0);
        QVERIFY(m_server.requestPaths().isEmpty());
    }

    void failedDownloadAnsweredCancel()
    {
        MessageBoxHandler::instance()->setAutomaticAnswer(QStringLiteral("archiveDownloadError"),
                                                          QMessageBox::Cancel);
        PackageManagerCore core;
        // The repository has no version 9.0, so the download itself fails. Cancel then gives
        // Canceled, whereas Cancel after a checksum mismatch gives DownloadError.
        const Run result = run(core, archive(QStringLiteral("9.0data.7z")));
        QCOMPARE(result.error, int(Canceled));
        QCOMPARE(result.downloaded, 0);
    }

    // The download size of the metadata bounds each archive's body: a
    // server that sends more is refused as the bytes come.
    void archiveHeldToTheMetadataSize_data()
    {
        QTest::addColumn<int>("slack"); // bytes the size leaves beyond the archive
        QTest::addColumn<int>("error");
        QTest::newRow("larger than the metadata says") << -1 << int(Canceled);
        QTest::newRow("as large as the metadata says") << 0 << 0;
    }

    void archiveHeldToTheMetadataSize()
    {
        QFETCH(int, slack);
        QFETCH(int, error);
        MessageBoxHandler::instance()->setAutomaticAnswer(QStringLiteral("archiveDownloadError"),
                                                          QMessageBox::Cancel);
        // For an archive of 200 bytes, a slack of -1 announces 199 and the body is refused, while
        // 0 announces 200 and it passes: the limit itself is still allowed.
        const qint64 size = QFileInfo(m_root.filePath("repo/c/1.0data.7z")).size() + slack;
        PackageManagerCore core;
        const Run result = run(core, archive(), QString::number(size));
        QCOMPARE(result.error, error);
        if (error)
            QVERIFY2(result.text.endsWith(QStringLiteral("The body is larger than %1 bytes.").arg(size)),
                     qPrintable(result.text));
    }

    void emptyListFinishes()
    {
        PackageManagerCore core;
        core.setTestChecksum(true);
        // With nothing to fetch the job must still report its end; otherwise run() times out and
        // returns -1.
        QCOMPARE(run(core, {}).error, 0);
    }

    void neededArchivesOfTheInstallList()
    {
        PackageManagerCore core;
        ToInstall install(&core, m_server.url("/repo"), QStringLiteral("1.0"));
        ProgressCoordinator *coordinator = ProgressCoordinator::instance();
        // The coordinator is one object for the whole process, so progress left by an earlier test
        // would spoil the exact value checked below.
        coordinator->reset();
        QSignalSpy status(coordinator, &ProgressCoordinator::downloadStatusChanged);
        int count = 0;
        QCOMPARE(downloadNeeded(core, &count), QString());
        QCOMPARE(count, 1);
        QCOMPARE(m_server.requestPaths(), QStringList{ "/repo/c/1.0data.7z" });
        QVERIFY(QFileInfo(QStringLiteral("installer://c/1.0data.7z")).isFile());
        QVERIFY(!status.isEmpty());
        QCOMPARE(status.last().first().toString(), QStringLiteral("All downloads finished."));
        // The downloads filled exactly the share that downloadNeeded() gave them.
        QCOMPARE(coordinator->progress(), 0.5);
        coordinator->reset();
    }

    void nothingToDownload()
    {
        PackageManagerCore core;
        ToInstall install(&core, m_server.url("/repo"), QStringLiteral("1.0"));
        // Removed by its full name, version included. The component stays in the install list, now
        // without an archive.
        install.component.removeDownloadableArchive(QStringLiteral("1.0data.7z"));
        QSignalSpy label(ProgressCoordinator::instance(), &ProgressCoordinator::detailTextChanged);
        int count = -1;
        QCOMPARE(downloadNeeded(core, &count), QString());
        QCOMPARE(count, 0);
        // No detail text at all: the core returns before it announces a download.
        QVERIFY(label.isEmpty());
        QVERIFY(m_server.requestPaths().isEmpty());
    }

    void canceledThroughTheInterruption()
    {
        PackageManagerCore core;
        ToInstall install(&core, m_server.url("/repo"), QStringLiteral("1.0"));
        QSignalSpy interrupted(&core, &PackageManagerCore::installationInterrupted);
        // The user cancels as soon as the job reports its first step.
        QMetaObject::Connection cancel = connect(ProgressCoordinator::instance(),
            &ProgressCoordinator::detailTextChanged, &core, [&core](const QString &text) {
                // The "Downloading packages" text is let through, so that the cancel falls into
                // the running job and not before it.
                if (!text.contains(QLatin1String("Downloading packages")))
                    emit core.installationInterrupted();
            });
        int count = 0;
        const QString error = downloadNeeded(core, &count);
        // The coordinator outlives this test. Disconnecting first keeps a later text from emitting
        // another interruption and changing the count below.
        disconnect(cancel);
        QCOMPARE(error, QStringLiteral("Installation canceled by user."));
        // Cancelling shows in two places: the error that was thrown and the core's status.
        QCOMPARE(core.status(), int(PackageManagerCore::Canceled));
        // The user's request, then the download step's own.
        QCOMPARE(interrupted.count(), 2);
        ProgressCoordinator::instance()->reset();
    }

    void tamperedArchiveFailsTheRun()
    {
        MessageBoxHandler::instance()->setAutomaticAnswer(QStringLiteral("DownloadError"),
                                                          QMessageBox::Cancel);
        PackageManagerCore core;
        core.setTestChecksum(true);
        ToInstall install(&core, m_server.url("/repo"), QStringLiteral("2.0"));
        int count = 0;
        // The job's error text must come through the core unchanged.
        QCOMPARE(downloadNeeded(core, &count),
                 QStringLiteral("Cannot fetch archives: Cannot verify Hash\nError while loading %1")
                     .arg(m_server.url("/repo/c/2.0data.7z").toString()));
        // The call threw, so no count was ever assigned.
        QCOMPARE(count, -1);
        ProgressCoordinator::instance()->reset();
    }
};

// A GUI application, so that the message boxes take the answers given them.
ORVAN_TEST_GUI_MAIN(tst_DownloadArchivesJob)
#include "tst_downloadarchivesjob.moc"
