#ifndef CONSOLE_H
#define CONSOLE_H

// Gives the program a console for as long as the object lives, for help and
// version output, bad server arguments and verbose runs. Here the standard
// output and error streams are always there already, so there is nothing to
// attach to or open; the object only makes sure everything written while it
// lived has left the process when it goes.
class Console
{
public:
    Console();
    ~Console();

private:
    Console(const Console &) = delete;
    Console &operator=(const Console &) = delete;
};

#endif // CONSOLE_H
