// Windows: a crash is named by its exception code, caught by the process's
// last filter (and, for a stack overflow, which leaves no room for the
// search that would reach it, by a vectored handler first). The child
// leaves with TerminateProcess, so that no library's detach notification
// runs after the verdict.
#include <windows.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "isolation.h"
#include "ostrel/host/sandbox.h"
#include "ostrel/host/wide.h"

namespace ostrel {

namespace {

VerdictBox* box = nullptr;

void noteCrash(const std::string& name) {
    if (box != nullptr && box->state.load() != VerdictBox::written) {
        std::snprintf(box->crash, sizeof box->crash, "%s", name.c_str());
        box->state = VerdictBox::crashed;
    }
}

LONG WINAPI onCrash(EXCEPTION_POINTERS* info) {
    noteCrash(exceptionName(info->ExceptionRecord->ExceptionCode));
    return EXCEPTION_EXECUTE_HANDLER;  // ends the process with the code
}

// Seen before any handler of the plug-in's: only a stack overflow, which
// leaves no room for the search that would reach onCrash.
LONG WINAPI onFatal(EXCEPTION_POINTERS* info) {
    if (info->ExceptionRecord->ExceptionCode != EXCEPTION_STACK_OVERFLOW) {
        return EXCEPTION_CONTINUE_SEARCH;
    }
    noteCrash("stack overflow");
    TerminateProcess(GetCurrentProcess(), EXCEPTION_STACK_OVERFLOW);
    return EXCEPTION_CONTINUE_SEARCH;
}

// abort(), which an uncaught exception of a MinGW-built plug-in ends in.
void onAbort(int) {
    noteCrash("abort");
    TerminateProcess(GetCurrentProcess(), 3);
}

void markExit() {
    if (box != nullptr) {
        box->exitCalled = 1;
    }
}

}  // namespace

std::string selfPath() {
    std::wstring path(32768, L'\0');
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    path.resize(length);
    return narrow(path);
}

bool prepareCheckProcess(const std::string& program, const std::string& plugin, Sandbox&,
                         CheckProcess& process, std::string& trouble) {
    process.program = program;
    process.plugin = plugin;
    process.memory = SharedMemory::create(sizeof(VerdictBox), trouble);
    return process.memory != nullptr;
}

void guardCrashes(VerdictBox& verdicts) {
    box = &verdicts;
    std::atexit(markExit);
    std::signal(SIGABRT, onAbort);
    // Room kept on this thread's stack for the handler, so that a stack
    // overflow is reported too.
    ULONG room = 64 * 1024;
    SetThreadStackGuarantee(&room);
    AddVectoredExceptionHandler(0, onFatal);
    SetUnhandledExceptionFilter(onCrash);
}

VerdictBox* verdictBox() { return box; }

void leaveNow() {
    TerminateProcess(GetCurrentProcess(), 0);
    for (;;) {
    }
}

}  // namespace ostrel
