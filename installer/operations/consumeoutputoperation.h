#ifndef KORVEX_CONSUMEOUTPUTOPERATION_H
#define KORVEX_CONSUMEOUTPUTOPERATION_H

#include "operations/updateoperation.h"

#include <QCoreApplication>

namespace Korvex {

// Runs a program in this process (never elevated) and stores what it prints
// on standard output as an installer value, so that scripts can ask the
// system through an outside tool. Cannot be undone.
class ConsumeOutputOperation : public Lumet::UpdateOperation
{
    Q_DECLARE_TR_FUNCTIONS(Korvex::ConsumeOutputOperation)

public:
    explicit ConsumeOutputOperation(Lumet::OperationHost *core = nullptr);

    void backup() override;
    bool performOperation() override;
    bool undoOperation() override;
    bool testOperation() override;

    // How long one run of the program may take before it is killed and
    // counted as a run without output; 10 seconds unless changed.
    static int runTimeout();
    static void setRunTimeout(int milliseconds);
};

} // namespace Korvex

#endif // KORVEX_CONSUMEOUTPUTOPERATION_H
