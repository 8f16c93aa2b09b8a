/*
 * Drives the launcher's main window inside the test process and checks it by its log lines, the
 * boxes it asks, its menus and the store it writes. A refresh cycle is stepped by hand: the window
 * names a server through a replaced refresher, and the test emits updateEnded or updateFailed on
 * that ServerManager to move the cycle on. Settings, launcherStore, the server managers, the
 * Scheduler and the window's static hooks outlive each window, so a test that changes them puts
 * them back or relies on init to do so. In many tests startedWindow comes first, as the cycle must
 * have reached "sol" before its signals are heard. After "sol" comes "luna", whose end closes the
 * cycle and leads to the automatic verification, the exit or the next timer.
 */
#include "common/orvantest.h"
#include "src/launcheruifixture.h"
#include "src/logcapture.h"
#include "src/plantedlink.h"

#include "app/mainwindow.h"
#include "content/clientsettingsprofiles.h"
#include "content/servermanager.h"
#include "core/constants.h"
#include "core/instancemessages.h"
#include "core/launcherstore.h"
#include "core/scheduler.h"
#include "system/attachedprocess.h"
#include "system/clientprocessinfo.h"
#include "ui/simplegui.h"
#include "ui/verifiergui.h"
#include "web/protocolreceiver.h"
#include "web/webgui.h"

#include <QCoreApplication>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QScopeGuard>
#include <QScreen>
#include <QSplashScreen>
#include <QSystemTrayIcon>
#include <QTimer>

#include <memory>

namespace {
// The closing quote is part of the searched text, so a type name does not also count longer names
// that begin with it. A broken web UI logs one RuntimeError of its own, which tests of that type
// have to allow for.
int reports(const LogCapture &log, const QString &type)
{
    return log.count(QStringLiteral("ExceptionLogger::logException \"%1\"").arg(type));
}

// Separators become "-", so comparing a single list checks the texts, their order and their
// grouping together.
QStringList actionTexts(QMenu *menu)
{
    // Hidden or disabled actions are listed as well, since neither state is looked at.
    QStringList texts;
    for (QAction *action : menu->actions())
        texts.append(action->isSeparator() ? QStringLiteral("-") : action->text());
    return texts;
}

// The index of the first log line holding text after line from, or -1.
int lineOf(const LogCapture &log, const QString &text, int from = 0)
{
    // Line from itself is searched too. Callers that pass the index of one message look for a
    // different text, so they do not find their starting line again.
    const QStringList lines = log.lines();
    for (int i = from; i < lines.size(); ++i) {
        if (lines.at(i).contains(text))
            return i;
    }
    // Callers test order with "greater than" the starting index, and -1 fails that comparison, so
    // a missing line counts as a failure too.
    return -1;
}
} // namespace

// The slots share one process and one temporary store. Those ending in _data fill the rows for the
// slot of the same name, which then runs once per row with init before each.
class tst_MainWindow : public QObject
{
    Q_OBJECT

    QString m_cache;
    QStringList m_refreshed; // the servers whose refresh the window started
    // Looks the manager up in the Settings singleton, so a test and the window under test hold the
    // same object, and a signal emitted on it here reaches the window.
    ServerManager *server(const char *key) const { return Settings::instance()->serverManager(QLatin1String(key)); }

    // A window whose first cycle has reached the first server.
    std::unique_ptr<MainWindow> startedWindow(const LogCapture &log, QSplashScreen *splash = nullptr)
    {
        // The log must be capturing before this call, because the line waited for below is written
        // while the window starts.
        auto window = std::make_unique<MainWindow>(splash);
        // QTRY_VERIFY leaves its function with a plain return on failure, which does not compile
        // in a function that returns a pointer, hence the lambda. After a timeout the failure is
        // recorded, but the window is still returned and the caller goes on.
        [&] { QTRY_VERIFY(log.contains("Calling refresh on \"sol\"")); }();
        return window;
    }

    // A client that sleeps, started as the launcher would start it.
    static AttachedProcess *startClient(const QString &program)
    {
        auto *process = new QProcess;
        process->start(program, { "sleep", "30000" });
        // A program that cannot be started gives null, so the caller has to check the result
        // before registering it.
        if (!process->waitForStarted())
            return nullptr;
        return new AttachedProcess(process);
    }

private slots:
    // Runs once before all tests. What is set here holds for the whole run unless a test changes
    // it.
    void initTestCase()
    {
        // Every service on a closed loopback port: the host check and the
        // version request fail at once.
        LauncherUi::useTestEdition({ { "launcherWebHost", "127.0.0.1:1" },
                                     { "connectionCheckPort", 1 },
                                     { "versionFilesBaseUrl", "http://127.0.0.1:1/" } });
        // The web engine needs its own test set-up (the web UI tests show
        // the window's web path); here the web UI fails as a broken one would.
        MainWindow::setWebGuiFactory([]() -> WebGui * { return nullptr; });
        // Kept so that init can undo the folders that sharedCacheCheck sets.
        m_cache = Settings::instance()->sharedCacheFolder();
        // With scaling on, the low test screen makes the window ask a box, as
        // smallScreenTurnsHighDpiOff shows, and tests that count boxes would see one too many.
        Settings::instance()->setEnableHighDpiScaling(false);
        // Windows start their cycle without asking the version service. Tests that call
        // initializeFromArgs set this again afterwards, since the flag belongs to the state that
        // parsing arguments deals with.
        Settings::instance()->setSkipVersionCheck(true);
        // Without test servers the list holds "sol" and "luna", the two names that the cycle tests
        // step through in this order.
        Settings::instance()->setEnabledTestServers({});
        // The cycle's signals come from the tests, not from real refreshes.
        useFakeRefresher();
    }

    // Replaces the real refresh by a recorder that emits nothing, so the cycle stays on a server
    // until the test sends that server's end. The hook is static:
    // playRefusedDuringARefreshIsNoDiskFault swaps it and calls this again to put it back.
    void useFakeRefresher()
    {
        MainWindow::setServerRefresher([this](ServerManager *server) { m_refreshed.append(server->name()); });
    }

    // Runs before each test and each data row, and resets what an earlier one may have left in the
    // store, the settings or on disk, even if it failed halfway.
    void init()
    {
        m_refreshed.clear();
        // A fresh verification: only the tests that ask for it see the
        // automatic cache check's modal dialog.
        launcherStore()->setValue("LauncherLastVerifyTime", QDateTime::currentDateTime());
        // sharedCacheCheck leaves /proc/ or a folder that cannot be made, with which a window does
        // not get as far as calling a refresh.
        Settings::instance()->setSharedCacheFolder(m_cache);
        Settings::instance()->setShouldMinimizeToTray(false);
        // Otherwise the next window would read the clients that an earlier test recorded and try
        // to attach to them.
        QFile::remove(processesFilePath());
    }

