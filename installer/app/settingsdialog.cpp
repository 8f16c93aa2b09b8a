/*
 * Lets the user edit proxy settings and three groups of repositories, and reports the result as
 * one Settings object. The constructor builds the widgets and fills them from the core's settings;
 * each tree row then keeps its own Repository, which edits change through
 * RepositoryItem::setData(). Nothing leaves the dialog until accept() gathers the rows and proxy
 * fields, compares them with the core's settings and emits networkSettingsChanged() if they
 * differ. Cancel therefore drops the edits. The groups are found by their fixed place in
 * m_rootItems: 0 default, 1 temporary, 2 user defined.
 */
#include "app/settingsdialog.h"

#include "core/packagemanagercore.h"
#include "core/testrepository.h"
#include "foundation/messageboxhandler.h"

#include <QCheckBox>
#include <QDebug>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

using namespace Korvex;

namespace {

// The order must match the header labels set in the constructor. testRepository() also uses the
// plain number 1 for UseColumn.
enum Column { LabelColumn, UseColumn, UsernameColumn, PasswordColumn, RepositoryColumn };

} // namespace

// -- PasswordDelegate --------------------------------------------------------

PasswordDelegate::PasswordDelegate(QWidget *parent)
    : QStyledItemDelegate(parent)
{
}

// Masks only what is painted: the model still returns the real password. A four-character password
// becomes four dots, and an empty one stays empty.
QString PasswordDelegate::displayText(const QVariant &value, const QLocale &locale) const
{
    const QString text = QStyledItemDelegate::displayText(value, locale);
    if (m_showPasswords)
        return text;
    return QString(text.length(), QChar(0x25CF));
}

QWidget *PasswordDelegate::createEditor(QWidget *parent, const QStyleOptionViewItem &,
                                        const QModelIndex &) const
{
    // A null editor makes the view open none, so the cell cannot be edited.
    if (m_disabledEditor)
        return nullptr;
    auto *editor = new QLineEdit(parent);
    // The echo mode is chosen when the editor is created, so switching password display later does
    // not change an editor that is already open.
    editor->setEchoMode(m_showPasswords ? QLineEdit::Normal : QLineEdit::Password);
    return editor;
}

// -- RepositoryItem ----------------------------------------------------------

RepositoryItem::RepositoryItem(const QString &label)
    : QTreeWidgetItem(Type)
    , m_repository(QUrl(), true, false)
{
    setText(LabelColumn, label);
}

RepositoryItem::RepositoryItem(const Repository &repository)
    : QTreeWidgetItem(Type)
    , m_repository(repository)
{
    // Tree items are not editable by default, so default repositories keep fixed texts. Their
    // check box still works, because user-checkable is among the default flags.
    if (!repository.isDefault())
        setFlags(flags() | Qt::ItemIsEditable);
}

// Answers from m_repository where a column maps to one of its fields and falls back to the base
// item's stored value elsewhere. The row therefore shows the repository's current state even when
// that was replaced without going through setData().
QVariant RepositoryItem::data(int column, int role) const
{
    const QVariant base = QTreeWidgetItem::data(column, role);
    switch (role) {
    case Qt::UserRole:
        // currentRepositoryChanged() reads this flag to switch off the Remove button for default
        // repositories.
        if (column == LabelColumn)
            return m_repository.isDefault();
        break;
    case Qt::CheckStateRole:
        // Returning a check state is what makes the view draw a check box in this column.
        if (column == UseColumn)
            return m_repository.isEnabled() ? Qt::Checked : Qt::Unchecked;
        break;
    case Qt::EditRole:
    case Qt::DisplayRole:
        switch (column) {
        case LabelColumn:
            // Repository rows are built without a label, so they get a single space here; groups
            // return their title.
            return base.toString().isEmpty() ? QStringLiteral(" ") : base;
        case UsernameColumn:
            return m_repository.username();
        // Returned in plain text for display and editing alike; PasswordDelegate does the masking
        // for this column.
        case PasswordColumn:
            return m_repository.password();
        case RepositoryColumn:
            return m_repository.displayName().isEmpty() ? m_repository.url().toString()
                                                        : m_repository.displayName();
        default:
            break;
        }
        break;
    case Qt::ToolTipRole:
        switch (column) {
        case UseColumn:
            return SettingsDialog::tr("Check this to use repository during fetch.");
        case UsernameColumn:
            return SettingsDialog::tr("Add the username to authenticate on the server.");
        case PasswordColumn:
            return SettingsDialog::tr("Add the password to authenticate on the server.");
        case RepositoryColumn:
            return SettingsDialog::tr("The servers URL that contains a valid repository.");
        default:
            return QVariant();
        }
    default:
        break;
    }
    return base;
}

