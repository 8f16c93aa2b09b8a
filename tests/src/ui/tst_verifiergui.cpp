/*
 * Runs the cache verification and cache move dialog against a small cache in the temporary folder
 * and checks files, settings, log lines and labels afterwards. The slots run in the order they are
 * written and share one cache, the settings singleton and the launcher store, so what one leaves
 * behind can be input to the next. Tests with a dialog wait until it has loaded its indices, click
 * its buttons, then wait on a log line, a label or the dialog's result. File and message choosers
 * are replaced by lambdas, and a test that points the settings at another folder puts the shared
 * one back before its main checks, since a failing check leaves the function at once.
 */
#include "common/fulldisk.h"
#include "common/orvantest.h"
#include "common/screenshot.h"
#include "content/clientsettingsprofiles.h"
#include "content/filemover.h"
#include "content/servermanager.h"
#include "core/fileutils.h"
#include "core/launchermessagebox.h"
#include "core/launcherstore.h"
#include "core/scheduler.h"
#include "core/settings.h"
#include "ui/verifiergui.h"
#include "ui/windowfit.h"

#include "src/contentfixture.h"
#include "src/logcapture.h"
#include "src/syncspy.h"

#include <QApplication>
#include <QDateTime>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QAtomicInt>
#include <QSignalSpy>
#include <QThread>

#include <fcntl.h>
#include <unistd.h>

#include <sys/stat.h>

namespace {

// A move syncs the file systems it writes to and, when undone, the one it
// came from. Beside a full sanitized suite that flush of the busy system
// disk alone has taken over a minute: a limit, not a measure, and one that
// ends the wait well before the test function's watchdog.
constexpr int moveWaitMs = 150000;

// Waits by the clock for the move's outcome in the log: QTRY would wait
// three times its limit before it failed, past the watchdog.
bool waitForLog(const LogCapture &log, const QString &text)
{
    // Events are handled while waiting, so the dialog under test goes on working. The result is
    // false when the limit passes, which is why callers wrap it in a check with its own message.
    return QTest::qWaitFor([&] { return log.contains(text); }, moveWaitMs);
}

// Notes beside each sync of the file system whether the GUI thread made
// it: the end of a move, which syncs, leaves that thread to the dialog.
class SyncThreads
{
public:
    // Create it right before the click that starts a move, so that syncs made while the test set
    // up its files are not counted.
    SyncThreads()
    {
        // Taking the list and dropping it clears what earlier steps recorded.
        SyncSpy::taken();
        // The witness is called on the thread that syncs, so the current thread is the one to
        // judge. Its words end up in the recorded entry, where the tests filter for "on the GUI
        // thread".
        SyncSpy::witness() = [] {
            return QString(QThread::currentThread() == qApp->thread() ? "on the GUI thread" : "on a pool thread");
        };
    }
    ~SyncThreads() { SyncSpy::witness() = nullptr; }
    // The syncs of whole file systems since.
    static QStringList fileSystems() { return SyncSpy::taken().filter(QRegularExpression("^file system ")); }
};

void saveScreenshot(QWidget *widget, const QString &name)
{
    OrvanTest::saveScreenshot(widget, OrvanTest::binaryPath(QStringLiteral("test-artefacts/src_verifiergui")), name);
}

// Each entry ends with a newline, the last one too, so the result can be written as an index file
// as it stands.
QByteArray indexText(const QList<IndexEntry> &entries)
{
    QByteArray text;
    for (const IndexEntry &entry : entries)
        text += entry.toLine() + '\n';
    return text;
}

// The path serves both as the resource name behind "res:/" and as the place below ResFiles. The
// checksum is taken as given, so a test can pass one that does not fit the content; the three
// numbers are the same for each entry and tell nothing apart.
IndexEntry entry(const QString &path, const QString &checksum)
{
    return IndexEntry(QStringLiteral("res:/") + path, path, checksum, 1, 1, 0);
}

// Compares the whole text, so "Move..." needs its dots. Hidden buttons are found as well, and a
// button whose text changes is found only under its present one: the tests use this to see Cancel
// appear and Close come back. Null means no such button, which some tests check for.
QPushButton *button(QWidget *dialog, const QString &text)
{
    for (QPushButton *candidate : dialog->findChildren<QPushButton *>()) {
        if (candidate->text() == text)
            return candidate;
    }
    return nullptr;
}

// Needs the label's full text, markup included; it works for a dialog that was never shown, too.
bool hasLabel(QWidget *dialog, const QString &text)
{
    for (QLabel *label : dialog->findChildren<QLabel *>()) {
        if (label->text() == text)
            return true;
    }
    return false;
}

// For texts that vary between runs. The pattern may match anywhere in the label unless it is
// anchored.
bool hasLabel(QWidget *dialog, const QRegularExpression &text)
{
    for (QLabel *label : dialog->findChildren<QLabel *>()) {
        if (text.match(label->text()).hasMatch())
            return true;
    }
    return false;
}

} // namespace

// Two kinds of dialog are tested: VerifierGui(false) is the interactive one with a Verify button,
// VerifierGui(true) the automatic one that purges and closes without a click. The kernel tests
// call the functions beneath it directly, in folders of their own, and need no dialog.
class TestVerifierGui : public QObject
{
    Q_OBJECT

private:
    // Ends with "/", as the paths below are made by plain concatenation.
    QString m_cache;
    QString res(const QString &path) const { return m_cache + "ResFiles/" + path; }

