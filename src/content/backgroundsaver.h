#ifndef LAUNCHER_BACKGROUNDSAVER_H
#define LAUNCHER_BACKGROUNDSAVER_H

#include <QByteArray>
#include <QFutureWatcher>
#include <QMap>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QVector>

#include <atomic>
#include <memory>

class QCryptographicHash;
class QFile;
class QThreadPool;

// Stores what a download queue receives: each file goes to its final path
// plus ".tmp" as it arrives, hashed on the way, and is then checked and
// moved into place, or, for a patch, rebuilt by the patch manager on the
// global thread pool. Every file ends with one of fileSucceeded,
// fileCorrupt or fileFailed. Files are known by the queue's key (the
// request URL without signature). GUI thread, except the patch jobs and,
// when writes go to the background, the file work of each download.
class BackgroundSaver : public QObject
{
    Q_OBJECT
public:
    struct DownloadData
    {
        ~DownloadData();

        QFile *file = nullptr;
        QCryptographicHash *md5 = nullptr;
        QString finalPath;
        QString checksum;
        QString basePath;
        int expectedSize = 0;
        bool isPatch = false;
        // A block was not stored whole: the file must not pass, whatever
        // the hash of the received data says.
        bool writeFailed = false;
        // Its temporary file could not be made (writes in the background
        // only, where the writer makes it); the writer's thread sets it.
        bool notCreated = false;
        QString writeError; // the system's reason for it
        // Made for a patch job only; most files never need one.
        std::unique_ptr<QFutureWatcher<bool>> patchWatcher;
        // Tells one record from a later one under the same key.
        quint64 serial = 0;
        // Blocks and checks of this file still queued for the writer.
        std::atomic<int> queuedWrites{ 0 };
        // Received, not yet handed to the writer: a few blocks go to it at
        // once (saver's thread only).
        QByteArray unwritten;
    };

    explicit BackgroundSaver(QObject *parent = nullptr);
    ~BackgroundSaver() override;

    bool createTempFile(const QString &url, const QString &finalPath, const QString &checksum);
    bool createTempFileForPatch(const QString &url, const QString &finalPath, int size, const QString &checksum,
                                const QString &basePath);
    void addData(const QString &url, const QByteArray &data);
    void finalize(const QString &url);
    void finalizePatch(const QString &url);
    void removeUrl(const QString &url);

    bool hasRecord(const QString &url) const { return m_records.contains(url); }

    // With on, the making of the temporary file and its folder, the writing
    // and hashing of the data, and the check and move of a whole file, run
    // in order on a writer thread of the saver's own, so that the caller's
    // thread only hands the data over, 256 KiB or the rest of the file at a
    // time; a file's signal then comes later, on the saver's thread, and so
    // does temporaryFileFailed in place of false from createTempFile and
    // createTempFileForPatch. Off by default: all of it runs within the
    // calls.
    void setWritesInBackground(bool on);

    // The pause between two attempts to move a file into place (300 ms;
    // tests shorten it).
    static void setMoveRetryDelayMs(int ms);

signals:
    // With writes in the background: the temporary file of url could not
    // be made; the download is lost as when the creation returns false (the
    // record is gone, no other signal follows but fileFailed for a folder
    // that could not be made, as then).
    void temporaryFileFailed(QString url);
    void fileFailed(QString url);
    void fileCorrupt(QString url);
    void fileSucceeded(QString url);

protected slots:
    void onApplyPatchFinished(QString url);

private:
    // How a whole file ended, found wherever its data was written.
    struct Outcome
    {
        enum Kind { Succeeded, Corrupt, WriteFailed, CopyFailed, FolderFailed, OpenFailed } kind = Succeeded;
        QString writeError;
    };
    struct Settled
    {
        QString url;
        quint64 serial;
        Outcome outcome;
    };

    DownloadData *createTempFileHelper(const QString &url, const QString &finalPath, const QString &checksum);
    bool createFolders(const QString &url, const QString &path);
    static void reportFolderFailed(const QString &path);
    // The folder of path, made when it is missing; any thread.
    static bool makeFolder(const QString &path);
    static void openTemporaryFile(DownloadData *data, Outcome &outcome);
    // With writes in the background: the writer makes the record's folder
    // and file before anything else of it.
    void startOpening(const QString &url, DownloadData *data);
    void reportNotCreated(const QString &url, const DownloadData *data, Outcome::Kind kind);
    static bool copyTempFileToFinalLocation(const QString &url, DownloadData *data);
    static void writeBlock(DownloadData *data, const QByteArray &block);
    static Outcome checkAndMove(const QString &url, DownloadData *data);
    void settle(const QString &url, quint64 serial, const Outcome &outcome);
    // Writer's thread: the outcome goes to the saver's thread with those
    // before it that are not yet settled, one wake-up for them all.
    void post(const QString &url, quint64 serial, const Outcome &outcome);
    void settlePosted();
    void reportWriteFailure(const QString &url, const DownloadData *data);
    void insertRecord(const QString &url, DownloadData *data);
    // Drops the record, and its temporary file unless keepTemporaryFile.
    void deleteRecord(DownloadData *data, bool keepTemporaryFile = false);
    static void removeTemporaryFile(DownloadData *data);
    // The record of a download that has ended, when all its data was
    // stored; otherwise the file has failed (signal sent) and null.
    DownloadData *recordToFinalize(const QString &url);

    QMap<QString, DownloadData *> m_records;
    QThreadPool *m_writer = nullptr; // one thread; null while writes are not in the background
    quint64 m_serial = 0;
    QMutex m_postedLock;
    QVector<Settled> m_posted; // guarded by m_postedLock
};

#endif // LAUNCHER_BACKGROUNDSAVER_H
