/*
 * Runs the launcher's own update from index to started updater, against a local content server and
 * with a small updater that writes down how it was called. A test publishes an index for its
 * version, runs the dialog in the application's loop and then looks at four things: the exit code,
 * the dialog result, the queued events and whether the updater's record exists. Server, cache
 * folder and certificate are shared by all tests, so each test uses version names of its own or
 * removes what it depends on. The elevated case runs in a separate harness process as another
 * user.
 */
#include "common/orvantest.h"
#include "common/screenshot.h"
#include "content/index.h"
#include "core/settings.h"
#include "ui/updatedialog.h"

#include "installer/metadata/contentserver.h"
#include "src/contentfixture.h"
#include "src/logcapture.h"
#include "src/plantedlink.h"
#include "src/testcertificate.h"

#include "orvan_launcher/launcher.pb.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

namespace {

void saveScreenshot(QWidget *widget, const QString &name)
{
    OrvanTest::saveScreenshot(widget, OrvanTest::binaryPath(QStringLiteral("test-artefacts/src_updatedialog")), name);
}

// The launcher as started with a program path and two arguments.
class TestedUpdateDialog : public UpdateDialog
{
public:
    using UpdateDialog::UpdateDialog;
    // The first entry is the program itself. "two words" has a space in it and must reach the
    // updater as one argument.
    QStringList arguments{ "/opt/orvan/orvanlauncher", "-t", "two words" };

protected:
    // Replaces the test program's real command line, so the arguments handed to the updater are
    // known.
    QStringList launcherArguments() const override { return arguments; }
};

// Finds a button by its visible text and gives null if there is none, which lets the polling
// timers ask before the prompt has appeared.
QPushButton *button(QWidget *dialog, const QString &text)
{
    for (QPushButton *candidate : dialog->findChildren<QPushButton *>()) {
        if (candidate->text() == text)
            return candidate;
    }
    return nullptr;
}

// Joins the texts of all labels, so a test can wait for a phrase without knowing which label shows
// it.
QString statusText(QWidget *dialog)
{
    QString text;
    for (QLabel *label : dialog->findChildren<QLabel *>())
        text += label->text() + "\n";
    return text;
}

} // namespace

class TestUpdateDialog : public QObject
{
    Q_OBJECT

private:
    // Declared before the server and so destroyed after it: the folder is still there as long as
    // the server object exists.
    QTemporaryDir m_dir;
    ContentServer m_server;
    // Ends with a slash, so file names can be appended directly.
    QString m_cache;
    // Written by the updater when it runs. If the file is missing after a short wait, the test
    // takes it that no updater was started.
    QString m_record;
    // The updater's bytes, used both as the served file and for its checksum in the index.
    QByteArray m_updater;

    QString binaries(const QString &path) const { return m_dir.filePath("root/orvan/binaries/" + path); }

    // The index of version: the updater and one launcher file.
    void publish(const QString &version, const QString &updaterChecksum)
    {
        // The content contains the version, so each version has a launcher file with its own
        // checksum; version 7 gives "new launcher 7", 14 bytes.
        const QByteArray launcher = "new launcher " + version.toUtf8();
        OrvanTest::writeFile(binaries("lx/launcher" + version), launcher);
        OrvanTest::writeFile(
                binaries("orvanlauncher_" + version + ".txt"),
                IndexEntry("app:/updater.exe", "up/updater", updaterChecksum, m_updater.size(), m_updater.size(), 0)
                                .toLine()
                        + "\n"
                        + IndexEntry("app:/orvanlauncher.exe", "lx/launcher" + version,
                                     ContentFixture::md5(launcher), launcher.size(), launcher.size(), 0)
                                  .toLine()
                        + "\n");
    }

    QJsonObject waitForRecord()
    {
        // The updater is a process of its own and may still be starting when the dialog has ended.
        // An empty object means that it wrote nothing within ten seconds.
        if (!QTest::qWaitFor([this] { return QFile::exists(m_record); }, 10000))
            return QJsonObject();
        return QJsonDocument::fromJson(OrvanTest::readFile(m_record)).object();
    }

