// Compiled into every program that links the telemetry layer (see
// CMakeLists.txt): the settings' journey events then reach the sender.
#include "core/journeyevents.h"
#include "telemetry/eventlogger.h"

namespace {

// The settings' journey events go to the one sender, made on first use.
class SenderJourneyEvents final : public JourneyEvents
{
public:
    void launcherInstalled(qint64 firstRunSeconds) override
    {
        EventLogger::instance()->launcherInstalled(firstRunSeconds);
    }
    void launcherStarted(const QDateTime &processStartTime, bool startedByUpdater) override
    {
        EventLogger::instance()->launcherStarted(processStartTime, startedByUpdater);
    }
    void clientInitiallyLaunched(const QString &targetServer, qint64 seconds) override
    {
        EventLogger::instance()->clientInitiallyLaunched(targetServer, seconds);
    }
};

void registerJourneyEvents()
{
    static SenderJourneyEvents events;
    JourneyEvents::setHandler(&events);
}

} // namespace

Q_CONSTRUCTOR_FUNCTION(registerJourneyEvents)
