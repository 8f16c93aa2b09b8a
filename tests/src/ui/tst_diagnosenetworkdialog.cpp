/*
 * Runs the network diagnostics dialog against three loopback names and compares the text it prints
 * with what was really started. The ping and traceroute programs come from a test folder put first
 * in PATH, and they note each start in a record file that recordedRuns reads back. Downloads are
 * replaced by overriding the dialog's factory method, and the TLS check talks to a local peer. The
 * run methods return only when their diagnostics have ended, so a test can read the output right
 * after the call. The environment, the text codec and the edition are shared by the whole process,
 * so a test that changes one for a run puts it back before its checks.
 */
#include "common/orvantest.h"
#include "common/screenshot.h"
#include "core/editionconfig.h"
#include "core/formatting.h"
#include "core/task.h"
#include "telemetry/logging.h"
#include "ui/diagnosenetworkdialog.h"

#include "src/contentfixture.h"
#include "src/logcapture.h"
#include "src/testcertificate.h"

#include <QApplication>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextCodec>
#include <QTimer>

#include <cerrno>
#include <csignal>

namespace {

void saveScreenshot(QWidget *widget, const QString &name)
{
    OrvanTest::saveScreenshot(widget, OrvanTest::binaryPath(QStringLiteral("test-artefacts/src_diagnosenetworkdialog")), name);
}

// The edition's hosts: the web host, the version files and the content
// host, all on loopback, and sslPort for the TLS check.
void useEdition(quint16 sslPort)
{
    // The three hosts are different spellings of loopback, so the dialog treats them as separate
    // hosts. Ports and brackets are not part of the name: \"[::1]:1\" is expected back as \"::1\"
    // from hosts().
    const QString edition = QDir::temp().filePath(QStringLiteral("network-edition.json"));
    OrvanTest::writeFile(
            edition, QJsonDocument(QJsonObject{
                                           { "exceptionReportDsn",
                                             QStringLiteral("https://0123456789abcdef0123456789abcdef@127.0.0.1:1/1") },
                                           { "telemetryGatewayHost", QStringLiteral("127.0.0.1:1") },
                                           { "launcherWebHost", QStringLiteral("127.0.0.1:1") },
                                           { "versionFilesBaseUrl", QStringLiteral("http://localhost:1/versions/") },
                                           { "contentHost", QStringLiteral("[::1]:1") },
                                           { "sslDiagnosticsPort", int(sslPort) },
                                   })
                             .toJson());
    // The variable has to be set before the reload, which makes the configuration take effect for
    // dialogs opened later.
    qputenv("ORVAN_EDITION_CONFIG", QFile::encodeName(edition));
    EditionConfig::reload();
}

// A download that reports progress and ends after delayMs, failing when
// asked to.
class FakeDownload : public Task
{
    Q_OBJECT
public:
    FakeDownload(int delayMs, bool fail)
        : m_delayMs(delayMs)
        , m_fail(fail)
    {
    }
public slots:
    // Progress is emitted inside this call but finished comes later from a timer, so a listener
    // must be connected to the progress signal before go() is called.
    void go() override
    {
        // 0.375 is 37.5 percent; downloadTest expects it as \"37%\", so the dialog has to cut off
        // the fraction and not round up.
        emit progressUpdate(0.375f, QString());
        // Passing this as the context drops the pending call if the download is destroyed before
        // the delay is over.
        QTimer::singleShot(m_delayMs, this, [this] {
            // The code is stored before the signal, so a slot that reads it on finished sees the
            // result.
            m_errorCode = m_fail ? 1 : 0;
            emit finished(this);
        });
    }
    void cancel() override {}
    void pause() override {}
    void resume() override {}
signals:
    void progressUpdate(float percentage, QString msg);

private:
    int m_delayMs;
    bool m_fail;
};

// The dialog with downloads made by the test.
class DownloadDialog : public DiagnoseNetworkDialog
{
public:
    // The requested addresses in the order the dialog asked for them.
    QStringList urls;
    int largeDelayMs = 10;
    bool largeFails = false;

protected:
    Task *createDownloader(const QUrl &url) override
    {
        // Only the large file, told by the end of its path, takes the configured delay and
        // failure. The small one ends after 10 ms without an error, so the dialog gets on to the
        // large one in each data row.
        urls.append(url.toString());
        const bool large = url.path().endsWith("intro.webm");
        return new FakeDownload(large ? largeDelayMs : 10, large && largeFails);
    }
};

QString outputOf(QDialog &dialog)
{
    return dialog.findChild<QPlainTextEdit *>()->toPlainText();
}

// Finds a button by the text it shows now. The dialog's closing button reads Close when idle and
// Cancel during a run, so looking for the wrong one gives null, and tests use that to tell the two
// states apart.
QPushButton *button(QDialog &dialog, const QString &text)
{
    for (QPushButton *candidate : dialog.findChildren<QPushButton *>())
        if (candidate->text() == text)
            return candidate;
    return nullptr;
}

} // namespace

