// POSIX: the signals that end a process that crashed, by name, and a handler
// for them that runs on an alternate stack, so that a stack overflow is
// caught too. For a host that keeps a plug-in in a process of its own.
#pragma once

namespace ostrel {

// "segmentation fault", "abort" and the like; "signal N" for others.
const char* fatalSignalName(int signal);

// Installs `handler` for SIGSEGV, SIGBUS, SIGFPE, SIGILL and SIGABRT, on an
// alternate stack of the calling thread.
void onFatalSignals(void (*handler)(int));

}  // namespace ostrel
