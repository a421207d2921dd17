#include <atomic>
#include <cstdint>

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

// ---- the held-blocks window -------------------------------------------------
// The addresses of blocks allocated while the window is open, in an open
// addressing table with linear probing, kept free of tombstones by shifting
// entries back on removal. It lives in static storage and is guarded by a
// spin lock: the allocator's own wrappers use it, so it may allocate
// nothing and take no lock that allocates.

constexpr std::size_t kSlots = std::size_t{1} << 18;
constexpr std::size_t kMask = kSlots - 1;
constexpr std::size_t kMostHeld = kSlots / 2;  // keeps probe runs short

std::atomic<bool> windowOpen{false};
std::atomic_flag tableLock = ATOMIC_FLAG_INIT;
std::uintptr_t table[kSlots];
std::size_t tableCount = 0;
bool tableOverflowed = false;

class TableLock {
public:
    TableLock() {
        while (tableLock.test_and_set(std::memory_order_acquire)) {
        }
    }
    ~TableLock() { tableLock.clear(std::memory_order_release); }
};

std::size_t home(std::uintptr_t address) {
    // Blocks are aligned, so the low bits say little; mix the rest.
    std::uint64_t x = static_cast<std::uint64_t>(address) >> 4;
    x *= 0x9E3779B97F4A7C15ull;
    return static_cast<std::size_t>(x >> 40) & kMask;
}

void remember(std::uintptr_t address) {
    if (address == 0 || !windowOpen.load(std::memory_order_relaxed)) {
        return;
    }
    TableLock lock;
    if (tableCount >= kMostHeld) {
        tableOverflowed = true;
        return;
    }
    std::size_t i = home(address);
    while (table[i] != 0) {
        i = (i + 1) & kMask;
    }
    table[i] = address;
    ++tableCount;
}

void forget(std::uintptr_t address) {
    if (address == 0 || !windowOpen.load(std::memory_order_relaxed)) {
        return;
    }
    TableLock lock;
    std::size_t i = home(address);
    while (table[i] != address) {
        if (table[i] == 0) {
            return;  // allocated before the window opened
        }
        i = (i + 1) & kMask;
    }
    // Shift later entries of the run back into the hole, so that every
    // entry stays reachable from its home slot without tombstones.
    for (std::size_t j = (i + 1) & kMask; table[j] != 0; j = (j + 1) & kMask) {
        const std::size_t k = home(table[j]);
        const bool movable = i <= j ? (k <= i || k > j) : (k <= i && k > j);
        if (movable) {
            table[i] = table[j];
            i = j;
        }
    }
    table[i] = 0;
    --tableCount;
}

}  // namespace

void failAllocation(int n) { failCountdown = n; }

bool detail::refuse() { return failCountdown > 0 && --failCountdown == 0; }

namespace {
std::uintptr_t address(void* block) { return reinterpret_cast<std::uintptr_t>(block); }
}  // namespace

void detail::countNew(void* block) {
    if (block != nullptr) {
        count(+1);
        remember(address(block));
    }
}

void detail::countFree(void* block) {
    if (block != nullptr) {
        count(-1);
        forget(address(block));
    }
}

void detail::countRealloc(std::uintptr_t block, std::size_t size, void* moved) {
    if (block == 0) {
        countNew(moved);
    } else if (size == 0) {
        count(-1);  // realloc to nothing frees the block
        forget(block);
    } else if (moved != nullptr) {
        count(0);
        if (address(moved) != block) {
            forget(block);
            remember(address(moved));
        }
    }
}

Counts processCounts() {
    return {processEvents.load(std::memory_order_relaxed),
            processLive.load(std::memory_order_relaxed)};
}

Counts threadCounts() { return {threadEvents, threadLive}; }

void openHeldWindow() {
    closeHeldWindow();
    windowOpen.store(true, std::memory_order_relaxed);
}

Held heldInWindow() {
    TableLock lock;
    return {static_cast<std::int64_t>(tableCount), !tableOverflowed};
}

void closeHeldWindow() {
    windowOpen.store(false, std::memory_order_relaxed);
    TableLock lock;
    for (std::uintptr_t& slot : table) {
        slot = 0;
    }
    tableCount = 0;
    tableOverflowed = false;
}

}  // namespace ostrel::alloc
