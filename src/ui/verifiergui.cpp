/*
 * Builds one combined index from the enabled servers' indices, checks the files in the shared
 * cache against it, deletes files it doesn't name and moves the cache to another folder. Slow work
 * runs on the QtConcurrent pool, while future watchers and signals bring progress and results back
 * to the dialog's thread, where the counters and lists are kept. The index build comes first: it
 * fills the path map that the purge relies on, and a finished verification leads straight into a
 * purge. In automatic mode the dialog has no action buttons and closes itself after the purge, or
 * without one if the index is incomplete or other work is running. A move passes through several
 * steps recorded in m_moveStep, which tells onClose and the destructor how to end it.
 */
#include "ui/verifiergui.h"

#include "content/winemanager.h"

#include "content/clientsettingsprofiles.h"
#include "content/filemover.h"
#include "content/servermanager.h"
#include "content/winemanager.h"
#include "core/fileutils.h"
#include "core/launchermessagebox.h"
#include "core/launcherstore.h"
#include "core/scheduler.h"
#include "core/settings.h"
#include "net/diagnostics.h"
#include "ui/windowfit.h"
#include "ui/windowutils.h"

#include <QDateTime>
#include <QDebug>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFutureWatcher>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QThread>
#include <QVBoxLayout>
#include <QtConcurrent>

// Wait between two attempts at a binaries index, in milliseconds. With 11 attempts there are at
// most 10 waits, so a server without one holds its pool thread for about 3 seconds.
int binariesIndexRetryMs = 300;

namespace {

const QString keyLastVerifyTime = QStringLiteral("LauncherLastVerifyTime");
constexpr int binariesIndexAttempts = 11;
constexpr int slowScanMs = 30000;

double seconds(const QElapsedTimer &timer)
{
    return timer.elapsed() / 1000.0;
}

// Cleaning the path removes doubled slashes: "/data/cache/" gives "/data/cache/ResFiles", not
// "/data/cache//ResFiles".
QString resFilesRoot(const QString &cacheFolder)
{
    return QDir::cleanPath(cacheFolder + QLatin1String("/ResFiles"));
}

// Each entry checks one index entry; holds the dialog only to report.
struct VerifyForwarder
{
    // QtConcurrent can read the result type of a function object from this typedef.
    typedef void result_type;
    VerifierGui *gui;
    QString cacheFolder;
    void operator()(const IndexEntry &entry) const
    {
        // Runs on a pool thread. The dialog lives on another thread, so the signal is queued and
        // onCorruptFile can change its counter without a lock.
        if (verifyCacheEntry(cacheFolder, entry))
            emit gui->corruptFile();
    }
};

// Only decides whether a file is extra; onExtraFile deletes it on the dialog's thread. The map
// belongs to the dialog and is read by several pool threads at once, so it must not change while a
// purge runs.
struct PurgeCheckForwarder
{
    typedef void result_type;
    VerifierGui *gui;
    QString cacheFolder;
    const QMap<QString, IndexEntry> *entriesByPath;
    void operator()(const QFileInfo &file) const
    {
        if (isExtraCacheFile(cacheFolder, file, *entriesByPath))
            emit gui->extraFile(file.absoluteFilePath());
    }
};

} // namespace

// Runs on a pool thread and works only from the pointers collected in buildIndex, so it never
// touches a ServerManager. missingIndexCount ends at 0, 1 or 2: one for the binaries, one for the
// resources.
CombinedIndex getCombinedIndexForServer(const ServerIndices &server)
{
    CombinedIndex result;
    result.index = QSharedPointer<Index>::create();

    bool found = false;
    for (int attempt = 0; attempt < binariesIndexAttempts && !found; ++attempt) {
        QSharedPointer<Index> binaries;
        // Attempts 0 to 4 look at the server's binaries index, later ones at the installed one.
        // With only the installed index present, attempt 5 takes it after five waits, 1.5 seconds
        // at 300 ms each.
        if (attempt < 5) {
            binaries = server.binariesIndex;
        } else {
            binaries = server.installedBinariesIndex;
            if (binaries)
                qDebug().noquote() << QStringLiteral("VerifierGUI using %1 index on disk").arg(server.server);
        }
        if (binaries) {
            result.index->combine(binaries);
            // Ends the loop, so the binaries are combined once at most.
            found = true;
        } else if (attempt < binariesIndexAttempts - 1) {
            QThread::msleep(binariesIndexRetryMs);
        }
    }
    if (!found) {
        qWarning().noquote() << "Couldn't get binary index for" << server.server;
        result.missingIndexCount = 1;
    }

    // The full resource index is preferred; the current one is only a fallback, and buildIndex
    // fetches it only when the full one is null.
    QSharedPointer<Index> resources = server.fullResourceIndex;
    if (!resources) {
        resources = server.currentResourceIndex;
        if (resources)
            qDebug().noquote() << QStringLiteral("VerifierGUI using %1 resource index on disk").arg(server.server);
    }
    if (resources) {
        result.index->combine(resources);
    } else {
        qWarning().noquote() << "Couldn't get resource index for" << server.server;
        result.missingIndexCount += 1;
    }
    return result;
}