// Writes the value into m_repository before calling the base class. The base call notifies the
// view, which reads back through data(), so the other order would let it see the old value.
void RepositoryItem::setData(int column, int role, const QVariant &value)
{
    if (role == Qt::EditRole) {
        if (column == UsernameColumn)
            m_repository.setUsername(value.toString());
        else if (column == PasswordColumn)
            m_repository.setPassword(value.toString());
        else if (column == RepositoryColumn)
            m_repository.setUrl(QUrl(value.toString()));
    } else if (role == Qt::CheckStateRole && column == UseColumn) {
        // Qt::Checked is 2, so a partially checked value of 1 counts as not enabled.
        m_repository.setEnabled(value.toInt() == Qt::Checked);
    }
    QTreeWidgetItem::setData(column, role, value);
}

// Collects the direct children's repositories. Because the result is a set, rows whose
// repositories compare equal merge into one, and the order of the rows is lost.
QSet<Repository> RepositoryItem::repositories() const
{
    QSet<Repository> set;
    for (int i = 0; i < childCount(); ++i) {
        if (child(i)->type() == Type)
            set.insert(static_cast<RepositoryItem *>(child(i))->repository());
    }
    return set;
}

// -- SettingsDialog ----------------------------------------------------------

SettingsDialog::SettingsDialog(PackageManagerCore *core, QWidget *parent)
    : QDialog(parent)
    , m_core(core)
{
    if (objectName().isEmpty())
        setObjectName(QStringLiteral("SettingsDialog"));
    resize(543, 443);
    setWindowTitle(tr("Settings"));

    auto *mainLayout = new QVBoxLayout(this);
    mainLayout->setObjectName(QStringLiteral("verticalLayout_3"));
    m_tabWidget = new QTabWidget(this);
    m_tabWidget->setObjectName(QStringLiteral("tabWidget"));
    mainLayout->addWidget(m_tabWidget);

    // Network tab.
    auto *network = new QWidget;
    network->setObjectName(QStringLiteral("m_network"));
    auto *networkLayout = new QVBoxLayout(network);
    networkLayout->setObjectName(QStringLiteral("verticalLayout_2"));
    // Radio buttons with the same parent exclude each other, so checking one clears the other two.
    // accept() relies on this: it asks about the system and manual buttons only and takes neither
    // as no proxy.
    m_noProxySettings = new QRadioButton(tr("No proxy"), network);
    m_noProxySettings->setObjectName(QStringLiteral("m_noProxySettings"));
    m_noProxySettings->setChecked(true);
    m_systemProxySettings = new QRadioButton(tr("System proxy settings"), network);
    m_systemProxySettings->setObjectName(QStringLiteral("m_systemProxySettings"));
    m_manualProxySettings = new QRadioButton(tr("Manual proxy configuration"), network);
    m_manualProxySettings->setObjectName(QStringLiteral("m_manualProxySettings"));
    networkLayout->addWidget(m_noProxySettings);
    networkLayout->addWidget(m_systemProxySettings);
    networkLayout->addWidget(m_manualProxySettings);

    auto *root = new QWidget(network);
    root->setObjectName(QStringLiteral("m_rootWidget"));
    auto *grid = new QGridLayout(root);
    grid->setObjectName(QStringLiteral("gridLayout_3"));
    auto *httpLabel = new QLabel(tr("HTTP proxy:"), root);
    httpLabel->setObjectName(QStringLiteral("m_httpProxyLabel"));
    m_httpProxy = new QLineEdit(root);
    m_httpProxy->setObjectName(QStringLiteral("m_httpProxy"));
    auto *httpPortLabel = new QLabel(tr("Port:"), root);
    httpPortLabel->setObjectName(QStringLiteral("m_httpProxyPortLabel"));
    m_httpProxyPort = new QSpinBox(root);
    m_httpProxyPort->setObjectName(QStringLiteral("m_httpProxyPort"));
    // A spin box stops at 99 by default, which would turn a stored port 8080 into 99. The limit
    // also keeps the value within the quint16 that proxyFrom() casts to.
    m_httpProxyPort->setMaximum(65535);
    auto *httpAuth = new QWidget(root);
    httpAuth->setObjectName(QStringLiteral("m_httpAuthWidget"));
    auto *httpAuthLayout = new QGridLayout(httpAuth);
    httpAuthLayout->setObjectName(QStringLiteral("gridLayout_2"));
    httpAuthLayout->setContentsMargins(0, 0, 0, 0);
    auto *ftpLabel = new QLabel(tr("FTP proxy:"), root);
    ftpLabel->setObjectName(QStringLiteral("m_ftpProxyLabel"));
    m_ftpProxy = new QLineEdit(root);
    m_ftpProxy->setObjectName(QStringLiteral("m_ftpProxy"));
    auto *ftpPortLabel = new QLabel(tr("Port:"), root);
    ftpPortLabel->setObjectName(QStringLiteral("m_ftpProxyPortLabel"));
    m_ftpProxyPort = new QSpinBox(root);
    m_ftpProxyPort->setObjectName(QStringLiteral("m_ftpProxyPort"));
    m_ftpProxyPort->setMaximum(65535);
    auto *ftpAuth = new QWidget(root);
    ftpAuth->setObjectName(QStringLiteral("m_ftpAuthWidget"));
    auto *ftpAuthLayout = new QGridLayout(ftpAuth);
    ftpAuthLayout->setObjectName(QStringLiteral("gridLayout"));
    ftpAuthLayout->setContentsMargins(0, 0, 0, 0);
    grid->addWidget(httpLabel, 0, 0);
    grid->addWidget(m_httpProxy, 0, 1);
    grid->addWidget(httpPortLabel, 0, 2);
    grid->addWidget(m_httpProxyPort, 0, 3);
    grid->addWidget(httpAuth, 1, 0);
    grid->addWidget(ftpLabel, 2, 0);
    grid->addWidget(m_ftpProxy, 2, 1);
    grid->addWidget(ftpPortLabel, 2, 2);
    grid->addWidget(m_ftpProxyPort, 2, 3);
    grid->addWidget(ftpAuth, 3, 0);
    grid->addItem(new QSpacerItem(20, 0, QSizePolicy::Minimum, QSizePolicy::Expanding), 3, 2);
    networkLayout->addWidget(root);
    for (QWidget *manual : std::initializer_list<QWidget *>{httpLabel, m_httpProxy, httpPortLabel,
             m_httpProxyPort, httpAuth, ftpLabel, m_ftpProxy, ftpPortLabel, m_ftpProxyPort,
             ftpAuth}) {
        // toggled() fires only on a change, and the manual button starts unchecked, so the widgets
        // must be disabled by hand first. The connection has to exist before the stored proxy type
        // is applied below, since checking the manual button there is what enables them.
        manual->setEnabled(false);
        connect(m_manualProxySettings, &QRadioButton::toggled, manual, &QWidget::setEnabled);
    }
    m_tabWidget->addTab(network, tr("Network"));

    // Repositories tab.
    auto *repositories = new QWidget;
    repositories->setObjectName(QStringLiteral("m_repositories"));
    auto *repositoriesLayout = new QVBoxLayout(repositories);
    repositoriesLayout->setObjectName(QStringLiteral("verticalLayout"));
    auto *authLabel =
        new QLabel(tr("Add Username and Password for authentication if needed."), repositories);
    authLabel->setObjectName(QStringLiteral("m_httpAuthLabel"));
    repositoriesLayout->addWidget(authLabel);
    m_repositoriesView = new QTreeWidget(repositories);
    m_repositoriesView->setObjectName(QStringLiteral("m_repositoriesView"));
    repositoriesLayout->addWidget(m_repositoriesView);
    m_useTmpRepositories = new QCheckBox(tr("Use temporary repositories only"), repositories);
    m_useTmpRepositories->setObjectName(QStringLiteral("m_useTmpRepositories"));
    repositoriesLayout->addWidget(m_useTmpRepositories);
    auto *buttons = new QHBoxLayout;
    buttons->setObjectName(QStringLiteral("horizontalLayout"));
    // Buttons appear from left to right in the order of the calls, because each one is added to
    // the row as it is made.
    const auto makeButton = [repositories, buttons](const char *name, const QString &text) {
        auto *button = new QPushButton(text, repositories);
        button->setObjectName(QLatin1String(name));
        buttons->addWidget(button);
        return button;
    };
    m_addRepository = makeButton("m_addRepository", tr("Add"));
    m_removeRepository = makeButton("m_removeRepository", tr("Remove"));
    m_testRepository = makeButton("m_testRepository", tr("Test"));
    QPushButton *selectAllButton = makeButton("m_selectAll", tr("Select All"));
    QPushButton *deselectAllButton = makeButton("m_deselectAll", tr("Deselect All"));
    // Takes the spare width, which pushes the button made after it to the right edge.
    buttons->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    m_showPasswordsButton = makeButton("m_showPasswords", tr("Show Passwords"));
    repositoriesLayout->addLayout(buttons);
    m_tabWidget->addTab(repositories, tr("Repositories"));
    m_tabWidget->setCurrentIndex(0);

    m_buttonBox = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel,
                                       Qt::Horizontal, this);
    m_buttonBox->setObjectName(QStringLiteral("buttonBox"));
    mainLayout->addWidget(m_buttonBox);
    connect(m_buttonBox, &QDialogButtonBox::accepted, this, &SettingsDialog::accept);
    connect(m_buttonBox, &QDialogButtonBox::rejected, this, &SettingsDialog::reject);

    // The tree.
    m_repositoriesView->setHeaderHidden(false);
    m_repositoriesView->setHeaderLabels(
        {QString(), tr("Use"), tr("Username"), tr("Password"), tr("Repository")});
    // Other methods address these groups by index, so the order here must not change without them.
    m_rootItems = {new RepositoryItem(tr("Default repositories")),
                   new RepositoryItem(tr("Temporary repositories")),
                   new RepositoryItem(tr("User defined repositories"))};
    // The groups must be in the tree before setRepositories() runs: spanning and expanding an item
    // have no effect while it belongs to no view.
    for (RepositoryItem *item : qAsConst(m_rootItems))
        m_repositoriesView->addTopLevelItem(item);
    // The view does not take ownership of a column delegate; the parent given here is what deletes
    // it.
    m_delegate = new PasswordDelegate(m_repositoriesView);
    m_delegate->showPasswords(false);
    m_delegate->disableEditing(false);
    m_repositoriesView->setItemDelegateForColumn(PasswordColumn, m_delegate);

    const Settings settings = core->settings();
    setRepositories(settings.userRepositories(), m_rootItems.at(2));
    setRepositories(settings.defaultRepositories(), m_rootItems.at(0));
    setRepositories(settings.temporaryRepositories(), m_rootItems.at(1));

    // The numbers are those accept() writes back: 1 for system, 2 for manual, 0 for none. A stored
    // value outside 1 and 2 shows as no proxy, and OK then reports it as a change to 0.
    switch (settings.proxyType()) {
    case 1:
        m_systemProxySettings->setChecked(true);
        break;
    case 2:
        m_manualProxySettings->setChecked(true);
        break;
    default:
        m_noProxySettings->setChecked(true);
        break;
    }
    m_ftpProxy->setText(settings.ftpProxy().hostName());
    m_ftpProxyPort->setValue(settings.ftpProxy().port());
    m_httpProxy->setText(settings.httpProxy().hostName());
    m_httpProxyPort->setValue(settings.httpProxy().port());

    connect(m_addRepository, &QPushButton::clicked, this, &SettingsDialog::addRepository);
    connect(m_showPasswordsButton, &QPushButton::clicked, this, &SettingsDialog::updatePasswords);
    connect(m_removeRepository, &QPushButton::clicked, this, &SettingsDialog::removeRepository);
    connect(m_useTmpRepositories, &QCheckBox::clicked, this,
            &SettingsDialog::useTmpRepositoriesOnly);
    connect(m_repositoriesView, &QTreeWidget::currentItemChanged, this,
            &SettingsDialog::currentRepositoryChanged);
    connect(m_testRepository, &QPushButton::clicked, this, &SettingsDialog::testRepository);
    connect(selectAllButton, &QPushButton::clicked, this, &SettingsDialog::selectAll);
    connect(deselectAllButton, &QPushButton::clicked, this, &SettingsDialog::deselectAll);

    const bool replace = settings.temporaryRepositoriesReplaceDefaults();
    // Called directly because the check box is connected through clicked(), which setChecked()
    // does not emit. Without this call the groups would stay enabled while the box shows as
    // checked.
    useTmpRepositoriesOnly(replace);
    m_useTmpRepositories->setChecked(replace);
    m_useTmpRepositories->setEnabled(replace);
    // Runs after the connections so that currentRepositoryChanged() sets the first state of the
    // buttons. With temporary repositories only, the default group is disabled, so the temporary
    // one is selected instead.
    m_repositoriesView->setCurrentItem(replace ? m_rootItems.at(1) : m_rootItems.at(0));

    if (!settings.repositorySettingsPageVisible()) {
        // Moving the page to the dialog takes it out of the tabs but keeps its widgets alive.
        // accept() still reads the tree and the check box, so deleting the page would leave those
        // pointers dangling.
        repositories->setParent(this);
        repositories->hide();
    }
}

