/*
 * Runs the repository check as a job against a local content server and compares the error code
 * and text it ends with. The test files are written once, before the server starts, and the server
 * and one core are shared by nearly all tests. Tests send their job through run(), except the
 * cancel test, which has to act while the request is still open. Login dialogs are answered by a
 * hook instead of a user, and that hook is removed after every test.
 */
#include "repositoryfixture.h"

#include "common/deepxml.h"
#include "core/packagemanagercore.h"
#include "core/testrepository.h"
#include "metadata/authenticationdialogs.h"
#include "foundation/settings.h"

#include <QApplication>
#include <QLineEdit>
#include <QRegularExpression>
#include <QSignalSpy>

using namespace Korvex;

class tst_TestRepository : public QObject
{
    Q_OBJECT

    QTemporaryDir m_root;
    // Declared after m_root and so destroyed before it: the server goes away while the directory
    // it serves still exists.
    ContentServer m_server;
    PackageManagerCore m_core;

    // Runs the test to its end; the number of finished signals is returned.
    int run(TestRepository &test)
    {
        // The spy is connected before start(), so a job that finishes inside start() is counted
        // too.
        QSignalSpy finished(&test, &Job::finished);
        test.start();
        test.waitForFinished();
        QTest::qWait(50); // a second finished would arrive now
        return finished.count();
    }

private slots:
    void initTestCase()
    {
        OrvanTest::writeFile(m_root.filePath("good/Updates.xml"), "<Updates/>");
        OrvanTest::writeFile(m_root.filePath("bad/Updates.xml"), "<Updates><x>");
        OrvanTest::writeFile(m_root.filePath("locked/Updates.xml"), "<Updates/>");
        // The nesting sits inside a Name element, below an otherwise ordinary Updates root.
        OrvanTest::writeFile(m_root.filePath("deep/Updates.xml"),
                             OrvanTest::nestedXml("<Updates><PackageUpdate><Name>", "x", 100000,
                                                  "</Name></PackageUpdate></Updates>"));
        // Here the root's own name is repeated, so a check of the root element alone would let the
        // file through.
        OrvanTest::writeFile(m_root.filePath("roots/Updates.xml"),
                             OrvanTest::nestedXml({}, "Updates", 300000));
        // If this fails, Qt Test runs none of the test functions. The user and password are the
        // ones serverCredentials() types into the dialog.
        QVERIFY(m_server.start(m_root.path(), { QStringLiteral("--auth"), QStringLiteral("user:secret") }));
    }

    // Runs after each test and each data row. The hooks capture local variables by reference, so
    // one left installed would write to variables that are gone.
    void cleanup()
    {
        setCredentialsDialogHook(nullptr);
    }

