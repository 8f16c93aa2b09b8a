/*
 * Builds the wizard's pages and ties each one to the package manager core. A page fills its
 * widgets from core values in initializePage() or entering(), holds the user back through
 * isComplete() and validatePage(), and hands choices such as TargetDir and StartMenuDir back with
 * setValue() in leaving(). The two introduction pages share a base that fetches the package trees
 * and remembers in flags what has been fetched, so that a preload on entry and the later
 * validation do not fetch twice. Buttons belong to the wizard, not to the page, so texts and
 * connections changed in entering() have to be put back in leaving() or on restart.
 */
#include "app/packagemanagerpages.h"

#include "app/targetdirectoryrules.h"
#include "components/component.h"
#include "components/componentmodel.h"
#include "foundation/loggingutils.h"
#include "foundation/messageboxhandler.h"
#include "foundation/repository.h"
#include "foundation/settings.h"

#include <QCheckBox>
#include <QDebug>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QTextBrowser>
#include <QTextDocumentFragment>
#include <QTimer>
#include <QTreeView>
#include <QUrl>
#include <QVBoxLayout>

namespace Korvex {

namespace {

// The object name gives lookups by name, such as findWidget(), something to match, so renaming a
// label can break its users. Word wrap lets long or translated text grow downwards instead of
// widening the page.
QLabel *wrappedLabel(const QString &name, QWidget *parent, const QString &text = QString())
{
    auto *label = new QLabel(text, parent);
    label->setObjectName(name);
    label->setWordWrap(true);
    return label;
}

// The text goes into the markup unescaped, so any tags in it are rendered as rich text.
// refusalText() takes the markup off again where plain text is needed.
QString redMessage(const QString &text)
{
    return QLatin1String("<font color=\"red\">") + text + QLatin1String("</font>");
}

} // namespace

// -- IntroductionPageBase ----------------------------------------------------

IntroductionPageBase::IntroductionPageBase(PackageManagerCore *core)
    : PackageManagerPage(core)
{
    // The slots connected here write to m_progressBar and m_informationLabel, which the derived
    // constructors create. A new derived page must create them too, before the core sends its
    // first progress signal.
    connect(core, &PackageManagerCore::metaJobProgress, this,
            &IntroductionPageBase::onProgressChanged);
    connect(core, &PackageManagerCore::metaJobTotalProgress, this,
            &IntroductionPageBase::setTotalProgress);
    connect(core, &PackageManagerCore::metaJobInfoMessage, this, &IntroductionPageBase::setMessage);
    connect(core, &PackageManagerCore::coreNetworkSettingsChanged, this,
            &IntroductionPageBase::onCoreNetworkSettingsChanged);
    // Starts from the mode the core is in now. On IntroductionPage the uninstaller radio button
    // changes this setting later on.
    core->setCompleteUninstallation(core->isUninstaller());
}

// With all three flags down, the next fetchForValidation() fetches again instead of relying on a
// tree from before.
void IntroductionPageBase::resetFetchFlags()
{
    m_updaterTreeFetched = false;
    m_remotePackagesTreeFetched = false;
    m_localPackagesTreeFetched = false;
}

void IntroductionPageBase::onCoreNetworkSettingsChanged()
{
    // Trees fetched with the old network settings no longer count; the new ones may lead to other
    // repositories.
    resetFetchFlags();
}

void IntroductionPageBase::setMessage(const QString &message)
{
    m_informationLabel->setText(message);
}

void IntroductionPageBase::onProgressChanged(int progress)
{
    m_progressBar->setValue(progress);
}

// A total of 0 gives the range 0 to 0, which QProgressBar draws as a busy indicator without a
// percentage.
void IntroductionPageBase::setTotalProgress(int totalProgress)
{
    m_progressBar->setRange(0, totalProgress);
}

// The palette colour is set in both branches, because a red left by an earlier failure would
// otherwise also colour the next harmless message. Markup inside the text can still choose its own
// colour.
void IntroductionPageBase::setErrorMessage(const QString &error)
{
    QPalette palette = m_errorLabel->palette();
    if (packageManagerCore()->status() == PackageManagerCore::Failure)
        palette.setColor(QPalette::WindowText, Qt::red);
    else
        palette.setColor(QPalette::WindowText, QPalette().color(QPalette::WindowText));
    m_errorLabel->setPalette(palette);
    m_errorLabel->setText(error);
}

// The label may hold markup, so it is reduced to plain text: "<b>No updates available.</b>"
// becomes "No updates available.". An empty label gives an empty string, which means that there is
// no reason to report.
QString IntroductionPageBase::refusalText() const
{
    return QTextDocumentFragment::fromHtml(m_errorLabel->text()).toPlainText().trimmed();
}

// The empty range shows a busy indicator until setTotalProgress() delivers a real total.
void IntroductionPageBase::resetProgress()
{
    m_progressBar->setValue(0);
    m_progressBar->setRange(0, 0);
}

// Tries the remote tree first and falls back to the local one only in package manager mode, and
// not when the core demands a forced update. After a successful fallback the error stays in view
// with a note added, but the local flag is set, so fetchForValidation() still lets the page
// complete. If both fail, both flags stay down and the next validation tries again.
void IntroductionPageBase::fetchTree()
{
    PackageManagerCore *core = packageManagerCore();
    m_remotePackagesTreeFetched = core->fetchRemotePackagesTree();
    if (m_remotePackagesTreeFetched)
        return;
    // Read before the local fetch, so that the message shown is the one from the remote fetch
    // whatever the fallback does to the core's error.
    QString error = core->error();
    if (core->isPackageManager() && core->status() != PackageManagerCore::ForceUpdate) {
        m_localPackagesTreeFetched = core->fetchLocalPackagesTree();
        if (m_localPackagesTreeFetched) {
            error = QLatin1String("<font color=\"red\">") + error
                + tr(" Only local package management available.") + QLatin1String("</font>");
        }
    }
    setErrorMessage(error);
}

// One repository that is both enabled and valid is enough. An empty set gives false.
bool IntroductionPageBase::validRepositoryAvailable() const
{
    const QSet<Repository> repositories = packageManagerCore()->settings().repositories();
    for (const Repository &repository : repositories) {
        if (repository.isEnabled() && repository.isValid())
            return true;
    }
    return false;
}

// Only an offline installer gets by without a repository; the maintenance modes need one even when
// the core is offline-only. On refusal the reason goes into the error label, where the base
// refusalText() finds it.
bool IntroductionPageBase::repositoryCheckPassed()
{
    PackageManagerCore *core = packageManagerCore();
    if ((core->isInstaller() && core->isOfflineOnly()) || validRepositoryAvailable())
        return true;
    setErrorMessage(redMessage(
        tr("At least one valid and enabled repository required for this action to succeed.")));
    return false;
}

// Expects the caller to have set the page incomplete, since it only ever raises that state to
// complete. The closing isComplete() is virtual, so on CustomIntroductionPage the result also
// depends on the folder warning.
bool IntroductionPageBase::fetchForValidation()
{
    PackageManagerCore *core = packageManagerCore();
    if (core->isUpdater()) {
        // A fetched tree is kept even when it holds no components. The page then stays incomplete
        // with "No updates available.", and the next attempt shows the same message without
        // another fetch.
        if (!m_updaterTreeFetched) {
            m_updaterTreeFetched = core->fetchRemotePackagesTree();
            if (!m_updaterTreeFetched)
                setErrorMessage(core->error());
        }
        if (m_updaterTreeFetched) {
            if (!core->components().isEmpty())
                setPageComplete(true);
            else
                setErrorMessage(QStringLiteral("<b>%1</b>").arg(tr("No updates available.")));
        }
    } else if (m_remotePackagesTreeFetched || m_localPackagesTreeFetched) {
        // A tree from a preload or an earlier attempt is enough, and a local-only tree counts as
        // much as a remote one.
        setPageComplete(true);
    } else {
        fetchTree();
        if (m_remotePackagesTreeFetched || m_localPackagesTreeFetched)
            setPageComplete(true);
    }
    return isComplete();
}

// -- IntroductionPage --------------------------------------------------------

IntroductionPage::IntroductionPage(PackageManagerCore *core)
    : IntroductionPageBase(core)
{
    setObjectName(QStringLiteral("IntroductionPage"));
    setPageTitle(tr("Setup - %1").arg(productName()));

    auto *layout = new QVBoxLayout(this);
    m_messageLabel = wrappedLabel(QStringLiteral("MessageLabel"), this,
                                  tr("Welcome to the %1 Setup Wizard.").arg(productName()));
    layout->addWidget(m_messageLabel);

    auto *container = new QWidget(this);
    auto *inner = new QVBoxLayout(container);
    m_packageManager = new QRadioButton(tr("&Add or remove components"), container);
    m_packageManager->setObjectName(QStringLiteral("PackageManagerRadioButton"));
    // The initial state is set before the toggled() signals are connected below. The other way
    // round, checking a button here would run switchMode(), and with it entering(), in the middle
    // of construction.
    m_packageManager->setChecked(core->isPackageManager());
    m_updater = new QRadioButton(tr("&Update components"), container);
    m_updater->setObjectName(QStringLiteral("UpdaterRadioButton"));
    m_updater->setChecked(core->isUpdater());
    m_uninstaller = new QRadioButton(tr("&Remove all components"), container);
    m_uninstaller->setObjectName(QStringLiteral("UninstallerRadioButton"));
    m_uninstaller->setChecked(core->isUninstaller());
    inner->addWidget(m_packageManager);
    inner->addWidget(m_updater);
    inner->addWidget(m_uninstaller);
    inner->addItem(new QSpacerItem(1, 1, QSizePolicy::Minimum, QSizePolicy::Expanding));
    m_informationLabel =
        wrappedLabel(QStringLiteral("InformationLabel"), container,
                     tr("Retrieving information from remote installation sources..."));
    inner->addWidget(m_informationLabel);
    m_progressBar = new QProgressBar(container);
    m_progressBar->setObjectName(QStringLiteral("InformationProgressBar"));
    m_progressBar->setRange(0, 0);
    inner->addWidget(m_progressBar);
    inner->addItem(new QSpacerItem(1, 1, QSizePolicy::Minimum, QSizePolicy::Expanding));
    m_errorLabel = wrappedLabel(QStringLiteral("ErrorLabel"), container);
    inner->addWidget(m_errorLabel);
    layout->addWidget(container);
    layout->addItem(new QSpacerItem(20, 20, QSizePolicy::Minimum, QSizePolicy::Expanding));

    connect(m_packageManager, &QRadioButton::toggled, this, &IntroductionPage::setPackageManager);
    connect(m_updater, &QRadioButton::toggled, this, &IntroductionPage::setUpdater);
    connect(m_uninstaller, &QRadioButton::toggled, this, &IntroductionPage::setUninstaller);
    // This connection passes on both values, so choosing another mode also switches complete
    // uninstallation off. setUninstaller() acts only when the button is turned on.
    connect(m_uninstaller, &QRadioButton::toggled, core,
            &PackageManagerCore::setCompleteUninstallation);
}

void IntroductionPage::setMaintenanceToolsVisible(bool visible)
{
    m_packageManager->setVisible(visible);
    m_updater->setVisible(visible);
    m_uninstaller->setVisible(visible);
}

// Besides showing the buttons, this enables them again after validatePage() has locked them for
// the length of a fetch.
void IntroductionPage::showMaintenanceTools()
{
    setMaintenanceToolsVisible(true);
    m_informationLabel->hide();
    m_progressBar->hide();
    for (QRadioButton *button : {m_packageManager, m_updater, m_uninstaller})
        button->setEnabled(true);
}

// Runs on page entry and again from switchMode() for each mode change, so it has to reset
// everything an earlier run or a failed validation may have left behind: messages, progress,
// visibility and the complete state.
void IntroductionPage::entering()
{
    PackageManagerCore *core = packageManagerCore();
    // The page starts out complete so that Next can be pressed; the real check is made in
    // validatePage().
    setPageComplete(true);
    m_informationLabel->hide();
    m_progressBar->hide();
    setMaintenanceToolsVisible(false);
    m_informationLabel->clear();
    setErrorMessage(QString());
    setWizardButtonText(QWizard::CancelButton, tr("&Quit"));
    resetProgress();
    if (core->isUninstaller() || core->isMaintainer())
        showMaintenanceTools();
    requestSettingsButton(!core->isOfflineOnly() && !core->isUninstaller());

    // With preloading on, the trees are fetched on entry and the flags then spare validatePage()
    // the work. A failure here only shows its message: the page stays complete, so pressing Next
    // makes another attempt. The flags also keep a second entry from fetching what is already
    // there.
    if (core->preloadPackages()) {
        if (core->isUpdater()) {
            if (!m_updaterTreeFetched) {
                m_updaterTreeFetched = core->fetchRemotePackagesTree();
                if (!m_updaterTreeFetched)
                    setErrorMessage(core->error());
            }
        } else if (!core->isUninstaller() && !m_remotePackagesTreeFetched
                   && !m_localPackagesTreeFetched) {
            qDebug() << "IntroductionPage::entering | fetchRemotePackagesTree 2";
            fetchTree();
        }
    }
}

void IntroductionPage::leaving()
{
    resetProgress();
    restoreWizardButtonText(QWizard::CancelButton);
}

// Next triggers the fetch from here, and the page is left only if it produced something to work
// with. The uninstaller needs no package tree and passes at once.
bool IntroductionPage::validatePage()
{
    PackageManagerCore *core = packageManagerCore();
    if (core->isUninstaller())
        return true;
    // Incomplete until fetchForValidation() says otherwise. The return value at the end reads this
    // state back, so without the reset an earlier success would count for this attempt.
    setPageComplete(false);
    if (!repositoryCheckPassed())
        return false;
    // Locked for the length of the fetch and unlocked at the end. The repository check returns
    // before this point, so a refusal there leaves the button as it was.
    if (PackageManagerGui *window = gui())
        window->setSettingsButtonEnabled(false);
    if (core->isMaintainer()) {
        m_informationLabel->show();
        m_progressBar->show();
        setMaintenanceToolsVisible(true);
        // Toggling a mode button runs entering() and changes the core's mode, which must not
        // happen while this fetch is under way. showMaintenanceTools() enables the buttons again.
        for (QRadioButton *button : {m_packageManager, m_updater, m_uninstaller})
            button->setEnabled(false);
    } else {
        setMaintenanceToolsVisible(false);
        m_informationLabel->show();
        m_progressBar->show();
    }

    fetchForValidation();

    if (core->isMaintainer()) {
        showMaintenanceTools();
    } else {
        m_informationLabel->hide();
        m_progressBar->hide();
        setMaintenanceToolsVisible(false);
    }
    if (PackageManagerGui *window = gui())
        window->setSettingsButtonEnabled(true);
    return isComplete();
}

// Removal has nothing to choose and goes straight to the confirmation page. The maintenance modes
// go to component selection, and a new installation keeps the order given by the base class.
int IntroductionPage::nextId() const
{
    if (packageManagerCore()->isUninstaller())
        return PackageManagerCore::ReadyForInstallation;
    if (packageManagerCore()->isMaintainer())
        return PackageManagerCore::ComponentSelection;
    return PackageManagerPage::nextId();
}

// A change of radio button emits toggled() twice, once for the button going off and once for the
// one going on. Going from update to add or remove calls setUpdater(false), which returns here,
// and setPackageManager(true), which does the work.
void IntroductionPage::switchMode(bool value, bool settingsButton,
                                  void (PackageManagerCore::*mode)())
{
    if (!value)
        return;
    // Runs before the mode function is called, so the mode checks inside entering() still see the
    // mode that is being left.
    entering();
    if (PackageManagerGui *window = gui())
        window->showSettingsButton(settingsButton);
    (packageManagerCore()->*mode)();
    emit packageManagerCoreTypeChanged();
}

void IntroductionPage::setUpdater(bool value)
{
    switchMode(value, true, &PackageManagerCore::setUpdater);
}

void IntroductionPage::setUninstaller(bool value)
{
    switchMode(value, false, &PackageManagerCore::setUninstaller);
}

void IntroductionPage::setPackageManager(bool value)
{
    switchMode(value, true, &PackageManagerCore::setPackageManager);
}

// -- CustomIntroductionPage --------------------------------------------------

CustomIntroductionPage::CustomIntroductionPage(PackageManagerCore *core)
    : IntroductionPageBase(core)
{
    setObjectName(QStringLiteral("CustomIntroductionPage"));
    setPageTitle(tr("Setup - %1").arg(productName()));
    // A commit page shows the Commit button in place of Next, and QWizard disables Back on the
    // page that follows. entering() names that button Install, Update or Uninstall.
    setCommitPage(true);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(20);
    m_messageLabel = wrappedLabel(QStringLiteral("MessageLabel"), this, tr("Install location:"));
    m_messageLabel->setStyleSheet(QStringLiteral("QLabel { font-weight: bold; }"));
    layout->addWidget(m_messageLabel);

    auto *inner = new QVBoxLayout;
    inner->setSpacing(5);
    m_folder = new QLineEdit(this);
    m_folder->setObjectName(QStringLiteral("TargetDirectoryLineEdit"));
    // Typing is switched off, so the user changes the folder through the browse button, and
    // setInstallationFolder() gets to complete the path.
    m_folder->setEnabled(false);
    inner->addWidget(m_folder);
    m_browse = new QPushButton(tr("Change..."), this);
    m_browse->setObjectName(QStringLiteral("BrowseDirectoryButton"));
    fitBrowseButton();
    m_browse->setShortcut(QKeySequence(tr("Alt+R", "browse file system to choose a file")));
    connect(m_browse, &QPushButton::clicked, this, &CustomIntroductionPage::dirRequested);
    inner->addWidget(m_browse);
    layout->addLayout(inner);

    m_redistLabel = wrappedLabel(QStringLiteral("RedistLabel"), this,
        tr("Update for Universal C Runtime in Windows will be installed."));
    m_redistLabel->hide();
    layout->addWidget(m_redistLabel);
    m_spaceLabel = wrappedLabel(QStringLiteral("SpaceLabel"), this);
    m_spaceLabel->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Minimum);
    if (core->isInstaller())
        m_spaceLabel->setStyleSheet(QStringLiteral("QLabel { font-weight: bold; }"));
    layout->addWidget(m_spaceLabel);
    layout->addItem(new QSpacerItem(1, 1, QSizePolicy::Minimum, QSizePolicy::Expanding));
    m_informationLabel = wrappedLabel(QStringLiteral("InformationLabel"), this,
        tr("Retrieving information from remote installation sources..."));
    layout->addWidget(m_informationLabel);
    m_progressBar = new QProgressBar(this);
    m_progressBar->setObjectName(QStringLiteral("InformationProgressBar"));
    m_progressBar->setRange(0, 0);
    layout->addWidget(m_progressBar);
    layout->addItem(new QSpacerItem(1, 1, QSizePolicy::Minimum, QSizePolicy::Expanding));
    m_errorLabel = wrappedLabel(QStringLiteral("ErrorLabel"), this);
    m_errorLabel->setStyleSheet(QStringLiteral("QLabel { color : red; }"));
    layout->addWidget(m_errorLabel);
    layout->addItem(new QSpacerItem(20, 20, QSizePolicy::Minimum, QSizePolicy::Expanding));
}

