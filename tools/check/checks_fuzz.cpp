// Group 9, fuzz: sequences of host steps drawn from the seed (fuzz_steps.h),
// each run three times in fresh instances: alone; beside a second instance
// that is set and processed before each processing step; and alone with
// outputs that hold a signal before each processReplacing, the heap
// watched.
// A step's fault (memory written outside the buffers, a record that
// changes, NaN, subnormal output while the input is silent, heap use), an
// output that differs between the runs, or blocks held after the instance
// closed ends the sequence; the checker shrinks it and writes it for
// --replay. This process runs the sequences, or the one the checker gave.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

#include "check_audio.h"
#include "check_context.h"
#include "fuzz_steps.h"
#include "ostrel/check/check.h"
#include "ostrel/host/alloc_watch.h"
#include "ostrel/tool/text.h"

namespace ostrel {

namespace {

using fuzz::Fault;
using fuzz::Op;
using fuzz::Steps;

// The input's noise, and the second instance's values, come from seeds of
// their own: a replay of the same steps gets the same audio. A block's
// noise depends on the step alone, so that leaving out other steps while
// shrinking keeps it.
constexpr std::uint32_t kNoiseSeed = 0x0571e1u;

enum class Run { alone = 1, beside, held };

struct Found {
    Fault fault = Fault::none;
    int step = 0;
    std::string detail;
    Run run = Run::alone;  // for a difference between runs: the run that differs
};

// What one run gives: its fault, or a hash of each step's output.
struct RunResult {
    Found found;
    std::vector<std::uint64_t> outputs;
};

std::uint64_t hashOf(const Io& io, const Channels& out, int frames) {
    std::uint64_t hash = 1469598103934665603ull;
    for (int c = 0; c < io.outputs; ++c) {
        for (int i = 0; i < frames; ++i) {
            std::uint32_t bits;
            std::memcpy(&bits, out.channel(c) + i, sizeof bits);
            hash = (hash ^ bits) * 1099511628211ull;
        }
    }
    return hash;
}

// A second instance, set and processed before a processing step: an
// instance's output must not depend on it.
void disturb(Plugin& other, Entry entry, const Io& io, std::mt19937& random) {
    std::uniform_real_distribution<float> value(0.0f, 1.0f);
    for (std::int32_t i = 0; i < std::min(paramCount(other), 16); ++i) {
        other.setParameter(i, value(random));
    }
    Channels in(io.inputBuffers(), 64), out(io.outputBuffers(), 64);
    in.noise(random);
    processBlock(other, entry, in, out, 64);
}

class SequenceRunner {
public:
    SequenceRunner(CheckContext& c, fuzz::SequenceBox& box, Entry entry)
        : c(c), box(box), entry(entry) {}

