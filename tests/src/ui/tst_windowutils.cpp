/*
 * Checks a process's executable path, the creation of a native window and the search for a
 * process's window, using real processes and a private X server. The DISPLAY variable is the state
 * these steps share: findProcessWindow takes only a process id, so slots point the variable at the
 * display they want and write the saved value back at their end.
 */
#include "common/orvantest.h"

#include "ui/windowutils.h"

#include "src/xvfb.h"

#include <QApplication>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QWidget>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

class tst_WindowUtils : public QObject
{
    Q_OBJECT

private slots:
    // Both sides are compared as canonical paths, because a command found in PATH may be a
    // symbolic link to the real executable.
    void executablePathOfProcesses()
    {
        QCOMPARE(processExecutablePath(QCoreApplication::applicationPid()),
                 QFileInfo(QCoreApplication::applicationFilePath()).canonicalFilePath());
        QProcess child;
        child.start(QStringLiteral("sleep"), { QStringLiteral("30") });
        QVERIFY(child.waitForStarted());
        QCOMPARE(processExecutablePath(child.processId()),
                 QFileInfo(QStandardPaths::findExecutable(QStringLiteral("sleep"))).canonicalFilePath());
        child.kill();
        child.waitForFinished();
        QCOMPARE(processExecutablePath(child.processId()), QString());
        QCOMPARE(processExecutablePath(0), QString());
        QCOMPARE(processExecutablePath(-1), QString());
    }

    void dropShadowCallMakesTheNativeWindow()
    {
        QWidget widget;
        // internalWinId only reports an existing native window, while winId would create one and
        // spoil the check.
        QVERIFY(!widget.internalWinId());
        removeWindowDropShadow(&widget);
        QVERIFY(widget.internalWinId());
        removeWindowDropShadow(nullptr);
    }

    // Covers a missing DISPLAY and one that names a server nobody runs; both must give 0.
    void noDisplayNoWindow()
    {
        const QByteArray display = qgetenv("DISPLAY");
        qunsetenv("DISPLAY");
        QCOMPARE(findProcessWindow(QCoreApplication::applicationPid()), WId(0));
        qputenv("DISPLAY", ":9999");
        QCOMPARE(findProcessWindow(QCoreApplication::applicationPid()), WId(0));
        qputenv("DISPLAY", display);
    }

    void findsTheWindowOfAProcess()
    {
        if (QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty())
            QSKIP("Xvfb is not installed");
        Xvfb xvfb;
        QVERIFY(xvfb.start());
        const QByteArray previous = qgetenv("DISPLAY");
        // Set before the fixture starts, since a child process inherits the environment. The
        // xcb_connect call below reads it too.
        qputenv("DISPLAY", xvfb.display().toLatin1());

        QProcess fixture;
        fixture.start(OrvanTest::binaryPath(QStringLiteral("tests/src/windowfixture")), QStringList());
        QVERIFY(fixture.waitForStarted());
        while (!fixture.canReadLine())
            QVERIFY2(fixture.waitForReadyRead(20000), fixture.readAllStandardError().constData());
        // The fixture prints its window id in decimal. Text that is no number converts to 0, which
        // the next check catches.
        const WId window = fixture.readLine().trimmed().toULongLong();
        QVERIFY(window != 0);

        // No window manager: the root's children are searched.
        QCOMPARE(findProcessWindow(fixture.processId()), window);
        QCOMPARE(findProcessWindow(QCoreApplication::applicationPid()), WId(0));

        // A window manager's client list is searched instead of the tree.
        xcb_connection_t *connection = xcb_connect(nullptr, nullptr);
        // xcb_connect returns an object even on failure, so the error has to be asked for.
        QVERIFY(!xcb_connection_has_error(connection));
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
        // The 0 asks the server to create the atom if it does not exist yet, as no window manager
        // has done so here. The reply belongs to the caller and is freed.
        xcb_intern_atom_reply_t *atom = xcb_intern_atom_reply(
                connection, xcb_intern_atom(connection, 0, strlen("_NET_CLIENT_LIST"), "_NET_CLIENT_LIST"), nullptr);
        QVERIFY(atom);
        const xcb_atom_t clientList = atom->atom;
        free(atom);
        // The focus request is there for its reply: the server handles a connection's requests in
        // order, so once it answers, the new list is in place for other connections.
        const auto setClientList = [&](const QVector<xcb_window_t> &windows) {
            xcb_change_property(connection, XCB_PROP_MODE_REPLACE, root, clientList, XCB_ATOM_WINDOW, 32,
                                uint32_t(windows.size()), windows.constData());
            free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
        };
        const xcb_window_t other = xcb_generate_id(connection);
        xcb_create_window(connection, XCB_COPY_FROM_PARENT, other, root, 0, 0, 10, 10, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, 0, nullptr);
        setClientList({ other });
        // The fixture's window is still a child of the root, so 0 shows that the tree is not
        // searched once a list exists.
        QCOMPARE(findProcessWindow(fixture.processId()), WId(0));
        setClientList({ other, xcb_window_t(window) });
        QCOMPARE(findProcessWindow(fixture.processId()), window);
        xcb_disconnect(connection);

        // End of input is the fixture's signal to exit.
        fixture.closeWriteChannel();
        QVERIFY(fixture.waitForFinished(10000));
        qputenv("DISPLAY", previous);
    }
};

ORVAN_TEST_GUI_MAIN(tst_WindowUtils)
#include "tst_windowutils.moc"