class TestDiagnoseNetworkDialog : public QObject
{
    Q_OBJECT

    QString m_record;
    // In the order the dialog is expected to work through them; the tests rely on this order as
    // well as on the names.
    const QStringList m_hosts{ "127.0.0.1", "localhost", "::1" };

    // One entry for each program start. The file does not exist until the first start, and
    // readFile reports that as \"<missing>\", which becomes an empty list here so that callers can
    // poll early.
    QStringList recordedRuns() const
    {
        const QByteArray data = OrvanTest::readFile(m_record);
        return data == "<missing>" ? QStringList() : QString::fromLocal8Bit(data).split('\n', Qt::SkipEmptyParts);
    }

private slots:
    void initTestCase()
    {
        useEdition(443);
        ContentFixture::loadServers(QDir::temp().filePath("cache/"));
        EventLogger::instance();
        const QString tools = OrvanTest::binaryPath("tests/src/nettools");
        // If either program were missing, the search through PATH would go on to the system's own
        // tool, which records nothing.
        QVERIFY(QFileInfo(tools + "/ping").isExecutable());
        QVERIFY(QFileInfo(tools + "/traceroute").isExecutable());
        qputenv("PATH", QFile::encodeName(tools) + ":" + qgetenv("PATH"));
        m_record = QDir::temp().filePath("net-record.txt");
        qputenv("ORVAN_NET_RECORD", QFile::encodeName(m_record));
    }

    void init()
    {
        // Clears what the previous test left, even if it stopped at a failed check, so run counts
        // start at zero.
        QFile::remove(m_record);
        qunsetenv("ORVAN_NET_SLEEP");
        qunsetenv("ORVAN_NET_OUTPUT");
    }

    void layoutAndHosts()
    {
        // Created before the dialog so that the message logged on opening is captured.
        LogCapture log;
        DiagnoseNetworkDialog dialog;
        QVERIFY(log.contains("DiagnoseNetworkDialog dialog opened"));
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Network diagnostics - Orvan Launcher"));
        QVERIFY(!(dialog.windowFlags() & Qt::WindowContextHelpButtonHint));
        QCOMPARE(dialog.minimumWidth(), 600);
        QStringList texts;
        for (QPushButton *b : dialog.findChildren<QPushButton *>())
            texts.append(b->text());
        QCOMPARE(texts, QStringList({ "Basic", "Traceroute", "Download test", "SSL", "Close" }));
        QVERIFY(dialog.findChild<QPlainTextEdit *>()->isReadOnly());
        // The web host, the version files host (also every server's build
        // information) and the content host, each once.
        QCOMPARE(dialog.hosts(), m_hosts);
        dialog.show();
        saveScreenshot(&dialog, "idle");
        button(dialog, "Close")->click();
        QVERIFY(!dialog.isVisible());
        QVERIFY(log.contains("DiagnoseNetworkDialog dialog closed"));
    }

    // Look-ups first, then one ping per host, each announced before its
    // output; the output is decoded with the locale's codec.
    void basic()
    {
        QTextCodec *previous = QTextCodec::codecForLocale();
        // In ISO-8859-1 the bytes E9 and F4 are é and ô, while in UTF-8 they would be malformed
        // here. The expected text below therefore appears only if the dialog uses the locale's
        // codec.
        QTextCodec::setCodecForLocale(QTextCodec::codecForName("ISO-8859-1"));
        // Passed as hex so that the variable holds plain ASCII. The letters after the two escapes,
        // p and t, are not hex digits, which is what ends each escape; other wording could need a
        // split literal.
        qputenv("ORVAN_NET_OUTPUT", QByteArray("r\xe9ponse de l'h\xf4te\n").toHex());
        DiagnoseNetworkDialog dialog;
        dialog.show();
        dialog.runBasicDiagnostics();
        // Restored before the first check, since a failing check returns at once and would leave
        // the codec changed for later tests.
        QTextCodec::setCodecForLocale(previous);
        saveScreenshot(&dialog, "basic");

        const QString text = outputOf(dialog);
        QVERIFY2(text.startsWith("Starting basic diagnostics\n\nLooking up hosts:\n127.0.0.1\nlocalhost\n::1\n\n"),
                 qPrintable(text));
        const int lookupsDone = text.indexOf("Host lookups done");
        QVERIFY(lookupsDone > 0);
        for (const QString &host : m_hosts) {
            // Answers may arrive in any order, so each one only has to lie before the closing line
            // of the look-ups.
            const int answer = text.indexOf("Host lookup for " + host + " returned:");
            QVERIFY2(answer > 0 && answer < lookupsDone, qPrintable(host + " in " + text));
        }
        QVERIFY(text.contains("Host lookup for ::1 returned:\n::1\n\n"));
        int position = lookupsDone;
        for (const QString &host : m_hosts) {
            const QString run = "Starting ping for " + host + "\n" + QString::fromUtf8("réponse de l'hôte\nping done\n");
            const int found = text.indexOf(run, position);
            // Each search starts at the previous match and must land beyond it, which proves that
            // the pings ran in host order and after the look-ups.
            QVERIFY2(found > position, qPrintable(host + " in " + text));
            position = found;
        }
        QVERIFY(text.endsWith("Basic diagnostics finished\n"));
        QCOMPARE(recordedRuns().size(), 3);
        for (int i = 0; i < 3; ++i)
            QVERIFY(recordedRuns().at(i).startsWith("ping -c 4 " + m_hosts.at(i) + " pid="));
        QVERIFY(!dialog.isRunning());
        QVERIFY(button(dialog, "Basic")->isEnabled());
        QVERIFY(button(dialog, "Close"));
    }

