// One check in a sandbox of its own (ostrel/host/sandbox.h), so that
// whatever the plug-in does there (crash, overflow its stack, call exit,
// hang, close every descriptor, start processes) ends that process and what
// it started, not the checker. The child leaves its verdict in shared
// memory, after the head every child of a tool keeps (where the plug-in is,
// whether it called exit or crashed); the parent reads the verdict, or else
// says what ended the child, in the words every tool uses.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "fuzz_steps.h"
#include "ostrel/check/check.h"
#include "ostrel/host/child_protocol.h"
#include "ostrel/host/host.h"
#include "ostrel/host/sandbox.h"

namespace ostrel {

// What the child leaves for the parent, in the memory they share.
struct VerdictBox {
    child::Head head;
    std::atomic<std::int32_t> written;  // the verdict below is whole
    std::atomic<std::int32_t> outcome;
    std::atomic<std::int32_t> noInstance;
    std::atomic<std::int32_t> tolerated;
    char detail[8192];           // the verdict's detail
    char occurrences[16384];     // every case it sums up, a line each
    PluginPace pace;             // how far the plug-in has come, while the check runs
    fuzz::SequenceBox sequence;  // the fuzzer's steps
};
// A check's process may be of another word size than the checker.
static_assert(sizeof(VerdictBox) == sizeof(child::Head) + 16 + 8192 + 16384 + 16 + 24 + 8192 &&
                  alignof(VerdictBox) == 8,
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
    std::string kind;    // the plug-in's kind as messages name it, or empty
    std::unique_ptr<SharedMemory> memory;
};
bool prepareCheckProcess(const std::string& program, const std::string& plugin, bool readOnlyFiles,
                         Sandbox& sandbox, CheckProcess& process, std::string& trouble);

// The verdict of a child that ended as `end` (running: it timed out after
// `timeoutSeconds`), from what it left in `box` and, when it left none,
// what it printed. `strays` processes it started were still running.
Verdict verdictOfChild(const ChildEnd& end, const VerdictBox& box, const std::string& printed,
                       int timeoutSeconds, int strays, const std::string& kind);

// The fuzzer's exchange with a check's process (fuzz.sequences): the steps
// to replay (empty: it draws its own) and whether runs' outputs are
// compared; then what the process left: the sequence under way when it
// ended, where, and the fault it found or that ended it.
struct SequenceIo {
    std::string steps;
    bool compare = true;
    std::string sequenceSteps;
    int sequence = 0, step = 0, run = 0;
    fuzz::Fault fault = fuzz::Fault::none;
};

// One check in a sandbox of its own, with the fuzzer's exchange where
// given. The checker's own trouble (no memory to share, no process started)
// comes back in `trouble`; being told to stop, in `interrupted`.
CheckResult runIsolated(const Check& check, const CheckOptions& options, bool& interrupted,
                        std::string& trouble, SequenceIo* sequence = nullptr);

// ---- in the child ----

void writeVerdict(VerdictBox& box, const Verdict& verdict);

}  // namespace ostrel
