// Hostile: the library never finishes unloading (a destructor that hangs;
// on Windows, a detach notification that hangs).
#include "faulty.h"

#if defined(_WIN32)
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved) {
    if (reason == DLL_PROCESS_DETACH &&
        reserved == nullptr) {  // FreeLibrary, not the process's end
        endBadly(3);
    }
    return TRUE;
}
#else
__attribute__((destructor)) static void hangWhenUnloaded() { endBadly(3); }
#endif

OSTREL_PLUGIN_ENTRY(PassThrough)
