// The control script of the Orvan Online installer. It runs in every mode of
// the program (installer, and uninstaller in the maintenance tool) and
// reports the journey of the run through the InstallerEvent operation: the
// start, the pages shown, the installation or uninstallation steps, errors
// and the shut-down.
//
// With the argument "Unattended=true" it also answers the wizard itself, so
// that a run needs nobody: a --script option would replace this script and
// lose the events with it.

// The package's edition, kept in step with <ChinaInstaller> of config.xml.
var edition = "china";
// The partner that hands out this build; empty for the shipped package.
var partnerId = "";

// The script's own page constants, before they become schema numbers.
var PageUnmatched = 0;
var PageIntroduction = 1;
var PageLicense = 2;
var PageInstallation = 3;
var PageFinished = 4;
var PageFailed = 5;

// Installer values shared with the component script and kept across the
// run; the maintenance tool carries them over from the installer run.
var PageValue = "AnalyticsPage";
var ProgressValue = "AnalyticsProgress";
var InterruptedValue = "AnalyticsInterrupted";
var ComponentInitializationValue = "AnalyticsComponentInitializationStarted";

var startTime = Date.now();
var mode = "installer";
var lastStatus = -1;
var runningSince = 0;
var installationSince = 0;
var uninstallerCreationSince = 0;
var finishClicked = false;
var shutDownSent = false;
var licenseConnected = false;
var runItConnected = false;

function now()
{
    return Date.now();
}

function unattended()
{
    return installer.value("Unattended") === "true";
}

function sendEvent(name, values)
{
    var args = [mode, name];
    if (values) {
        for (var i = 0; i < values.length; ++i)
            args.push(String(values[i]));
    }
    if (!installer.performOperation("InstallerEvent", args))
        console.log("The analytics event " + name + " was not accepted.");
}

function redistVersion()
{
    var version = parseInt(installer.value("RedistVersion", "1"), 10);
    return version >= 1 && version <= 7 ? version : 1;
}

function inProgress()
{
    return installer.value(ProgressValue) === "running";
}

function interrupted()
{
    return installer.value(InterruptedValue) === "true";
}

// A run that ended in an error is no finished installation, even though
// the wizard goes on to its last page.
function runFailed()
{
    return interrupted() || lastStatus === Korvex.Failure;
}

function reducedPage()
{
    switch (parseInt(installer.value(PageValue, "0"), 10)) {
    case Korvex.CustomIntroduction:
        return PageIntroduction;
    case Korvex.LicenseCheck:
        return PageLicense;
    case Korvex.PerformInstallation:
        return PageInstallation;
    case Korvex.InstallationFinished:
        return runFailed() ? PageFailed : PageFinished;
    default:
        return PageUnmatched;
    }
}

function pageNumber(page)
{
    var installerPages = [1, 3, 6, 9, 10, 11];
    var uninstallerPages = [1, 3, 1, 5, 6, 7];
    return (mode === "installer" ? installerPages : uninstallerPages)[page];
}

function shutDownState(page)
{
    if (page === PageFinished)
        return 1;
    if (page === PageFailed || page === PageInstallation)
        return 2;
    return 3;
}

function sendError(code)
{
    var page = pageNumber(reducedPage());
    if (mode === "installer") {
        sendEvent("ErrorEncountered", [code, page, redistVersion()]);
    } else {
        var mapped = { 6: 1, 7: 2, 8: 3 };
        sendEvent("ErrorEncountered", [mapped[code] || 0, page]);
    }
}

// The page callbacks may answer a page before its listeners are connected
// (they run first), so both connect through these.
function watchLicense()
{
    if (licenseConnected || mode !== "installer")
        return;
    var accept = gui.pageById(Korvex.LicenseCheck).AcceptLicenseRadioButton;
    if (!accept)
        return;
    licenseConnected = true;
    accept.toggled.connect(function(checked) {
        sendEvent(checked ? "EulaAccepted" : "EulaDeclined");
    });
}

function watchRunIt()
{
    if (runItConnected || mode !== "installer")
        return;
    var runIt = gui.pageById(Korvex.InstallationFinished).RunItCheckBox;
    if (!runIt)
        return;
    runItConnected = true;
    runIt.toggled.connect(function(checked) {
        sendEvent(checked ? "AutoRunEnabled" : "AutoRunDisabled");
    });
}

function onPageChanged(id)
{
    installer.setValue(PageValue, String(id));
    if (id === Korvex.CustomIntroduction) {
        sendEvent("IntroductionPageDisplayed");
    } else if (id === Korvex.PerformInstallation) {
        sendEvent("ExecutionPageDisplayed");
    } else if (id === Korvex.InstallationFinished) {
        sendEvent(runFailed() ? "FailedPageDisplayed" : "FinishedPageDisplayed");
        watchRunIt();
    } else if (id === Korvex.LicenseCheck && mode === "installer") {
        sendEvent("EulaPageDisplayed");
        watchLicense();
    }
}

function onStatusChanged(status)
{
    lastStatus = status;
    var page = gui.currentPageWidget();
    var onIntroduction = page && page.objectName === "IntroductionPage";
    if (status === Korvex.Running) {
        runningSince = now();
        if (onIntroduction)
            sendEvent("PreparationStarted");
    } else if (status === Korvex.Success) {
        if (onIntroduction)
            sendEvent("PreparationFinished", [now() - runningSince]);
    } else if (status === Korvex.Failure) {
        sendError(6);
    } else if (status === Korvex.Unfinished) {
        sendError(7);
    } else if (status === Korvex.ForceUpdate) {
        sendError(8);
    }
}

