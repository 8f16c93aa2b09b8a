#ifndef KORVEX_REPLACEOPERATION_H
#define KORVEX_REPLACEOPERATION_H

#include "operations/updateoperation.h"

#include <QCoreApplication>

namespace Korvex {

// Replaces every occurrence of a text in a file (typically to write the
// installation path into a configuration file). Line endings pass through
// unchanged. Cannot be undone: the file goes with its component.
class ReplaceOperation : public Lumet::UpdateOperation
{
    Q_DECLARE_TR_FUNCTIONS(Korvex::ReplaceOperation)

public:
    explicit ReplaceOperation(Lumet::OperationHost *core = nullptr);

    void backup() override;
    bool performOperation() override;
    bool undoOperation() override;
    bool testOperation() override;
};

} // namespace Korvex

#endif // KORVEX_REPLACEOPERATION_H
