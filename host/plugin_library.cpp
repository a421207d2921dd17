/*
 * Loads a plug-in binary through the platform loader once the file exists and matches this host's
 * platform. It then finds the entry symbol and creates instances through the host, rejecting
 * records with the wrong magic or no dispatcher. Loading and unloading are noted to Host as steps,
 * since the loader runs library code at both.
 */
#include "ostrel/host/plugin_library.h"

#include <cstdio>

#include "ostrel/host/binary_format.h"
#include "ostrel/host/host.h"
#include "ostrel/host/manners.h"
#include "ostrel/host/wide.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace ostrel {

namespace {

#if defined(_WIN32)
// The UTF-8 path is widened for the wide-character loader.
void* openLibrary(const std::string& path) { return LoadLibraryW(widen(path).c_str()); }
void* findSymbol(void* handle, const char* name) {
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle), name));
}
void closeLibrary(void* handle) { FreeLibrary(static_cast<HMODULE>(handle)); }
std::string loaderError() {
    const DWORD code = GetLastError();
    wchar_t text[256] = L"";
    FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
                   text, 256, nullptr);
    // FormatMessageW texts end in a line break and often a period, so these are trimmed. An empty
    // result falls back to the error number.
    std::string message = narrow(text);
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' ||
                                message.back() == ' ' || message.back() == '.')) {
        message.pop_back();
    }
    return message.empty() ? "error " + std::to_string(code) : message;
}
#else
void* openLibrary(const std::string& path) {
    // A name without a slash would be searched for on the library path;
    // the user means the file in the current directory.
    const std::string where = path.find('/') == std::string::npos ? "./" + path : path;
    // RTLD_NOW resolves every symbol at load, so a missing symbol fails here with a loader error
    // rather than at a later call. RTLD_LOCAL keeps the plug-in's symbols out of lookups made for
    // other libraries.
    return dlopen(where.c_str(), RTLD_NOW | RTLD_LOCAL);
}
void* findSymbol(void* handle, const char* name) { return dlsym(handle, name); }
void closeLibrary(void* handle) { dlclose(handle); }
std::string loaderError() {
    const char* message = dlerror();
    // dlerror answers null when no error was recorded since its last call.
    return message != nullptr ? message : "unknown loader error";
}
#endif

bool fileExists(const std::string& path) {
    // A file that exists but cannot be opened for reading is also reported as missing.
    std::FILE* file = openFile(path, "rb");
    if (file != nullptr) {
        std::fclose(file);
    }
    return file != nullptr;
}

}  // namespace

std::unique_ptr<PluginLibrary> PluginLibrary::load(const std::string& path, std::string& error) {
    // The checks run in order: the file, then its binary format and platform, and only then the
    // loader, which runs the library's own code.
    if (!fileExists(path)) {
        error = path + ": no such file";
        return nullptr;
    }
    const std::string platform = binaryPlatform(path);
    if (platform.empty()) {
        error = path + " is not a plug-in library (neither an ELF nor a PE binary)";
        return nullptr;
    }
    if (platform != hostPlatform()) {
        error = path + " is a " + platform + " plug-in; this host loads " + hostPlatform() +
                " plug-ins";
        return nullptr;
    }
    // Noting the step around the load lets a crash in the library's initialization be named as
    // happening while it was loaded.
    Host::noteStep(stepLoading);
    void* handle = openLibrary(path);
    Host::noteStep(stepIdle);
    if (handle == nullptr) {
        error = path + " cannot be loaded: " + loaderError();
        return nullptr;
    }
    // As hosts do: the later revision's entry name first, then the 1.x one.
    for (const char* name : {"VSTPluginMain", "main"}) {
        if (auto entry = reinterpret_cast<PluginMain>(findSymbol(handle, name))) {
            return std::unique_ptr<PluginLibrary>(new PluginLibrary(path, handle, entry, name));
        }
    }
    closeLibrary(handle);
    error = path + " exports neither VSTPluginMain nor main: not a plug-in of this interface";
    return nullptr;
}

PluginLibrary::~PluginLibrary() {
    Host::noteStep(stepUnloading);
    closeLibrary(handle);
    Host::noteStep(stepIdle);
}

AEffect* PluginLibrary::create(Host& host, std::string& error) const {
    AEffect* effect = host.create(mainEntry);
    if (effect == nullptr) {
        error = filePath + ": " + entrySymbol + " answered null (no instance created)";
        return nullptr;
    }
    // A record with the wrong magic or no dispatcher is released without any request, so none of
    // its entries is called.
    if (effect->magic != kEffectMagic) {
        error = filePath + ": " + entrySymbol + " answered a record with magic " +
                hexText(static_cast<std::uint32_t>(effect->magic)) + ", not " +
                fourCharText(kEffectMagic) + "; it is left alone";
        host.release(effect);
        return nullptr;
    }
    if (effect->dispatcher == nullptr) {
        error = filePath + ": " + entrySymbol +
                " answered a record whose dispatcher entry is null; it is left alone";
        host.release(effect);
        return nullptr;
    }
    return effect;
}

}  // namespace ostrel
