// Windows: a watched plug-in's imports of the C runtime's allocation
// functions are pointed at counting wrappers around the same functions.
#include <windows.h>

#include <malloc.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "alloc_watch_common.h"
#include "windows_imports.h"

namespace ostrel::alloc {

namespace {

using namespace detail;

// Returns null without allocating whenever refuse() says so, as a failed malloc would; otherwise
// the block, null or not, goes to countNew.
void* __cdecl countedMalloc(std::size_t size) {
    if (refuse()) {
        return nullptr;
    }
    void* block = std::malloc(size);
    countNew(block);
    return block;
}

void* __cdecl countedCalloc(std::size_t n, std::size_t size) {
    if (refuse()) {
        return nullptr;
    }
    void* block = std::calloc(n, size);
    countNew(block);
    return block;
}

void* __cdecl countedRealloc(void* block, std::size_t size) {
    // A zero size skips refuse(), since such a call may free the block rather than allocate one.
    if (size != 0 && refuse()) {
        return nullptr;
    }
    // The old block's address, taken before the call that may free it.
    const auto old = reinterpret_cast<std::uintptr_t>(block);
    void* moved = std::realloc(block, size);
    countRealloc(old, size, moved);
    return moved;
}

void __cdecl countedFree(void* block) {
    // Counted before the free, while the address still names a live block.
    countFree(block);
    std::free(block);
}

// Gives the counting wrapper for an import of malloc, calloc, realloc or free from msvcrt.dll; the
// DLL name is compared without case and the function name with case. Any other import gets null
// and is left as it is.
void* replacementFor(const char* dll, const char* name) {
    if (_stricmp(dll, "msvcrt.dll") != 0) {
        return nullptr;
    }
    const struct {
        const char* name;
        void* function;
    } table[] = {
        {"malloc", reinterpret_cast<void*>(&countedMalloc)},
        {"calloc", reinterpret_cast<void*>(&countedCalloc)},
        {"realloc", reinterpret_cast<void*>(&countedRealloc)},
        {"free", reinterpret_cast<void*>(&countedFree)},
    };
    for (const auto& entry : table) {
        if (std::strcmp(entry.name, name) == 0) {
            return entry.function;
        }
    }
    return nullptr;
}

}  // namespace

bool available() { return true; }

std::int64_t heapBlocks() {
    auto heap = reinterpret_cast<HANDLE>(_get_heap_handle());
    std::int64_t blocks = 0;
    // The lock keeps the C runtime's heap from changing during the walk, and the zeroed entry
    // makes HeapWalk start at the heap's first entry; only busy entries are counted.
    HeapLock(heap);
    PROCESS_HEAP_ENTRY entry{};
    while (HeapWalk(heap, &entry)) {
        if ((entry.wFlags & PROCESS_HEAP_ENTRY_BUSY) != 0) {
            ++blocks;
        }
    }
    HeapUnlock(heap);
    return blocks;
}

void watchModule(void* nativeHandle) { redirectImports(nativeHandle, replacementFor); }

}  // namespace ostrel::alloc
