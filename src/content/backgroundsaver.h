#ifndef LAUNCHER_BACKGROUNDSAVER_H
#define LAUNCHER_BACKGROUNDSAVER_H

#include <QByteArray>
#include <QFutureWatcher>
#include <QMap>
#include <QObject>
#include <QString>

class QCryptographicHash;
class QFile;

// Stores what a download queue receives: each file goes to its final path
// plus ".tmp" as it arrives, hashed on the way, and is then checked and
// moved into place, or, for a patch, rebuilt by the patch manager on the
// global thread pool. Every file ends with one of fileSucceeded,
// fileCorrupt or fileFailed. Files are known by the queue's key (the
// request URL without signature). GUI thread, except the patch jobs.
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
        QFutureWatcher<bool> patchWatcher;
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
    DownloadData *createTempFileHelper(const QString &url, const QString &finalPath, const QString &checksum);
    bool createFolders(const QString &url, const QString &path);
    bool copyTempFileToFinalLocation(const QString &url, DownloadData *data);
    // The record of a download that has ended, when all its data was
    // stored; otherwise the file has failed (signal sent) and null.
    DownloadData *recordToFinalize(const QString &url);

    QMap<QString, DownloadData *> m_records;
};

#endif // LAUNCHER_BACKGROUNDSAVER_H