// A size hint of 80 pixels gives a limit of 100, a hint of 130 gives 130. The hint depends on text
// and font, so this has to run after the text is set and again on a font change.
void CustomIntroductionPage::fitBrowseButton()
{
    // At most 100 pixels wide, unless a larger font needs more for the text.
    m_browse->setMaximumWidth(qMax(100, m_browse->sizeHint().width()));
}

void CustomIntroductionPage::changeEvent(QEvent *event)
{
    IntroductionPageBase::changeEvent(event);
    // The base class has handled the event by now, so the size hint is taken with the new font.
    if (event->type() == QEvent::FontChange)
        fitBrowseButton();
}

// Only the exact string "true" counts; an unset value falls back to "false". Outside the installer
// the note is never shown.
bool CustomIntroductionPage::redistVisible() const
{
    return packageManagerCore()->isInstaller()
        && packageManagerCore()->value(QStringLiteral("InstallRedists"), QStringLiteral("false"))
        == QLatin1String("true");
}

// The space and error labels are left out on purpose: the space label also carries the removal
// warning of the uninstaller, and the error label must stay readable in each mode.
void CustomIntroductionPage::hideAll()
{
    for (QWidget *widget : {static_cast<QWidget *>(m_informationLabel),
                            static_cast<QWidget *>(m_progressBar), static_cast<QWidget *>(m_browse),
                            static_cast<QWidget *>(m_folder), static_cast<QWidget *>(m_messageLabel),
                            static_cast<QWidget *>(m_redistLabel)}) {
        widget->hide();
    }
}

