// Removes the demo unattended through its maintenance tool, which starts as
// an uninstaller when no mode option is given.
function Controller()
{
    installer.setMessageBoxAutomaticAnswer("cancelInstallation", QMessageBox.No);
    installer.setMessageBoxAutomaticAnswer("uninstallationError", QMessageBox.Ok);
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