// Appends one row per repository without clearing the group, so calling it twice for a group would
// double its rows. The set has no defined order, so neither do the rows. The group owns the new
// items.
void SettingsDialog::setRepositories(const QSet<Repository> &repositories, RepositoryItem *group)
{
    // A group is a RepositoryItem too, so data() would give it a check box and other cells;
    // spanning the label over the row hides them.
    group->setFirstColumnSpanned(true);
    for (const Repository &repository : repositories)
        group->addChild(new RepositoryItem(repository));
    group->setExpanded(true);
}

// Both proxies, the FTP one included, get the type HttpProxy. With a stored host "cache" and port
// 8080, leaving both fields alone keeps the stored user and password; changing the port to 3128
// yields a proxy without them.
QNetworkProxy SettingsDialog::proxyFrom(const QString &host, int port,
                                        const QNetworkProxy &stored)
{
    QNetworkProxy proxy(QNetworkProxy::HttpProxy, host, quint16(port));
    // The dialog shows no credentials; keep the stored ones for the same
    // proxy rather than erase them on every OK.
    if (stored.hostName() == host && stored.port() == quint16(port)) {
        proxy.setUser(stored.user());
        proxy.setPassword(stored.password());
    }
    return proxy;
}

// Fills a new Settings object field by field and compares each with the core's current value. The
// object holds only what is set here and is no copy of the current settings, so a receiver should
// take just these fields from it.
void SettingsDialog::accept()
{
    const Settings current = m_core->settings();
    Settings settings;
    bool changed = false;

    settings.setDefaultRepositories(m_rootItems.at(0)->repositories());
    changed |= settings.defaultRepositories() != current.defaultRepositories();
    settings.setTemporaryRepositories(m_rootItems.at(1)->repositories(),
                                      m_useTmpRepositories->isChecked());
    changed |= settings.temporaryRepositories() != current.temporaryRepositories()
        || settings.temporaryRepositoriesReplaceDefaults()
            != current.temporaryRepositoriesReplaceDefaults();
    settings.setUserRepositories(m_rootItems.at(2)->repositories());
    changed |= settings.userRepositories() != current.userRepositories();

    int proxyType = 0;
    if (m_systemProxySettings->isChecked())
        proxyType = 1;
    else if (m_manualProxySettings->isChecked())
        proxyType = 2;
    settings.setProxyType(proxyType);
    changed |= proxyType != current.proxyType();
    // Host and port fields count only in manual mode. Text left in them under another mode is
    // neither stored nor compared.
    if (proxyType == 2) {
        settings.setFtpProxy(
            proxyFrom(m_ftpProxy->text(), m_ftpProxyPort->value(), current.ftpProxy()));
        changed |= settings.ftpProxy() != current.ftpProxy();
        settings.setHttpProxy(
            proxyFrom(m_httpProxy->text(), m_httpProxyPort->value(), current.httpProxy()));
        changed |= settings.httpProxy() != current.httpProxy();
    }

    // Emitted before the dialog closes, so directly connected receivers have finished by the time
    // accept() returns. The dialog itself does not write to the core.
    if (changed)
        emit networkSettingsChanged(settings);
    QDialog::accept();
}

