// A plug-in binary loaded through the platform's loader (dlopen on Linux,
// LoadLibrary on Windows), with its exported `main`.
#pragma once

#include <memory>
#include <string>

#include "aeffect.h"

namespace ostrel {

class Host;

using PluginMain = AEffect* (AEFFECT_CALL*)(audioMasterCallback);

class PluginLibrary {
public:
    // Loads the binary at `path` and finds `main`. On failure answers null
    // and sets `error` to one line naming the file and the cause.
    static std::unique_ptr<PluginLibrary> load(const std::string& path, std::string& error);
    ~PluginLibrary();  // unloads; instances not closed by then are the caller's fault

    PluginLibrary(const PluginLibrary&) = delete;
    PluginLibrary& operator=(const PluginLibrary&) = delete;

    // Calls `main` with `host`'s callback and checks the record it answers.
    // On failure answers null and sets `error`.
    AEffect* create(Host& host, std::string& error) const;

    const std::string& path() const { return filePath; }
    PluginMain entry() const { return mainEntry; }
    void* nativeHandle() const { return handle; }

private:
    PluginLibrary(std::string path, void* handle, PluginMain entry)
        : filePath(std::move(path)), handle(handle), mainEntry(entry) {}

    std::string filePath;
    void* handle;
    PluginMain mainEntry;
};

}  // namespace ostrel
