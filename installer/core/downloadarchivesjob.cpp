/*
 * Fetches a list of archives one at a time, as a chain of slots rather than a loop. Each round
 * works on the front of m_archivesToDownload: the digest where the archive is to be checked, then
 * the archive itself, then comparison and registration, after which the entry is taken off and the
 * next round begins. Both downloads go through m_downloader in turn. The chain ends in
 * finishedOrCanceled(), or earlier when a step fails.
 */
#include "core/downloadarchivesjob.h"

#include "core/packagemanagercore.h"
#include "core/packagepathnames.h"
#include "binarycontent/fileengine.h"
#include "components/component.h"
#include "metadata/downloaders.h"
#include "metadata/filedownloader.h"
#include "metadata/filedownloaderfactory.h"
#include "foundation/messageboxhandler.h"
#include "http/httpaccessmanager.h"

#include <QDir>
#include <QFile>
#include <QNetworkAccessManager>
#include <QTimerEvent>
#include <QUrl>

namespace Korvex {

namespace {

const QLatin1String kInstallerPrefix("installer://");

// The component's name and the archive's file name in
// "installer://<component>/<archive>".
QPair<QString, QString> splitArchivePath(QString path)
{
    if (path.startsWith(kInstallerPrefix))
        path = path.mid(kInstallerPrefix.size());
    const int slash = path.lastIndexOf(QLatin1Char('/'));
    const QString directory = slash < 0 ? QString() : path.left(slash);
    return qMakePair(directory.mid(directory.lastIndexOf(QLatin1Char('/')) + 1), path.mid(slash + 1));
}

} // namespace

DownloadArchivesJob::DownloadArchivesJob(PackageManagerCore *core)
    : Job(nullptr)
    , m_core(core)
{
    setCapabilities(Cancelable);
}

DownloadArchivesJob::~DownloadArchivesJob()
{
    if (m_downloader)
        m_downloader->deleteLater();
}

void DownloadArchivesJob::setArchivesToDownload(const QList<QPair<QString, QString>> &archives)
{
    m_archivesToDownload = archives;
    // Kept apart from the list, which shrinks with each registered archive, since progress is a
    // share of the full count.
    m_archiveCount = archives.count();
}

void DownloadArchivesJob::doStart()
{
    m_downloadedCount = 0;
    m_networkManager.reset(new HttpAccessManager);
    m_components = m_core->components(PackageManagerCore::AllNoReplacements);
    fetchNextArchiveHash();
}

Component *DownloadArchivesJob::currentComponent() const
{
    if (m_archivesToDownload.isEmpty())
        return nullptr;
    const QString name = splitArchivePath(m_archivesToDownload.first().first).first;
    return PackageManagerCore::componentByName(PackageManagerCore::nameForLookup(name), m_components);
}

bool DownloadArchivesJob::finishedOrCanceled()
{
    // The flag comes first, so that a canceled run with nothing left does not end with NoError.
    if (m_canceled) {
        finishWithError(tr("Canceled"));
        return true;
    }
    if (m_archivesToDownload.isEmpty()) {
        emitFinishedWithCode(NoError, QString());
        return true;
    }
    return false;
}

bool DownloadArchivesJob::currentArchiveChecked() const
{
    // After the last archive no component is left to ask. Either answer then ends the job, since
    // both ways on lead to finishedOrCanceled().
    if (m_archivesToDownload.isEmpty())
        return m_core->testChecksum();
    return m_core->testChecksum(currentComponent());
}

void DownloadArchivesJob::fetchNextArchiveHash()
{
    if (!currentArchiveChecked()) {
        QMetaObject::invokeMethod(this, "fetchNextArchive", Qt::QueuedConnection);
        return;
    }
    if (finishedOrCanceled())
        return;
    replaceDownloader(setupDownloader(QLatin1String(".sha1"), QString()));
    if (!m_downloader)
        return; // the job has failed
    connect(m_downloader, &Lumet::FileDownloader::downloadCompleted, this,
            &DownloadArchivesJob::finishedHashDownload, Qt::QueuedConnection);
    m_downloader->download();
}

void DownloadArchivesJob::finishedHashDownload()
{
    QFile file(m_downloader->downloadedFileName());
    if (!file.open(QIODevice::ReadOnly)) {
        finishWithError(tr("Downloading hash signature failed."));
        return;
    }
    // Later compared byte for byte with the output of toHex(), so the file must hold the lowercase
    // digits alone; even a trailing line break counts as a mismatch.
    m_currentHash = file.readAll();
    file.close();
    fetchNextArchive();
}

void DownloadArchivesJob::fetchNextArchive()
{
    if (finishedOrCanceled())
        return;
    replaceDownloader(setupDownloader(QString(), m_core->value(QLatin1String("UrlQueryString"))));
    if (!m_downloader)
        return;
    emit progressChanged(double(m_downloadedCount) / m_archiveCount);
    connect(m_downloader, qOverload<double>(&Lumet::FileDownloader::downloadProgress), this,
            &DownloadArchivesJob::emitDownloadProgress);
    connect(m_downloader, &Lumet::FileDownloader::downloadCompleted, this,
            &DownloadArchivesJob::registerFile, Qt::QueuedConnection);
    m_downloader->download();
}

void DownloadArchivesJob::replaceDownloader(Lumet::FileDownloader *downloader)
{
    // Deleted from the event loop, so that code still running in the old downloader can return
    // first. After a failed setup null is stored, which the callers test.
    if (m_downloader)
        m_downloader->deleteLater();
    m_downloader = downloader;
}

// Builds the downloader for the front archive, or with a suffix for the file beside it, but does
// not start it: the caller connects the completion first. Needs a non-empty list. On null the job
// has already ended with DownloadError.
Lumet::FileDownloader *DownloadArchivesJob::setupDownloader(const QString &suffix,
                                                             const QString &query)
{
    const QPair<QString, QString> archive = m_archivesToDownload.first();
    const QPair<QString, QString> parts = splitArchivePath(archive.first);
    const QString &name = parts.first;
    const QString &archiveName = parts.second;

    // Both names become part of a local path below, so they are checked before any folder is made.
    if (name.isEmpty() || archiveName.isEmpty() || !isSafePackagePathPart(name)
            || !isSafePackagePathPart(archiveName)) {
        emitFinishedWithCode(DownloadError, tr("Invalid archive path \"%1\": component and archive "
            "names must not contain \"/\", \"\\\", \"..\", \":\" or control characters.")
            .arg(archive.first));
        return nullptr;
    }

    // A component without its archive, or an archive nobody can fetch, would
    // leave the installation incomplete: the job fails instead of skipping.
    Component *component = currentComponent();
    if (!component) {
        const QString text = tr("Cannot find component for %1.").arg(name);
        emit outputTextChanged(text);
        emitFinishedWithCode(DownloadError, text);
        return nullptr;
    }

    QString urlText = archive.second + suffix;
    if (!query.isEmpty())
        urlText += QLatin1Char('?') + query;
    const QUrl url(urlText);
    Lumet::FileDownloader *downloader = Lumet::FileDownloaderFactory::instance().create(url.scheme(), this);
    if (!downloader) {
        const QString text = tr("Scheme %1 not supported (URL: %2).")
            .arg(url.scheme(), url.toDisplayString(QUrl::RemoveUserInfo));
        emit outputTextChanged(text);
        emitFinishedWithCode(DownloadError, text);
        return nullptr;
    }

    if (auto *http = qobject_cast<Lumet::HttpDownloader *>(downloader)) {
        http->setNetworkManager(m_networkManager);
        // No archive of a component is larger than all of them together:
        // a server that sends more is not sending the archive.
        const qint64 expected = component->value(QLatin1String("CompressedSize")).toLongLong();
        // A missing or non-numeric size converts to 0 and sets no limit. The digest file has a
        // suffix and is not measured against it.
        if (suffix.isEmpty() && expected > 0)
            http->setMaximumSize(expected);
    }
    downloader->setUrl(url);
    // The file must outlive its downloader, which is replaced before the extraction reads the
    // file.
    downloader->setAutoRemoveDownloadedFile(false);
    QAuthenticator auth;
    auth.setUser(component->value(QLatin1String("username")));
    auth.setPassword(component->value(QLatin1String("password")));
    downloader->setAuthenticator(auth);

    connect(downloader, &Lumet::FileDownloader::downloadCanceled, this,
            &DownloadArchivesJob::downloadCanceled);
    connect(downloader, &Lumet::FileDownloader::downloadAborted, this,
            &DownloadArchivesJob::downloadFailed, Qt::QueuedConnection);
    connect(downloader, &Lumet::FileDownloader::downloadStatus, this,
            &DownloadArchivesJob::downloadStatusChanged);

    const QString folder = component->localTempPath() + QLatin1Char('/') + name;
    QDir().mkpath(folder);
    downloader->setDownloadedFileName(folder + QLatin1Char('/') + archiveName + suffix);

    emit outputTextChanged(tr("Downloading archive \"%1\" for component %2.")
                               .arg(archiveName + suffix, component->displayName()));
    return downloader;
}

void DownloadArchivesJob::registerFile()
{
    // The completion is queued, so it can still arrive after doCancel().
    if (m_canceled)
        return;

    // The order matters: for an unchecked archive m_currentHash may still hold an earlier
    // archive's digest.
    if (currentArchiveChecked() && m_currentHash != m_downloader->sha1Sum().toHex()) {
        const QMessageBox::StandardButton answer = MessageBoxHandler::critical(
            MessageBoxHandler::bestParentWidget(), QLatin1String("DownloadError"),
            tr("Download Error"),
            tr("Hash verification while downloading failed. This is a temporary error, please retry."),
            QMessageBox::Retry | QMessageBox::Cancel, QMessageBox::Cancel);
        // The archive has not been taken off the list yet, so a retry fetches its digest anew and
        // then the archive.
        if (answer == QMessageBox::Cancel)
            finishWithError(tr("Cannot verify Hash"));
        else
            fetchNextArchiveHash();
        return;
    }

    ++m_downloadedCount;
    // A tick still pending would add the finished file's progress to a count that already includes
    // it: with two of four done before, (3 + 1.0) / 4 instead of 3 / 4.
    if (m_progressTimerId) {
        killTimer(m_progressTimerId);
        m_progressTimerId = 0;
        emit progressChanged(double(m_downloadedCount) / m_archiveCount);
    }
    const QPair<QString, QString> archive = m_archivesToDownload.takeFirst();
    BinaryFormatEngineHandler::instance()->registerFile(archive.first,
                                                        m_downloader->downloadedFileName());
    fetchNextArchiveHash();
}

void DownloadArchivesJob::downloadFailed(const QString &error)
{
    if (m_canceled)
        return;
    const QString source = m_archivesToDownload.isEmpty() ? QString()
        : QUrl(m_archivesToDownload.first().second).toDisplayString(QUrl::RemoveUserInfo);
    const QMessageBox::StandardButton answer = MessageBoxHandler::critical(
        MessageBoxHandler::bestParentWidget(), QLatin1String("archiveDownloadError"),
        tr("Download Error"), tr("Cannot download archive %1: %2").arg(source, error),
        QMessageBox::Retry | QMessageBox::Cancel, QMessageBox::NoButton);
    // Retry goes through the event loop and starts with the digest again; any other answer ends
    // the job as canceled.
    if (answer == QMessageBox::Retry)
        QMetaObject::invokeMethod(this, "fetchNextArchiveHash", Qt::QueuedConnection);
    else
        downloadCanceled();
}

void DownloadArchivesJob::downloadCanceled()
{
    emitFinishedWithCode(Canceled, m_downloader ? m_downloader->errorString() : QString());
}

void DownloadArchivesJob::finishWithError(const QString &error)
{
    // sender() is a downloader only when one of its signals led here. Otherwise the current one
    // supplies the URL, which stays empty when there is none.
    const auto *downloader = qobject_cast<const Lumet::FileDownloader *>(sender());
    if (!downloader)
        downloader = m_downloader;
    const QString url = downloader ? downloader->url().toDisplayString(QUrl::RemoveUserInfo)
                                   : QString();
    emitFinishedWithCode(DownloadError, tr("Cannot fetch archives: %1\nError while loading %2")
                                            .arg(error, url));
}

void DownloadArchivesJob::doCancel()
{
    // Set before the cancellation, so that slots it triggers already see the flag. Between two
    // downloads the flag alone ends the job at the next finishedOrCanceled().
    m_canceled = true;
    if (m_downloader)
        m_downloader->cancelDownload();
}

void DownloadArchivesJob::emitDownloadProgress(double progress)
{
    m_lastFileProgress = progress;
    // The first report starts the timer and later ones before it fires only replace the value, so
    // that a fast download does not flood the receivers.
    if (!m_progressTimerId)
        m_progressTimerId = startTimer(5);
}

void DownloadArchivesJob::timerEvent(QTimerEvent *event)
{
    if (event->timerId() != m_progressTimerId)
        return;
    // Used as a single shot; the next report starts it again. With one of four archives done and
    // the second half way, (1 + 0.5) / 4 gives 0.375.
    killTimer(m_progressTimerId);
    m_progressTimerId = 0;
    emit progressChanged((m_downloadedCount + m_lastFileProgress) / m_archiveCount);
}

} // namespace Korvex
