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

    // What an uninstall removes once the program has ended: the files (the
    // tool's data among them), the rest of the installation folder (when one
    // is given and not protected), the tool, the folder itself, then the
    // folders the install created above it, each only when empty. data is
    // the file without which the tool cannot start.
    struct SelfDelete
    {
        SelfDelete(const QString &script = QString(), const QString &tool = QString(),
                   const QString &folder = QString(), const QStringList &files = QStringList())
            : script(script), tool(tool), folder(folder), files(files)
        {
        }

        QString script;
        QString tool;
        QString folder;
        QStringList files;
        QString data;
        QStringList emptyFolders;
    };

    static void addRename(const Rename &rename);
    static void setSelfDelete(const SelfDelete &selfDelete);

    static QList<Rename> pendingRenames();
    static bool selfDeletePending(SelfDelete *selfDelete = nullptr);
    static void clear();

    // Does and forgets the pending work: every rename first, then the
    // restarts, then the removal. False when any step failed (each failure
    // is logged, and its text added to errors).
    static bool run(QStringList *errors = nullptr);

    // Before it removes anything of the tool, the removal writes what it is
    // about to remove into this file beside the tool, so that a removal
    // stopped half way can be finished once the tool's data is gone.
    static QString removalRecord(const QString &tool);
    // The note an install keeps beside the tool's place from its start
    // until it is done: what it made above the folder, and that an install
    // of this product was under way there.
    static QString installationNote(const QString &tool);
    // The folders above the tool's that the record says an install made.
    static QStringList recordedEmptyFolders(const QString &tool);
    // Whether the folder of the tool is what an uninstall of that tool left
    // when it was stopped before the folder went: its record, whole and
    // written for the tool, and only the files it names.
    static bool isUnfinishedRemoval(const QString &tool);
    // Whether the note beside the tool is one that an install wrote.
    static bool isInstallationNote(const QString &tool);
    // Whether the folder of the tool is what an install stopped before it
    // was done left there: the note, and only what came into the folder
    // after the note did (the install writes the note before anything else
    // of its own).
    static bool isUnfinishedInstallation(const QString &tool);
    enum class Interrupted { None, Finished, Failed };
    // Finishes the removal that the record beside the program describes
    // when the program's data is gone (None when there is no such record or
    // the data is still there: the program then runs as usual). Only a
    // record that an uninstall of this very program wrote, for its own data
    // and folder, counts. Without any record, a program alone in its folder
    // that carries the sign such an uninstall put on it before the record
    // went (a file attribute naming this very file) finishes the same way;
    // a copy, or one with anything beside it, runs as usual.
    static Interrupted finishInterruptedRemoval(const QString &program, QStringList *errors = nullptr);
};

} // namespace Korvex

#endif // KORVEX_FINALISER_H