// Reduction step of the index build. SequentialReduce lets one thread in at a time, so the result
// needs no lock. The index may still be null on the first call and is created then.
void combineIndexResults(CombinedIndex &result, CombinedIndex partial)
{
    result.missingIndexCount += partial.missingIndexCount;
    if (!result.index)
        result.index = QSharedPointer<Index>::create();
    result.index->combine(partial.index);
}

// Returns true when the entry counts as corrupt, so its file has to be fetched again. An intact
// file, a file that isn't there and a path leading out of the cache all give false, so missing
// files don't raise the corrupt count.
bool verifyCacheEntry(const QString &cacheFolder, const IndexEntry &entry)
{
    // An index path that would leave the cache is never opened or removed.
    if (!isSafeRelativePath(entry.cachePath()))
        return false;
    const QString path = cacheFolder + QLatin1String("/ResFiles/") + entry.cachePath();
    // A folder of the cache replaced by a link leads elsewhere: nothing
    // there is opened or removed, the link goes and its files are fetched.
    const QString cachePath = entry.cachePath();
    // Folder part of the entry below the cache: "ab/file" gives "ResFiles/ab". Without a slash
    // lastIndexOf returns -1, which qMax turns into 0, leaving "ResFiles/".
    const QString folders = QLatin1String("ResFiles/") + cachePath.left(qMax(cachePath.lastIndexOf(QLatin1Char('/')), 0));
    if (!isRealFolderBelow(cacheFolder, folders)) {
        QString reason;
        if (!makeRealFoldersBelow(cacheFolder, folders, &reason))
            qWarning().noquote() << "Couldn't replace a link in" << cacheFolder + QLatin1Char('/') + folders << reason;
        // Counted as corrupt even if the link could not be replaced, since the entry's file is not
        // in the real folder either way.
        return true;
    }
    // A link or FIFO in place of the file is no file of the entry's: it
    // has no MD5 and is removed (the link itself) like a corrupt file.
    if (!QFileInfo(path).isSymLink() && !QFile::exists(path))
        return false;
    const QString md5 = fileMd5(path);
    // An empty MD5 means that the file could not be hashed. It is tested first so that it can't
    // match an entry whose checksum is empty too.
    if (!md5.isEmpty() && md5 == entry.checksum())
        return false;
    QFile::remove(path);
    return true;
}

// Tells whether a file below ResFiles is unknown to the index. With the cache at "/data/cache/",
// the file "/data/cache/ResFiles/ab/x" is looked up as "ab/x". Nothing is deleted here.
bool isExtraCacheFile(const QString &cacheFolder, const QFileInfo &file,
                      const QMap<QString, IndexEntry> &entriesByPath)
{
    // Relative paths of cleaned absolute paths: the cache folder as the
    // settings hold it ends with "/", so its text meets "/ResFiles" as "//".
    const QString relative = QDir(resFilesRoot(cacheFolder)).relativeFilePath(QDir::cleanPath(file.absoluteFilePath()));
    // The root itself and paths outside it are never extra. relativeFilePath returns an absolute
    // path when the two lie on different Windows drives, hence the last test.
    if (relative.isEmpty() || relative == QLatin1String(".") || relative == QLatin1String("..") || relative.startsWith(QLatin1String("../"))
        || QDir::isAbsolutePath(relative))
        return false;
    // The keys were cleaned with QDir::cleanPath in onBuildIndexFinished, so both sides have the
    // same form. The comparison is case-sensitive.
    return !entriesByPath.contains(relative);
}

// Replaces the folder dialog in onMoveCache; an empty function brings QFileDialog back. A chooser
// that returns an empty string cancels the move.
void VerifierGui::setFolderChooser(FolderChooser chooser)
{
    s_folderChooser = std::move(chooser);
}

