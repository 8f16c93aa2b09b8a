/*
 * Carries a launcher update from a version string to a running updater. Showing the dialog fetches
 * the version's index, which is parsed and saved in the shared cache; the files it names are then
 * downloaded, the user is asked, and performAutoUpdate starts the updater. Each step is begun by
 * the previous one's finished handler, and a failure ends the chain with reject. Since rejected is
 * tied to cancelUpdate, m_cancelled is set from then on and tells late handlers to stay quiet.
 * m_launcherIndex and the saved index file link the download steps to the final start.
 */
#include "ui/updatedialog.h"

#include "content/downloadfromindextask.h"
#include "content/index.h"
#include "core/editionconfig.h"
#include "core/fileutils.h"
#include "core/scheduler.h"
#include "core/settings.h"
#include "net/downloader.h"
#include "telemetry/eventlogger.h"
#include "ui/windowfit.h"
#include "ui/windowutils.h"

#include "elevation/elevation.h"
#include "process/commandline.h"
#include "process/executable.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDesktopServices>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

namespace {

const QString updaterEntry = QStringLiteral("app:/updater.exe");
// Earlier launcher indices kept the updater in a folder of its own.
const QString oldUpdaterEntry = QStringLiteral("app:/updater/updater.exe");
const QString updaterFileName = QStringLiteral("updater.exe");
const QString schedulerKey = QStringLiteral("launcher");
const QString taskName = QStringLiteral("Downloader for self update");
// Both limits count QString units; performAutoUpdate refuses longer texts before starting
// anything.
constexpr int maxPathLength = 259;
constexpr int maxParametersLength = 2047;

// A value that is no number, zero or negative falls back to 30, since zero would apply the update
// at once. So 45 gives 45, while abc, 0 and -5 give 30.
int countdownSeconds()
{
    bool ok = false;
    const int seconds = EditionConfig::instance().value(QStringLiteral("launcherUpdateCountdownSeconds"), 30).toInt(&ok);
    return ok && seconds > 0 ? seconds : 30;
}

QString launcherDownloadPage()
{
    return EditionConfig::instance()
            .value(QStringLiteral("launcherDownloadPage"), QStringLiteral("https://orvan.telvar.example/download/"))
            .toString();
}

QString quoted(const QString &path)
{
    return QLatin1Char('"') + path + QLatin1Char('"');
}

} // namespace

// Only builds the widgets and checks the version; the downloads wait for showEvent. The OK button
// stays hidden until there is something to apply.
UpdateDialog::UpdateDialog(QString version)
    : m_version(std::move(version))
{
    setWindowTitle(tr("Orvan Launcher Update"));
    setMinimumSize(300, 200);
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(tr("Downloading new version %1").arg(m_version), this));
    m_progressBar = new QProgressBar(this);
    m_progressBar->setRange(0, 100);
    layout->addWidget(m_progressBar);
    m_statusLabel = new QLabel(this);
    m_statusLabel->setWordWrap(true);
    m_statusLabel->setMinimumHeight(100);
    layout->addWidget(m_statusLabel, 1);
    auto *buttons = new QHBoxLayout;
    m_okButton = new QPushButton(tr("OK"), this);
    m_okButton->setVisible(false);
    m_cancelButton = new QPushButton(tr("Cancel"), this);
    buttons->addWidget(m_okButton);
    buttons->addWidget(m_cancelButton);
    layout->addLayout(buttons);
    connect(m_cancelButton, &QPushButton::clicked, this, &QDialog::reject);
    // The Cancel button, Escape, closing the window and the dialog's own failures all end in
    // reject, so this one connection covers them.
    connect(this, &QDialog::rejected, this, &UpdateDialog::cancelUpdate);
    connect(m_statusLabel, &QLabel::linkActivated, this, &UpdateDialog::onLinkActivated);

    // The status texts arrive while the dialog shows, the prompt with its
    // countdown the longest of them.
    keepFittingLayout(this);
    removeWindowDropShadow(this);
    // Only noted here, because a reject before the dialog runs would not end it; showEvent acts on
    // the result.
    m_invalidVersion = !isValidVersion(m_version);
    EventLogger::instance()->launcherUpdateStarted(m_version);
}

UpdateDialog::~UpdateDialog() = default;