// Starts from hideAll() so that the progress bar and the information label disappear once a fetch
// is over.
void CustomIntroductionPage::showInstallerWidgets()
{
    hideAll();
    m_messageLabel->show();
    m_folder->show();
    m_spaceLabel->show();
    m_browse->show();
    m_redistLabel->setVisible(redistVisible());
}

void CustomIntroductionPage::setTargetWidgetsVisible(bool visible)
{
    for (QWidget *widget : {static_cast<QWidget *>(m_informationLabel),
                            static_cast<QWidget *>(m_progressBar), static_cast<QWidget *>(m_browse),
                            static_cast<QWidget *>(m_folder), static_cast<QWidget *>(m_messageLabel)}) {
        widget->setVisible(visible);
    }
    // The note needs both conditions, so making the other widgets visible does not bring it up in
    // a maintenance mode.
    m_redistLabel->setVisible(visible && redistVisible());
}

// The fetch comes before the folder on purpose. setInstallationFolder() ends in validatePage(),
// which would fetch by itself if the flags were still down; after a successful fetchTree() it
// finds them set and goes on without a second fetch.
void CustomIntroductionPage::initializePage()
{
    PackageManagerCore *core = packageManagerCore();
    if (core->preloadPackages() && (core->isInstaller() || core->isPackageManager())) {
        qDebug() << "IntroductionPage::initializePage | calling fetchRemotePackagesTree";
        fetchTree();
    }
    setInstallationFolder(TargetDirectoryRules::defaultFolder(core, productName()));
}

