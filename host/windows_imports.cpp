/*
 * Rewrites a loaded module's import slots so that named imports call the host's replacements. The
 * module's GetProcAddress is itself replaced by lookUp, which asks each recorded callback in slot
 * order and takes the first non-null answer. As a result, lookups by name land where the imports
 * do.
 */
#include "windows_imports.h"

#include <windows.h>

#include <atomic>
#include <cstring>

namespace ostrel {

namespace {

using ReplacementFor = void* (*)(const char* dll, const char* name);

// Every table of replacements given so far: an entry point the plug-in
// looks up by name gets the same replacement as one it imports.
constexpr int kMostTables = 8;
// Slots fill from the front and are never cleared; a callback given once all eight are full is not
// recorded, so lookUp never asks it.
std::atomic<ReplacementFor> tables[kMostTables];

void remember(ReplacementFor replacementFor) {
    for (auto& table : tables) {
        ReplacementFor none = nullptr;
        // The callback either sits in this slot already or is stored in an empty one;
        // compare-exchange keeps two threads from claiming the same empty slot.
        if (table.load() == replacementFor || table.compare_exchange_strong(none, replacementFor)) {
            return;
        }
    }
}

// The file name of `module` without its folder, as imports name a DLL.
const char* dllNameOf(HMODULE module, char (&path)[MAX_PATH]) {
    const DWORD length = GetModuleFileNameA(module, path, MAX_PATH);
    // The answer equals MAX_PATH when the path was cut short, and 0 on failure; in both cases the
    // name becomes empty.
    path[length < MAX_PATH ? length : 0] = '\0';
    const char* name = path;
    for (const char* c = path; *c != '\0'; ++c) {
        if (*c == '\\' || *c == '/') {
            name = c + 1;
        }
    }
    return name;
}

FARPROC WINAPI lookUp(HMODULE module, LPCSTR name) {
    const FARPROC found = GetProcAddress(module, name);
    // An ordinal (a number in the pointer's place) is no name to replace.
    if (found == nullptr || reinterpret_cast<ULONG_PTR>(name) <= 0xffff) {
        return found;
    }
    char path[MAX_PATH];
    const char* dll = dllNameOf(module, path);
    for (const auto& table : tables) {
        const ReplacementFor replacementFor = table.load();
        void* replacement = replacementFor != nullptr ? replacementFor(dll, name) : nullptr;
        if (replacement != nullptr) {
            return reinterpret_cast<FARPROC>(replacement);
        }
    }
    return found;
}

void* replacementOf(ReplacementFor replacementFor, const char* dll, const char* name) {
    // GetProcAddress from kernel32 always becomes lookUp, without asking the callback, so every
    // lookup by name goes through the recorded tables.
    if (std::strcmp(name, "GetProcAddress") == 0 && _stricmp(dll, "kernel32.dll") == 0) {
        return reinterpret_cast<void*>(&lookUp);
    }
    return replacementFor(dll, name);
}

}  // namespace

void redirectImports(void* module, void* (*replacementFor)(const char* dll, const char* name)) {
    remember(replacementFor);
    auto* base = static_cast<unsigned char*>(module);
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& imports =
        nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (imports.VirtualAddress == 0) {
        return;
    }
    for (auto* dll = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress);
         dll->Name != 0; ++dll) {
        // Without the table of names, the slots hold only addresses, so nothing here can be
        // matched by name.
        if (dll->OriginalFirstThunk == 0) {
            continue;
        }
        const char* dllName = reinterpret_cast<const char*>(base + dll->Name);
        auto* names = reinterpret_cast<IMAGE_THUNK_DATA*>(base + dll->OriginalFirstThunk);
        auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + dll->FirstThunk);
        for (; names->u1.AddressOfData != 0; ++names, ++slots) {
            if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) {
                continue;
            }
            const auto* byName =
                reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
            void* replacement =
                replacementOf(replacementFor, dllName, reinterpret_cast<const char*>(byName->Name));
            if (replacement == nullptr) {
                continue;
            }
            DWORD protection;
            // The slot's page may be read-only; it is made writable for this one write, then given
            // its old protection back.
            VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, PAGE_READWRITE,
                           &protection);
            slots->u1.Function = reinterpret_cast<ULONG_PTR>(replacement);
            VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, protection, &protection);
        }
    }
}

}  // namespace ostrel