    void failedLookupIsReported()
    {
        DiagnoseNetworkDialog dialog;
        QHostInfo answer;
        answer.setHostName("nohost.invalid");
        answer.setError(QHostInfo::HostNotFound);
        answer.setErrorString("Host not found");
        // Hands a prepared answer to the slot by name, so the failure text is checked without
        // depending on a real resolver. The call returns false if no such slot exists.
        QVERIFY(QMetaObject::invokeMethod(&dialog, "lookedUp", Q_ARG(QHostInfo, answer)));
        QCOMPARE(outputOf(dialog), QStringLiteral("Host lookup for nohost.invalid failed: Host not found"));
    }

    // Cancel during the first ping kills it; no other ping starts.
    void cancelDuringFirstPing()
    {
        // Keeps the first ping running long enough for the cancel click to find it alive.
        qputenv("ORVAN_NET_SLEEP", "60000");
        DiagnoseNetworkDialog dialog;
        dialog.show();
        bool checkButtonsDisabled = false;
        QTimer poll;
        // runBasicDiagnostics blocks until the run is over, so the click has to come from a timer
        // served by the event loop inside it. Waiting for the first record makes sure a ping has
        // started and the look-ups are behind.
        connect(&poll, &QTimer::timeout, this, [&] {
            if (recordedRuns().isEmpty())
                return;
            poll.stop();
            // Kept in a variable and checked after the run, because a failed QVERIFY in here would
            // leave only the lambda.
            checkButtonsDisabled = !button(dialog, "Basic")->isEnabled() && !button(dialog, "SSL")->isEnabled();
            QPushButton *cancel = button(dialog, "Cancel");
            if (cancel)
                cancel->click();
        });
        poll.start(20);
        dialog.runBasicDiagnostics();

        QVERIFY(checkButtonsDisabled);
        const QStringList runs = recordedRuns();
        QCOMPARE(runs.size(), 1);
        // Takes what follows the marker: a line ending in \"pid=1234\" gives 1234, and a line
        // without it gives 0.
        const qint64 pid = runs.first().section("pid=", 1).toLongLong();
        // Needed before kill, where a pid of 0 would mean the test's own process group.
        QVERIFY(pid > 0);
        // Signal 0 delivers nothing and only tests for existence. ESRCH means the process is gone
        // and has been reaped, since a zombie would still be found.
        QCOMPARE(::kill(pid_t(pid), 0), -1);
        QCOMPARE(errno, ESRCH);
        const QString text = outputOf(dialog);
        QVERIFY(text.contains("Starting ping for 127.0.0.1"));
        QVERIFY(text.contains("Operation cancelled"));
        QVERIFY(!text.contains("ping done"));
        QVERIFY(!text.contains("Basic diagnostics finished"));
        QVERIFY(button(dialog, "Close") && button(dialog, "Basic")->isEnabled());
        QVERIFY(dialog.isVisible());
    }

    void traceroute()
    {
        DiagnoseNetworkDialog dialog;
        dialog.runTracerouteDiagnostics();
        const QString text = outputOf(dialog);
        QVERIFY(text.startsWith("Starting traceroute diagnostics - this may take several minutes\n"));
        // The dialog announces \"tracert\" although the program recorded below is traceroute, so
        // the two texts differ on purpose in these checks.
        for (const QString &host : m_hosts)
            QVERIFY(text.contains("Starting tracert for " + host + "\ntraceroute done\n"));
        QVERIFY(text.endsWith("Traceroute diagnostics finished\n"));
        const QStringList runs = recordedRuns();
        QCOMPARE(runs.size(), 3);
        QVERIFY(runs.at(2).startsWith("traceroute ::1 pid="));
    }