// Sets up one page for three uses: removal with a warning text, maintenance, and a new
// installation with its folder widgets. hideAll() runs first, so each branch only has to show what
// it needs.
void CustomIntroductionPage::entering()
{
    PackageManagerCore *core = packageManagerCore();
    hideAll();
    m_informationLabel->clear();
    setErrorMessage(QString());
    resetProgress();
    requestSettingsButton(!core->isOfflineOnly() && !core->isUninstaller());
    // The same condition guards the restore in leaving(); the two have to stay in step.
    if (!core->noCancelButton())
        setWizardButtonText(QWizard::CancelButton, tr("&Quit"));
    if (core->isUninstaller()) {
        setWizardButtonText(QWizard::CommitButton, tr("U&ninstall"));
        setPageTitle(tr("Ready to Uninstall"));
        // The warning takes the folder from the core's TargetDir value rather than from the line
        // edit, and shows it as an absolute path with native separators.
        m_spaceLabel->setText(
            tr("Setup is now ready to begin removing %1 from your computer.<br><font "
               "color=\"red\">%2 will be deleted completely</font>, including all content in that "
               "directory!")
                .arg(productName(),
                     QDir::toNativeSeparators(
                         QDir(core->value(QStringLiteral("TargetDir"))).absolutePath())));
    } else if (core->isMaintainer()) {
        setWizardButtonText(QWizard::CommitButton, tr("U&pdate"));
    } else {
        core->calculateComponentsToInstall();
        showInstallerWidgets();
        setWizardButtonText(QWizard::CommitButton, tr("&Install"));
    }
    // Skipped for the uninstaller, whose removal warning stands in the same label and would be
    // overwritten. The result of the space check only feeds the text here and does not change the
    // complete state.
    if (!core->isUninstaller()) {
        QString message;
        core->checkAvailableSpace(message);
        m_spaceLabel->setText(message);
    }
    m_redistLabel->setVisible(redistVisible());
}

// Undoes the button texts set in entering() and passes the chosen folder on to the core as
// TargetDir, where later pages read it.
void CustomIntroductionPage::leaving()
{
    resetProgress();
    if (!packageManagerCore()->noCancelButton())
        restoreWizardButtonText(QWizard::CancelButton);
    restoreWizardButtonText(QWizard::CommitButton);
    packageManagerCore()->setValue(QStringLiteral("TargetDir"), installationFolder());
}

// Called by the wizard when the page is to be left, and by setInstallationFolder() after each
// change of folder. It therefore has to cope with running before the user has pressed anything.
bool CustomIntroductionPage::validatePage()
{
    PackageManagerCore *core = packageManagerCore();
    if (core->isUninstaller())
        return true;
    // Cleared first, so that only a successful fetchForValidation() in this run can make the page
    // complete again.
    setPageComplete(false);
    // The folder rules refuse too, the page being incomplete.
    if (!repositoryCheckPassed())
        return TargetDirectoryRules::acceptFolder(core, installationFolder(), this)
            && isComplete();
    if (PackageManagerGui *window = gui())
        window->setSettingsButtonEnabled(false);
    if (core->isMaintainer()) {
        setTargetWidgetsVisible(true);
    } else {
        hideAll();
        m_informationLabel->show();
        m_progressBar->show();
    }

    fetchForValidation();

    // Takes back the progress display of the fetch. The installer gets its folder widgets again;
    // the maintenance modes did not hide theirs above and need no change.
    if (!core->isMaintainer()) {
        if (core->isInstaller())
            showInstallerWidgets();
        else
            hideAll();
    }
    if (PackageManagerGui *window = gui())
        window->setSettingsButtonEnabled(true);
    // The folder acceptance guards a new installation. The maintenance tool
    // works on the folder it lives in, which always holds an installation
    // and would be refused as "in use".
    if (!core->isInstaller())
        return isComplete();
    return isComplete() && TargetDirectoryRules::acceptFolder(core, installationFolder(), this);
}

// Besides answering, this updates the error label, so each query by the wizard refreshes the text.
// Two things must hold: no folder warning, and the complete state set by the last validation. A
// finished fetch alone does not release the page while the folder is refused.
bool CustomIntroductionPage::isComplete() const
{
    const QString warning =
        TargetDirectoryRules::folderWarning(packageManagerCore(), installationFolder());
    // Keep a fetch error in view while the folder itself is fine.
    if (!warning.isEmpty() || m_errorLabel->text().isEmpty())
        m_errorLabel->setText(warning);
    return warning.isEmpty() && PackageManagerPage::isComplete();
}

QString CustomIntroductionPage::refusalText() const
{
    // The folder rule's own text: the label may show the fetch's news by now.
    if (packageManagerCore()->isInstaller()) {
        const QString warning =
            TargetDirectoryRules::folderWarning(packageManagerCore(), installationFolder());
        if (!warning.isEmpty())
            return warning;
    }
    return IntroductionPageBase::refusalText();
}

// The uninstaller skips the confirmation page, because this page is itself a commit page and has
// already shown the removal warning.
int CustomIntroductionPage::nextId() const
{
    if (packageManagerCore()->isUninstaller())
        return PackageManagerCore::PerformInstallation;
    if (packageManagerCore()->isMaintainer())
        return PackageManagerCore::ComponentSelection;
    return PackageManagerPage::nextId();
}

