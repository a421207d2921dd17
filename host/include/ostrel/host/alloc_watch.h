// Counts heap allocations, so that tests and the checker can see a plug-in
// allocate on the processing thread or leak an instance.
//
// On Linux the process's malloc family is replaced by counting wrappers
// around the C library's own, so every allocation is seen. On Windows a
// plug-in's C-runtime imports are redirected through such wrappers when the
// module is watched, so that plug-in's allocations are seen. Builds under a
// sanitizer, which keeps the heap to itself, count nothing.
#pragma once

#include <cstdint>

namespace ostrel::alloc {

struct Counts {
    std::int64_t events = 0;  // allocations, reallocations and frees
    std::int64_t live = 0;    // blocks allocated and not yet freed
};

bool available();

// Watches a module loaded by PluginLibrary (its native handle). Needed on
// Windows before the module allocates anything worth counting; elsewhere it
// does nothing.
void watchModule(void* nativeHandle);

Counts processCounts();  // every thread
Counts threadCounts();   // the calling thread only
// Blocks on the C runtime's heap, whoever allocated them.
std::int64_t heapBlocks();

// A window on the blocks allocated while it is open: how many of them are
// still held. Unlike a net count of the heap, a free of an older block
// cannot hide a new one that stays. One window at a time.
void openHeldWindow();
struct Held {
    std::int64_t blocks = 0;  // allocated in the window and not freed
    bool complete = true;     // false: more blocks were held than it can track
};
Held heldInWindow();
void closeHeldWindow();

// Makes the n-th allocation from now on the calling thread fail (0: none),
// to see how a plug-in copes with memory running out.
void failAllocation(int n);

}  // namespace ostrel::alloc
