// The component selection page over a small tree: completeness in each
// mode, the buttons, forced components, the description and size, the
// updater's own model, the category filter and the browse button.

#include "app/installergui.h"
#include "app/packagemanagerpages.h"
#include "apptest.h"
#include "common/orvantest.h"
#include "components/component.h"
#include "core/packagemanagercore.h"
#include "foundation/messageboxhandler.h"
#include "foundation/repositorycategory.h"
#include "foundation/settings.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QTreeView>

#include <memory>
#include <vector>

using namespace Korvex;
using AppTest::saveScreenshot;

namespace {

// A core in the given mode with its components; the page built over it.
struct Fixture
{
    // The marker selects the mode the core runs in. Tests that pass nothing get the installer, the
    // others name the updater, uninstaller or package manager marker.
    explicit Fixture(qint64 marker = PackageManagerCore::InstallerMarker)
        : core(new PackageManagerCore(marker))
    {
    }

    // Checked and installed are set independently, so a test can describe an installed component
    // that is not chosen, as the updater test does with "current". The returned pointer is only
    // borrowed: the fixture owns the component until giveToCore().
    Component *add(const QString &name, bool checked, bool installed = false)
    {
        auto *component = new Component(core.get());
        components.emplace_back(component);
        component->setValue(QStringLiteral("Name"), name);
        component->setValue(QStringLiteral("Description"), name + QLatin1String(" description"));
        if (installed)
            component->setInstalled();
        component->setCheckState(checked ? Qt::Checked : Qt::Unchecked);
        return component;
    }

    // Gives the same list whichever side owns the components: those already handed to the core
    // come first, then those still held here. A test can therefore call page() before or after
    // giveToCore().
    QList<Component *> roots() const
    {
        QList<Component *> list = handed;
        for (const auto &component : components)
            list.append(component.get());
        return list;
    }

    // The core's own tree: the core owns the components from now on.
    void giveToCore()
    {
        // The raw pointer is recorded in handed before release() empties the smart pointer. The
        // clear() afterwards matters too, since the emptied entries would otherwise make roots()
        // append null pointers.
        for (auto &component : components) {
            handed.append(component.get());
            core->appendRootComponent(component.release());
        }
        components.clear();
    }

    // The page as the wizard shows it once the tree is fetched.
    ComponentSelectionPage *page()
    {
        // Built on the first call only. Later calls reuse the page but send the reset signal and
        // enter it again.
        if (!m_page)
            m_page.reset(new ComponentSelectionPage(core.get()));
        // The page has to exist by now, because a signal reaches only receivers that are already
        // connected. The tree arrives first and the page is entered afterwards.
        emit core->finishAllComponentsReset(roots());
        m_page->entering();
        return m_page.get();
    }

    // Valid only after page(), since m_page is null until then. The result is null when no child
    // has both that type and that name, which tests use to prove that a button is absent.
    template <typename T> T *widget(const char *name) const
    {
        return m_page->findChild<T *>(QLatin1String(name));
    }

    // The member order matters: destruction runs in reverse, so the page goes first, then the
    // components still owned here, and last the core that both were constructed with.
    std::unique_ptr<PackageManagerCore> core;
    std::vector<std::unique_ptr<Component>> components;
    QList<Component *> handed;
    std::unique_ptr<ComponentSelectionPage> m_page;
};

} // namespace

