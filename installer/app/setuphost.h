#ifndef SETUPHOST_H
#define SETUPHOST_H

#include "app/sdkapp.h"

#include <QApplication>
#include <QStringList>

class CommandLineParser;
class QFile;
class SingleInstanceGuard;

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

    // The steps of run(), in its order.
    void watchStopsAndUnansweredBoxes();
    // False, after a box that says so, when another instance runs.
    bool isOnlyInstance(SingleInstanceGuard &guard);
    // False, after a box that says what to do, when the program file
    // cannot be read.
    bool isProgramReadable();
    // Takes up a staged data file, then reads the payload from the file;
    // an installer's stays open, as its resources are read from it.
    PayloadContent readChosenPayload(const PayloadFile &payloadFile, QFile *payload);
    static void applyLoggingRules(const CommandLineParser &parser);
    static void logLanguageAndArguments();
    // The core, with the remote client's socket and key, its run's
    // start and end watched for a stop that came meanwhile.
    void createCore(const PayloadContent &content, const PayloadFile &payloadFile,
                    const CommandLineParser &parser);
    // The command line's or the configured control script; empty for none.
    QString controlScript(const CommandLineParser &parser) const;
    void chooseProxy(const CommandLineParser &parser);
    // The updater, package manager, repository, size, forced-installation
    // and "Key=Value" options. False when a compressed repository is
    // missing; throws Korvex::Error for an option the run cannot take.
    bool applyRunOptions(const CommandLineParser &parser);
    void setMode(const CommandLineParser &parser);
    bool setRepositories(const CommandLineParser &parser);
    // Each returns the run's exit code.
    int runSilentUpdate();
    int runWizard(const QString &controlScript);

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
