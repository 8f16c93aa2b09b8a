#ifndef LAUNCHER_MIGRATESETTINGSGUI_H
#define LAUNCHER_MIGRATESETTINGSGUI_H

#include <QDialog>

class QComboBox;
class QListView;
class SettingsProfileListModel;

// The client settings profile manager: a source (old client installations
// or one server's profiles) on the left, a target server's profiles on the
// right; dragging copies. All file work is the profile operations'.
class MigrateSettingsGui : public QDialog
{
    Q_OBJECT
public:
    MigrateSettingsGui();

    QString createUniqueProfile(const QString &wish);
    void editProfile(const QString &name);

protected slots:
    void onCopyProfile();
    void onAddProfile();
    void onRemoveProfile();
    void onRenameProfile();
    void onCopySettingsProfile(const QString &sourceProfile, const QString &destinationProfile);

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void refreshSourceList();
    void refreshTargetList();
    void refreshLists();
    void onTargetChanged(const QString &key, const QModelIndex &index);
    QString targetKey() const;
    SettingsProfileListModel *targetModel() const;

    QComboBox *m_sourceServer = nullptr;
    QListView *m_sourceList = nullptr;
    QComboBox *m_targetServer = nullptr;
    QListView *m_targetList = nullptr;
};

// Each of space, "/", "\", "?", "*", '"', ":", "|", "<" and ">" becomes "_".
QString sanitizeProfileName(QString name);

#endif // LAUNCHER_MIGRATESETTINGSGUI_H
