#include "init.h"

#include "extractarchiveoperation.h"
#include "filedownloaderfactory.h"
#include "lib7z.h"
#include "loggingutils.h"
#include "resources.h"
#include "updateoperationfactory.h"

#include <QtGlobal>

namespace Korvex {

void init()
{
    Lib7z::registerCodecsOnce();

    registerIconResource();

    // Constructing the factory registers the file operations first.
    Lumet::UpdateOperationFactory &factory = Lumet::UpdateOperationFactory::instance();
    factory.registerProduct<ExtractArchiveOperation>(QLatin1String("Extract"));

    Lumet::FileDownloaderFactory::instance().setFollowRedirects(true);

    qInstallMessageHandler(messageHandler);
}

} // namespace Korvex
