// One check in a sandbox of its own (ostrel/host/sandbox.h), so that
// whatever the plug-in does there (crash, overflow its stack, call exit,
// hang, close every descriptor, start processes) ends that process and what
// it started, not the checker. The child leaves its verdict in shared
// memory, where a crash handler can still write; the parent reads it, or
// else says what ended the child.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "ostrel/check/check.h"
#include "ostrel/host/sandbox.h"

namespace ostrel {

// What the child leaves for the parent, in the memory they share.
struct VerdictBox {
    enum State : std::int32_t { empty = 0, crashed = 1, written = 2 };
    std::atomic<std::int32_t> state;
    std::atomic<std::int32_t> outcome;
    std::atomic<std::int32_t> noInstance;
    std::atomic<std::int32_t> exitCalled;  // the plug-in called exit()
    std::atomic<std::int32_t> step;        // where the plug-in is (Host::watchSteps)
    char crash[96];                        // the crash's name
    char detail[8192];                     // the verdict's detail
    char occurrences[16384];               // every case it sums up, a line each
};
// A check's process may be of another word size than the checker.
static_assert(sizeof(VerdictBox) == 24692 && alignof(VerdictBox) == 4,
              "the verdict box has one layout on every target");

// The path of the running program.
std::string selfPath();

// ---- in the parent ----

// A check's process, for the plug-in's binary kind: the memory it adopts
// (the verdict box, zeroed), and the program, arguments and plug-in path it
// is started with. On Linux, a plug-in of another kind runs in its bridge.
struct CheckProcess {
    std::string program;
    std::string plugin;  // the plug-in's path as the process opens it
    std::unique_ptr<SharedMemory> memory;
};
bool prepareCheckProcess(const std::string& program, const std::string& plugin, Sandbox& sandbox,
                         CheckProcess& process, std::string& trouble);

// ---- in the child ----

// Where the verdict goes; a crash handler (on an alternate stack where the
// platform has one) writes "crashed" into it too, and a call of exit() is
// marked there.
void guardCrashes(VerdictBox& box);
// The box guardCrashes was given.
VerdictBox* verdictBox();
void writeVerdict(VerdictBox& box, const Verdict& verdict);
// Ends the child at once: the plug-in's teardown is no part of a check.
[[noreturn]] void leaveNow();

// ---- in the parent ----

// The verdict of a child that ended as `end` (running: it timed out after
// `timeoutSeconds`), from what it left in `box` and, when it left none,
// what it printed last. `strays` processes it started were still running.
Verdict verdictOfChild(const ChildEnd& end, const VerdictBox& box, const std::string& printed,
                       int timeoutSeconds, int strays);

}  // namespace ostrel
