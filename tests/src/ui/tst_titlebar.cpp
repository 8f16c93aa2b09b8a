/*
 * Checks the custom title bar inside a bare frameless window, and the About dialog. Without a
 * system frame the bar itself must move, maximize, minimize and close its window, so the tests
 * send it mouse events made by hand and then read the window's position and state. Dragging
 * depends on the order of press, move and release, and on global positions, because the bar
 * travels with the window under the cursor.
 */
#include "common/orvantest.h"
#include "common/screenshot.h"

#include "core/settings.h"
#include "ui/aboutdialog.h"
#include "ui/titlebar.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QTextBrowser>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// Screenshots of the windows, kept as test artefacts.
void saveScreenshot(QWidget *widget, const QString &name)
{
    OrvanTest::saveScreenshot(widget, OrvanTest::binaryPath(QStringLiteral("test-artefacts/src_titlebar")), name);
}

// "button" is the one that caused the event and is NoButton for a move; "buttons" are those held
// once the event has happened. A left release therefore comes with the left button missing from
// the second value.
void sendMouse(QWidget *widget, QEvent::Type type, const QPoint &global, Qt::MouseButton button,
               Qt::MouseButtons buttons)
{
    // Worked out anew for each event: once the window has moved, the same global point has another
    // local one.
    const QPoint local = widget->mapFromGlobal(global);
    QMouseEvent event(type, local, widget->window()->mapFromGlobal(global), global, button, buttons,
                      Qt::NoModifier);
    // Delivered at once, which allows the event to live on the stack and lets the caller check the
    // window on the next line.
    QApplication::sendEvent(widget, &event);
}

} // namespace

class tst_TitleBar : public QObject
{
    Q_OBJECT

private:
    // A frameless window with the title bar at its top, as the main window has.
    struct Window
    {
        // Declared before the bar, so it is built first and can be its parent. It also owns the
        // bar, which is why nothing deletes that pointer.
        QWidget window;
        TitleBar *bar;
        Window()
            : bar(new TitleBar(&window))
        {
            // Set before show(), since changing the flags of a visible window hides it.
            window.setWindowFlags(Qt::FramelessWindowHint);
            auto *layout = new QVBoxLayout(&window);
            layout->setContentsMargins(0, 0, 0, 0);
            layout->addWidget(bar);
            layout->addStretch(1);
            window.setGeometry(100, 100, 400, 300);
            window.setStyleSheet(QStringLiteral("background-color: #203040"));
            window.show();
        }
    };

private slots:
    void buildsTheBar()
    {
        Window w;
        QVERIFY(QTest::qWaitForWindowExposed(&w.window));
        QCOMPARE(w.bar->height(), 24);
        for (const char *name : { "menuButton", "minimizeButton", "closeButton" }) {
            auto *button = w.bar->findChild<QToolButton *>(QLatin1String(name));
            QVERIFY2(button, name);
            QVERIFY(button->autoRaise());
            QVERIFY2(!button->icon().pixmap(16, 16, QIcon::Normal).isNull(), name);
            QVERIFY2(!button->icon().pixmap(16, 16, QIcon::Active).isNull(), name);
            // The two pictures must differ, or the button would give no sign when the mouse is
            // over it.
            QVERIFY(button->icon().pixmap(16, 16, QIcon::Normal).toImage()
                    != button->icon().pixmap(16, 16, QIcon::Active).toImage());
        }
        // The label exists from the start but is empty, and stays so for false; only a development
        // version puts text in it.
        auto *label = w.bar->findChild<QLabel *>();
        QVERIFY(label->text().isEmpty());
        w.bar->setDevelopmentVersion(false);
        QVERIFY(label->text().isEmpty());
        w.bar->setDevelopmentVersion(true);
        QCOMPARE(label->text(), QStringLiteral("Development version"));

        QMenu menu;
        menu.addAction(QStringLiteral("About"));
        w.bar->setMenu(&menu);
        auto *menuButton = w.bar->findChild<QToolButton *>(QStringLiteral("menuButton"));
        QCOMPARE(menuButton->menu(), &menu);
        // InstantPopup opens the menu on a plain press, with no delay and no separate arrow.
        QCOMPARE(menuButton->popupMode(), QToolButton::InstantPopup);
        saveScreenshot(&w.window, QStringLiteral("titlebar"));

        // The new height travels through Settings; the bar is not called itself and must follow
        // while it is shown.
        emit Settings::instance()->setTitleBarHeight(40);
        QCOMPARE(w.bar->height(), 40);
    }

