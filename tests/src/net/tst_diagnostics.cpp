/*
 * Calls the Diagnostics functions with their surroundings replaced and checks return values,
 * boxes, log lines and side effects. The answerer set in initTestCase() stores each box in m_boxes
 * and replies with m_answer; the repair program, run as a child process, appends its arguments to
 * the file m_record, which recordedRuns() reads back. init() empties these records and resets the
 * elevation variable, cache folder and event queue, so a test counts only what it caused itself.
 */
#include "common/orvantest.h"
#include "core/launchermessagebox.h"
#include "core/settings.h"
#include "net/diagnostics.h"

#include "src/contentfixture.h"
#include "src/logcapture.h"

#include "orvan_launcher/launcher.pb.h"

#include <QCoreApplication>

using CertificateEvent = orvan_launcher::CertificateErrorOccurred;

// Failed-write diagnosis, the permission repair through the fixture repair
// program and the certificate decision. Boxes are answered by the test.
class TestDiagnostics : public QObject
{
    Q_OBJECT

    QList<LauncherMessageBox::Request> m_boxes;
    // init() does not reset this, so a test that expects a box sets it before the call.
    QMessageBox::StandardButton m_answer = QMessageBox::Ignore;
    QString m_record;

    QStringList recordedRuns() const
    {
        // One block of lines per run, ended by an empty line.
        const QString text = QString::fromUtf8(OrvanTest::readFile(m_record));
        if (text == QLatin1String("<missing>"))
            return {};
        // One run with the folder /c/ leaves "/c/" and two newlines, which gives one entry. A
        // second argument would add a line inside that entry, so a comparison with a single string
        // also proves that there was just one argument.
        QStringList runs = text.split(QStringLiteral("\n\n"), Qt::SkipEmptyParts);
        return runs;
    }

    QString program() const { return QCoreApplication::applicationDirPath() + "/fixpermissions.exe"; }

private slots:
    void initTestCase()
    {
        // The web host carries a port that hostsToCheck() has to drop, and the suffix makes
        // localhost a host for which certificateError() expects a box.
        ContentFixture::useLoopbackEdition({ { "launcherWebHost", "api.launcher.test:8443" },
                                             { "trustedDomainSuffixes", QJsonArray{ "localhost" } } });
        m_record = QDir::temp().filePath("fixpermissions.txt");
        // The repair program inherits this variable and finds the record file through it; without
        // it the program exits with 1 and records nothing.
        qputenv("FIXPERMISSIONS_RECORD", QFile::encodeName(m_record));
        LauncherMessageBox::setAnswerer([this](const LauncherMessageBox::Request &request) {
            m_boxes << request;
            return m_answer;
        });
    }

    void cleanupTestCase() { LauncherMessageBox::setAnswerer({}); }

    void init()
    {
        m_boxes.clear();
        // The repair program appends, so an old file would add its runs to the next count.
        QFile::remove(m_record);
        // declinedElevation() sets this; left in place, it would make later repairs fail.
        qunsetenv("ORVAN_ELEVATION");
        Settings::instance()->setSharedCacheFolder(QDir::temp().filePath("cache") + "/");
        EventLogger::instance()->takeQueuedEvents();
    }

    void diskWrite_data()
    {
        QTest::addColumn<qint64>("available");
        QTest::addColumn<int>("answer");
        QTest::addColumn<bool>("lowSpace");
        QTest::addColumn<bool>("retry");
        QTest::addColumn<bool>("repaired");
        // 1 GiB is 1073741824 bytes: one byte less counts as low, the exact value does not, and -1
        // for unknown space counts as low too. The last three columns are the expected low-space
        // warning, return value and repair run.
        QTest::newRow("one byte below 1 GiB, ignored") << qint64(1073741823) << int(QMessageBox::Ignore) << true << false
                                                     << false;
        QTest::newRow("exactly 1 GiB, retried") << qint64(1073741824) << int(QMessageBox::Retry) << false << true << false;
        QTest::newRow("unknown space, repair") << qint64(-1) << int(QMessageBox::Yes) << true << true << true;
        QTest::newRow("closed box") << qint64(5000000000) << int(QMessageBox::NoButton) << false << false << false;
    }

    void diskWrite()
    {
        QFETCH(qint64, available);
        QFETCH(int, answer);
        QFETCH(bool, lowSpace);
        QFETCH(bool, retry);
        QFETCH(bool, repaired);
        Diagnostics::setVolumeProbe([available](const QString &) { return Diagnostics::VolumeSpace{ "vol", available }; });
        m_answer = QMessageBox::StandardButton(answer);
        LogCapture log;

        QCOMPARE(Diagnostics::diagnoseDiskWriteProblems(), retry);
        Diagnostics::setVolumeProbe({});

        QCOMPARE(m_boxes.size(), 1);
        const LauncherMessageBox::Request box = m_boxes.first();
        QCOMPARE(box.icon, QMessageBox::Warning);
        QCOMPARE(box.title, QStringLiteral("Could not write file"));
        QCOMPARE(box.buttons, QMessageBox::Yes | QMessageBox::Retry | QMessageBox::Ignore);
        QVERIFY(box.text.startsWith("There was an error writing a file to disk (see log for details)."));
        QVERIFY(box.text.contains(Settings::instance()->sharedCacheFolder()));
        // Compared with the flag rather than only searched for, so that a warning shown with
        // enough space fails as well.
        QCOMPARE(box.text.contains("\n\nDisk space is low on vol - only "), lowSpace);
        QCOMPARE(log.contains("diagnoseDiskWriteProblems disk space is low"), lowSpace);
        QCOMPARE(recordedRuns().size(), repaired ? 1 : 0);
    }

