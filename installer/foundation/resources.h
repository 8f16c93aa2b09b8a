#ifndef KORVEX_RESOURCES_H
#define KORVEX_RESOURCES_H

namespace Korvex {

// The compiled icon and translation resources register themselves before
// main. These register them again explicitly (harmless when already done),
// for code that must not depend on static initialisation having run.
void registerIconResource();
void registerTranslationResource();

} // namespace Korvex

#endif // KORVEX_RESOURCES_H
