// Linux: processing.finite-output judged again in the checker, the plug-in
// in its bridge. The checker lays guard samples after each output plane of
// the ring, fills the inputs, and reads all of it once each chunk comes
// back: a NaN, an infinity, a subnormal, a changed input or a guard
// overwritten is seen here, whatever the plug-in's process says after.
#include "judged_in_tool.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <random>
#include <vector>

#include "check_audio.h"
#include "check_context.h"
#include "isolation.h"
#include "ostrel/host/bridge.h"
#include "ostrel/host/bridge_kinds.h"

namespace ostrel {

namespace {

// Frames a request carries at small block sizes (blocks of the size asked,
// one after another), and the guard samples after each output plane.
constexpr int kChunkFrames = 1024;
constexpr int kGuardFrames = 64;
// Parameters set at random before each entry: each is a request to the
// bridge, and a fault in the others is the check's own process's to find.
constexpr std::int32_t kRandomParameters = 64;

// What one configuration (rate, block size, entry) streams through.
struct Stream {
    int inputs = 0, outputs = 0;  // the record's counts, bounded
    int block = 0;
    int chunk = 0;  // frames per request
};

StreamLayout layoutOf(const Stream& s, Entry entry) {
    StreamLayout layout;
    layout.slots = 1;
    layout.slotFrames = s.chunk + kGuardFrames;
    layout.blockSize = s.block;
    // At least the stereo pair hosts give, as the check's own process gives.
    layout.inPlanes = std::max(2, s.inputs);
    layout.outPlanes = std::max(2, s.outputs);
    layout.entry = entry;
    layout.inputs.resize(1);
    layout.outputs.resize(1);
    for (int c = 0; c < layout.inPlanes; ++c) {
        layout.inputs[0].push_back(c);
    }
    for (int c = 0; c < layout.outPlanes; ++c) {
        layout.outputs[0].push_back(c);
    }
    return layout;
}

// One chunk of `frames` frames of noise through the bridge; empty, or what
// the checker saw go wrong (the bridge's error where it failed).
std::string judgeChunk(BridgedPlugin& bridge, const Stream& s, int frames, std::mt19937& random) {
    std::uniform_real_distribution<float> sample(-1.0f, 1.0f);
    const int inPlanes = std::max(2, s.inputs), outPlanes = std::max(2, s.outputs);
    std::vector<float> input;
    for (int c = 0; c < inPlanes; ++c) {
        float* plane = bridge.inputPlane(0, c);
        std::generate(plane, plane + frames, [&] { return sample(random); });
        input.insert(input.end(), plane, plane + frames);
    }
    for (int c = 0; c < outPlanes; ++c) {
        float* plane = bridge.outputPlane(0, c);
        std::fill(plane + frames, plane + s.chunk + kGuardFrames, guardMark());
    }
    int slot = 0;
    if (!bridge.submit(0, frames) || !bridge.collect(slot)) {
        return bridge.error();
    }
    for (int c = 0; c < inPlanes; ++c) {
        const float* plane = bridge.inputPlane(0, c);
        if (std::memcmp(plane, input.data() + static_cast<std::size_t>(c) * frames,
                        static_cast<std::size_t>(frames) * sizeof(float)) != 0) {
            return ": changed its input";
        }
    }
    for (int c = 0; c < outPlanes; ++c) {
        const float* plane = bridge.outputPlane(0, c);
        if (!std::all_of(plane + frames, plane + s.chunk + kGuardFrames, isGuardMark)) {
            return ": wrote outside the output buffers";
        }
        if (c < s.outputs) {
            std::string bad = badSampleIn(plane, frames, c);
            if (!bad.empty()) {
                return bad;
            }
        }
    }
    return "";
}

// Every configuration of the check's own, in its order; a failure (the
// bridge's error where it failed), or a pass.
Verdict judgeFiniteOutput(BridgedPlugin& bridge, const CheckOptions& options) {
    std::mt19937 random(static_cast<std::mt19937::result_type>(options.seed));
    std::uniform_real_distribution<float> value(0.0f, 1.0f);
    const auto broken = [&] { return fail(bridge.error()); };
    for (float rate : kFiniteRates) {
        for (int block : kFiniteBlocks) {
            RecordInfo info;
            if (!bridge.create(1, rate, block, info)) {
                return broken();
            }
            const Stream s{std::clamp(info.numInputs, 0, kMostChannels),
                           std::clamp(info.numOutputs, 0, kMostChannels), block,
                           block * std::max(1, kChunkFrames / block)};
            std::vector<Entry> offered;
            if (info.hasProcessReplacing) {
                offered.push_back(Entry::replacing);
            }
            if (info.hasProcess) {
                offered.push_back(Entry::accumulating);
            }
            for (Entry entry : offered) {
                for (std::int32_t i = 0; i < std::clamp(info.numParams, 0, kRandomParameters);
                     ++i) {
                    bridge.setParameter(0, i, value(random));
                }
                if (!bridge.startStream(layoutOf(s, entry))) {
                    return broken();
                }
                const int total = finiteCalls(block) * block;
                for (int done = 0; done < total; done += s.chunk) {
                    const std::string bad =
                        judgeChunk(bridge, s, std::min(s.chunk, total - done), random);
                    if (!bridge.error().empty()) {
                        return broken();
                    }
                    if (!bad.empty()) {
                        return fail(format("%g Hz, block %g, ", rate, block) + entryName(entry) +
                                    bad);
                    }
                }
                if (!bridge.endStream()) {
                    return broken();
                }
            }
            if (!bridge.closeInstances()) {
                return broken();
            }
        }
    }
    return pass("its outputs, inputs and guards as the checker read them");
}

}  // namespace

std::optional<Verdict> judgeInTool(const Check& check, const CheckOptions& options, int timeout,
                                   bool& interrupted, std::string& trouble) {
    if (check.judge != ToolJudge::finiteOutput) {
        return std::nullopt;
    }
    BridgeLaunch launch;
    if (!bridgeFor(options.plugin, options.checker.empty() ? selfPath() : options.checker,
                   "checking", launch, trouble) ||
        (options.isolation.has_value() && !confineFiles(launch, trouble))) {
        return std::nullopt;
    }
    BridgedPlugin bridge;
    // The plug-in's unloading is loading.unloads's to judge: the bridge
    // is ended, not finished.
    const Verdict verdict = bridge.start(launch, options.plugin, timeout)
                                ? judgeFiniteOutput(bridge, options)
                                : fail(bridge.error());
    switch (bridge.fault()) {
    case BridgeFault::interrupted: interrupted = true; return std::nullopt;
    case BridgeFault::tool: trouble = bridge.error(); return std::nullopt;
    default: return verdict;
    }
}

}  // namespace ostrel
