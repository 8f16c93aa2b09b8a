#ifndef LAUNCHER_THREADHEAP_H
#define LAUNCHER_THREADHEAP_H

// Grows the calling thread's heap ahead of a burst of small allocations,
// once per thread: work that makes many small blocks on the thread pool
// (the entries and texts of a large index) calls it before it starts.
//
// glibc gives each thread but the first its own heap, and grows such a heap
// one page per mprotect call as small blocks are taken from it. Each call
// takes the address space's lock for writing and stalls the page faults of
// every other thread: in the first large parse of a process that cost
// more than the parse. A heap keeps the room it once had after its blocks
// are given back, so one reserve of the order of a large parse's share
// lasts the thread's life. Nothing is done with other C libraries.
void reserveThreadHeap();

#endif // LAUNCHER_THREADHEAP_H