    // Runs the dialog as the main window does; the application's loop gives
    // the code the dialog left it with.
    int runDialog(UpdateDialog &dialog, int *result, std::function<void()> whileShown = {})
    {
        // The timer fires once exec() below is running, so the dialog's own loop is nested in the
        // application's. The caller gets 1 when an accepted dialog ended the loop, 0 after a
        // rejection and 99 when time ran out.
        QTimer::singleShot(0, &dialog, [&dialog, result, whileShown] {
            if (whileShown)
                QTimer::singleShot(0, &dialog, whileShown);
            *result = dialog.exec();
            // An accepted dialog has asked the application to leave.
            if (*result != QDialog::Accepted)
                QCoreApplication::exit(0);
        });
        // Ends the loop after a minute, so a dialog that never finishes fails the comparison of
        // the exit code instead of blocking the run.
        QTimer limit;
        limit.setSingleShot(true);
        connect(&limit, &QTimer::timeout, [] { QCoreApplication::exit(99); });
        limit.start(60000);
        return QCoreApplication::exec();
    }

    // Runs the dialog to its rejection with one failure event of code.
    void expectFailure(UpdateDialog &dialog, unsigned code)
    {
        // Not a dialog result. Rejected is 0, so starting from 0 would make a dialog that never
        // ran look like a rejected one.
        int result = -1;
        QCOMPARE(runDialog(dialog, &result), 0);
        QCOMPARE(result, int(QDialog::Rejected));
        const auto failed = ContentFixture::takeEvents<orvan_launcher::LauncherUpdateFailed>();
        // Exactly one event: a failure that is reported twice is an error too.
        QCOMPARE(failed.size(), 1);
        QCOMPARE(failed.first().error_code(), code);
    }

private slots:
    void initTestCase()
    {
        // The order matters: the certificate files must exist before the server starts with them,
        // and the server must be running before its port can go into the edition.
        QVERIFY(m_dir.isValid());
        QVERIFY(makeTrustedCertificate(m_dir.path()));
        m_updater = OrvanTest::readFile(OrvanTest::binaryPath("tests/src/updater.exe"));
        // readFile() gives this text for a file it cannot find; without the check it would be
        // published as the updater.
        QVERIFY(m_updater != "<missing>");
        OrvanTest::writeFile(binaries("up/updater"), m_updater);
        QVERIFY(m_server.start(m_dir.filePath("root"),
                               { "--cert", m_dir.filePath("gateway.pem"), "--key", m_dir.filePath("gateway.key") }));
        // The countdown is cut to two seconds, long enough for a polling timer to see the prompt
        // and short enough to wait for.
        ContentFixture::useLoopbackEdition(
                QJsonObject{ { "contentHost", QStringLiteral("127.0.0.1:%1").arg(m_server.port()) },
                             { "launcherUpdateCountdownSeconds", 2 } });
        m_cache = m_dir.filePath("cache") + "/";
        QDir().mkpath(m_cache);
        Settings::instance()->setSharedCacheFolder(m_cache);
        m_record = m_dir.filePath("record.json");
        // Put in this process's environment because the updater inherits it and learns there where
        // to write its record.
        qputenv("UPDATER_FIXTURE_RECORD", QFile::encodeName(m_record));
    }

    void init()
    {
        // A record left by an earlier test would look like a started updater. Downloaded files
        // under ResFiles stay, so tests that depend on them handle them themselves.
        QFile::remove(m_record);
        QFile::remove(m_cache + "updater.exe");
        // Throws away events of earlier tests, since the tests count the events they find.
        EventLogger::instance()->takeQueuedEvents();
    }

