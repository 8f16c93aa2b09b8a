/*
 * Feeds profile names to a list view and turns the user's gestures into something the owner can
 * carry out. A rename passes through setData, which puts the earlier name beside the new one; a
 * drop passes through dropMimeData, which decodes the dragged item and emits a signal.
 */
#include "ui/settingsprofilelistmodel.h"

#include <QDataStream>
#include <QDebug>
#include <QMimeData>

SettingsProfileListModel::SettingsProfileListModel(const QStringList &names, QObject *parent)
    : QStandardItemModel(parent)
{
    for (const QString &name : names)
        appendRow(new QStandardItem(name));
}

bool SettingsProfileListModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    // Read before the write below replaces it. Renaming A to B with Qt::EditRole leaves B as the
    // text and A under Qt::UserRole.
    const QString old = data(index, role).toString();
    qDebug() << "setData:" << old << index << value << role;
    if (role < Qt::UserRole) {
        // Stored before the new text, so a listener to the second dataChanged already finds the
        // earlier name.
        QStandardItemModel::setData(index, old, Qt::UserRole);
        qDebug() << "Old value stored in user role";
    }
    return QStandardItemModel::setData(index, value, role);
}

bool SettingsProfileListModel::dropMimeData(const QMimeData *data, Qt::DropAction action, int row, int column,
                                            const QModelIndex &parent)
{
    Q_UNUSED(action)
    Q_UNUSED(row)
    Q_UNUSED(column)
    QString source;
    if (data) {
        // The item views' own drag format: row, column and role map for each dragged item. One
        // item is read, so a multiple selection yields its first.
        QByteArray encoded = data->data(QStringLiteral("application/x-qabstractitemmodeldatalist"));
        QDataStream stream(&encoded, QIODevice::ReadOnly);
        int sourceRow = 0;
        int sourceColumn = 0;
        QMap<int, QVariant> roles;
        stream >> sourceRow >> sourceColumn >> roles;
        if (stream.status() == QDataStream::Ok)
            source = roles.value(Qt::DisplayRole).toString();
    }
    const QString destination = parent.data(Qt::DisplayRole).toString();
    emit copySettingsProfile(source, destination);
    return true;
}

Qt::ItemFlags SettingsProfileListModel::flags(const QModelIndex &index) const
{
    Q_UNUSED(index)
    Qt::ItemFlags result = Qt::ItemIsSelectable | Qt::ItemIsDragEnabled | Qt::ItemIsDropEnabled | Qt::ItemIsEnabled;
    if (m_editable)
        result |= Qt::ItemIsEditable;
    return result;
}