// Replaces QDesktopServices in onShowSharedCacheFolder; an empty function restores it.
void VerifierGui::setUrlOpener(UrlOpener opener)
{
    s_urlOpener = std::move(opener);
}

// In automatic mode the location label and the action buttons are not created, so other methods
// test these pointers before use. buildIndex comes last because it writes to the status label and
// its results go to widgets created here.
VerifierGui::VerifierGui(bool automatic, QWidget *parent)
    : QDialog(parent)
    , m_combinedIndex(QSharedPointer<Index>::create())
    , m_automatic(automatic)
{
    setWindowTitle(tr("Orvan"));
    setMinimumWidth(400);
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    // The automatic dialog must not take the focus from the window the user is working in.
    if (automatic)
        setAttribute(Qt::WA_ShowWithoutActivating);

    auto *layout = new QVBoxLayout(this);
    auto addRow = [layout](QWidget *label, QPushButton *button) {
        auto *row = new QHBoxLayout;
        row->addWidget(label, 1);
        row->addWidget(button, 0, Qt::AlignRight);
        layout->addLayout(row);
    };
    if (automatic) {
        auto *description = new QLabel(tr("Purging extra files from the shared cache."), this);
        description->setWordWrap(true);
        layout->addWidget(description);
    } else {
        auto *description = new QLabel(
                tr("All files downloaded by the Orvan Launcher and the Orvan client go into shared cache folder. "
                   "Use the tools below to set the location of this folder and to verify its integrity."),
                this);
        description->setWordWrap(true);
        layout->addWidget(description);

        m_locationLabel = new ElidedPathLabel(this);
        auto *showButton = new QPushButton(tr("Show in Explorer"), this);
        connect(showButton, &QPushButton::clicked, this, &VerifierGui::onShowSharedCacheFolder);
        addRow(m_locationLabel, showButton);
        updateLocationLabel();

        m_moveButton = new QPushButton(tr("Move..."), this);
        // Stays disabled until onBuildIndexFinished, so no action can start while the indices are
        // being combined.
        m_moveButton->setEnabled(false);
        connect(m_moveButton, &QPushButton::clicked, this, &VerifierGui::onMoveCache);
        addRow(new QLabel(tr("Move cached folder to a new location"), this), m_moveButton);

        m_permissionsButton = new QPushButton(tr("Permissions..."), this);
        m_permissionsButton->setEnabled(false);
        connect(m_permissionsButton, &QPushButton::clicked, this, &VerifierGui::onFixPermissions);
        addRow(new QLabel(tr("Fix permissions of cached folder"), this), m_permissionsButton);

        m_verifyButton = new QPushButton(tr("Verify"), this);
        m_verifyButton->setEnabled(false);
        connect(m_verifyButton, &QPushButton::clicked, this, &VerifierGui::onVerify);
        addRow(new QLabel(tr("Verify integrity of downloaded files and purge extra files"), this), m_verifyButton);
    }

    m_statusLabel = new QLabel(this);
    m_progressBar = new QProgressBar(this);
    m_verifyLabel = new QLabel(this);
    m_purgeLabel = new QLabel(this);
    layout->addWidget(m_statusLabel);
    layout->addWidget(m_progressBar);
    layout->addWidget(m_verifyLabel);
    layout->addWidget(m_purgeLabel);

    m_closeButton = new QPushButton(tr("Close"), this);
    connect(m_closeButton, &QPushButton::clicked, this, &VerifierGui::onClose);
    auto *closeRow = new QHBoxLayout;
    closeRow->addStretch(1);
    closeRow->addWidget(m_closeButton);
    layout->addLayout(closeRow);

    if (m_locationLabel) {
        // Wide enough for the whole cache path as far as the screen allows:
        // only what does not fit is elided.
        const QSize wanted = sizeHint();
        const int room = screen() ? screen()->availableGeometry().width() : wanted.width();
        // A wanted width of 900 on a screen with 1366 available stays 900, while 2000 becomes
        // 1366. The minimum of 400 wins even on a narrower screen.
        const int width = qMax(minimumWidth(), qMin(wanted.width(), room));
        // The word-wrapped description needs more lines in a narrower dialog, so the height is
        // worked out again for the chosen width.
        resize(width, layout->hasHeightForWidth() ? layout->totalHeightForWidth(width) : wanted.height());
    }
    // Progress texts arrive while the dialog shows.
    keepFittingLayout(this);
    removeWindowDropShadow(this);
    connect(this, &VerifierGui::corruptFile, this, &VerifierGui::onCorruptFile);
    connect(this, &VerifierGui::extraFile, this, &VerifierGui::onExtraFile);
    buildIndex();
}

