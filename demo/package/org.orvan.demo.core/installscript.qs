// The default operations (one Extract per archive), then a desktop entry
// that starts the demo. It lives in the target folder, so an uninstall
// takes it away with everything else.
function Component()
{
}

Component.prototype.createOperations = function()
{
    component.createOperations();
    component.addOperation("CreateDesktopEntry",
        "@TargetDir@/orvan-demo.desktop",
        "Type=Application\nName=Orvan Demo\nExec=\"@TargetDir@/bin/orvan-demo.sh\"\nTerminal=true\nCategories=Game;");
}
