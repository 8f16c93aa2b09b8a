#ifndef KORVEX_LICENSEOPERATION_H
#define KORVEX_LICENSEOPERATION_H

#include "operations/updateoperation.h"

#include <QCoreApplication>
#include <QString>

namespace Korvex {

// Writes a component's licence texts (value "licenses": file name to text)
// into "Licenses" below the target directory; undo deletes them. Perform
// stores the folder as the only argument, so undo finds it after storage.
class LicenseOperation : public Lumet::UpdateOperation
{
    Q_DECLARE_TR_FUNCTIONS(Korvex::LicenseOperation)

public:
    explicit LicenseOperation(Lumet::OperationHost *core = nullptr);

    void backup() override;
    bool performOperation() override;
    bool undoOperation() override;
    bool testOperation() override;
};

} // namespace Korvex

#endif // KORVEX_LICENSEOPERATION_H
