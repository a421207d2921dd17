// Linux: the seccomp filter a sandbox's child runs behind. It refuses, with
// EPERM, the system calls that reach into other processes or the kernel's
// shared state, whichever instruction set makes them (a 32-bit plug-in's
// process, or x32): ptrace, reading and writing another process's memory,
// performance counters, BPF programs, the kernel's key rings, and the
// ioctls that type into a terminal.
#pragma once

#include <string>

namespace ostrel {

// Installs the filter on this thread and what it starts; needs no
// privilege once PR_SET_NO_NEW_PRIVS is set. False, with `why`, where the
// kernel (or an emulator) has no seccomp.
bool refuseReachingOthers(std::string& why);

}  // namespace ostrel
