#include <windows.h>

#include <atomic>
#include <cstring>
#include <mutex>

#include "ostrel/host/debug_output.h"
#include "ostrel/host/wide.h"
#include "windows_imports.h"

namespace ostrel {

namespace {

std::mutex mutex;
DebugOutput taken;

void take(const std::string& message) {
    std::lock_guard<std::mutex> lock(mutex);
    ++taken.messages;
    taken.last = message.substr(0, 256);
}

void WINAPI takeNarrow(LPCSTR message) { take(message != nullptr ? message : ""); }
void WINAPI takeWide(LPCWSTR message) { take(message != nullptr ? narrow(message) : ""); }

void* replacementFor(const char*, const char* name) {
    if (std::strcmp(name, "OutputDebugStringA") == 0) {
        return reinterpret_cast<void*>(&takeNarrow);
    }
    if (std::strcmp(name, "OutputDebugStringW") == 0) {
        return reinterpret_cast<void*>(&takeWide);
    }
    return nullptr;
}

}  // namespace

void captureDebugOutput(void* nativeHandle) { redirectImports(nativeHandle, replacementFor); }

DebugOutput debugOutput() {
    std::lock_guard<std::mutex> lock(mutex);
    return taken;
}

}  // namespace ostrel