    // A program that cannot be started leaves only its starting line.
    void missingProgram()
    {
        const QByteArray path = qgetenv("PATH");
        // This folder is not created, so no program can be found. The old value comes back right
        // after the run, before a check can return early.
        qputenv("PATH", QFile::encodeName(QDir::temp().filePath("empty-path")));
        DiagnoseNetworkDialog dialog;
        dialog.runTracerouteDiagnostics();
        qputenv("PATH", path);
        const QString text = outputOf(dialog);
        // The blank line between the two starting lines is where a started program's output would
        // have been.
        QVERIFY(text.contains("Starting tracert for localhost\n\nStarting tracert for ::1\n"));
        QVERIFY(text.endsWith("Traceroute diagnostics finished\n"));
    }

    // The port is the edition's; a host that refuses is reported and the
    // next one is tried.
    void ssl()
    {
        const QString folder = QDir::temp().filePath("tls");
        QDir().mkpath(folder);
        QVERIFY(makeTrustedCertificate(folder));
        TlsPeer peer(QSslCertificate(OrvanTest::readFile(folder + "/gateway.pem")),
                     QSslKey(OrvanTest::readFile(folder + "/gateway.key"), QSsl::Rsa));
        QVERIFY(peer.listen(QHostAddress::LocalHost));
        useEdition(peer.serverPort());
        const QString port = QString::number(peer.serverPort());
        DiagnoseNetworkDialog dialog;
        dialog.runSslDiagnostics();
        useEdition(443);

        const QString text = outputOf(dialog);
        const int first = text.indexOf("Opening encrypted connection to 127.0.0.1:" + port);
        const int last = text.indexOf("Opening encrypted connection to ::1:" + port);
        QVERIFY2(first > 0 && last > first, qPrintable(text));
        // The slice runs up to the ::1 attempt and so also holds the localhost one; the CommonName
        // check ties the certificate to 127.0.0.1.
        QVERIFY(text.mid(first, last - first).contains("=== Peer Certificate ==="));
        QVERIFY(text.mid(first, last - first).contains("CommonName:             127.0.0.1"));
        QVERIFY(text.mid(last).contains("Error:"));
        QVERIFY(text.endsWith("SSL diagnostics finished\n"));
    }

    void downloadTest_data()
    {
        QTest::addColumn<int>("largeDelayMs");
        QTest::addColumn<bool>("largeFails");
        QTest::newRow("both arrive") << 10 << false;
        QTest::newRow("large fails") << 10 << true;
        // The test expects a progress line only for delays above 3000 ms; 3300 passes that limit
        // and the other rows, at 10 ms, stay far below it.
        QTest::newRow("slow large shows progress") << 3300 << false;
    }
    void downloadTest()
    {
        QFETCH(int, largeDelayMs);
        QFETCH(bool, largeFails);
        DownloadDialog dialog;
        dialog.largeDelayMs = largeDelayMs;
        dialog.largeFails = largeFails;
        dialog.runDownloadTest();
        // The address keeps the brackets and the port of the content host, unlike the names used
        // for look-ups and pings.
        const QString base = "https://[::1]:1/orvan/binaries/";
        QCOMPARE(dialog.urls, QStringList({ base + "Sunfall_2560x1440.jpg", base + "intro.webm" }));

        const QString text = outputOf(dialog);
        // Accepts whole, decimal and exponent forms such as \"1.2e-05\", since the measured time
        // can be very small or the rate very large.
        const QString number = "[0-9]+(\\.[0-9]+)?(e[-+]?[0-9]+)?";
        // Only the size is matched exactly, as time and rate vary from run to run. The fixed part
        // is escaped so that a dot in the formatted size does not act as a wildcard.
        const auto done = [&](qint64 size) {
            return QRegularExpression(QRegularExpression::escape(formatSize(size) + " downloaded in ") + number
                                      + " seconds \\(" + number + " [KMG]?B/s\\)\n");
        };
        const QString small = "Starting download test\n\nDownloading small file\n\n" + base
                + "Sunfall_2560x1440.jpg\n\n";
        QVERIFY2(text.startsWith(small), qPrintable(text));
        // FakeDownload transfers nothing and reports no size, so 529375 and the larger figure
        // below have to come from the dialog itself.
        QVERIFY(done(529375).match(text).hasMatch());
        QVERIFY(text.contains("Downloading large file\n\n" + base + "intro.webm\n\n"));
        // A failed large download prints \"Failed\" in place of its size line, so the next two
        // checks are opposites.
        QCOMPARE(done(51542599).match(text).hasMatch(), !largeFails);
        QCOMPARE(text.endsWith("Failed\n"), largeFails);
        QCOMPARE(text.contains("\n37%\n"), largeDelayMs > 3000);
        QVERIFY(!text.contains("finished"));
    }
};

ORVAN_TEST_GUI_MAIN(TestDiagnoseNetworkDialog)
#include "tst_diagnosenetworkdialog.moc"
