#include "core/threadheap.h"

#include <cstddef>
#include <cstdlib>

void reserveThreadHeap()
{
#ifdef __GLIBC__
    thread_local bool reserved = false;
    if (reserved)
        return;
    reserved = true;
    // Blocks well below the size from which glibc maps a block of its own
    // (128 KiB to begin with), so that they come from the heap; only the
    // first bytes of each are written. Given back in order, the last one
    // joins them all to the heap's free end: the room stays the heap's,
    // whether glibc keeps those pages or gives them back to the kernel.
    constexpr std::size_t blockBytes = 64 * 1024;
    constexpr std::size_t reserveBytes = 8 * 1024 * 1024;
    void *blocks[reserveBytes / blockBytes];
    for (void *&block : blocks)
        block = std::malloc(blockBytes);
    for (void *block : blocks)
        std::free(block);
#endif
}