    // Calls the message handler directly, without a second process. The return value says whether
    // the message was handled and result carries the answer for the sender.
    void answersOtherInstances()
    {
        MainWindow window(nullptr);
        QSignalSpy restored(&window, &MainWindow::restoreRequested);
        qint64 result = -1;
        // Never found by itself.
        QVERIFY(!window.handleInstanceMessage(Launcher::areYouMeMessage, QCoreApplication::applicationPid(), 0, &result));
        // The start value -1 is neither of the answers checked below, so finding it again shows
        // that a refused message leaves result alone.
        QCOMPARE(result, qint64(-1));
        // The sender's process id is compared with the window's own, so any other number stands
        // for another launcher; no such process has to exist.
        QVERIFY(window.handleInstanceMessage(Launcher::areYouMeMessage, QCoreApplication::applicationPid() + 1, 0, &result));
        QCOMPARE(result, qint64(Launcher::areYouMeMessage));
        QVERIFY(window.handleInstanceMessage(Launcher::restoreMainWindowMessage, 0, 0, &result));
        QCOMPARE(result, qint64(0));
        QCOMPARE(restored.count(), 1);
        // An id that is neither of the two known messages is left unhandled.
        QVERIFY(!window.handleInstanceMessage(0xC001u, 1, 0, &result));
        // The part below depends on this lock: without it startServer refuses to replace a foreign
        // file, which tst_Instance checks in staleSocketStaysWithoutTheLock.
        QVERIFY(holdsSingleInstanceLock());
        QVERIFY(QFileInfo::exists(singleInstanceLockPath()));

        // The holder of the lock takes over a socket file a dead launcher left.
        OrvanTest::writeFile(launcherSocketPath(Launcher::protocolServerName), "stale");
        ProtocolReceiver receiver;
        QVERIFY(receiver.startServer());
    }

    // The factory set in initTestCase returns null, so the window reports the failure and opens
    // the native server list with a footer that tells why.
    void fallsBackToTheServerList()
    {
        LogCapture log;
        LauncherUi::Boxes boxes;
        auto window = startedWindow(log);
        QVERIFY(window->windowFlags() & Qt::FramelessWindowHint);
        QCOMPARE(window->windowTitle(), QStringLiteral("Orvan"));
        QVERIFY(window->isVisible());
        // Exactly one report: the failed web UI. Other tests take this one as their baseline when
        // they count RuntimeError.
        QCOMPARE(reports(log, "RuntimeError"), 1);
        QVERIFY(log.contains("Failed to create web gui"));
        // The unreachable host is only logged without a web page.
        QVERIFY(log.contains("Could not connect to 127.0.0.1 : Connection refused"));

        // The full menu in order. Adding, renaming or moving an entry has to be repeated here, and
        // the texts that tests trigger by name must match as well, including the ampersands.
        const QStringList menu{ "&Server list", "-", "Se&ttings...", "Shared &Cache...", "C&lient Settings...",
                                "Start Skivlog", "&Network diagnostics...", "Show in Explorer", "-", "&Refresh", "-",
                                "About...", "-", "E&xit" };
        QCOMPARE(actionTexts(window->menu()), menu);
        // At this point the window and the tray share one menu object. A language change ends
        // that, as disabledWebGuiShowsTheListWithTheMenu checks.
        QCOMPARE(window->trayIcon()->contextMenu(), window->menu());

        SimpleGui *list = window->simpleGui();
        QVERIFY(list && list->isVisible());
        QCOMPARE(list->windowTitle(), QStringLiteral("Server list - Orvan Launcher"));
        QCOMPARE(list->findChild<QLabel *>("footer")->text(),
                 QStringLiteral("An exception occurred while creating web GUI - falling back to server list view"));
        // One play button each for "sol" and "luna".
        QCOMPARE(list->findChildren<QPushButton *>("play").size(), 2);
        LauncherUi::saveScreenshot(window.get(), "src_mainwindow", "mainwindow");
        LauncherUi::saveScreenshot(list, "src_mainwindow", "serverlist");

        // The menu's dialogs run modally, each titled by the window.
        QStringList dialogs;
        // The runner takes the place of the modal loop, so trigger() below returns at once instead
        // of waiting for someone to close the dialog. Rejected makes each dialog end as if it was
        // cancelled.
        MainWindow::setDialogRunner([&](QDialog *dialog) {
            dialogs.append(QString::fromLatin1(dialog->metaObject()->className()) + ":" + dialog->windowTitle());
            LauncherUi::saveScreenshot(dialog, "src_mainwindow", dialog->metaObject()->className());
            return int(QDialog::Rejected);
        });
        // Just these four entries open a dialog that can be recorded. Triggering all would also
        // run Exit and the entries that start other programs.
        for (QAction *action : window->menu()->actions()) {
            if (action->text() == "Se&ttings..." || action->text() == "Shared &Cache..."
                || action->text() == "C&lient Settings..." || action->text() == "About...")
                action->trigger();
        }
        // The runner holds references to local variables of this test, so it must be cleared
        // before they go out of scope.
        MainWindow::setDialogRunner({});
        // The order is the menu's order, because the loop above triggers the actions as it meets
        // them.
        QCOMPARE(dialogs, (QStringList{ "SettingsDialog:Orvan", "VerifierGui:Orvan", "MigrateSettingsGui:Orvan",
                                        "AboutDialog:Orvan" }));
        // No box was needed on the way.
        QVERIFY(boxes.asked.isEmpty());
    }

    // Here the missing web UI is the user's wish and not a fault, so the list comes without a
    // report and without the footer of the fallback case.
    void disabledWebGuiShowsTheListWithTheMenu()
    {
        // The option goes through the same parsing as a real command line. It must be set before
        // the window is made, which picks its content while starting.
        Settings::instance()->initializeFromArgs(QStringList{ "orvanlauncher", "-d" });
        Settings::instance()->setSkipVersionCheck(true);
        LogCapture log;
        LauncherUi::Boxes boxes;
        // The start-up splash stays until the window shows its content.
        QPixmap image(40, 20);
        // A new QPixmap holds undefined content until it is filled.
        image.fill(Qt::darkBlue);
        QSplashScreen splash(image);
        splash.show();
        auto window = startedWindow(log, &splash);
        QVERIFY(!splash.isVisible());
        QVERIFY(log.contains("Closing splash screen"));
        // Back from the tray it stays without a web UI.
        int made = 0;
        // A counting factory proves that restoring makes no attempt at all; a null result alone
        // would look the same as a failed attempt.
        MainWindow::setWebGuiFactory([&made]() -> WebGui * {
            ++made;
            return nullptr;
        });
        window->restoreMainWindow();
        QCOMPARE(made, 0);
        MainWindow::setWebGuiFactory([]() -> WebGui * { return nullptr; });
        // The arguments are reset before the checks below, so that one failing there does not
        // leave -d in force for later tests.
        Settings::instance()->initializeFromArgs(QStringList{ "orvanlauncher" });
        Settings::instance()->setSkipVersionCheck(true);
        QVERIFY(log.contains("Disabling web gui by request"));
        QCOMPARE(reports(log, "RuntimeError"), 0);
        QVERIFY(window->isVisible());
        SimpleGui *list = window->simpleGui();
        QVERIFY(list->findChild<QMenuBar *>());
        QVERIFY(!list->findChild<QLabel *>("footer"));

        // Asked for again after the user closed it: the same window returns.
        list->close();
        QVERIFY(!list->isVisible());
        // This signal is how the list is asked for. The same pointer must come back, so closing
        // the list hides it and does not delete it.
        emit Settings::instance()->showServerList();
        QCOMPARE(window->simpleGui(), list);
        QVERIFY(list->isVisible());
        QVERIFY(list->findChild<QMenuBar *>());

        // A new language gives the title bar a new menu; the tray keeps its own.
        QMenu *before = window->menu();
        // sendEvent delivers the event before it returns, so the new menu can be compared right
        // away.
        QEvent change(QEvent::LanguageChange);
        QCoreApplication::sendEvent(window.get(), &change);
        QVERIFY(window->menu() != before);
        // The tray still points at the first menu, so the window must not delete that one when it
        // builds the new menu.
        QCOMPARE(window->trayIcon()->contextMenu(), before);

        // A requested client shows the wait cursor until it has started.
        emit server("sol")->processRequested(server("sol"));
        // The cursor is set by the request alone, before any client exists.
        QVERIFY(QApplication::overrideCursor());
        // The test's own process id names a process that is surely running, so no child has to be
        // started.
        auto *attached = new AttachedProcess(QCoreApplication::applicationPid());
        server("sol")->registerProcess(attached);
        QVERIFY(!QApplication::overrideCursor());
        delete attached;
    }

