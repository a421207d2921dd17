// Linux: processing.finite-output and processing.silence judged again in
// the checker, the plug-in in its bridge. The checker lays guard samples
// after each output plane of the ring, fills the inputs, and reads all of
// it once each chunk comes back: a NaN, an infinity, a subnormal, a changed
// input or a guard overwritten is seen here, whatever the plug-in's process
// says after.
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
// The parameters set (at random, or all at one value) and the programs
// gone through: each is a request to the bridge, and a fault in the others
// is the check's own process's to find.
constexpr std::int32_t kJudgedParameters = 64;
constexpr std::int32_t kJudgedPrograms = 16;
// Frames a request carries in the silence.
constexpr int kQuietChunkFrames = 16384;

// What one configuration (rate, block size, entry) streams through.
struct Stream {
    Io io;  // the record's counts, and the buffers given for them
    int block = 0;
    int chunk = 0;  // frames per request
};

StreamLayout layoutOf(const Stream& s, Entry entry) {
    StreamLayout layout;
    layout.slots = 1;
    layout.slotFrames = s.chunk + kGuardFrames;
    layout.blockSize = s.block;
    layout.inPlanes = s.io.inputBuffers();
    layout.outPlanes = s.io.outputBuffers();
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

// The entries the record offers, processReplacing first, as the checks
// take them.
std::vector<Entry> offeredBy(const RecordInfo& info) {
    std::vector<Entry> offered;
    if (info.hasProcessReplacing) {
        offered.push_back(Entry::replacing);
    }
    if (info.hasProcess) {
        offered.push_back(Entry::accumulating);
    }
    return offered;
}

// One chunk of `frames` frames through the bridge: noise in (or silence),
// guard samples after the outputs. Answers what went in, plane after
// plane; the bridge's error says whether it failed.
std::vector<float> feed(BridgedPlugin& bridge, const Stream& s, int frames, std::mt19937* noise) {
    std::uniform_real_distribution<float> sample(-1.0f, 1.0f);
    std::vector<float> input;
    for (int c = 0; c < s.io.inputBuffers(); ++c) {
        float* plane = bridge.inputPlane(0, c);
        if (noise != nullptr) {
            std::generate(plane, plane + frames, [&] { return sample(*noise); });
        } else {
            std::fill(plane, plane + frames, 0.0f);
        }
        input.insert(input.end(), plane, plane + frames);
    }
    for (int c = 0; c < s.io.outputBuffers(); ++c) {
        float* plane = bridge.outputPlane(0, c);
        std::fill(plane + frames, plane + s.chunk + kGuardFrames, guardMark());
    }
    int slot = 0;
    if (bridge.submit(0, frames)) {
        bridge.collect(slot);
    }
    return input;
}

// What the checker sees wrong in a chunk that came back: its input changed,
// a guard overwritten, a sample not finite or subnormal; or empty.
std::string finiteFault(const BridgedPlugin& bridge, const Stream& s, int frames,
                        const std::vector<float>& input) {
    for (int c = 0; c < s.io.inputBuffers(); ++c) {
        if (std::memcmp(bridge.inputPlane(0, c),
                        input.data() + static_cast<std::size_t>(c) * frames,
                        static_cast<std::size_t>(frames) * sizeof(float)) != 0) {
            return ": changed its input";
        }
    }
    for (int c = 0; c < s.io.outputBuffers(); ++c) {
        const float* plane = bridge.outputPlane(0, c);
        if (!std::all_of(plane + frames, plane + s.chunk + kGuardFrames, isGuardMark)) {
            return ": wrote outside the output buffers";
        }
        if (c < s.io.outputs) {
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
            const Stream s{Io::bounded(info.numInputs, info.numOutputs), block,
                           block * std::max(1, kChunkFrames / block)};
            for (Entry entry : offeredBy(info)) {
                for (std::int32_t i = 0; i < std::clamp(info.numParams, 0, kJudgedParameters);
                     ++i) {
                    bridge.setParameter(0, i, value(random));
                }
                if (!bridge.startStream(layoutOf(s, entry))) {
                    return broken();
                }
                const int total = finiteCalls(block) * block;
                for (int done = 0; done < total; done += s.chunk) {
                    const int frames = std::min(s.chunk, total - done);
                    const std::vector<float> input = feed(bridge, s, frames, &random);
                    if (!bridge.error().empty()) {
                        return broken();
                    }
                    const std::string bad = finiteFault(bridge, s, frames, input);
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

// The silence after noise in one program with every parameter at one
// value; a failure, or none to go on.
std::optional<Verdict> judgeQuiet(BridgedPlugin& bridge, const Stream& s, Entry entry,
                                  std::int32_t program, float value, std::mt19937& random) {
    if (!bridge.startStream(layoutOf(s, entry))) {
        return fail(bridge.error());
    }
    feed(bridge, s, kSilenceNoiseBlocks * kSilenceBlock, &random);
    const int quiet = kSilenceQuietBlocks * kSilenceBlock;
    for (int done = 0; done < quiet && bridge.error().empty(); done += s.chunk) {
        const int frames = std::min(s.chunk, quiet - done);
        feed(bridge, s, frames, nullptr);
        for (int c = 0; c < s.io.outputs && bridge.error().empty(); ++c) {
            for (int first = 0; first < frames; first += kSilenceBlock) {
                const std::string bad =
                    badSampleIn(bridge.outputPlane(0, c) + first, kSilenceBlock, c, true);
                if (!bad.empty()) {
                    return fail(silenceFault(program, value, done + first, bad));
                }
            }
        }
    }
    if (!bridge.error().empty() || !bridge.endStream()) {
        return fail(bridge.error());
    }
    return std::nullopt;
}

// processing.silence as the check's own process runs it, in the first
// programs with the first parameters.
Verdict judgeSilence(BridgedPlugin& bridge, const CheckOptions& options) {
    std::mt19937 random(static_cast<std::mt19937::result_type>(options.seed));
    RecordInfo info;
    if (!bridge.create(1, 48000.0f, kSilenceBlock, info)) {
        return fail(bridge.error());
    }
    const std::vector<Entry> offered = offeredBy(info);
    if (offered.empty()) {
        return pass("no processing entry");
    }
    const Stream s{Io::bounded(info.numInputs, info.numOutputs), kSilenceBlock, kQuietChunkFrames};
    const std::int32_t programs = std::clamp(info.numPrograms, 1, kJudgedPrograms);
    for (std::int32_t program = 0; program < programs; ++program) {
        for (float value : kSilenceValues) {
            std::intptr_t answer = 0;
            if (info.numPrograms > 0 &&
                !bridge.dispatch(0, effSetProgram, 0, program, 0.0f, answer)) {
                return fail(bridge.error());
            }
            for (std::int32_t i = 0; i < std::clamp(info.numParams, 0, kJudgedParameters); ++i) {
                bridge.setParameter(0, i, value);
            }
            if (std::optional<Verdict> found =
                    judgeQuiet(bridge, s, offered[0], program, value, random)) {
                return *found;
            }
        }
    }
    return pass("no subnormal output in the silence after noise, as the checker read it");
}

}  // namespace

std::optional<Verdict> judgeInTool(const Check& check, const CheckOptions& options, int timeout,
                                   bool& interrupted, std::string& trouble) {
    if (check.judge == ToolJudge::none) {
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
    const Verdict verdict = !bridge.start(launch, options.plugin, timeout) ? fail(bridge.error())
                            : check.judge == ToolJudge::silence
                                ? judgeSilence(bridge, options)
                                : judgeFiniteOutput(bridge, options);
    switch (bridge.fault()) {
    case BridgeFault::interrupted: interrupted = true; return std::nullopt;
    case BridgeFault::tool: trouble = bridge.error(); return std::nullopt;
    default: return verdict;
    }
}

}  // namespace ostrel
