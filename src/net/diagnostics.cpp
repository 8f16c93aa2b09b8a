/*
 * Turns failures of disk writes and certificate checks into message boxes, a repair run and a
 * yes-or-no answer for the caller. The disk path measures free space through a replaceable probe,
 * asks the user, and may start the elevated repair before it tells the caller to try again. The
 * certificate path resolves the host, shows a box for trusted hosts only and then logs the event.
 * The probe is the one piece of state kept here, shared by the whole process.
 */
#include "net/diagnostics.h"

#include "core/formatting.h"
#include "core/launchermessagebox.h"
#include "core/settings.h"
#include "elevation/elevation.h"
#include "telemetry/eventlogger.h"
#include "telemetry/logging.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QHostInfo>
#include <QStorageInfo>
#include <QUrl>

namespace {

const qint64 lowDiskSpaceBytes = 1073741824; // 1 GiB

Diagnostics::VolumeSpace systemVolume(const QString &folder)
{
    const QStorageInfo storage(folder);
    // -1 keeps an unknown volume apart from a full one, which gives 0.
    return { storage.displayName(), storage.isValid() ? storage.bytesAvailable() : -1 };
}

Diagnostics::VolumeProbe &volumeProbe()
{
    // Handed out by reference, so setVolumeProbe can assign to the same object that the diagnosis
    // calls.
    static Diagnostics::VolumeProbe probe = systemVolume;
    return probe;
}

} // namespace

void Diagnostics::setVolumeProbe(VolumeProbe probe)
{
    // Calling an empty std::function throws, so the stored probe must never be empty.
    volumeProbe() = probe ? std::move(probe) : VolumeProbe(systemVolume);
}

bool Diagnostics::diagnoseDiskWriteProblems()
{
    const QString folder = Settings::instance()->sharedCacheFolder();
    const VolumeSpace volume = volumeProbe()(folder);

    QString text = tr("There was an error writing a file to disk (see log for details).\n\n"
                      "If there are Orvan clients running they might prevent updating files.\n\n"
                      "This could be also be caused by incorrect file permissions. Do you want me to try to fix "
                      "permissions for the shared cache folder? (%1)")
                           .arg(folder);
    // An unknown size (-1) also falls below the limit and is shown as 0. With 536870912 bytes
    // free, half the limit, the line is added; with exactly 1073741824 it is not.
    if (volume.bytesAvailable < lowDiskSpaceBytes) {
        qInfo() << "diagnoseDiskWriteProblems disk space is low";
        text += QStringLiteral("\n\n")
                + tr("Disk space is low on %1 - only %2 free")
                          .arg(volume.displayName, formatSize(qMax<qint64>(volume.bytesAvailable, 0)));
    }

    const QMessageBox::StandardButton answer =
            LauncherMessageBox::warning(nullptr, tr("Could not write file"), text,
                                        QMessageBox::Yes | QMessageBox::Retry | QMessageBox::Ignore);
    // The caller is told to try again whatever the repair returned.
    if (answer == QMessageBox::Yes) {
        qInfo() << "diagnoseDiskWriteProblems running fixPermissions";
        fixPermissionsOfCacheFolder();
        return true;
    }
    if (answer == QMessageBox::Retry) {
        qInfo() << "diagnoseDiskWriteProblems retrying";
        return true;
    }
    qInfo() << "diagnoseDiskWriteProblems ignoring";
    return false;
}

bool Diagnostics::fixPermissionsOfCacheFolder()
{
    QString folder = Settings::instance()->sharedCacheFolder();

    // Windows can redirect a program's writes under ProgramData to a per-user VirtualStore copy,
    // which then hides the real files from that user. The stale copy is removed before the real
    // folder's rights are repaired.
    if (folder.startsWith(QLatin1String("c:/programdata/"), Qt::CaseInsensitive)) {
        // Without the per-user folder the path would point at the root of
        // the drive: nothing to clean up then.
        const QString localAppData = qEnvironmentVariable("LOCALAPPDATA");
        if (!localAppData.isEmpty()) {
            QDir dir(localAppData + QStringLiteral("/VirtualStore/ProgramData/Telvar"));
            if (dir.exists()) {
                qWarning() << "Deleting ProgramData/Telvar from VirtualStore";
                dir.removeRecursively();
            }
        }
    }

    // On a Windows command line, a backslash right before a closing quote escapes that quote.
    // "D:\Cache\" therefore becomes "D:\Cache".
    if (folder.endsWith(QLatin1Char('\\')))
        folder.chop(1);

    // The full path, built from the launcher's own folder, keeps the program from being searched
    // for elsewhere.
    const QString program =
            QDir::toNativeSeparators(QCoreApplication::applicationDirPath() + QStringLiteral("/fixpermissions.exe"));
    qDebug() << "Running" << program << "as administrator";

    // A program about to be started gets its executable bit first.
    QFile::setPermissions(program, QFile::permissions(program) | QFileDevice::ExeOwner | QFileDevice::ExeUser);
    // The folder travels as one argument of its own, never as part of a
    // command line, so no character of it can change what runs.
    return Platform::startElevatedAndWait(program, QStringList{ folder }) == Platform::ErrorSuccess;
}

QStringList Diagnostics::hostsToCheck()
{
    QStringList hosts{ QUrl(Settings::launcherApiUrl(QString())).host() };
    hosts.removeDuplicates();
    return hosts;
}

bool Diagnostics::handleCertificateError(int errorCode, const QString &errorText, const QString &url)
{
    const QUrl parsed(url);
    // This look-up blocks until the name is resolved or fails. A failure leaves the address list
    // empty, and a null address is logged.
    const QHostInfo info = QHostInfo::fromName(parsed.host());
    const QHostAddress address = info.addresses().isEmpty() ? QHostAddress() : info.addresses().first();

    bool prompted = false;
    if (Settings::isTrustedHost(parsed)) {
        // Both texts go into one arg call, so a "%2" inside the error text is not taken for a
        // placeholder.
        LauncherMessageBox::warning(nullptr, tr("Certificate error"),
                                    tr("A certificate error has occurred:\n\n%1\n\n%2\n").arg(errorText, url),
                                    QMessageBox::Cancel);
        prompted = true;
    }
    // Logged after the box has closed, so prompted tells whether the user was shown the error.
    EventLogger::instance()->certificateErrorOccurred(url, address, errorCode, prompted, false);
    return false;
}