    // The limit lies between 13 and 15 days, and a store without a time counts as due.
    void automaticVerify_data()
    {
        QTest::addColumn<int>("daysAgo"); // -1: never verified
        QTest::addColumn<bool>("clientRuns");
        QTest::addColumn<bool>("verifies");
        QTest::addColumn<QString>("workKey"); // a task that runs meanwhile
        QTest::newRow("never") << -1 << false << true << "";
        QTest::newRow("15 days") << 15 << false << true << "";
        QTest::newRow("13 days") << 13 << false << false << "";
        // In this row and the two after it the check is due, as it was never done, so the client
        // or the running task is the one thing that can stop it.
        QTest::newRow("client running") << -1 << true << false << "";
        QTest::newRow("a download running") << -1 << false << false << "sol";
        QTest::newRow("background work") << -1 << false << false << "background";
    }

    // Sets up the time, the client and the work first, then ends a cycle and sees whether the
    // verifier dialog was asked for.
    void automaticVerify()
    {
        QFETCH(int, daysAgo);
        QFETCH(bool, clientRuns);
        QFETCH(bool, verifies);
        QFETCH(QString, workKey);
        // A task that stays running until end() is called, which keeps the scheduler occupied for
        // as long as the test needs it.
        ContentFixture::HeldTask work;
        work.setProperty("name", "held");
        // Declared after work, so it runs before work is destroyed. A failed check returns early,
        // and the guard then still ends the task and frees the scheduler for later tests.
        auto endWork = qScopeGuard([&] {
            if (!workKey.isEmpty())
                work.end();
        });
        if (!workKey.isEmpty()) {
            emit Scheduler::instance()->schedule(workKey, &work);
            // The scheduler may hold the task as keyed work or merely be busy, depending on the
            // key, so either state shows that it has arrived.
            QTRY_VERIFY(Scheduler::instance()->isBusy() || Scheduler::instance()->hasKeyedWork());
        }
        if (daysAgo < 0)
            launcherStore()->remove("LauncherLastVerifyTime");
        else
            launcherStore()->setValue("LauncherLastVerifyTime", QDateTime::currentDateTime().addDays(-daysAgo));
        LogCapture log;
        LauncherUi::Boxes boxes;
        auto window = startedWindow(log);
        std::unique_ptr<AttachedProcess> client;
        if (clientRuns) {
            client = std::make_unique<AttachedProcess>(QCoreApplication::applicationPid());
            // A client of either server blocks the verification; it need not belong to the server
            // whose refresh ends last.
            server("luna")->registerProcess(client.get());
        }
        // The automatic dialog runs modally; here it is only recorded.
        QList<bool> verifiers;
        MainWindow::setDialogRunner([&](QDialog *dialog) {
            if (auto *verifier = qobject_cast<VerifierGui *>(dialog))
                verifiers.append(verifier->isAutomatic());
            return int(QDialog::Accepted);
        });
        // The second signal ends the cycle, and the decision about verifying is made inside that
        // emit. This is why the runner can be removed straight after it without waiting.
        emit server("sol")->updateEnded(server("sol"), false);
        emit server("luna")->updateEnded(server("luna"), false);
        MainWindow::setDialogRunner({});
        QVERIFY(log.contains("refreshServers done"));
        QCOMPARE(log.contains("Automatically verifying and purging after refresh"), verifies);
        // The dialog has to be the automatic one, since the one opened from the menu is a
        // VerifierGui too.
        QCOMPARE(verifiers, verifies ? QList<bool>{ true } : QList<bool>());
        // Only a running client logs this line. The rows with scheduler work are skipped as well,
        // but without it.
        QCOMPARE(log.contains("Verify skipped with process(es) running"), clientRuns);
    }

    // A failed Wine update is tried again after 5 or after 120 seconds. For error 3 the user's
    // answer decides: Retry gives 5 and Ignore gives 120, while the other rows ask nothing.
    void wineRetries_data()
    {
        QTest::addColumn<int>("error");
        QTest::addColumn<QString>("report");
        QTest::addColumn<int>("seconds");
        QTest::addColumn<int>("answer"); // of the disk-write question
        QTest::newRow("unknown") << 1 << "UnknownError" << 5 << 0;
        QTest::newRow("disk write, ignore") << 3 << "DiskWriteError" << 120 << int(QMessageBox::Ignore);
        QTest::newRow("disk write, retry") << 3 << "DiskWriteError" << 5 << int(QMessageBox::Retry);
        QTest::newRow("quiet") << 4 << "" << 120 << 0;
        QTest::newRow("source missing") << 5 << "" << 5 << 0;
        QTest::newRow("unhandled") << 6 << "" << 120 << 0;
    }

    // Feeds one error number to the window's Wine handler and reads the outcome from the log. No
    // cycle is needed, so the window is made directly and the event loop is not waited on.
    void wineRetries()
    {
        QFETCH(int, error);
        QFETCH(QString, report);
        QFETCH(int, seconds);
        QFETCH(int, answer);
        LauncherUi::Boxes boxes;
        MainWindow window(nullptr);
        // Forgets whatever the window's construction may have asked, so the titles compared at the
        // end belong to the error alone.
        boxes.asked.clear();
        boxes.fallback = QMessageBox::StandardButton(answer);
        LogCapture log;
        // The slot is called by its name. Renaming it or changing its int parameter still
        // compiles, but makes invokeMethod return false here.
        QVERIFY(QMetaObject::invokeMethod(&window, "onWineEndUpdate", Q_ARG(int, error)));
        QVERIFY(log.contains(QStringLiteral("Update failed for Wine with error: %1").arg(error)));
        if (!report.isEmpty())
            QCOMPARE(reports(log, report), 1);
        // Error 6 stands for a number that has no handling of its own; 4 and 5 go unreported as
        // well, but are known.
        QCOMPARE(log.contains("Unhandled error for Wine"), error == 6);
        QVERIFY(log.contains(QStringLiteral("Scheduling refresh after %1 seconds").arg(seconds)));
        QCOMPARE(boxes.titles(), error == 3 ? QStringList{ "Could not write file" } : QStringList());
    }

