#ifndef KORVEX_FAKESTOPPROCESSFORUPDATEOPERATION_H
#define KORVEX_FAKESTOPPROCESSFORUPDATEOPERATION_H

#include "operations/updateoperation.h"

#include <QObject>

namespace Korvex {

// Performing does nothing; undoing (an update or an uninstallation) refuses
// while any of the programs named in its one argument (comma-separated)
// runs, naming those that still do.
class FakeStopProcessForUpdateOperation : public QObject, public Lumet::UpdateOperation
{
    Q_OBJECT
    Q_INTERFACES(Lumet::UpdateOperation)

public:
    explicit FakeStopProcessForUpdateOperation(Lumet::OperationHost *core = nullptr);

    void backup() override;
    bool performOperation() override;
    bool undoOperation() override;
    bool testOperation() override;
};

} // namespace Korvex

#endif // KORVEX_FAKESTOPPROCESSFORUPDATEOPERATION_H
