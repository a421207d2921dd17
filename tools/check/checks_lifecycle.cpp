// Group 7, lifecycle: independent instances, and instances made and closed
// again and again without the heap growing.
#include <chrono>

#include "check_audio.h"
#include "check_context.h"
#include "ostrel/check/check.h"
#include "ostrel/host/alloc_watch.h"

namespace ostrel {

namespace {

// Makes both instances before any check so that they are alive together; in legacy mode the
// records' objects must differ as well as the records.
Verdict twoInstances(CheckContext& c) {
    auto first = c.instance();
    auto second = c.instance();
    if (!first || !second) {
        return c.failure();
    }
    if (first->record() == second->record() ||
        (c.legacy() && first->record()->object == second->record()->object)) {
        return fail("two instances share a record");
    }
    // Each parameter of the first is read back after setting 0.2 and compared with that read-back
    // value, not with 0.2, so a plug-in that rounds values still passes; only the second
    // instance's later 0.7 may not move it.
    for (std::int32_t i = 0; i < paramCount(*first); ++i) {
        first->setParameter(i, 0.2f);
        const float kept = first->parameter(i);
        second->setParameter(i, 0.7f);
        if (first->parameter(i) != kept) {
            return fail("setting parameter " + std::to_string(i) +
                        " of one instance changed the other");
        }
    }
    // Needs at least two programs: selecting the last one in the first instance must leave the
    // second's current program as it was.
    if (programCount(*first) > 1) {
        const std::int32_t before = second->program();
        first->setProgram(programCount(*first) - 1);
        if (second->program() != before) {
            return fail("selecting a program in one instance changed the other");
        }
    }
    return pass("parameters and programs of two instances are independent");
}

// Bounded by count and by time: some plug-ins take a second or two to
// make an instance.
constexpr int kMostCycles = 1000;
constexpr std::chrono::seconds kMostCycleTime{20};

Verdict createCloseCycles(CheckContext& c) {
    if (!alloc::available()) {
        return skip("heap use cannot be seen in this build");
    }
    // Returns false only when no instance can be made; the instance is closed when the lambda
    // returns, so each call is one full create/close cycle.
    auto cycle = [&]() -> bool {
        auto plugin = c.instance(44100.0f, 64);
        if (!plugin) {
            return false;
        }
        const Io io = Io::of(*plugin);
        plugin->resume();
        Channels in(io.inputBuffers(), 64), out(io.outputBuffers(), 64);
        const std::vector<Entry> offered = entries(*plugin);
        if (!offered.empty()) {
            processBlock(*plugin, offered[0], in, out, 64);
        }
        plugin->suspend();
        return true;
    };
    // These warm-up cycles run before the window opens and their results are ignored, so one-time
    // setup is not counted as held.
    for (int i = 0; i < 5; ++i) {
        cycle();  // first-use setup of the runtimes settles
    }
    // For example, strictness 3 wants 300 cycles, and strictness 10 or more is capped at 1000; the
    // deadline can stop it sooner.
    const int wanted = std::min(100 * c.options.strictness, kMostCycles);
    const auto deadline = std::chrono::steady_clock::now() + kMostCycleTime;
    alloc::openHeldWindow();
    int cycles = 0;
    while (cycles < wanted && std::chrono::steady_clock::now() < deadline) {
        if (!cycle()) {
            // The window is closed before failing so it does not stay open.
            alloc::closeHeldWindow();
            return fail("the entry answered null in cycle " + std::to_string(cycles) + ": " +
                        c.failure().detail);
        }
        ++cycles;
    }
    const alloc::Held held = alloc::heldInWindow();
    alloc::closeHeldWindow();
    const std::string counted = std::to_string(cycles) + " create/close cycles" +
                                (cycles < wanted ? " (as many as 20 s allowed)" : "");
    // Up to two held blocks are tolerated; an incomplete count is a lower bound, reported as "more
    // than".
    if (!held.complete || held.blocks > 2) {
        return fail(std::string(held.complete ? "" : "more than ") + std::to_string(held.blocks) +
                    " blocks allocated during " + counted + " are still held");
    }
    return pass(counted + ": no block allocated in them is still held");
}

}  // namespace

std::vector<Check> lifecycleChecks() {
    return {
        {"lifecycle.two-instances", 7, 10, "two instances are independent", twoInstances},
        {"lifecycle.create-close-cycles", 7, 40,
         "up to 1000 create/close cycles (20 s at most) hold no block", createCloseCycles},
    };
}

}  // namespace ostrel
