#ifndef KORVEX_ENVIRONMENTVARIABLEOPERATION_H
#define KORVEX_ENVIRONMENTVARIABLEOPERATION_H

#include "operations/updateoperation.h"

#include <QCoreApplication>

namespace Korvex {

// Sets an environment variable: persistently in the user's or the machine's
// registry environment, or only for the programs the installer starts
// (EnvironmentOverlay). Undo restores the earlier value when the variable
// still holds the one written.
class EnvironmentVariableOperation : public Lumet::UpdateOperation
{
    Q_DECLARE_TR_FUNCTIONS(Korvex::EnvironmentVariableOperation)

public:
    explicit EnvironmentVariableOperation(Lumet::OperationHost *core = nullptr);

    void backup() override;
    bool performOperation() override;
    bool undoOperation() override;
    bool testOperation() override;
};

// Writes one string value under a registry key; returns 0, or 128 with the
// error text set. The earlier value (as text, empty when absent) goes to
// oldValue. An existing expandable string stays expandable.
int writeRegistryValue(const QString &regPath, const QString &name, const QString &value,
    QString *errorString, QString *oldValue);

// Puts oldValue back when the key still holds writtenValue (also with '\\'
// for '/'); 128 without a new error text when it holds something else.
int restoreRegistryValue(const QString &regPath, const QString &name,
    const QString &writtenValue, const QString &oldValue, QString *errorString);

// When the value exists as an expandable string, writes value keeping that
// kind and returns true (handled); *failed tells whether the write failed.
// Returns false, touching nothing, for any other value.
bool writeExpandStringValue(const QString &regPath, const QString &name, const QString &value,
    QString *errorString, bool *failed);

} // namespace Korvex

#endif // KORVEX_ENVIRONMENTVARIABLEOPERATION_H
