#ifndef LAUNCHER_SETTINGSPROFILELISTMODEL_H
#define LAUNCHER_SETTINGSPROFILELISTMODEL_H

#include <QStandardItemModel>
#include <QStringList>

// The names of settings profiles as a list model. A drop becomes a copy
// request (the model itself changes nothing), and an edited item keeps its
// name from before the edit under Qt::UserRole, so that the rename can be
// carried out on disk.
class SettingsProfileListModel : public QStandardItemModel
{
    Q_OBJECT
public:
    explicit SettingsProfileListModel(const QStringList &names, QObject *parent = nullptr);

    void setEditable(bool editable) { m_editable = editable; }

    bool setData(const QModelIndex &index, const QVariant &value, int role = Qt::EditRole) override;
    bool dropMimeData(const QMimeData *data, Qt::DropAction action, int row, int column,
                      const QModelIndex &parent) override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

signals:
    // destinationProfile is empty when the drop landed beside the items.
    void copySettingsProfile(QString source, QString destinationProfile);

private:
    bool m_editable = false;
};

#endif // LAUNCHER_SETTINGSPROFILELISTMODEL_H