// Makes sure that the path ends in its own ORVAN folder, ignoring case in the test. On Windows
// "C:\Apps" becomes "C:\Apps\ORVAN", "C:\" becomes "C:\ORVAN" without a doubled separator, and
// "C:\Apps\orvan" stays as it is.
void CustomIntroductionPage::setInstallationFolder(const QString &path)
{
    QString text = path.trimmed();
    const QString suffix = QString(QDir::separator()) + QLatin1String("ORVAN");
    if (!path.toUpper().endsWith(suffix)) {
        const QString add = path.endsWith(QDir::separator()) ? QStringLiteral("ORVAN") : suffix;
        text = (path + add).trimmed();
    }
    m_folder->setText(text);
    // Brings messages and complete state in line with the new folder at once. The return value is
    // not needed, since nothing is being left here.
    validatePage();
}

QString CustomIntroductionPage::installationFolder() const
{
    return m_folder->text().trimmed();
}

void CustomIntroductionPage::dirRequested()
{
    const QString folder = QFileDialog::getExistingDirectory(
        this, tr("Select Installation Folder"), installationFolder(), QFileDialog::ShowDirsOnly);
    // The dialog returns an empty string when it is cancelled. The path is converted to native
    // separators because the suffix test in setInstallationFolder() looks for QDir::separator(),
    // while Qt's dialogs return forward slashes.
    if (!folder.isEmpty() && folder != installationFolder())
        setInstallationFolder(QDir::toNativeSeparators(folder));
}

// -- TargetDirectoryPage -----------------------------------------------------

TargetDirectoryPage::TargetDirectoryPage(PackageManagerCore *core)
    : PackageManagerPage(core)
{
    setObjectName(QStringLiteral("TargetDirectoryPage"));
    // A null pixmap keeps the watermark area off this page and leaves its width to the content.
    setPixmap(QWizard::WatermarkPixmap, QPixmap());
    setPageTitle(tr("Installation Folder"));

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(wrappedLabel(QStringLiteral("MessageLabel"), this,
        tr("Please specify the directory where %1 will be installed.").arg(productName())));
    auto *row = new QHBoxLayout;
    m_lineEdit = new QLineEdit(this);
    m_lineEdit->setObjectName(QStringLiteral("TargetDirectoryLineEdit"));
    row->addWidget(m_lineEdit);
    auto *browse = new QPushButton(tr("B&rowse..."), this);
    browse->setObjectName(QStringLiteral("BrowseDirectoryButton"));
    browse->setShortcut(QKeySequence(tr("Alt+R", "browse file system to choose a file")));
    connect(browse, &QPushButton::clicked, this, &TargetDirectoryPage::dirRequested);
    row->addWidget(browse);
    layout->addLayout(row);
    m_warningLabel = wrappedLabel(QStringLiteral("WarningLabel"), this);
    QPalette palette = m_warningLabel->palette();
    palette.setColor(QPalette::WindowText, Qt::red);
    m_warningLabel->setPalette(palette);
    layout->addWidget(m_warningLabel);

    // Delays the folder check while the user types. Each change restarts the 200 ms, so with keys
    // pressed every 100 ms the check runs once, 200 ms after the last key. completeChanged() then
    // makes the wizard ask isComplete() again.
    m_timer = new QTimer(this);
    m_timer->setSingleShot(true);
    m_timer->setInterval(200);
    connect(m_lineEdit, &QLineEdit::textChanged, m_timer, QOverload<>::of(&QTimer::start));
    connect(m_timer, &QTimer::timeout, this, &TargetDirectoryPage::completeChanged);
}

void TargetDirectoryPage::initializePage()
{
    m_lineEdit->setText(TargetDirectoryRules::defaultFolder(packageManagerCore(), productName()));
}

QString TargetDirectoryPage::installationFolder() const
{
    return m_lineEdit->text().trimmed();
}

QString TargetDirectoryPage::folderWarning() const
{
    return TargetDirectoryRules::folderWarning(packageManagerCore(), installationFolder());
}

// The red label is filled as a side effect, which is how the warning follows the text. The base
// class is not asked, so setPageComplete() has no influence on this page.
bool TargetDirectoryPage::isComplete() const
{
    const QString warning = folderWarning();
    m_warningLabel->setText(warning);
    return warning.isEmpty();
}

bool TargetDirectoryPage::validatePage()
{
    // Next may be pressed within the 200 ms delay. The current text is checked right here, so the
    // pending check is no longer needed.
    m_timer->stop();
    // The order matters: acceptFolder() is reached only for a folder that raises no warning.
    return isComplete()
        && TargetDirectoryRules::acceptFolder(packageManagerCore(), installationFolder(), this);
}

void TargetDirectoryPage::entering()
{
    // Makes Enter in the line edit press Next rather than another button of the page. The cast
    // also covers a missing button, for which it gives null.
    if (QPushButton *next = qobject_cast<QPushButton *>(wizardButton(QWizard::NextButton)))
        next->setDefault(true);
}

void TargetDirectoryPage::leaving()
{
    packageManagerCore()->setValue(QStringLiteral("TargetDir"), installationFolder());
}

void TargetDirectoryPage::dirRequested()
{
    const QString folder = QFileDialog::getExistingDirectory(
        this, tr("Select Installation Folder"), installationFolder(), QFileDialog::ShowDirsOnly);
    // An empty string means that the dialog was cancelled. Setting the text emits textChanged(),
    // so the chosen folder goes through the same delayed check as a typed one.
    if (!folder.isEmpty() && folder != installationFolder())
        m_lineEdit->setText(QDir::toNativeSeparators(folder));
}

// -- LicenseAgreementPage ----------------------------------------------------

class LicenseAgreementPage::ClickForwarder : public QObject
{
public:
    // The button becomes the parent and so owns the forwarder. The two die together, which keeps
    // m_button valid for as long as the filter can be called.
    explicit ClickForwarder(QAbstractButton *button)
        : QObject(button)
        , m_button(button)
    {
    }

protected:
    // Lets a click on the label act as a click on its radio button. The texts stand in separate
    // labels because a QRadioButton cannot wrap its own. Returning true ends the release event
    // here, while other events pass through to the label.
    bool eventFilter(QObject *object, QEvent *event) override
    {
        if (event->type() == QEvent::MouseButtonRelease) {
            m_button->click();
            return true;
        }
        return QObject::eventFilter(object, event);
    }

private:
    QAbstractButton *m_button;
};

