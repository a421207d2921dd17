// Windows: a watched plug-in's imports of the C runtime's allocation
// functions are pointed at counting wrappers around the same functions.
#include <windows.h>

#include <malloc.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "alloc_watch_common.h"

namespace ostrel::alloc {

namespace {

using namespace detail;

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
    countFree(block);
    std::free(block);
}

void* replacementFor(const char* name) {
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

void watchModule(void* nativeHandle) {
    auto* base = static_cast<unsigned char*>(nativeHandle);
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& imports =
        nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (imports.VirtualAddress == 0) {
        return;
    }
    for (auto* dll = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress);
         dll->Name != 0; ++dll) {
        if (_stricmp(reinterpret_cast<const char*>(base + dll->Name), "msvcrt.dll") != 0 ||
            dll->OriginalFirstThunk == 0) {
            continue;
        }
        auto* names = reinterpret_cast<IMAGE_THUNK_DATA*>(base + dll->OriginalFirstThunk);
        auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + dll->FirstThunk);
        for (; names->u1.AddressOfData != 0; ++names, ++slots) {
            if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) {
                continue;
            }
            const auto* byName =
                reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
            void* replacement = replacementFor(reinterpret_cast<const char*>(byName->Name));
            if (replacement == nullptr) {
                continue;
            }
            DWORD protection;
            VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, PAGE_READWRITE,
                           &protection);
            slots->u1.Function = reinterpret_cast<ULONG_PTR>(replacement);
            VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, protection, &protection);
        }
    }
}

}  // namespace ostrel::alloc
