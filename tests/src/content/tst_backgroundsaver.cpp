/*
 * Feeds downloads to a BackgroundSaver by hand and checks the signal it ends with, what it logs
 * and which files are left. A plain download goes through createTempFile, addData and finalize; a
 * patch through createTempFileForPatch, addData and finalizePatch, and is judged by the file
 * rebuilt from it. With writes in the background off, a plain download's outcome is there when
 * finalize returns; with them on it arrives through the event loop, so those tests wait for it.
 * Spies turns the three outcome signals into one word and shows a missing or doubled signal as a
 * count. The tests share a folder that init removes before each of them.
 */
#include "common/fulldisk.h"
#include "common/orvantest.h"
#include "content/backgroundsaver.h"
#include "content/patchwriter.h"

#include "src/contentfixture.h"
#include "src/logcapture.h"
#include "src/plantedlink.h"

#include <QSignalSpy>

#include <cerrno>
#include <cstring>
#include <memory>

// The saver on its own: temporary files, the MD5 check, the move into
// place and patches, each ending in exactly one signal.
class TestBackgroundSaver : public QObject
{
    Q_OBJECT

    QString m_folder;
    // Identifies the download in every call; the tests supply the data themselves. Its last two
    // parts reappear in finalPath.
    const QString m_key = "http://127.0.0.1:1/ab/cdef";
    // 70004 bytes, deliberately more than the 65536 the full-disk tests leave room for.
    const QByteArray m_data = QByteArray(70000, 'x') + "tail";

    // Works by plain concatenation because m_folder ends with a slash.
    QString finalPath() const { return m_folder + "ab/cdef"; }

    // Has to be created before the calls it watches, as signals sent earlier are not counted.
    struct Spies
    {
        explicit Spies(BackgroundSaver &saver)
            : succeeded(&saver, &BackgroundSaver::fileSucceeded)
            , corrupt(&saver, &BackgroundSaver::fileCorrupt)
            , failed(&saver, &BackgroundSaver::fileFailed)
        {
        }
        // "succeeded", "corrupt" or "failed" when exactly one signal came.
        QString outcome() const
        {
            // Zero is a useful answer too: "0 signals" is how tests state that nothing has been
            // reported yet.
            const int total = succeeded.size() + corrupt.size() + failed.size();
            if (total != 1)
                return QStringLiteral("%1 signals").arg(total);
            return succeeded.size() ? "succeeded" : corrupt.size() ? "corrupt" : "failed";
        }
        QSignalSpy succeeded, corrupt, failed;
    };

    // Saves data in two blocks under checksum and finalizes.
    QString save(const QByteArray &data, const QString &checksum, BackgroundSaver &saver)
    {
        // The spies live only as long as this call, so save suits a saver that does not write in
        // the background.
        Spies spies(saver);
        if (!saver.createTempFile(m_key, finalPath(), checksum))
            return "not created";
        // For m_data the blocks are 1000 and 69004 bytes, so the checksum has to carry over from
        // one call to the next.
        saver.addData(m_key, data.left(1000));
        saver.addData(m_key, data.mid(1000));
        saver.finalize(m_key);
        return spies.outcome();
    }

private slots:
    void initTestCase()
    {
        ContentFixture::useLoopbackEdition();
        m_folder = QDir::temp().filePath("cache/ResFiles/");
        // Set for the class, not for one saver; it keeps the repeated move attempts from slowing
        // the tests.
        BackgroundSaver::setMoveRetryDelayMs(1);
    }

    // Runs before each row as well as each test, so no file of an earlier row can satisfy a check.
    void init() { QDir(m_folder).removeRecursively(); }

    void checksum_data()
    {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<bool>("upperCase");
        QTest::addColumn<QString>("outcome");
        QByteArray changed = m_data;
        // The length stays the same and the byte lies in the second block, so only the checksum
        // can tell the difference.
        changed[5000] = 'y';
        QTest::newRow("matches") << m_data << false << "succeeded";
        QTest::newRow("one byte changed") << changed << false << "corrupt";
        // The comparison is case-sensitive: correct data under an upper-case checksum counts as
        // corrupt.
        QTest::newRow("upper-case checksum") << m_data << true << "corrupt";
    }

    void checksum()
    {
        QFETCH(QByteArray, data);
        QFETCH(bool, upperCase);
        QFETCH(QString, outcome);
        const QString expected = ContentFixture::md5(m_data);
        LogCapture log;
        BackgroundSaver saver;
        QCOMPARE(save(data, upperCase ? expected.toUpper() : expected, saver), outcome);
        QVERIFY(!saver.hasRecord(m_key));
        const bool ok = outcome == "succeeded";
        QCOMPARE(QFileInfo::exists(finalPath()), ok);
        if (ok)
            QCOMPARE(OrvanTest::readFile(finalPath()), m_data);
        // Whatever the body was, its temporary file does not stay.
        QVERIFY(!QFileInfo::exists(finalPath() + ".tmp"));
        // The key stands in quotes because the log prints strings quoted.
        QCOMPARE(log.count("Corrupt download: \"" + m_key + "\""), ok ? 0 : 1);
    }