LicenseAgreementPage::LicenseAgreementPage(PackageManagerCore *core)
    : PackageManagerPage(core)
{
    setObjectName(QStringLiteral("LicenseAgreementPage"));
    setPixmap(QWizard::WatermarkPixmap, QPixmap());
    setPageTitle(tr("License Agreement"));

    m_licenseListWidget = new QListWidget(this);
    m_licenseListWidget->setObjectName(QStringLiteral("LicenseListWidget"));
    // A fixed vertical policy together with AdjustToContents keeps the list only as tall as its
    // entries need and leaves the remaining height to the license text.
    m_licenseListWidget->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    m_licenseListWidget->setSizeAdjustPolicy(QAbstractScrollArea::AdjustToContents);
    m_licenseListWidget->hide();
    connect(m_licenseListWidget, &QListWidget::currentItemChanged, this,
            &LicenseAgreementPage::currentItemChanged);

    m_textBrowser = new QTextBrowser(this);
    m_textBrowser->setObjectName(QStringLiteral("LicenseTextBrowser"));
    m_textBrowser->setReadOnly(true);
    // With link opening off, a click on a link only emits anchorClicked(). openLicenseUrl() passes
    // the address to the desktop, and the browser goes on showing the license.
    m_textBrowser->setOpenLinks(false);
    m_textBrowser->setOpenExternalLinks(true);
    m_textBrowser->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    connect(m_textBrowser, &QTextBrowser::anchorClicked, this,
            &LicenseAgreementPage::openLicenseUrl);

    // The two radio buttons exclude each other because they share this page as their parent; no
    // button group is involved.
    m_acceptRadioButton = new QRadioButton(this);
    m_acceptRadioButton->setObjectName(QStringLiteral("AcceptLicenseRadioButton"));
    m_acceptRadioButton->setShortcut(QKeySequence(tr("Alt+A", "agree license")));
    m_acceptLabel = wrappedLabel(QStringLiteral("AcceptLicenseLabel"), this);
    m_acceptLabel->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    m_acceptLabel->installEventFilter(new ClickForwarder(m_acceptRadioButton));
    m_rejectRadioButton = new QRadioButton(this);
    m_rejectRadioButton->setObjectName(QStringLiteral("RejectLicenseRadioButton"));
    m_rejectRadioButton->setShortcut(QKeySequence(tr("Alt+D", "do not agree license")));
    // Refusal is the starting state, so the page is incomplete until the user actively accepts.
    m_rejectRadioButton->setChecked(true);
    m_rejectLabel = wrappedLabel(QStringLiteral("RejectLicenseLabel"), this);
    m_rejectLabel->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    m_rejectLabel->installEventFilter(new ClickForwarder(m_rejectRadioButton));
    // The wizard asks isComplete() again only when told to, so without these connections Next
    // would not follow the choice.
    connect(m_acceptRadioButton, &QRadioButton::toggled, this,
            &LicenseAgreementPage::completeChanged);
    connect(m_rejectRadioButton, &QRadioButton::toggled, this,
            &LicenseAgreementPage::completeChanged);

    auto *layout = new QVBoxLayout(this);
    if (core->isCustomInstaller()) {
        layout->setContentsMargins(20, 20, 20, 20);
        layout->setSpacing(20);
    }
    auto *top = new QVBoxLayout;
    top->addWidget(m_licenseListWidget);
    top->addWidget(m_textBrowser);
    layout->addLayout(top);
    auto *grid = new QGridLayout;
    grid->addWidget(m_acceptRadioButton, 0, 0);
    grid->addWidget(m_acceptLabel, 0, 1);
    grid->addWidget(m_rejectRadioButton, 1, 0);
    grid->addWidget(m_rejectLabel, 1, 1);
    grid->setColumnStretch(1, 1);
    layout->addLayout(grid);
}

// Rebuilds the list on each visit, since going back and choosing other components changes which
// licenses apply. Clearing first keeps entries from piling up.
void LicenseAgreementPage::entering()
{
    m_licenseListWidget->clear();
    m_textBrowser->setHtml(QString());
    m_licenseListWidget->hide();

    PackageManagerCore *core = packageManagerCore();
    // Has to come before orderedComponentsToInstall(), so that the list read below reflects the
    // current selection.
    core->calculateComponentsToInstall();
    for (Component *component : core->orderedComponentsToInstall()) {
        const auto licenses = component->licenses();
        for (auto it = licenses.cbegin(); it != licenses.cend(); ++it) {
            auto *item = new QListWidgetItem(it.key(), m_licenseListWidget);
            // The text travels with its entry, so currentItemChanged() can show it without going
            // back to the component.
            item->setData(Qt::UserRole, it.value().second);
        }
    }
    const int count = m_licenseListWidget->count();
    if (count > 0) {
        // A single license needs no list to choose from: with 1 entry only the text is shown, with
        // 2 or more the list appears too. Selecting the first entry emits currentItemChanged(),
        // which fills the text browser.
        m_licenseListWidget->setVisible(count > 1);
        m_licenseListWidget->setCurrentItem(m_licenseListWidget->item(0));
    }
    // A count of 0 takes the plural texts along with counts above 1.
    if (count == 1) {
        setPageSubTitle(tr("Please read the following license agreement. You must accept the "
                           "terms contained in this agreement before continuing with the "
                           "installation."));
        m_acceptLabel->setText(tr("I accept the license."));
        m_rejectLabel->setText(tr("I do not accept the license."));
    } else {
        setPageSubTitle(tr("Please read the following license agreements. You must accept the "
                           "terms contained in these agreements before continuing with the "
                           "installation."));
        m_acceptLabel->setText(tr("I accept the licenses."));
        m_rejectLabel->setText(tr("I do not accept the licenses."));
    }
    m_licenseListWidget->setSizeAdjustPolicy(QAbstractScrollArea::AdjustToContents);
}

bool LicenseAgreementPage::isComplete() const
{
    return m_acceptRadioButton->isChecked();
}

void LicenseAgreementPage::openLicenseUrl(const QUrl &url)
{
    QDesktopServices::openUrl(url);
}

// Clearing the list can report a null item, which leaves the browser alone.
void LicenseAgreementPage::currentItemChanged(QListWidgetItem *current)
{
    if (current)
        m_textBrowser->setText(current->data(Qt::UserRole).toString());
}

// -- StartMenuDirectoryPage --------------------------------------------------

StartMenuDirectoryPage::StartMenuDirectoryPage(PackageManagerCore *core)
    : PackageManagerPage(core)
{
    setObjectName(QStringLiteral("StartMenuDirectoryPage"));
    setPixmap(QWizard::WatermarkPixmap, QPixmap());
    setPageTitle(tr("Start Menu shortcuts"));
    setPageSubTitle(tr("Select the Start Menu in which you would like to create the program's "
                       "shortcuts. You can also enter a name to create a new directory."));

    m_lineEdit = new QLineEdit(this);
    m_lineEdit->setObjectName(QStringLiteral("StartMenuPathLineEdit"));
    m_lineEdit->setText(core->value(QStringLiteral("StartMenuDir"), productName()));
    m_listWidget = new QListWidget(this);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_lineEdit);
    layout->addWidget(m_listWidget);

    // The folders are read once, during construction, so later changes to these core values do not
    // reach the page.
    m_programsFolder = core->value(QStringLiteral("UserStartMenuProgramsPath"));
    QStringList names = QDir(m_programsFolder).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    if (core->value(QStringLiteral("AllUsers"), QStringLiteral("false")) == QLatin1String("true")) {
        // For an installation for all users, the shared folder replaces the user's own as the base
        // of the stored path. The names found in the user's folder stay in the list as
        // suggestions.
        m_programsFolder = core->value(QStringLiteral("AllUsersStartMenuProgramsPath"));
        names += QDir(m_programsFolder).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    }
    // The same name may exist in both places: A and B from the user's folder plus B and C from the
    // shared one give A, B, C.
    names.removeDuplicates();
    m_listWidget->addItems(names);
    connect(m_listWidget, &QListWidget::currentItemChanged, this,
            &StartMenuDirectoryPage::currentItemChanged);
}

