function Component()
{
}

function broken()
{
    var x = ;
}
