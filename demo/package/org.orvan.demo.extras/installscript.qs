// Only the default operations: one Extract per archive.
function Component()
{
}
