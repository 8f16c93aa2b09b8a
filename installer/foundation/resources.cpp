#include "foundation/resources.h"

#include <QtGlobal>

// Q_INIT_RESOURCE declares the rcc entry points in the enclosing scope, so
// it has to be used outside the namespace.
static void initIconResource() { Q_INIT_RESOURCE(korvex_icons); }
static void initTranslationResource() { Q_INIT_RESOURCE(korvex_translations); }

namespace Korvex {

void registerIconResource() { initIconResource(); }
void registerTranslationResource() { initTranslationResource(); }

} // namespace Korvex
