/*
 * Turns SIGINT, SIGTERM and SIGHUP, or a Windows console control event, into a stop: the handler
 * records the signal and calls interruptSandboxes, so the tool's waits give up. After
 * stopOnSignals, stopSignal answers which signal came, and endAsSignalled ends the process as that
 * signal would have.
 */
#include "ostrel/tool/stop_signals.h"

#include <atomic>
#include <csignal>

#include "ostrel/host/sandbox.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <signal.h>
#endif

namespace ostrel {

namespace {

std::atomic<int> received{0};

#if defined(_WIN32)
BOOL WINAPI onControl(DWORD) {
    received = SIGINT;
    interruptSandboxes();
    return TRUE;
}
#else
extern "C" void onStop(int signal) {
    received = signal;
    interruptSandboxes();
}
#endif

}  // namespace

void stopOnSignals() {
#if defined(_WIN32)
    SetConsoleCtrlHandler(onControl, TRUE);
#else
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction old {};
        sigaction(signal, nullptr, &old);
        // A signal already ignored, as under nohup, stays ignored.
        if (old.sa_handler != SIG_IGN) {
            struct sigaction action {};
            action.sa_handler = onStop;
            sigemptyset(&action.sa_mask);
            sigaction(signal, &action, nullptr);
        }
    }
#endif
}

int stopSignal() { return received; }

void endAsSignalled() {
    const int signal = received;
    if (signal == 0) {
        return;
    }
#if defined(_WIN32)
    ExitProcess(0xC000013A);  // as Ctrl-C ends a console program
#else
    // The default action is put back first, so raise ends the process instead of calling onStop
    // again.
    std::signal(signal, SIG_DFL);
    raise(signal);
#endif
}

}  // namespace ostrel