    // Seeds the cache: sol and luna have all their indices (luna's binaries
    // only on disk), terra is not enabled and has no binaries index.
    void seedCache()
    {
        // The contents decide the outcome together with the checksums in initTestCase: "good"
        // matches, "tampered" is compared with the sum of "bad", and "upper" has the right content
        // but its sum is listed in capitals.
        OrvanTest::writeFile(res("ab/good"), "good");
        OrvanTest::writeFile(res("ab/bad"), "tampered");
        OrvanTest::writeFile(res("ab/upper"), "upper");
        OrvanTest::writeFile(res("cd/luna"), "luna");
        OrvanTest::writeFile(res("cd/lunares"), "lunares");
        OrvanTest::writeFile(res("ef/extra"), "extra");
        OrvanTest::writeFile(res("terra/t1"), "terra");
        OrvanTest::writeFile(m_cache + "outside.txt", "outside");
        OrvanTest::writeFile(m_cache + "sol/keep.txt", "keep");
        // A large file keeps a verification running long enough to cancel.
        const QByteArray big = QFile::encodeName(res("zz/big"));
        QDir().mkpath(res("zz"));
        // The file is only set to a length, not written: it has no data blocks on most file
        // systems and reads as zeros, yet each of its bytes must be hashed. That makes the seeding
        // quick and the verification slow.
        const int fd = ::open(big.constData(), O_CREAT | O_WRONLY, 0644);
        // A failed check here returns from this helper only, not from the test that called it; the
        // test is still counted as failed.
        QVERIFY(fd >= 0);
        // 768 shifted by 20 bits is 805306368 bytes. Its content cannot match the sum of "big", so
        // a run that is not cancelled counts it as corrupt and removes it.
        QCOMPARE(::ftruncate(fd, qint64(768) << 20), 0);
        ::close(fd);
    }

private slots:
    // The order matters: the edition is chosen first, and the index files must lie in the cache
    // before loadServers is given the folder.
    void initTestCase()
    {
        ContentFixture::useLoopbackEdition();
        // Shortens the pause between attempts to get a binaries index. missingIndex derives its
        // least duration from this number.
        binariesIndexRetryMs = 300;
        m_cache = QDir::temp().filePath("cache") + "/";
        seedCache();
        using ContentFixture::md5;
        // Five entries for sol, one of which, ab/missing, has no file on disk: a missing file is
        // neither corrupt nor made by a verification.
        OrvanTest::writeFile(m_cache + "index_sol.txt",
                             indexText({ entry("ab/good", md5("good")), entry("ab/bad", md5("bad")),
                                         entry("ab/upper", md5("upper").toUpper()), entry("ab/missing", md5("x")),
                                         entry("zz/big", md5("big")) }));
        // Names ab/good a second time, so the combined index has to count a path once even when
        // two indices list it.
        OrvanTest::writeFile(m_cache + "sol/resfileindex.txt", indexText({ entry("ab/good", md5("good")) }));
        OrvanTest::writeFile(m_cache + "index_luna.txt", indexText({ entry("cd/luna", md5("luna")) }));
        OrvanTest::writeFile(m_cache + "luna/resfileindex.txt", indexText({ entry("cd/lunares", md5("lunares")) }));
        // Gives terra a resource index but no index_terra.txt beside it, the gap that missingIndex
        // relies on.
        OrvanTest::writeFile(m_cache + "terra/resfileindex.txt", indexText({ entry("terra/t1", md5("terra")) }));
        ContentFixture::loadServers(m_cache);
    }