    void outcome_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("error");
        // Only the start of the expected message, since what follows can depend on the parser or
        // the system. An empty text stands for success.
        QTest::addColumn<QString>("text");
        QTest::newRow("well-formed") << "/good" << 0 << QString();
        QTest::newRow("not well-formed") << "/bad" << int(UpdatesXmlError) << "Cannot parse Updates.xml: ";
        // No folder of this name is written, so the server has no Updates.xml to give; the job
        // must report that as a parse error, not as a failed download.
        QTest::newRow("error page") << "/none" << int(UpdatesXmlError) << "Cannot parse Updates.xml: ";
        const QString tooDeep = QStringLiteral("Cannot parse Updates.xml: ") + OrvanTest::tooDeepMessage();
        QTest::newRow("100,000 deep") << "/deep" << int(UpdatesXmlError) << tooDeep;
        QTest::newRow("300,000 nested roots") << "/roots" << int(UpdatesXmlError) << tooDeep;
        QTest::newRow("unreachable") << "http://127.0.0.1:1/repo" << int(DownloadError)
                                     << "Cannot open Updates.xml for reading: ";
        // The name in the message is the display name that outcome() gives to every repository.
        QTest::newRow("never answers") << "/never/repo" << int(Canceled)
                                       << "Timeout while testing repository \"Slow\".";
    }

    void outcome()
    {
        QFETCH(QString, path);
        QFETCH(int, error);
        QFETCH(QString, text);
        // Rows with a full URL are used as they are; the others are paths on the server, whose
        // address is known only at run time.
        Repository repository(path.startsWith(QLatin1String("http")) ? QUrl(path) : m_server.url(path), false);
        repository.setDisplayName(QStringLiteral("Slow"));
        TestRepository test(&m_core);
        // Only the server that never answers waits for the limit; the large
        // files keep the test's own, so a busy machine cannot cut them short.
        if (error == int(Canceled))
            test.setTimeLimit(1000);
        test.setRepository(repository);
        run(test);
        QCOMPARE(test.error(), error);
        // Every string starts with an empty one, so for the success row the error code alone
        // decides.
        QVERIFY2(test.errorString().startsWith(text), qPrintable(test.errorString()));
        if (!text.isEmpty())
            QVERIFY(test.errorString().size() >= text.size());
    }

    void missingCoreOrUrl()
    {
        TestRepository coreless;
        // The URL is a good one, which leaves the missing core as the only reason to fail.
        coreless.setRepository(Repository(m_server.url("/good"), false));
        run(coreless);
        QCOMPARE(coreless.error(), int(Canceled));
        QCOMPARE(coreless.errorString(), QStringLiteral("Missing package manager core engine."));

        // The opposite case: a core is there, but no repository is ever set.
        TestRepository empty(&m_core);
        QSignalSpy started(&empty, &Job::started);
        run(empty);
        QCOMPARE(empty.error(), int(UrlError));
        QCOMPARE(empty.errorString(), QStringLiteral("Empty repository URL."));
    }

    void serverCredentials_data()
    {
        QTest::addColumn<bool>("accept");
        QTest::newRow("accepted") << true;
        QTest::newRow("refused") << false;
    }

    void serverCredentials()
    {
        QFETCH(bool, accept);
        // A mark that the dialog overwrites. If no dialog opens, it stays and the later comparison
        // with an empty string fails.
        QString shownUser = QStringLiteral("<none>");
        // Takes the place of the user: it fills in the fields and returns the result code the
        // dialog would have had.
        setCredentialsDialogHook([&](QDialog *dialog) {
            auto *user = dialog->findChild<QLineEdit *>(QStringLiteral("userEdit"));
            shownUser = user->text();
            if (!accept)
                return int(QDialog::Rejected);
            user->setText(QStringLiteral("user"));
            dialog->findChild<QLineEdit *>(QStringLiteral("passwordEdit"))->setText(QStringLiteral("secret"));
            return int(QDialog::Accepted);
        });

        TestRepository test(&m_core);
        // The auth part is no folder on disk; the file itself was written to locked/Updates.xml.
        test.setRepository(Repository(m_server.url("/auth/locked"), false));
        run(test);
        QCOMPARE(shownUser, QString()); // the item held no credentials
        if (accept) {
            QVERIFY2(test.error() == 0, qPrintable(test.errorString()));
            // The accepted login must be readable from the job's repository afterwards, as the one
            // passed in had none.
            QCOMPARE(test.repository().username(), QStringLiteral("user"));
            QCOMPARE(test.repository().password(), QStringLiteral("secret"));
        } else {
            QCOMPARE(test.error(), int(Canceled));
            QCOMPARE(test.errorString(), QStringLiteral("Download canceled."));
        }
    }

    void proxyCredentialsRefused()
    {
        ContentServer proxy;
        QVERIFY(proxy.start(m_root.path(), { QStringLiteral("--proxy-auth"), QStringLiteral("pu:pp") }));
        // The port is known only once the proxy runs, so the variable cannot be set earlier.
        qputenv("http_proxy", QStringLiteral("http://127.0.0.1:%1").arg(proxy.port()).toLatin1());
        // A core of its own keeps the changed proxy type away from m_core, which the other tests
        // share.
        PackageManagerCore core;
        Settings settings = core.settings();
        settings.setProxyType(1);
        core.setSettings(settings);
        int dialogs = 0;
        setCredentialsDialogHook([&dialogs](QDialog *) { ++dialogs; return int(QDialog::Rejected); });

        TestRepository test(&core);
        test.setRepository(Repository(m_server.url("/good"), false));
        run(test);
        // Removed before the comparisons, because a failing QCOMPARE leaves the function at once
        // and later tests would then inherit the proxy.
        qunsetenv("http_proxy");
        // Exactly one dialog: after a refusal the user is not asked again.
        QCOMPARE(dialogs, 1);
        QCOMPARE(test.error(), int(Canceled));
        QCOMPARE(test.errorString(), QStringLiteral("Download canceled."));
    }

    void cancelFinishesTwice()
    {
        TestRepository test(&m_core);
        test.setRepository(Repository(m_server.url("/never/repo"), false));
        QSignalSpy finished(&test, &Job::finished);
        test.start();
        // Waits until the server has seen the request, so that cancel() meets a download in
        // progress and not one still to be sent.
        QTRY_VERIFY(m_server.requestPaths().filter(QStringLiteral("/never/repo")).count() > 0);
        test.cancel();
        // No event loop runs between cancel() and this count, so both signals must come from
        // within the call.
        QCOMPARE(finished.count(), 2);
        QCOMPARE(test.error(), int(Canceled));
        QCOMPARE(test.errorString(), QStringLiteral("Download canceled."));
    }

    void everyTestBreaksTheCache()
    {
        // The server is shared, and requests from earlier tests would spoil the count below.
        m_server.clearRequests();
        for (int i = 0; i < 2; ++i) {
            TestRepository test(&m_core);
            test.setRepository(Repository(m_server.url("/good"), false));
            run(test);
            QCOMPARE(test.error(), 0);
        }
        const QStringList requests = m_server.requestPaths();
        QCOMPARE(requests.count(), 2);
        // The digits after the question mark make each URL a new one for a cache. They must differ
        // even between two runs in quick succession, as the next check shows.
        QVERIFY(requests.at(0).contains(QRegularExpression("^/good/Updates\\.xml\\?\\d+$")));
        QVERIFY(requests.at(0) != requests.at(1));
    }
};

ORVAN_TEST_GUI_MAIN(tst_TestRepository)
#include "tst_testrepository.moc"
