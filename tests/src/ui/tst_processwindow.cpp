/*
 * Starts small client processes on a private X display and checks how the window functions treat
 * them. startClient launches a fixture that prints its window id, which gives the tests a value to
 * compare with what is found through the process id. The results are then read from outside the
 * functions under test: from the client's output and exit status, or from the X server over a
 * separate connection.
 */
#include "common/orvantest.h"

#include "system/attachedprocess.h"
#include "ui/windowutils.h"

#include "src/xvfb.h"

#include <QApplication>
#include <QStandardPaths>

#include <xcb/xcb.h>

// Closing and bringing forward a game client's window, on a display of
// our own without a window manager.
class tst_ProcessWindow : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void closeAsksTheWindow();
    void closeWithoutWindowEndsOwnClient();
    void activateMapsAndFocuses();

private:
    // Returns null if the client does not start or stays silent; process is set in either case,
    // while window is written only after a full line has arrived.
    AttachedProcess *startClient(const QStringList &arguments, QProcess **process, WId *window);

    Xvfb m_xvfb;
    QByteArray m_previousDisplay;
};

void tst_ProcessWindow::initTestCase()
{
    if (QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty())
        QSKIP("Xvfb is not installed");
    QVERIFY(m_xvfb.start());
    m_previousDisplay = qgetenv("DISPLAY");
    // Child processes inherit this variable and xcb_connect(nullptr) reads it, so the clients and
    // the connection used below have to be started after this line.
    qputenv("DISPLAY", m_xvfb.display().toLatin1());
}

void tst_ProcessWindow::cleanupTestCase()
{
    qputenv("DISPLAY", m_previousDisplay);
}

AttachedProcess *tst_ProcessWindow::startClient(const QStringList &arguments, QProcess **process, WId *window)
{
    *process = new QProcess;
    (*process)->start(OrvanTest::binaryPath(QStringLiteral("tests/src/clientwindowfixture")), arguments);
    if (!(*process)->waitForStarted())
        return nullptr;
    // Output can arrive in pieces, so the id is read only once a whole line is there. The 20
    // seconds apply to each wait, not to the loop as a whole.
    while (!(*process)->canReadLine()) {
        if (!(*process)->waitForReadyRead(20000))
            return nullptr;
    }
    *window = (*process)->readLine().trimmed().toULongLong();
    return new AttachedProcess(*process);
}

void tst_ProcessWindow::closeAsksTheWindow()
{
    QProcess *process = nullptr;
    WId window = 0;
    std::unique_ptr<AttachedProcess> client(startClient({}, &process, &window));
    // The id is checked as well as the client, because a line that is not a number is parsed as 0.
    QVERIFY(client && window);
    QCOMPARE(findProcessWindow(client->processId()), window);
    closeProcessWindow(client.get());
    QVERIFY(process->waitForFinished(10000));
    // The client prints this when asked to close; together with the normal exit it shows that it
    // was asked and not killed.
    QCOMPARE(process->readAll().trimmed(), QByteArray("delete"));
    QCOMPARE(process->exitStatus(), QProcess::NormalExit);
}

void tst_ProcessWindow::closeWithoutWindowEndsOwnClient()
{
    auto *process = new QProcess;
    // sleep opens no window, so there is nothing to ask and the process itself has to be ended.
    process->start(QStringLiteral("sleep"), { QStringLiteral("60") });
    QVERIFY(process->waitForStarted());
    AttachedProcess client(process);
    closeProcessWindow(&client);
    // The state is looked at first because waitForFinished returns false for a process that has
    // already ended.
    QVERIFY(process->state() == QProcess::NotRunning || process->waitForFinished(10000));
    // A re-attached client has no process object of ours: it keeps running.
    QProcess other;
    other.start(QStringLiteral("sleep"), { QStringLiteral("60") });
    QVERIFY(other.waitForStarted());
    // Built from the process id alone, which is what sets this case apart from the one above.
    AttachedProcess attached(other.processId());
    closeProcessWindow(&attached);
    QVERIFY(!other.waitForFinished(300));
    other.kill();
    other.waitForFinished();
}

void tst_ProcessWindow::activateMapsAndFocuses()
{
    QProcess *process = nullptr;
    WId window = 0;
    std::unique_ptr<AttachedProcess> client(startClient({ QStringLiteral("unmapped") }, &process, &window));
    QVERIFY(client && window);
    activateProcessWindow(client.get());
    xcb_connection_t *connection = xcb_connect(nullptr, nullptr);
    QVERIFY(!xcb_connection_has_error(connection));
    // The reply is null on failure and is otherwise allocated by xcb for the caller, who releases
    // it with free.
    xcb_get_window_attributes_reply_t *attributes =
            xcb_get_window_attributes_reply(connection, xcb_get_window_attributes(connection, xcb_window_t(window)), nullptr);
    QVERIFY(attributes);
    // Viewable means that the window and its ancestors are mapped, so a client started unmapped
    // has really been brought up.
    QCOMPARE(int(attributes->map_state), int(XCB_MAP_STATE_VIEWABLE));
    free(attributes);
    xcb_get_input_focus_reply_t *focus = xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr);
    QVERIFY(focus);
    QCOMPARE(WId(focus->focus), window);
    free(focus);
    xcb_disconnect(connection);
    // Activation leaves the client running, so the test ends it itself.
    process->kill();
    process->waitForFinished();
}

ORVAN_TEST_GUI_MAIN(tst_ProcessWindow)
#include "tst_processwindow.moc"
