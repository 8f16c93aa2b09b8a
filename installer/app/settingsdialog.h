/*
 * Lets the user edit proxy and repository settings in a dialog whose result leaves through a
 * signal. Repositories sit in a tree of items that each carry their own repository value, with a
 * delegate deciding how passwords are drawn and whether a cell opens for editing. The dialog keeps
 * the core pointer and its group items between slot calls, so the slots work on shared state.
 */
#ifndef SETTINGSDIALOG_H
#define SETTINGSDIALOG_H

#include "foundation/repository.h"
#include "foundation/settings.h"

#include <QDialog>
#include <QStyledItemDelegate>
#include <QTreeWidgetItem>

class QCheckBox;
class QDialogButtonBox;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QTabWidget;
class QTreeWidget;

namespace Korvex {
class PackageManagerCore;
}

// Masks or reveals the password column and can refuse editing.
class PasswordDelegate : public QStyledItemDelegate
{
    Q_OBJECT
    Q_DISABLE_COPY(PasswordDelegate)

public:
    explicit PasswordDelegate(QWidget *parent = nullptr);

    // Only stores the flag and repaints nothing: cells already on screen keep their old text until
    // the view is updated.
    void showPasswords(bool show) { m_showPasswords = show; }
    void disableEditing(bool disable) { m_disabledEditor = disable; }

    QString displayText(const QVariant &value, const QLocale &locale) const override;
    QWidget *createEditor(QWidget *parent, const QStyleOptionViewItem &option,
                          const QModelIndex &index) const override;

private:
    bool m_showPasswords = true;
    bool m_disabledEditor = true;
};

// One repository in the settings tree, or a group of them.
class RepositoryItem : public QTreeWidgetItem
{
public:
    // UserType (1000) is the lowest type value Qt leaves to custom items; lower ones are reserved.
    static constexpr int Type = QTreeWidgetItem::UserType;

    explicit RepositoryItem(const QString &label);
    explicit RepositoryItem(const Korvex::Repository &repository);

    // The view and item helpers such as text() and setText() go through this pair, so both must
    // agree on columns and roles.
    QVariant data(int column, int role) const override;
    void setData(int column, int role, const QVariant &value) override;

    Korvex::Repository repository() const { return m_repository; }
    // Replaces the value without going through setData(), so no change notice reaches the view
    // from here.
    void setRepository(const Korvex::Repository &repository) { m_repository = repository; }
    // Being a set, the result holds equal repositories once and promises no order.
    QSet<Korvex::Repository> repositories() const;

private:
    Korvex::Repository m_repository;
};

// The network proxy and repository settings. Never writes into the core:
// a changed configuration is reported by networkSettingsChanged().
class SettingsDialog : public QDialog
{
    Q_OBJECT
    Q_DISABLE_COPY(SettingsDialog)

public:
    explicit SettingsDialog(Korvex::PackageManagerCore *core, QWidget *parent = nullptr);

Q_SIGNALS:
    // The receiver has to apply these settings to the core itself.
    void networkSettingsChanged(const Korvex::Settings &settings);

public Q_SLOTS:
    void accept() override;

private Q_SLOTS:
    void addRepository();
    void testRepository();
    void updatePasswords();
    void removeRepository();
    void useTmpRepositoriesOnly(bool use);
    // Qt passes null for either item when there is none, for example as the tree empties.
    void currentRepositoryChanged(QTreeWidgetItem *current, QTreeWidgetItem *previous);
    void selectAll();
    void deselectAll();

private:
    void setRepositories(const QSet<Korvex::Repository> &repositories, RepositoryItem *group);
    void setCheckState(Qt::CheckState state);
    // The proxy of the dialog's fields; the stored credentials stay when the
    // host and the port are the ones already stored.
    static QNetworkProxy proxyFrom(const QString &host, int port, const QNetworkProxy &stored);

    Korvex::PackageManagerCore *m_core;
    PasswordDelegate *m_delegate = nullptr;
    bool m_showPasswords = false;
    // Plain pointers: an entry dangles if its item is deleted without being removed here.
    QList<RepositoryItem *> m_rootItems;

    QTabWidget *m_tabWidget;
    QRadioButton *m_noProxySettings;
    QRadioButton *m_systemProxySettings;
    QRadioButton *m_manualProxySettings;
    QLineEdit *m_httpProxy;
    QSpinBox *m_httpProxyPort;
    QLineEdit *m_ftpProxy;
    QSpinBox *m_ftpProxyPort;
    QTreeWidget *m_repositoriesView;
    QCheckBox *m_useTmpRepositories;
    QPushButton *m_addRepository;
    QPushButton *m_removeRepository;
    QPushButton *m_testRepository;
    QPushButton *m_showPasswordsButton;
    QDialogButtonBox *m_buttonBox;
};

#endif // SETTINGSDIALOG_H
