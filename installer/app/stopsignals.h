#ifndef STOPSIGNALS_H
#define STOPSIGNALS_H

#include <QObject>
#include <QString>

class QSocketNotifier;

// SIGTERM, SIGINT and SIGHUP ask the program to stop. Ending on the spot
// would leave a half-made installation behind, so they are caught instead
// and the first is taken as the user's Cancel; a second one ends the
// program there and then, as terminals and users expect of it. The handler
// only writes the signal's number into a pipe (all a handler may safely
// do); the notifier on its other end tells the application in its own
// thread, from whichever event loop runs at that moment, local ones
// included.
class StopSignals : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(StopSignals)

public:
    // Catches the signals for the rest of the process. Called once, early
    // in main; later calls do nothing.
    static void catchSignals();
    // The first signal caught so far, 0 while there was none.
    static int caught();
    // Writes why the program stops to standard error, once per process.
    static void announce(int signal);
    // Or that it came when the run was complete, which it leaves as it is.
    static void announceTooLate(int signal);
    static bool cameTooLate();

    // Watches the pipe; a signal caught before is reported once the event
    // loop runs.
    explicit StopSignals(QObject *parent = nullptr);
    ~StopSignals() override;

    // Closes the dialogs waiting for an answer (message boxes, file and
    // settings dialogs) as their Cancel would; the wizard itself stays.
    static void rejectOpenDialogs();

Q_SIGNALS:
    void received(int signal);

private:
    void readPipe();

    QSocketNotifier *m_notifier = nullptr;
};

#endif // STOPSIGNALS_H
