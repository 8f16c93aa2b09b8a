// Removes the demo unattended through its maintenance tool.
function Controller()
{
    installer.setMessageBoxAutomaticAnswer("cancelInstallation", QMessageBox.No);
    installer.setMessageBoxAutomaticAnswer("uninstallationError", QMessageBox.Ok);
}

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