    // What each error number of a server refresh reports. An empty text means that no exception is
    // logged, which holds for the known quiet numbers 4 and 8 as well as for the unknown 7.
    void refreshCycle_data()
    {
        QTest::addColumn<int>("error");
        QTest::addColumn<QString>("report");
        QTest::newRow("no code") << 0 << "RuntimeError";
        QTest::newRow("unknown") << 1 << "UnknownError";
        // A failed download is reported only while the launcher counts as online. The state is
        // read when the rows are built, before the first row runs.
        QTest::newRow("download") << 2 << (Settings::instance()->isOnline() ? "DownloadError" : "");
        QTest::newRow("disk write") << 3 << "DiskWriteError";
        QTest::newRow("quiet 4") << 4 << "";
        QTest::newRow("source missing") << 5 << "SourceDoesNotExist";
        QTest::newRow("unhandled") << 7 << "";
        QTest::newRow("quiet 8") << 8 << "";
    }

    // Walks one whole cycle: "sol" ends well, "luna" fails with the row's error, the cycle closes
    // and a timer is set. On the way, signals that must not disturb it are sent.
    void refreshCycle()
    {
        QFETCH(int, error);
        QFETCH(QString, report);
        // A recorded build to watch: at the end it must be gone for error 5 and still there for
        // every other row.
        launcherStore()->setValue("LauncherLastDownloaded/luna", "77");
        server("luna")->resetCurrentBuild();
        LogCapture log;
        LauncherUi::Boxes boxes;
        boxes.fallback = QMessageBox::Ignore;
        auto window = startedWindow(log);
        // Row "no code" reports a RuntimeError as well, so the one from the missing web page is
        // counted beforehand and taken off later.
        const int fallback = reports(log, "RuntimeError"); // the web page's
        QCOMPARE(window->refreshingServer(), QStringLiteral("sol"));
        // Asking again while "sol" is pending only logs a line; the count of started cycles stays
        // at 1.
        window->refresh();
        QVERIFY(log.contains("Refresh already in progress"));
        // A list change while a server refreshes starts nothing.
        emit Settings::instance()->serverListChanged();
        QCOMPARE(log.count("Starting refresh cycle"), 1);

        // The end of "sol" moves the cycle on within the emit, so "luna" is called before the next
        // line runs.
        emit server("sol")->updateEnded(server("sol"), true);
        QVERIFY(log.contains("Calling refresh on \"luna\""));
        // A late signal of the finished server is no longer heard.
        emit server("sol")->updateEnded(server("sol"), false);
        // Still one: the window listens only to the server it is refreshing, otherwise the
        // repeated signal would be taken for the end of "luna".
        QCOMPARE(log.count("onEndUpdate for"), 1);

        // "luna" is the last server, so its failure both reports the error and closes the cycle.
        emit server("luna")->updateFailed(server("luna"), error, "msg");
        QCOMPARE(m_refreshed, QStringList({ QStringLiteral("sol"), QStringLiteral("luna") }));
        const int done = lineOf(log, "refreshServers done");
        QVERIFY(done > 0);
        // The search starts at the closing line, so the timer must be set after the cycle has
        // ended and not per server.
        QVERIFY(lineOf(log, "Scheduling refresh after 2 minutes", done) > done);
        QVERIFY(!window->refreshInProgress());
        const int expectedReports = report.isEmpty() ? 0 : 1;
        // For error 0 the log holds two RuntimeErrors, less the one from the web page, which
        // leaves the expected 1. Rows without a report look for a type called "none" and expect 0.
        QCOMPARE(reports(log, report.isEmpty() ? QStringLiteral("none") : report) - (report == "RuntimeError" ? fallback : 0),
                 expectedReports);
        QCOMPARE(log.count("Unhandled error for"), error == 7 ? 1 : 0);
        // Only a disk write error asks the user about the disk.
        QCOMPARE(boxes.titles(), error == 3 ? QStringList{ "Could not write file" } : QStringList());
        // Only the missing source clears the recorded build of the server.
        QCOMPARE(launcherStore()->value("LauncherLastDownloaded/luna").toString().isEmpty(), error == 5);

        // Between cycles a list change starts one at once.
        emit Settings::instance()->serverListChanged();
        // The second start is logged inside the emit, without waiting for the two-minute timer.
        QCOMPARE(log.count("Starting refresh cycle"), 2);
    }

    // A failed look at the build information leaves a playable server
    // playable, and is still retried in a few minutes, as its message says.
    void failedRefreshOfAPlayableServerIsRetriedSoon()
    {
        // Set directly, as no real refresh runs that could make the servers ready.
        server("sol")->m_ready = true;
        server("luna")->m_ready = true;
        // The managers outlive this test, and ready servers would lengthen the wait that other
        // tests expect after a good cycle.
        auto restore = qScopeGuard([this] {
            server("sol")->m_ready = false;
            server("luna")->m_ready = false;
        });
        LogCapture log;
        auto window = startedWindow(log);
        emit server("sol")->updateEnded(server("sol"), false);
        // The cycle contains a failure although both servers are ready, and that alone brings the
        // short wait.
        emit server("luna")->updateFailed(server("luna"), 2, "msg");
        QVERIFY(log.contains("Scheduling refresh after 2 minutes"));
        // The next cycle that goes well waits the long while again.
        emit Settings::instance()->serverListChanged();
        // The new cycle is started by the signal, but its call to "sol" comes later through the
        // event loop, so this has to be waited for before the ends are sent.
        QTRY_COMPARE(log.count("Calling refresh on \"sol\""), 2);
        emit server("sol")->updateEnded(server("sol"), false);
        emit server("luna")->updateEnded(server("luna"), false);
        // Fifteen minutes need both: no failure in the cycle and servers that are ready. The
        // failure of the cycle before must not be carried over.
        QVERIFY(log.contains("Scheduling refresh after 15 minutes"));
    }

    // Play refused while a refresh runs has the number of a disk write
    // error: it asks nothing about the disk, and the cycle waits for the
    // refresh's own end.
    void playRefusedDuringARefreshIsNoDiskFault()
    {
        // Sol's refresh is real; its build information waits behind this.
        ContentFixture::HeldTask blocker;
        // The task takes the "wine" key and holds it, so the refresh of "sol" stays pending for as
        // long as the test wants.
        blocker.setProperty("name", "held");
        emit Scheduler::instance()->schedule("wine", &blocker);
        QTRY_VERIFY(Scheduler::instance()->hasKeyedWork());
        // On the passing path end() is called twice, once below and once here, so it has to accept
        // the second call. After an early failure this one is what frees the key.
        auto restore = qScopeGuard([&] {
            blocker.end();
            server("sol")->setActive(false);
            useFakeRefresher();
        });
        // The real refresh is needed here, because play is refused by the manager's own state and
        // a recorded call would not set that.
        MainWindow::setServerRefresher([](ServerManager *server) { server->refresh(); });
        server("sol")->setActive(true);
        LogCapture log;
        LauncherUi::Boxes boxes;
        boxes.fallback = QMessageBox::Ignore;
        auto window = startedWindow(log);
        QVERIFY(server("sol")->isRefreshing());
        // Watching starts once the refresh is under way, so the first signal seen is the refusal
        // of play and the second is the end of the refresh.
        QSignalSpy failed(server("sol"), &ServerManager::updateFailed);
        server("sol")->play(QString(), QString(), "alice", 1, QString(), QString());
        QCOMPARE(failed.size(), 1);
        // The number matches the disk write error of refreshCycle. The window has to tell the two
        // apart by the state of the refresh, not by the number.
        QCOMPARE(failed.first().at(1).toInt(), 3);
        // The cycle still waits for "sol"; had it taken the refusal for the end, it would have
        // moved on to "luna".
        QCOMPARE(window->refreshingServer(), QStringLiteral("sol"));
        QCOMPARE(reports(log, "DiskWriteError"), 0);
        QCOMPARE(boxes.titles(), QStringList());

        // Frees the key, and the real request then fails on the closed port, which ends the
        // refresh with error 2.
        blocker.end();
        QTRY_VERIFY_WITH_TIMEOUT(log.contains("refreshServers done"), 20000);
        QCOMPARE(failed.size(), 2);
        QCOMPARE(failed.last().at(1).toInt(), 2);
        // Two failures were signalled, but the window logged just one, the refresh's own.
        QCOMPARE(log.count("Update failed for"), 1);
        QCOMPARE(boxes.titles(), QStringList());
    }

