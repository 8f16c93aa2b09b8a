#ifndef LAUNCHER_COPIER_H
#define LAUNCHER_COPIER_H

#include "core/task.h"

#include <QFutureWatcher>
#include <QSharedPointer>
#include <QString>
#include <QVector>

class Index;
class ServerManager;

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
//
// Codes: 0 in line, 4 files differ while clients run, 5 a source is missing
// from the cache (or does not match its MD5, and was removed so that it is
// fetched again), 6 a copy failed, 7 a destination differs (check only).
class Copier : public Task
{
    Q_OBJECT
public:
    Copier(QSharedPointer<Index> index, const QString &key, QObject *parent = nullptr);

    // The synchronous run on the calling thread; the result is also the
    // task's error code.
    int copyFiles();
    QString destinationRoot() const { return m_destinationRoot; }

    // Per file, on any thread: 0, 5 or 6; and 0 or 7.
    static int copyIfNeeded(const CopyItem &item);
    static int needsCopy(const CopyItem &item);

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
    ServerManager *m_server = nullptr;
    QVector<CopyItem> m_items;
    bool m_verifying = false;
    int m_progressMinimum = 0;
    int m_progressMaximum = 1;
    QFutureWatcher<int> m_watcher;
};

#endif // LAUNCHER_COPIER_H
