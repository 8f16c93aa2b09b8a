/*
 * Lets the user choose components in a checkable tree with a description and size beside it,
 * buttons that change the whole selection and, depending on mode and settings, a category filter
 * and a button to browse for package files. ComponentSelectionPage is the wizard page; its private
 * object holds the widgets and two tree models, one for updates and one for the other modes.
 * entering() picks the model and sets the page up, leaving() takes the browse button back. Check
 * state changes go from the model to the core and to onModelStateChanged(), which updates buttons
 * and completeness. Fetches swap the tree for a progress view.
 */
#include "app/componentselectionpage_p.h"

#include "app/packagemanagergui.h"
#include "app/packagemanagerpages.h"
#include "components/component.h"
#include "core/packagemanagercore.h"
#include "foundation/messageboxhandler.h"
#include "foundation/repository.h"
#include "foundation/repositorycategory.h"
#include "foundation/settings.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QDebug>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLocale>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QShowEvent>
#include <QStackedLayout>
#include <QStandardPaths>
#include <QTreeView>
#include <QUrl>
#include <QVBoxLayout>

using namespace Korvex;

namespace {

// The columns of the selection tree: name, install action, then the
// details the maintenance modes show (the component's data roles).
const char *const ColumnTitles[] = {
    QT_TRANSLATE_NOOP("Korvex::ComponentSelectionPage", "Component Name"),
    QT_TRANSLATE_NOOP("Korvex::ComponentSelectionPage", "Action"),
    QT_TRANSLATE_NOOP("Korvex::ComponentSelectionPage", "Installed Version"),
    QT_TRANSLATE_NOOP("Korvex::ComponentSelectionPage", "New Version"),
    QT_TRANSLATE_NOOP("Korvex::ComponentSelectionPage", "Release Date"),
    QT_TRANSLATE_NOOP("Korvex::ComponentSelectionPage", "Size")};
// The count follows the title table, now 6, so a new title adds a column. rebuildTreeView()
// addresses columns 0 and 1 by number, so new titles belong after them.
constexpr int ModelColumns = int(sizeof ColumnTitles / sizeof ColumnTitles[0]);

// The page's model follows the core's tree: emptied when a fetch starts and
// filled with the roots it ends with.
ComponentModel *componentModel(PackageManagerCore *core, QObject *parent, bool updater)
{
    auto *model = new ComponentModel(ModelColumns, core);
    model->setParent(parent);
    for (int column = 0; column < ModelColumns; ++column) {
        model->setHeaderData(column, Qt::Horizontal,
            QCoreApplication::translate("Korvex::ComponentSelectionPage", ColumnTitles[column]));
    }
    // The lambdas hold a bare pointer to the model. The model is also the context object of the
    // connections below, so Qt drops these when it is destroyed and the pointer is not used after
    // that.
    const auto clear = [model] { model->setRootComponents(QList<Component *>()); };
    const auto fill = [model](const QList<Component *> &roots) { model->setRootComponents(roots); };
    if (updater) {
        QObject::connect(core, &PackageManagerCore::startUpdaterComponentsReset, model, clear);
        QObject::connect(core, &PackageManagerCore::finishUpdaterComponentsReset, model, fill);
    } else {
        QObject::connect(core, &PackageManagerCore::startAllComponentsReset, model, clear);
        QObject::connect(core, &PackageManagerCore::finishAllComponentsReset, model, fill);
    }
    // Each selection, the first one too, gives every component its install
    // action anew: the add/remove run keeps or removes by those actions.
    QObject::connect(model, QOverload<ComponentModel::ModelState>::of(&ComponentModel::checkStateChanged),
                     core, &PackageManagerCore::componentsToInstallNeedsRecalculation);
    // A tree fetched before the page was made.
    if (core->isUpdater() == updater)
        model->setRootComponents(core->components(PackageManagerCore::Root));
    return model;
}

QLabel *wrappedLabel(const QString &name, QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setObjectName(name);
    label->setWordWrap(true);
    return label;
}

} // namespace

// -- ComponentSelectionPagePrivate ------------------------------------------

