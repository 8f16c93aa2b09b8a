#ifndef KORVEX_GLOBALSETTINGSOPERATION_H
#define KORVEX_GLOBALSETTINGSOPERATION_H

#include "operations/updateoperation.h"

#include <QCoreApplication>

namespace Korvex {

class QSettingsWrapper;

// Writes one key of a settings store outside the installation (a registry
// key, as the installer's settings are native ones) and puts the earlier
// value back on undo, unless someone changed the key since.
class GlobalSettingsOperation : public Lumet::UpdateOperation
{
    Q_DECLARE_TR_FUNCTIONS(Korvex::GlobalSettingsOperation)

public:
    explicit GlobalSettingsOperation(Lumet::OperationHost *core = nullptr);

    void backup() override;
    bool performOperation() override;
    bool undoOperation() override;
    bool testOperation() override;

    // The store the arguments name, with the key and the value to write; null
    // (with the argument error set) for a wrong argument count. The caller
    // deletes the object.
    QSettingsWrapper *openSettings(QString *key, QString *value);
};

} // namespace Korvex

#endif // KORVEX_GLOBALSETTINGSOPERATION_H