// Inserts an enabled, empty repository into the group of the current row and opens its URL for
// editing. With a group selected, it becomes the first child. With the child at index 2 selected,
// it takes index 2 and that child moves to 3.
void SettingsDialog::addRepository()
{
    QTreeWidgetItem *current = m_repositoriesView->currentItem();
    if (!current)
        return;
    int index = 0;
    QTreeWidgetItem *group = current;
    if (!m_rootItems.contains(static_cast<RepositoryItem *>(current))) {
        group = current->parent();
        index = group->indexOfChild(current);
    }
    Repository repository;
    repository.setEnabled(true);
    auto *item = new RepositoryItem(repository);
    group->insertChild(index, item);
    m_repositoriesView->editItem(item, RepositoryColumn);
    m_repositoriesView->scrollToItem(item);
    m_repositoriesView->setCurrentItem(item);
    // The check box becomes usable with the first temporary repository; removeRepository()
    // switches it off again with the last.
    if (group == m_rootItems.at(1))
        m_useTmpRepositories->setEnabled(group->childCount() > 0);
}

void SettingsDialog::testRepository()
{
    auto *item = dynamic_cast<RepositoryItem *>(m_repositoriesView->currentItem());
    if (!item || m_rootItems.contains(item))
        return;

    // The item is used again after the test and the question, so the user must not be able to
    // remove or edit it meanwhile. An early return added below would have to enable both widgets
    // again.
    m_tabWidget->setEnabled(false);
    m_buttonBox->setEnabled(false);

    TestRepository job(m_core);
    // The job lives on the stack, so it must not delete itself when it finishes.
    job.setAutoDelete(false);
    job.setRepository(item->repository());
    job.start();
    job.waitForFinished();
    // Must come before the check state is read, because data() takes that state from the row's
    // repository.
    item->setRepository(job.repository());

    const bool enabled = item->checkState(1) == Qt::Checked;
    const bool failed = job.error() > 0;
    QString text = failed ? tr("An error occurred while testing this repository.")
                          : tr("The repository was tested successfully.");
    QMessageBox::StandardButtons buttons = QMessageBox::Close;
    QMessageBox::StandardButton defaultButton = QMessageBox::Close;
    // True in the two cases where state and result disagree: enabled but failed offers to disable,
    // disabled but successful offers to enable. In the other two, the box only has a Close button.
    if (enabled == failed) {
        buttons = QMessageBox::Yes | QMessageBox::No;
        defaultButton = QMessageBox::Yes;
        text += QLatin1String("\n\n") + (enabled ? tr("Do you want to disable the repository?")
                                                   : tr("Do you want to enable the repository?"));
    }
    // The handler's boxes carry one text: the job's error follows the
    // question, and unattended runs answer it like every other box.
    if (!job.errorString().isEmpty())
        text += QLatin1String("\n\n") + job.errorString();
    const QMessageBox::StandardButton answer = MessageBoxHandler::question(this,
        QLatin1String("TestRepository"), windowTitle(), text, buttons, defaultButton);
    // A fixed answer may name a button this box does not offer.
    if (buttons.testFlag(QMessageBox::Yes) && answer == QMessageBox::Yes)
        item->setCheckState(1, enabled ? Qt::Unchecked : Qt::Checked);

    m_tabWidget->setEnabled(true);
    m_buttonBox->setEnabled(true);
}

