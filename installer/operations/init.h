#ifndef KORVEX_INIT_H
#define KORVEX_INIT_H

namespace Lumet {
class UpdateOperationFactory;
}

namespace Korvex {

// Operations of libraries that build on this one (and so cannot be named
// here) reach the factory through a registration hook: such a library adds
// its hook from a static initialiser, and init() runs every hook after the
// framework's own operations, in the order they were added.
using OperationRegistration = void (*)(Lumet::UpdateOperationFactory &factory);
void addOperationRegistration(OperationRegistration registration);

// The framework's one-time start-up work: archive codecs, the icon resource,
// the built-in operations, downloader redirects and the Qt message handler.
// Called once per process right after the application object exists and
// before any operation is created.
void init();

} // namespace Korvex

#endif // KORVEX_INIT_H
