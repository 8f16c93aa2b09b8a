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

    // Per file, on any thread: InLine, SourceMissing or CopyFailed; and
    // InLine or DestinationDiffers.
    static Result copyIfNeeded(const CopyItem &item);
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
    // False when the index may not be used (nothing is copied then).
    bool determineFilesToCopy();
    bool clientsRunning() const;

    QSharedPointer<Index> m_index;
    QString m_key;
    QString m_destinationRoot;
    RunningCheck m_clientsRunning;
    QVector<CopyItem> m_items;
    bool m_verifying = false;
    int m_progressMinimum = 0;
    int m_progressMaximum = 1;
    // The per-file results as task error codes.
    QFutureWatcher<int> m_watcher;
};

#endif // LAUNCHER_COPIER_H
