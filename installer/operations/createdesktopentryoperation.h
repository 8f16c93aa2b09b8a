#ifndef KORVEX_CREATEDESKTOPENTRYOPERATION_H
#define KORVEX_CREATEDESKTOPENTRYOPERATION_H

#include "operations/updateoperation.h"

#include <QCoreApplication>
#include <QString>

namespace Korvex {

// Writes a "[Desktop Entry]" file into the user's applications folder (the
// XDG data folder's "applications"), keeping a copy of an entry it replaces
// so that undo can put the old one back.
class CreateDesktopEntryOperation : public Lumet::UpdateOperation
{
    Q_DECLARE_TR_FUNCTIONS(Korvex::CreateDesktopEntryOperation)

public:
    explicit CreateDesktopEntryOperation(Lumet::OperationHost *core = nullptr);

    void backup() override;
    bool performOperation() override;
    bool undoOperation() override;
    bool testOperation() override;

    // The entry's path: argument 1 when absolute, else below the chosen
    // applications folder. Empty for a relative name that would leave that
    // folder.
    QString absoluteFileName();

private:
    // The backup step could not save the entry perform would replace;
    // perform then refuses rather than lose it.
    bool m_backupFailed = false;
};

} // namespace Korvex

#endif // KORVEX_CREATEDESKTOPENTRYOPERATION_H
