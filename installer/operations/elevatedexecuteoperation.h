#ifndef KORVEX_ELEVATEDEXECUTEOPERATION_H
#define KORVEX_ELEVATEDEXECUTEOPERATION_H

#include "operations/updateoperation.h"

#include <QObject>

namespace Korvex {

// Runs a program named in the arguments, waits for it, forwards its output
// and checks its exit code against the accepted ones ("{0,3010}" in front).
// Undo runs the command written behind "UNDOEXECUTE"; a trailing "&" starts
// the program detached. Keyword arguments: "workingdirectory=",
// "errormessage=" and a last argument ending in "showStandardError".
class ElevatedExecuteOperation : public QObject, public Lumet::UpdateOperation
{
    Q_OBJECT
    Q_INTERFACES(Lumet::UpdateOperation)

public:
    explicit ElevatedExecuteOperation(Lumet::OperationHost *core = nullptr);
    ~ElevatedExecuteOperation() override;

    void backup() override;
    bool performOperation() override;
    bool undoOperation() override;
    bool testOperation() override;

Q_SIGNALS:
    void cancelProcess();
    void outputTextChanged(const QString &text);

public Q_SLOTS:
    void cancelOperation();

private Q_SLOTS:
    void readProcessOutput();

private:
    class Private;
    Private *const d;
};

} // namespace Korvex

#endif // KORVEX_ELEVATEDEXECUTEOPERATION_H
