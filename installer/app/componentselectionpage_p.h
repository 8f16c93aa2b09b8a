/*
 * Keeps the state behind the component selection page in a QObject of its own, so that signals can
 * be connected straight to its slots. It holds pointers to the page, the core, the widgets and the
 * component models. These members are public, so code outside the class can use and replace them
 * directly, and a change to one has to take such users into account.
 */
#ifndef KORVEX_COMPONENTSELECTIONPAGE_P_H
#define KORVEX_COMPONENTSELECTIONPAGE_P_H

#include "components/componentmodel.h"

#include <QObject>

// Forward declarations are enough for types met only through pointers and references.
// ComponentModel is included in full because a slot takes its nested ModelState.
class QGridLayout;
class QGroupBox;
class QLabel;
class QModelIndex;
class QProgressBar;
class QPushButton;
class QStackedLayout;
class QTreeView;

namespace Korvex {

class ComponentSelectionPage;
class PackageManagerCore;
class PackageManagerGui;

// The widgets and the work of the component selection page.
class ComponentSelectionPagePrivate : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(ComponentSelectionPagePrivate)

public:
    ComponentSelectionPagePrivate(ComponentSelectionPage *page, PackageManagerCore *core);

    void rebuildTreeView();
    void fitColumns();
    void setUpCategoryFilter();
    void showCategoryFilter(bool show);
    void addBrowseButton();
    void removeBrowseButton();

public Q_SLOTS:
    void currentSelectedChanged(const QModelIndex &current);
    void selectAll();
    void deselectAll();
    void checkboxStateChanged();
    void enableRepositoryCategory(const QString &repositoryName, bool enable);
    void updateWidgetVisibility(bool show);
    void fetchRepositoryCategories();
    void customButtonClicked(int which);
    void onProgressChanged(int progress);
    void setMessage(const QString &msg);
    void setTotalProgress(int totalProgress);
    void selectDefault();
    // Spelled with its namespace, since Qt's string-based connections compare signatures as text.
    void onModelStateChanged(Korvex::ComponentModel::ModelState state);

public:
    ComponentSelectionPage *m_page;
    PackageManagerCore *m_core;
    QTreeView *m_treeView;
    QLabel *m_sizeLabel;
    QLabel *m_descriptionLabel;
    QPushButton *m_checkDefault;
    QPushButton *m_checkAll;
    QPushButton *m_uncheckAll;
    // Null until assigned. The pointers without an initializer must be set by the constructor
    // before anything reads them.
    QWidget *m_categoryWidget = nullptr;
    QGroupBox *m_categoryGroupBox = nullptr;
    bool m_allowCompressedRepositoryInstall = false;
    bool m_anyCategoryChecked = false;
    QLabel *m_progressLabel;
    QProgressBar *m_progressBar;
    QGridLayout *m_mainGLayout;
    ComponentModel *m_allModel;
    ComponentModel *m_updaterModel;
    ComponentModel *m_currentModel;
    QStackedLayout *m_stackedLayout;

private:
    PackageManagerGui *wizard() const;
    void showFetchFailure();
};

} // namespace Korvex

#endif // KORVEX_COMPONENTSELECTIONPAGE_P_H