VerifierGui::~VerifierGui()
{
    // Pool work holds a pointer to this dialog and to its path map.
    for (QFuture<void> *future : { &m_verifyResults, &m_purgeResults, &m_moveResults }) {
        // Cancelling only keeps further items from starting. Items already running go on using the
        // dialog, so the wait must follow.
        future->cancel();
        future->waitForFinished();
    }
    // Gone before its move was settled: the cache stays where it was, or,
    // once every file is in place and on disk, is where it moved.
    m_settleResults.waitForFinished();
    // Moving also covers movers that have ended while onMoveFinished has not yet run, and the move
    // is then undone. In Syncing the wait above has completed the sync, but its follow-up can no
    // longer run, so naming and clearing are done here. Undoing and Clearing need nothing more,
    // because the awaited work was itself the last step.
    if (m_moveStep == MoveStep::Moving) {
        CacheMove::undo(m_moveJournal);
    } else if (m_moveStep == MoveStep::Syncing) {
        CacheMove::nameNewFolder(m_moveJournal);
        CacheMove::clearOldFolder(m_moveJournal);
    }
    m_buildIndexResults.cancel();
    m_buildIndexResults.waitForFinished();
}

// Collects the shared pointers on the dialog's thread, so pool threads never call into Settings or
// a ServerManager, then combines them on the pool. onBuildIndexFinished takes the result.
void VerifierGui::buildIndex()
{
    m_combinedIndex = QSharedPointer<Index>::create();
    Settings *settings = Settings::instance();
    m_servers = settings->enabledServers();
    m_statusLabel->setText(tr("Parsing indices..."));

    QList<ServerIndices> sources;
    for (const QString &key : qAsConst(m_servers)) {
        ServerManager *manager = settings->serverManager(key);
        ServerIndices source;
        source.server = key;
        // A server without a manager is still added, with null pointers. It then counts as two
        // missing indices, which keeps an automatic run from purging that server's files.
        if (manager) {
            source.binariesIndex = manager->binariesIndex();
            source.installedBinariesIndex = manager->installedBinariesIndex();
            source.fullResourceIndex = manager->fullResourceIndex();
            if (!source.fullResourceIndex)
                source.currentResourceIndex = manager->getCurrentResourceIndex();
        }
        sources.append(source);
    }

    auto *watcher = new QFutureWatcher<CombinedIndex>(this);
    connect(watcher, &QFutureWatcher<CombinedIndex>::finished, this, &VerifierGui::onBuildIndexFinished);
    connect(watcher, &QFutureWatcher<CombinedIndex>::progressRangeChanged, this, &VerifierGui::onProgressRangeChanged);
    connect(watcher, &QFutureWatcher<CombinedIndex>::progressValueChanged, this,
            &VerifierGui::onBuildIndexProgressValueChanged);
    // The order of the servers doesn't matter to the reduction, but only one partial result may be
    // merged at a time.
    m_buildIndexResults = QtConcurrent::mappedReduced<CombinedIndex>(
            sources, getCombinedIndexForServer, combineIndexResults,
            QtConcurrent::UnorderedReduce | QtConcurrent::SequentialReduce);
    // Set after the connections are made, so that no signal of a quickly finished run is missed.
    // The other watchers keep to this order too.
    watcher->setFuture(m_buildIndexResults);
}