// The version becomes part of a file name in the shared cache and of the index address, so
// separators and double dots are refused. 1.4.2-beta passes; an empty text, 1..2 and a/b fail.
bool UpdateDialog::isValidVersion(const QString &version)
{
    static const QRegularExpression allowed(QStringLiteral("^[0-9A-Za-z._-]+$"));
    return allowed.match(version).hasMatch() && !version.contains(QLatin1String(".."));
}

void UpdateDialog::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // The work starts once the dialog runs: a dialog rejected before it is
    // shown leaves no download behind, and an invalid version fails like an
    // index download.
    if (m_started)
        return;
    // Show events can come again, for instance when a minimised window is restored, and must not
    // start a second download.
    m_started = true;
    // Queued, because a reject inside showEvent would come before QDialog::exec has entered its
    // loop, and nothing would then end that loop.
    if (m_invalidVersion)
        QMetaObject::invokeMethod(this, &UpdateDialog::failInvalidVersion, Qt::QueuedConnection);
    else
        downloadIndex();
}

void UpdateDialog::failInvalidVersion()
{
    qWarning() << "Invalid launcher version" << m_version;
    EventLogger::instance()->launcherUpdateFailed(2, m_version, -2.0f);
    reject();
}

void UpdateDialog::raiseUpdateStarted(int kind)
{
    Q_UNUSED(kind)
    EventLogger::instance()->launcherUpdateStarted(m_version);
}

// The same test by which performAutoUpdate chooses between a plain and an elevated start.
bool UpdateDialog::needsElevation()
{
    return !isFolderWriteable(QCoreApplication::applicationDirPath());
}

QStringList UpdateDialog::launcherArguments() const
{
    return QCoreApplication::arguments();
}

void UpdateDialog::downloadIndex()
{
    m_statusLabel->setText(tr("Downloading binary index for new version %1").arg(m_version));
    auto *downloader = new Downloader(QUrl(Settings::launcherIndexUrl(m_version)));
    // With the dialog as receiver, this connection ends when the dialog is destroyed, so a late
    // result is not delivered to it.
    connect(downloader, &Task::finished, this, &UpdateDialog::onIndexDownloadFinished);
    // Also when the dialog is gone before the download ends.
    connect(downloader, &Task::finished, downloader, &QObject::deleteLater);
    downloader->setProperty("name", QStringLiteral("Index downloader for self updating"));
    Scheduler::instance()->setPriorityKey(schedulerKey);
    Scheduler::instance()->schedule(schedulerKey, downloader);
}

void UpdateDialog::onIndexDownloadFinished(Task *task)
{
    m_statusLabel->clear();
    // Deletion waits for the event loop, so the task can still be read below. Asking twice, here
    // and through the connection in downloadIndex, does no harm.
    task->deleteLater();
    if (task->hasError()) {
        qDebug() << task->errorString();
        EventLogger::instance()->launcherUpdateFailed(2, m_version, -2.0f);
        reject();
        return;
    }
    // The cast holds because downloadIndex connects this slot to a Downloader and to nothing else.
    const QByteArray contents = static_cast<Downloader *>(task)->getContents();
    // Checked as a game index is: an index that names paths outside the
    // cache, or does not parse, fetches nothing and is not kept for the
    // updater either.
    m_launcherIndex = parseIndex(contents, QStringLiteral("of launcher version %1").arg(m_version),
                                 "UpdateDialog::onIndexDownloadFinished");
    if (!m_launcherIndex) {
        qWarning().noquote() << "Invalid launcher index for version" << m_version << "- aborting update";
        EventLogger::instance()->launcherUpdateFailed(2, m_version, -2.0f);
        reject();
        return;
    }
    // performAutoUpdate builds this same path again to tell the updater where the index is, so the
    // two must be changed together.
    const QString path =
            QStringLiteral("%1/orvanlauncher_%2.txt").arg(Settings::instance()->sharedCacheFolder(), m_version);
    if (!createFoldersForFile(path)) {
        qWarning().noquote() << "Failed to save file" << path;
        EventLogger::instance()->launcherUpdateFailed(3, m_version, -1.0f);
        reject();
        return;
    }
    // Others may write in the shared cache: a link at the name is replaced,
    // never written through.
    QString reason;
    if (!writeFileThrough(path, contents, &reason)) {
        qWarning().noquote() << "Failed to save file" << path;
        EventLogger::instance()->launcherUpdateFailed(3, m_version, -2.0f);
        reject();
        return;
    }
    // Reached only with the index both parsed and saved, as the later steps need both.
    downloadFiles();
}

