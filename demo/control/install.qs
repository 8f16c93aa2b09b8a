// Installs the demo unattended: the target comes from "TargetDir=…" on the
// command line, the licence is accepted, nothing is started at the end.
function Controller()
{
    // Nobody is there to answer: every box gets the most careful of the
    // answers it offers (No, Cancel, Abort before Retry, Yes or Ok), so that
    // no question waits and no failure is waved through.
    installer.autoRejectMessageBoxes();
    // Leftovers of an earlier, interrupted install are overwritten.
    installer.setMessageBoxAutomaticAnswer("OverwriteTargetDirectory", QMessageBox.Yes);
    installer.setMessageBoxAutomaticAnswer("cancelInstallation", QMessageBox.No);
    installer.setMessageBoxAutomaticAnswer("installationError", QMessageBox.Ok);
    // A failed step is tried again a few times, then the install is rolled
    // back (a full disk does not free itself).
    installer.setMessageBoxAutomaticAnswer("installationErrorWithRetry", QMessageBox.Retry);
}

Controller.prototype.CustomIntroductionPageCallback = function()
{
    gui.clickButton(buttons.CommitButton);
}

Controller.prototype.LicenseAgreementPageCallback = function()
{
    gui.currentPageWidget().AcceptLicenseRadioButton.checked = true;
    gui.clickButton(buttons.NextButton);
}

Controller.prototype.FinishedPageCallback = function()
{
    var runIt = gui.currentPageWidget().RunItCheckBox;
    if (runIt)
        runIt.checked = false;
    gui.clickButton(buttons.FinishButton);
}