void VerifierGui::onBuildIndexFinished()
{
    const bool cancelled = m_buildIndexResults.isCanceled();
    int missing = 0;
    // A cancelled run may have no result to read, so the index and path map stay as they were.
    if (!cancelled) {
        const CombinedIndex result = m_buildIndexResults.result();
        missing = result.missingIndexCount;
        // Without enabled servers nothing is reduced and the index can be null; the empty one from
        // buildIndex is then kept.
        if (result.index)
            m_combinedIndex = result.index;
        m_statusLabel->setText(tr("Combined index has %1 files").arg(m_combinedIndex->entries().size()));
        m_entriesByPath.clear();
        // Keyed by cleaned path for the lookup in isExtraCacheFile. If two entries share a path
        // the later one replaces the earlier, which makes no difference to the purge, as it only
        // asks whether the key exists.
        for (const IndexEntry &entry : qAsConst(m_combinedIndex->entries()))
            m_entriesByPath.insert(QDir::cleanPath(entry.cachePath()), entry);
        // Files named only by a missing index would look extra to the purge that follows a
        // verification, so Verify is not enabled here.
        if (missing > 0) {
            m_statusLabel->setText(tr("Some indices were not available"));
        } else if (m_verifyButton) {
            m_verifyButton->setEnabled(true);
        }
    }
    // Moving and fixing permissions don't use the index, so they become available even after a
    // cancelled or incomplete build.
    if (m_moveButton)
        m_moveButton->setEnabled(true);
    if (m_permissionsButton)
        m_permissionsButton->setEnabled(true);

    if (m_automatic) {
        // A download, unpack or copy that began meanwhile writes files no
        // index names yet: the purge waits for a quiet cycle.
        const Scheduler *scheduler = Scheduler::instance();
        if (!cancelled && missing == 0 && (scheduler->isBusy() || scheduler->hasKeyedWork())) {
            qDebug() << "Purge skipped while downloads or copies run";
            accept();
            return;
        }
        // Stored even if the build was cancelled or incomplete. The busy case above returns
        // earlier and leaves the previous time in place.
        launcherStore()->setValue(keyLastVerifyTime, QDateTime::currentDateTime());
        if (!cancelled && missing == 0) {
            purge();
            return;
        }
        // Nobody watches the automatic dialog: it goes whatever the result,
        // and leaves every server's build as it is.
        accept();
    }
}

void VerifierGui::onBuildIndexProgressValueChanged(int value)
{
    m_progressBar->setValue(value);
}

// Starts the chain of verification, onVerifyFinished and purge. The buttons stay disabled
// throughout, so neither a second verification nor a move can work on the same files.
void VerifierGui::onVerify()
{
    m_verifyTimer.start();
    launcherStore()->setValue(keyLastVerifyTime, QDateTime::currentDateTime());
    Settings *settings = Settings::instance();
    for (const QString &key : qAsConst(m_servers)) {
        if (ServerManager *manager = settings->serverManager(key))
            manager->resetLastDownloadedBuild();
    }
    if (WineManager *wine = settings->wineManager())
        wine->resetLastDownloadedVersion();

    setActionsEnabled(false);
    m_corruptCount = 0;

    auto *watcher = new QFutureWatcher<void>(this);
    connect(watcher, &QFutureWatcher<void>::finished, this, &VerifierGui::onVerifyFinished);
    connect(watcher, &QFutureWatcher<void>::progressRangeChanged, this, &VerifierGui::onProgressRangeChanged);
    connect(watcher, &QFutureWatcher<void>::progressValueChanged, this, &VerifierGui::onVerifyProgressValueChanged);
    // The pool walks the index's own entry list, which must neither change nor be released before
    // the run ends. The cache folder is copied into the forwarder at the start.
    m_verifyResults = QtConcurrent::map(m_combinedIndex->entries(),
                                        VerifyForwarder{ this, settings->sharedCacheFolder() });
    watcher->setFuture(m_verifyResults);
}

void VerifierGui::onCorruptFile()
{
    m_corruptCount += 1;
}

void VerifierGui::onVerifyProgressValueChanged(int value)
{
    m_progressBar->setValue(value);
    m_verifyLabel->setText(tr("%1 index entries processed (%2 corrupt)").arg(value).arg(m_corruptCount));
}

void VerifierGui::onVerifyFinished()
{
    qDebug() << "Verified files in" << seconds(m_verifyTimer) << "seconds";
    // Cancelling comes from closing the dialog, so the purge is not started.
    if (m_verifyResults.isCanceled())
        return;
    purge();
}

