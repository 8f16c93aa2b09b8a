#ifndef KORVEX_SIMPLEMOVEFILEOPERATION_H
#define KORVEX_SIMPLEMOVEFILEOPERATION_H

#include "operations/updateoperation.h"

#include <QObject>

namespace Korvex {

// Renames one file, replacing an existing target; undo renames it back.
class SimpleMoveFileOperation : public QObject, public Lumet::UpdateOperation
{
    Q_OBJECT
    Q_INTERFACES(Lumet::UpdateOperation)

public:
    explicit SimpleMoveFileOperation(Lumet::OperationHost *core = nullptr);

    void backup() override;
    bool performOperation() override;
    bool undoOperation() override;
    bool testOperation() override;

Q_SIGNALS:
    void outputTextChanged(const QString &progress);
};

} // namespace Korvex

#endif // KORVEX_SIMPLEMOVEFILEOPERATION_H
