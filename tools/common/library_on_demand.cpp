/*
 * Opens the shared library `file` only when a name is first looked up, and keeps the first reason
 * a lookup failed in `trouble`.
 */
#include "ostrel/tool/library_on_demand.h"

#include <dlfcn.h>

namespace ostrel {

void* LibraryOnDemand::lookUp(const char* name) {
    // A failed open is not tried again: with `trouble` set and no handle, every later call answers
    // null.
    if (handle == nullptr && trouble.empty()) {
        handle = dlopen(file, RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) {
            const char* why = dlerror();
            trouble = std::string(file) + " cannot be opened (" + (why != nullptr ? why : "") + ")";
        }
    }
    void* found = handle != nullptr ? dlsym(handle, name) : nullptr;
    // Only the first missing name is kept, so a later one never hides an earlier failure.
    if (handle != nullptr && found == nullptr && trouble.empty()) {
        trouble = std::string(file) + " has no " + name;
    }
    return found;
}

}  // namespace ostrel