    // The page's handshake and the window's first showing ask for a cycle
    // each: one runs. Each kind of timer is pending once at most.
    void oneCycleAtStartAndOneTimerOfEachKind()
    {
        LogCapture log;
        // Made directly and not through startedWindow, which would run the event loop until the
        // first timer had already fired.
        MainWindow window(nullptr);
        // Both timers are found by object name, so the names are part of what this test relies on.
        auto *first = window.findChild<QTimer *>("firstRefresh");
        auto *next = window.findChild<QTimer *>("nextCycle");
        QVERIFY(first && next);
        QVERIFY(first->isActive());
        // Stands for the page's handshake. It starts the cycle at once and stops the pending first
        // timer, which would otherwise start a second one.
        emit Settings::instance()->startRefreshCycle();
        QCOMPARE(log.count("Starting refresh cycle"), 1);
        QVERIFY(!first->isActive());
        QTRY_VERIFY(log.contains("Calling refresh on \"sol\""));
        emit server("sol")->updateEnded(server("sol"), false);
        emit server("luna")->updateEnded(server("luna"), false);
        QVERIFY(log.contains("refreshServers done"));
        QVERIFY(next->isActive());
        // 120000 ms are the two minutes. Both servers ended well, but neither is marked ready as
        // in failedRefreshOfAPlayableServerIsRetriedSoon, so the long wait does not apply.
        QCOMPARE(next->interval(), 120000);
        // A load reported after the cycle began arms no second first cycle.
        QVERIFY(QMetaObject::invokeMethod(&window, "onLoadFinished", Q_ARG(bool, true)));
        QVERIFY(!first->isActive());

        // A cycle between the periodic ones takes the pending one's place.
        emit Settings::instance()->serverListChanged();
        QCOMPARE(log.count("Starting refresh cycle"), 2);
        // If the periodic timer kept running, it would ask for another cycle in the middle of this
        // one.
        QVERIFY(!next->isActive());
        QTRY_COMPARE(log.count("Calling refresh on \"sol\""), 2);
        emit server("sol")->updateEnded(server("sol"), false);
        emit server("luna")->updateEnded(server("luna"), false);
        QCOMPARE(log.count("refreshServers done"), 2);
        QVERIFY(next->isActive());
    }

    // With -e the end of the cycle leads to the exit in place of the usual follow-up, so neither
    // the next timer nor the verification is reached.
    void exitAfterRefreshStopsTheCycle()
    {
        Settings::instance()->initializeFromArgs(QStringList{ "orvanlauncher", "-e" });
        Settings::instance()->setSkipVersionCheck(true);
        LogCapture log;
        auto window = startedWindow(log);
        emit server("sol")->updateEnded(server("sol"), false);
        emit server("luna")->updateEnded(server("luna"), false);
        // The exit was decided inside the last emit, so the options can be reset now, before a
        // failing check could leave them set.
        Settings::instance()->initializeFromArgs(QStringList{ "orvanlauncher" });
        Settings::instance()->setSkipVersionCheck(true);
        const int exiting = lineOf(log, "Exiting after refresh");
        QVERIFY(exiting > 0);
        // Searching from the exit line on and finding nothing shows that no further cycle was
        // planned.
        QCOMPARE(lineOf(log, "Scheduling refresh after", exiting), -1);
        // This line belongs to the automatic check, so its absence shows that the age of the last
        // verification was not even looked at.
        QVERIFY(!log.contains("Last verify time:"));
    }

    // The folder is checked before any server is called. A folder that exists but refuses files
    // leads to the question about a repair, while one that is missing is made if possible and asks
    // nothing.
    void sharedCacheCheck_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<int>("answer");
        QTest::addColumn<QString>("message"); // empty: no box
        QTest::addColumn<bool>("passes");
        QTest::addColumn<bool>("elevationRefused");

