// Windows (under wine, started by a Linux tool): the channel is the
// standard input and output the tool handed over. They are taken from the
// plug-in's reach: its standard output goes where its errors go, and its
// standard input reads nothing. A crash is caught by the process's last
// filter (and a stack overflow by a vectored handler first), named in the
// head, and ends the process with the exception's code. The plug-in's
// ExitProcess is marked as its exit is, and its messages to a debugger
// join what it prints.
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#include <winternl.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ostrel/host/child_guard.h"
#include "ostrel/host/debug_output.h"
#include "ostrel/host/sandbox.h"
#include "windows_imports.h"

namespace ostrel::child {

namespace {

Head* marked = nullptr;

void markExit(std::int32_t code) {
    if (marked != nullptr && marked->finished.load() == 0) {
        marked->exitCode = code;
        marked->exitCalled = 1;
        sayLastDebugOutput();
    }
}

void markExitCall() { markExit(-1); }  // the process's exit code says it

// The plug-in's ExitProcess, named as its exit is, where it was called.
void WINAPI exitProcess(UINT code) {
    markExit(static_cast<std::int32_t>(code));
    ExitProcess(code);
}

void* replacementFor(const char*, const char* name) {
    return std::strcmp(name, "ExitProcess") == 0 ? reinterpret_cast<void*>(&exitProcess) : nullptr;
}

void noteCrash(DWORD code) {
    if (marked != nullptr && marked->crash[0] == '\0') {
        std::snprintf(marked->crash, sizeof marked->crash, "%s", exceptionName(code).c_str());
    }
    sayLastDebugOutput();
}

LONG WINAPI onCrash(EXCEPTION_POINTERS* info) {
    noteCrash(info->ExceptionRecord->ExceptionCode);
    TerminateProcess(GetCurrentProcess(), info->ExceptionRecord->ExceptionCode);
    return EXCEPTION_EXECUTE_HANDLER;
}

LONG WINAPI onFatal(EXCEPTION_POINTERS* info) {
    if (info->ExceptionRecord->ExceptionCode != EXCEPTION_STACK_OVERFLOW) {
        return EXCEPTION_CONTINUE_SEARCH;
    }
    return onCrash(info);
}

void onAbort(int) {
    if (marked != nullptr && marked->crash[0] == '\0') {
        std::snprintf(marked->crash, sizeof marked->crash, "abort");
    }
    sayLastDebugOutput();
    TerminateProcess(GetCurrentProcess(), 3);
}

// Under wine, a process that starts while another is still being set up
// waits, up to two minutes, for the event by which wine's session start
// (wineboot) says it is done. The Linux tools run their bridges with that
// start left out where the prefix is prepared (see wine_session.cpp), so
// each bridge says it in wineboot's place, and holds the event while it
// lives: bridges that start together never wait for one another. (Wine
// keeps the event among its kernel objects, out of the reach of the
// named-object calls.)
void sayWineSessionReady() {
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    const FARPROC create = ntdll != nullptr ? GetProcAddress(ntdll, "NtCreateEvent") : nullptr;
    if (create == nullptr || GetProcAddress(ntdll, "wine_get_version") == nullptr) {
        return;  // not wine
    }
    using CreateEvent = LONG(NTAPI*)(HANDLE*, ACCESS_MASK, OBJECT_ATTRIBUTES*, int, BOOLEAN);
    wchar_t path[] = L"\\KernelObjects\\__wineboot_event";
    UNICODE_STRING name{static_cast<USHORT>(sizeof path - sizeof(wchar_t)),
                        static_cast<USHORT>(sizeof path), path};
    OBJECT_ATTRIBUTES where;
    InitializeObjectAttributes(&where, &name, OBJ_OPENIF, nullptr, nullptr);
    HANDLE ready = nullptr;
    const int notification = 0;  // stays set until reset, for every waiter
    if (reinterpret_cast<CreateEvent>(reinterpret_cast<void (*)()>(create))(
            &ready, EVENT_ALL_ACCESS, &where, notification, TRUE) >= 0) {
        SetEvent(ready);  // made earlier, unset, by a process still starting
    }
}

}  // namespace

Channel takeChannel() {
    HANDLE self = GetCurrentProcess();
    HANDLE in = nullptr, out = nullptr;
    if (!DuplicateHandle(self, GetStdHandle(STD_INPUT_HANDLE), self, &in, 0, FALSE,
                         DUPLICATE_SAME_ACCESS) ||
        !DuplicateHandle(self, GetStdHandle(STD_OUTPUT_HANDLE), self, &out, 0, FALSE,
                         DUPLICATE_SAME_ACCESS)) {
        return {};
    }
    // What the plug-in prints joins its errors; what it reads is nothing.
    std::fflush(stdout);
    _dup2(_fileno(stderr), _fileno(stdout));
    SetStdHandle(STD_OUTPUT_HANDLE, GetStdHandle(STD_ERROR_HANDLE));
    const int nothing = _open("NUL", _O_RDONLY);
    if (nothing >= 0) {
        _dup2(nothing, 0);
        _close(nothing);
    }
    SetStdHandle(STD_INPUT_HANDLE, reinterpret_cast<HANDLE>(_get_osfhandle(0)));
    return {reinterpret_cast<std::intptr_t>(in), reinterpret_cast<std::intptr_t>(out)};
}

void guardProcess(Head& head) {
    sayWineSessionReady();
    marked = &head;
    std::atexit(markExitCall);
    std::signal(SIGABRT, onAbort);
    ULONG room = 64 * 1024;
    SetThreadStackGuarantee(&room);
    AddVectoredExceptionHandler(0, onFatal);
    SetUnhandledExceptionFilter(onCrash);
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
}

void guardModule(void* nativeHandle) {
    redirectImports(nativeHandle, replacementFor);
    captureDebugOutput(nativeHandle);
}

void leaveProcess(int code) {
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(code));
    for (;;) {
    }
}

const char* channelLoss(Channel channel) {
    DWORD flags = 0;
    return GetHandleInformation(reinterpret_cast<HANDLE>(channel.in), &flags) == 0
               ? "the plug-in closed the bridge's channel to the tool (a handle it does not own)"
               : "its channel to the tool was closed";
}

}  // namespace ostrel::child
