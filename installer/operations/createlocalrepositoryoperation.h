#ifndef KORVEX_CREATELOCALREPOSITORYOPERATION_H
#define KORVEX_CREATELOCALREPOSITORYOPERATION_H

#include "operations/updateoperation.h"

#include <QObject>
#include <QString>

namespace Korvex {

// Turns an offline installer into a repository on disk: the installer's
// package metadata, one metadata archive per component and every component
// archive of the payload, so that the maintenance tool can install and
// update from that folder without a network. Undo removes every file it
// wrote and the folders it created.
class CreateLocalRepositoryOperation : public QObject, public Lumet::UpdateOperation
{
    Q_OBJECT
    Q_INTERFACES(Lumet::UpdateOperation)

public:
    explicit CreateLocalRepositoryOperation(Lumet::OperationHost *core = nullptr);

    void backup() override;
    bool performOperation() override;
    bool undoOperation() override;
    bool testOperation() override;

Q_SIGNALS:
    void progressChanged(double progress);
    void outputTextChanged(const QString &message);

private:
    bool perform(QStringList *files);
};

} // namespace Korvex

#endif // KORVEX_CREATELOCALREPOSITORYOPERATION_H