void UpdateDialog::downloadFiles()
{
    m_statusLabel->setText(tr("Downloading new launcher binaries"));
    m_downloadTask = new DownloadFromIndexTask(taskName, m_launcherIndex, Settings::binariesBaseUrl(),
                                               Settings::instance()->sharedCacheFolder(), 1);
    connect(m_downloadTask, &DownloadFromIndexTask::progressUpdate, this, &UpdateDialog::onProgressUpdate);
    // A direct connection stores the speed in the emitting thread at once, instead of leaving it
    // queued until this dialog's event loop gets to it.
    connect(
            m_downloadTask, &DownloadFromIndexTask::downloadSpeedUpdate, this,
            [this](float bytesPerSecond) { m_downloadSpeed = bytesPerSecond; }, Qt::DirectConnection);
    connect(m_downloadTask, &Task::finished, this, &UpdateDialog::onDownloadFinished);
    connect(m_downloadTask, &Task::finished, m_downloadTask, &QObject::deleteLater);
    m_downloadTask->setProperty("name", taskName);
    Scheduler::instance()->schedule(schedulerKey, m_downloadTask);
}

// Rich text for the status label: a hint for users whose update fails, and a link to the download
// page shown without its scheme. Both values are filled in by one arg call, so a %2F inside the
// address stays; chained calls would take its %2 for the second placeholder.
QString UpdateDialog::helpSuffix() const
{
    const QString page = launcherDownloadPage();
    const QString shown = QString(page).remove(QRegularExpression(QStringLiteral("^[A-Za-z][A-Za-z0-9+.-]*://")));
    return QStringLiteral("<br />") + QString::fromUtf8("如更新遇到问题，请前往官网下载最新启动器。")
            + QStringLiteral("<br /><a href='%1'>%2</a>").arg(page.toHtmlEscaped(), shown.toHtmlEscaped());
}

void UpdateDialog::onProgressUpdate(float percentage, QString message)
{
    // A fraction again: 0.5 puts the bar at 50. onDownloadFinished calls this itself with 1.0 to
    // fill the bar.
    m_progressBar->setValue(int(percentage * 100));
    m_statusLabel->setText(QStringLiteral("%1 %2").arg(message, helpSuffix()));
}

void UpdateDialog::onLinkActivated(const QString &link)
{
    const QUrl url(link);
    if (QDesktopServices::openUrl(url)) {
        // The event carries the address without its query part.
        EventLogger::instance()->systemBrowserOpened(url.toString(QUrl::RemoveQuery), QStringLiteral("updatedialog"));
        qDebug() << "Opened URL from update dialog" << link;
    } else {
        qDebug() << "Couldn't open link from update dialog:" << link;
    }
}

// Where the launcher's folder is not writeable, the text names no countdown, matching
// onDownloadFinished, which then starts no timers. Chaining arg works here because isValidVersion
// lets no percent sign into the version.
QString UpdateDialog::prompt(bool writeable, int secondsLeft) const
{
    if (writeable)
        return tr("The Orvan launcher has downloaded an update (version %1). Press OK to apply the update or Cancel "
                  "to stay on the current version. Update will be applied automatically in %2 seconds.")
                .arg(m_version)
                .arg(secondsLeft);
    return tr("The Orvan launcher has downloaded an update (version %1). Press OK to apply the update or Cancel to "
              "stay on the current version.")
            .arg(m_version);
}