    // `result` may bring room for the outputs, taken before a window on the
    // heap opened.
    RunResult run(const Steps& steps, Run kind, RunResult result = {}) {
        box.run = static_cast<std::int32_t>(kind);
        result.outputs.reserve(steps.size());
        auto plugin = c.instance(static_cast<float>(fuzz::kStartRate), fuzz::kStartBlock);
        std::unique_ptr<Plugin> other;
        if (kind == Run::beside) {
            other = c.instance(static_cast<float>(fuzz::kStartRate), fuzz::kStartBlock);
        }
        if (!plugin || (kind == Run::beside && !other)) {
            result.found = {Fault::ended, 0, c.failure().detail};
            return result;
        }
        if (other) {
            other->resume();
        }
        const Io io = Io::of(*plugin);
        std::mt19937 values(kNoiseSeed + 1);
        bool resumed = false, warm = false;
        for (std::size_t i = 0; i < steps.size() && result.found.fault == Fault::none; ++i) {
            box.step = static_cast<std::int32_t>(i);
            const fuzz::Step& step = steps[i];
            if (other && step.op == Op::process) {
                disturb(*other, entry, io, values);
            }
            std::uint64_t output = 0;
            switch (step.op) {
            case Op::rate: plugin->setSampleRate(static_cast<float>(step.number)); break;
            case Op::block: plugin->setBlockSize(step.number); break;
            case Op::program: plugin->setProgram(step.number); break;
            case Op::param: plugin->setParameter(step.number, step.value); break;
            case Op::resume:
                plugin->resume();
                resumed = true;
                warm = false;
                break;
            case Op::suspend:
                plugin->suspend();
                resumed = false;
                break;
            case Op::process:
                result.found = process(*plugin, io, step, kind, warm, output);
                result.found.step = static_cast<int>(i);
                warm = true;
                break;
            }
            result.outputs.push_back(output);
        }
        if (resumed) {
            plugin->suspend();
        }
        if (other) {
            other->suspend();
        }
        return result;
    }

private:
    // One processing step: its fault, or none with the output's hash.
    Found process(Plugin& plugin, const Io& io, const fuzz::Step& step, Run kind, bool warm,
                  std::uint64_t& output) {
        const int frames = step.number;
        Channels in(io.inputBuffers(), frames), out(io.outputBuffers(), frames);
        if (step.silence) {
            in.fill(0.0f);
        } else {
            std::mt19937 noise(kNoiseSeed ^ static_cast<std::uint32_t>(frames));
            in.noise(noise);
        }
        out.fill(kind == Run::held ? 0.5f : 0.0f);
        const std::vector<float> input = in.all();
        const alloc::Counts before = alloc::threadCounts();
        processBlock(plugin, entry, in, out, frames);
        const std::int64_t heapEvents = alloc::threadCounts().events - before.events;
        const std::string changed = io.changedIn(plugin);
        if (!changed.empty()) {
            return {Fault::record, 0, changed};
        }
        if (!in.guardsIntact() || !out.guardsIntact() || !sameBits(in.all(), input)) {
            return {Fault::memory, 0,
                    sameBits(in.all(), input) ? "wrote outside the host's buffers"
                                              : "changed its input"};
        }
        const std::string bad = badSample(io, out, frames, true);
        if (!bad.empty() && step.silence) {
            return {Fault::subnormal, 0, "subnormal output while its input is silent" + bad};
        }
        const std::string nonFinite = badSample(io, out, frames);
        if (!nonFinite.empty() && bad.empty()) {
            return {Fault::nonFinite, 0, "output that is not finite" + nonFinite};
        }
        // After the first block since resuming, as the realtime checks allow.
        if (kind == Run::held && warm && heapEvents != 0 && alloc::available()) {
            return {Fault::heap, 0,
                    std::to_string(heapEvents) + " heap allocations or frees in a processing call"};
        }
        output = hashOf(io, out, frames);
        return {};
    }

