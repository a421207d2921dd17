// A plug-in binary loaded through the platform's loader (dlopen on Linux,
// LoadLibrary on Windows), with its entry: `VSTPluginMain`, which plug-ins
// of the interface's later revision export, or else `main`, as hosts look.
#pragma once

#include <memory>
#include <string>

#include "ostrel/framework/aeffect.h"

namespace ostrel {

class Host;

using PluginMain = AEffect*(AEFFECT_CALL*)(audioMasterCallback);

class PluginLibrary {
public:
    // Loads the binary at `path` and finds its entry. On failure answers
    // null and sets `error` to one line naming the file and the cause.
    static std::unique_ptr<PluginLibrary> load(const std::string& path, std::string& error);
    ~PluginLibrary();  // unloads; instances not closed by then are the caller's fault

    PluginLibrary(const PluginLibrary&) = delete;
    PluginLibrary& operator=(const PluginLibrary&) = delete;

    // Calls the entry with `host`'s callback and checks the record it
    // answers: the magic, and a dispatcher to talk to. On failure answers
    // null and sets `error`.
    AEffect* create(Host& host, std::string& error) const;

    const std::string& path() const { return filePath; }
    PluginMain entry() const { return mainEntry; }
    // "VSTPluginMain" or "main": the entry found.
    const char* entryName() const { return entrySymbol; }
    void* nativeHandle() const { return handle; }

private:
    PluginLibrary(std::string path, void* handle, PluginMain entry, const char* name)
        : filePath(std::move(path)), handle(handle), mainEntry(entry), entrySymbol(name) {}

    std::string filePath;
    void* handle;
    PluginMain mainEntry;
    const char* entrySymbol;
};

}  // namespace ostrel
