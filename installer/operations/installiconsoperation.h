#ifndef KORVEX_INSTALLICONSOPERATION_H
#define KORVEX_INSTALLICONSOPERATION_H

#include "operations/updateoperation.h"

#include <QObject>
#include <QString>

namespace Korvex {

// Moves a tree of icon files from a folder of the installation into the
// user's icon folder (optionally renamed with a vendor prefix) and deletes
// the source folder. Undo moves the icons back, restores icons it replaced
// and removes the folders it created.
class InstallIconsOperation : public QObject, public Lumet::UpdateOperation
{
    Q_OBJECT
    Q_INTERFACES(Lumet::UpdateOperation)

public:
    explicit InstallIconsOperation(Lumet::OperationHost *core = nullptr);

    void backup() override;
    bool performOperation() override;
    bool undoOperation() override;
    bool testOperation() override;

    // The folder the icons go to: "targetdirectory" when set, else the first
    // writable candidate of the XDG data folders.
    QString targetDirectory();

Q_SIGNALS:
    void outputTextChanged(const QString &progress);

private:
    bool failAndUndo(const QString &message);
};

} // namespace Korvex

#endif // KORVEX_INSTALLICONSOPERATION_H