    void dragMovesTheWindow()
    {
        Window w;
        QVERIFY(QTest::qWaitForWindowExposed(&w.window));
        const QPoint start = w.window.pos();
        // Taken once, before the window moves. All later positions are offsets from this fixed
        // screen point, so the window's offset from its start should equal the cursor's offset
        // from the grab.
        const QPoint grab = w.bar->mapToGlobal(QPoint(20, 10));

        sendMouse(w.bar, QEvent::MouseButtonPress, grab, Qt::LeftButton, Qt::LeftButton);
        sendMouse(w.bar, QEvent::MouseMove, grab + QPoint(30, 20), Qt::NoButton, Qt::LeftButton);
        QCOMPARE(w.window.pos(), start + QPoint(30, 20));
        // The grabbed point stays under the cursor.
        QCOMPARE(w.bar->mapToGlobal(QPoint(20, 10)), grab + QPoint(30, 20));

        // Another button's release does not end the drag; the left one's does.
        sendMouse(w.bar, QEvent::MouseButtonRelease, grab + QPoint(30, 20), Qt::RightButton, Qt::LeftButton);
        // Offsets count from the press, not from the previous move: 50 here puts the window at
        // start + 50, not at 30 + 50.
        sendMouse(w.bar, QEvent::MouseMove, grab + QPoint(50, 20), Qt::NoButton, Qt::LeftButton);
        QCOMPARE(w.window.pos(), start + QPoint(50, 20));
        sendMouse(w.bar, QEvent::MouseButtonRelease, grab + QPoint(50, 20), Qt::LeftButton, Qt::NoButton);
        // The drag is over, so this far move must leave the window at start + (50, 20).
        sendMouse(w.bar, QEvent::MouseMove, grab + QPoint(90, 90), Qt::NoButton, Qt::NoButton);
        QCOMPARE(w.window.pos(), start + QPoint(50, 20));

        // A right-button press starts nothing.
        sendMouse(w.bar, QEvent::MouseButtonPress, grab, Qt::RightButton, Qt::RightButton);
        sendMouse(w.bar, QEvent::MouseMove, grab + QPoint(5, 5), Qt::NoButton, Qt::RightButton);
        QCOMPARE(w.window.pos(), start + QPoint(50, 20));
    }

    void doubleClickTogglesMaximized()
    {
        Window w;
        QVERIFY(QTest::qWaitForWindowExposed(&w.window));
        // Sets the active flag by hand, so that the test does not depend on the platform
        // activating the window. Maximizing must change its own bit and keep this one.
        w.window.setWindowState(w.window.windowState() | Qt::WindowActive);
        const QPoint at = w.bar->mapToGlobal(QPoint(5, 5));
        sendMouse(w.bar, QEvent::MouseButtonDblClick, at, Qt::LeftButton, Qt::LeftButton);
        QVERIFY(w.window.windowState() & Qt::WindowMaximized);
        QVERIFY(w.window.windowState() & Qt::WindowActive);
        // The position is mapped again because maximizing has moved the bar.
        sendMouse(w.bar, QEvent::MouseButtonDblClick, w.bar->mapToGlobal(QPoint(5, 5)), Qt::LeftButton,
                  Qt::LeftButton);
        QVERIFY(!(w.window.windowState() & Qt::WindowMaximized));
        // A double click of the right button must not maximize the window again.
        sendMouse(w.bar, QEvent::MouseButtonDblClick, w.bar->mapToGlobal(QPoint(5, 5)), Qt::RightButton,
                  Qt::RightButton);
        QVERIFY(!(w.window.windowState() & Qt::WindowMaximized));
    }

    void buttonsMinimizeAndClose()
    {
        Window w;
        QVERIFY(QTest::qWaitForWindowExposed(&w.window));
        w.bar->findChild<QToolButton *>(QStringLiteral("minimizeButton"))->click();
        // Waits for the state, as the window system may report it later than the click.
        QTRY_VERIFY(w.window.windowState() & Qt::WindowMinimized);
        // Brings the window back, so that the check after the close button sees a window that was
        // really visible.
        w.window.showNormal();
        w.bar->findChild<QToolButton *>(QStringLiteral("closeButton"))->click();
        QTRY_VERIFY(!w.window.isVisible());
    }

    void aboutDialog()
    {
        AboutDialog dialog;
        dialog.setWindowTitle(QStringLiteral("Orvan"));
        QVERIFY(!(dialog.windowFlags() & Qt::WindowContextHelpButtonHint));
        QCOMPARE(dialog.minimumSize(), QSize(300, 300));
        // internalWinId() does not create a window, unlike winId(). A value here means that the
        // dialog already had its native window before show().
        QVERIFY(dialog.internalWinId());

        QStringList texts;
        for (QLabel *label : dialog.findChildren<QLabel *>()) {
            QCOMPARE(label->alignment(), Qt::AlignCenter);
            texts.append(label->text());
        }
        // The order counts: name, version, then the Qt version this test was built with. The name
        // stays the same although the window title was set to something else.
        QCOMPARE(texts, (QStringList{ "<h1>Orvan Launcher</h1>", "Version 2430257",
                                      QStringLiteral("Qt %1").arg(QLatin1String(QT_VERSION_STR)) }));
        auto *browser = dialog.findChild<QTextBrowser *>();
        QVERIFY(browser->openExternalLinks());
        const QString notices = browser->toPlainText();
        QVERIFY(notices.startsWith(QStringLiteral("The Orvan Launcher includes Free or Open Source Software from a "
                                                  "number of sources, including:")));
        for (const char *library : { "Qt", "Protocol Buffers", "OpenSSL", "zlib", "libxcb" })
            QVERIFY2(notices.contains(QLatin1String(library)), library);
        // A link target is missing from the plain text, so it has to be looked for in the HTML.
        QVERIFY(browser->toHtml().contains(QStringLiteral("href=\"https://www.openssl.org/\"")));

        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        saveScreenshot(&dialog, QStringLiteral("aboutdialog"));
    }
};

ORVAN_TEST_GUI_MAIN(tst_TitleBar)
#include "tst_titlebar.moc"
