// Hostile, on Windows: ends its process in effOpen past the C runtime
// (OSTREL_ENDING: 1 ExitProcess(3); 2 a last word to a debugger, through
// an entry point looked up by name, then a crash; 3 a crash after saying
// what its command line hands the sandbox).
#if defined(_WIN32)
#include <windows.h>

#include <cstdio>
#include <cstring>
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
        if (OSTREL_ENDING == 3) {
            const char* given = std::strstr(GetCommandLineA(), "--sandbox ");
            std::printf("windows_endings: the sandbox's token: %.*s\n",
                        given != nullptr ? static_cast<int>(std::strcspn(given + 10, " ")) : 0,
                        given != nullptr ? given + 10 : "");
            std::fflush(stdout);
            endBadly(1);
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
