/*
 * Declares the wizard pages for introduction, target folder, licences, component choice, start
 * menu entry, summary, finish and restart. Each derives from PackageManagerPage, directly or
 * through IntroductionPageBase, and is built with the PackageManagerCore it works on. The pages
 * hold no pointers to one another, so the core is what their constructors have in common. Work is
 * split over the QWizard virtuals (initializePage, isComplete, validatePage, nextId) and the
 * entering and leaving hooks, and each class overrides just those it needs.
 */
#ifndef KORVEX_PACKAGEMANAGERPAGES_H
#define KORVEX_PACKAGEMANAGERPAGES_H

#include "app/packagemanagergui.h"

#include <QPointer>

class QCheckBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QTextBrowser;
class QTimer;
class QTreeView;

namespace Korvex {

class ComponentModel;

// What both introduction pages share: the package-tree fetch and its flags,
// progress and error texts.
class IntroductionPageBase : public PackageManagerPage
{
    Q_OBJECT
    Q_DISABLE_COPY(IntroductionPageBase)

public:
    explicit IntroductionPageBase(PackageManagerCore *core);

    // The flags say which trees are already loaded, so anything that makes a loaded tree stale has
    // to go through a reset before the next fetch.
    void resetFetchFlags();
    bool updaterTreeFetched() const { return m_updaterTreeFetched; }
    QString refusalText() const override;

Q_SIGNALS:
    void packageManagerCoreTypeChanged();

public Q_SLOTS:
    void onCoreNetworkSettingsChanged();
    void setMessage(const QString &message);
    void onProgressChanged(int progress);
    void setTotalProgress(int totalProgress);
    void setErrorMessage(const QString &error);

protected:
    // One fetch of the tree in installer or package-manager mode.
    void fetchTree();
    // The fetch part of validation; true when the tree is there.
    bool fetchForValidation();
    // Const, so it only reports; repositoryCheckPassed() is the variant that also shows the error.
    bool validRepositoryAvailable() const;
    // Outside an offline-only installer a usable repository is needed; the
    // error is shown when there is none.
    bool repositoryCheckPassed();
    void resetProgress();

    // The updater's tree has a flag of its own because fetchTree() covers installer and
    // package-manager mode only. All three start false, so a new page counts nothing as fetched.
    bool m_updaterTreeFetched = false;
    bool m_remotePackagesTreeFetched = false;
    bool m_localPackagesTreeFetched = false;
    QLabel *m_messageLabel = nullptr;
    QLabel *m_informationLabel = nullptr;
    QProgressBar *m_progressBar = nullptr;
    QLabel *m_errorLabel = nullptr;
};

class IntroductionPage : public IntroductionPageBase
{
    Q_OBJECT
    Q_DISABLE_COPY(IntroductionPage)

public:
    explicit IntroductionPage(PackageManagerCore *core);

    // QWizard calls this when the user moves on; returning false keeps the wizard on this page,
    // which is how a failed fetch can hold the user here.
    bool validatePage() override;
    // QWizard may ask for the next id more than once while a page is showing, so an implementation
    // should stay cheap and free of side effects.
    int nextId() const override;
    void entering() override;
    void leaving() override;

public Q_SLOTS:
    void setUpdater(bool value);
    void setUninstaller(bool value);
    void setPackageManager(bool value);

private:
    void showMaintenanceTools();
    void setMaintenanceToolsVisible(bool visible);
    // The mode is passed as a pointer to a PackageManagerCore member function without arguments,
    // so the caller picks which core mode is set while the handling around it stays in one place.
    void switchMode(bool value, bool settingsButton, void (PackageManagerCore::*mode)());

    // Unlike the widget pointers of the base class, these have no initialisers, so the constructor
    // must set them before anything reads them.
    QRadioButton *m_packageManager;
    QRadioButton *m_updater;
    QRadioButton *m_uninstaller;
};

// Joins the tree fetch of the base class with the choice of an installation folder on one page. It
// therefore has its own isComplete(), and its refusalText() replaces the one from
// IntroductionPageBase.
class CustomIntroductionPage : public IntroductionPageBase
{
    Q_OBJECT
    Q_DISABLE_COPY(CustomIntroductionPage)

public:
    explicit CustomIntroductionPage(PackageManagerCore *core);

    void initializePage() override;
    bool validatePage() override;
    bool isComplete() const override;
    int nextId() const override;
    void entering() override;
    void leaving() override;

    void setInstallationFolder(const QString &path);
    QString installationFolder() const;
    QString refusalText() const override;

public Q_SLOTS:
    void dirRequested();

protected:
    void changeEvent(QEvent *event) override;

private:
    void fitBrowseButton();
    void showInstallerWidgets();
    void setTargetWidgetsVisible(bool visible);
    void hideAll();
    bool redistVisible() const;

    QLineEdit *m_folder;
    QPushButton *m_browse;
    QLabel *m_redistLabel;
    QLabel *m_spaceLabel;
};

class TargetDirectoryPage : public PackageManagerPage
{
    Q_OBJECT
    Q_DISABLE_COPY(TargetDirectoryPage)

public:
    explicit TargetDirectoryPage(PackageManagerCore *core);