// Called after a verification, or directly by onBuildIndexFinished in automatic mode. Each path
// ends in onPurgeFinished, which enables the buttons and closes an automatic dialog.
void VerifierGui::purge()
{
    m_purgeTimer.start();
    m_purgeCacheFolder = Settings::instance()->sharedCacheFolder();
    m_files.clear();
    m_extraFiles.clear();

    // Every file would count as extra against an empty index, and an empty
    // cache folder would name the current folder.
    if (m_servers.isEmpty() || m_entriesByPath.isEmpty() || m_purgeCacheFolder.isEmpty()) {
        qWarning() << "No combined index - not purging";
        // No watcher will report here, so onPurgeFinished is called by hand. The default future
        // counts as finished, so onClose has nothing to wait for.
        m_purgeResults = QFuture<void>();
        onPurgeFinished();
        return;
    }

    QElapsedTimer scanTimer;
    scanTimer.start();
    // The scan runs on the dialog's thread and blocks it until the list is complete; only the
    // checks go to the pool.
    scanFolder(m_files, QDir(resFilesRoot(m_purgeCacheFolder)));
    if (scanTimer.elapsed() > slowScanMs)
        qWarning() << "scanFolder:" << seconds(scanTimer) << "seconds";
    qDebug() << "Purging extra files";

    setActionsEnabled(false);
    auto *watcher = new QFutureWatcher<void>(this);
    connect(watcher, &QFutureWatcher<void>::finished, this, &VerifierGui::onPurgeFinished);
    connect(watcher, &QFutureWatcher<void>::progressRangeChanged, this, &VerifierGui::onProgressRangeChanged);
    connect(watcher, &QFutureWatcher<void>::progressValueChanged, this, &VerifierGui::onPurgeProgressValueChanged);
    // The pool works on m_files in place, so the list must stay untouched until onPurgeFinished
    // clears it.
    m_purgeResults = QtConcurrent::map(m_files, PurgeCheckForwarder{ this, m_purgeCacheFolder, &m_entriesByPath });
    watcher->setFuture(m_purgeResults);
}

// Runs on the dialog's thread through the queued signal, so files are deleted one after another
// and m_extraFiles needs no lock.
void VerifierGui::onExtraFile(const QString &filename)
{
    m_extraFiles.append(filename);
    if (QFile::remove(filename))
        qDebug() << "Deleted" << filename;
    else
        qDebug() << "Couldn't delete" << filename;
}

void VerifierGui::onPurgeProgressValueChanged(int value)
{
    m_progressBar->setValue(value);
    m_purgeLabel->setText(tr("%1 files processed (%2 extra files deleted)").arg(value).arg(m_extraFiles.size()));
}

void VerifierGui::onPurgeFinished()
{
    qDebug() << "Purged" << m_extraFiles.size() << "files in" << seconds(m_purgeTimer) << "seconds";
    m_files.clear();
    m_extraFiles.clear();
    setActionsEnabled(true);
    if (m_automatic)
        accept();
}

void VerifierGui::onProgressRangeChanged(int minimum, int maximum)
{
    m_progressBar->setRange(minimum, maximum);
}

// Index build, verification and purge are cancelled and waited for on the spot. A move takes
// longer to end, so onMoveSettled closes the dialog for it.
void VerifierGui::onClose()
{
    // Copies of a QFuture share one run, so cancelling a copy cancels the member's work.
    // Converting the index future to QFuture<void> lets all three fit in one array.
    const struct
    {
        QFuture<void> future;
        const char *text;
    } running[] = {
        { QFuture<void>(m_buildIndexResults), "Cancelling m_buildIndexResults took" },
        { m_verifyResults, "Cancelling m_verifyResults took" },
        { m_purgeResults, "Cancelling m_purgeResults took" },
    };
    for (auto item : running) {
        if (item.future.isFinished())
            continue;
        QElapsedTimer timer;
        timer.start();
        item.future.cancel();
        item.future.waitForFinished();
        qDebug() << item.text << seconds(timer) << "seconds";
    }
    if (m_moveStep != MoveStep::None) {
        // A cancelled move is undone before the dialog goes, on the pool
        // like the rest of the move's end: the dialog answers until then.
        m_closing = true;
        m_closeButton->setEnabled(false);
        // Only movers still at work are cancelled. Once they have ended, the move goes on through
        // syncing and clearing, and the dialog closes with the cache at its new place, or at the
        // old one if a file failed.
        if (m_moveStep == MoveStep::Moving && !m_moveResults.isFinished()) {
            m_cancelTimer.start();
            m_moveResults.cancel();
        }
        return;
    }
    closeDialog();
}

// Reached from onClose when no move is under way, otherwise from onMoveSettled.
void VerifierGui::closeDialog()
{
    Settings *settings = Settings::instance();
    for (const QString &key : qAsConst(m_servers)) {
        if (ServerManager *manager = settings->serverManager(key))
            manager->resetCurrentBuild();
    }
    emit settings->serverListChanged();
    accept();
}

// Besides switching the buttons, this relabels the close button: it reads "Cancel" as long as work
// is running. Automatic mode has no action buttons, hence the null test.
void VerifierGui::setActionsEnabled(bool enabled)
{
    for (QPushButton *button : { m_verifyButton, m_moveButton, m_permissionsButton }) {
        if (button)
            button->setEnabled(enabled);
    }
    m_closeButton->setText(enabled ? tr("Close") : tr("Cancel"));
}

