function Component()
{
    component.setValue("ScriptRan", "yes");
}