// Stores a full path under the key from which the constructor took its starting text. The line
// edit is not filled from the core again, so leaving the page twice does not put the programs
// folder in front twice.
void StartMenuDirectoryPage::leaving()
{
    packageManagerCore()->setValue(QStringLiteral("StartMenuDir"),
        m_programsFolder + QDir::separator() + m_lineEdit->text().trimmed());
}

// Choosing an entry only copies its name into the line edit, where it can still be edited. The
// line edit is what leaving() reads.
void StartMenuDirectoryPage::currentItemChanged(QListWidgetItem *current)
{
    if (current)
        m_lineEdit->setText(current->text().trimmed());
}

// -- ReadyForInstallationPage ------------------------------------------------

ReadyForInstallationPage::ReadyForInstallationPage(PackageManagerCore *core)
    : PackageManagerPage(core)
{
    setObjectName(QStringLiteral("ReadyForInstallationPage"));
    setPixmap(QWizard::WatermarkPixmap, QPixmap());
    setCommitPage(true);

    auto *base = new QVBoxLayout(this);
    base->setObjectName(QStringLiteral("BaseLayout"));
    auto *top = new QVBoxLayout;
    top->setObjectName(QStringLiteral("TopLayout"));
    m_msgLabel = wrappedLabel(QStringLiteral("MessageLabel"), this);
    m_msgLabel->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Minimum);
    top->addWidget(m_msgLabel);
    auto *bottom = new QVBoxLayout;
    bottom->setObjectName(QStringLiteral("BottomLayout"));
    bottom->addStretch();
    m_taskDetailsBrowser = new QTextBrowser(this);
    m_taskDetailsBrowser->setObjectName(QStringLiteral("TaskDetailsBrowser"));
    m_taskDetailsBrowser->setReadOnly(true);
    m_taskDetailsBrowser->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_taskDetailsBrowser->hide();
    bottom->addWidget(m_taskDetailsBrowser);
    // Index 0 is the stretch added above and index 1 the details browser. While the browser is
    // visible it takes the height; while it is hidden, the empty stretch does.
    bottom->setStretch(1, 10);
    base->addLayout(top);
    base->addLayout(bottom);
}

// Resolves the components and checks the disk space before the Commit button can be used. Both run
// on each entry, so changes made on earlier pages are taken into account.
void ReadyForInstallationPage::entering()
{
    PackageManagerCore *core = packageManagerCore();
    // Holds the Commit button back until the checks below have passed. Each path that may go on
    // has to set the page complete itself.
    setPageComplete(false);
    if (core->isUninstaller()) {
        m_taskDetailsBrowser->hide();
        setWizardButtonText(QWizard::CommitButton, tr("U&ninstall"));
        setPageTitle(tr("Ready to Uninstall"));
        m_msgLabel->setText(
            tr("Setup is now ready to begin removing %1 from your computer.<br><font "
               "color=\"red\">The program directory %2 will be deleted completely</font>, "
               "including all content in that directory!")
                .arg(productName(),
                     QDir::toNativeSeparators(
                         QDir(core->value(QStringLiteral("TargetDir"))).absolutePath())));
        setPageComplete(true);
        // Removal installs nothing, so it needs neither the component calculation nor the space
        // check.
        return;
    }
    if (core->isMaintainer()) {
        setWizardButtonText(QWizard::CommitButton, tr("U&pdate"));
        setPageTitle(tr("Ready to Update Packages"));
        m_msgLabel->setText(tr("Setup is now ready to begin updating your installation."));
    } else {
        setWizardButtonText(QWizard::CommitButton, tr("&Install"));
        setPageTitle(tr("Ready to Install"));
        m_msgLabel->setText(
            tr("Setup is now ready to begin installing %1 on your computer.").arg(productName()));
    }

    QString html;
    const bool resolved = core->calculateComponents(&html);
    m_taskDetailsBrowser->setHtml(html);
    // The details explain why the calculation failed, so they are shown then; after a success they
    // appear only in verbose mode.
    m_taskDetailsBrowser->setVisible(!resolved || isVerbose());
    setPageComplete(resolved);

    QString message;
    // This check can only tighten the result. With components resolved but too little space, the
    // page goes back to incomplete and the message replaces the introduction. With enough space
    // the message is appended, and an unresolved calculation still keeps the page incomplete.
    if (core->checkAvailableSpace(message)) {
        m_msgLabel->setText(QStringLiteral("%1 %2").arg(m_msgLabel->text(), message));
    } else {
        m_msgLabel->setText(message);
        setPageComplete(false);
    }
}

void ReadyForInstallationPage::leaving()
{
    restoreWizardButtonText(QWizard::CommitButton);
}

// -- FinishedPage ------------------------------------------------------------

FinishedPage::FinishedPage(PackageManagerCore *core)
    : PackageManagerPage(core)
{
    setObjectName(QStringLiteral("FinishedPage"));
    setPageTitle(tr("Completing the %1 Wizard").arg(productName()));
    setCommitPage(true);

    auto *layout = new QVBoxLayout(this);
    if (core->isCustomInstaller()) {
        layout->setContentsMargins(20, 20, 20, 20);
        layout->setSpacing(20);
        // Exists only in the custom installer, which is why entering() tests the pointer before
        // using it.
        m_failedLabel = wrappedLabel(QStringLiteral("FailedLabel"), this);
        m_failedLabel->hide();
        layout->addWidget(m_failedLabel);
    }
    m_msgLabel = wrappedLabel(QStringLiteral("MessageLabel"), this);
    layout->addWidget(m_msgLabel);
    m_runItCheckBox = new QCheckBox(this);
    m_runItCheckBox->setObjectName(QStringLiteral("RunItCheckBox"));
    m_runItCheckBox->setChecked(true);
    layout->addWidget(m_runItCheckBox);
}

