// Group 5, processing: noise through both entries at several sample rates
// and block sizes, as a host runs a plug-in: opened, configured, resumed
// before processing and suspended after. Each check reads the channel
// counts once (Io) and fails a plug-in that changes them while processing.
#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <limits>
#include <memory>
#include <optional>

#include "check_audio.h"
#include "check_context.h"
#include "ostrel/check/check.h"
#include "ostrel/host/events.h"

namespace ostrel {

namespace {

Verdict finiteOutput(CheckContext& c) {
    int configurations = 0;
    for (float rate : kFiniteRates) {
        for (int block : kFiniteBlocks) {
            auto plugin = c.instance(rate, block);
            if (!plugin) {
                return c.failure();
            }
            const Io io = Io::of(*plugin);
            for (Entry entry : entries(*plugin)) {
                randomParameters(*plugin, c.random);
                plugin->resume();
                Channels in(io.inputBuffers(), block);
                Channels out(io.outputBuffers(), block);
                for (int call = 0; call < finiteCalls(block); ++call) {
                    in.noise(c.random);
                    const std::vector<float> input = in.all();
                    processBlock(*plugin, entry, in, out, block);
                    const std::string where =
                        format("%g Hz, block %g, ", rate, block) + entryName(entry);
                    const std::string changed = io.changedIn(*plugin);
                    if (!changed.empty()) {
                        return fail(where + ": " + changed);
                    }
                    if (!out.guardsIntact()) {
                        return fail(where + ": wrote outside the output buffers");
                    }
                    if (!sameBits(in.all(), input)) {
                        return fail(where + ": changed its input");
                    }
                    const std::string bad = badSample(io, out, block);
                    if (!bad.empty()) {
                        return fail(where + bad);
                    }
                }
                plugin->suspend();
                ++configurations;
            }
        }
    }
    return pass(std::to_string(configurations) +
                " rates, block sizes and entries: no NaN, infinity or subnormal");
}

Verdict deterministic(CheckContext& c) {
    std::vector<std::vector<float>> outputs;
    for (int run = 0; run < 2; ++run) {
        auto plugin = c.instance(48000.0f, 256);
        if (!plugin) {
            return c.failure();
        }
        const Io io = Io::of(*plugin);
        std::mt19937 same(c.options.seed + 7);
        randomParameters(*plugin, same);
        plugin->resume();
        std::vector<float> all;
        for (Entry entry : entries(*plugin)) {
            Channels in(io.inputBuffers(), 256), out(io.outputBuffers(), 256);
            for (int call = 0; call < 16; ++call) {
                in.noise(same);
                processBlock(*plugin, entry, in, out, 256);
                const std::string changed = io.changedIn(*plugin);
                if (!changed.empty()) {
                    return fail(changed);
                }
                all.insert(all.end(), out.all().begin(), out.all().end());
            }
        }
        plugin->suspend();
        outputs.push_back(all);
    }
    // Some effects (reverbs among them) randomise on purpose: worth knowing,
    // no fault.
    return sameBits(outputs[0], outputs[1])
               ? pass("two instances give the same output for the same input")
               : note(
                     "two instances with the same parameters and input give different output "
                     "(randomised on purpose?)");
}

// The interface's process adds to the host's outputs; processReplacing
// writes over them. Two instances, one given silent outputs and one given
// outputs that already hold a signal: process should give their sum.
Verdict adds(CheckContext& c) {
    std::vector<std::vector<float>> outputs;
    std::vector<float> held;
    for (bool holding : {false, true}) {
        auto plugin = c.instance(44100.0f, 256);
        if (!plugin) {
            return c.failure();
        }
        if (!plugin->canAccumulate()) {
            return skip("no process entry (processReplacing only)");
        }
        const Io io = Io::of(*plugin);
        std::mt19937 same(c.options.seed + 13);
        randomParameters(*plugin, same);
        plugin->resume();
        Channels in(io.inputBuffers(), 256), out(io.outputBuffers(), 256);
        in.noise(same);
        out.fill(0.0f);
        if (holding) {
            std::mt19937 signal(c.options.seed + 17);
            out.noise(signal);
            held = out.all();
        }
        plugin->process(in.table(), out.table(), 256);
        plugin->suspend();
        const std::string changed = io.changedIn(*plugin);
        if (!changed.empty()) {
            return fail(changed);
        }
        outputs.push_back(out.all());
    }
    bool added = true, overwritten = true;
    for (std::size_t i = 0; i < held.size(); ++i) {
        if (isGuardMark(held[i])) {
            continue;
        }
        added = added && outputs[1][i] == held[i] + outputs[0][i];
        overwritten = overwritten && outputs[1][i] == outputs[0][i];
    }
    if (added) {
        return pass("process adds to its outputs, as the interface asks");
    }
    return note(overwritten ? "process writes over its outputs instead of adding to them"
                            : "process neither adds to its outputs nor writes over them the same "
                              "way twice");
}

Verdict inPlace(CheckContext& c) {
    std::vector<std::vector<float>> outputs;
    for (bool inPlace : {false, true}) {
        auto plugin = c.instance(44100.0f, 128);
        if (!plugin) {
            return c.failure();
        }
        if (!plugin->canReplace()) {
            return skip("no processReplacing; process adds to its outputs");
        }
        const Io io = Io::of(*plugin);
        std::mt19937 same(c.options.seed + 11);
        randomParameters(*plugin, same);
        plugin->resume();
        const int channels = std::max(io.inputBuffers(), io.outputBuffers());
        Channels in(channels, 128), out(channels, 128);
        std::vector<float> all;
        for (int call = 0; call < 16; ++call) {
            in.noise(same);
            plugin->processReplacing(in.table(), inPlace ? in.table() : out.table(), 128);
            const std::string changed = io.changedIn(*plugin);
            if (!changed.empty()) {
                return fail(changed);
            }
            const Channels& result = inPlace ? in : out;
            for (int ch = 0; ch < io.outputs; ++ch) {
                all.insert(all.end(), result.channel(ch), result.channel(ch) + 128);
            }
        }
        plugin->suspend();
        outputs.push_back(all);
    }
    return sameBits(outputs[0], outputs[1])
               ? pass("processing in place gives the same output as separate buffers")
               : fail("processing in place gives another output than separate buffers");
}

// An instance as the processing checks run one, at 48000 Hz in blocks of
// 512: its channel counts and the entry a host calls. `verdict` holds why
// there is nothing to run, when there is not.
struct Running {
    std::unique_ptr<Plugin> plugin;
    Io io{};
    Entry entry = Entry::replacing;
    std::optional<Verdict> verdict;
};

Running running(CheckContext& c) {
    Running r;
    r.plugin = c.instance(48000.0f, 512);
    if (!r.plugin) {
        r.verdict = c.failure();
        return r;
    }
    r.io = Io::of(*r.plugin);
    const std::vector<Entry> offered = entries(*r.plugin);
    if (offered.empty()) {
        r.verdict = skip("no processing entry");
    } else {
        r.entry = offered[0];
    }
    return r;
}

// A filter or a reverb whose state decays into subnormal numbers after its
// input falls silent costs hosts dearly on many processors: noise, then
// two seconds of silence, in each program (the first 128) with every
// parameter at 0 and then at 1.
Verdict silenceAfterNoise(CheckContext& c) {
    Running r = running(c);
    if (r.verdict) {
        return *r.verdict;
    }
    Plugin* const plugin = r.plugin.get();
    const Io& io = r.io;
    Channels in(io.inputBuffers(), kSilenceBlock), out(io.outputBuffers(), kSilenceBlock);
    const std::int32_t programs = std::min(std::max(programCount(*plugin), 1), kSilencePrograms);
    for (std::int32_t program = 0; program < programs; ++program) {
        for (float value : kSilenceValues) {
            if (programCount(*plugin) > 0) {
                plugin->setProgram(program);
            }
            for (std::int32_t i = 0; i < paramCount(*plugin); ++i) {
                plugin->setParameter(i, value);
            }
            plugin->resume();
            for (int block = 0; block < kSilenceNoiseBlocks + kSilenceQuietBlocks; ++block) {
                const bool quiet = block >= kSilenceNoiseBlocks;
                if (quiet) {
                    in.fill(0.0f);
                } else {
                    in.noise(c.random);
                }
                processBlock(*plugin, r.entry, in, out, kSilenceBlock);
                const std::string changed = io.changedIn(*plugin);
                if (!changed.empty()) {
                    return fail(changed);
                }
                const std::string bad = quiet ? badSample(io, out, kSilenceBlock, true) : "";
                if (!bad.empty()) {
                    return fail(silenceFault(program, value,
                                             (block - kSilenceNoiseBlocks) * kSilenceBlock, bad));
                }
            }
            plugin->suspend();
        }
    }
    return pass("no subnormal output in the silence after noise");
}

// processReplacing writes over its outputs; one that adds to what they held
// doubles a host's audio, or worse. Two instances process the same noise,
// one into zeroed outputs and one into outputs holding 0.5.
Verdict replaces(CheckContext& c) {
    std::vector<float> results[2];
    for (int k = 0; k < 2; ++k) {
        auto plugin = c.instance(48000.0f, 512);
        if (!plugin) {
            return c.failure();
        }
        const Io io = Io::of(*plugin);
        if (!offersReplacing(*plugin->record())) {
            return skip("no processReplacing");
        }
        plugin->resume();
        Channels in(io.inputBuffers(), 512), out(io.outputBuffers(), 512);
        std::mt19937 same(7);
        in.noise(same);
        out.fill(k == 0 ? 0.0f : 0.5f);
        plugin->processReplacing(in.table(), out.table(), 512);
        plugin->suspend();
        for (int ch = 0; ch < io.outputs; ++ch) {
            results[k].insert(results[k].end(), out.channel(ch), out.channel(ch) + 512);
        }
    }
    std::size_t added = 0;
    for (std::size_t i = 0; i < results[0].size(); ++i) {
        added += std::fabs(results[1][i] - results[0][i] - 0.5f) < 1e-4f ? 1 : 0;
    }
    if (!results[0].empty() && added == results[0].size()) {
        return fail(
            "processReplacing adds to what its outputs held (given outputs holding "
            "0.5, every sample came back 0.5 higher): it must write over them");
    }
    return pass("processReplacing writes over what its outputs held");
}

// A plug-in that looks ahead delays its output, and says by how much in
// its record (some only once they have processed audio): hosts delay the
// other tracks to match, and a render takes it off. Worth knowing.
Verdict latency(CheckContext& c) {
    Running r = running(c);
    if (r.verdict) {
        return *r.verdict;
    }
    Plugin* const plugin = r.plugin.get();
    const Io& io = r.io;
    plugin->resume();
    Channels in(io.inputBuffers(), 512), out(io.outputBuffers(), 512);
    in.fill(0.0f);
    processBlock(*plugin, r.entry, in, out, 512);
    const std::int32_t frames = plugin->latency();
    plugin->suspend();
    if (frames < 0) {
        return fail(format("reports a latency of %g frames, below 0", frames));
    }
    if (frames == 0) {
        return pass("reports no latency");
    }
    return note(
        format("reports a latency of %g frames at 48000 Hz (%g ms): hosts delay the "
               "other tracks to match, and ostrel-render takes it off",
               frames, frames / 48.0));
}

// An instrument sounds from notes: one that stays silent after a note on
// renders silence, which a user should hear of before a render.
Verdict notes(CheckContext& c) {
    Running r = running(c);
    if (r.verdict) {
        return *r.verdict;
    }
    Plugin* const plugin = r.plugin.get();
    const Io& io = r.io;
    const auto canDo = [&](const char* capability) {
        std::string name = capability;
        return plugin->dispatch(effCanDo, 0, 0, name.data()) == 1;
    };
    if (!takesEvents(plugin->record()->flags, plugin->revision(), canDo)) {
        return skip("takes no MIDI events (no instrument, and it does not say it receives them)");
    }
    plugin->resume();
    MidiEvent on;
    on.midiData[0] = 0x90;  // note on, channel 1: middle C, velocity 100
    on.midiData[1] = 60;
    on.midiData[2] = 100;
    EventList list;
    list.numEvents = 1;
    list.events[0] = &on;
    plugin->dispatch(effProcessEvents, 0, 0, &list);
    Channels in(io.inputBuffers(), 512), out(io.outputBuffers(), 512);
    bool sounded = false;
    for (int block = 0; block < 47 && !sounded; ++block) {  // half a second
        in.fill(0.0f);
        processBlock(*plugin, r.entry, in, out, 512);
        for (int ch = 0; ch < io.outputs; ++ch) {
            sounded = sounded || std::any_of(out.channel(ch), out.channel(ch) + 512,
                                             [](float y) { return y != 0.0f; });
        }
    }
    plugin->suspend();
    return sounded ? pass("sounds after a note on")
                   : note(
                         "an instrument that stays silent for 0.5 s after a note on (middle C, "
                         "velocity 100, channel 1): a render gives silence");
}

// Runs `frames` (possibly none or negative) through one entry into buffers
// of `capacity`, and answers what went wrong, or an empty text.
std::string exactFrames(Plugin& plugin, const Io& io, Entry entry, int frames, int capacity,
                        std::mt19937& random) {
    Channels in(io.inputBuffers(), capacity), out(io.outputBuffers(), capacity);
    in.noise(random);
    const std::vector<float> input = in.all();
    const std::vector<float> before = out.all();
    if (entry == Entry::accumulating) {
        for (int c = 0; c < out.count(); ++c) {
            std::fill(out.channel(c), out.channel(c) + std::clamp(frames, 0, capacity), 0.0f);
        }
        plugin.process(in.table(), out.table(), frames);
    } else {
        plugin.processReplacing(in.table(), out.table(), frames);
    }
    const std::string where =
        std::string(entryName(entry)) + " with " + std::to_string(frames) + " frames";
    std::string changed = io.changedIn(plugin);
    if (!changed.empty()) {
        return changed;
    }
    if (frames <= 0) {
        return sameBits(out.all(), before) && sameBits(in.all(), input) ? ""
                                                                        : where + " wrote samples";
    }
    if (!out.guardsIntact()) {
        return where + " wrote outside its buffers";
    }
    for (int c = 0; c < io.outputs; ++c) {
        const float* y = out.channel(c);
        if (!std::all_of(y + frames, y + capacity, isGuardMark)) {
            return where + " wrote past the last frame";
        }
        if (entry == Entry::replacing && std::any_of(y, y + frames, isGuardMark)) {
            return where + " left frames unwritten";
        }
    }
    return "";
}

// Each frame count through every entry of one instance, into buffers of
// `capacity`: the first problem, as a failure with `context` added.
Verdict frameCases(CheckContext& c, std::initializer_list<int> counts, int capacity,
                   const std::string& context, const std::string& passed) {
    auto plugin = c.instance(44100.0f, 512);
    if (!plugin) {
        return c.failure();
    }
    const Io io = Io::of(*plugin);
    plugin->resume();
    for (Entry entry : entries(*plugin)) {
        for (int frames : counts) {
            const std::string problem = exactFrames(*plugin, io, entry, frames, capacity, c.random);
            if (!problem.empty()) {
                return fail(problem + context);
            }
        }
    }
    plugin->suspend();
    return pass(passed);
}

// Frame counts a host sends: none, and any number up to the block size.
Verdict frameCounts(CheckContext& c) {
    return frameCases(c, {0, 1, 100, 511, 512}, 512, " (block size 512)",
                      "no frames, and exactly the frames asked for up to the block size");
}

// Beyond any host's contract, for the strictest runs: negative counts.
Verdict negativeFrames(CheckContext& c) {
    return frameCases(c, {-1, std::numeric_limits<std::int32_t>::min()}, 512, "",
                      "negative frame counts write nothing");
}

// Beyond any host's contract, for the strictest runs: blocks longer than
// the block size announced.
Verdict beyondBlockSize(CheckContext& c) {
    return frameCases(c, {4096}, 4096, " (block size 512)",
                      "4096 frames after announcing 512: exactly those written");
}

}  // namespace

std::vector<Check> processingChecks() {
    return {
        {"processing.finite-output", 5, 30,
         "noise at six block sizes and three rates: finite output, guards intact", finiteOutput,
         false, ToolJudge::finiteOutput},
        {"processing.deterministic", 5, 10, "two instances give the same output", deterministic},
        {"processing.adds", 5, 10, "process adds to the outputs, as the interface asks", adds},
        {"processing.latency", 5, 10, "the latency the record reports once processing", latency},
        {"processing.notes", 5, 10, "an instrument sounds after a note on", notes},
        {"processing.silence", 5, 20,
         "no subnormal output in the silence after noise, in each program", silenceAfterNoise,
         false, ToolJudge::silence},
        {"processing.replaces", 5, 10, "processReplacing writes over what its outputs held",
         replaces},
        {"processing.in-place", 5, 10, "in place gives the output of separate buffers", inPlace},
        {"processing.frame-counts", 5, 10, "no frames, and exactly the frames asked for",
         frameCounts},
        {"processing.negative-frames", 9, 10, "negative frame counts write nothing",
         negativeFrames},
        {"processing.beyond-block-size", 9, 10, "blocks beyond the announced size, exactly",
         beyondBlockSize},
    };
}

}  // namespace ostrel