function onRunStarted()
{
    installationSince = now();
    installer.setValue(ProgressValue, "running");
    sendEvent(mode === "installer" ? "InstallationStarted" : "UninstallationStarted",
              mode === "installer" ? [installer.value("TargetDir"), redistVersion()] : []);
}

function onComponentsCalculated()
{
    if (!inProgress())
        return;
    installer.setValue(ComponentInitializationValue, String(now()));
    sendEvent("ComponentInitializationStarted");
}

function onTitleMessageChanged()
{
    if (!inProgress() || interrupted())
        return;
    uninstallerCreationSince = now();
    sendEvent("UninstallerCreationStarted");
}

function onInterrupted()
{
    if (!inProgress())
        return;
    installer.setValue(InterruptedValue, "true");
    sendEvent(mode === "installer" ? "InstallationInterrupted" : "UninstallationInterrupted",
              [now() - installationSince]);
}

function onInstallationFinished()
{
    installer.setValue(ProgressValue, "finished");
    var duration = now() - installationSince;
    if (uninstallerCreationSince > 0 && !interrupted())
        sendEvent("UninstallerCreationFinished", [now() - uninstallerCreationSince]);
    if (runFailed())
        sendEvent("InstallationFailed", [duration]);
    else
        sendEvent("InstallationFinished", [installer.value("SharedCachePath"), duration]);
}

function onUninstallationFinished()
{
    installer.setValue(ProgressValue, "finished");
    sendEvent(runFailed() ? "UninstallationFailed" : "UninstallationFinished",
              [now() - installationSince]);
}

// The wizard goes away only as the program closes.
function onGuiChanged(window)
{
    if (window || shutDownSent)
        return;
    shutDownSent = true;
    var page = reducedPage();
    sendEvent("ShutDown", [pageNumber(page), shutDownState(page), finishClicked]);
}

function initializeTelemetry()
{
    if (installer.isUninstaller()) {
        installer.setValue(PageValue, "0");
        installer.setValue(ProgressValue, "");
        installer.setValue(InterruptedValue, "");
    }
    if (!installer.performOperation("InstallerEvent", ["init", edition,
            installer.value("ProductVersion"), "release", partnerId === "" ? "none" : partnerId])) {
        throw "the event logger refused its settings";
    }
    installer.currentPageChanged.connect(onPageChanged);
    installer.statusChanged.connect(onStatusChanged);
    installer.finishedCalculateComponentsToInstall.connect(onComponentsCalculated);
    installer.titleMessageChanged.connect(onTitleMessageChanged);
    installer.installationInterrupted.connect(onInterrupted);
    installer.finishButtonClicked.connect(function() { finishClicked = true; });
    installer.guiObjectChanged.connect(onGuiChanged);
    if (mode === "installer") {
        installer.installationStarted.connect(onRunStarted);
        installer.installationFinished.connect(onInstallationFinished);
    } else {
        installer.uninstallationStarted.connect(onRunStarted);
        installer.uninstallationFinished.connect(onUninstallationFinished);
    }
}

function Controller()
{
    mode = installer.isUninstaller() ? "uninstaller" : "installer";
    try {
        initializeTelemetry();
    } catch (error) {
        console.log("Failed to initialize telemtry: " + error);
    }
    if (mode === "installer")
        sendEvent("Started", [installer.value("StartMenuDir"), now() - startTime]);
    else
        sendEvent("Started", [now() - startTime]);

    if (unattended()) {
        // Nobody is there to answer: every box not answered below gets the
        // most careful of the answers it offers, so that no question waits.
        installer.autoRejectMessageBoxes();
        // The launcher's game files already kept elsewhere stay where they
        // are: the user's existing cache is kept.
        installer.setMessageBoxAutomaticAnswer("SharedCacheFolderInUse", QMessageBox.Yes);
        // Nobody agrees for the user to a folder of theirs being wiped with
        // the uninstallation: such a folder is refused, and the run ends
        // with the question's text.
        installer.setMessageBoxAutomaticAnswer("OverwriteTargetDirectory", QMessageBox.No);
        installer.setMessageBoxAutomaticAnswer("cancelInstallation", QMessageBox.No);
        installer.setMessageBoxAutomaticAnswer("installationError", QMessageBox.Ok);
        // A failed step is tried again a few times. Then an install or an
        // update fails with the step's error and is rolled back; an
        // uninstall leaves what it cannot remove.
        installer.setMessageBoxAutomaticAnswer("installationErrorWithRetry", QMessageBox.Retry);
        installer.setMessageBoxAutomaticAnswer("uninstallationError", QMessageBox.Ok);
    }
}

// The page callbacks only answer the wizard in an unattended run.

Controller.prototype.CustomIntroductionPageCallback = function()
{
    if (unattended())
        gui.clickButton(buttons.CommitButton);
}

Controller.prototype.IntroductionPageCallback = function()
{
    if (!unattended())
        return;
    var page = gui.currentPageWidget();
    if (mode === "uninstaller" && page.UninstallerRadioButton)
        page.UninstallerRadioButton.checked = true;
    gui.clickButton(buttons.NextButton);
}

Controller.prototype.LicenseAgreementPageCallback = function()
{
    watchLicense();
    if (!unattended())
        return;
    gui.currentPageWidget().AcceptLicenseRadioButton.checked = true;
    gui.clickButton(buttons.NextButton);
}

Controller.prototype.ReadyForInstallationPageCallback = function()
{
    if (unattended())
        gui.clickButton(buttons.CommitButton);
}

Controller.prototype.FinishedPageCallback = function()
{
    watchRunIt();
    if (!unattended())
        return;
    var runIt = gui.currentPageWidget().RunItCheckBox;
    if (runIt)
        runIt.checked = false;
    gui.clickButton(buttons.FinishButton);
}
