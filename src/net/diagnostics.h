#ifndef LAUNCHER_DIAGNOSTICS_H
#define LAUNCHER_DIAGNOSTICS_H

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>

// What the launcher does when writing to the shared cache fails, when the
// cache folder's rights need repairing and when a TLS certificate is not
// accepted; and which hosts the connection check tests. GUI thread only:
// every function may show a modal box (through LauncherMessageBox).
class Diagnostics : public QObject
{
    Q_OBJECT
public:
    // The volume that holds a folder, as far as the diagnosis needs it.
    struct VolumeSpace
    {
        QString displayName;
        qint64 bytesAvailable = -1; // negative when unknown
    };
    using VolumeProbe = std::function<VolumeSpace(const QString &folder)>;

    // Tells the user about the failed write (and low disk space) and offers
    // the permission repair; true when the caller should try again.
    static bool diagnoseDiskWriteProblems();
    // Runs the repair program elevated on the shared cache folder and waits
    // for it; true when it was started and has ended.
    static bool fixPermissionsOfCacheFolder();
    static QStringList hostsToCheck();
    // Reports the error (telemetry, and a box for the launcher's own hosts);
    // always false: no certificate error is ever ignored.
    static bool handleCertificateError(int errorCode, const QString &errorText, const QString &url);

    // Replaces the free-space look-up (tests give fixed figures); an empty
    // function restores the system's.
    static void setVolumeProbe(VolumeProbe probe);
};

#endif // LAUNCHER_DIAGNOSTICS_H