    // Another download put the file in place first: the rename fails, the
    // file is there, and that counts as success; the second copy goes.
    void finalAlreadyThere()
    {
        OrvanTest::writeFile(finalPath(), m_data);
        BackgroundSaver saver;
        QCOMPARE(save(m_data, ContentFixture::md5(m_data), saver), QStringLiteral("succeeded"));
        QCOMPARE(OrvanTest::readFile(finalPath()), m_data);
        QVERIFY(!QFileInfo::exists(finalPath() + ".tmp"));
    }

    // Others may write in the shared cache: a link or another name of a
    // player's file at the file's name, at its temporary name or at the
    // temporary name of a patch's rebuilt file is replaced, and the
    // player's file is neither written nor made.
    void plantedNameIsReplaced_data()
    {
        QTest::addColumn<QString>("planted");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("background");
        QTest::addColumn<bool>("patch");
        for (const char *kind : { "link", "dangling link" })
            QTest::addRow("%s at the name", kind) << "" << kind << false << false;
        for (const char *kind : PlantedLink::kinds)
            QTest::addRow("%s at the temporary name", kind) << ".tmp" << kind << false << false;
        QTest::newRow("link at the temporary name, in the background") << ".tmp" << "link" << true << false;
        QTest::newRow("link at a patch's name") << "" << "link" << false << true;
        for (const char *kind : PlantedLink::kinds)
            QTest::addRow("%s at a rebuilt file's temporary name", kind) << ".new.tmp" << kind << false << true;
    }
    // The suffix in planted selects which name is occupied: none for the final file, ".tmp" for
    // the download, ".new.tmp" for the rebuilt file.
    void plantedNameIsReplaced()
    {
        QFETCH(QString, planted);
        QFETCH(QString, kind);
        QFETCH(bool, background);
        QFETCH(bool, patch);
        const QString player = QDir::temp().filePath("player/letter.txt");
        // The player's file lies outside the folder init removes, so one from an earlier row has
        // to go here.
        QFile::remove(player);
        QVERIFY(PlantedLink::plant(finalPath() + planted, player, kind));
        const QByteArray base = QByteArray(5000, 'b') + "base";
        const QString basePath = m_folder + "zz/base";
        OrvanTest::writeFile(basePath, base);
        BackgroundSaver saver;
        saver.setWritesInBackground(background);
        Spies spies(saver);
        if (patch) {
            // Size and checksum are those of the rebuilt file, not of the patch that is sent.
            QVERIFY(saver.createTempFileForPatch(m_key, finalPath(), m_data.size(), ContentFixture::md5(m_data),
                                                 basePath));
            saver.addData(m_key, makePatch(base, m_data));
            saver.finalizePatch(m_key);
        } else {
            QVERIFY(saver.createTempFile(m_key, finalPath(), ContentFixture::md5(m_data)));
            saver.addData(m_key, m_data);
            saver.finalize(m_key);
        }
        // Without background writes the first look normally suffices; the time is for the row that
        // has them.
        QTRY_COMPARE_WITH_TIMEOUT(spies.outcome(), QStringLiteral("succeeded"), 10000);
        QVERIFY(PlantedLink::playerUntouched(player, kind));
        QVERIFY(PlantedLink::holds(finalPath(), m_data));
        // Checks the planted name itself: it may be gone or be an ordinary file, but not still a
        // link.
        QVERIFY(!QFileInfo(finalPath() + planted).isSymLink());
    }

    void moveFailsFiveTimes()
    {
        LogCapture log;
        BackgroundSaver saver;
        Spies spies(saver);
        QVERIFY(saver.createTempFile(m_key, finalPath(), ContentFixture::md5(m_data)));
        saver.addData(m_key, m_data);
        // The data has already been handed over, so the checksum still matches and it is the move
        // that fails.
        QVERIFY(QFile::remove(finalPath() + ".tmp")); // nothing left to move
        saver.finalize(m_key);
        QCOMPARE(spies.outcome(), QStringLiteral("failed"));
        QCOMPARE(ContentFixture::reports(log, "CopyFailed"), 1);
        QVERIFY(log.contains("after 5 attempts"));
        // Each of the five attempts is logged, while the failure is reported once and signalled
        // once.
        QCOMPARE(log.count("Retrying copy of temp file to final location"), 5);
    }

