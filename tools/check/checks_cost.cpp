// Group 8, cost: what processing costs, reported and never failed.
#include <algorithm>
#include <chrono>

#include "check_audio.h"
#include "check_context.h"
#include "ostrel/check/check.h"

namespace ostrel {

namespace {

Verdict nsPerFrame(CheckContext& c) {
    if (!c.options.timing) {
        return skip("timing turned off");
    }
    constexpr int kBlock = 512;
    auto plugin = c.instance(48000.0f, kBlock);
    if (!plugin) {
        return c.failure();
    }
    if (entries(*plugin).empty()) {
        return skip("no processing entry to call (loading.record says so)");
    }
    const Io io = Io::of(*plugin);
    plugin->resume();
    Channels in(io.inputBuffers(), kBlock), out(io.outputBuffers(), kBlock);
    in.noise(c.random);
    const Entry entry = entries(*plugin)[0];
    for (int i = 0; i < 50; ++i) {
        processBlock(*plugin, entry, in, out, kBlock);
    }
    // Many blocks per clock reading: a clock read can cost more than a
    // block (under wine, several times more), and must not be what is
    // measured.
    constexpr int kBlocksPerReading = 64;
    std::vector<double> perFrame;
    for (int i = 0; i < 101; ++i) {
        const auto start = std::chrono::steady_clock::now();
        for (int b = 0; b < kBlocksPerReading; ++b) {
            processBlock(*plugin, entry, in, out, kBlock);
        }
        const std::chrono::duration<double, std::nano> took =
            std::chrono::steady_clock::now() - start;
        perFrame.push_back(took.count() / (kBlock * kBlocksPerReading));
    }
    plugin->suspend();
    std::nth_element(perFrame.begin(), perFrame.begin() + 50, perFrame.end());
    return pass(
        format("%.3f ns per frame (median of 101 runs of 64 blocks of 512, ", perFrame[50]) +
        entryName(entry) + ")");
}

}  // namespace

std::vector<Check> costChecks() {
    return {
        {"cost.ns-per-frame", 8, 10, "median nanoseconds per frame, reported, never failed",
         nsPerFrame},
    };
}

}  // namespace ostrel
