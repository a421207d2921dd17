// The library's entries: `main`, through which a host creates one
// centre-cancelling instance per call, and on Windows the load and unload
// notification, which does no work.
#include <new>

#include "ostrel/effect/adelay.h"
#include "ostrel/framework/plugin_main.h"

extern "C" AEffect* AEFFECT_CALL pluginMain(audioMasterCallback audioMaster) noexcept {
    if (audioMaster == nullptr) {
        return nullptr;
    }
    // A host that answers 0 to the version query gets nothing.
    if (audioMaster(nullptr, audioMasterVersion, 0, 0, nullptr, 0.0f) == 0) {
        return nullptr;
    }
    auto* effect = new (std::nothrow) ADelay(audioMaster);
    if (effect == nullptr) {
        return nullptr;
    }
    if (!effect->hasPrograms()) {  // no half-working instance
        delete effect;
        return nullptr;
    }
    return effect->getAeffect();
}

#if defined(_WIN32)
#include <windows.h>

// Succeeds for every reason and keeps nothing: instances live from `main`
// to their close request, whatever happens to the module.
extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }
#endif
