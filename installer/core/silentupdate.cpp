// Downloading the archives of a run, and the update that runs without a
// window (a maintenance tool started with "silentUpdate").

#include "core/packagemanagercore.h"

#include "components/component.h"
#include "core/downloadarchivesjob.h"
#include "core/installercalculator.h"
#include "core/packagemanagercore_p.h"
#include "core/progresscoordinator.h"
#include "foundation/errors.h"
#include "foundation/messageboxhandler.h"
#include "foundation/runningprocesses.h"

#include <QDebug>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QMetaObject>

namespace Korvex {

int PackageManagerCore::downloadNeededArchives(double partProgressSize)
{
    QList<QPair<QString, QString>> archives;
    const QList<Component *> components = orderedComponentsToInstall();
    for (const Component *component : components) {
        const QStringList names = component->downloadableArchives();
        for (const QString &archive : names) {
            archives.append(qMakePair(
                QStringLiteral("installer://%1/%2").arg(component->name(), archive),
                QStringLiteral("%1/%2/%3").arg(component->repositoryUrl().toString(),
                                               component->name(), archive)));
        }
    }
    if (archives.isEmpty())
        return 0;

    ProgressCoordinator *coordinator = ProgressCoordinator::instance();
    coordinator->emitLabelAndDetailTextChanged(tr("\nDownloading packages..."));

    DownloadArchivesJob job(this);
    job.setAutoDelete(false);
    job.setArchivesToDownload(archives);
    connect(this, &PackageManagerCore::installationInterrupted, &job, &Job::cancel);
    connect(&job, &DownloadArchivesJob::outputTextChanged, coordinator,
            &ProgressCoordinator::emitLabelAndDetailTextChanged);
    connect(&job, &DownloadArchivesJob::downloadStatusChanged, coordinator,
            &ProgressCoordinator::downloadStatusChanged);
    coordinator->registerPartProgress(&job, SIGNAL(progressChanged(double)), partProgressSize);

    job.start();
    job.waitForFinished();

    if (job.error() == ::Canceled)
        interrupt();
    else if (job.error() != ::NoError)
        throw Error(job.errorString());

    if (d->statusCanceledOrFailed())
        throw Error(tr("Installation canceled by user."));

    coordinator->emitDownloadStatus(tr("All downloads finished."));
    return archives.count();
}

QStringList PackageManagerCorePrivate::runningInstallerProcesses(const QStringList &excludeFiles) const
{
    QSet<QString> excluded;
    for (const QString &file : excludeFiles)
        excluded.insert(QDir::cleanPath(QFileInfo(file).absoluteFilePath()));

    QSet<QString> programs;
    QDirIterator it(QFileInfo(m_programFile).absolutePath(), QDir::Files | QDir::Executable
                    | QDir::Hidden | QDir::NoSymLinks, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString file = QDir::cleanPath(it.next());
        if (!excluded.contains(file))
            programs.insert(file);
    }

    QStringList running;
    const QList<Lumet::ProcessInfo> processes = listRunningProcesses();
    for (const Lumet::ProcessInfo &process : processes) {
        const QString image = QDir::cleanPath(process.name);
        if (programs.contains(image) && !running.contains(image))
            running.append(image);
    }
    return running;
}

void PackageManagerCore::updateComponentsSilently()
{
    // The running program is the maintenance tool itself; it cannot stand
    // in its own way.
    const QStringList exclude { d->maintenanceToolName(), d->m_programFile };
    const QStringList running = d->runningInstallerProcesses(exclude);
    // What stops the update is kept as the run's failure (and logged with
    // it), for the caller to tell an update that failed from one that
    // found nothing to do.
    if (!running.isEmpty()) {
        d->setStatus(Failure, tr("Unable to update components. Please stop these processes: %1 and try again.")
                                  .arg(running.join(QLatin1String(", "))));
        return;
    }

    MessageBoxHandler *boxes = MessageBoxHandler::instance();
    boxes->setAutomaticAction(MessageBoxHandler::Accept);
    // Accepting would retry a failing step for ever, or go on without an
    // operation that does not exist while reporting success.
    boxes->setAutomaticAnswer(QLatin1String("installationErrorWithRetry"), QMessageBox::Cancel);
    boxes->setAutomaticAnswer(QLatin1String("DownloadError"), QMessageBox::Cancel);
    boxes->setAutomaticAnswer(QLatin1String("archiveDownloadError"), QMessageBox::Cancel);
    boxes->setAutomaticAnswer(QLatin1String("OperationDoesNotExistError"), QMessageBox::Abort);

    // Builds the list of updates; what it finds is read from the components.
    QMetaObject::invokeMethod(this, "fetchRemotePackagesTree", Qt::DirectConnection);

    const QList<Component *> list = components(Root | Descendants);
    if (list.isEmpty()) {
        qDebug() << "No updates available.";
        return;
    }

    bool essential = false;
    for (const Component *component : list) {
        if (component->value(QStringLiteral("Essential"), QStringLiteral("false")).toLower()
            == QLatin1String("true")) {
            essential = true;
        }
    }
    // With essential updates the update list has already checked those and
    // unchecked and disabled the others.
    if (!essential) {
        for (Component *component : list)
            component->setCheckState(Qt::Checked);
    }

    QString summary;
    if (!calculateComponents(&summary)) {
        qDebug().noquote() << summary;
        QString reason = tr("Cannot resolve all dependencies.");
        const QString detail = d->installerCalculator()->errorText();
        if (!detail.isEmpty())
            reason += QLatin1Char(' ') + detail;
        d->setStatus(Failure, reason);
        return;
    }

    // An error box answered Cancel here for nobody (a missing or damaged
    // archive) ends the run as canceled: the update failed, for the
    // reason that box gave.
    const int boxesBefore = boxes->boxCount();
    if (!runPackageUpdater()) {
        if (status() == Canceled && boxes->boxCount() > boxesBefore)
            d->setStatus(Failure, boxes->lastText());
        return;
    }

    writeMaintenanceTool();
    if (essential)
        qDebug() << "Essential components updated successfully.";
    else
        qDebug() << "Components updated successfully.";
}

} // namespace Korvex
