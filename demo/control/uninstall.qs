// Removes the demo unattended through its maintenance tool, which starts as
// an uninstaller when no mode option is given.
function Controller()
{
    // Nobody is there to answer: every box gets the most careful of the
    // answers it offers, so that no question waits.
    installer.autoRejectMessageBoxes();
    installer.setMessageBoxAutomaticAnswer("cancelInstallation", QMessageBox.No);
    installer.setMessageBoxAutomaticAnswer("installationError", QMessageBox.Ok);
    // A file that cannot be removed is tried again a few times, then left.
    installer.setMessageBoxAutomaticAnswer("installationErrorWithRetry", QMessageBox.Retry);
}

// The custom introduction page is the "Ready to Uninstall" page.
Controller.prototype.CustomIntroductionPageCallback = function()
{
    gui.clickButton(buttons.CommitButton);
}

// Without the custom page: choose the uninstall on the introduction page,
// then confirm it on the ready page.
Controller.prototype.IntroductionPageCallback = function()
{
    gui.currentPageWidget().UninstallerRadioButton.checked = true;
    gui.clickButton(buttons.NextButton);
}

Controller.prototype.ReadyForInstallationPageCallback = function()
{
    gui.clickButton(buttons.CommitButton);
}

Controller.prototype.FinishedPageCallback = function()
{
    gui.clickButton(buttons.FinishButton);
}
