#ifndef KORVEX_CREATESHORTCUTOPERATION_H
#define KORVEX_CREATESHORTCUTOPERATION_H

#include "operations/updateoperation.h"

#include <QCoreApplication>
#include <QString>

namespace Korvex {

// Creates a shortcut file at a given place (Start menu, desktop...): a shell
// link to a program, or an Internet shortcut when the target is a URL. Undo
// deletes it with the folders made for it and Start-menu folders left empty.
//
// Shell links here are small INI files of our own, group [Shortcut] with
// Target, Arguments, WorkingDirectory, IconLocation, IconIndex and
// Description; Internet shortcuts are written in the usual .url form.
class CreateShortcutOperation : public Lumet::UpdateOperation
{
    Q_DECLARE_TR_FUNCTIONS(Korvex::CreateShortcutOperation)

public:
    explicit CreateShortcutOperation(Lumet::OperationHost *core = nullptr);

    void backup() override;
    bool performOperation() override;
    bool undoOperation() override;
    bool testOperation() override;

private:
    void takeOptions();

    bool m_optionsTaken = false;
    QString m_iconId;
    QString m_iconPath;
    QString m_workingDirectory;
    QString m_description;
};

} // namespace Korvex

#endif // KORVEX_CREATESHORTCUTOPERATION_H