    void updatesAfterCountdown()
    {
        publish("7", ContentFixture::md5(m_updater));
        LogCapture log;
        TestedUpdateDialog dialog("7");
        int result = -1;
        bool prompted = false;
        QTimer shot;
        // Looks every 50 ms while the dialog runs by itself. The flag keeps it to one screenshot
        // and later proves that the prompt was shown before the update began.
        connect(&shot, &QTimer::timeout, &dialog, [&] {
            if (!prompted && statusText(&dialog).contains("Update will be applied automatically in")) {
                prompted = true;
                saveScreenshot(&dialog, "prompt");
            }
        });
        shot.start(50);
        // Nobody clicks here: the countdown alone accepts the dialog, which makes the application
        // leave with 1.
        QCOMPARE(runDialog(dialog, &result), 1);
        QCOMPARE(result, int(QDialog::Accepted));
        QVERIFY(prompted);
        QVERIFY(log.contains("Auto update successfully initiated"));
        QCOMPARE(OrvanTest::readFile(m_cache + "orvanlauncher_7.txt"),
                 OrvanTest::readFile(binaries("orvanlauncher_7.txt")));
        QCOMPARE(OrvanTest::readFile(m_cache + "ResFiles/lx/launcher7"), QByteArray("new launcher 7"));

        const QJsonObject record = waitForRecord();
        const QStringList arguments = record.value("arguments").toVariant().toStringList();
        // First the download folder, the saved index and the folder to update, then the launcher's
        // own command line, which starts with the program path.
        QCOMPARE(arguments,
                 QStringList({ m_cache + "/ResFiles", m_cache + "/orvanlauncher_7.txt",
                               QCoreApplication::applicationDirPath(), "/opt/orvan/orvanlauncher", "-t",
                               "two words" }));
        // The cache path already ends in a slash and another is added, so the strings hold two.
        // The comparison above is exact, and tidying the path would change what the updater is
        // given.
        QVERIFY(arguments.at(0).contains("//ResFiles"));
        // Compared as folders, so that a slash at the end makes no difference.
        QCOMPARE(QDir(record.value("workingFolder").toString()), QDir(m_cache));

        // Taken from the queue once and kept, because both the type names and the content of one
        // event are needed.
        const QList<EventLogger::EventQueueEntry> events = EventLogger::instance()->takeQueuedEvents();
        QStringList names;
        for (const EventLogger::EventQueueEntry &entry : events)
            names.append(QString::fromStdString(entry.message->GetTypeName()));
        QVERIFY(names.contains("orvan_launcher.UpdateStarted"));
        QVERIFY(names.contains("orvan_launcher.LauncherUpdateDownloaded"));
        QVERIFY(!names.contains("orvan_launcher.LauncherUpdateCancelled"));
        // Both flags start as false, so the checks below also fail when no such event was queued.
        orvan_launcher::LauncherUpdateAccepted accepted;
        for (const EventLogger::EventQueueEntry &entry : events) {
            if (const auto *event = dynamic_cast<const orvan_launcher::LauncherUpdateAccepted *>(entry.message.get()))
                accepted = *event;
        }
        QVERIFY(accepted.automatic());
        QVERIFY(accepted.updater_started());
    }
    // Others may write in the shared cache: a link to a player's file, or
    // another name of it, at the launcher index's name is replaced by the
    // index, and the player's file is neither written nor made.
    void launcherIndexReplacesPlantedName_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("version");
        // A version for each kind gives each row an index name that is not yet in the cache.
        int version = 20;
        for (const char *kind : PlantedLink::kinds)
            QTest::newRow(kind) << kind << QString::number(version++);
    }
    void launcherIndexReplacesPlantedName()
    {
        QFETCH(QString, kind);
        QFETCH(QString, version);
        publish(version, ContentFixture::md5(m_updater));
        const QString player = m_dir.filePath("player/" + version + ".txt");
        const QString saved = m_cache + "orvanlauncher_" + version + ".txt";
        // Planted before the dialog starts, so the name is already taken when the index is saved.
        QVERIFY(PlantedLink::plant(saved, player, kind));
        TestedUpdateDialog dialog(version);
        int result = -1;
        QCOMPARE(runDialog(dialog, &result), 1);
        QCOMPARE(result, int(QDialog::Accepted));
        // The updater has run: nothing of this run reaches the next test.
        QVERIFY(!waitForRecord().isEmpty());
        QVERIFY(PlantedLink::playerUntouched(player, kind));
        // The saved name must now hold the published index itself.
        QVERIFY(PlantedLink::holds(saved, OrvanTest::readFile(binaries("orvanlauncher_" + version + ".txt"))));
    }

    void checkedUpdater_data()
    {
        // The two rows fail at different moments: in the first the index never matches the
        // updater, in the second the file is changed after the download, while the prompt waits.
        QTest::addColumn<bool>("tamper");
        QTest::newRow("index checksum differs") << false;
        QTest::newRow("cached updater changed") << true;
    }
    // Only the updater that the index names is ever started.
    void checkedUpdater()
    {
        QFETCH(bool, tamper);
        const QString version = tamper ? "9" : "8";
        // Version 8 gets the checksum of other bytes, version 9 the right one, so only the later
        // change can stop version 9.
        publish(version, tamper ? ContentFixture::md5(m_updater) : ContentFixture::md5("another updater"));
        // Present in the cache, so the download takes it as it is.
        OrvanTest::writeFile(m_cache + "ResFiles/up/updater", m_updater);
        TestedUpdateDialog dialog(version);
        int result = -1;
        QTimer watch;
        connect(&watch, &QTimer::timeout, &dialog, [&] {
            QPushButton *ok = button(&dialog, "OK");
            // A visible OK button means that the download is done and the dialog waits for an
            // answer, which is the moment to change the file.
            if (ok && ok->isVisible()) {
                watch.stop();
                if (tamper)
                    OrvanTest::writeFile(m_cache + "ResFiles/up/updater", "#!/bin/sh\ntouch " + m_record.toUtf8());
                ok->click();
            }
        });
        watch.start(20);
        QCOMPARE(runDialog(dialog, &result), 0);
        QCOMPARE(result, int(QDialog::Rejected));
        // Gives an updater that was started by mistake time to write its record; a check made at
        // once could miss it.
        QTest::qWait(300);
        QVERIFY(!QFile::exists(m_record));
        const auto accepted = ContentFixture::takeEvents<orvan_launcher::LauncherUpdateAccepted>();
        QCOMPARE(accepted.size(), 1);
        // The click came before the countdown ran out, so the event counts as the user's choice.
        // It is sent even though the updater was not started.
        QVERIFY(!accepted.first().automatic());
        QVERIFY(!accepted.first().updater_started());
        // The file may be the changed one and must not be found in the cache by a later test.
        QFile::remove(m_cache + "ResFiles/up/updater");
    }

    void cancelDuringDownload()
    {
        publish("10", ContentFixture::md5(m_updater));
        // Otherwise the cached updater would be used as it is, and there would be less to download
        // and cancel.
        QFile::remove(m_cache + "ResFiles/up/updater");
        TestedUpdateDialog dialog("10");
        int result = -1;
        QTimer watch;
        connect(&watch, &QTimer::timeout, &dialog, [&] {
            if (statusText(&dialog).contains("Downloading new launcher binaries")) {
                watch.stop();
                saveScreenshot(&dialog, "downloading");
                button(&dialog, "Cancel")->click();
            }
        });
        // Polls every millisecond, because the download from the local server is short and Cancel
        // must fall within it.
        watch.start(1);
        QCOMPARE(runDialog(dialog, &result), 0);
        QCOMPARE(result, int(QDialog::Rejected));
        QVERIFY(dialog.isCancelled());
        QCOMPARE(ContentFixture::takeEvents<orvan_launcher::LauncherUpdateCancelled>().size(), 1);
        QTest::qWait(300);
        QVERIFY(!QFile::exists(m_record));
    }

    // As nobody the launcher's folder cannot be written: no countdown, and
    // the updater starts elevated, or fails when the prompt is refused.
    void elevatedStart_data()
    {
        QTest::addColumn<bool>("refuse");
        QTest::newRow("elevated") << false;
        QTest::newRow("refused") << true;
    }
    void elevatedStart()
    {
        QFETCH(bool, refuse);
        ORVAN_SKIP_WITHOUT_OTHER_USER();
        const QString version = refuse ? "12" : "11";
        publish(version, ContentFixture::md5(m_updater));

        // nobody reads the edition, the certificate and the harness, and
        // owns its own world and cache.
        for (QString dir = m_dir.path(); dir != "/"; dir = QFileInfo(dir).absolutePath())
            QVERIFY(QFile::setPermissions(dir, QFileInfo(dir).permissions() | QFileDevice::ReadOther
                                                       | QFileDevice::ExeOther));
        // Reading a file also needs the right to pass through every folder above it, so the inner
        // loop walks up to the root.
        for (const QString &file : { m_dir.filePath("gateway.pem"), qEnvironmentVariable("ORVAN_EDITION_CONFIG") }) {
            for (QString dir = QFileInfo(file).absolutePath(); dir != "/"; dir = QFileInfo(dir).absolutePath())
                QFile::setPermissions(dir, QFileInfo(dir).permissions() | QFileDevice::ExeOther);
            QVERIFY(QFile::setPermissions(file, QFileInfo(file).permissions() | QFileDevice::ReadOther));
        }
        // One folder for each version, so the second row does not find the downloads or the record
        // of the first.
        const QString world = m_dir.filePath("nobody-" + version);
        const QString cache = world + "/cache/";
        QVERIFY(QDir().mkpath(cache));
        const QProcessEnvironment environment = OrvanTest::isolatedEnvironment(world);
        // Comes after the cache folder and the environment have been made, so that everything in
        // them changes owner too.
        QCOMPARE(QProcess::execute("chown", { "-R", "nobody", world }), 0);
        const QString record = cache + "record.json";

        QProcessEnvironment env = environment;
        env.insert("HARNESS_CA", m_dir.filePath("gateway.pem"));
        env.insert("UPDATER_FIXTURE_RECORD", record);
        env.insert("QT_QPA_PLATFORM", "offscreen");
        // Set or removed explicitly, so a value from the surrounding environment cannot decide the
        // row.
        if (refuse)
            env.insert("ORVAN_ELEVATION", "refuse");
        else
            env.remove("ORVAN_ELEVATION");
        // Run from a folder of root's, which the user nobody can read but not write.
        OrvanTest::OtherUserFolder others;
        const QString harness = others.add(OrvanTest::binaryPath("tests/src/updateharness"));
        QVERIFY(!harness.isEmpty());
        QProcess run;
        run.setProcessEnvironment(env);
        // Both output streams are joined, so the texts are found whichever of them the harness
        // used.
        run.setProcessChannelMode(QProcess::MergedChannels);
        OrvanTest::OtherUserFolder::start(run, harness, { version, cache });
        QVERIFY(run.waitForFinished(90000));
        const QString output = QString::fromLocal8Bit(run.readAll());
        QVERIFY2(output.contains("Updater must run with elevated access"), qPrintable(output));
        QVERIFY2(output.contains("Press OK to apply the update or Cancel to stay on the current version."), qPrintable(output));
        QVERIFY(!output.contains("Update will be applied automatically"));
        if (refuse) {
            QVERIFY2(output.contains("Failed running updater.exe - 1223"), qPrintable(output));
            // The same pair that runDialog() gives: 0 for a rejected dialog and 0 from the
            // application's loop. An accepted one gives 1 and 1.
            QVERIFY(output.contains("result 0 loop 0"));
            QTest::qWait(300);
            QVERIFY(!QFile::exists(record));
            return;
        }
        QVERIFY2(output.contains("result 1 loop 1"), qPrintable(output));
        QVERIFY(QTest::qWaitFor([&] { return QFile::exists(record); }, 10000));
        const QJsonObject started = QJsonDocument::fromJson(OrvanTest::readFile(record)).object();
        QCOMPARE(started.value("elevated").toString(), QString("1"));
        // The cache was handed to nobody above, so its owner is the user id the updater must
        // report.
        QCOMPARE(started.value("uid").toInt(), int(QFileInfo(cache).ownerId()));
        // The harness's own path is not the launcher's and is forwarded.
        QCOMPARE(started.value("arguments").toVariant().toStringList(),
                 QStringList({ cache + "/ResFiles", cache + "/orvanlauncher_" + version + ".txt",
                               QFileInfo(harness).absolutePath(), harness, version, cache }));
    }

    void failures_data()
    {
        // All rows expect the same code 2, whether the index is absent, as for "404", or the
        // version holds path parts.
        QTest::addColumn<QString>("version");
        QTest::addColumn<unsigned>("code");
        QTest::newRow("no index") << "404" << 2u;
        QTest::newRow("path in version") << "../../x" << 2u;
        QTest::newRow("dots") << "1..2" << 2u;
    }
    void failures()
    {
        QFETCH(QString, version);
        QFETCH(unsigned, code);
        TestedUpdateDialog dialog(version);
        expectFailure(dialog, code);
    }

    void invalidIndices_data()
    {
        QTest::addColumn<QByteArray>("line");
        // A line ending in a comma is completed in the test; the last one is left short on
        // purpose.
        QTest::newRow("cache path leaves the cache") << QByteArray("app:/esc.txt,../../esc.txt,");
        QTest::newRow("name leaves the folder") << QByteArray("app:/../esc.txt,ab/esc,");
        QTest::newRow("line that does not parse") << QByteArray("app:/esc.txt,ab/esc");
    }
    // A launcher index is checked as a game index is: one that names paths
    // outside the cache or does not parse is refused before anything is
    // fetched or saved, and the log says so.
    void invalidIndices()
    {
        QFETCH(QByteArray, line);
        // The rows can share one version, because a refused index is not kept in the cache.
        const QString version = QStringLiteral("88");
        const QByteArray body = "escaped";
        QByteArray text = line;
        // Two commas mean that checksum and sizes are still to come: "escaped" has 7 bytes, hence
        // ",7,7,0". The row with one comma stays at two fields and cannot be parsed.
        if (text.count(',') == 2)
            text += ContentFixture::md5(body).toLatin1() + ",7,7,0";
        OrvanTest::writeFile(binaries("orvanlauncher_" + version + ".txt"), text + "\n");
        OrvanTest::writeFile(binaries("esc.txt"), body);
        OrvanTest::writeFile(m_dir.filePath("root/orvan/esc.txt"), body);
        LogCapture log;
        TestedUpdateDialog dialog(version);
        expectFailure(dialog, 2);
        QCOMPARE(ContentFixture::reports(log, QStringLiteral("InvalidIndex")), 1);
        QCOMPARE(log.countOfType(QtWarningMsg, QStringLiteral("Invalid launcher index for version")), 1);
        // The refusal must come from checking the index, not from an attempt to write outside that
        // happened to fail.
        QCOMPARE(ContentFixture::reports(log, QStringLiteral("TempFileOpenFailed")), 0);
        QVERIFY(!QFile::exists(m_cache + "orvanlauncher_" + version + ".txt"));
        // This is where "../../esc.txt" would land, counted from ResFiles in the cache: two
        // folders up is the test's own folder.
        QVERIFY(!QFile::exists(m_dir.filePath("esc.txt")));
        QVERIFY(!QFile::exists(m_cache + "esc.txt"));
        QVERIFY(!QFile::exists(m_cache + "ResFiles/ab/esc"));
    }

    void versionsAccepted_data()
    {
        QTest::addColumn<QString>("version");
        QTest::addColumn<bool>("valid");
        QTest::newRow("digits") << "1234567" << true;
        QTest::newRow("dotted") << "1.2.3-beta_4" << true;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("slash") << "1/2" << false;
        QTest::newRow("query") << "1?x=2" << false;
        QTest::newRow("blank") << "1 2" << false;
    }
    void versionsAccepted()
    {
        QFETCH(QString, version);
        QFETCH(bool, valid);
        // A static check of the text alone, with no dialog or server. Letters, digits, dots,
        // hyphens and underscores pass; an empty text, a slash, a question mark or a blank does
        // not.
        QCOMPARE(UpdateDialog::isValidVersion(version), valid);
    }
};

ORVAN_TEST_GUI_MAIN(TestUpdateDialog)
#include "tst_updatedialog.moc"
