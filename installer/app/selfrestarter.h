#ifndef SELFRESTARTER_H
#define SELFRESTARTER_H

#include <QScopedPointer>

class SelfRestarterPrivate;

// Starts the program again once the run has ended, when an installation step
// asked for it. main creates the one restarter before the application object
// and destroys it after that object, so the new process starts only when the
// old one's core and lock file are gone.
class SelfRestarter
{
public:
    SelfRestarter(int argc, char *argv[]);
    ~SelfRestarter();

    // The flag of the program's restarter; false when there is none.
    static bool restartOnQuit();
    // Does nothing when there is no restarter.
    static void setRestartOnQuit(bool restart);

private:
    SelfRestarter(const SelfRestarter &) = delete;
    SelfRestarter &operator=(const SelfRestarter &) = delete;

    QScopedPointer<SelfRestarterPrivate> d;
};

#endif // SELFRESTARTER_H
