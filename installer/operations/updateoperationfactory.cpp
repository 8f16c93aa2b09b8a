#include "updateoperationfactory.h"

#include "updateoperations.h"

namespace Lumet {

UpdateOperationFactory &UpdateOperationFactory::instance()
{
    static UpdateOperationFactory factory;
    return factory;
}

UpdateOperationFactory::UpdateOperationFactory()
{
    registerProduct<CopyOperation>(QLatin1String("Copy"));
    registerProduct<MoveOperation>(QLatin1String("Move"));
    registerProduct<DeleteOperation>(QLatin1String("Delete"));
    registerProduct<MkdirOperation>(QLatin1String("Mkdir"));
    registerProduct<RmdirOperation>(QLatin1String("Rmdir"));
    registerProduct<AppendFileOperation>(QLatin1String("AppendFile"));
    registerProduct<PrependFileOperation>(QLatin1String("PrependFile"));
}

} // namespace Lumet
