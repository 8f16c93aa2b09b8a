#ifndef KORVEX_REGISTERFILETYPEOPERATION_H
#define KORVEX_REGISTERFILETYPEOPERATION_H

#include "operations/updateoperation.h"

#include <QObject>
#include <QString>

namespace Korvex {

// Associates a file-name extension with a program below "Software/Classes"
// of the current user (or of the machine for an installation for all
// users). Undo puts the extension's old keys back only when nobody changed
// the association since. The registry is reached through the settings
// wrapper, so the elevated server does the work while it is in use.
class RegisterFileTypeOperation : public QObject, public Lumet::UpdateOperation
{
    Q_OBJECT
    Q_INTERFACES(Lumet::UpdateOperation)

public:
    explicit RegisterFileTypeOperation(Lumet::OperationHost *core = nullptr);

    void backup() override;
    bool performOperation() override;
    bool undoOperation() override;
    bool testOperation() override;

private:
    void takeProgramId();
    bool checkNames();
    QString hive() const;

    bool m_optionsTaken = false;
    QString m_progId;
};

} // namespace Korvex

#endif // KORVEX_REGISTERFILETYPEOPERATION_H
