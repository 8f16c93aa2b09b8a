#include "operations/init.h"
#include "analytics/installereventoperation.h"
#include "analytics/postoperation.h"
#include "operations/updateoperationfactory.h"

namespace {

void registerAnalyticsOperations(Lumet::UpdateOperationFactory &factory)
{
    factory.registerProduct<Korvex::InstallerEventOperation>(QLatin1String("InstallerEvent"));
    factory.registerProduct<Korvex::PostOperation>(QLatin1String("Post"));
}

} // namespace

// The operations library cannot link this one, so the analytics operations
// join the framework's initialisation through its registration hook. The
// symbol's name is what the library's link options keep in every program.
extern "C" const int korvex_analytics_registration
    = (Korvex::addOperationRegistration(&registerAnalyticsOperations), 1);