void UpdateDialog::onDownloadFinished(Task *task)
{
    // Fills the bar for failed downloads as well; the text it sets is replaced on the next line.
    onProgressUpdate(1.0f, QString());
    m_statusLabel->setText(tr("New version available"));
    qDebug().noquote() << "Download finished for " + m_version;
    task->deleteLater();
    if (task->hasError()) {
        qWarning().noquote() << "Download failed for " + m_version;
        // A download that the user cancelled has already been reported.
        if (!m_cancelled) {
            EventLogger::instance()->launcherUpdateFailed(unsigned(task->errorCode()), m_version, m_downloadSpeed);
            // Cleared before reject, because reject leads to cancelUpdate, which logs
            // m_downloadSpeed: it then reports -1 and not the speed just logged.
            m_downloadSpeed = -1.0f;
            reject();
        }
        return;
    }
    // A cancel can arrive when the download has already succeeded; the dialog is rejected by then
    // and must not prompt.
    if (m_cancelled)
        return;
    EventLogger::instance()->launcherUpdateDownloaded(m_version, m_downloadSpeed);
    m_downloadSpeed = -1.0f;

    const bool writeable = isFolderWriteable(QCoreApplication::applicationDirPath());
    int secondsLeft = countdownSeconds();
    m_statusLabel->setText(prompt(writeable, secondsLeft));
    m_okButton->setVisible(true);

    // A nested loop holds this method until the user or the timer decides, so the lambdas may
    // refer to its locals. It ends with 0 for OK, 1 for Cancel or another rejection, and -1 when
    // the time runs out.
    QEventLoop loop;
    connect(m_okButton, &QPushButton::clicked, &loop, [&loop] { loop.exit(0); });
    connect(m_cancelButton, &QPushButton::clicked, &loop, [&loop] { loop.exit(1); });
    connect(this, &QDialog::rejected, &loop, [&loop] { loop.exit(1); });
    QTimer applyTimer;
    QTimer countdown;
    if (writeable) {
        // This timer alone decides when the update is applied; the other only rewrites the text.
        // With 30 seconds it fires once after 30000 ms, while the text counts down from 30 in
        // steps of one.
        applyTimer.setSingleShot(true);
        connect(&applyTimer, &QTimer::timeout, &loop, [&loop] { loop.exit(-1); });
        connect(&countdown, &QTimer::timeout, this, [&] {
            secondsLeft -= 1;
            m_statusLabel->setText(prompt(writeable, secondsLeft));
        });
        applyTimer.start(secondsLeft * 1000);
        countdown.start(1000);
    }
    const int result = loop.exec();
    applyTimer.stop();
    countdown.stop();

    if (result == 1) {
        // A click on Cancel runs the constructor's connection to reject first, so m_cancelled is
        // normally set by now and a second reject is avoided.
        if (!m_cancelled)
            reject();
        return;
    }
    const bool ok = performAutoUpdate();
    // Logged for a failed start too: the second value tells whether the timer decided instead of a
    // click, the third whether the updater was started.
    EventLogger::instance()->launcherUpdateAccepted(m_version, result == -1, ok);
    if (ok) {
        qDebug() << "Auto update successfully initiated";
        accept();
    } else {
        reject();
    }
}

// Runs on each rejected signal, so also after the dialog has logged a failure and rejected itself;
// accept does not lead here.
void UpdateDialog::cancelUpdate()
{
    if (m_downloadTask)
        m_downloadTask->cancel();
    m_cancelled = true;
    EventLogger::instance()->launcherUpdateCancelled(m_version, m_downloadSpeed);
    qDebug().noquote() << QStringLiteral("Launcher update to %1 has been cancelled. Download speed at the time: %2")
                                  .arg(m_version)
                                  .arg(double(m_downloadSpeed), 0, 'f', 2);
}