void SettingsDialog::updatePasswords()
{
    m_showPasswords = !m_showPasswords;
    m_delegate->showPasswords(m_showPasswords);
    m_showPasswordsButton->setText(m_showPasswords ? tr("Hide Passwords") : tr("Show Passwords"));
    // No item data changed, so the view would not repaint by itself; the repaint calls
    // displayText() again with the new setting.
    m_repositoriesView->viewport()->update();
}

// Ignores groups and an empty selection. It does not test for default repositories: the disabled
// Remove button keeps those from getting here.
void SettingsDialog::removeRepository()
{
    QTreeWidgetItem *current = m_repositoriesView->currentItem();
    if (!current || m_rootItems.contains(static_cast<RepositoryItem *>(current)))
        return;
    QTreeWidgetItem *parent = current->parent();
    if (!parent)
        return;
    // takeChild() only detaches the row and hands it to the caller, so it has to be deleted here.
    delete parent->takeChild(parent->indexOfChild(current));
    // With the last temporary repository gone, using only those makes no sense, so the mode is
    // switched off. The groups are enabled by hand because setChecked() does not emit clicked()
    // and so does not reach useTmpRepositoriesOnly().
    if (parent == m_rootItems.at(1) && parent->childCount() == 0) {
        m_rootItems.at(0)->setFlags(m_rootItems.at(0)->flags() | Qt::ItemIsEnabled);
        m_rootItems.at(2)->setFlags(m_rootItems.at(2)->flags() | Qt::ItemIsEnabled);
        m_useTmpRepositories->setChecked(false);
        m_useTmpRepositories->setEnabled(false);
    }
}