// ---- the cache folder ------------------------------------------------------

void VerifierGui::updateLocationLabel()
{
    if (m_locationLabel)
        m_locationLabel->setPath(tr("Shared cache folder is at <b>%1</b>"), Settings::instance()->sharedCacheFolder());
}

void VerifierGui::onShowSharedCacheFolder()
{
    const QUrl url = QUrl::fromLocalFile(Settings::instance()->sharedCacheFolder());
    if (s_urlOpener)
        s_urlOpener(url);
    else
        QDesktopServices::openUrl(url);
}

void VerifierGui::onFixPermissions()
{
    Diagnostics::fixPermissionsOfCacheFolder();
}

// Checks everything that can stop a move before a file is touched: an unset cache folder, no
// choice, the same place, a refused target, a "No" from the user and a journal that can't be
// written. Only then does moveFiles start.
void VerifierGui::onMoveCache()
{
    qInfo() << "Moving cache folder";
    Settings *settings = Settings::instance();
    const QString oldName = settingsFolderNameForCache();
    const QString old = settings->sharedCacheFolder();
    // Without a cache folder the scan would list the current folder and the
    // rename would match every settings folder.
    if (old.isEmpty()) {
        qWarning() << "Shared cache folder is not set - not moving";
        return;
    }

    const QString caption = tr("Select shared cache location");
    QString chosen;
    if (s_folderChooser)
        chosen = s_folderChooser(this, caption, old);
    else
        chosen = QFileDialog::getExistingDirectory(this, caption, old,
                                                   QFileDialog::ShowDirsOnly | QFileDialog::DontResolveSymlinks);
    if (chosen.isEmpty()) {
        qInfo() << "Moving cache folder cancelled";
        return;
    }
    QString target = chosen;
    // Choosing "/data" gives "/data/OrvanSharedCache/". The closing slash matters, because the
    // target is compared as text with the folder from the settings, which ends with one. Choosing
    // the parent of the current cache therefore ends quietly.
    if (!target.endsWith(QLatin1Char('/')))
        target += QLatin1Char('/');
    target += QLatin1String("OrvanSharedCache/");
    if (target == old) {
        qInfo() << "Selected cache folder location is identical to the current location";
        return;
    }
    // The cache never moves into itself, nor over files that are not its
    // own: an undo could not tell them from those it put there.
    const CacheMove::Refusal refusal = CacheMove::refusal(old, target);
    if (refusal != CacheMove::Refusal::None) {
        qWarning() << "Not moving cache folder from" << old << "to" << target;
        LauncherMessageBox::warning(
                nullptr, tr("Could not move cache folder"),
                (refusal == CacheMove::Refusal::Inside
                         ? tr("The shared cache cannot be moved to <b>%1</b>: one folder lies inside the other.")
                         : tr("The shared cache cannot be moved to <b>%1</b>: that folder holds files already."))
                        .arg(target));
        return;
    }
    const QMessageBox::StandardButton answer = LauncherMessageBox::question(
            nullptr, tr("Confirm cache folder location"),
            tr("Moving cache folder from <b>%1</b> to <b>%2</b> - do you want to proceed?").arg(old, target),
            QMessageBox::Yes | QMessageBox::No);
    if (answer != QMessageBox::Yes)
        return;

    // The settings keep the old folder until every file is in place at
    // the new one (onMoveFinished); the journal lets a restart finish or
    // undo a move that was killed.
    m_moveJournal = CacheMove::Journal{ old, target, oldName, settingsFolderNameForCache(target) };
    QString reason;
    // The journal has to exist before the first file moves; without it an interrupted move could
    // not be finished or undone at the next start.
    if (!CacheMove::begin(m_moveJournal, &reason)) {
        qWarning().noquote() << "Could not write" << CacheMove::journalPath() << ":" << reason;
        LauncherMessageBox::warning(nullptr, tr("Could not move cache folder"),
                                    tr("The move of the shared cache could not be prepared: %1").arg(reason));
        return;
    }
    qDebug() << "Moving cache folder from" << old << "to" << target;
    moveFiles(old, target);
}

void VerifierGui::renameSettingsFolders(QString from, QString to)
{
    CacheMove::renameSettingsFolders(from, to);
}