    // QWizard calls this when the page is reached by going forward, and by default not when the
    // user comes back to it, so the folder typed earlier is not set up afresh on return.
    void initializePage() override;
    // QWizard reads this again only when completeChanged() is emitted, so a change that affects
    // the answer needs that signal or the button state goes stale.
    bool isComplete() const override;
    bool validatePage() override;
    void entering() override;
    void leaving() override;

    QString installationFolder() const;
    QString folderWarning() const;
    // The refusal is the folder warning itself, evaluated on each call, so both give the same
    // reason for the same folder.
    QString refusalText() const override { return folderWarning(); }

public Q_SLOTS:
    void dirRequested();

private:
    QLineEdit *m_lineEdit;
    QLabel *m_warningLabel;
    QTimer *m_timer;
};

class LicenseAgreementPage : public PackageManagerPage
{
    Q_OBJECT
    Q_DISABLE_COPY(LicenseAgreementPage)

    class ClickForwarder;

public:
    explicit LicenseAgreementPage(PackageManagerCore *core);

    void entering() override;
    bool isComplete() const override;

private Q_SLOTS:
    void openLicenseUrl(const QUrl &url);
    // QListWidget reports a null current item when nothing is current, for example once the list
    // is emptied, so a handler for that signal has to allow for null.
    void currentItemChanged(QListWidgetItem *current);

private:
    QListWidget *m_licenseListWidget;
    QTextBrowser *m_textBrowser;
    QRadioButton *m_acceptRadioButton;
    QRadioButton *m_rejectRadioButton;
    QLabel *m_acceptLabel;
    QLabel *m_rejectLabel;
};

class StartMenuDirectoryPage : public PackageManagerPage
{
    Q_OBJECT
    Q_DISABLE_COPY(StartMenuDirectoryPage)

public:
    explicit StartMenuDirectoryPage(PackageManagerCore *core);

    void leaving() override;

private Q_SLOTS:
    void currentItemChanged(QListWidgetItem *current);

private:
    QString m_programsFolder;
    QLineEdit *m_lineEdit;
    QListWidget *m_listWidget;
};

class ReadyForInstallationPage : public PackageManagerPage
{
    Q_OBJECT
    Q_DISABLE_COPY(ReadyForInstallationPage)

public:
    explicit ReadyForInstallationPage(PackageManagerCore *core);

    void entering() override;
    void leaving() override;

private:
    QLabel *m_msgLabel;
    QTextBrowser *m_taskDetailsBrowser;
};

class ComponentSelectionPagePrivate;

// The choice of what to install, update or remove. Its work is done by
// ComponentSelectionPagePrivate (componentselectionpage.cpp).
class ComponentSelectionPage : public PackageManagerPage
{
    Q_OBJECT
    Q_DISABLE_COPY(ComponentSelectionPage)

public:
    explicit ComponentSelectionPage(PackageManagerCore *core);
    // Declared here and defined elsewhere because ComponentSelectionPagePrivate is an incomplete
    // type in this header.
    ~ComponentSelectionPage() override;

    bool isComplete() const override;
    void entering() override;
    void leaving() override;

    // This and the other Q_INVOKABLE methods can be called by name through the meta-object.
    // Renaming one, or changing its parameters, breaks such callers at run time without a compile
    // error.
    Q_INVOKABLE void selectAll();
    Q_INVOKABLE void deselectAll();
    Q_INVOKABLE void selectDefault();
    Q_INVOKABLE void selectComponent(const QString &id);
    Q_INVOKABLE void deselectComponent(const QString &id);
    Q_INVOKABLE void allowCompressedRepositoryInstall();
    Q_INVOKABLE bool addVirtualComponentToUninstall(const QString &name);

    // The description text with its "{external-link}='…'" marks made links;
    // only http and https addresses become links, everything is escaped.
    static QString descriptionHtml(const QString &description);

protected:
    void showEvent(QShowEvent *event) override;
    void changeEvent(QEvent *event) override;

private Q_SLOTS:
    void setModified(bool modified);

private:
    friend class ComponentSelectionPagePrivate;
    // The pointer itself is const: it is set in the constructor's initialiser list and cannot be
    // pointed at another object later. The friend declaration above lets that object reach the
    // private and protected members of the page.
    ComponentSelectionPagePrivate *const d;
};

class FinishedPage : public PackageManagerPage
{
    Q_OBJECT
    Q_DISABLE_COPY(FinishedPage)

public:
    explicit FinishedPage(PackageManagerCore *core);

    void entering() override;
    void leaving() override;

public Q_SLOTS:
    void handleFinishClicked();
    void cleanupChangedConnects();

private:
    // A QPointer turns null by itself when the button is destroyed, so it must be tested before
    // each use instead of being assumed valid after entering().
    QPointer<QAbstractButton> m_commitButton;
    // Null by default, unlike its neighbours, so code using it has to cope with the label not
    // being there.
    QLabel *m_failedLabel = nullptr;
    QLabel *m_msgLabel;
    QCheckBox *m_runItCheckBox;
};

class RestartPage : public PackageManagerPage
{
    Q_OBJECT
    Q_DISABLE_COPY(RestartPage)

public:
    explicit RestartPage(PackageManagerCore *core);

    int nextId() const override;
    void entering() override;
    // It starts the wizard again by itself.
    bool isBusy() const override { return true; }

Q_SIGNALS:
    void restart();
};

} // namespace Korvex

#endif // KORVEX_PACKAGEMANAGERPAGES_H
