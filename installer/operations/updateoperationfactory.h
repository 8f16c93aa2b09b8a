#ifndef LUMET_UPDATEOPERATIONFACTORY_H
#define LUMET_UPDATEOPERATIONFACTORY_H

#include "foundation/genericfactory.h"

#include <QString>

namespace Lumet {

class OperationHost;
class UpdateOperation;

// Creates operations by their factory name ("Copy", "Extract", ...), compared
// exactly. One instance per process; its table only grows.
class UpdateOperationFactory
    : public GenericFactory<UpdateOperation, QString, OperationHost *>
{
public:
    static UpdateOperationFactory &instance();

private:
    UpdateOperationFactory();
};

} // namespace Lumet

#endif // LUMET_UPDATEOPERATIONFACTORY_H