// Finds the updater in the index, checks the cached file, copies it to the root of the shared
// cache, checks the copy and starts it. Each check that fails returns false before anything is
// started, and the caller then rejects the dialog.
bool UpdateDialog::performAutoUpdate()
{
    if (!m_launcherIndex) {
        qWarning() << "Couldn't locate updater entry in launcher-index - trying to locate old entry...";
        qWarning() << "Couldn't locate old updater entry in launcher-index - aborting update";
        return false;
    }
    QString entryName = updaterEntry;
    QString cachePath = m_launcherIndex->cachePathFor(entryName);
    // An index without the current entry is searched for the older one. entryName changes along
    // with the path, so that the checksum looked up below belongs to the file being copied.
    if (cachePath.isEmpty()) {
        qWarning() << "Couldn't locate updater entry in launcher-index - trying to locate old entry...";
        entryName = oldUpdaterEntry;
        cachePath = m_launcherIndex->cachePathFor(entryName);
        if (cachePath.isEmpty()) {
            qWarning() << "Couldn't locate old updater entry in launcher-index - aborting update";
            return false;
        }
    }
    // The path is appended to the ResFiles folder below, so it must not lead out of it.
    if (!isSafeRelativePath(cachePath)) {
        qWarning() << "Updater entry of the launcher-index leaves the cache - aborting update";
        return false;
    }
    QString checksum;
    for (const IndexEntry &entry : m_launcherIndex->entries()) {
        // The first entry with the name counts; if none has it, the checksum stays empty and the
        // update is refused below.
        if (entry.name() == entryName) {
            checksum = entry.checksum();
            break;
        }
    }

    const QString cache = Settings::instance()->sharedCacheFolder();
    const QString source = cache + QLatin1String("/ResFiles/") + cachePath;
    const QString target = cache + QLatin1Char('/') + updaterFileName;
    qDebug() << "Copying updater from" << source << "to" << target;
    // Only the updater that the index names may run, perhaps elevated.
    if (checksum.isEmpty() || fileMd5(source) != checksum) {
        qWarning() << "Updater in the shared cache doesn't match the launcher-index - aborting update";
        return false;
    }
    // QFile::copy does not overwrite, so an earlier copy has to go first. If it can't be removed,
    // the copy fails and the update stops.
    QFile::remove(target);
    if (!QFile::copy(source, target)) {
        qWarning() << "Couldn't update updater - aborting update";
        return false;
    }
    // The copy is hashed as well, because it is this file that gets started. One that differs is
    // deleted, not left under the updater's name.
    if (fileMd5(target) != checksum) {
        QFile::remove(target);
        qWarning() << "Copied updater doesn't match the launcher-index - aborting update";
        return false;
    }
    qDebug() << "Running updater from" << target;
    const QString program = QDir::toNativeSeparators(QDir::cleanPath(target));

    const QString appFolder = QCoreApplication::applicationDirPath();
    // The order is the ResFiles folder, the saved index file, the launcher's folder, then the
    // launcher's own arguments.
    QString parameters = quoted(cache + QLatin1String("/ResFiles")) + QLatin1Char(' ')
            + quoted(QStringLiteral("%1/orvanlauncher_%2.txt").arg(cache, m_version)) + QLatin1Char(' ')
            + quoted(appFolder);
    // The list begins with the program itself, which is dropped if it contains orvanlauncher.exe;
    // started under another name, it is forwarded with the rest.
    QStringList forwarded = launcherArguments();
    if (!forwarded.isEmpty() && forwarded.first().contains(QLatin1String("orvanlauncher.exe")))
        forwarded.removeFirst();
    // Each forwarded argument stays one argument, blanks and quotes included.
    if (!forwarded.isEmpty())
        parameters += QLatin1Char(' ') + Platform::buildWindowsCommandLine(QString(), forwarded).trimmed();

    // A cut text would start the updater with other paths than these.
    if (program.size() > maxPathLength || cache.size() > maxPathLength || parameters.size() > maxParametersLength) {
        qWarning() << "Updater command line is too long - aborting update";
        return false;
    }

    // Tested afresh, as the prompt may have stood open for a long time.
    const bool writeable = isFolderWriteable(appFolder);
    qDebug() << (writeable ? "Updater does not need elevated access" : "Updater must run with elevated access");
    Platform::ensureExecutable(program);
    // Split again because both ways of starting take a list; the joined text serves the length
    // check above.
    const QStringList arguments = Platform::splitWindowsCommandLine(parameters);
    quint32 error = Platform::ErrorSuccess;
    if (writeable) {
        // startDetached reports only success or failure, so a failure gets a fixed code for the
        // log line below.
        if (!QProcess::startDetached(program, arguments, cache))
            error = Platform::ErrorFileNotFound;
    } else {
        // The elevated start inherits the working folder.
        const QString previous = QDir::currentPath();
        QDir::setCurrent(cache);
        error = Platform::startElevated(program, arguments);
        // The working folder belongs to the whole process, so it is put back whether or not the
        // start succeeded.
        QDir::setCurrent(previous);
    }
    if (error != Platform::ErrorSuccess) {
        qWarning().noquote() << "Failed running updater.exe - " + QString::number(error);
        return false;
    }
    // This only asks the event loop to end with code 1; control returns here, so the caller still
    // logs the result and accepts the dialog.
    QCoreApplication::exit(1);
    return true;
}