    // "corrupt" is the answer expected from verifyCacheEntry, "kept" whether something is still at
    // the path afterwards. Contents in angle brackets are not written but tell verifyKernel to
    // make a link or FIFO in place of a file.
    void verifyKernel_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("checksum");
        QTest::addColumn<bool>("corrupt");
        QTest::addColumn<bool>("kept");
        const QString sum = ContentFixture::md5("content");
        QTest::newRow("matching") << QByteArray("content") << sum << false << true;
        QTest::newRow("different") << QByteArray("changed") << sum << true << false;
        // The checksum is compared letter by letter: the right content under a sum in capitals
        // counts as corrupt and the file goes.
        QTest::newRow("upper-case checksum") << QByteArray("content") << sum.toUpper() << true << false;
        // Empty content means that no file is made. Nothing to verify is not corruption, and
        // "kept" is false simply because nothing was there.
        QTest::newRow("missing") << QByteArray() << sum << false << false;
        // Neither a link nor a FIFO is the entry's file, nor waited on; the
        // link goes, what it led to stays.
        QTest::newRow("link to a matching file") << QByteArray("<link>") << sum << true << false;
        QTest::newRow("folder a link") << QByteArray("<folder link>") << sum << true << false;
        QTest::newRow("FIFO") << QByteArray("<fifo>") << sum << true << false;
    }
    void verifyKernel()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, checksum);
        QFETCH(bool, corrupt);
        QFETCH(bool, kept);
        const QString cache = QDir::temp().filePath("kernel") + "/";
        const QString path = cache + "ResFiles/k/file";
        const QString outside = QDir::temp().filePath("kernel-outside");
        // The rows share these two folders, so each starts by clearing what the one before left,
        // links and FIFOs included.
        QDir(cache).removeRecursively();
        QDir(outside).removeRecursively();
        OrvanTest::writeFile(outside + "/file", "content");
        QVERIFY(QDir().mkpath(cache + "ResFiles/k"));
        // Exactly one branch applies. For the folder link the real folder k must be removed first,
        // since a link cannot be made where something exists; the file is then reached through the
        // link as k/file.
        if (content == "<link>")
            QVERIFY(QFile::link(outside + "/file", path));
        else if (content == "<folder link>")
            QVERIFY(QDir(cache + "ResFiles/k").removeRecursively() && QFile::link(outside, cache + "ResFiles/k"));
        else if (content == "<fifo>")
            QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        else if (!content.isEmpty())
            OrvanTest::writeFile(path, content);
        // Has to come before the checks below, as this call is what removes a corrupt file.
        QCOMPARE(verifyCacheEntry(cache, entry("k/file", checksum)), corrupt);
        // exists() follows links and is false for a dangling one, so isSymLink() is asked as well:
        // a link left behind must count as kept, whatever it leads to.
        QCOMPARE(QFileInfo::exists(path) || QFileInfo(path).isSymLink(), kept);
        // In the folder link row k itself was the link, and it must be gone or a real folder now.
        QVERIFY(!QFileInfo(cache + "ResFiles/k").isSymLink());
        QCOMPARE(OrvanTest::readFile(outside + "/file"), QByteArray("content"));
    }

    // An index path that leaves the cache is never opened nor removed.
    void verifyKernelStaysInCache()
    {
        // Entries are looked up below ResFiles, so "../victim" climbs to the file beside it. The
        // answer is false, the same as for a matching or a missing file, so such an entry is not
        // reported as corrupt.
        const QString cache = QDir::temp().filePath("kernel2") + "/";
        OrvanTest::writeFile(cache + "victim", "victim");
        QVERIFY(!verifyCacheEntry(cache, entry("../victim", "0")));
        QVERIFY(QFile::exists(cache + "victim"));
    }

    // Only a file below ResFiles that no index names is extra. For example "ResFiles/ab/other"
    // becomes the key "ab/other", which is not in the map, so it is extra, while "ab/named"
    // outside ResFiles is left alone although no file index lists that place.
    void purgeKernel_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<bool>("extra");
        QTest::newRow("named") << "ResFiles/ab/named" << false;
        QTest::newRow("unnamed") << "ResFiles/ab/other" << true;
        QTest::newRow("outside ResFiles") << "ab/named" << false;
        QTest::newRow("ResFiles itself") << "ResFiles" << false;
    }
    void purgeKernel()
    {
        QFETCH(QString, file);
        QFETCH(bool, extra);
        // The cache folder ends with "/" as the settings keep it.
        const QString cache = QDir::temp().filePath("purge") + "/";
        QMap<QString, IndexEntry> entries;
        // The map is keyed by the path below ResFiles. The checksum plays no part in whether a
        // file is extra, so any text will do.
        entries.insert("ab/named", entry("ab/named", "0"));
        QCOMPARE(isExtraCacheFile(cache, QFileInfo(QDir::cleanPath(cache + file)), entries), extra);
    }

    // A mover is given two root folders and keeps a file's path relative to them:
    // old/ResFiles/a/file lands at new/ResFiles/a/file. Where the target exists already the move
    // answers false and both files keep their content, so nothing is ever overwritten.
    void fileMover()
    {
        const QString from = QDir::temp().filePath("mover/old") + "/";
        const QString to = QDir::temp().filePath("mover/new") + "/";
        OrvanTest::writeFile(from + "ResFiles/a/file", "file");
        OrvanTest::writeFile(from + "ResFiles/a/taken", "old");
        OrvanTest::writeFile(to + "ResFiles/a/taken", "new");
        const FileMover mover(from, to);
        QVERIFY(mover.move(QFileInfo(from + "ResFiles/a/file")));
        QCOMPARE(OrvanTest::readFile(to + "ResFiles/a/file"), QByteArray("file"));
        QVERIFY(!QFile::exists(from + "ResFiles/a/file"));
        QVERIFY(!mover.move(QFileInfo(from + "ResFiles/a/taken")));
        QCOMPARE(OrvanTest::readFile(from + "ResFiles/a/taken"), QByteArray("old"));
        QCOMPARE(OrvanTest::readFile(to + "ResFiles/a/taken"), QByteArray("new"));
    }

    void cancelDuringVerification()
    {
        LogCapture log;
        VerifierGui dialog(false);
        dialog.show();
        QPushButton *verify = button(&dialog, "Verify");
        QVERIFY(verify);
        // Verify is enabled only once the indices are loaded, which happens while events are
        // handled.
        QTRY_VERIFY(verify->isEnabled());
        QSignalSpy listChanged(Settings::instance(), &Settings::serverListChanged);
        verify->click();
        // Looked up with no event handled since the click, so the dialog must offer Cancel before
        // the click returns.
        QVERIFY(button(&dialog, "Cancel"));
        saveScreenshot(&dialog, "verifying");
        // This click does the whole cancelling: the result, the hidden dialog and the log line are
        // checked right after it, without waiting.
        button(&dialog, "Cancel")->click();
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        QVERIFY(!dialog.isVisible());
        // Even a cancelled run announces the server list once, not once for each server.
        QCOMPARE(listChanged.count(), 1);
        QVERIFY(log.contains("Cancelling m_verifyResults took"));
        // Handles events for a moment, so that a purge queued behind the cancelled verification
        // would have the time to show up in the log.
        QTest::qWait(200);
        // No purge followed.
        QVERIFY(QFile::exists(res("ef/extra")));
        QVERIFY(!log.contains("Purging extra files"));
        for (const QString &key : Settings::instance()->enabledServers())
            QVERIFY(!Settings::instance()->serverManager(key)->isReady());
    }

    void verifyAndPurge()
    {
        // The cancelled run before this test may already have removed files that did not match, so
        // they are written again.
        seedCache();
        LogCapture log;
        VerifierGui dialog(false);
        // Emitted from the pool's threads: a spy's list is not for them.
        QAtomicInt corrupt;
        // The lambda runs on the emitting thread, so the count is complete once the work is. A
        // queued connection would count only as the GUI thread gets round to its events.
        connect(&dialog, &VerifierGui::corruptFile, this, [&corrupt] { corrupt.ref(); },
                Qt::DirectConnection);
        dialog.show();
        QPushButton *verify = button(&dialog, "Verify");
        QTRY_VERIFY(verify->isEnabled());
        // Sol's five entries and luna's two make seven: ab/good is listed twice but counted once,
        // and terra is not enabled.
        QVERIFY(hasLabel(&dialog, "Combined index has 7 files"));
        // One second of slack, in case the stored time has lost its fraction of a second.
        const QDateTime before = QDateTime::currentDateTime().addSecs(-1);
        verify->click();
        // Hashing the large file can outlast the five seconds that QTRY_VERIFY allows by default.
        // The purge comes after the verification, so its log line marks the end of both.
        QTRY_VERIFY_WITH_TIMEOUT(log.contains("Purged"), 20000);
        QTRY_VERIFY(verify->isEnabled());
        saveScreenshot(&dialog, "verified");
        QVERIFY(dialog.isVisible());
        QCOMPARE(button(&dialog, "Close") != nullptr, true);
        QVERIFY(launcherStore()->value("LauncherLastVerifyTime").toDateTime() >= before);

        // bad, upper and big do not match their checksums.
        QCOMPARE(corrupt.loadRelaxed(), 3);
        QVERIFY(QFile::exists(res("ab/good")));
        QVERIFY(!QFile::exists(res("ab/bad")));
        QVERIFY(!QFile::exists(res("ab/upper")));
        // Verifying only removes; a file that the index names but the disk lacks is not fetched
        // here.
        QVERIFY(!QFile::exists(res("ab/missing")));
        QVERIFY(QFile::exists(res("cd/luna")));
        QVERIFY(QFile::exists(res("cd/lunares")));
        // Extra files go, also a disabled server's; nothing outside ResFiles.
        QVERIFY(!QFile::exists(res("ef/extra")));
        QVERIFY(!QFile::exists(res("terra/t1")));
        QVERIFY(QFile::exists(m_cache + "outside.txt"));
        QVERIFY(QFile::exists(m_cache + "sol/keep.txt"));
        QVERIFY(QFile::exists(m_cache + "index_sol.txt"));
        // The two are ef/extra and terra/t1. Files removed for a wrong checksum are gone before
        // the purge and are not in its count.
        QVERIFY(log.contains("Purged 2 files in"));
    }

    void missingIndex()
    {
        // Terra now counts among the enabled servers, and its binaries index can be found neither
        // on disk nor by asking.
        Settings::instance()->setEnabledTestServers({ "terra" });
        // Must survive: with one index missing, a file that no known index names might still
        // belong to that server.
        OrvanTest::writeFile(res("ef/extra2"), "extra");
        LogCapture log;
        // Started before the dialog is made, as the attempts may begin in its constructor.
        QElapsedTimer timer;
        timer.start();
        QSignalSpy listChanged(Settings::instance(), &Settings::serverListChanged);
        VerifierGui dialog(true);
        dialog.show();
        QTRY_VERIFY_WITH_TIMEOUT(hasLabel(&dialog, "Some indices were not available"), 10000);
        // Eleven attempts, ten pauses of 300 ms.
        QVERIFY(timer.elapsed() >= 3000);
        // The two counts together show that the failure is logged once for terra, not once for
        // each attempt, and for no other server.
        QCOMPARE(log.count("Couldn't get binary index for terra"), 1);
        QCOMPARE(log.count("Couldn't get binary index for"), 1);
        saveScreenshot(&dialog, "missing-index");
        // Nobody watches the automatic dialog: it goes by itself, and no
        // server loses its build for it (which would refresh them all).
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        QVERIFY(!dialog.isVisible());
        QCOMPARE(listChanged.count(), 0);
        QVERIFY(!log.contains("Purging extra files"));
        QVERIFY(QFile::exists(res("ef/extra2")));
        // With somebody watching, the dialog stays and shows the message. Verifying needs complete
        // indices and is off, while moving the folder needs none and remains possible.
        VerifierGui interactive(false);
        QTRY_VERIFY_WITH_TIMEOUT(hasLabel(&interactive, "Some indices were not available"), 10000);
        QVERIFY(!button(&interactive, "Verify")->isEnabled());
        QVERIFY(button(&interactive, "Move...")->isEnabled());
        // The tests that follow need terra off again: with its index still missing, automaticPurge
        // would stop as above and delete nothing.
        Settings::instance()->setEnabledTestServers({});
    }

    // The dialog is never shown; making it and handling events is enough for the automatic purge
    // to run and set the result.
    void automaticPurge()
    {
        OrvanTest::writeFile(res("ef/extra3"), "extra");
        // Far enough back that only a time written by this run can satisfy the last check.
        launcherStore()->setValue("LauncherLastVerifyTime", QDateTime::currentDateTime().addDays(-30));
        const QDateTime before = QDateTime::currentDateTime().addSecs(-1);
        VerifierGui dialog(true);
        QVERIFY(!button(&dialog, "Verify"));
        // The label is checked before any event is handled, so it has to be set up by the
        // constructor.
        QVERIFY(hasLabel(&dialog, "Purging extra files from the shared cache."));
        saveScreenshot(&dialog, "automatic");
        // A new dialog's result is Rejected, so Accepted can only come from the dialog closing
        // itself.
        QTRY_COMPARE_WITH_TIMEOUT(dialog.result(), int(QDialog::Accepted), 10000);
        // Left over from missingIndex, where it had to survive; with complete indices it goes.
        QVERIFY(!QFile::exists(res("ef/extra2")));
        QVERIFY(!QFile::exists(res("ef/extra3")));
        QVERIFY(QFile::exists(res("ab/good")));
        QVERIFY(launcherStore()->value("LauncherLastVerifyTime").toDateTime() >= before);
    }

    // Files a running download writes are named by no index yet: the
    // automatic purge leaves them, and is due again at the next cycle.
    void automaticPurgeWaitsForRunningWork()
    {
        OrvanTest::writeFile(res("ef/partial.tmp"), "half");
        const QDateTime last = QDateTime::currentDateTime().addDays(-30);
        launcherStore()->setValue("LauncherLastVerifyTime", last);
        // Stands in for a download and stays running until end() is called, so the dialog meets
        // unfinished work however fast the machine is.
        ContentFixture::HeldTask download;
        download.setProperty("name", "Downloader for Sol");
        emit Scheduler::instance()->schedule("sol", &download);
        // The task is handed over by a signal; the dialog may be made only once the scheduler
        // really counts it as running.
        QTRY_VERIFY(Scheduler::instance()->hasKeyedWork());
        LogCapture log;
        {
            VerifierGui dialog(true);
            QTRY_COMPARE_WITH_TIMEOUT(dialog.result(), int(QDialog::Accepted), 10000);
        }
        // Released before the checks, one of which could leave the function while the task is
        // still held.
        download.end();
        QVERIFY(QFile::exists(res("ef/partial.tmp")));
        QVERIFY(!log.contains("Purging extra files"));
        // The old time must still be there unchanged, since a new one would put off the purge that
        // was skipped.
        QCOMPARE(launcherStore()->value("LauncherLastVerifyTime").toDateTime(), last);
    }

    // The cache path is whole where the screen has room for it, and elided
    // in the middle only where it has not.
    void locationShowsWhatFits_data()
    {
        // How often "Games/" is repeated: a depth of 1 gives a path of 24 characters, 40 gives
        // 258.
        QTest::addColumn<int>("depth");
        QTest::addColumn<bool>("elided");
        QTest::newRow("fits") << 1 << false;
        QTest::newRow("wider than the screen") << 40 << true;
    }
    void locationShowsWhatFits()
    {
        QFETCH(int, depth);
        QFETCH(bool, elided);
        // Only shown, never opened: a path of its own, as wide wherever the
        // temporary folder lies.
        const QString path = "/OrvanSharedCache/" + QString("Games/").repeated(depth);
        Settings::instance()->setSharedCacheFolder(path);
        VerifierGui dialog(false);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        const auto *location = dialog.findChild<ElidedPathLabel *>();
        // The label keeps the path it was made with, so the shared cache can be put back already,
        // before any check can leave the function.
        Settings::instance()->setSharedCacheFolder(m_cache);
        QVERIFY(location);
        // A long path may widen the dialog up to the screen's free area but not beyond it.
        QVERIFY(dialog.width() <= dialog.screen()->availableGeometry().width());
        // The label takes its final width once the dialog's layout has run.
        QTRY_COMPARE(location->text().contains(QChar(0x2026)), elided);
        saveScreenshot(&dialog, QStringLiteral("location-") + QTest::currentDataTag());
        const QString text = location->text();
        if (elided) {
            // Elision cuts inside the path only: its first eight characters, "/OrvanSh", follow
            // the opening tag and its last folder stands before the closing one, so the markup
            // stays whole.
            QVERIFY2(text.contains("<b>" + path.left(8)), qPrintable(text));
            QVERIFY2(text.contains("Games/</b>"), qPrintable(text));
        } else {
            QCOMPARE(text, "Shared cache folder is at <b>" + path + "</b>");
        }
        // An empty list means that no text in the dialog is cut off by its widget.
        QCOMPARE(OrvanTest::cutTexts(&dialog), QStringList());
        // Lets the dialog finish starting up, which ends with Move... enabled, before it is
        // destroyed.
        QTRY_VERIFY_WITH_TIMEOUT(button(&dialog, "Move...")->isEnabled(), 10000);
    }

    // The automatic dialog is as narrow as it may be; a large cache's
    // progress line widens it.
    void purgeProgressFits()
    {
        VerifierGui dialog(true);
        dialog.show();
        // Calls the slot directly with a number that no test cache could reach. The label is
        // checked before events are handled, so the real purge cannot replace the text first.
        dialog.onPurgeProgressValueChanged(12345678);
        QVERIFY(hasLabel(&dialog, "12345678 files processed (0 extra files deleted)"));
        saveScreenshot(&dialog, "purge-progress");
        QTRY_COMPARE_WITH_TIMEOUT(dialog.result(), int(QDialog::Accepted), 10000);
    }

    // The suffix is added to the folder the chooser returns. With and without a closing slash the
    // new cache folder must be the same, with no doubled slash in it.
    void moveCache_data()
    {
        QTest::addColumn<QString>("suffix");
        QTest::newRow("plain") << "";
        QTest::newRow("slash") << "/";
    }
    void moveCache()
    {
        QFETCH(QString, suffix);
        // The row's name is part of the path, so the second row does not find the first one's
        // moved files in its target.
        const QString base = QDir::temp().filePath(QStringLiteral("move-") + QTest::currentDataTag());
        const QString old = base + "/Old/OrvanSharedCache/";
        const QString expected = base + "/Games/OrvanSharedCache/";
        OrvanTest::writeFile(old + "ResFiles/a/file", "file");
        OrvanTest::writeFile(old + "index_sol.txt", "index");
        OrvanTest::writeFile(old + "ResFiles/c/c", "c");
        // The user's own files beside the new cache folder stay.
        OrvanTest::writeFile(base + "/Games/mine.txt", "mine");
        Settings *settings = Settings::instance();
        settings->setSharedCacheFolder(old);
        // This name follows from the cache folder now set, so it is taken before the move and
        // again after it.
        const QString oldName = settingsFolderNameForCache();
        setClientSettingsRootFolder(base + "/settings");
        // Client settings folders whose name starts with the old one must be renamed along with
        // the cache; "other" belongs to no cache and must keep its name.
        QVERIFY(QDir().mkpath(base + "/settings/" + oldName + "_extra"));
        QVERIFY(QDir().mkpath(base + "/settings/other"));

        QString start;
        // Answers only for the expected caption; any other gets an empty string, which means
        // nothing was chosen and would stop the move.
        VerifierGui::setFolderChooser([&](QWidget *, const QString &caption, const QString &from) {
            start = from;
            return caption == "Select shared cache location" ? base + "/Games" + suffix : QString();
        });
        QString question;
        // Holds the last box only, so a further message after the confirmation would replace the
        // text and fail the comparison below.
        LauncherMessageBox::setAnswerer([&](const LauncherMessageBox::Request &request) {
            question = request.title + "|" + request.text;
            return QMessageBox::Yes;
        });
        QUrl opened;
        VerifierGui::setUrlOpener([&](const QUrl &url) {
            opened = url;
            return true;
        });

        LogCapture log;
        QStringList syncs;
        {
            VerifierGui dialog(false);
            dialog.show();
            QTRY_VERIFY(button(&dialog, "Move...")->isEnabled());
            SyncThreads threads;
            // Chooser and confirmation are both answered within this click; the files then move in
            // the background.
            button(&dialog, "Move...")->click();
            // The three are ResFiles/a/file, ResFiles/c/c and index_sol.txt: a move takes the
            // whole cache folder, not just ResFiles.
            QVERIFY2(waitForLog(log, "Moved 3 files"), "the move did not end");
            syncs = threads.fileSystems();
            QVERIFY(button(&dialog, "Close"));
            QVERIFY(hasLabel(&dialog, "3 files moved"));
            // The path, elided where the dialog is too narrow for it, is
            // whole in the tool tip.
            const auto *location = dialog.findChild<ElidedPathLabel *>();
            QVERIFY(location);
            QCOMPARE(location->toolTip(), expected);
            QVERIFY(location->text().startsWith("Shared cache folder is at <b>"));
            saveScreenshot(&dialog, QStringLiteral("moved-") + QTest::currentDataTag());
            button(&dialog, "Show in Explorer")->click();
            QCOMPARE(opened, QUrl::fromLocalFile(expected));
        }
        // The lambdas refer to this function's variables and must be gone before it returns, which
        // any check below may cause.
        VerifierGui::setFolderChooser({});
        VerifierGui::setUrlOpener({});
        LauncherMessageBox::setAnswerer({});
        // Read before the next line sets the folder back, as the name would then be the shared
        // cache's.
        const QString newName = settingsFolderNameForCache();
        settings->setSharedCacheFolder(m_cache);
        setClientSettingsRootFolder(QString());

        QCOMPARE(start, old);
        QCOMPARE(question, "Confirm cache folder location|Moving cache folder from <b>" + old + "</b> to <b>"
                         + expected + "</b> - do you want to proceed?");
        QCOMPARE(sharedCacheStore()->value("CACHEFOLDER").toString(), QDir::toNativeSeparators(expected));
        QCOMPARE(OrvanTest::readFile(expected + "ResFiles/a/file"), QByteArray("file"));
        QCOMPARE(OrvanTest::readFile(expected + "index_sol.txt"), QByteArray("index"));
        QCOMPARE(OrvanTest::readFile(expected + "ResFiles/c/c"), QByteArray("c"));
        QCOMPARE(OrvanTest::readFile(base + "/Games/mine.txt"), QByteArray("mine"));
        QFileInfoList left;
        // Lists the files still under the old folder, at any depth.
        scanFolder(left, QDir(old));
        QCOMPARE(left.size(), 0);
        // No journal may remain after a finished move.
        QVERIFY(!QFileInfo::exists(CacheMove::journalPath()));
        // Makes sure the path change gives another name; otherwise the two checks that follow
        // would ask for one folder to be both there and gone.
        QVERIFY(oldName != newName);
        QVERIFY(QDir(base + "/settings/" + newName + "_extra").exists());
        QVERIFY(!QDir(base + "/settings/" + oldName + "_extra").exists());
        QVERIFY(QDir(base + "/settings/other").exists());
        // Without this the next line would also pass when no sync was recorded at all.
        QVERIFY(!syncs.isEmpty());
        QCOMPARE(syncs.filter("on the GUI thread"), QStringList());
    }

    // "box" is the one message expected, or empty for none: the title alone for the confirmation,
    // title and text joined by "|" for a refusal. An empty logLine or userFile skips that check.
    void moveRefused_data()
    {
        QTest::addColumn<QString>("cache");
        QTest::addColumn<QString>("chosen");
        QTest::addColumn<QString>("box");
        QTest::addColumn<QString>("logLine");
        QTest::addColumn<QString>("userFile");
        const QString base = QDir::temp().filePath("refused");
        // The placeholder takes the full target, that is the chosen folder with OrvanSharedCache/
        // added, not the folder as chosen.
        const QString refused = "Could not move cache folder|The shared cache cannot be moved to <b>%1</b>: ";
        QTest::newRow("answer no") << base + "/Old/" << base + "/Games" << "Confirm cache folder location"
                                   << QString() << QString();
        // Choosing the parent of the present cache leads to the same folder again: Games plus
        // OrvanSharedCache/ is where it already is.
        QTest::newRow("same location") << base + "/Games/OrvanSharedCache/" << base + "/Games" << QString()
                                       << "Selected cache folder location is identical to the current location"
                                       << QString();
        QTest::newRow("nothing chosen") << base + "/Old/" << QString() << QString() << "Moving cache folder cancelled"
                                        << QString();
        QTest::newRow("no cache folder") << QString() << base + "/Games" << QString()
                                         << "Shared cache folder is not set - not moving" << QString();
        QTest::newRow("inside the cache")
                << base + "/Old/" << base + "/Old/ResFiles"
                << refused.arg(base + "/Old/ResFiles/OrvanSharedCache/") + "one folder lies inside the other."
                << "Not moving cache folder" << QString();
        // The reverse of the row before: the target Games/OrvanSharedCache/ would contain the
        // present cache, which lies two levels further down.
        QTest::newRow("around the cache")
                << base + "/Games/OrvanSharedCache/Old/OrvanSharedCache/" << base + "/Games"
                << refused.arg(base + "/Games/OrvanSharedCache/") + "one folder lies inside the other."
                << "Not moving cache folder" << QString();
        // The target folder has a file of its own, even under a name the cache uses too; it must
        // keep its content.
        QTest::newRow("onto the user's files")
                << base + "/Old/" << base + "/Mine"
                << refused.arg(base + "/Mine/OrvanSharedCache/") + "that folder holds files already."
                << "Not moving cache folder" << base + "/Mine/OrvanSharedCache/ResFiles/a/file";
    }
    void moveRefused()
    {
        QFETCH(QString, cache);
        QFETCH(QString, chosen);
        QFETCH(QString, box);
        QFETCH(QString, logLine);
        QFETCH(QString, userFile);
        if (!cache.isEmpty())
            OrvanTest::writeFile(cache + "ResFiles/a/file", "file");
        if (!userFile.isEmpty())
            OrvanTest::writeFile(userFile, "mine");
        Settings *settings = Settings::instance();
        settings->setSharedCacheFolder(cache);
        VerifierGui::setFolderChooser([&](QWidget *, const QString &, const QString &) { return chosen; });
        QStringList boxes;
        LauncherMessageBox::setAnswerer([&](const LauncherMessageBox::Request &request) {
            // The confirmation's full wording is checked in moveCache, so only its title is kept
            // here.
            boxes.append(request.title == "Confirm cache folder location" ? request.title
                                                                           : request.title + "|" + request.text);
            return QMessageBox::No;
        });
        LogCapture log;
        VerifierGui dialog(false);
        QTRY_VERIFY(button(&dialog, "Move...")->isEnabled());
        button(&dialog, "Move...")->click();
        // Time for a move to start and be logged, as the checks below look for things that must
        // not happen.
        QTest::qWait(100);
        VerifierGui::setFolderChooser({});
        LauncherMessageBox::setAnswerer({});
        // Read before the setting is put back, to see whether the refused move changed it.
        const QString after = settings->sharedCacheFolder();
        settings->setSharedCacheFolder(m_cache);

        QCOMPARE(after, cache);
        // The whole list is compared, so a refused target must be turned down without the
        // confirmation being asked first.
        QCOMPARE(boxes, box.isEmpty() ? QStringList() : QStringList{ box });
        if (!logLine.isEmpty())
            QVERIFY(log.contains(logLine));
        // The "from" is needed: the log line for a cancelled choice starts with "Moving cache
        // folder" as well.
        QVERIFY(!log.contains("Moving cache folder from"));
        if (!cache.isEmpty())
            QVERIFY(QFile::exists(cache + "ResFiles/a/file"));
        if (!userFile.isEmpty())
            QCOMPARE(OrvanTest::readFile(userFile), QByteArray("mine"));
        QVERIFY(!QFileInfo::exists(CacheMove::journalPath()));
    }

    // Cancel while files move: the move is undone on the pool, and the
    // dialog closes once it is.
    void cancelDuringMove()
    {
        const QString base = QDir::temp().filePath("move-cancel");
        const QString old = base + "/Old/OrvanSharedCache/";
        OrvanTest::writeFile(old + "ResFiles/a/small", "small");
        // Copied across file systems, a large file is still on its way
        // when Cancel comes.
        QDir().mkpath(old + "ResFiles/z");
        // Only given its length, 134217728 bytes, which is enough to keep a copy busy.
        QFile large(old + "ResFiles/z/large");
        QVERIFY(large.open(QIODevice::WriteOnly) && large.resize(qint64(128) << 20));
        large.close();
        // Four times the large file's size, so that the move ends through Cancel and not for want
        // of space.
        FullDisk disk(base + "/New", qint64(512) << 20);
        if (!disk.mounted())
            QSKIP("needs a file system of its own (root)");
        Settings *settings = Settings::instance();
        settings->setSharedCacheFolder(old);
        VerifierGui::setFolderChooser([&](QWidget *, const QString &, const QString &) { return base + "/New"; });
        LauncherMessageBox::setAnswerer([](const LauncherMessageBox::Request &) { return QMessageBox::Yes; });
        LogCapture log;
        {
            VerifierGui dialog(false);
            dialog.show();
            QTRY_VERIFY(button(&dialog, "Move...")->isEnabled());
            button(&dialog, "Move...")->click();
            // No event is handled between the two clicks, so the move can't have finished in the
            // dialog's eyes: its end has not reached the GUI thread.
            button(&dialog, "Cancel")->click();
            // The click on Cancel does not wait for the undoing; the dialog stays open meanwhile,
            // so its closing marks the end.
            QVERIFY2(QTest::qWaitFor([&] { return !dialog.isVisible(); }, moveWaitMs), "the move was not undone");
            QCOMPARE(dialog.result(), int(QDialog::Accepted));
        }
        VerifierGui::setFolderChooser({});
        LauncherMessageBox::setAnswerer({});
        const QString after = settings->sharedCacheFolder();
        settings->setSharedCacheFolder(m_cache);

        QCOMPARE(after, old);
        QVERIFY(log.contains("Cancelling m_moveResults took"));
        QVERIFY(log.contains("Moving cache folder cancelled - the cache folder stays at"));
        QCOMPARE(OrvanTest::readFile(old + "ResFiles/a/small"), QByteArray("small"));
        // Only the size is compared: the file was never written to, so its length shows that it is
        // back whole and not a partial copy.
        QCOMPARE(QFileInfo(old + "ResFiles/z/large").size(), qint64(128) << 20);
        QFileInfoList placed;
        // Looks for partial copies too, and must run while the file system is still mounted, which
        // lasts as long as disk does.
        scanFolder(placed, QDir(base + "/New"));
        QCOMPARE(placed.size(), 0);
        QVERIFY(!QFileInfo::exists(CacheMove::journalPath()));
    }

    // The new folder's disk cannot hold the cache: nothing moves, the
    // settings keep the old folder, and the dialog says so.
    void moveFailsOnAFullDisk()
    {
        const QString base = QDir::temp().filePath("move-full");
        const QString old = base + "/Old/OrvanSharedCache/";
        OrvanTest::writeFile(old + "ResFiles/a/small", "small");
        OrvanTest::writeFile(old + "ResFiles/b/large", QByteArray(200000, 'l'));
        OrvanTest::writeFile(old + "index_sol.txt", "index");
        // 65536 bytes of room for a file of 200000, so the large file can't fit in any order of
        // copying.
        FullDisk disk(base + "/Small", 65536);
        if (!disk.mounted())
            QSKIP("needs a file system of its own (root)");
        Settings *settings = Settings::instance();
        settings->setSharedCacheFolder(old);
        // Writes the old folder to the store first, so that the value read after the failed move
        // shows whether that move saved another.
        settings->saveSettings();
        VerifierGui::setFolderChooser([&](QWidget *, const QString &, const QString &) { return base + "/Small"; });
        LauncherMessageBox::setAnswerer([](const LauncherMessageBox::Request &) { return QMessageBox::Yes; });
        LogCapture log;
        QStringList syncs;
        {
            // Not shown: the labels and buttons are looked up as children, which works for a
            // hidden dialog as well.
            VerifierGui dialog(false);
            QTRY_VERIFY(button(&dialog, "Move...")->isEnabled());
            SyncThreads threads;
            button(&dialog, "Move...")->click();
            // Which files fail depends on the threads: the large file's
            // partial copy may fill the disk while a small one is written.
            QVERIFY2(waitForLog(log, "files - the cache folder stays at"), "the move did not end");
            syncs = threads.fileSystems();
            // One to three, as the cache has three files. The path is escaped because its dots and
            // other signs would have a meaning in a pattern, and both ends are anchored so that
            // nothing more may stand in the label.
            const QRegularExpression label("^[1-3] files could not be moved: the cache folder stays at "
                                           + QRegularExpression::escape(old) + '$');
            QVERIFY(hasLabel(&dialog, label));
            // The dialog must let the user try again with another folder.
            QVERIFY(button(&dialog, "Move...")->isEnabled());
        }
        VerifierGui::setFolderChooser({});
        LauncherMessageBox::setAnswerer({});
        const QString after = settings->sharedCacheFolder();
        // The stored value is read apart from the one in memory: both have to name the old folder.
        const QString saved = sharedCacheStore()->value("CACHEFOLDER").toString();
        settings->setSharedCacheFolder(m_cache);
        settings->saveSettings();

        QCOMPARE(after, old);
        QCOMPARE(saved, QDir::toNativeSeparators(old));
        QVERIFY(!log.contains("Moved "));
        QCOMPARE(OrvanTest::readFile(old + "ResFiles/a/small"), QByteArray("small"));
        QCOMPARE(OrvanTest::readFile(old + "ResFiles/b/large"), QByteArray(200000, 'l'));
        QCOMPARE(OrvanTest::readFile(old + "index_sol.txt"), QByteArray("index"));
        QFileInfoList placed;
        scanFolder(placed, QDir(base + "/Small"));
        // Files that did fit must have been taken back as well, not only the one that failed.
        QCOMPARE(placed.size(), 0);
        QVERIFY(!QFileInfo::exists(CacheMove::journalPath()));
        QVERIFY(!syncs.isEmpty());
        QCOMPARE(syncs.filter("on the GUI thread"), QStringList());
    }
};

// The class with Q_OBJECT is declared in a source file, not a header, so its generated meta-object
// code has to be included after it.
ORVAN_TEST_GUI_MAIN(TestVerifierGui)
#include "tst_verifiergui.moc"
