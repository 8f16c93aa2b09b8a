/*
 * Collects registration hooks in a list guarded by a mutex and, at start-up, hands each of them
 * the operation factory. Hooks may arrive during static initialisation, before init() is called.
 * One added after init() has copied the list is stored, but that call does not run it.
 */
#include "operations/init.h"

#include "operations/extractarchiveoperation.h"
#include "metadata/filedownloaderfactory.h"
#include "binarycontent/lib7z.h"
#include "foundation/loggingutils.h"
#include "foundation/resources.h"
#include "operations/updateoperationfactory.h"

#include <QMutex>
#include <QVector>
#include <QtGlobal>

namespace Korvex {

namespace {

// Filled by static initialisers, so it must exist before any of them runs.
QVector<OperationRegistration> &operationRegistrations()
{
    static QVector<OperationRegistration> registrations;
    return registrations;
}

// QBasicMutex is constant-initialised, so a static initialiser in another source file can already
// lock it.
QBasicMutex s_registrationsMutex;

} // namespace

void addOperationRegistration(OperationRegistration registration)
{
    QMutexLocker locker(&s_registrationsMutex);
    if (registration && !operationRegistrations().contains(registration))
        operationRegistrations().append(registration);
}

void init()
{
    Lib7z::registerCodecsOnce();

    registerIconResource();

    // Constructing the factory registers the file operations first.
    Lumet::UpdateOperationFactory &factory = Lumet::UpdateOperationFactory::instance();
    factory.registerProduct<ExtractArchiveOperation>(QLatin1String("Extract"));
    // Hooks run from a copy, outside the lock: one that called addOperationRegistration() would
    // otherwise deadlock on this non-recursive mutex.
    QVector<OperationRegistration> registrations;
    {
        QMutexLocker locker(&s_registrationsMutex);
        registrations = operationRegistrations();
    }
    for (OperationRegistration registration : qAsConst(registrations))
        registration(factory);

    Lumet::FileDownloaderFactory::instance().setFollowRedirects(true);

    qInstallMessageHandler(messageHandler);
}

} // namespace Korvex
