/*
 * Checks the plain server list window: one row per enabled server, rows that follow the signals of
 * their own server, and an optional menu and footer. The rows are driven by emitting the signals
 * of ServerManager and Settings directly, so no update or download runs. The window must add and
 * remove rows while it is open when the enabled test servers change, and a new window must take
 * the place of the last one.
 */
#include "common/orvantest.h"
#include "src/launcheruifixture.h"

#include "content/clientsettingsprofiles.h"
#include "content/servermanager.h"
#include "core/settings.h"
#include "ui/simplegui.h"

#include <QComboBox>
#include <QLabel>
#include <QLayout>
#include <QMenu>
#include <QMenuBar>
#include <QProgressBar>
#include <QPushButton>

class tst_SimpleGui : public QObject
{
    Q_OBJECT

    static ServerLine *row(SimpleGui &gui, const QString &key)
    {
        // Rows are matched by the server's key, such as "sol", not by the title shown; a server
        // without a row gives null.
        for (ServerLine *line : gui.findChildren<ServerLine *>()) {
            if (line->server()->name() == key)
                return line;
        }
        return nullptr;
    }
    // Gives the button texts in the order of the child widgets, so a comparison covers both which
    // rows exist and their order.
    static QStringList rows(SimpleGui &gui)
    {
        QStringList result;
        for (QPushButton *button : gui.findChildren<QPushButton *>("play"))
            result.append(button->text());
        return result;
    }

private slots:
    void initTestCase()
    {
        LauncherUi::useTestEdition();
        Settings::instance()->setEnabledTestServers({});
    }

    void rowsFollowTheServers()
    {
        SimpleGui gui;
        gui.show();
        QCOMPARE(gui.windowTitle(), QStringLiteral("Server list - Orvan Launcher"));
        QCOMPARE(rows(gui), (QStringList{ "Play on Sol", "Play on Luna" }));
        // Neither footer nor menu bar exists until setFooterText() and setMenu() are called
        // further down.
        QVERIFY(!gui.findChild<QLabel *>("footer"));
        QVERIFY(!gui.findChild<QMenuBar *>());

        ServerLine *sol = row(gui, "sol");
        QCOMPARE(sol->findChild<QLabel *>("status")->text(), QStringLiteral("Status not verified"));
        // No profile yet: started with "Default".
        QCOMPARE(sol->selectedProfile(), QStringLiteral("Default"));

        ServerManager *server = Settings::instance()->serverManager("sol");
        emit server->updateStarted(server);
        QCOMPARE(sol->findChild<QLabel *>("version")->text(), QStringLiteral("Checking..."));
        emit server->versionUpdated(server, "1234");
        QCOMPARE(sol->findChild<QLabel *>("version")->text(), QStringLiteral("1234"));
        // 0.755 is a fraction of 1 and the bar counts whole percents, so it shows 75.
        emit server->updateProgress(server, 0.755f, "Downloading");
        QCOMPARE(sol->findChild<QProgressBar *>()->value(), 75);
        QCOMPARE(sol->findChild<QLabel *>("status")->text(), QStringLiteral("Downloading"));

        // A new profile refreshes only its server's row.
        ServerLine *luna = row(gui, "luna");
        QCOMPARE(createSettingsProfile(nullptr, "sol", "Fast", QString(), QString()), ClientSettingsProfileResult::Success);
        // Luna gets a profile too, but the signal below names only "sol". Luna's row therefore has
        // to keep "Default", which shows that the refresh does not reach other rows.
        QCOMPARE(createSettingsProfile(nullptr, "luna", "Slow", QString(), QString()), ClientSettingsProfileResult::Success);
        emit Settings::instance()->clientSettingsProfilesChanged("sol");
        QCOMPARE(sol->selectedProfile(), QStringLiteral("Fast"));
        QCOMPARE(luna->selectedProfile(), QStringLiteral("Default"));

        QMenu menu;
        menu.addAction("Item");
        gui.setMenu(&menu);
        gui.setFooterText("Falling back");
        // setMenu() renames the caller's menu, which had no title, so that the menu bar has
        // something to show.
        QCOMPARE(menu.title(), QStringLiteral("File"));
        QVERIFY(gui.findChild<QMenuBar *>());
        QCOMPARE(gui.findChild<QLabel *>("footer")->text(), QStringLiteral("Falling back"));
        // The footer sits under the rows.
        auto *layout = gui.layout();
        QCOMPARE(layout->itemAt(layout->count() - 1)->widget(), gui.findChild<QLabel *>("footer"));

        Settings::instance()->setEnabledTestServers({ "terra" });
        QCOMPARE(rows(gui), (QStringList{ "Play on Sol", "Play on Luna", "Play on Terra" }));
        LauncherUi::saveScreenshot(&gui, "src_simplegui", "serverlist");
        Settings::instance()->setEnabledTestServers({});
        // Counted without returning to the event loop: the row must stop being a child of the
        // window at once. This also leaves the setting as initTestCase() made it.
        QCOMPARE(rows(gui).size(), 2);
    }

    void keepsItsGeometry()
    {
        QRect placed;
        {
            // The first window is closed and destroyed before the second is built, so the geometry
            // can only come from what was saved.
            SimpleGui gui;
            gui.show();
            gui.setGeometry(40, 50, 700, 300);
            placed = gui.geometry();
            gui.close();
        }
        // Never shown: the constructor alone has to restore the geometry.
        SimpleGui again;
        QCOMPARE(again.geometry(), placed);
    }
};

ORVAN_TEST_GUI_MAIN(tst_SimpleGui)
#include "tst_simplegui.moc"
