#ifndef LAUNCHER_FILEMOVER_H
#define LAUNCHER_FILEMOVER_H

#include <QFileInfo>
#include <QString>

#include <atomic>
#include <memory>

// Places one file of the shared cache from the old cache folder in the new
// one: the destination is the new folder followed by the source's path
// below the old one. Within one file system the file is renamed; across
// two it is copied and checked, and the source stays until the whole move
// is complete (CacheMove::complete removes it). A link is a link at its new
// place too, with the same target, as a rename keeps it: what it leads to
// is never opened. A file whose destination is taken is neither copied nor
// removed. Runs on pool threads, many at once; the copies of one mover
// share their tally.
class FileMover
{
public:
    typedef void result_type;

    struct Tally
    {
        std::atomic<int> moved{ 0 };
        std::atomic<int> failed{ 0 };
    };

    FileMover(const QString &from, const QString &to)
        : from(from)
        , to(to)
        , tally(std::make_shared<Tally>())
    {
    }

    void operator()(const QFileInfo &file) const;
    // True when the file is at its new place afterwards.
    bool move(const QFileInfo &file) const;
    // The new place of source; empty when source does not lie below from.
    QString destinationOf(const QString &source) const;

    QString from;
    QString to;
    std::shared_ptr<Tally> tally;
};

// A move of the whole shared cache that a kill at any point leaves
// finishable: a journal in the launcher's data folder names both folders
// while files move, and the settings name the new folder only once every
// file is in place there. Until then the old folder is the cache; a move
// that failed, was cancelled or was killed before is undone (the files put
// in place go back), one killed later is completed. The settings change on
// the GUI thread; the file work (undo, and complete's other steps) may run
// on a pool thread, one move at a time.
class CacheMove
{
public:
    struct Journal
    {
        QString from; // the cache folders as the settings hold them
        QString to;
        QString fromName; // the client settings folders' names for them
        QString toName;
    };

    enum class Refusal { None, Inside, Holds };

    // Why the cache may not go from from to to: one folder lies inside the
    // other (or both are one), or to holds files of its own already (never
    // mixed with the cache or removed by an undo).
    static Refusal refusal(const QString &from, const QString &to);

    static QString journalPath();
    // Writes the journal (synced); false with *reason when it cannot.
    static bool begin(const Journal &journal, QString *reason);
    // Every file is in place at to: the settings name it, the settings
    // folders are renamed, the rest of from goes, the journal goes.
    static void complete(const Journal &journal);
    // complete in its steps, for a caller that keeps the settings' thread
    // answering: the files put on disk at to, the settings naming to (on
    // their thread), then the rest.
    static void syncPlaced(const Journal &journal);
    static void nameNewFolder(const Journal &journal);
    static void clearOldFolder(const Journal &journal);
    // Puts back what was placed at to and drops the journal; the settings
    // still name from.
    static void undo(const Journal &journal);
    // At start-up: completes a move a killed run left when the settings
    // name its new folder, undoes it when they name its old one. A journal
    // that names neither, or folders that lie inside one another, is no
    // move of this cache: it goes, and nothing is moved.
    static void resume();

    // Renames the client settings folders whose names begin with from so
    // that they begin with to instead; a second call changes nothing.
    static void renameSettingsFolders(const QString &from, const QString &to);
};

#endif // LAUNCHER_FILEMOVER_H
