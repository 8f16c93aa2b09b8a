// Installs the demo unattended: the target comes from "TargetDir=…" on the
// command line, the licence is accepted, nothing is started at the end.
function Controller()
{
    // Leftovers of an earlier, interrupted install are overwritten.
    installer.setMessageBoxAutomaticAnswer("OverwriteTargetDirectory", QMessageBox.Yes);
    installer.setMessageBoxAutomaticAnswer("cancelInstallation", QMessageBox.No);
    installer.setMessageBoxAutomaticAnswer("installationError", QMessageBox.Ok);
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
