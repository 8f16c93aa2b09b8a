#ifndef LAUNCHER_BACKGROUNDSAVER_H
#define LAUNCHER_BACKGROUNDSAVER_H

#include <QByteArray>
#include <QFutureWatcher>
#include <QMap>
#include <QObject>
#include <QString>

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

    // With on, the writing and hashing of the data, and the check and move
    // of a whole file, run in order on a writer thread of the saver's own,
    // so that the caller's thread only hands the data over, 256 KiB or the
    // rest of the file at a time; a file's signal then comes later, on the
    // saver's thread. Off by default: all of it runs within the calls.
    void setWritesInBackground(bool on);

    // The pause between two attempts to move a file into place (300 ms;
    // tests shorten it).
    static void setMoveRetryDelayMs(int ms);

signals:
    void fileFailed(QString url);
    void fileCorrupt(QString url);
    void fileSucceeded(QString url);

protected slots:
    void onApplyPatchFinished(QString url);

private:
    // How a whole file ended, found wherever its data was written.
    struct Outcome
    {
        enum Kind { Succeeded, Corrupt, WriteFailed, CopyFailed } kind = Succeeded;
        QString writeError;
    };

    DownloadData *createTempFileHelper(const QString &url, const QString &finalPath, const QString &checksum);
    bool createFolders(const QString &url, const QString &path);
    static bool copyTempFileToFinalLocation(const QString &url, DownloadData *data);
    static void writeBlock(DownloadData *data, const QByteArray &block);
    static Outcome checkAndMove(const QString &url, DownloadData *data);
    void settle(const QString &url, quint64 serial, const Outcome &outcome);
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
};

#endif // LAUNCHER_BACKGROUNDSAVER_H
