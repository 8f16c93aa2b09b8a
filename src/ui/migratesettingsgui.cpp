/*
 * Lets the user copy, create, rename and delete client settings profiles. Both lists are filled
 * from the key of the entry selected above them; buttons, drops and in-place edits lead to
 * handlers that call a profile operation and have the lists read again where names may have
 * changed. Changes on the target server are announced through
 * Settings::clientSettingsProfilesChanged. A refresh replaces the models, so indexes and model
 * pointers taken before it must not be used afterwards, and handlers called by a model put the
 * refresh off until that call has returned.
 */
#include "ui/migratesettingsgui.h"

#include "content/clientsettingsprofiles.h"
#include "content/servermanager.h"
#include "core/launchermessagebox.h"
#include "core/settings.h"
#include "ui/settingsprofilelistmodel.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QDebug>
#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QPointer>
#include <QPushButton>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>

namespace {
// Stands in the source box's item data where a server key would be, so no server may use this key.
const QString oldClientsKey = QStringLiteral("old");
// The profile folders are touched by the file system a moment after the
// operations return on some systems; the lists are read after a pause.
constexpr int settleMs = 300;

// The key travels as item data, which the rest of the code reads instead of the text. A server
// without a manager is listed under its key.
void addServers(QComboBox *box)
{
    Settings *settings = Settings::instance();
    for (const QString &key : settings->enabledServers()) {
        ServerManager *server = settings->serverManager(key);
        box->addItem(server ? server->displayName() : key, key);
    }
}
} // namespace

// Replaces one for one, so the length stays: "a/b: c" gives "a_b__c". Different names can become
// the same, as "a b" and "a/b" do.
QString sanitizeProfileName(QString name)
{
    for (const QChar c : QStringLiteral(" /\\?*\":|<>"))
        name.replace(c, QLatin1Char('_'));
    return name;
}

MigrateSettingsGui::MigrateSettingsGui()
{
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    auto *layout = new QVBoxLayout(this);
    auto *help = new QLabel(tr("Drag settings profiles from the left hand side over to the right hand side to copy. "
                               "Profiles will be applied to the slot you drop it on for the selected server in the "
                               "drop down list on the right."),
                            this);
    help->setWordWrap(true);
    layout->addWidget(help);

    auto *columns = new QHBoxLayout;
    auto *left = new QVBoxLayout;
    left->addWidget(new QLabel(tr("Source:"), this));
    m_sourceServer = new QComboBox(this);
    m_sourceServer->setObjectName(QStringLiteral("sourceServer"));
    // Added first, so it is the initial choice when such folders exist.
    if (!oldClientSettingsFolders().isEmpty())
        m_sourceServer->addItem(tr("Migrate old clients"), oldClientsKey);
    addServers(m_sourceServer);
    left->addWidget(m_sourceServer);
    m_sourceList = new QListView(this);
    m_sourceList->setObjectName(QStringLiteral("sourceList"));
    m_sourceList->setDragEnabled(true);
    left->addWidget(m_sourceList);
    connect(m_sourceServer, &QComboBox::currentTextChanged, this, &MigrateSettingsGui::refreshSourceList);
    // The box was filled before its signal was connected, so the first list has to be loaded by
    // hand.
    refreshSourceList();

    auto *right = new QVBoxLayout;
    right->addWidget(new QLabel(tr("Target:"), this));
    m_targetServer = new QComboBox(this);
    m_targetServer->setObjectName(QStringLiteral("targetServer"));
    addServers(m_targetServer);
    right->addWidget(m_targetServer);
    m_targetList = new QListView(this);
    m_targetList->setObjectName(QStringLiteral("targetList"));
    m_targetList->setAcceptDrops(true);
    m_targetList->setDropIndicatorShown(true);
    m_targetList->setDragDropMode(QAbstractItemView::DropOnly);
    // A click on the selected item or the platform's edit key starts a rename; a double click
    // doesn't.
    m_targetList->setEditTriggers(QAbstractItemView::SelectedClicked | QAbstractItemView::EditKeyPressed);
    right->addWidget(m_targetList);
    connect(m_targetServer, &QComboBox::currentTextChanged, this, &MigrateSettingsGui::refreshTargetList);
    refreshTargetList();

    columns->addLayout(left);
    columns->addLayout(right);
    layout->addLayout(columns);

    auto *buttons = new QHBoxLayout;
    const auto addButton = [this, buttons](const QString &text, const char *name, void (MigrateSettingsGui::*slot)()) {
        auto *button = new QPushButton(text, this);
        button->setObjectName(QLatin1String(name));
        // Keeps Enter from clicking one of these buttons while the focus is elsewhere in the
        // dialog.
        button->setAutoDefault(false);
        connect(button, &QPushButton::clicked, this, slot);
        buttons->addWidget(button);
    };
    addButton(tr("Copy profile"), "copyProfile", &MigrateSettingsGui::onCopyProfile);
    buttons->addStretch();
    addButton(tr("New profile"), "newProfile", &MigrateSettingsGui::onAddProfile);
    addButton(tr("Rename profile"), "renameProfile", &MigrateSettingsGui::onRenameProfile);
    addButton(tr("Remove profile"), "removeProfile", &MigrateSettingsGui::onRemoveProfile);
    layout->addLayout(buttons);

    auto *closeRow = new QHBoxLayout;
    closeRow->addStretch();
    auto *close = new QPushButton(tr("Close"), this);
    close->setObjectName(QStringLiteral("close"));
    close->setAutoDefault(false);
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
    closeRow->addWidget(close);
    layout->addLayout(closeRow);

    qInfo() << "ClientSettingsManager dialog opened";
}

