// Cut short, as a flipped byte in the payload leaves it.
function Component()
{
    component.setValue("ScriptRan", "yes);