    CheckContext& c;
    fuzz::SequenceBox& box;
    Entry entry;
};

// The first step at which two runs' outputs differ, or -1.
int firstDifference(const RunResult& a, const RunResult& b) {
    const std::size_t n = std::min(a.outputs.size(), b.outputs.size());
    for (std::size_t i = 0; i < n; ++i) {
        if (a.outputs[i] != b.outputs[i]) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

// The blocks allocated while `run` runs that are still held after it, where
// the heap can be watched (none elsewhere).
template <typename Body>
alloc::Held heldAfter(Body run) {
    if (!alloc::available()) {
        run();
        return {};
    }
    alloc::openHeldWindow();
    run();
    const alloc::Held held = alloc::heldInWindow();
    alloc::closeHeldWindow();
    return held;
}

// The three runs of one sequence; the first fault found.
Found runSequence(SequenceRunner& runner, const Steps& steps, bool compare, Entry entry) {
    const RunResult alone = runner.run(steps, Run::alone);
    if (alone.found.fault != Fault::none) {
        return alone.found;
    }
    const RunResult beside = runner.run(steps, Run::beside);
    if (beside.found.fault != Fault::none) {
        return beside.found;
    }
    // Blocks an instance leaves held: those of an instance given no steps
    // (the runtime's own) are no leak of the steps.
    const alloc::Held base = heldAfter([&] { runner.run({}, Run::held); });
    RunResult held;
    held.outputs.reserve(steps.size());
    const alloc::Held kept =
        heldAfter([&] { held = runner.run(steps, Run::held, std::move(held)); });
    if (held.found.fault != Fault::none) {
        return held.found;
    }
    if (compare) {
        if (const int at = firstDifference(beside, alone); at >= 0) {
            return {Fault::instances, at,
                    "its output differs from that of a fresh instance alone: state shared "
                    "between instances, or output that is not deterministic",
                    Run::beside};
        }
        if (const int at = firstDifference(alone, held); entry == Entry::replacing && at >= 0) {
            return {Fault::replacing, at,
                    "processReplacing's output differs when its outputs held a signal: it adds "
                    "to what they held",
                    Run::held};
        }
    }
    if (!kept.complete || kept.blocks > base.blocks) {
        return {Fault::leak, static_cast<int>(steps.size()),
                std::string(kept.complete ? "" : "more than ") +
                    counted(kept.blocks - base.blocks, "block") +
                    " allocated in the run still held after the instance closed, more than "
                    "an instance given no steps leaves",
                Run::held};
    }
    return {};
}

// The first step that does not fit the plug-in's counts or its state, or -1.
int firstMisfit(const Steps& steps, std::int32_t programs, std::int32_t params) {
    for (std::size_t n = 1; n <= steps.size(); ++n) {
        if (!fuzz::hostLike(Steps(steps.begin(), steps.begin() + static_cast<std::ptrdiff_t>(n)),
                            programs, params)) {
            return static_cast<int>(n) - 1;
        }
    }
    return -1;
}

Verdict found(fuzz::SequenceBox& box, const Found& f) {
    box.step = f.step;
    box.fault = static_cast<std::int32_t>(f.fault);
    if (f.fault == Fault::instances || f.fault == Fault::replacing || f.fault == Fault::leak) {
        box.run = static_cast<std::int32_t>(f.run);
    }
    return fail(f.detail);
}

Verdict sequences(CheckContext& c) {
    fuzz::SequenceBox& box = *c.sequence;
    auto first = c.instance();
    if (!first) {
        return c.failure();
    }
    const std::vector<Entry> offered = entries(*first);
    if (offered.empty()) {
        return skip("no processing entry");
    }
    const std::int32_t programs = programCount(*first), params = paramCount(*first);
    first.reset();
    SequenceRunner runner(c, box, offered[0]);
    const bool compare = box.compare.load() != 0;
    const std::string given(box.steps, strnlen(box.steps, sizeof box.steps));
    if (!given.empty()) {
        Steps steps;
        std::string error;
        if (!fuzz::parseSteps(given, steps, error)) {
            return skip(error);
        }
        if (const int misfit = firstMisfit(steps, programs, params); misfit >= 0) {
            box.step = misfit;
            return skip(format("step %g, \"", misfit + 1) + fuzz::stepText(steps[misfit]) +
                        "\", does not fit a plug-in of " + counted(programs, "program") + " and " +
                        counted(params, "parameter") + " in the state the steps before leave");
        }
        const Found f = runSequence(runner, steps, compare, offered[0]);
        return f.fault == Fault::none ? pass("no fault") : found(box, f);
    }
    const int count = 10 * std::max(1, c.options.strictness - 7);
    std::size_t total = 0;
    for (int index = 0; index < count; ++index) {
        const Steps steps =
            fuzz::generate(static_cast<std::uint32_t>(c.options.seed), index, programs, params);
        std::snprintf(box.steps, sizeof box.steps, "%s", fuzz::stepsText(steps).c_str());
        box.sequence = index;
        const Found f = runSequence(runner, steps, compare, offered[0]);
        if (f.fault != Fault::none) {
            return found(box, f);
        }
        total += steps.size();
    }
    return pass(std::to_string(count) + " sequences of host steps (" + std::to_string(total) +
                " steps), three runs each: nothing found");
}

}  // namespace

std::vector<Check> fuzzChecks() {
    return {
        {"fuzz.sequences", 8, 30,
         "random host steps, three runs each; a fault is shrunk and written for --replay",
         sequences, true},
    };
}

}  // namespace ostrel