void MigrateSettingsGui::closeEvent(QCloseEvent *event)
{
    qInfo() << "ClientSettingsManager dialog closed";
    QDialog::closeEvent(event);
}

// Empty when no server is enabled, as the box then has no current item.
QString MigrateSettingsGui::targetKey() const
{
    return m_targetServer->currentData().toString();
}

// Null while the view has no model of this type. Ask again after a refresh instead of keeping the
// pointer.
SettingsProfileListModel *MigrateSettingsGui::targetModel() const
{
    return qobject_cast<SettingsProfileListModel *>(m_targetList->model());
}

void MigrateSettingsGui::refreshSourceList()
{
    const QString source = m_sourceServer->currentData().toString();
    const QStringList names = source == oldClientsKey ? oldClientSettingsFolders() : listSettingsProfiles(source);
    m_sourceList->setModel(new SettingsProfileListModel(names, this));
}

void MigrateSettingsGui::refreshTargetList()
{
    const QString key = targetKey();
    auto *model = new SettingsProfileListModel(listSettingsProfiles(key), this);
    model->setEditable(true);
    connect(model, &SettingsProfileListModel::copySettingsProfile, this, &MigrateSettingsGui::onCopySettingsProfile);
    // Connected after the model is filled and made editable, so signals from setting it up are not
    // taken for a rename. The captured key ties an edit to the server whose profiles this list
    // shows.
    connect(model, &QAbstractItemModel::dataChanged, this,
            [this, key](const QModelIndex &topLeft) { onTargetChanged(key, topLeft); });
    m_targetList->setModel(model);
}

void MigrateSettingsGui::refreshLists()
{
    // Blocks the GUI thread, so the window neither repaints nor answers during the pause.
    QThread::msleep(settleMs);
    refreshSourceList();
    refreshTargetList();
}

void MigrateSettingsGui::onTargetChanged(const QString &key, const QModelIndex &index)
{
    // The user role is taken as the name before the edit, the display role as the name typed.
    // Equal names end it here, so a data change that is no rename has no effect.
    const QString oldName = index.data(Qt::UserRole).toString();
    QString newName = index.data(Qt::DisplayRole).toString();
    if (oldName == newName)
        return;
    newName = sanitizeProfileName(newName);
    renameSettingsProfile(this, key, oldName, newName);
    // The model that reported the edit is replaced below: leave its signal
    // first.
    QTimer::singleShot(0, this, [this, key] {
        refreshLists();
        emit Settings::instance()->clientSettingsProfilesChanged(key);
    });
}

