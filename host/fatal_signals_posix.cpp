/*
 * Names fatal signals and installs one handler for them on a shared alternate stack.
 */
#include <signal.h>

#include <cstdio>
#include <initializer_list>

#include "ostrel/host/fatal_signals.h"

namespace ostrel {

const char* fatalSignalName(int signal) {
    switch (signal) {
    case SIGSEGV: return "segmentation fault";
    case SIGBUS: return "bus error";
    case SIGFPE: return "arithmetic fault";
    case SIGILL: return "illegal instruction";
    case SIGABRT: return "abort";
    case SIGKILL: return "killed";
    case SIGTERM: return "terminated";
    default: {
        // One static buffer is shared, so each call for an unlisted signal overwrites the text of
        // the last one.
        static char other[32];
        std::snprintf(other, sizeof other, "signal %d", signal);
        return other;
    }
    }
}

void onFatalSignals(void (*handler)(int)) {
    // sigaltstack sets the stack for the calling thread only. SA_ONSTACK then runs the handler on
    // it, so a stack overflow can still be handled.
    static char alternate[1 << 16];
    stack_t stack{};
    stack.ss_sp = alternate;
    stack.ss_size = sizeof alternate;
    sigaltstack(&stack, nullptr);
    struct sigaction action {};
    action.sa_handler = handler;
    action.sa_flags = SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    // SIGKILL and SIGTERM are named for reports but never handled.
    for (int signal : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) {
        sigaction(signal, &action, nullptr);
    }
}

}  // namespace ostrel
