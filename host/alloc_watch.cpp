#include <atomic>

#include "alloc_watch_common.h"

namespace ostrel::alloc {

namespace {

std::atomic<std::int64_t> processEvents{0};
std::atomic<std::int64_t> processLive{0};
thread_local std::int64_t threadEvents = 0;
thread_local std::int64_t threadLive = 0;
thread_local int failCountdown = 0;

// `delta`: +1 for a new block, -1 for a freed one, 0 for a moved one.
void count(int delta) {
    processEvents.fetch_add(1, std::memory_order_relaxed);
    processLive.fetch_add(delta, std::memory_order_relaxed);
    ++threadEvents;
    threadLive += delta;
}

}  // namespace

void failAllocation(int n) { failCountdown = n; }

bool detail::refuse() { return failCountdown > 0 && --failCountdown == 0; }

void detail::countNew(bool allocated) {
    if (allocated) {
        count(+1);
    }
}

void detail::countFree(bool freed) {
    if (freed) {
        count(-1);
    }
}

void detail::countRealloc(bool hadBlock, std::size_t size, bool moved) {
    if (!hadBlock) {
        countNew(moved);
    } else if (size == 0) {
        count(-1);  // realloc to nothing frees the block
    } else if (moved) {
        count(0);
    }
}

Counts processCounts() {
    return {processEvents.load(std::memory_order_relaxed),
            processLive.load(std::memory_order_relaxed)};
}

Counts threadCounts() { return {threadEvents, threadLive}; }

}  // namespace ostrel::alloc
