// Group 6, real-time safety: no heap use while processing, and parameter
// changes from another thread while processing.
#include <atomic>
#include <thread>

#include "check_audio.h"
#include "check_context.h"
#include "ostrel/check/check.h"
#include "ostrel/host/alloc_watch.h"

namespace ostrel {

namespace {

// Counted from the second processing call after resume: a plug-in may set
// up on its first call, as many do, but never again.
Verdict noAllocation(CheckContext& c) {
    if (!alloc::available()) {
        return skip("heap use cannot be seen in this build");
    }
    // Opened at 44100 Hz with 512-frame blocks, the length that every processing call below uses.
    auto plugin = c.instance(44100.0f, 512);
    if (!plugin) {
        return c.failure();
    }
    const std::vector<Entry> used = entries(*plugin);
    if (used.empty()) {
        return skip("no processing entry to call (loading.record says so)");
    }
    // If `changedIn` reports anything after suspend, that outcome wins over the heap count.
    const Io io = Io::of(*plugin);
    plugin->resume();
    Channels in(io.inputBuffers(), 512), out(io.outputBuffers(), 512);
    in.noise(c.random);
    for (Entry entry : used) {
        // Each entry gets one call first, so set-up that any entry does on its first call is not
        // counted.
        processBlock(*plugin, entry, in, out, 512);  // the warm-up call
    }
    constexpr int kCalls = 64;
    int callsAllocating = 0;
    std::int64_t events = 0;
    for (int call = 0; call < kCalls; ++call) {
        const alloc::Counts before = alloc::threadCounts();
        // The calls cycle through the entries: with two entries, even calls use the first and odd
        // ones the second, 32 each.
        processBlock(*plugin, used[static_cast<std::size_t>(call) % used.size()], in, out, 512);
        // Counts are this thread's, taken just before and after the call, so only heap events
        // inside it are counted.
        const std::int64_t these = alloc::threadCounts().events - before.events;
        events += these;
        // One call with three events adds 3 to `events` and 1 to `callsAllocating`.
        callsAllocating += these != 0 ? 1 : 0;
    }
    plugin->suspend();
    const std::string changed = io.changedIn(*plugin);
    if (!changed.empty()) {
        return fail(changed);
    }
    if (events != 0) {
        return fail(std::to_string(events) + " heap allocations or frees in " +
                    std::to_string(callsAllocating) + " of " + std::to_string(kCalls) +
                    " processing calls after a warm-up call");
    }
    return pass("no heap allocation or free in " + std::to_string(kCalls) +
                " processing calls after a warm-up call");
}

Verdict automation(CheckContext& c) {
    // Short 64-frame blocks give many processing calls while the other thread is setting the
    // parameter.
    auto plugin = c.instance(44100.0f, 64);
    if (!plugin) {
        return c.failure();
    }
    if (paramCount(*plugin) == 0) {
        return skip("the plug-in has no parameters");
    }
    if (entries(*plugin).empty()) {
        return skip("no processing entry to call (loading.record says so)");
    }
    const Io io = Io::of(*plugin);
    // Values whose halves both differ, so a torn write reads as neither.
    const float a = 0.2f, b = 0.7f;
    plugin->setParameter(0, a);
    // Each value is read back as the plug-in reports it, so a plug-in that rounds values is
    // compared with its own readings, not with 0.2 and 0.7.
    const float readA = plugin->parameter(0);
    plugin->setParameter(0, b);
    const float readB = plugin->parameter(0);
    plugin->resume();
    std::atomic<bool> done{false};
    int torn = 0;
    // Strictness 2, for example, gives 4000 alternating changes.
    const int rounds = 2000 * c.options.strictness;
    std::thread automating([&] {
        for (int round = 0; round < rounds; ++round) {
            plugin->setParameter(0, round % 2 == 0 ? a : b);
        }
        done = true;
    });
    Channels in(io.inputBuffers(), 64), out(io.outputBuffers(), 64);
    in.noise(c.random);
    const Entry entry = entries(*plugin)[0];
    int blocks = 0;
    // At least one block runs even when the other thread ends before the first block.
    while (!done || blocks == 0) {
        processBlock(*plugin, entry, in, out, 64);
        const float seen = plugin->parameter(0);
        // Each read taken after a block counts as torn if it matches neither value read back
        // earlier.
        torn += seen != readA && seen != readB ? 1 : 0;
        ++blocks;
    }
    // Joining first means no parameter change overlaps the suspend or the `changedIn` check.
    automating.join();
    plugin->suspend();
    const std::string changed = io.changedIn(*plugin);
    if (!changed.empty()) {
        return fail(changed);
    }
    if (torn != 0) {
        return fail(std::to_string(torn) + " reads of parameter 0 were neither value set");
    }
    return pass(std::to_string(rounds) + " changes from another thread during " +
                std::to_string(blocks) + " blocks");
}

}  // namespace

std::vector<Check> realtimeChecks() {
    return {
        {"realtime.no-allocation", 6, 10, "no heap use while processing, after a warm-up call",
         noAllocation},
        {"realtime.automation", 6, 10, "parameter changes from another thread while processing",
         automation},
    };
}

}  // namespace ostrel
