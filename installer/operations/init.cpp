#include "init.h"

#include "filedownloaderfactory.h"
#include "loggingutils.h"
#include "resources.h"
#include "updateoperationfactory.h"

#include <QtGlobal>

namespace Korvex {

void init()
{
    registerIconResource();

    // Constructing the factory registers the file operations first.
    Lumet::UpdateOperationFactory &factory = Lumet::UpdateOperationFactory::instance();
    Q_UNUSED(factory)

    Lumet::FileDownloaderFactory::instance().setFollowRedirects(true);

    qInstallMessageHandler(messageHandler);
}

} // namespace Korvex
