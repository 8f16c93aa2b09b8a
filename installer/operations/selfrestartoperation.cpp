/*
 * Sets the flag that asks for a restart on quitting, and undo writes back the value saved earlier.
 * backup() has to run before performOperation(), which overwrites the flag without saving it.
 * performOperation() makes its checks first, so a refused call leaves the flag as it was.
 */
#include "operations/selfrestartoperation.h"

#include "foundation/restartrequest.h"

namespace Korvex {

SelfRestartOperation::SelfRestartOperation(Lumet::OperationHost *core)
    : UpdateOperation(core)
{
    setName(QLatin1String("SelfRestart"));
}

void SelfRestartOperation::backup()
{
    setValue(QLatin1String("PreviousSelfRestart"), RestartRequest::restartOnQuit());
}

bool SelfRestartOperation::performOperation()
{
    Lumet::OperationHost *const core = packageManager();
    if (!core) {
        setError(UserDefinedError, tr("Installer object needed in operation %1 is empty.").arg(name()));
        return false;
    }
    if (!core->isMaintainer()) {
        setError(UserDefinedError, tr("Self Restart: Only valid within updater or packagemanager mode."));
        return false;
    }
    if (!arguments().isEmpty()) {
        setError(InvalidArguments, tr("Self Restart: Invalid arguments"));
        return false;
    }
    RestartRequest::setRestartOnQuit(true);
    // The flag is read back, so the result tells whether the request was really stored.
    return RestartRequest::restartOnQuit();
}

bool SelfRestartOperation::undoOperation()
{
    RestartRequest::setRestartOnQuit(value(QLatin1String("PreviousSelfRestart")).toBool());
    return true;
}

bool SelfRestartOperation::testOperation()
{
    return true;
}

} // namespace Korvex
