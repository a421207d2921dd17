// Hostile, on Windows: ends its process in effOpen past the C runtime
// (OSTREL_ENDING: 1 ExitProcess(3); 2 a last word to a debugger, through
// an entry point looked up by name, then a crash).
#if defined(_WIN32)
#include <windows.h>
#endif

#include "faulty.h"

class WindowsEndings : public PassThrough {
public:
    using PassThrough::PassThrough;
    void open() override {
#if defined(_WIN32)
        if (OSTREL_ENDING == 1) {
            ExitProcess(3);
        }
        using Say = void(WINAPI*)(LPCSTR);
        const auto say = reinterpret_cast<Say>(reinterpret_cast<void (*)()>(
            GetProcAddress(GetModuleHandleA("kernel32.dll"), "OutputDebugStringA")));
        say("windows_endings: the last word before the crash\n");
        endBadly(1);
#endif
    }
};

OSTREL_PLUGIN_ENTRY(WindowsEndings)
