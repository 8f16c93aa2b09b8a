#include "foundation/restartrequest.h"

#include <QMutex>
#include <QMutexLocker>

namespace Korvex {
namespace RestartRequest {

namespace {

// Installation steps run on worker threads; the restarter reads the flag on
// the main thread at exit.
QMutex s_mutex;
bool s_attached = false;
bool s_restart = false;

} // namespace

void attachRestarter()
{
    QMutexLocker locker(&s_mutex);
    s_attached = true;
    s_restart = false;
}

void detachRestarter()
{
    QMutexLocker locker(&s_mutex);
    s_attached = false;
    s_restart = false;
}

bool hasRestarter()
{
    QMutexLocker locker(&s_mutex);
    return s_attached;
}

bool restartOnQuit()
{
    QMutexLocker locker(&s_mutex);
    return s_attached && s_restart;
}

void setRestartOnQuit(bool restart)
{
    QMutexLocker locker(&s_mutex);
    if (s_attached)
        s_restart = restart;
}

} // namespace RestartRequest
} // namespace Korvex
