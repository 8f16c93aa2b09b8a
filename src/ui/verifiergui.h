#ifndef LAUNCHER_VERIFIERGUI_H
#define LAUNCHER_VERIFIERGUI_H

#include "content/filemover.h"
#include "content/index.h"

#include <QDialog>
#include <QElapsedTimer>
#include <QFileInfoList>
#include <QFuture>
#include <QMap>
#include <QSharedPointer>
#include <QStringList>
#include <QUrl>

#include <functional>

class ElidedPathLabel;
class QLabel;
class QProgressBar;
class QPushButton;

// The indices one server manager holds, taken on the GUI thread before the
// index build starts: the managers replace their pointers on the GUI thread,
// so the pool threads read only these copies.
struct ServerIndices
{
    QString server;
    QSharedPointer<Index> binariesIndex;
    QSharedPointer<Index> installedBinariesIndex;
    QSharedPointer<Index> fullResourceIndex;
    QSharedPointer<Index> currentResourceIndex;
};

struct CombinedIndex
{
    int missingIndexCount = 0;
    QSharedPointer<Index> index;
};

// The pause between two attempts at a server's binaries index.
extern int binariesIndexRetryMs;

// One server's binaries and resource indices merged (pool thread).
CombinedIndex getCombinedIndexForServer(const ServerIndices &server);
void combineIndexResults(CombinedIndex &result, CombinedIndex partial);

// Checks the cached file of entry below cacheFolder (which ends with "/")
// against its checksum; a file that does not match, or cannot be read, is
// removed. True when the file was corrupt. A missing file passes.
bool verifyCacheEntry(const QString &cacheFolder, const IndexEntry &entry);
// Whether file, found below the ResFiles folder of cacheFolder, is named by
// no entry of the map. Files outside that folder are never extra.
bool isExtraCacheFile(const QString &cacheFolder, const QFileInfo &file,
                      const QMap<QString, IndexEntry> &entriesByPath);

// The shared cache dialog: verifies the cached files against the indices of
// the enabled servers, purges files no index names, and moves the cache.
// Interactive mode offers all of that; automatic mode only purges and closes.
class VerifierGui : public QDialog
{
    Q_OBJECT
public:
    VerifierGui(bool automatic, QWidget *parent = nullptr);
    ~VerifierGui() override;

    // Stand-ins for the folder chooser and the file browser, so that nothing
    // waits on a person in tests. Empty functions restore the real ones.
    using FolderChooser = std::function<QString(QWidget *parent, const QString &caption, const QString &start)>;
    using UrlOpener = std::function<bool(const QUrl &url)>;
    static void setFolderChooser(FolderChooser chooser);
    static void setUrlOpener(UrlOpener opener);

    bool isAutomatic() const { return m_automatic; }

    void buildIndex();
    void onVerify();
    void purge();
    void updateLocationLabel();
    void renameSettingsFolders(QString from, QString to);
    void moveFiles(const QString &from, const QString &to);

signals:
    void corruptFile();
    void extraFile(const QString &filename);

public slots:
    void onMoveCache();
    void onFixPermissions();
    void onBuildIndexFinished();
    void onBuildIndexProgressValueChanged(int value);
    void onVerifyFinished();
    void onProgressRangeChanged(int minimum, int maximum);
    void onVerifyProgressValueChanged(int value);
    void onPurgeProgressValueChanged(int value);
    void onPurgeFinished();
    void onMoveProgressValueChanged(int value);
    void onMoveFinished();
    void onClose();
    void onCorruptFile();
    void onExtraFile(const QString &filename);
    void onShowSharedCacheFolder();

private:
    // Empty unless a test set them.
    static inline FolderChooser s_folderChooser;
    static inline UrlOpener s_urlOpener;

    void setActionsEnabled(bool enabled);
    // Runs work, a step of the move's end, on the pool, then then on this
    // thread: the dialog answers while files go and disks sync.
    void settleMove(std::function<void()> work, std::function<void()> then);
    void onMoveSettled();
    void closeDialog();

    QStringList m_servers;
    QSharedPointer<Index> m_combinedIndex;
    QMap<QString, IndexEntry> m_entriesByPath;
    ElidedPathLabel *m_locationLabel = nullptr;
    QPushButton *m_moveButton = nullptr;
    QPushButton *m_permissionsButton = nullptr;
    QLabel *m_statusLabel = nullptr;
    QLabel *m_verifyLabel = nullptr;
    QLabel *m_purgeLabel = nullptr;
    QPushButton *m_verifyButton = nullptr;
    QPushButton *m_closeButton = nullptr;
    QProgressBar *m_progressBar = nullptr;
    QFuture<void> m_verifyResults;
    QFuture<void> m_purgeResults;
    QFuture<void> m_moveResults;
    bool m_automatic = false;
    QFuture<CombinedIndex> m_buildIndexResults;
    int m_corruptCount = 0;
    QFileInfoList m_files;
    QStringList m_extraFiles;
    QElapsedTimer m_verifyTimer;
    QElapsedTimer m_purgeTimer;
    // The cache folder the running purge compares against.
    QString m_purgeCacheFolder;
    // The running move: its journal, what its movers did, and how far it
    // is: the files moving, then its end (undone, or completed in steps).
    enum class MoveStep { None, Moving, Undoing, Syncing, Clearing };
    CacheMove::Journal m_moveJournal;
    std::shared_ptr<FileMover::Tally> m_moveTally;
    MoveStep m_moveStep = MoveStep::None;
    QFuture<void> m_settleResults;
    // Close came while the move ran: the dialog goes once it is settled.
    bool m_closing = false;
    QElapsedTimer m_cancelTimer;
};

#endif // LAUNCHER_VERIFIERGUI_H
