#ifndef SETUPHOST_H
#define SETUPHOST_H

#include "app/sdkapp.h"

#include <QApplication>
#include <QStringList>

namespace Korvex {
class PackageManagerCore;
}

// The application object of an installer or maintenance-tool run; run() is
// everything between main and the end of the wizard's event loop.
class SetupHost : public SDKApp<QApplication>
{
    Q_OBJECT
    Q_DISABLE_COPY(SetupHost)

public:
    SetupHost(int &argc, char **argv);
    ~SetupHost() override;

    // The exit code: 0 success, 3 canceled, 1 failure. Throws Korvex::Error.
    int run();

private:
    // Nothing in a run nobody can answer answers a box or a page: its text
    // goes to standard error and the run ends with 1.
    void endUnanswered(const QString &text);
    // A stop signal is the user's Cancel: a run under way rolls back (an
    // uninstall stops before its next step), and the program ends once
    // nothing is under way any more. A run it came too late for (complete
    // already, or past its last step that can stop) ends as it would have.
    void cancelBySignal(int signal);
    // Says why the program stops: canceled, or too late to cancel a run
    // that is complete.
    void reportStop();
    void quitWhenIdle();

    Korvex::PackageManagerCore *m_core = nullptr;
    bool m_unanswered = false;
    int m_stoppedBy = 0;
    bool m_stopTooLate = false;
    bool m_inEventLoop = false;
    bool m_runUnderway = false;
};

// Writes the resource tree to the debug log.
void dumpResourceTree();
// The comma-separated repository list, logged (passwords hidden) and split.
QStringList addCustomRepositories(const QString &list);
// The arguments as logged: the password part of every URL among them is
// hidden from the log.
void hidePasswordsInLog(const QStringList &texts);

#endif // SETUPHOST_H