// Gives the wizard's buttons their closing roles. In maintenance the Cancel button becomes the
// finish button and the Commit button becomes Restart; otherwise the Cancel button disappears, and
// an installer uses the regular Finish button. m_commitButton remembers the button that ends the
// run, because its click may start the installed program.
void FinishedPage::entering()
{
    PackageManagerGui *window = gui();
    PackageManagerCore *core = packageManagerCore();
    // The ampersand marks the keyboard shortcut in a button text and would show up in a sentence:
    // "&Finish" becomes "Finish".
    const QString finishText =
        window ? window->defaultButtonText(QWizard::FinishButton).remove(QLatin1Char('&'))
               : QString();
    m_msgLabel->setText(tr("Click %1 to exit the %2 Wizard.").arg(finishText, productName()));

    // After a restart the wizard can come here again. The connection from the last visit has to go
    // first, or one click would run handleFinishClicked() twice.
    if (m_commitButton) {
        disconnect(m_commitButton.data(), &QAbstractButton::clicked, this,
                   &FinishedPage::handleFinishClicked);
        m_commitButton = nullptr;
    }

    if (window && core->isMaintainer()) {
        if (QAbstractButton *cancel = window->button(QWizard::CancelButton)) {
            m_commitButton = cancel;
            cancel->setEnabled(true);
            cancel->setVisible(true);
            connect(cancel, &QAbstractButton::clicked, window,
                    &PackageManagerGui::finishButtonClicked);
            connect(cancel, &QAbstractButton::clicked, core,
                    &PackageManagerCore::finishButtonClicked);
            // The Cancel button still rejects the dialog, and that would mark a completed run as
            // canceled. cleanupChangedConnects() restores this connection when the user chooses
            // Restart.
            disconnect(window, &QDialog::rejected, core, &PackageManagerCore::setCanceled);
            connect(window->button(QWizard::CommitButton), &QAbstractButton::clicked, this,
                    &FinishedPage::cleanupChangedConnects);
        }
        window->setButtonText(QWizard::CommitButton, tr("Restart"));
        window->setButtonText(QWizard::CancelButton,
                              window->defaultButtonText(QWizard::FinishButton));
    } else if (window) {
        // For the uninstaller m_commitButton stays null, so handleFinishClicked() is not connected
        // and no program is started after a removal.
        if (core->isInstaller()) {
            m_commitButton = window->button(QWizard::FinishButton);
            if (QPushButton *finish = qobject_cast<QPushButton *>(m_commitButton.data()))
                finish->setDefault(true);
        }
        window->setOption(QWizard::NoCancelButton, true);
        if (QAbstractButton *cancel = window->button(QWizard::CancelButton))
            cancel->setVisible(false);
    }
    if (window)
        window->arrangeButtons();
    if (m_commitButton) {
        disconnect(m_commitButton.data(), &QAbstractButton::clicked, this,
                   &FinishedPage::handleFinishClicked);
        connect(m_commitButton.data(), &QAbstractButton::clicked, this,
                &FinishedPage::handleFinishClicked);
    }

    // Each status other than Success ends here, a cancelled run included. The texts below are then
    // skipped.
    if (core->status() != PackageManagerCore::Success) {
        if (core->isCustomInstaller() && m_failedLabel) {
            setTitle(QString());
            m_msgLabel->setText(tr("Click %1 to exit the %2 Wizard.").arg(tr("Quit"), productName()));
            m_failedLabel->setText(QStringLiteral("<font color=\"#f00\"><b>%1</b></font>")
                                       .arg(tr("The %1 Wizard failed.").arg(productName())));
            m_failedLabel->setVisible(true);
            if (window)
                window->setButtonText(QWizard::FinishButton, tr("Quit"));
        } else {
            setPageTitle(tr("The %1 Wizard failed.").arg(productName()));
        }
        m_runItCheckBox->hide();
        // Hiding alone would not do: handleFinishClicked() looks at the tick, not at the
        // visibility, and would start the program after a failed run.
        m_runItCheckBox->setChecked(false);
        return;
    }
    const QString finishedText = core->value(QStringLiteral("FinishedText"));
    if (!finishedText.isEmpty())
        m_msgLabel->setText(finishedText);
    if (!core->isUninstaller() && !core->value(QStringLiteral("RunProgram")).isEmpty()) {
        // The product name replaces %1 in a description from the core in the same way as in the
        // default text.
        m_runItCheckBox->setText(
            core->value(QStringLiteral("RunProgramDescription"), tr("Run %1 now."))
                .arg(productName()));
        m_runItCheckBox->show();
    } else {
        m_runItCheckBox->hide();
        m_runItCheckBox->setChecked(false);
    }
}

// Gives the borrowed buttons back their default texts. The signal connections are not handled here
// but in cleanupChangedConnects().
void FinishedPage::leaving()
{
    PackageManagerGui *window = gui();
    if (!window)
        return;
    if (QAbstractButton *cancel = window->button(QWizard::CancelButton))
        cancel->setVisible(false);
    window->arrangeButtons();
    window->setButtonText(QWizard::CommitButton, window->defaultButtonText(QWizard::CommitButton));
    window->setButtonText(QWizard::CancelButton, window->defaultButtonText(QWizard::CancelButton));
}

// Starts the program only if the box is ticked and a program is set. Variables are replaced in the
// program and in each argument separately, and the arguments go over as a list, so a replaced
// value containing spaces remains one argument. The detached process lives on after the wizard
// closes.
void FinishedPage::handleFinishClicked()
{
    PackageManagerCore *core = packageManagerCore();
    const QString program = core->replaceVariables(core->value(QStringLiteral("RunProgram")));
    QStringList arguments = core->values(QStringLiteral("RunProgramArguments"));
    for (QString &argument : arguments)
        argument = core->replaceVariables(argument);
    if (m_runItCheckBox->isChecked() && !program.isEmpty()) {
        qDebug() << "starting" << program << arguments;
        QProcess::startDetached(program, arguments);
    }
}

// Reverses the connections that entering() made for maintenance, triggered by the Commit button,
// which reads Restart by then. From here on Cancel means cancel again: it no longer signals a
// finish, and rejecting the dialog sets the core to canceled. A connection added in entering()
// needs its counterpart here.
void FinishedPage::cleanupChangedConnects()
{
    PackageManagerGui *window = gui();
    if (!window)
        return;
    PackageManagerCore *core = packageManagerCore();
    if (QAbstractButton *cancel = window->button(QWizard::CancelButton)) {
        disconnect(cancel, &QAbstractButton::clicked, window,
                   &PackageManagerGui::finishButtonClicked);
        disconnect(cancel, &QAbstractButton::clicked, core,
                   &PackageManagerCore::finishButtonClicked);
        connect(window, &QDialog::rejected, core, &PackageManagerCore::setCanceled);
        // Removes its own connection as well, because the next entering() makes a new one and the
        // Commit button has other uses in between.
        disconnect(window->button(QWizard::CommitButton), &QAbstractButton::clicked, this,
                   &FinishedPage::cleanupChangedConnects);
    }
}

// -- RestartPage -------------------------------------------------------------

RestartPage::RestartPage(PackageManagerCore *core)
    : PackageManagerPage(core)
{
    // The page has no content of its own; it is a stop on the way back to the start and does its
    // work in entering().
    setObjectName(QStringLiteral("RestartPage"));
    setPageTitle(tr("Completing the %1 Setup Wizard").arg(productName()));
    setFinalPage(false);
    new QVBoxLayout(this);
}

// Leads back to the introduction page in use, which closes the loop for another run.
int RestartPage::nextId() const
{
    return packageManagerCore()->useCustomIntroductionPage() ? PackageManagerCore::CustomIntroduction
                                                             : PackageManagerCore::Introduction;
}

// A hard restart closes the wizard by accepting it. Otherwise the same window goes on to a new
// run.
void RestartPage::entering()
{
    if (packageManagerCore()->needsHardRestart()) {
        if (wizard())
            wizard()->accept();
        return;
    }
    if (QAbstractButton *finish = wizardButton(QWizard::FinishButton))
        finish->setVisible(false);
    // Queued, so that the page change now in progress is complete before the restart begins. The
    // method is looked up by name at run time, so restart must remain a signal, slot or invokable
    // method; the compiler will not notice a renaming.
    QMetaObject::invokeMethod(this, "restart", Qt::QueuedConnection);
}

} // namespace Korvex