ComponentSelectionPagePrivate::ComponentSelectionPagePrivate(ComponentSelectionPage *page,
                                                             PackageManagerCore *core)
    : QObject(page)
    , m_page(page)
    , m_core(core)
    , m_treeView(new QTreeView(page))
    , m_allModel(componentModel(core, this, false))
    , m_updaterModel(componentModel(core, this, true))
    , m_currentModel(m_allModel)
{
    m_treeView->setObjectName(QStringLiteral("ComponentsTreeView"));

    m_descriptionLabel = wrappedLabel(QStringLiteral("ComponentDescriptionLabel"), page);
    m_descriptionLabel->setTextInteractionFlags(Qt::TextSelectableByMouse
                                                | Qt::LinksAccessibleByMouse
                                                | Qt::LinksAccessibleByKeyboard);
    m_descriptionLabel->setOpenExternalLinks(true);
    m_descriptionLabel->setAlignment(Qt::AlignTop);
    auto *scroll = new QScrollArea(page);
    scroll->setObjectName(QStringLiteral("DescriptionScrollArea"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidget(m_descriptionLabel);
    m_sizeLabel = wrappedLabel(QStringLiteral("ComponentSizeLabel"), page);
    m_sizeLabel->setMargin(5);
    auto *descriptionLayout = new QVBoxLayout;
    descriptionLayout->setObjectName(QStringLiteral("DescriptionLayout"));
    descriptionLayout->addWidget(scroll);
    descriptionLayout->addWidget(m_sizeLabel);

    auto *buttons = new QHBoxLayout;
    // An installer offers Default; the other modes offer Reset, which starts disabled and is
    // enabled by onModelStateChanged() once the check state is no longer the default. Both share
    // one member and one slot, selectDefault().
    if (core->isInstaller()) {
        m_checkDefault = new QPushButton(ComponentSelectionPage::tr("Def&ault"), page);
        m_checkDefault->setObjectName(QStringLiteral("SelectDefaultComponentsButton"));
        m_checkDefault->setShortcut(QKeySequence(
            ComponentSelectionPage::tr("Alt+A", "select default components")));
    } else {
        m_checkDefault = new QPushButton(ComponentSelectionPage::tr("&Reset"), page);
        m_checkDefault->setEnabled(false);
        m_checkDefault->setObjectName(QStringLiteral("ResetComponentsButton"));
        m_checkDefault->setShortcut(QKeySequence(
            ComponentSelectionPage::tr("Alt+R", "reset to already installed components")));
    }
    m_checkAll = new QPushButton(ComponentSelectionPage::tr("&Select All"), page);
    m_checkAll->setObjectName(QStringLiteral("SelectAllComponentsButton"));
    m_checkAll->setShortcut(
        QKeySequence(ComponentSelectionPage::tr("Alt+S", "select all components")));
    m_uncheckAll = new QPushButton(ComponentSelectionPage::tr("&Deselect All"), page);
    m_uncheckAll->setObjectName(QStringLiteral("DeselectAllComponentsButton"));
    m_uncheckAll->setShortcut(
        QKeySequence(ComponentSelectionPage::tr("Alt+D", "deselect all components")));
    buttons->addWidget(m_checkDefault);
    buttons->addWidget(m_checkAll);
    buttons->addWidget(m_uncheckAll);

    // Shown instead of the tree while metadata is fetched.
    auto *progressView = new QWidget(page);
    auto *progressLayout = new QVBoxLayout(progressView);
    progressLayout->addSpacing(20);
    m_progressLabel = new QLabel(progressView);
    progressLayout->addWidget(m_progressLabel);
    m_progressBar = new QProgressBar(progressView);
    m_progressBar->setObjectName(QStringLiteral("CompressedInstallProgressBar"));
    // A range of 0 to 0 makes Qt show a busy indicator; setTotalProgress() replaces it when the
    // core reports a total.
    m_progressBar->setRange(0, 0);
    progressLayout->addWidget(m_progressBar);
    progressLayout->addItem(new QSpacerItem(1, 1, QSizePolicy::Minimum, QSizePolicy::Expanding));

    auto *treeLayout = new QVBoxLayout;
    treeLayout->setObjectName(QStringLiteral("TreeviewLayout"));
    treeLayout->addWidget(m_treeView, 3);

    // Column 0 is kept for the category filter.
    auto *selectionView = new QWidget(page);
    m_mainGLayout = new QGridLayout(selectionView);
    m_mainGLayout->addLayout(buttons, 0, 1);
    m_mainGLayout->addLayout(treeLayout, 1, 1);
    m_mainGLayout->addLayout(descriptionLayout, 1, 2);
    m_mainGLayout->setColumnStretch(1, 3);
    m_mainGLayout->setColumnStretch(2, 2);

    m_stackedLayout = new QStackedLayout(page);
    // The order fixes the indexes: 0 is the selection, 1 the progress view.
    // updateWidgetVisibility() switches by these numbers.
    m_stackedLayout->addWidget(selectionView);
    m_stackedLayout->addWidget(progressView);
    m_stackedLayout->setCurrentIndex(0);

    connect(m_checkDefault, &QPushButton::clicked, this,
            &ComponentSelectionPagePrivate::selectDefault);
    connect(m_checkAll, &QPushButton::clicked, this, &ComponentSelectionPagePrivate::selectAll);
    connect(m_uncheckAll, &QPushButton::clicked, this,
            &ComponentSelectionPagePrivate::deselectAll);
    // Both models are connected once, so switching m_currentModel needs no reconnecting.
    // componentModel() connected the core to the same signal earlier, and Qt calls slots in the
    // order of connection, so the core hears of a change before the page refreshes itself.
    for (ComponentModel *model : {m_allModel, m_updaterModel}) {
        connect(model,
                QOverload<ComponentModel::ModelState>::of(&ComponentModel::checkStateChanged),
                this, &ComponentSelectionPagePrivate::onModelStateChanged);
    }
    connect(core, &PackageManagerCore::metaJobProgress, this,
            &ComponentSelectionPagePrivate::onProgressChanged);
    connect(core, &PackageManagerCore::metaJobInfoMessage, this,
            &ComponentSelectionPagePrivate::setMessage);
    connect(core, &PackageManagerCore::metaJobTotalProgress, this,
            &ComponentSelectionPagePrivate::setTotalProgress);
    // Leaving the page always leads to a new calculation.
    connect(page, &PackageManagerPage::left, core,
            &PackageManagerCore::clearComponentsToInstallCalculated);
}

// Null when the core has no GUI object or one of another type, so callers test the result.
PackageManagerGui *ComponentSelectionPagePrivate::wizard() const
{
    return qobject_cast<PackageManagerGui *>(m_core->guiObject());
}

// Runs on each entering(), so it must bear being repeated, also in another mode than last time. It
// picks the model, expands the default nodes, lays out the columns for the mode and ends by making
// the first row current.
void ComponentSelectionPagePrivate::rebuildTreeView()
{
    m_checkDefault->setVisible(m_core->isInstaller() || m_core->isPackageManager());
    // setModel() keeps the selection model when the model is the same as before, so without this
    // step a second visit would connect the slot twice. When the model changes, the old selection
    // model would stay connected. On the first run there is none yet.
    if (QItemSelectionModel *selection = m_treeView->selectionModel()) {
        disconnect(selection, &QItemSelectionModel::currentChanged, this,
                   &ComponentSelectionPagePrivate::currentSelectedChanged);
    }

    m_currentModel = m_core->isUpdater() ? m_updaterModel : m_allModel;
    m_treeView->setModel(m_currentModel);
    m_treeView->setExpanded(m_currentModel->index(0, 0), true);
    for (Component *component : m_core->components(PackageManagerCore::All)) {
        if (component->isExpandedByDefault()) {
            m_treeView->setExpanded(m_currentModel->indexFromComponentName(component->name()),
                                    true);
        }
    }

    const bool actionColumn = m_core->settings().installActionColumnVisible();
    QHeaderView *header = m_treeView->header();
    m_treeView->setColumnHidden(1, !actionColumn);
    header->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    if (m_core->isInstaller()) {
        m_treeView->setHeaderHidden(true);
        for (int column = 2; column < m_currentModel->columnCount(); ++column)
            m_treeView->hideColumn(column);
        if (actionColumn) {
            // The action column is as wide as its contents and the name takes the rest. The last
            // section must not stretch as well, or the action column would grow too.
            header->setStretchLastSection(false);
            header->setSectionResizeMode(0, QHeaderView::Stretch);
            header->setSectionResizeMode(1, QHeaderView::ResizeToContents);
        }
    } else {
        m_treeView->setHeaderHidden(false);
        header->setStretchLastSection(true);
        if (actionColumn) {
            header->setSectionResizeMode(0, QHeaderView::Interactive);
            header->setSectionResizeMode(1, QHeaderView::Interactive);
        }
        // Has to follow setHeaderHidden(false), because fitColumns() returns at once while the
        // header is hidden.
        fitColumns();
    }

    // Top-level rows get room for branch arrows only if one of them has children; a flat list
    // starts at the left edge.
    bool hasChildren = false;
    for (int row = 0; row < m_currentModel->rowCount() && !hasChildren; ++row)
        hasChildren = m_currentModel->hasChildren(m_currentModel->index(row, 0));
    m_treeView->setRootIsDecorated(hasChildren);

    // Connected before the current index is set, so that moving to the first row runs
    // currentSelectedChanged() and fills the description. In an empty model index(0, 0) is invalid
    // and there is nothing to show.
    connect(m_treeView->selectionModel(), &QItemSelectionModel::currentChanged, this,
            &ComponentSelectionPagePrivate::currentSelectedChanged);
    m_treeView->setCurrentIndex(m_currentModel->index(0, 0));
}

void ComponentSelectionPagePrivate::fitColumns()
{
    // Where the header shows, every column is as wide as its title and
    // contents, also after a font change.
    if (m_treeView->isHeaderHidden() || !m_treeView->model())
        return;
    for (int column = 0; column < m_treeView->model()->columnCount(); ++column)
        m_treeView->resizeColumnToContents(column);
}

void ComponentSelectionPagePrivate::currentSelectedChanged(const QModelIndex &current)
{
    if (!current.isValid())
        return;
    m_sizeLabel->clear();
    // Read from column 0 of the same row, so the description is found whichever column was
    // clicked.
    const QString description =
        m_currentModel->data(m_currentModel->index(current.row(), 0, current.parent()),
                             Qt::ToolTipRole)
            .toString();
    m_descriptionLabel->setText(ComponentSelectionPage::descriptionHtml(description));
    if (m_core->isUninstaller())
        return;
    const Component *component = m_currentModel->componentFromIndex(current);
    if (component && component->isSelected()) {
        // A missing or non-numeric value converts to 0, and the size line then stays empty, as
        // cleared above. With two decimals, 1572864 bytes appear as 1.50 MiB in an English locale.
        const quint64 size = component->value(QStringLiteral("UncompressedSizeSum")).toULongLong();
        if (size > 0) {
            m_sizeLabel->setText(
                ComponentSelectionPage::tr(
                    "This component will occupy approximately %1 on your hard disk drive.")
                    .arg(QLocale().formattedDataSize(qint64(size), 2)));
        }
    }
}

void ComponentSelectionPagePrivate::selectAll()
{
    m_currentModel->setCheckedState(ComponentModel::AllChecked);
}

void ComponentSelectionPagePrivate::deselectAll()
{
    m_currentModel->setCheckedState(ComponentModel::AllUnchecked);
}

void ComponentSelectionPagePrivate::selectDefault()
{
    m_currentModel->setCheckedState(ComponentModel::DefaultChecked);
}

void ComponentSelectionPagePrivate::checkboxStateChanged()
{
    // Filter applies the boxes; until then only whether any is ticked counts.
    m_anyCategoryChecked = false;
    if (!m_categoryGroupBox)
        return;
    for (const QCheckBox *box : m_categoryGroupBox->findChildren<QCheckBox *>()) {
        if (box->isChecked()) {
            m_anyCategoryChecked = true;
            break;
        }
    }
}

void ComponentSelectionPagePrivate::enableRepositoryCategory(const QString &repositoryName,
                                                             bool enable)
{
    // Works on a copy, so nothing takes effect until setSettings() at the end. The name passed in
    // is a category's display name; an unknown one gives a default-constructed category, and
    // unless the set holds an equal one the method returns without storing.
    Settings settings = m_core->settings();
    const QMap<QString, RepositoryCategory> byName = settings.repositoryCategoriesByName();
    RepositoryCategory category = byName.value(repositoryName);
    category.setEnabled(enable);
    QSet<RepositoryCategory> categories = settings.repositoryCategories();
    if (!categories.contains(category))
        return;
    // Categories are equal by display name: the copy takes the old one's place.
    categories.remove(category);
    categories.insert(category);
    settings.setRepositoryCategories(categories);
    m_core->setSettings(settings);
}

// true brings up the progress view and disables the browse button, so that no second fetch starts
// from it; false undoes both.
void ComponentSelectionPagePrivate::updateWidgetVisibility(bool show)
{
    m_stackedLayout->setCurrentIndex(show ? 1 : 0);
    if (PackageManagerGui *gui = wizard()) {
        if (QAbstractButton *button = gui->button(QWizard::CustomButton2))
            button->setEnabled(!show);
    }
}

void ComponentSelectionPagePrivate::showFetchFailure()
{
    MessageBoxHandler::critical(MessageBoxHandler::bestParentWidget(),
                                QStringLiteral("FailToFetchPackages"),
                                ComponentSelectionPage::tr("Error"), m_core->error(),
                                QMessageBox::Ok);
}

// Runs when Filter is clicked. The ticks are written to the settings before the fetch, because
// fetchRemotePackagesTree() takes no arguments and the settings carry the choice to the core. The
// tree comes back after a failure too, once the message has been shown.
void ComponentSelectionPagePrivate::fetchRepositoryCategories()
{
    updateWidgetVisibility(true);
    if (m_categoryGroupBox) {
        for (const QCheckBox *box : m_categoryGroupBox->findChildren<QCheckBox *>())
            enableRepositoryCategory(box->objectName(), box->isChecked());
    }
    if (!m_core->fetchRemotePackagesTree())
        showFetchFailure();
    updateWidgetVisibility(false);
}

void ComponentSelectionPagePrivate::customButtonClicked(int which)
{
    if (which != QWizard::CustomButton2)
        return;
    const QStringList files = QFileDialog::getOpenFileNames(
        m_page, ComponentSelectionPage::tr("Open File"),
        QStandardPaths::writableLocation(QStandardPaths::DownloadLocation),
        ComponentSelectionPage::tr("KBSP or 7z Files (*.kbsp *.7z)"));
    QSet<Repository> repositories;
    for (const QString &file : files) {
        Repository repository = Repository::fromText(file, true);
        repository.setEnabled(true);
        repositories.insert(repository);
    }
    // A cancelled dialog gives an empty list: no settings change, no fetch, and the tree simply
    // stays in view.
    if (!repositories.isEmpty()) {
        updateWidgetVisibility(true);
        Settings settings = m_core->settings();
        settings.addTemporaryRepositories(repositories, false);
        m_core->setSettings(settings);
        if (!m_core->fetchCompressedPackagesTree())
            showFetchFailure();
    }
    updateWidgetVisibility(false);
}

void ComponentSelectionPagePrivate::onProgressChanged(int progress)
{
    m_progressBar->setValue(progress);
}

// Messages are dropped unless this page is the one on display. The comparison is by object name,
// so it depends on the name set in the page's constructor.
void ComponentSelectionPagePrivate::setMessage(const QString &msg)
{
    const QWizard *gui = m_page->wizard();
    if (gui && gui->currentPage()
        && gui->currentPage()->objectName() == QLatin1String("ComponentSelectionPage")) {
        m_progressLabel->setText(msg);
    }
}

// Sets the maximum that onProgressChanged() counts towards: with a total of 200, a value of 50
// fills a quarter of the bar. A total of 0 brings the busy indicator back.
void ComponentSelectionPagePrivate::setTotalProgress(int totalProgress)
{
    m_progressBar->setRange(0, totalProgress);
}

// Disables each of the three buttons when the model already is in the state that button asks for.
// state is a copy, so the flag added for forced components affects the buttons here and nothing in
// the model.
void ComponentSelectionPagePrivate::onModelStateChanged(ComponentModel::ModelState state)
{
    m_page->setModified(!state.testFlag(ComponentModel::DefaultChecked));
    // With forced installation honoured, what only the forced components
    // hold checked cannot be unchecked any further.
    if (!m_core->noForceInstallation()
        && m_currentModel->checked() == m_currentModel->uncheckableComponents()) {
        // With 3 forced components and exactly those 3 checked, Deselect All is greyed although
        // the 3 remain checked.
        state |= ComponentModel::AllUnchecked;
    }
    m_checkAll->setEnabled(!state.testFlag(ComponentModel::AllChecked));
    m_uncheckAll->setEnabled(!state.testFlag(ComponentModel::AllUnchecked));
    m_checkDefault->setEnabled(!state.testFlag(ComponentModel::DefaultChecked));
    // The toggled component may be the current one, so its size line is refreshed. Before the
    // first rebuildTreeView() the tree has no selection model.
    if (QItemSelectionModel *selection = m_treeView->selectionModel())
        currentSelectedChanged(selection->currentIndex());
}

// Builds the filter on first need; later calls keep the existing boxes and with them the user's
// ticks.
void ComponentSelectionPagePrivate::setUpCategoryFilter()
{
    if (m_categoryWidget)
        return;
    m_categoryWidget = new QWidget;
    auto *widgetLayout = new QVBoxLayout(m_categoryWidget);
    widgetLayout->setContentsMargins(0, 0, 0, 0);

    const Settings settings = m_core->settings();
    m_categoryGroupBox = new QGroupBox(m_page);
    m_categoryGroupBox->setObjectName(QStringLiteral("CategoryGroupBox"));
    m_categoryGroupBox->setTitle(settings.repositoryCategoryDisplayName());
    auto *boxLayout = new QVBoxLayout(m_categoryGroupBox);
    auto *fetch = new QPushButton(ComponentSelectionPage::tr("Filter"), m_categoryGroupBox);
    fetch->setObjectName(QStringLiteral("FetchCategoryButton"));
    connect(fetch, &QPushButton::clicked, this,
            &ComponentSelectionPagePrivate::fetchRepositoryCategories);

    // Keyed by display name, so the boxes come in that order.
    const QMap<QString, RepositoryCategory> categories = settings.repositoryCategoriesByName();
    for (const RepositoryCategory &category : categories) {
        auto *box = new QCheckBox(m_categoryGroupBox);
        // The object name is also the key: fetchRepositoryCategories() hands it to
        // enableRepositoryCategory() to find the category again.
        box->setObjectName(category.displayName());
        box->setText(category.displayName());
        box->setChecked(category.isEnabled());
        box->setToolTip(category.tooltip());
        connect(box, &QCheckBox::stateChanged, this,
                &ComponentSelectionPagePrivate::checkboxStateChanged);
        boxLayout->addWidget(box);
    }
    boxLayout->addWidget(fetch);
    widgetLayout->addWidget(m_categoryGroupBox);
    widgetLayout->addStretch();
    // The widget was made without a parent; adding it to the grid gives it one, and with it an
    // owner.
    m_mainGLayout->addWidget(m_categoryWidget, 1, 0);
}

void ComponentSelectionPagePrivate::showCategoryFilter(bool show)
{
    if (show)
        setUpCategoryFilter();
    if (m_categoryWidget)
        m_categoryWidget->setVisible(show);
}

// The wizard option HaveCustomButton2 marks that the button is in place: a second call finds it
// set and returns, so the click is not connected twice. The button also needs an earlier call of
// allowCompressedRepositoryInstall().
void ComponentSelectionPagePrivate::addBrowseButton()
{
    PackageManagerGui *gui = wizard();
    if (!gui || gui->testOption(QWizard::HaveCustomButton2) || !m_allowCompressedRepositoryInstall)
        return;
    gui->setOption(QWizard::HaveCustomButton2, true);
    gui->setButtonText(QWizard::CustomButton2, ComponentSelectionPage::tr("&Browse KBSP files"));
    connect(gui, &QWizard::customButtonClicked, this,
            &ComponentSelectionPagePrivate::customButtonClicked);
    gui->arrangeButtons();
}

// Undoes addBrowseButton() and does nothing if the option is not set. The disconnect keeps custom
// button clicks made on other pages from reaching this one.
void ComponentSelectionPagePrivate::removeBrowseButton()
{
    PackageManagerGui *gui = wizard();
    if (!gui || !gui->testOption(QWizard::HaveCustomButton2))
        return;
    gui->setOption(QWizard::HaveCustomButton2, false);
    disconnect(gui, &QWizard::customButtonClicked, this,
               &ComponentSelectionPagePrivate::customButtonClicked);
    gui->arrangeButtons();
}

// -- ComponentSelectionPage --------------------------------------------------

ComponentSelectionPage::ComponentSelectionPage(PackageManagerCore *core)
    : PackageManagerPage(core)
    , d(new ComponentSelectionPagePrivate(this, core))
{
    setPixmap(QWizard::WatermarkPixmap, QPixmap());
    setObjectName(QStringLiteral("ComponentSelectionPage"));
    setPageTitle(tr("Select Components"));
}

// The private object is a child of the page and goes with it.
ComponentSelectionPage::~ComponentSelectionPage() = default;

// Replaces each {external-link}='address' marker and copies the text between markers unchanged. In
// "See {external-link}='abc' now" the match starts at 4 and ends at 25: "See " is copied, "abc"
// has no web scheme and is added as plain text, and " now" follows after the loop. The lazy
// pattern ends at the nearest quote, so two markers in one text stay two matches.
QString ComponentSelectionPage::descriptionHtml(const QString &description)
{
    static const QRegularExpression link(QStringLiteral("\\{external-link\\}='(.*?)'"));
    QString html;
    int last = 0;
    QRegularExpressionMatchIterator it = link.globalMatch(description);
    while (it.hasNext()) {
        const QRegularExpressionMatch match = it.next();
        html += description.mid(last, match.capturedStart() - last);
        const QString address = match.captured(1);
        const QUrl url(address, QUrl::StrictMode);
        const QString shown = address.toHtmlEscaped();
        // The label opens links by itself, so just http and https addresses become links. Other
        // schemes, and addresses that strict parsing rejects, appear as plain text.
        if (url.isValid() && (url.scheme() == QLatin1String("http")
                              || url.scheme() == QLatin1String("https"))) {
            // Both texts go in through one arg() call, which fills the markers in a single pass.
            // With chained calls, a percent escape in the encoded address could be taken for a
            // marker.
            html += QStringLiteral("<a href=\"%1\"><span style=\"color:#17a81a;\">%2</span></a>")
                        .arg(QString::fromLatin1(url.toEncoded()).toHtmlEscaped(), shown);
        } else {
            html += shown;
        }
        last = match.capturedEnd();
    }
    html += description.mid(last);
    return html;
}

// Prepares the page for the core's current mode, which may differ from the last visit.
// rebuildTreeView() has to come before the state is read, because it chooses m_currentModel, which
// isComplete() and onModelStateChanged() ask.
void ComponentSelectionPage::entering()
{
    PackageManagerCore *core = packageManagerCore();
    if (core->isPackageManager()) {
        setPageSubTitle(tr("Select the components to install. Deselect installed components to "
                           "uninstall them. Any components already installed will not be "
                           "updated."));
    } else if (core->isUninstaller()) {
        setPageSubTitle(tr("Please select the components you want to uninstall."));
    } else if (core->isInstaller()) {
        setPageSubTitle(tr("Please select the components you want to install."));
    } else if (core->isUpdater() && core->foundEssentialUpdate()) {
        setPageSubTitle(tr("Mandatory components need to be updated first before you can select "
                           "other components to update."));
    } else {
        setPageSubTitle(tr("Please select the components you want to update."));
    }

    d->rebuildTreeView();
    // The buttons are brought in line with the update model by hand. This also marks the page
    // unmodified if the default is checked, so setModified(isComplete()) must follow: updates
    // ticked by default are a valid choice, and the page has to count as complete.
    if (core->isUpdater())
        d->onModelStateChanged(d->m_currentModel->checkedState());
    setModified(isComplete());

    Settings settings = core->settings();
    if (!settings.repositoryCategories().isEmpty() && !core->isOfflineOnly()
        && !core->isUpdater()) {
        d->showCategoryFilter(true);
        settings.setAllowUnstableComponents(true);
        core->setSettings(settings);
    } else {
        d->showCategoryFilter(false);
    }
    d->addBrowseButton();
}

void ComponentSelectionPage::leaving()
{
    d->removeBrowseButton();
}

// Spontaneous show events come from the window system, for instance when a minimised window is
// restored. They are no return to the page, so they leave the current ticks alone.
void ComponentSelectionPage::showEvent(QShowEvent *event)
{
    // Coming back to the page shows the choice the user made, not the one a
    // calculation left.
    if (!event->spontaneous())
        packageManagerCore()->restoreUserCheckState();
    PackageManagerPage::showEvent(event);
}

void ComponentSelectionPage::changeEvent(QEvent *event)
{
    PackageManagerPage::changeEvent(event);
    if (event->type() == QEvent::FontChange)
        d->fitColumns();
}

// Installer and updater need at least one checked component. The other modes start from what is
// installed, so there the page is complete once the check state differs from the default; with
// nothing changed there is nothing to do.
bool ComponentSelectionPage::isComplete() const
{
    PackageManagerCore *core = packageManagerCore();
    if (core->isInstaller() || core->isUpdater())
        return !d->m_currentModel->checked().isEmpty();
    return !d->m_currentModel->checkedState().testFlag(ComponentModel::DefaultChecked);
}

void ComponentSelectionPage::selectAll()
{
    d->selectAll();
}

void ComponentSelectionPage::deselectAll()
{
    d->deselectAll();
}

// Ignored outside an installer, although the Reset button reaches the private method of the same
// name in other modes.
void ComponentSelectionPage::selectDefault()
{
    if (packageManagerCore()->isInstaller())
        d->selectDefault();
}

// Looks the name up in the model now in use and sets the check role, as ticking the box in the
// tree does. A name that this model does not hold is ignored without a message.
void ComponentSelectionPage::selectComponent(const QString &id)
{
    const QModelIndex index = d->m_currentModel->indexFromComponentName(id);
    if (index.isValid())
        d->m_currentModel->setData(index, Qt::Checked, Qt::CheckStateRole);
}

void ComponentSelectionPage::deselectComponent(const QString &id)
{
    const QModelIndex index = d->m_currentModel->indexFromComponentName(id);
    if (index.isValid())
        d->m_currentModel->setData(index, Qt::Unchecked, Qt::CheckStateRole);
}

// Sets a flag and no more; the browse button appears the next time the page is entered.
void ComponentSelectionPage::allowCompressedRepositoryInstall()
{
    d->m_allowCompressedRepositoryInstall = true;
}

// Marks an installed virtual component for removal. It is looked up in the core's full list and
// not in the tree model, and a name that is unknown, not installed or not virtual gives false and
// changes nothing.
bool ComponentSelectionPage::addVirtualComponentToUninstall(const QString &name)
{
    PackageManagerCore *core = packageManagerCore();
    Component *component =
        PackageManagerCore::componentByName(name, core->components(PackageManagerCore::All));
    if (!component || !component->isInstalled() || !component->isVirtual())
        return false;
    // The state is set on the component itself, past the model, so the model's checkStateChanged
    // signal cannot be relied on to reach the core; the recalculation is therefore requested by
    // hand.
    component->setCheckState(Qt::Unchecked);
    core->componentsToInstallNeedsRecalculation();
    qDebug().noquote() << "Virtual component " + name + " was selected for uninstall by script.";
    return true;
}

// Modified and complete are one and the same to the wizard here: a page set as unmodified is
// reported as incomplete.
void ComponentSelectionPage::setModified(bool modified)
{
    setPageComplete(modified);
}
