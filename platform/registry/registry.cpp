// The registry stand-in is written here.
