#ifndef KORVEX_MINIMUMPROGRESSOPERATION_H
#define KORVEX_MINIMUMPROGRESSOPERATION_H

#include "operations/updateoperation.h"

#include <QObject>

namespace Korvex {

// Does nothing but report full progress, so that a component whose other
// operations report none still moves the progress bar.
class MinimumProgressOperation : public QObject, public Lumet::UpdateOperation
{
    Q_OBJECT
    Q_INTERFACES(Lumet::UpdateOperation)

public:
    explicit MinimumProgressOperation(Lumet::OperationHost *core = nullptr);

    void backup() override;
    bool performOperation() override;
    bool undoOperation() override;
    bool testOperation() override;

Q_SIGNALS:
    void progressChanged(double progress);
};

} // namespace Korvex

#endif // KORVEX_MINIMUMPROGRESSOPERATION_H
