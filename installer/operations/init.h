#ifndef KORVEX_INIT_H
#define KORVEX_INIT_H

namespace Korvex {

// The framework's one-time start-up work: archive codecs, the icon resource,
// the built-in operations, downloader redirects and the Qt message handler.
// Called once per process right after the application object exists and
// before any operation is created.
void init();

} // namespace Korvex

#endif // KORVEX_INIT_H