        // Not even root may create files in /proc.
        QTest::newRow("read-only, no repair") << "/proc/" << int(QMessageBox::No)
                                              << "Please ensure that the folder /proc/ is writeable." << false << false;
        // The final text depends on how far the repair got: not wanted, run without effect, or not
        // allowed to run.
        QTest::newRow("read-only, repair") << "/proc/" << int(QMessageBox::Yes)
                                           << "Failed to fix permissions of shared cache folder.\n\nPlease ensure "
                                              "that the folder /proc/ is writeable."
                                           << false << false;
        QTest::newRow("read-only, repair refused") << "/proc/" << int(QMessageBox::Yes)
                                                   << "Failed running fixpermissions.exe.\n\nPlease ensure that the "
                                                      "folder /proc/ is writeable."
                                                   << false << true;
        QTest::newRow("missing, parent writable") << QDir::temp().filePath("new/cache/") << 0 << "" << true << false;
        // "afile" is a plain file that the test writes, so no folder can be made beneath it,
        // whatever rights the user has.
        QTest::newRow("missing, cannot be made") << QDir::temp().filePath("afile/cache/") << 0 << "" << false << false;
    }

    // Prepares the folder and the answer, makes a window and compares four results: the log, the
    // boxes, the record of the repair program and the folder itself.
    void sharedCacheCheck()
    {
        QFETCH(QString, folder);
        QFETCH(int, answer);
        QFETCH(QString, message);
        QFETCH(bool, passes);
        QFETCH(bool, elevationRefused);
        // The repair program writes what it was given into this file, whose path it gets from the
        // environment. That is how the test sees whether it ran.
        const QString repairRecord = QDir::temp().filePath("fixpermissions.txt");
        // A record from the row before would look like a repair in this one.
        QFile::remove(repairRecord);
        qputenv("FIXPERMISSIONS_RECORD", QFile::encodeName(repairRecord));
        if (elevationRefused)
            qputenv("ORVAN_ELEVATION", "refuse");
        // Runs for every row, also those that did not set the variable, for which it does nothing.
        const auto restore = qScopeGuard([] { qunsetenv("ORVAN_ELEVATION"); });
        OrvanTest::writeFile(QDir::temp().filePath("afile"), "x");
        // The row with the writable parent needs "new" to be missing at the start, as the window
        // is to make it.
        QDir(QDir::temp().filePath("new")).removeRecursively();
        Settings::instance()->setSharedCacheFolder(folder);
        LogCapture log;
        LauncherUi::Boxes boxes;
        boxes.fallback = QMessageBox::StandardButton(answer);
        // startedWindow is of no use here, since failing rows do not get to "sol"; the wait below
        // accepts either outcome.
        MainWindow window(nullptr);
        QTRY_VERIFY(log.contains("Calling refresh on") || log.contains("Scheduling refresh after"));
        QCOMPARE(log.contains("Calling refresh on \"sol\""), passes);
        // A failed check ends the attempt and tries again after two minutes.
        QCOMPARE(log.contains("Scheduling refresh after 120 seconds"), !passes);
        QCOMPARE(log.contains("Cache folder does not exist"), !passes && message.isEmpty());
        if (message.isEmpty()) {
            QVERIFY(boxes.asked.isEmpty());
        } else {
            // Two boxes in this order: the question whether to repair, then the critical one with
            // the row's message. Answering No skips the repair but still brings the second.
            QCOMPARE(boxes.titles(), (QStringList{ "Warning", "Shared cache permissions" }));
            QCOMPARE(boxes.asked.last().icon, QMessageBox::Critical);
            QCOMPARE(boxes.asked.last().text, message);
        }
        // The repair program ran elevated, on the cache folder.
        const bool repaired = answer == int(QMessageBox::Yes) && !elevationRefused;
        QCOMPARE(OrvanTest::readFile(repairRecord), repaired ? QByteArray("/proc/\n\n") : QByteArray("<missing>"));
        // A passed check goes on to the servers.
        QCOMPARE(window.refreshInProgress(), passes);
        // /proc/ is a folder in every row that uses it, although its check fails. For the missing
        // folders, being there afterwards means that the window made it.
        QCOMPARE(QFileInfo(folder).isDir(), passes || folder == "/proc/");
    }

    // Old settings are offered for migration once, and a mark in the store keeps the question from
    // coming back.
    void migrationIsOfferedOnce()
    {
        launcherStore()->remove("LauncherHasMigratedSettings");
        // A settings folder of the older kind for "sol", with one file in it, is enough for the
        // window to ask.
        const QString old = clientSettingsRootFolder() + "/c_old_cache_sol";
        OrvanTest::writeFile(old + "/settings/user.ini", "old\n");
        LogCapture log;
        LauncherUi::Boxes boxes;
        auto window = startedWindow(log);
        QCOMPARE(boxes.titles(), QStringList{ "Migrate client settings" });
        QCOMPARE(boxes.asked.first().text, QStringLiteral("Do you want to migrate old client settings?"));
        QVERIFY(launcherStore()->value("LauncherHasMigratedSettings").toBool());
        // The old folder still exists here, so the mark alone prevents a second question.
        window->checkSettingsMigration();
        QCOMPARE(boxes.asked.size(), 1);
        QDir(old).removeRecursively();
    }

    // Follows one window with a running client through close to tray, return by the tray icon, and
    // a full exit by the menu.
    void closingToTrayAndExit()
    {
        Settings::instance()->setShouldMinimizeToTray(true);
        LogCapture log;
        LauncherUi::Boxes boxes;
        auto window = startedWindow(log);
        AttachedProcess *client = startClient(OrvanTest::binaryPath("tests/src/processfixture"));
        QVERIFY(client);
        // The launcher stores the account on the process as this property; it is left empty here,
        // yet the saved entry must still have the "username" key.
        client->setProperty("username", QString());
        server("sol")->registerProcess(client);
        QCOMPARE(window->clientsStarted(), 1);

        // With the tray option on, closing hides the window, drops the list, and saves both the
        // geometry and the running clients.
        window->close();
        QVERIFY(!window->isVisible());
        QVERIFY(!window->simpleGui());
        QVERIFY(!launcherStore()->value("LauncherWindowGeometry").toByteArray().isEmpty());
        QVERIFY(log.contains("Minimizing to tray rather than closing fully"));
        // The shutdown event belongs to a full exit. It fails in this set-up, so its message would
        // be seen if closing to the tray sent it.
        QVERIFY(!log.contains("Failed to send launcher shutdown event"));
        const QByteArray file = OrvanTest::readFile(processesFilePath());
        QVERIFY(!file.contains('\r'));
        const QJsonArray processes = QJsonDocument::fromJson(file).object().value("processes").toArray();
        QCOMPARE(processes.size(), 1);
        // keys() of a QJsonObject come sorted by name, so this list does not depend on the order
        // of writing.
        QCOMPARE(processes.first().toObject().keys(), (QStringList{ "pid", "servername", "username" }));
        QCOMPARE(processes.first().toObject().value("pid").toInt(), int(client->processId()));
        QCOMPARE(processes.first().toObject().value("servername").toString(), QStringLiteral("sol"));

        // A click on the tray icon brings it back; a context click does not.
        emit window->trayIcon()->activated(QSystemTrayIcon::Context);
        QVERIFY(!window->isVisible());
        // Returning reads the processes file again, which now names the client that the window
        // still holds.
        emit window->trayIcon()->activated(QSystemTrayIcon::Trigger);
        QVERIFY(window->isVisible());
        // The running client is known: its file entry is a duplicate.
        QVERIFY(log.contains("Found duplicate pid, skipping"));

        for (QAction *action : window->menu()->actions()) {
            if (action->text() == "E&xit")
                action->trigger();
        }
        // Exit is a full close although the tray option is still on, and clients are left running.
        QVERIFY(log.contains("Orvan Launcher closing, 1 client(s) still running"));
        QCOMPARE(reports(log, "RuntimeError"), 2); // web page, then the shutdown event
        // After the exit has begun a refresh must not start, as the window is on its way out.
        window->refresh();
        QVERIFY(log.contains("Refresh skipped as main window is closing down"));

        // Killing a child of a QProcess makes it report a crash, unlike the client attached by its
        // id in reattachesRecordedClients.
        client->process()->kill();
        QTRY_VERIFY(window->processes().isEmpty());
        QVERIFY(log.contains("crashed"));
    }

    // A link or another name of a player's file at the name of the
    // processes file is replaced, and the player's file is neither written
    // nor made.
    void processesFileReplacesPlantedName_data()
    {
        // The kinds of planted names are shared with other tests, and each becomes one row.
        PlantedLink::addKindRows();
    }
    void processesFileReplacesPlantedName()
    {
        QFETCH(QString, kind);
        // The player's file lies in a folder beside the one that holds the processes file.
        const QString player = processesFolder() + "/../player/letter.txt";
        // Some kinds may need the file to be absent, and one left by an earlier row would mislead
        // the check afterwards.
        QFile::remove(player);
        QVERIFY(PlantedLink::plant(processesFilePath(), player, kind));
        MainWindow window(nullptr);
        // Saves without any client, so the expected content is an object whose "processes" is an
        // array, even with nothing to put in it.
        window.saveProcesses();
        QVERIFY(PlantedLink::playerUntouched(player, kind));
        // The name must now belong to a file of its own; writing through the link would have kept
        // the link in place.
        QVERIFY(!QFileInfo(processesFilePath()).isSymLink());
        const QJsonObject saved = QJsonDocument::fromJson(OrvanTest::readFile(processesFilePath())).object();
        QVERIFY(saved.value("processes").isArray());
    }

    // A launcher that starts again finds its earlier clients by the process id in the file, and
    // takes one over only if its program is the client of the named server.
    void reattachesRecordedClients()
    {
        // The fixture client installed where the server's client lives.
        const QString executable = server("sol")->clientExecutablePath();
        QDir().mkpath(QFileInfo(executable).path());
        // QFile::copy does not overwrite, so a copy left by an earlier run would make it fail.
        QFile::remove(executable);
        QVERIFY(QFile::copy(OrvanTest::binaryPath("tests/src/processfixture"), executable));
        QProcess client;
        // Started from the client's own path, so that the program of this process matches what the
        // window expects for "sol".
        client.start(executable, { "sleep", "30000" });
        QVERIFY(client.waitForStarted());
        const qint64 pid = client.processId();
        QDir().mkpath(processesFolder());
        // Four entries, one per case: a real client, the same process again, a living process
        // whose program is not the client of "luna", and a server that does not exist. Only the
        // first may be taken over.
        OrvanTest::writeFile(processesFilePath(),
                             processesDocument({ { pid, "sol", "ada" },
                                                 { pid, "sol", "ada" },
                                                 { QCoreApplication::applicationPid(), "luna", "" },
                                                 { 1, "gone", "" } })
                                     .toJson());

        LogCapture log;
        LauncherUi::Boxes boxes;
        auto window = startedWindow(log);
        QVERIFY(log.contains(QStringLiteral("Checking %1 for \"sol\"").arg(pid)));
        QCOMPARE(log.count("Found a running process for \"sol\""), 1);
        QCOMPARE(log.count("Found duplicate pid, skipping"), 1);
        // One, from the entry with the test's own process id; the entry for "gone" has no server
        // whose program could be compared.
        QCOMPARE(log.count("Executables do not match"), 1);
        QCOMPARE(window->processes().size(), 1);
        QCOMPARE(window->processes().first().userName, QStringLiteral("ada"));
        // Re-attached clients count as started.
        QCOMPARE(window->clientsStarted(), 1);

        // The window knows this client by its id alone and cannot read how it ended, so even a
        // killed one is logged with exit code 0.
        client.kill();
        QTRY_VERIFY(window->processes().isEmpty());
        QVERIFY(log.contains(QStringLiteral("Process %1 finished with exit code 0").arg(pid)));
        // The local QProcess still has to collect its child before it is destroyed.
        client.waitForFinished();
    }

    void malformedProcessFileIsIgnored()
    {
        OrvanTest::writeFile(processesFilePath(), "<html>not json</html>");
        LogCapture log;
        LauncherUi::Boxes boxes;
        auto window = startedWindow(log);
        QVERIFY(log.contains("Checking running processes"));
        // An entry read out of the broken text would have process id 0, and this line would show
        // it being looked up.
        QVERIFY(!log.contains("Checking 0"));
        QVERIFY(window->processes().isEmpty());
    }

    // The points mark a border 6 pixels wide on each side. For the left edge it covers x = 100 to
    // 105, so 105 is still the edge and 106 is inside; on the right it covers 494 to 499.
    void hitTest_data()
    {
        QTest::addColumn<QPoint>("point");
        QTest::addColumn<int>("code");
        // The window (100, 200) .. (499, 499).
        QTest::newRow("top-left") << QPoint(100, 200) << 13;
        QTest::newRow("top") << QPoint(300, 205) << 12;
        QTest::newRow("top-right") << QPoint(499, 200) << 14;
        QTest::newRow("left") << QPoint(105, 300) << 10;
        // The first point that is inside on both axes; 0 means no edge.
        QTest::newRow("middle") << QPoint(106, 206) << 0;
        QTest::newRow("right") << QPoint(494, 300) << 11;
        QTest::newRow("inside the right edge") << QPoint(493, 300) << 0;
        QTest::newRow("bottom-left") << QPoint(100, 499) << 16;
        QTest::newRow("bottom") << QPoint(300, 494) << 15;
        QTest::newRow("bottom-right") << QPoint(499, 499) << 17;
    }

    // The function is static and takes plain numbers, so the edges can be tested without a window
    // on the screen.
    void hitTest()
    {
        QFETCH(QPoint, point);
        QFETCH(int, code);
        QCOMPARE(MainWindow::hitTest(QRect(100, 200, 400, 300), point), code);
    }

    // Counts the visible pixels of the window's top 14 rows, summed over the screens. For the
    // window at y = -10 these rows are -10 to 3, of which 0 to 3 are on the screen: 4 * 1184 =
    // 4736.
    void visibleTopPixels_data()
    {
        QTest::addColumn<QRect>("rect");
        QTest::addColumn<QList<QRect>>("screens");
        QTest::addColumn<int>("pixels");
        const QRect hd(0, 0, 1920, 1040);
        QTest::newRow("on screen") << QRect(100, 100, 1184, 660) << QList<QRect>{ hd } << 1184 * 14;
        QTest::newRow("vanished screen") << QRect(2500, 100, 1184, 660) << QList<QRect>{ hd } << 0;
        QTest::newRow("four rows visible") << QRect(100, -10, 1184, 660) << QList<QRect>{ hd } << 4736;
        QTest::newRow("above the screens") << QRect(100, -20, 1184, 660) << QList<QRect>{ hd } << 0;
        // The left screen shows x = 1800 to 1919, which is 120 * 14 = 1680, and the right one the
        // other 280 * 14 = 3920, together 400 * 14.
        QTest::newRow("straddling two") << QRect(1800, 0, 400, 660)
                                        << QList<QRect>{ hd, QRect(1920, 0, 1280, 1024) } << 400 * 14;
        // Each screen is added on its own, so two identical ones give 2 * 100 * 14 = 2800. The
        // result can therefore exceed the strip itself.
        QTest::newRow("overlapping count twice") << QRect(0, 0, 100, 660) << QList<QRect>{ hd, hd } << 2800;
    }

    void visibleTopPixels()
    {
        QFETCH(QRect, rect);
        QFETCH(QList<QRect>, screens);
        QFETCH(int, pixels);
        QCOMPARE(MainWindow::visibleTopPixels(rect, screens), pixels);
    }

    void smallScreenTurnsHighDpiOff()
    {
        // The test screens (offscreen 800 x 600, Xvfb 1024 x 600) are lower
        // than the minimum size.
        QVERIFY(QGuiApplication::primaryScreen()->availableGeometry().height() < 660);
        // init does not reset this setting. The window turns it off again, which is what the test
        // checks.
        Settings::instance()->setEnableHighDpiScaling(true);
        // A saved geometry would give the window its old size in place of the minimum size.
        launcherStore()->remove("LauncherWindowGeometry");
        LauncherUi::Boxes boxes;
        {
            LogCapture log;
            MainWindow window(nullptr);
            QVERIFY(log.contains("Minimum size is taller than tallest available screen area"));
            // The minimum size, cut to the screen and on it for this session.
            const QRect area = QGuiApplication::screens().first()->availableGeometry();
            // Each side is cut by itself: on a full area of 1024 x 600 the result is 900 x 600,
            // and on 800 x 600 it is 800 x 600.
            QCOMPARE(window.size(), QSize(900, 660).boundedTo(area.size()));
            QVERIFY(area.contains(window.frameGeometry()));
            QCOMPARE(window.minimumSize(), QSize(900, 660).boundedTo(area.size()));
        }
        QCOMPARE(boxes.titles(), QStringList{ "Orvan" });
        QCOMPARE(boxes.asked.first().text, QStringLiteral("High DPI scaling disabled"));
        QVERIFY(boxes.asked.first().informativeText.startsWith("Because of high DPI scaling"));
        QVERIFY(!Settings::instance()->enableHighDpiScaling());
        // The change must reach the store and not just the running settings, because the next
        // start reads it from there.
        QCOMPARE(launcherStore()->value("LauncherEnableHighDpiScaling").toBool(), false);
        // A second window finds scaling off and asks nothing, although the screen is as low as
        // before.
        MainWindow again(nullptr);
        QCOMPARE(boxes.asked.size(), 1);
    }

    // Each row gives the arguments and the lines they must leave in the log. Forcing the version
    // that is already running has no lines to expect: it neither asks the service nor offers an
    // update.
    void versionCheckOptions_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QStringList>("logged");
        const QString current = Settings::launcherVersion();
        QTest::newRow("skip") << QStringList{ "--skip-version-check" }
                              << QStringList{ "Skipping version check by request" };
        QTest::newRow("forced, current") << QStringList{ "--dev-mode", "-f", current } << QStringList{};
        QTest::newRow("forced, other") << QStringList{ "--dev-mode", "-f", "2430256" }
                                       << QStringList{ "desired version is: 2430256", "User cancelled self-update" };
        // Forcing is for permitted users only: the others ask the service.
        QTest::newRow("forced, not permitted") << QStringList{ "-f", "2430256" }
                                                       << QStringList{ "Checking version at", "Couldn't establish official version" };
    }

    // Applies the row's arguments to an existing window and runs the version check by hand. Every
    // path has to end in one versionCheckFinished, or the start would hang there.
    void versionCheckOptions()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QStringList, logged);
        LauncherUi::Boxes boxes;
        // Made before the arguments are parsed, so its construction still runs with the version
        // check skipped.
        MainWindow window(nullptr);
        Settings::instance()->initializeFromArgs(QStringList{ "orvanlauncher" } + arguments);
        LogCapture log;
        QSignalSpy finished(&window, &MainWindow::versionCheckFinished);
        // The update dialog is only recorded; refused, it reads as cancelled.
        QStringList dialogs;
        MainWindow::setDialogRunner([&](QDialog *dialog) {
            dialogs.append(QString::fromLatin1(dialog->metaObject()->className()));
            return int(QDialog::Rejected);
        });
        window.checkVersion();
        // Waited for, because the path that asks the service ends only when the refused connection
        // is reported.
        QTRY_COMPARE(finished.count(), 1);
        MainWindow::setDialogRunner({});
        QCOMPARE(dialogs, logged.contains("User cancelled self-update") ? QStringList{ "UpdateDialog" } : QStringList());
        // The refused dialog's index download still ends (and goes) on its own.
        QTRY_VERIFY(!Scheduler::instance()->hasKeyedWork());
        // Objects given to deleteLater go at this point, so that nothing of the refused dialog is
        // left for the next row.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        for (const QString &text : logged)
            QVERIFY2(log.contains(text), qPrintable(text));
        QVERIFY(!log.contains("Forcing") || arguments.contains("--dev-mode"));
        // Only the forced version without --dev-mode falls back to asking the service.
        QCOMPARE(log.contains("Checking version at"), arguments == QStringList({ "-f", "2430256" }));
        Settings::instance()->initializeFromArgs(QStringList{ "orvanlauncher" });
        Settings::instance()->setSkipVersionCheck(true);
    }

    // The count, the order and the names are checked. The machine hash differs between machines,
    // so only its form is tested: 32 lower-case hexadecimal digits.
    void versionRequestHeaders()
    {
        LauncherUi::Boxes boxes;
        MainWindow window(nullptr);
        const auto headers = window.versionInfoHeaders();
        QCOMPARE(headers.size(), 3);
        QCOMPARE(headers.at(0), qMakePair(QByteArray("Launcher-Version"), Settings::launcherVersion()));
        QCOMPARE(headers.at(1), qMakePair(QByteArray("Launcher-Tier"), QStringLiteral("release")));
        QCOMPARE(headers.at(2).first, QByteArray("Machine-Hash"));
        QVERIFY(QRegularExpression("^[0-9a-f]{32}$").match(headers.at(2).second).hasMatch());
    }

    // Replies of the version service. A page that is not JSON gives no official version, and a
    // reply without "ticket_login" leaves that setting off.
    void versionReply_data()
    {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<bool>("ticketLogin");
        QTest::addColumn<QString>("logged");
        const QByteArray current = Settings::launcherVersion().toUtf8();
        QTest::newRow("current, ticket login") << QByteArray("{\"version\":\"" + current + "\",\"ticket_login\":1}")
                                               << true << "Official version is";
        QTest::newRow("current, no ticket") << QByteArray("{\"version\":\"" + current + "\",\"ticket_login\":0}")
                                            << false << "Official version is";
        QTest::newRow("html") << QByteArray("<html>502</html>") << false << "Couldn't establish official version";
        QTest::newRow("other version") << QByteArray("{\"version\":\"2430256\"}") << false << "User cancelled self-update";
    }

    // Hands the reply straight to the window's handler, so no service has to run, and checks the
    // dialog, the log and the settings afterwards.
    void versionReply()
    {
        QFETCH(QByteArray, reply);
        QFETCH(bool, ticketLogin);
        QFETCH(QString, logged);
        // Starts from false, so a true at the end can only come from the reply.
        Settings::instance()->setTicketLogin(false);
        LogCapture log;
        LauncherUi::Boxes boxes;
        auto window = startedWindow(log);
        // Turned off after the window has started, so that a true found later was set by the
        // declined update and the start itself asked no service.
        Settings::instance()->setSkipVersionCheck(false);
        QSignalSpy finished(window.get(), &MainWindow::versionCheckFinished);
        // The update dialog is only recorded; refused, it reads as cancelled.
        QStringList dialogs;
        MainWindow::setDialogRunner([&](QDialog *dialog) {
            dialogs.append(QString::fromLatin1(dialog->metaObject()->className()));
            return int(QDialog::Rejected);
        });
        window->onVersionInfo(reply, QString());
        QTRY_COMPARE(finished.count(), 1);
        MainWindow::setDialogRunner({});
        QCOMPARE(dialogs, logged == "User cancelled self-update" ? QStringList{ "UpdateDialog" } : QStringList());
        QVERIFY(log.contains(logged));
        QCOMPARE(Settings::instance()->ticketLogin(), ticketLogin);
        // Only a declined update stops the checks for the run.
        QCOMPARE(Settings::instance()->skipVersionCheck(), logged == "User cancelled self-update");
        // Puts back the value of initTestCase, on which later windows rely.
        Settings::instance()->setSkipVersionCheck(true);
    }
};

// The class with Q_OBJECT is defined in this source file, so its generated code has to be included
// here, after the class.
ORVAN_TEST_GUI_MAIN(tst_MainWindow)
#include "tst_mainwindow.moc"
