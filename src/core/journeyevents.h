#ifndef LAUNCHER_JOURNEYEVENTS_H
#define LAUNCHER_JOURNEYEVENTS_H

#include <QDateTime>
#include <QString>
#include <QtGlobal>

// The journey events that the settings raise (the first run, the start, a
// server's first client launch). The telemetry sender lies above the
// settings; it makes itself their handler as soon as it is linked into a
// program.
class JourneyEvents
{
public:
    virtual ~JourneyEvents();

    // The handler, or null in a program without the telemetry sender.
    static JourneyEvents *handler();
    static void setHandler(JourneyEvents *handler);

    virtual void launcherInstalled(qint64 firstRunSeconds) = 0;
    virtual void launcherStarted(const QDateTime &processStartTime, bool startedByUpdater) = 0;
    virtual void clientInitiallyLaunched(const QString &targetServer, qint64 seconds) = 0;
};

#endif // LAUNCHER_JOURNEYEVENTS_H
