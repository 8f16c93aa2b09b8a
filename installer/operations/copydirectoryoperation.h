#ifndef KORVEX_COPYDIRECTORYOPERATION_H
#define KORVEX_COPYDIRECTORYOPERATION_H

#include "operations/updateoperation.h"

#include <QObject>

namespace Korvex {

// Copies a directory tree into an existing directory and records every file
// and link it wrote ("files", newest first), so that undo removes exactly
// those. The source folder's own name stays part of the copied paths unless
// the source is given with a trailing "/".
class CopyDirectoryOperation : public QObject, public Lumet::UpdateOperation
{
    Q_OBJECT
    Q_INTERFACES(Lumet::UpdateOperation)

public:
    explicit CopyDirectoryOperation(Lumet::OperationHost *core = nullptr);

    void backup() override;
    bool performOperation() override;
    bool undoOperation() override;
    bool testOperation() override;

Q_SIGNALS:
    void outputTextChanged(const QString &progress);

private:
    bool copyTree(const QString &source, const QString &sourceBase, const QString &targetBase,
        bool overwrite, QStringList *written);
};

} // namespace Korvex

#endif // KORVEX_COPYDIRECTORYOPERATION_H