void MigrateSettingsGui::onRenameProfile()
{
    // Only opens the editor; the rename itself follows in onTargetChanged when the edit changes
    // the model.
    const QModelIndex current = m_targetList->currentIndex();
    if (current.isValid())
        m_targetList->edit(current);
}

void MigrateSettingsGui::onRemoveProfile()
{
    const QModelIndex current = m_targetList->currentIndex();
    if (!current.isValid())
        return;
    // Key and name are copied out now, since the index is of no use once refreshLists has replaced
    // the model.
    const QString key = targetKey();
    const QString name = current.data(Qt::DisplayRole).toString();
    if (LauncherMessageBox::question(this, tr("Please confirm"),
                                     tr("Are you sure you want to delete settings profile %1 for %2?").arg(name, key),
                                     QMessageBox::Yes | QMessageBox::No)
        == QMessageBox::No)
        return;
    deleteSettingsProfile(this, key, name);
    refreshLists();
    emit Settings::instance()->clientSettingsProfilesChanged(key);
}

void MigrateSettingsGui::onAddProfile()
{
    // The order matters: editProfile looks the name up in the target model, which has the new
    // profile only after refreshLists. If none could be created the name is empty and no editor
    // opens.
    const QString name = createUniqueProfile(tr("NewProfile"));
    refreshLists();
    editProfile(name);
}

QString MigrateSettingsGui::createUniqueProfile(const QString &wish)
{
    QString candidate = wish;
    SettingsProfileListModel *model = targetModel();
    // Tries the wish itself, then numbered forms: with NewProfile and NewProfile_1 in the list the
    // result is NewProfile_2. Names are compared with the target list as last loaded.
    for (int n = 1; model && !model->findItems(candidate, Qt::MatchExactly).isEmpty(); ++n)
        candidate = QStringLiteral("%1_%2").arg(wish).arg(n);
    const QString key = targetKey();
    const ClientSettingsProfileResult result = createSettingsProfile(this, key, candidate, QString(), QString());
    emit Settings::instance()->clientSettingsProfilesChanged(key);
    // An empty result tells the caller that no profile was made.
    return result == ClientSettingsProfileResult::Success ? candidate : QString();
}

void MigrateSettingsGui::editProfile(const QString &name)
{
    SettingsProfileListModel *model = targetModel();
    if (!model || name.isEmpty())
        return;
    const QList<QStandardItem *> items = model->findItems(name, Qt::MatchExactly);
    if (items.isEmpty())
        return;
    m_targetList->setFocus();
    m_targetList->setCurrentIndex(items.first()->index());
    m_targetList->edit(items.first()->index());
}

void MigrateSettingsGui::onCopyProfile()
{
    const QModelIndex current = m_sourceList->currentIndex();
    // The empty destination asks for a new profile named after the source.
    if (current.isValid())
        onCopySettingsProfile(current.data(Qt::DisplayRole).toString(), QString());
}

void MigrateSettingsGui::onCopySettingsProfile(const QString &sourceProfile, const QString &destinationProfile)
{
    const QString key = targetKey();
    QString destination = destinationProfile;
    bool created = false;
    if (destination.isEmpty()) {
        // Cleaned before it is made unique, because cleaning can give a name already taken: "My
        // profile" becomes My_profile, or My_profile_1 when that one is in the list.
        destination = createUniqueProfile(sanitizeProfileName(sourceProfile));
        created = true;
        // No profile could be made: there is nothing to copy into.
        if (destination.isEmpty())
            return;
    }
    const QString source = m_sourceServer->currentData().toString();
    if (source == oldClientsKey)
        copyOldClientSettings(this, sourceProfile, destination, key);
    else
        copySettingsProfileBetweenServers(this, source, sourceProfile, key, destination);
    emit Settings::instance()->clientSettingsProfilesChanged(key);
    if (created) {
        // Only a new profile adds a name to the list; copying into an existing one needs no
        // refresh. The timer lets a model's signal return before that model is replaced. As
        // refreshLists pauses again, the lists are read some 600 ms after the copy.
        QTimer::singleShot(settleMs, this, [this, destination] {
            refreshLists();
            editProfile(destination);
        });
    }
}