// Qt Test runs each private slot as a test and feeds it the rows of the slot with the same name
// plus "_data". Each test builds its own core, so no choice carries over from one row to the next.
class tst_ComponentSelectionPage : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        // Runs before every test and every data row, so that a message box raised through the
        // handler is answered with Reject instead of waiting for a user.
        MessageBoxHandler::instance()->setAutomaticAction(MessageBoxHandler::Reject);
    }

    void installerNeedsACheckedComponent()
    {
        Fixture fixture;
        fixture.add(QStringLiteral("a"), false);
        fixture.add(QStringLiteral("b"), false);
        ComponentSelectionPage *page = fixture.page();
        QVERIFY(!page->isComplete());
        // The two buttons exclude each other by mode: the installer has the one for defaults and
        // no Reset, while the package manager test looks for Reset.
        QVERIFY(fixture.widget<QPushButton>("SelectDefaultComponentsButton"));
        QVERIFY(!fixture.widget<QPushButton>("ResetComponentsButton"));

        page->selectComponent(QStringLiteral("b"));
        QVERIFY(page->isComplete());
        // A name that matches nothing must be tolerated, as scripts can pass any string.
        page->selectComponent(QStringLiteral("no such component"));
        page->deselectAll();
        QVERIFY(!page->isComplete());
        page->selectAll();
        // With every component checked there is nothing left to select, so the button switches
        // off.
        QVERIFY(!fixture.widget<QPushButton>("SelectAllComponentsButton")->isEnabled());
        // Both components were added unchecked, so the default choice is empty. Returning to it
        // makes the page incomplete again and leaves the default button with nothing to do.
        page->selectDefault();
        QVERIFY(!page->isComplete());
        QVERIFY(!fixture.widget<QPushButton>("SelectDefaultComponentsButton")->isEnabled());
        saveScreenshot(page, QStringLiteral("ComponentSelectionPage"));
    }

    // The package manager is complete once the choice differs from what is
    // installed; Reset brings the installed state back, a script's
    // selectDefault does nothing here.
    void packageManagerCompletesOnChange()
    {
        Fixture fixture(PackageManagerCore::PackageManagerMarker);
        // One component is installed and checked, the other neither, so the starting choice equals
        // the installed state and the page begins incomplete with Reset disabled.
        fixture.add(QStringLiteral("installed"), true, true);
        fixture.add(QStringLiteral("other"), false);
        ComponentSelectionPage *page = fixture.page();
        auto *reset = fixture.widget<QPushButton>("ResetComponentsButton");
        QVERIFY(reset);
        // A child widget does not count as visible while its page is hidden, so the button's own
        // visibility is demanded only when the page is showing.
        QVERIFY(reset->isVisible() || !page->isVisible());
        QVERIFY(!page->isComplete());
        QVERIFY(!reset->isEnabled());

        page->deselectComponent(QStringLiteral("installed"));
        QVERIFY(page->isComplete());
        QVERIFY(reset->isEnabled());
        page->selectDefault();
        QVERIFY(page->isComplete());
        // click() runs the connected slots before it returns, so the restored state can be checked
        // at once.
        reset->click();
        QVERIFY(!page->isComplete());
        QCOMPARE(fixture.components.front()->checkState(), Qt::Checked);
    }

    // With forced components only, nothing can be unchecked any further:
    // unless forced installation is switched off.
    void forcedComponentsLockDeselectAll_data()
    {
        QTest::addColumn<bool>("noForceInstallation");
        QTest::addColumn<bool>("deselectEnabled");
        QTest::newRow("forced installation honoured") << false << false;
        QTest::newRow("no-force-installations") << true << true;
    }
    void forcedComponentsLockDeselectAll()
    {
        QFETCH(bool, noForceInstallation);
        QFETCH(bool, deselectEnabled);
        Fixture fixture;
        fixture.core->setNoForceInstallation(noForceInstallation);
        Component *forced = fixture.add(QStringLiteral("forced"), true);
        // Being uncheckable is what makes this component forced, not its name. It comes after
        // add(), which has already set the state to Checked.
        forced->setCheckable(false);
        fixture.add(QStringLiteral("optional"), true);
        ComponentSelectionPage *page = fixture.page();
        // Unchecks "optional" and leaves "forced" checked in both rows. The rows differ only in
        // whether the button stays enabled with that one component remaining.
        page->deselectAll();
        QCOMPARE(forced->checkState(), Qt::Checked);
        QCOMPARE(fixture.widget<QPushButton>("DeselectAllComponentsButton")->isEnabled(),
                 deselectEnabled);
    }

    void descriptionAndSize_data()
    {
        QTest::addColumn<qint64>("marker");
        QTest::addColumn<QString>("sizeSum");
        QTest::addColumn<bool>("sizeShown");
        // The column is declared as qint64 and Qt Test insists that streamed values have exactly
        // the column's type, hence this typed copy and the qint64() cast in the uninstaller row.
        const qint64 installer = PackageManagerCore::InstallerMarker;
        // 3145728 is 3 * 1024 * 1024 bytes, which is why the test expects a size text that begins
        // with 3. The uninstaller row has the same sum but must show no size.
        QTest::newRow("size") << installer << "3145728" << true;
        QTest::newRow("zero") << installer << "0" << false;
        QTest::newRow("missing") << installer << "" << false;
        QTest::newRow("uninstaller") << qint64(PackageManagerCore::UninstallerMarker) << "3145728"
                                     << false;
    }
    void descriptionAndSize()
    {
        QFETCH(qint64, marker);
        QFETCH(QString, sizeSum);
        QFETCH(bool, sizeShown);
        Fixture fixture(marker);
        Component *component = fixture.add(QStringLiteral("a"), true, true);
        // Replaces the plain description from add(). The page has to turn the {external-link}=
        // notation into an HTML anchor with the quoted address as its target.
        component->setValue(QStringLiteral("Description"),
                            QStringLiteral("See {external-link}='https://127.0.0.1/notes'."));
        if (!sizeSum.isEmpty())
            component->setValue(QStringLiteral("UncompressedSizeSum"), sizeSum);
        fixture.page();
        const QString description = fixture.widget<QLabel>("ComponentDescriptionLabel")->text();
        QVERIFY2(description.contains(QLatin1String("<a href=\"https://127.0.0.1/notes\">")),
                 qPrintable(description));
        const QString size = fixture.widget<QLabel>("ComponentSizeLabel")->text();
        // The prefix ends right after the 3, so the decimals and unit are left open. The next
        // check adds that a size that is not shown means an empty label, not some other text.
        QCOMPARE(size.startsWith(QLatin1String("This component will occupy approximately 3")),
                 sizeShown);
        QCOMPARE(size.isEmpty(), !sizeShown);
    }

    // The updater shows the updates only, not the whole tree.
    void updaterShowsItsOwnModel()
    {
        Fixture fixture(PackageManagerCore::UpdaterMarker);
        fixture.add(QStringLiteral("current"), false, true);
        Component *update = fixture.add(QStringLiteral("update"), true, true);
        ComponentSelectionPage *page = fixture.page();
        // The whole-tree signal sent by page() carried both components, yet the updater's view
        // must stay at zero rows and the page incomplete.
        QCOMPARE(fixture.widget<QTreeView>("ComponentsTreeView")->model()->rowCount(), 0);
        QVERIFY(!page->isComplete());

        // The updater has its own reset signal. Once it delivers one component and the page is
        // entered again, the view has one row, already checked, and that is enough to be complete.
        emit fixture.core->finishUpdaterComponentsReset({update});
        page->entering();
        const QAbstractItemModel *model = fixture.widget<QTreeView>("ComponentsTreeView")->model();
        QCOMPARE(model->rowCount(), 1);
        QCOMPARE(model->index(0, 0).data(Qt::CheckStateRole).toInt(), int(Qt::Checked));
        QVERIFY(page->isComplete());
    }

    void categoryFilter_data()
    {
        QTest::addColumn<qint64>("marker");
        QTest::addColumn<bool>("withCategories");
        QTest::addColumn<bool>("shown");
        const qint64 installer = PackageManagerCore::InstallerMarker;
        QTest::newRow("no categories") << installer << false << false;
        QTest::newRow("installer") << installer << true << true;
        QTest::newRow("package manager") << qint64(PackageManagerCore::PackageManagerMarker) << true
                                         << true;
        QTest::newRow("updater") << qint64(PackageManagerCore::UpdaterMarker) << true << false;
    }
    void categoryFilter()
    {
        QFETCH(qint64, marker);
        QFETCH(bool, withCategories);
        QFETCH(bool, shown);
        Fixture fixture(marker);
        fixture.add(QStringLiteral("a"), true, true);
        if (withCategories) {
            // This is a local copy, so the added categories take effect only through setSettings()
            // below. That happens before the page is built, which lets it find them on its first
            // entry.
            Settings settings = fixture.core->settings();
            QSet<RepositoryCategory> categories;
            for (const char *name : {"Tools", "Beta"}) {
                RepositoryCategory category;
                category.setDisplayName(QLatin1String(name));
                category.setTooltip(QLatin1String(name) + QLatin1String(" packages"));
                // Only "Tools" starts enabled, so the two boxes begin in opposite states and
                // flipping both later changes each stored value.
                category.setEnabled(QLatin1String(name) == QLatin1String("Tools"));
                categories.insert(category);
            }
            settings.addRepositoryCategories(categories);
            fixture.core->setSettings(settings);
        }
        ComponentSelectionPage *page = fixture.page();
        // isVisible() is true only when the ancestors are shown as well, so without this call the
        // group would count as hidden in every row.
        page->show();
        auto *group = fixture.widget<QGroupBox>("CategoryGroupBox");
        // The group may be missing altogether or exist but be hidden; both count as not shown.
        QCOMPARE(group && group->isVisible(), shown);
        if (!shown)
            return;
        QVERIFY(fixture.core->settings().allowUnstableComponents());
        saveScreenshot(page, QStringLiteral("ComponentSelectionPageCategories"));

        // One box per category, in the order of their names.
        const QList<QCheckBox *> boxes = group->findChildren<QCheckBox *>();
        // A failed QCOMPARE leaves the test, so the indexed accesses below never run on a shorter
        // list. The set the categories came from has no order, so the sorting must be the page's
        // work.
        QCOMPARE(boxes.size(), 2);
        QCOMPARE(boxes.at(0)->text(), QStringLiteral("Beta"));
        QVERIFY(!boxes.at(0)->isChecked());
        QCOMPARE(boxes.at(1)->toolTip(), QStringLiteral("Tools packages"));
        QVERIFY(boxes.at(1)->isChecked());

        // Filter stores the boxes' choice and comes back to the tree.
        boxes.at(0)->setChecked(true);
        boxes.at(1)->setChecked(false);
        fixture.widget<QPushButton>("FetchCategoryButton")->click();
        // Read afresh from the core, because the copy made earlier would not reflect what the
        // click stored.
        const QMap<QString, RepositoryCategory> stored =
            fixture.core->settings().repositoryCategoriesByName();
        QCOMPARE(stored.size(), 2);
        QVERIFY(stored.value(QStringLiteral("Beta")).isEnabled());
        QVERIFY(!stored.value(QStringLiteral("Tools")).isEnabled());
        QVERIFY(fixture.widget<QTreeView>("ComponentsTreeView")->isVisible());
    }

    // The wizard's browse button lives only while the page is current, and
    // only once a script allowed it.
    void browseButton()
    {
        PackageManagerCore core;
        // Declared after the core it points to, so the wizard is destroyed first.
        InstallerGui gui(&core);
        auto *page = qobject_cast<ComponentSelectionPage *>(
            gui.page(PackageManagerCore::ComponentSelection));
        QVERIFY(page);
        page->entering();
        QVERIFY(!gui.testOption(QWizard::HaveCustomButton2));
        page->leaving();

        page->allowCompressedRepositoryInstall();
        // The page is left and entered again after the permission is given, and this second entry
        // must bring up the button that the first did not.
        page->entering();
        QVERIFY(gui.testOption(QWizard::HaveCustomButton2));
        QCOMPARE(gui.buttonText(QWizard::CustomButton2), QStringLiteral("&Browse KBSP files"));

        // Closing the file dialog without a choice changes nothing.
        bool dialogShown = false;
        // The click below blocks inside the dialog's own event loop, so its closing has to be
        // queued beforehand. A zero timer fires as soon as that loop runs; without it the test
        // would hang. Capturing the local flag by reference is fine, as the click returns before
        // the flag goes out of scope.
        QTimer::singleShot(0, this, [&dialogShown] {
            if (auto *dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget())) {
                dialogShown = true;
                dialog->reject();
            }
        });
        gui.button(QWizard::CustomButton2)->click();
        // Without an active modal dialog the cast gives null and the flag stays false, so a click
        // that opened nothing fails here.
        QVERIFY(dialogShown);
        QVERIFY(core.settings().temporaryRepositories().isEmpty());
        QVERIFY(gui.button(QWizard::CustomButton2)->isEnabled());
        page->leaving();
        QVERIFY(!gui.testOption(QWizard::HaveCustomButton2));
    }

    void virtualComponentToUninstall_data()
    {
        // Acceptance needs both properties at once; the last two rows each drop one of them.
        QTest::addColumn<bool>("isVirtual");
        QTest::addColumn<bool>("installed");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("installed virtual") << true << true << true;
        QTest::newRow("not virtual") << false << true << false;
        QTest::newRow("not installed") << true << false << false;
    }
    void virtualComponentToUninstall()
    {
        QFETCH(bool, isVirtual);
        QFETCH(bool, installed);
        QFETCH(bool, accepted);
        Fixture fixture(PackageManagerCore::PackageManagerMarker);
        // Starts checked, so an accepted call shows up as a change to Unchecked and a refused one
        // as no change.
        Component *component = fixture.add(QStringLiteral("hidden"), true, installed);
        component->setValue(QStringLiteral("Virtual"), isVirtual ? QStringLiteral("true")
                                                                 : QStringLiteral("false"));
        // Puts the component in the core's own tree before the page opens. The raw pointer stays
        // usable, since only ownership moves.
        fixture.giveToCore();
        ComponentSelectionPage *page = fixture.page();
        QCOMPARE(page->addVirtualComponentToUninstall(QStringLiteral("hidden")), accepted);
        QCOMPARE(component->checkState(), accepted ? Qt::Unchecked : Qt::Checked);
        // An unknown name must be refused with false, whatever the row.
        QVERIFY(!page->addVirtualComponentToUninstall(QStringLiteral("unknown")));
    }
};

// The class with Q_OBJECT is defined in a source file, so the generated moc code has to be
// included here, after the definition it depends on.
ORVAN_TEST_GUI_MAIN(tst_ComponentSelectionPage)
#include "tst_componentselectionpage.moc"
