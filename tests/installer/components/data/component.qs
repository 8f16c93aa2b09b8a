// A component script as a package ships it.
function Component()
{
    component.setValue("ScriptLoaded", "yes " + component.name);
}

Component.prototype.isDefault = function()
{
    return component.value("WantDefault") === "yes";
}

Component.prototype.nothing = function()
{
}

Component.prototype.fail = function()
{
    throw new Error("script failure");
}

Component.prototype.failPlain = function()
{
    throw "plain text";
}

Component.prototype.reenter = function()
{
    calls.push("reenter");
    return engineCall("reenter");
}
