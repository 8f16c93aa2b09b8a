#include "src/windowutils.h"

#include "src/constants.h"
#include "src/instancemessages.h"

#include <QCoreApplication>

namespace {

// How long a launcher window may take to answer whether it is one.
constexpr int areYouMeTimeoutMs = 200;

} // namespace

bool restoreRunningLauncher()
{
    // The running launcher's main window listens for the message; anything
    // else that answers with another result is not a launcher.
    qint64 answer = 0;
    if (!sendInstanceMessage(Launcher::areYouMeMessageName, QCoreApplication::applicationPid(), 0,
                             areYouMeTimeoutMs, &answer)
            || answer != qint64(Launcher::areYouMeMessage)) {
        return false;
    }
    // Like a sent window message: waits until the other instance handled it.
    qint64 ignored = 0;
    sendInstanceMessage(Launcher::restoreMainWindowMessageName, 0, 0, -1, &ignored);
    return true;
}
