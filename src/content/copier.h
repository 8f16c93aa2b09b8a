#ifndef LAUNCHER_COPIER_H
#define LAUNCHER_COPIER_H

#include "core/task.h"

#include <QFutureWatcher>
#include <QSharedPointer>
#include <QString>
#include <QVector>

#include <functional>

class Index;

// One file to bring in line: from the shared cache to the client folder.
struct CopyItem
{
    QString cachePath;
    QString source;
    QString destination;
    QString checksum;
    // The folder that holds the destination root, and the folders from it
    // down to the destination's: these are never followed as links.
    QString base;
    QString folders;
};

// Brings a client folder (or the Wine folder) in line with an index: every
// "app:" entry whose file differs from its MD5 is copied from the shared
// cache. While game clients of the server run it only checks.
class Copier : public Task
{
    Q_OBJECT
public:
    // The result of one file and of a run; a run's result is also its
    // task error code.
    enum class Result {
        InLine = Task::NoError,
        // Files differ or failed while game clients of the server run.
        ClientsRunning = Task::ClientsRunning,
        // A source is missing from the cache (or did not match its MD5, and
        // was removed so that it is fetched again).
        SourceMissing = Task::SourceMissing,
        // A copy failed although the source exists.
        CopyFailed = Task::CopyFailed,
        // Check only: the destination is missing or differs.
        DestinationDiffers = 7,
        // The index names a file that is not the folder's (neither "app:"
        // nor "sym:"), or names paths that may not be used: a damaged
        // index, of which nothing is copied.
        IndexUnusable = Task::UnknownDownloadError,
    };

    // Whether game clients of the server run (then a run only checks).
    using RunningCheck = std::function<bool()>;

    // Brings destinationRoot (a server's client folder, or the Wine folder)
    // in line with the index; key names the run in the log and its texts.
    Copier(QSharedPointer<Index> index, const QString &key, const QString &destinationRoot,
           RunningCheck clientsRunning = {}, QObject *parent = nullptr);

    // The synchronous run on the calling thread: a Result, which is also
    // the task's error code.
    int copyFiles();
    QString destinationRoot() const { return m_destinationRoot; }
    // go() then only checks the folder (InLine or DestinationDiffers), as it
    // does while clients run.
    void setCheckOnly(bool on) { m_checkOnly = on; }

    // Per file, on any thread: InLine, SourceMissing or CopyFailed (with
    // the folder that could not be written and why in *failure); and
    // InLine or DestinationDiffers.
    static Result copyIfNeeded(const CopyItem &item, QString *failure = nullptr);
    static Result needsCopy(const CopyItem &item);

public slots:
    void go() override;
    void cancel() override {}
    void pause() override {}
    void resume() override {}

signals:
    void progressUpdate(float percentage, QString msg);

private slots:
    void onMapFinished();
    void onProgressRangeChanged(int minimum, int maximum);
    void onProgressValueChanged(int value);

private:
    // One file's result, with the reason of a failed copy.
    struct Outcome
    {
        int result = 0;
        QString failure;
    };

    // InLine, or why nothing may be copied: CopyFailed for an index with
    // unsafe paths or no folder to copy into, IndexUnusable for an entry
    // that would be left out. The build marker ("start.ini") is the last
    // item: it says the folder holds its build, so it is written only once
    // every other file is in place.
    Result determineFilesToCopy();
    bool clientsRunning() const;
    Outcome processItem(const CopyItem &item) const;
    // processItem of the marker, the last item, with the file system
    // synced before and after it.
    Outcome processMarker() const;
    // The run's result from its items' outcomes in item order.
    void settle(const QVector<Outcome> &outcomes);
    // The temporary files a killed run left beside the items' files.
    void removeStaleTemporaryFiles() const;

    QSharedPointer<Index> m_index;
    QString m_key;
    QString m_destinationRoot;
    RunningCheck m_clientsRunning;
    QVector<CopyItem> m_items;
    bool m_verifying = false;
    bool m_checkOnly = false;
    // The build marker, held back until the others are in line.
    bool m_hasMarker = false;
    int m_progressMinimum = 0;
    int m_progressMaximum = 1;
    // The per-file outcomes of all items but the marker.
    QFutureWatcher<Outcome> m_watcher;
};

#endif // LAUNCHER_COPIER_H