    // The folder reaches the program as one argument, whatever it holds,
    // without the trailing backslash that would escape a closing quote.
    void repairArgument_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("argument");
        const QString plain = QDir::temp().filePath("cache") + "/";
        QTest::newRow("plain") << plain << plain;
        // A shell would split such a text at the semicolon; it has to arrive unchanged.
        QTest::newRow("spaces and quotes") << "/tmp/my \"cache\"; touch x/" << "/tmp/my \"cache\"; touch x/";
        QTest::newRow("trailing backslash") << "D:\\Games\\Cache\\" << "D:\\Games\\Cache";
    }

    void repairArgument()
    {
        QFETCH(QString, folder);
        QFETCH(QString, argument);
        Settings::instance()->setSharedCacheFolder(folder);
        LogCapture log;
        QVERIFY(Diagnostics::fixPermissionsOfCacheFolder());
        QCOMPARE(recordedRuns(), QStringList{ argument });
        QVERIFY(log.contains("Running \"" + QDir::toNativeSeparators(program()) + "\" as administrator"));
    }

    void repairSetsExecutableBit()
    {
        // Takes the execute permission away; the repair can then run only if the tested call puts
        // it back.
        QVERIFY(QFile::setPermissions(program(), QFile::ReadOwner | QFile::WriteOwner));
        QVERIFY(Diagnostics::fixPermissionsOfCacheFolder());
        QCOMPARE(recordedRuns().size(), 1);
        QVERIFY(QFileInfo(program()).isExecutable());
    }

    void declinedElevation()
    {
        qputenv("ORVAN_ELEVATION", "refuse");
        QVERIFY(!Diagnostics::fixPermissionsOfCacheFolder());
        m_answer = QMessageBox::Yes;
        // True means that the write is to be tried again: answering Yes gives it even though the
        // elevation was refused and no repair ran.
        QVERIFY(Diagnostics::diagnoseDiskWriteProblems());
        QVERIFY(recordedRuns().isEmpty());
    }

    void virtualStore_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<bool>("localAppData");
        QTest::addColumn<bool>("removed");
        // In these rows the removal needs both a folder below C:/ProgramData/Telvar, in whatever
        // letter case, and LOCALAPPDATA; the repair itself is expected in each row.
        QTest::newRow("ProgramData") << "C:/ProgramData/Telvar/Cache/" << true << true;
        QTest::newRow("any letter case") << "c:/PROGRAMDATA/telvar/" << true << true;
        QTest::newRow("elsewhere") << "D:/ProgramData/Telvar/" << true << false;
        QTest::newRow("no LOCALAPPDATA") << "C:/ProgramData/Telvar/" << false << false;
    }

    void virtualStore()
    {
        QFETCH(QString, folder);
        QFETCH(bool, localAppData);
        QFETCH(bool, removed);
        const QString local = QDir::temp().filePath("local");
        const QString store = local + "/VirtualStore/ProgramData/Telvar";
        OrvanTest::writeFile(store + "/Cache/file", "x");
        const QByteArray saved = qgetenv("LOCALAPPDATA");
        if (localAppData)
            qputenv("LOCALAPPDATA", QFile::encodeName(local));
        else
            qunsetenv("LOCALAPPDATA");
        Settings::instance()->setSharedCacheFolder(folder);
        LogCapture log;
        QVERIFY(Diagnostics::fixPermissionsOfCacheFolder());
        // Put back before the comparisons that follow, since a failed one returns from the
        // function.
        qputenv("LOCALAPPDATA", saved);
        // The test file lies in Cache, but the whole Telvar folder above it is expected to go.
        QCOMPARE(!QFileInfo::exists(store), removed);
        QCOMPARE(log.contains("Deleting ProgramData/Telvar from VirtualStore"), removed);
        QCOMPARE(recordedRuns().size(), 1);
        QDir(local).removeRecursively();
    }

    void hostsToCheck() { QCOMPARE(Diagnostics::hostsToCheck(), QStringList{ "api.launcher.test" }); }

    void certificateError_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("prompted");
        // Names that resolve without leaving the machine.
        QTest::newRow("trusted domain") << "https://localhost/x" << true;
        QTest::newRow("other host") << "https://127.0.0.1:4443/file" << false;
    }

    void certificateError()
    {
        QFETCH(QString, url);
        QFETCH(bool, prompted);
        m_answer = QMessageBox::Cancel;
        // False because the error was not ignored, with or without a box; the code 11 only has to
        // reappear in the event.
        QVERIFY(!Diagnostics::handleCertificateError(11, "The certificate is self-signed, and untrusted", url));
        QCOMPARE(m_boxes.size(), prompted ? 1 : 0);
        if (prompted) {
            QCOMPARE(m_boxes.first().title, QStringLiteral("Certificate error"));
            QCOMPARE(m_boxes.first().text, "A certificate error has occurred:\n\nThe certificate is self-signed, and "
                                           "untrusted\n\n" + url + "\n");
            QCOMPARE(m_boxes.first().buttons, QMessageBox::StandardButtons(QMessageBox::Cancel));
        }
        const QList<CertificateEvent> events = ContentFixture::takeEvents<CertificateEvent>();
        QCOMPARE(events.size(), 1);
        QCOMPARE(QString::fromStdString(events.first().url()), url);
        QCOMPARE(events.first().error_code(), 11);
        QCOMPARE(events.first().user_prompted(), prompted);
        QVERIFY(!events.first().user_ignored());
        if (!prompted)
            QCOMPARE(events.first().host_ip().v4(), 0x7f000001u);
    }
};

ORVAN_TEST_MAIN(TestDiagnostics)
#include "tst_diagnostics.moc"
