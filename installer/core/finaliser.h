#ifndef KORVEX_FINALISER_H
#define KORVEX_FINALISER_H

#include <QList>
#include <QString>
#include <QStringList>

namespace Korvex {

// What the maintenance scripts would do once the program has ended: the core
// writes the scripts and hands their work here, and main runs it at its very
// end (after the application object is gone), synchronously, so that the
// files are final when the process exits.
class Finaliser
{
public:
    // A staged file that replaces its target; with restart the new tool is
    // started again in updater mode with the arguments.
    struct Rename
    {
        QString script;
        QString source;
        QString target;
        bool restart = false;
        QStringList arguments;
    };

    // The maintenance tool's data and then the tool to remove after an
    // uninstall, then the installation folder (when one is given and not
    // protected).
    struct SelfDelete
    {
        QString script;
        QString tool;
        QString folder;
        QStringList files;
    };

    static void addRename(const Rename &rename);
    static void setSelfDelete(const SelfDelete &selfDelete);

    static QList<Rename> pendingRenames();
    static bool selfDeletePending(SelfDelete *selfDelete = nullptr);
    static void clear();

    // Does and forgets the pending work: every rename first, then the
    // restarts, then the removal. False when any step failed (each failure
    // is logged).
    static bool run();
};

} // namespace Korvex

#endif // KORVEX_FINALISER_H
