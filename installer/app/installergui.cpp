/*
 * Builds the two wizards by registering pages under fixed ids, which the rest of the program uses
 * to address them. Each constructor asks the core whether the custom introduction is in use and
 * chooses its pages accordingly, then hands the finished set to the script engines. The
 * maintenance wizard also shows or hides its restart page as the core turns into an uninstaller or
 * back.
 */
#include "app/installergui.h"

#include "app/packagemanagerpages.h"
#include "app/performinstallationpage.h"
#include "components/scriptengine.h"
#include "foundation/repository.h"
#include "foundation/settings.h"

using namespace Korvex;

namespace {

// Every page is reachable from both script engines under its object name.
void exposePages(PackageManagerGui *gui, PackageManagerCore *core)
{
    // Covers just the pages registered so far, so the call has to follow the last setPage().
    for (int id : gui->pageIds()) {
        ScriptEngine::controlScriptEngine(core)->addToGlobalObject(gui->page(id));
        ScriptEngine::componentScriptEngine(core)->addToGlobalObject(gui->page(id));
    }
}

} // namespace

// The custom introduction leaves four pages, the standard set has eight. Target directory,
// component selection, start menu and ready pages are then left out.
InstallerGui::InstallerGui(PackageManagerCore *core)
    : PackageManagerGui(core, nullptr)
{
    const bool custom = core->useCustomIntroductionPage();
    if (custom) {
        setPage(PackageManagerCore::CustomIntroduction, new CustomIntroductionPage(core));
    } else {
        setPage(PackageManagerCore::Introduction, new IntroductionPage(core));
        setPage(PackageManagerCore::TargetDirectory, new TargetDirectoryPage(core));
        setPage(PackageManagerCore::ComponentSelection, new ComponentSelectionPage(core));
    }
    setPage(PackageManagerCore::LicenseCheck, new LicenseAgreementPage(core));
    if (!custom) {
        setPage(PackageManagerCore::StartMenuSelection, new StartMenuDirectoryPage(core));
        setPage(PackageManagerCore::ReadyForInstallation, new ReadyForInstallationPage(core));
    }
    setPage(PackageManagerCore::PerformInstallation, new PerformInstallationPage(core));
    setPage(PackageManagerCore::InstallationFinished, new FinishedPage(core));
    exposePages(this, core);
}

// With the standard introduction this gives seven pages, or four if no repository is reachable:
// ready, perform, finished and restart.
MaintenanceGui::MaintenanceGui(PackageManagerCore *core)
    : PackageManagerGui(core, nullptr)
{
    const bool custom = core->useCustomIntroductionPage();
    // The repositories are looked at only for an offline-only build; any other counts as
    // reachable.
    const bool reachable = !core->isOfflineOnly() || hasValidRepository();

    // The casts give both branches of the conditional a common type. setPage() hands the page to
    // the wizard; in the other branch nobody owns it, so it is deleted by hand, which also drops
    // the connection.
    IntroductionPageBase *introduction = custom
        ? static_cast<IntroductionPageBase *>(new CustomIntroductionPage(core))
        : static_cast<IntroductionPageBase *>(new IntroductionPage(core));
    connect(introduction, &IntroductionPageBase::packageManagerCoreTypeChanged, this,
            &MaintenanceGui::updateRestartPage);
    if (reachable) {
        setPage(custom ? PackageManagerCore::CustomIntroduction : PackageManagerCore::Introduction,
                introduction);
        setPage(PackageManagerCore::ComponentSelection, new ComponentSelectionPage(core));
        setPage(PackageManagerCore::LicenseCheck, new LicenseAgreementPage(core));
    } else {
        // An offline build without a usable repository can only remove
        // everything.
        delete introduction;
        // Done before the isUninstaller() check below, so that the check sees the mode chosen
        // here.
        core->setUninstaller();
        core->setCompleteUninstallation(true);
    }
    if (!custom)
        setPage(PackageManagerCore::ReadyForInstallation, new ReadyForInstallationPage(core));
    setPage(PackageManagerCore::PerformInstallation, new PerformInstallationPage(core));
    setPage(PackageManagerCore::InstallationFinished, new FinishedPage(core));

    auto *restart = new RestartPage(core);
    connect(restart, &RestartPage::restart, this, &PackageManagerGui::gotRestarted);
    // This id has no enumerator of its own. The visibility requests here and in
    // updateRestartPage() must use the same expression.
    setPage(PackageManagerCore::InstallationFinished + 1, restart);
    // updateRestartPage() runs only when the introduction page reports a change, so the starting
    // state is applied here.
    if (core->isUninstaller())
        wizardPageVisibilityChangeRequested(false, PackageManagerCore::InstallationFinished + 1);
    exposePages(this, core);
}

// One repository must meet both conditions: a disabled valid one beside an enabled invalid one
// gives false, as does an empty set.
bool MaintenanceGui::hasValidRepository() const
{
    const QSet<Repository> repositories = core()->settings().repositories();
    for (const Repository &repository : repositories) {
        if (repository.isEnabled() && repository.isValid())
            return true;
    }
    return false;
}

void MaintenanceGui::updateRestartPage()
{
    wizardPageVisibilityChangeRequested(!core()->isUninstaller(),
                                        PackageManagerCore::InstallationFinished + 1);
}