    // With writes in the background the writer makes the temporary file:
    // its failure comes later, with the same reports and signals, and the
    // data and end of the download that came meanwhile change nothing.
    void unwritableFolder_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("outcome");
        QTest::addColumn<QStringList>("reports");
        QTest::addColumn<bool>("background");
        for (const bool background : { false, true }) {
            const char *mode = background ? " (in the background)" : "";
            // The test puts a file at "ab", so the folders "ab/sub" cannot be made.
            QTest::addRow("a file where the folder must be%s", mode)
                    << "ab/sub/file" << "failed" << QStringList{ "CreateDirectoryFailed", "CreateDirectoriesFailed" }
                    << background;
            // The test makes a folder at "ab/cdef.tmp", so opening the temporary file fails. None
            // of the three outcome signals is expected here; in the background temporaryFileFailed
            // tells of it instead.
            QTest::addRow("a folder where the temp file must be%s", mode)
                    << "ab/cdef" << "0 signals" << QStringList{ "TempFileOpenFailed" } << background;
        }
    }

    void unwritableFolder()
    {
        QFETCH(QString, path);
        QFETCH(QString, outcome);
        QFETCH(QStringList, reports);
        QFETCH(bool, background);
        if (path == "ab/cdef")
            QVERIFY(QDir().mkpath(m_folder + "ab/cdef.tmp"));
        else
            OrvanTest::writeFile(m_folder + "ab", "in the way");
        LogCapture log;
        BackgroundSaver saver;
        saver.setWritesInBackground(background);
        Spies spies(saver);
        QSignalSpy notCreated(&saver, &BackgroundSaver::temporaryFileFailed);
        // Without background writes the failure is the return value. With them the call returns
        // true, since the writer has yet to try. The checksum "x" is never reached.
        QCOMPARE(saver.createTempFile(m_key, m_folder + path, "x"), background);
        if (background) {
            saver.addData(m_key, m_data);
            saver.finalize(m_key);
            QTRY_COMPARE_WITH_TIMEOUT(notCreated.size(), 1, 10000);
            // All the writer had is settled.
            saver.setWritesInBackground(false);
            // Delivers signals still queued, so that a surplus one would be counted below.
            QCoreApplication::processEvents();
        }
        // Only the background mode uses this signal; otherwise the caller has the return value.
        QCOMPARE(notCreated.size(), background ? 1 : 0);
        QCOMPARE(spies.outcome(), outcome);
        for (const QString &type : reports)
            QCOMPARE(ContentFixture::reports(log, type), 1);
        // The data that came after the failure must not be reported as a second fault.
        QCOMPARE(ContentFixture::reports(log, "WriteFailed"), 0);
        QVERIFY(!saver.hasRecord(m_key));
    }

    // The report says why the file could not be written, not only which.
    void fullDiskIsReportedWithItsReason()
    {
        const QString folder = m_folder + "ab";
        LogCapture log;
        BackgroundSaver saver;
        QString outcome;
        QByteArray reason;
        {
            // Room for 65536 bytes: the first block of 1000 fits, the second of 69004 does not.
            // The block ends before the checks so that the limit no longer applies to them.
            FullDisk disk(folder, 65536);
            // The expected reason depends on how the limit is made: a mounted small disk runs out
            // of space, otherwise the file grows too big.
            reason = strerror(disk.mounted() ? ENOSPC : EFBIG);
            outcome = save(m_data, ContentFixture::md5(m_data), saver);
        }
        QCOMPARE(outcome, QStringLiteral("failed"));
        QCOMPARE(ContentFixture::reports(log, "WriteFailed"), 1);
        QVERIFY2(log.contains(QStringLiteral("Could not write temp file for %1, %2: %3\"")
                                  .arg(m_key, finalPath() + ".tmp", QString::fromLocal8Bit(reason))),
                 qPrintable(log.lines().join('\n')));
    }

    void unknownKeys()
    {
        LogCapture log;
        BackgroundSaver saver;
        Spies spies(saver);
        // Data for an unknown key is dropped without a signal, and removing one is only logged.
        // Finalizing one does signal a failure, so it comes last, after the count of zero.
        saver.addData("nothing", "data");
        saver.removeUrl("nothing");
        QVERIFY(log.contains("Background saver trying to remove \"nothing\" but it does not exist"));
        QCOMPARE(spies.outcome(), QStringLiteral("0 signals"));
        saver.finalize("nothing");
        QCOMPARE(spies.outcome(), QStringLiteral("failed"));
    }

    // Writes in the background: each outcome comes once the caller is back
    // in its event loop, the same one as when all runs within the calls.
    void inBackground_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("outcome");
        QTest::addColumn<QString>("report");
        QTest::newRow("matches") << "" << "succeeded" << "";
        QTest::newRow("one byte changed") << "changed" << "corrupt" << "";
        QTest::newRow("full disk") << "full" << "failed" << "WriteFailed";
        QTest::newRow("nothing to move") << "gone" << "failed" << "CopyFailed";
    }

    void inBackground()
    {
        QFETCH(QString, fault);
        QFETCH(QString, outcome);
        QFETCH(QString, report);
        QByteArray data = m_data;
        if (fault == "changed")
            data[5000] = 'y';
        // Held by pointer because only one row needs it and it has to end before the test does.
        std::unique_ptr<FullDisk> disk;
        if (fault == "full")
            disk.reset(new FullDisk(m_folder + "ab", 65536));
        LogCapture log;
        BackgroundSaver saver;
        saver.setWritesInBackground(true);
        Spies spies(saver);
        QVERIFY(saver.createTempFile(m_key, finalPath(), ContentFixture::md5(m_data)));
        saver.addData(m_key, data.left(1000));
        saver.addData(m_key, data.mid(1000));
        // Removing the file earlier would find nothing, and the writer would then create it and
        // the download succeed.
        if (fault == "gone") {
            // The writer makes the temporary file, in its own time.
            QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(finalPath() + ".tmp"), 10000);
            QVERIFY(QFile::remove(finalPath() + ".tmp"));
        }
        saver.finalize(m_key);
        // No events have run since finalize, so an outcome here would mean a signal was sent from
        // within the call.
        QCOMPARE(spies.outcome(), QStringLiteral("0 signals"));
        QTRY_COMPARE_WITH_TIMEOUT(spies.outcome(), outcome, 10000);
        // The limit is lifted only after the outcome is in, and before the files are examined.
        disk.reset();
        QVERIFY(!saver.hasRecord(m_key));
        QCOMPARE(QFileInfo::exists(finalPath()), outcome == "succeeded");
        if (outcome == "succeeded")
            QCOMPARE(OrvanTest::readFile(finalPath()), m_data);
        if (!report.isEmpty())
            QCOMPARE(ContentFixture::reports(log, report), 1);
    }

    // A download dropped while its check is queued says nothing, and the
    // next attempt at the same file is judged on its own data alone.
    void droppedWhileQueued()
    {
        BackgroundSaver saver;
        saver.setWritesInBackground(true);
        Spies spies(saver);
        const QString checksum = ContentFixture::md5(m_data);
        QVERIFY(saver.createTempFile(m_key, finalPath(), checksum));
        saver.addData(m_key, "wrong data");
        saver.finalize(m_key);
        // The first attempt's check may still be waiting at this point, and the same key is used
        // again at once. A result from it would show as "corrupt" or as a second signal.
        saver.removeUrl(m_key);
        QVERIFY(saver.createTempFile(m_key, finalPath(), checksum));
        saver.addData(m_key, m_data);
        saver.finalize(m_key);
        QTRY_COMPARE_WITH_TIMEOUT(spies.outcome(), QStringLiteral("succeeded"), 10000);
        QCOMPARE(OrvanTest::readFile(finalPath()), m_data);
    }

    void patch_data()
    {
        QTest::addColumn<bool>("matching");
        QTest::newRow("applies") << true;
        QTest::newRow("does not apply") << false;
    }

    void patch()
    {
        QFETCH(bool, matching);
        const QByteArray base = QByteArray(5000, 'b') + "base";
        // Shares its first 5000 bytes with the base and differs after them, 5011 bytes in all.
        const QByteArray target = QByteArray(5000, 'b') + "new content";
        const QString basePath = m_folder + "zz/base";
        // The patch is always made from base; in the second row the file on disk is another one,
        // so the rebuild cannot give the target.
        OrvanTest::writeFile(basePath, matching ? base : QByteArray("another base entirely"));
        const QByteArray patchFile = makePatch(base, target);

        BackgroundSaver saver;
        Spies spies(saver);
        QVERIFY(saver.createTempFileForPatch(m_key, finalPath(), target.size(), ContentFixture::md5(target), basePath));
        saver.addData(m_key, patchFile);
        saver.finalizePatch(m_key);
        // A patch that does not fit its base counts as corrupt, not as failed.
        QTRY_COMPARE_WITH_TIMEOUT(spies.outcome(), QString(matching ? "succeeded" : "corrupt"), 10000);
        QVERIFY(!saver.hasRecord(m_key));
        QCOMPARE(QFileInfo::exists(finalPath()), matching);
        if (matching)
            QCOMPARE(OrvanTest::readFile(finalPath()), target);
        // The patch's bytes serve the rebuild only; nothing temporary stays.
        QCOMPARE(QDir(QFileInfo(finalPath()).path()).entryList(QDir::Files),
                 matching ? QStringList{ QFileInfo(finalPath()).fileName() } : QStringList{});
    }
};

ORVAN_TEST_MAIN(TestBackgroundSaver)
#include "tst_backgroundsaver.moc"
