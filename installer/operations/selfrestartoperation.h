#ifndef KORVEX_SELFRESTARTOPERATION_H
#define KORVEX_SELFRESTARTOPERATION_H

#include "operations/updateoperation.h"

#include <QCoreApplication>

namespace Korvex {

// Asks the maintenance tool to start itself again when it quits (the
// program's self-restarter does the restart). Undo puts the flag back as the
// backup step found it.
class SelfRestartOperation : public Lumet::UpdateOperation
{
    Q_DECLARE_TR_FUNCTIONS(Korvex::SelfRestartOperation)

public:
    explicit SelfRestartOperation(Lumet::OperationHost *core = nullptr);

    void backup() override;
    bool performOperation() override;
    bool undoOperation() override;
    bool testOperation() override;
};

} // namespace Korvex

#endif // KORVEX_SELFRESTARTOPERATION_H
