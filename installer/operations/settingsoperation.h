#ifndef KORVEX_SETTINGSOPERATION_H
#define KORVEX_SETTINGSOPERATION_H

#include "operations/updateoperation.h"

#include <QCoreApplication>
#include <QString>

namespace Korvex {

// Sets, removes or extends one key of an INI settings file, given as
// "path=", "method=", "key=" and "value=" items. Undo takes a set or an
// added value back and removes the file (and the folder made for it) when
// nothing is left in it; removals are not undone.
class SettingsOperation : public Lumet::UpdateOperation
{
    Q_DECLARE_TR_FUNCTIONS(Korvex::SettingsOperation)

public:
    explicit SettingsOperation(Lumet::OperationHost *core = nullptr);

    void backup() override;
    bool performOperation() override;
    bool undoOperation() override;
    bool testOperation() override;

private:
    bool checkArguments();
};

} // namespace Korvex

#endif // KORVEX_SETTINGSOPERATION_H
