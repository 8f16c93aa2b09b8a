/*
 * Checks how the main window answers messages from other launcher processes, and that the process
 * holding the single-instance lock can start its protocol server. A handled message returns true
 * and fills in the result; a refused one returns false.
 */
#include "common/orvantest.h"

#include "src/constants.h"
#include "src/instancemessages.h"
#include "src/mainwindow.h"
#include "src/protocolreceiver.h"

#include <QCoreApplication>

class tst_MainWindow : public QObject
{
    Q_OBJECT

private slots:
    void answersOtherInstances()
    {
        MainWindow window(nullptr);
        QSignalSpy restored(&window, &MainWindow::restoreRequested);
        // The value -1 is none of the expected answers, so it shows whether a call wrote the
        // result.
        qint64 result = -1;
        // Never found by itself.
        QVERIFY(!window.handleInstanceMessage(Launcher::areYouMeMessage, QCoreApplication::applicationPid(), 0, &result));
        QCOMPARE(result, qint64(-1));
        // Any process id other than its own counts as another instance and gets the message number
        // back as the answer.
        QVERIFY(window.handleInstanceMessage(Launcher::areYouMeMessage, QCoreApplication::applicationPid() + 1, 0, &result));
        QCOMPARE(result, qint64(Launcher::areYouMeMessage));
        QVERIFY(window.handleInstanceMessage(Launcher::restoreMainWindowMessage, 0, 0, &result));
        QCOMPARE(result, qint64(0));
        QCOMPARE(restored.count(), 1);
        // A message number the window does not know is refused.
        QVERIFY(!window.handleInstanceMessage(0xC001u, 1, 0, &result));
        QVERIFY(holdsSingleInstanceLock());
        QVERIFY(QFileInfo::exists(singleInstanceLockPath()));

        // The holder of the lock takes over a socket file a dead launcher left.
        OrvanTest::writeFile(launcherSocketPath(Launcher::protocolServerName), "stale");
        ProtocolReceiver receiver;
        QVERIFY(receiver.startServer());
    }
};

ORVAN_TEST_GUI_MAIN(tst_MainWindow)
#include "tst_mainwindow.moc"
