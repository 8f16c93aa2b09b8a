#ifndef KORVEX_LINEREPLACEOPERATION_H
#define KORVEX_LINEREPLACEOPERATION_H

#include "operations/updateoperation.h"

#include <QCoreApplication>

namespace Korvex {

// Replaces every line of a file that, without its surrounding white space,
// begins with a text by a whole new line. Lines are written back with this
// platform's text line endings, the last one included. Cannot be undone.
class LineReplaceOperation : public Lumet::UpdateOperation
{
    Q_DECLARE_TR_FUNCTIONS(Korvex::LineReplaceOperation)

public:
    explicit LineReplaceOperation(Lumet::OperationHost *core = nullptr);

    void backup() override;
    bool performOperation() override;
    bool undoOperation() override;
    bool testOperation() override;
};

} // namespace Korvex

#endif // KORVEX_LINEREPLACEOPERATION_H
