/*
 * Perform succeeds without doing anything; the work is in undo, which splits the argument into
 * names, keeps those the host reports as running and fails with a message if one is left.
 */
#include "operations/fakestopprocessforupdateoperation.h"


namespace Korvex {

FakeStopProcessForUpdateOperation::FakeStopProcessForUpdateOperation(Lumet::OperationHost *core)
    : UpdateOperation(core)
{
    setName(QLatin1String("FakeStopProcessForUpdate"));
}

void FakeStopProcessForUpdateOperation::backup()
{
}

bool FakeStopProcessForUpdateOperation::performOperation()
{
    return true;
}

bool FakeStopProcessForUpdateOperation::undoOperation()
{
    // Drops the error of an earlier refused undo before trying again.
    setError(NoError);
    if (!checkArgumentCount(1))
        return false;

    Lumet::OperationHost *const core = packageManager();
    if (!core) {
        setError(UserDefinedError, tr("Cannot get package manager core."));
        return false;
    }

    QStringList processes = arguments().at(0).split(QLatin1Char(','), Qt::SkipEmptyParts);
    // Backwards, since removeAt(i) shifts only the entries after i, which are already checked.
    for (int i = processes.count() - 1; i >= 0; --i) {
        if (!core->isProcessRunning(processes.at(i)))
            processes.removeAt(i);
    }

    if (processes.isEmpty())
        return true;

    if (processes.count() == 1) {
        setError(UserDefinedError,
            tr("This process should be stopped before continuing: %1").arg(processes.first()));
        return false;
    }

    // The separator also precedes the first name, so two names give two bulleted lines below the
    // sentence.
    const QString separator = QLatin1String("\n   ") + QChar(0x2022) + QLatin1Char(' ');
    setError(UserDefinedError, tr("These processes should be stopped before continuing: %1")
        .arg(separator + processes.join(separator)));
    return false;
}

bool FakeStopProcessForUpdateOperation::testOperation()
{
    return true;
}

} // namespace Korvex
