/*
 * Performing and undoing both just emit a progress of 1.0 and succeed, so there is no state to
 * back up and no way to fail.
 */
#include "operations/minimumprogressoperation.h"

namespace Korvex {

MinimumProgressOperation::MinimumProgressOperation(Lumet::OperationHost *core)
    : UpdateOperation(core)
{
    setName(QLatin1String("MinimumProgress"));
}

void MinimumProgressOperation::backup()
{
}

bool MinimumProgressOperation::performOperation()
{
    emit progressChanged(1.0);
    return true;
}

bool MinimumProgressOperation::undoOperation()
{
    emit progressChanged(1.0);
    return true;
}

bool MinimumProgressOperation::testOperation()
{
    return true;
}

} // namespace Korvex