void VerifierGui::moveFiles(const QString &from, const QString &to)
{
    setActionsEnabled(false);
    m_files.clear();
    scanFolder(m_files, QDir(from));
    qDebug() << "Moving" << m_files.size() << "files";

    auto *watcher = new QFutureWatcher<void>(this);
    connect(watcher, &QFutureWatcher<void>::finished, this, &VerifierGui::onMoveFinished);
    connect(watcher, &QFutureWatcher<void>::progressRangeChanged, this, &VerifierGui::onProgressRangeChanged);
    connect(watcher, &QFutureWatcher<void>::progressValueChanged, this, &VerifierGui::onMoveProgressValueChanged);
    const FileMover mover(from, to);
    // The copies of the mover used by the pool count into this shared tally, which is how
    // onMoveFinished learns of failures after the mover itself is gone.
    m_moveTally = mover.tally;
    // Set before the pool starts, since onMoveFinished ignores any call made in another step.
    m_moveStep = MoveStep::Moving;
    m_moveResults = QtConcurrent::map(m_files, mover);
    watcher->setFuture(m_moveResults);
}

void VerifierGui::onMoveProgressValueChanged(int value)
{
    m_progressBar->setValue(value);
    // The files in place, not those tried.
    m_verifyLabel->setText(tr("%1 files moved").arg(m_moveTally ? m_moveTally->moved.load() : value));
}

// Decides between completing and undoing the move. One failed file is enough to undo: with 998
// moved and 2 failed, the cache stays at the old folder.
void VerifierGui::onMoveFinished()
{
    // Once, when the movers have ended.
    if (m_moveStep != MoveStep::Moving)
        return;
    // The timer is valid only if onClose cancelled the movers.
    if (m_cancelTimer.isValid())
        qDebug() << "Cancelling m_moveResults took" << seconds(m_cancelTimer) << "seconds";
    m_files.clear();
    // The work below runs on the pool, so it gets its own copy of the journal instead of reading
    // the member.
    const CacheMove::Journal journal = m_moveJournal;
    const int moved = m_moveTally->moved.load();
    const int failed = m_moveTally->failed.load();
    if (m_moveResults.isCanceled() || failed > 0) {
        m_moveStep = MoveStep::Undoing;
        settleMove([journal] { CacheMove::undo(journal); },
                   [this, failed] {
                       if (failed > 0) {
                           qWarning() << "Could not move" << failed << "files - the cache folder stays at"
                                      << m_moveJournal.from;
                           m_verifyLabel->setText(tr("%1 files could not be moved: the cache folder stays at %2")
                                                          .arg(failed)
                                                          .arg(m_moveJournal.from));
                       } else {
                           qInfo() << "Moving cache folder cancelled - the cache folder stays at" << m_moveJournal.from;
                       }
                       onMoveSettled();
                   });
        return;
    }
    // The order protects the files: those placed are synced first, then the settings name the new
    // folder, and only after that is the old folder cleared.
    m_moveStep = MoveStep::Syncing;
    settleMove([journal] { CacheMove::syncPlaced(journal); },
               [this, journal, moved] {
                   // The settings live on this thread.
                   CacheMove::nameNewFolder(journal);
                   updateLocationLabel();
                   // Tells the destructor that the naming is done and that waiting for the
                   // clearing is enough.
                   m_moveStep = MoveStep::Clearing;
                   settleMove([journal] { CacheMove::clearOldFolder(journal); },
                              [this, moved] {
                                  qDebug() << "Moved" << moved << "files";
                                  m_verifyLabel->setText(tr("%1 files moved").arg(moved));
                                  onMoveSettled();
                              });
               });
}

// Runs work on the pool, then calls then on the dialog's thread. Steps must follow one another,
// because m_settleResults holds only the latest run and the destructor waits for that one alone.
// If the dialog goes first, then is not called and the destructor finishes the move.
void VerifierGui::settleMove(std::function<void()> work, std::function<void()> then)
{
    auto *watcher = new QFutureWatcher<void>(this);
    connect(watcher, &QFutureWatcher<void>::finished, this, [watcher, then] {
        // Deleted later because the watcher is still sending its finished signal at this point.
        watcher->deleteLater();
        then();
    });
    m_settleResults = QtConcurrent::run(std::move(work));
    watcher->setFuture(m_settleResults);
}

// Common end of a completed and an undone move. Resetting the timer keeps the next move from being
// logged as cancelled, and a close requested during the move is carried out now.
void VerifierGui::onMoveSettled()
{
    m_moveStep = MoveStep::None;
    m_cancelTimer.invalidate();
    setActionsEnabled(true);
    if (m_closing)
        closeDialog();
}
