// Creates its operations itself instead of taking the defaults.
function Component()
{
    installer.setValue("ScriptSawComponent", component.name);
}

Component.prototype.createOperations = function()
{
    var results = [];
    results.push(component.addOperation("Mkdir"));
    results.push(component.addOperation("Mkdir", "@TargetDir@/bin"));
    results.push(component.addOperation("Copy", ["installer://com.orvan.game/readme.txt",
                                                 "@TargetDir@/readme.txt"]));
    results.push(component.addElevatedOperation("Mkdir", "@TargetDir@/shared"));
    results.push(component.addOperation("NoSuchOperation", "x"));
    installer.setValue("AddResults", results.join(","));
}

Component.prototype.retranslateUi = function()
{
    installer.setValue("Retranslated", "yes");
}