// Greys out the default and user groups, or brings them back. Disabling a group also disables its
// children, but the rows stay, so accept() still collects them and passes the choice on as a
// separate flag.
void SettingsDialog::useTmpRepositoriesOnly(bool use)
{
    for (RepositoryItem *group : {m_rootItems.at(0), m_rootItems.at(2)}) {
        group->setFlags(use ? group->flags() & ~Qt::ItemIsEnabled
                            : group->flags() | Qt::ItemIsEnabled);
    }
}

void SettingsDialog::currentRepositoryChanged(QTreeWidgetItem *current, QTreeWidgetItem *)
{
    if (!current)
        return;
    const bool group = m_rootItems.contains(static_cast<RepositoryItem *>(current));
    m_testRepository->setEnabled(!group);
    // For a group, this depends on the repository its label constructor made; removeRepository()
    // turns groups away in either case.
    m_removeRepository->setEnabled(!current->data(LabelColumn, Qt::UserRole).toBool());
    // Nothing can be added to the default group, whether the group itself or one of its rows is
    // current.
    m_addRepository->setEnabled(current != m_rootItems.at(0)
                                && current->parent() != m_rootItems.at(0));
}

// Walks the tree without recursion, parents before children. Putting the children in front of the
// waiting items keeps the order on screen: from A, B with A holding a1 and a2, the list becomes
// a1, a2, B. Rows in a disabled group are changed too.
void SettingsDialog::setCheckState(Qt::CheckState state)
{
    QList<QTreeWidgetItem *> pending;
    for (int i = 0; i < m_repositoriesView->topLevelItemCount(); ++i)
        pending.append(m_repositoriesView->topLevelItem(i));
    while (!pending.isEmpty()) {
        QTreeWidgetItem *item = pending.takeFirst();
        // Groups pass this test as well, but their state has no effect, since repositories() reads
        // only the children.
        if (item->flags() & Qt::ItemIsUserCheckable)
            item->setCheckState(UseColumn, state);
        QList<QTreeWidgetItem *> children;
        for (int i = 0; i < item->childCount(); ++i)
            children.append(item->child(i));
        pending = children + pending;
    }
}

void SettingsDialog::selectAll()
{
    setCheckState(Qt::Checked);
}

void SettingsDialog::deselectAll()
{
    setCheckState(Qt::Unchecked);
}
