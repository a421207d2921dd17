// The checks, in strictness order: loading, requests, programs,
// parameters, processing, real-time safety, lifecycle and cost.
#include "battery.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <random>
#include <thread>

#include "alloc_watch.h"
#include "binary_format.h"
#include "host.h"
#include "plugin.h"
#include "plugin_library.h"

namespace ostrel {

namespace {

// ---- audio buffers with guards -----------------------------------------------

// A quiet NaN with a payload no arithmetic produces: marks samples a plug-in
// must not write, and samples it must.
constexpr std::uint32_t kMarkBits = 0x7FC5A5A5u;
// Guard width in samples on each side of every channel: a channel of 512 frames takes 640 floats,
// and its samples start 64 into that span.
constexpr std::size_t kGuard = 64;

// The mark as a float, built by copying its bits, because reading a float through a cast integer
// pointer would break the aliasing rules.
float mark() {
    float value;
    std::memcpy(&value, &kMarkBits, sizeof value);
    return value;
}

// Compares bits rather than values: a NaN never equals itself, so a value comparison could never
// find the mark.
bool isMark(float value) {
    std::uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits == kMarkBits;
}

// Bitwise equality, so marks (NaNs) count as equal and 0 and -0 count as different. Vectors of
// different sizes are never equal.
bool sameBits(const std::vector<float>& a, const std::vector<float>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

// Channels of `frames` samples, each between guards of marked samples.
class Channels {
public:
    // All storage, bodies included, starts as the mark, so a processReplacing output sample the
    // plug-in skipped still reads as the mark afterwards. Channel c begins at c * stride + kGuard.
    // The pointer table is filled once here and stays valid because data is never resized.
    Channels(int channels, int frames)
        : frames(static_cast<std::size_t>(frames)),
          stride(static_cast<std::size_t>(frames) + 2 * kGuard),
          data(static_cast<std::size_t>(channels) * stride, mark()) {
        for (int c = 0; c < channels; ++c) {
            pointers.push_back(channel(c));
        }
    }
    // The table handed to the plug-in as its inputs or outputs, one pointer per channel into data.
    float** table() { return pointers.data(); }
    float* channel(int c) { return data.data() + static_cast<std::size_t>(c) * stride + kGuard; }
    const float* channel(int c) const {
        return data.data() + static_cast<std::size_t>(c) * stride + kGuard;
    }
    int count() const { return static_cast<int>(pointers.size()); }

    void fill(float value) {
        for (float* p : pointers) {
            std::fill(p, p + frames, value);
        }
    }
    // Only the frames are filled, never the guards. Each sample is drawn uniformly from -1 to 1
    // using the caller's generator, so a generator with a fixed seed gives the same noise again.
    void noise(std::mt19937& random) {
        std::uniform_real_distribution<float> sample(-1.0f, 1.0f);
        for (float* p : pointers) {
            std::generate(p, p + frames, [&] { return sample(random); });
        }
    }
    // Walks both guards of every channel: the kGuard samples before the body and the kGuard
    // samples from base + kGuard + frames on. One sample that lost its mark fails the whole set.
    bool guardsIntact() const {
        for (std::size_t c = 0; c < pointers.size(); ++c) {
            const float* base = data.data() + c * stride;
            for (std::size_t i = 0; i < kGuard; ++i) {
                if (!isMark(base[i]) || !isMark(base[kGuard + frames + i])) {
                    return false;
                }
            }
        }
        return true;
    }
    // Every sample, guards included, for comparisons.
    const std::vector<float>& all() const { return data; }

private:
    // Samples per channel as asked; stride adds the two guards to it.
    std::size_t frames;
    std::size_t stride;
    std::vector<float> data;
    std::vector<float*> pointers;
};

// Which entry a processing call goes through: processReplacing writes its outputs, while process
// adds to them.
enum class Entry { replacing, accumulating };

const char* entryName(Entry entry) {
    return entry == Entry::replacing ? "processReplacing" : "process";
}

// One processing call; `process` gets zeroed outputs, as hosts give it.
void processBlock(Plugin& plugin, Entry entry, Channels& in, Channels& out, int frames) {
    // The replacing entry gets its outputs as they are, marks included, so the caller can see
    // which samples were written.
    if (entry == Entry::replacing) {
        plugin.processReplacing(in.table(), out.table(), frames);
    } else {
        for (int c = 0; c < out.count(); ++c) {
            // Cleared with max(frames, 0), so a negative count writes nothing here; only the first
            // frames samples of each channel are zeroed.
            std::fill(out.channel(c), out.channel(c) + std::max(frames, 0), 0.0f);
        }
        plugin.process(in.table(), out.table(), frames);
    }
}

// All three arguments are doubles, so any integer passed in is converted, and every conversion in
// a pattern must take a double. A result longer than 255 characters is cut.
std::string format(const char* pattern, double a, double b = 0.0, double c = 0.0) {
    char text[256];
    std::snprintf(text, sizeof text, pattern, a, b, c);
    return text;
}

// Eight hex digits of the value's bits, so -1 shows as 0xFFFFFFFF.
std::string hex(std::int32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(value));
    return text;
}

// ---- the battery -------------------------------------------------------------

class Battery {
public:
    // The library and reporter are held by reference and must outlive the battery. The generator
    // is seeded once, and every check that draws from it shares one sequence.
    Battery(const CheckOptions& options, Reporter& reporter, const PluginLibrary& library)
        : options(options), reporter(reporter), library(library), random(options.seed) {}

    // Sections run by strictness level, 1 to 8; each check inside a section leaves itself out when
    // its level is above the options' strictness.
    void run() {
        loading();
        requests();
        programs();
        parameters();
        processing();
        realtime();
        lifecycle();
        cost();
    }

private:
    // A check runs only when strictness reaches its level: at strictness 5, levels 1 to 5 run, and
    // realtime, lifecycle and cost are left out. The reporter is told the name before the body
    // runs, then given its verdict.
    void check(const char* name, int level, const std::function<Verdict()>& body) {
        if (options.strictness < level) {
            return;
        }
        reporter.entering(name);
        reporter.record(name, body());
    }

    // A check on a new instance of its own; main refusing fails it.
    void checkInstance(const char* name, int level, const std::function<Verdict(Plugin&)>& body) {
        // The instance lives only for the check: the unique_ptr is released at the end of the
        // lambda, after the verdict has been made.
        check(name, level, [&]() -> Verdict {
            auto plugin = create();
            return plugin ? body(*plugin) : fail("main answered null");
        });
    }

    // A new instance from a host answering version 2; null if main refused.
    std::unique_ptr<Plugin> create() {
        // Every instance is created against the one shared host member, so instances from
        // different checks all see the same host.
        std::string error;
        AEffect* effect = library.create(host, error);
        return effect != nullptr ? std::make_unique<Plugin>(effect, host) : nullptr;
    }

    // At least two channels even for a plug-in declaring none: a record with 0 inputs gets a table
    // of two, and one with 6 gets 6. Checks that judge outputs still read only numOutputs
    // channels.
    int inputChannels(const Plugin& p) const { return std::max(p.record()->numInputs, 2); }
    int outputChannels(const Plugin& p) const { return std::max(p.record()->numOutputs, 2); }

    // Every parameter set to a random value in 0..1.
    void randomParameters(Plugin& plugin, std::mt19937& r) {
        // Draws one value per parameter from r in index order, so the same seeded generator sets
        // the same values on any instance with the same count.
        std::uniform_real_distribution<float> value(0.0f, 1.0f);
        for (std::int32_t i = 0; i < plugin.numParams(); ++i) {
            plugin.setParameter(i, value(r));
        }
    }

    // processReplacing comes first when the plug-in offers it, so entries(...)[0] is the replacing
    // entry wherever one exists, and process otherwise.
    std::vector<Entry> entries(const Plugin& plugin) const {
        if (plugin.canReplace()) {
            return {Entry::replacing, Entry::accumulating};
        }
        return {Entry::accumulating};
    }

    // Plug-in texts read so far that broke the rules, as one line.
    static std::string textFaults(const Plugin& plugin, std::size_t from) {
        // Faults recorded from index `from` on. For example, five faults with from 0 give the
        // first one followed by " (and 4 more)". No fault after `from` gives an empty string,
        // which callers read as passing.
        const auto& faults = plugin.faults();
        if (faults.size() <= from) {
            return "";
        }
        std::string text = faults[from];
        if (faults.size() > from + 1) {
            text += " (and " + std::to_string(faults.size() - from - 1) + " more)";
        }
        return text;
    }

    // Program names and parameter values and texts: what a request that
    // must change nothing must leave as it was.
    std::string state(Plugin& plugin) {
        // The program number and name, then each parameter's bits in hex. A NaN or -0 that stays
        // the same therefore compares equal, and any bit change shows.
        std::string text = std::to_string(plugin.program()) + "|" + plugin.programName();
        for (std::int32_t i = 0; i < plugin.numParams(); ++i) {
            const float value = plugin.parameter(i);
            char bits[16];
            std::uint32_t b;
            std::memcpy(&b, &value, sizeof b);
            std::snprintf(bits, sizeof bits, "|%08X", static_cast<unsigned>(b));
            text += bits;
        }
        return text;
    }

    // ---- 1. loading ----------------------------------------------------------

    void loading() {
        // A host answering 0 must get no record. When one comes back anyway, it is closed only if
        // it carries the magic, since only then can it be handled as a record. Either way the
        // check fails.
        check("loading.refuses-version-0", 1, [&] {
            Host refusing;
            refusing.version = 0;
            AEffect* effect = refusing.create(library.entry());
            if (effect != nullptr) {
                if (effect->magic == kEffectMagic) {
                    Plugin(effect, refusing).close();
                }
                return fail("main answered a record to a host that answered 0 to the version query");
            }
            return pass("main answered null");
        });

        check("loading.creates", 1, [&] {
            // Both host versions must yield a record with a non-null object. Each plugin is local
            // to its turn, so the first instance is gone before the second is created.
            for (std::intptr_t version : {1, 2}) {
                Host accepting;
                accepting.version = version;
                std::string error;
                AEffect* effect = library.create(accepting, error);
                if (effect == nullptr) {
                    return fail("host version " + std::to_string(version) + ": " + error);
                }
                Plugin plugin(effect, accepting);
                if (effect->object == nullptr) {
                    return fail("host version " + std::to_string(version) +
                                ": the record's object is null");
                }
            }
            return pass("a record with the magic \"VstP\" for host versions 1 and 2");
        });

        checkInstance("loading.record", 1, [&](Plugin& plugin) -> Verdict {
            const AEffect& r = *plugin.record();
            std::vector<std::string> problems;
            if (r.numPrograms < 0 || r.numParams < 0 || r.numInputs < 0 || r.numOutputs < 0) {
                problems.push_back("a negative count");
            }
            // The flags the check accepts. Any other bit set in r.flags is reported, with the
            // stray bits shown in hex.
            constexpr std::int32_t defined = effFlagsHasEditor | effFlagsHasClip | effFlagsHasVu |
                                             effFlagsCanMono | effFlagsCanReplacing;
            if ((r.flags & ~defined) != 0) {
                problems.push_back("undefined flag bits " + hex(r.flags & ~defined));
            }
            // All five entries must be non-null, processReplacing included, whatever the flags
            // say.
            if (r.dispatcher == nullptr || r.process == nullptr || r.setParameter == nullptr ||
                r.getParameter == nullptr || r.processReplacing == nullptr) {
                problems.push_back("an entry is null");
            }
            if (!std::isfinite(r.ioRatio) || r.ioRatio <= 0.0f) {
                problems.push_back(format("ioRatio is %g", r.ioRatio));
            }
            if (std::any_of(std::begin(r.future), std::end(r.future), [](char c) { return c != 0; })) {
                problems.push_back("the reserved tail is not zero");
            }
            // Every problem found is reported together, joined with "; ", rather than stopping at
            // the first.
            if (!problems.empty()) {
                std::string text = problems[0];
                for (std::size_t i = 1; i < problems.size(); ++i) {
                    text += "; " + problems[i];
                }
                return fail(text);
            }
            return pass(std::to_string(r.numPrograms) + " programs, " +
                        std::to_string(r.numParams) + " parameters, " +
                        std::to_string(r.numInputs) + " in, " + std::to_string(r.numOutputs) +
                        " out");
        });
    }

    // ---- 2. requests ---------------------------------------------------------

    void requests() {
        checkInstance("requests.texts", 2, [&](Plugin& plugin) -> Verdict {
            // Selects each program and reads its name, then returns to program 0 so the later
            // steps start from a known program.
            for (std::int32_t p = 0; p < plugin.numPrograms(); ++p) {
                plugin.setProgram(p);
                plugin.programName();
            }
            if (plugin.numPrograms() > 0) {
                plugin.setProgram(0);
            }
            // Indices run from -1 to numParams inclusive, one beyond each end. With 3 parameters
            // that is -1 to 3, five indices, each asked for its name, label and display.
            for (std::int32_t i = -1; i <= plugin.numParams(); ++i) {
                plugin.parameterName(i);
                plugin.parameterLabel(i);
                plugin.parameterDisplay(i);
            }
            // The texts themselves are not inspected here. The faults the plug-in wrapper recorded
            // while they were read, counted from the first, decide the verdict.
            const std::string faults = textFaults(plugin, 0);
            if (!faults.empty()) {
                return fail(faults);
            }
            return pass("program names within 24 bytes, parameter texts within 9");
        });

        checkInstance("requests.every-number", 2, [&](Plugin& plugin) -> Verdict {
            const bool editor = (plugin.record()->flags & effFlagsHasEditor) != 0;
            // Opens the instance first. Each later request is made once, and only the program
            // number, the editor answers, the rectangle pointer and the identity are judged here.
            plugin.open();
            if (plugin.numPrograms() > 0) {
                plugin.setProgram(0);
                const std::intptr_t current = plugin.program();
                if (current != 0) {
                    return fail("effGetProgram answers " + std::to_string(current) +
                                " after effSetProgram 0");
                }
            }
            plugin.setProgramName("Checked");
            plugin.programName();
            if (plugin.numParams() > 0) {
                plugin.parameterLabel(0);
                plugin.parameterDisplay(0);
                plugin.parameterName(0);
            }
            plugin.vu();
            plugin.setSampleRate(44100.0f);
            plugin.setBlockSize(512);
            plugin.resume();
            plugin.suspend();
            if (!editor) {
                // rect starts out pointing at a local marker. effEditGetRect receives the address
                // of rect, so a plug-in that writes a pointer there moves rect away from &marker.
                ERect marker{};
                ERect* rect = &marker;
                char window[16] = {};
                // A braced list evaluates its elements left to right, so the editor requests go
                // out in the listed order, open before close. The failure message names request
                // effEditGetRect + i, so the list must keep the requests in numeric order with
                // none skipped.
                const std::intptr_t answers[] = {
                    plugin.dispatch(effEditGetRect, 0, 0, &rect),
                    plugin.dispatch(effEditOpen, 0, 0, window),
                    plugin.dispatch(effEditClose),
                    plugin.dispatch(effEditDraw),
                    plugin.dispatch(effEditMouse),
                    plugin.dispatch(effEditKey),
                    plugin.dispatch(effEditIdle),
                    plugin.dispatch(effEditTop),
                    plugin.dispatch(effEditSleep),
                };
                for (std::size_t i = 0; i < std::size(answers); ++i) {
                    if (answers[i] != 0) {
                        return fail("editor request " + std::to_string(effEditGetRect + i) +
                                    " answers " + std::to_string(answers[i]) +
                                    " from a plug-in without an editor");
                    }
                }
                if (rect != &marker) {
                    return fail("effEditGetRect changed the host's rectangle pointer without an editor");
                }
            }
            // The identity answer must equal the four-character code built from "NvEf".
            const std::intptr_t identity = plugin.identify();
            if (identity != fourCharCode("NvEf")) {
                return fail("effIdentify answers " + hex(static_cast<std::int32_t>(identity)) +
                            ", not \"NvEf\"");
            }
            // The texts these requests wrote are requests.texts' to judge.
            return pass(editor ? "requests 0 to 22 (editor requests left to a real window)"
                               : "requests 0 to 22");
        });

        checkInstance("requests.out-of-range", 2, [&](Plugin& plugin) -> Verdict {
            const AEffect before = *plugin.record();
            const std::string stateBefore = state(plugin);
            // 256 bytes of 0xA5 are offered as the pointer argument; any other byte afterwards
            // shows a write. The buffer is not refilled between requests, so the first request
            // that writes into it fails the check.
            std::vector<unsigned char> buffer(256, 0xA5);
            // Numbers just past the highest defined request, far past it, negative, and both int32
            // extremes. Each is sent with index 1, value 1 and opt 1.0.
            for (std::int32_t opcode : {23, 24, 42, 100, 1000, -1, -23,
                                        std::numeric_limits<std::int32_t>::max(),
                                        std::numeric_limits<std::int32_t>::min()}) {
                const std::intptr_t answer = plugin.dispatch(opcode, 1, 1, buffer.data(), 1.0f);
                if (answer != 0) {
                    return fail("request " + std::to_string(opcode) + " answers " +
                                std::to_string(answer));
                }
                if (std::any_of(buffer.begin(), buffer.end(), [](unsigned char c) { return c != 0xA5; })) {
                    return fail("request " + std::to_string(opcode) + " wrote into the host's buffer");
                }
            }
            // The record is compared byte for byte with the copy taken before, pointers and counts
            // alike.
            if (std::memcmp(&before, plugin.record(), sizeof before) != 0) {
                return fail("the record changed");
            }
            if (state(plugin) != stateBefore) {
                return fail("the program or a parameter changed");
            }
            return pass("numbers above 22 and negative numbers answer 0 and change nothing");
        });
    }

    // ---- 3. programs ---------------------------------------------------------

    void programs() {
        checkInstance("programs.select", 3, [&](Plugin& plugin) -> Verdict {
            if (plugin.numPrograms() == 0) {
                return skip("the plug-in has no programs");
            }
            // Each program in turn must read back as the one selected; a mismatch names both
            // numbers.
            for (std::int32_t p = 0; p < plugin.numPrograms(); ++p) {
                plugin.setProgram(p);
                if (plugin.program() != p) {
                    return fail("effGetProgram answers " + std::to_string(plugin.program()) +
                                " after selecting program " + std::to_string(p));
                }
                plugin.programName();
            }
            const std::string faults = textFaults(plugin, 0);
            return faults.empty() ? pass("every program selected and named") : fail(faults);
        });

        checkInstance("programs.rename", 3, [&](Plugin& plugin) -> Verdict {
            const std::int32_t count = plugin.numPrograms();
            if (count == 0) {
                return skip("the plug-in has no programs");
            }
            // Reading all the names selects every program in turn, so it leaves the last one
            // selected. The setProgram(p) after the first call to names() is what makes the rename
            // land on p.
            auto names = [&] {
                std::vector<std::string> all;
                for (std::int32_t p = 0; p < count; ++p) {
                    plugin.setProgram(p);
                    all.push_back(plugin.programName());
                }
                return all;
            };
            for (std::int32_t p = 0; p < count; ++p) {
                // 23 characters fit a 24-byte name with its terminator; 40 do not and must be cut.
                // The letter varies by program, 'a' + p % 26, so program 27 gets 'b'.
                for (std::size_t length : {23u, 40u}) {
                    std::vector<std::string> before = names();
                    plugin.setProgram(p);
                    plugin.setProgramName(std::string(length, static_cast<char>('a' + p % 26)));
                    const std::string renamed = plugin.programName();
                    std::vector<std::string> after = names();
                    // Program p's own entry is copied across before comparing, so only the other
                    // programs' names have to stay as they were.
                    before[static_cast<std::size_t>(p)] = after[static_cast<std::size_t>(p)];
                    if (after != before) {
                        return fail("a " + std::to_string(length) + "-character name for program " +
                                    std::to_string(p) + " changed another program's name");
                    }
                    // A name read back must be at most kProgramNameSize - 1 characters, leaving
                    // room for the terminator.
                    if (renamed.size() > kProgramNameSize - 1) {
                        return fail("program " + std::to_string(p) + " keeps a name of " +
                                    std::to_string(renamed.size()) + " characters");
                    }
                }
            }
            const std::string faults = textFaults(plugin, 0);
            return faults.empty() ? pass("23- and 40-character names kept within 24 bytes")
                                  : fail(faults);
        });

        checkInstance("programs.out-of-range", 3, [&](Plugin& plugin) -> Verdict {
            const std::int32_t count = plugin.numPrograms();
            const std::string before = state(plugin);
            // Numbers just past the end, below zero, and both extremes. With no programs count is
            // 0, so program 0 itself counts as out of range. Each number must leave state()
            // unchanged.
            for (std::int32_t program : {count, count + 1, -1, std::numeric_limits<std::int32_t>::min(),
                                         std::numeric_limits<std::int32_t>::max()}) {
                plugin.setProgram(program);
                if (state(plugin) != before) {
                    return fail("selecting program " + std::to_string(program) + " of " +
                                std::to_string(count) + " changed the program or a parameter");
                }
            }
            return pass("selecting a program that does not exist is ignored");
        });
    }

    // ---- 4. parameters -------------------------------------------------------

    void parameters() {
        checkInstance("parameters.values", 4, [&](Plugin& plugin) -> Verdict {
            if (plugin.numParams() == 0) {
                return skip("the plug-in has no parameters");
            }
            bool exact = true;
            for (std::int32_t i = 0; i < plugin.numParams(); ++i) {
                // A NaN read back fails as well: every comparison with NaN is false, so !(read >=
                // 0 && read <= 1) holds.
                for (float value : {0.0f, 0.5f, 1.0f}) {
                    plugin.setParameter(i, value);
                    const float read = plugin.parameter(i);
                    if (!(read >= 0.0f && read <= 1.0f)) {
                        // i is an int passed to format as a double, so %g prints it as a whole
                        // number.
                        return fail(format("parameter %g set to %g reads back %g", i, value, read));
                    }
                    // Only the passing text depends on exact. Values that read back differently
                    // but stay within 0..1 still pass.
                    exact = exact && read == value;
                    plugin.parameterDisplay(i);
                }
            }
            const std::string faults = textFaults(plugin, 0);
            if (!faults.empty()) {
                return fail(faults);
            }
            return pass(exact ? "0, 0.5 and 1 read back exactly; display texts within 8 characters"
                              : "values read back within 0..1; display texts within 8 characters");
        });

        checkInstance("parameters.fuzz", 4, [&](Plugin& plugin) -> Verdict {
            const float inf = std::numeric_limits<float>::infinity();
            const float nan = std::numeric_limits<float>::quiet_NaN();
            // Zeros of both signs, the ends of the range and values just past them, huge and tiny
            // magnitudes, infinities, NaN, the smallest subnormal and the largest float.
            const float special[] = {0.0f, -0.0f, 1.0f, -1.0f, 2.0f, 1e30f, -1e30f, inf, -inf,
                                     nan, std::numeric_limits<float>::denorm_min(),
                                     std::numeric_limits<float>::max(), -1e-30f};
            // Indices run from two below zero to two past the last parameter, so out-of-range
            // indices are sent alongside valid ones.
            std::uniform_int_distribution<std::int32_t> index(-2, plugin.numParams() + 1);
            std::uniform_int_distribution<std::size_t> pick(0, std::size(special) - 1);
            std::uniform_real_distribution<float> wide(-1e6f, 1e6f);
            bool nanStored = false;
            // At least 400 rounds, because the check runs only at strictness 4 or more. Every
            // third round (round % 3 == 0) draws a wide value; the others pick a special one.
            const int rounds = 100 * options.strictness;
            for (int round = 0; round < rounds; ++round) {
                // Drawn from the battery's shared generator, so the values depend on the seed and
                // on everything earlier checks drew.
                const std::int32_t i = index(random);
                const float value = round % 3 == 0 ? wide(random) : special[pick(random)];
                plugin.setParameter(i, value);
                const float read = plugin.parameter(i);
                // A NaN that is kept and read back appears only as a note in the passing text, not
                // as a failure.
                nanStored = nanStored || (std::isnan(value) && std::isnan(read));
                plugin.parameterDisplay(i);
            }
            const std::string faults = textFaults(plugin, 0);
            if (!faults.empty()) {
                return fail(faults);
            }
            return pass(std::to_string(rounds) + " values out of range, huge and NaN" +
                        (nanStored ? "; note: a NaN set is stored and read back as NaN" : ""));
        });
    }

    // ---- 5. processing -------------------------------------------------------

    void processing() {
        check("processing.finite-output", 5, [&]() -> Verdict {
            int configurations = 0;
            // 3 rates times 6 block sizes, with a new instance for each pair and every entry the
            // plug-in offers run on it. A plug-in with both entries gives 36 configurations.
            for (float rate : {44100.0f, 48000.0f, 96000.0f}) {
                for (int block : {1, 7, 64, 512, 4096, 8192}) {
                    auto plugin = create();
                    if (!plugin) {
                        return fail("main answered null");
                    }
                    for (Entry entry : entries(*plugin)) {
                        randomParameters(*plugin, random);
                        plugin->setSampleRate(rate);
                        plugin->setBlockSize(block);
                        plugin->resume();
                        Channels in(inputChannels(*plugin), block);
                        Channels out(outputChannels(*plugin), block);
                        // About 8192 frames per configuration, and at least two calls: block 1
                        // gives 8192 calls, block 7 gives 1170, and blocks 4096 and 8192 give 2
                        // each.
                        const int calls = std::max(2, 8192 / block);
                        for (int call = 0; call < calls; ++call) {
                            in.noise(random);
                            // A copy of the input, guards included, taken before the call and
                            // compared bitwise after it.
                            const std::vector<float> input = in.all();
                            processBlock(*plugin, entry, in, out, block);
                            const std::string where = format("%g Hz, block %g", rate, block) +
                                                      ", " + entryName(entry);
                            if (!out.guardsIntact()) {
                                return fail(where + ": wrote outside the output buffers");
                            }
                            if (!sameBits(in.all(), input)) {
                                return fail(where + ": changed its input");
                            }
                            // Only the declared outputs are judged for their values. Extra
                            // channels given to a plug-in with fewer than two outputs are still
                            // covered by the guard check.
                            for (int c = 0; c < plugin->record()->numOutputs; ++c) {
                                for (int i = 0; i < block; ++i) {
                                    const float y = out.channel(c)[i];
                                    // A nonzero value smaller in magnitude than the smallest
                                    // normal float is subnormal and fails, as do NaN and both
                                    // infinities.
                                    if (!std::isfinite(y) || (y != 0.0f && std::fabs(y) < 
                                            std::numeric_limits<float>::min())) {
                                        return fail(where + format(": output %g at frame %g", y, i));
                                    }
                                }
                            }
                        }
                        plugin->suspend();
                        ++configurations;
                    }
                }
            }
            return pass(std::to_string(configurations) +
                        " rates, block sizes and entries: no NaN, infinity or subnormal");
        });

        check("processing.deterministic", 5, [&]() -> Verdict {
            std::vector<std::vector<float>> outputs;
            for (int run = 0; run < 2; ++run) {
                auto plugin = create();
                if (!plugin) {
                    return fail("main answered null");
                }
                // Each run has its own generator seeded with seed + 7, so both instances get the
                // same parameters and the same noise, and the shared generator is not touched.
                std::mt19937 same(options.seed + 7);
                randomParameters(*plugin, same);
                plugin->setSampleRate(48000.0f);
                plugin->setBlockSize(256);
                plugin->resume();
                std::vector<float> all;
                // Both entries run on the same instance one after the other, and both runs keep
                // that order, so the comparison covers the whole sequence.
                for (Entry entry : entries(*plugin)) {
                    Channels in(inputChannels(*plugin), 256), out(outputChannels(*plugin), 256);
                    for (int call = 0; call < 16; ++call) {
                        in.noise(same);
                        processBlock(*plugin, entry, in, out, 256);
                        // Whole buffers, guards included, are gathered, so a difference anywhere
                        // counts.
                        all.insert(all.end(), out.all().begin(), out.all().end());
                    }
                }
                outputs.push_back(all);
            }
            return sameBits(outputs[0], outputs[1])
                       ? pass("two instances give the same output for the same input")
                       : fail("two instances with the same parameters and input differ");
        });

        check("processing.in-place", 5, [&]() -> Verdict {
            std::vector<std::vector<float>> outputs;
            for (bool inPlace : {false, true}) {
                auto plugin = create();
                if (!plugin) {
                    return fail("main answered null");
                }
                // On the first instance this ends the check as skipped, before any processing.
                if (!plugin->canReplace()) {
                    return skip("no processReplacing; process adds to its outputs");
                }
                std::mt19937 same(options.seed + 11);
                randomParameters(*plugin, same);
                plugin->setSampleRate(44100.0f);
                plugin->setBlockSize(128);
                plugin->resume();
                // Both buffers get the larger channel count, so the input table has enough
                // pointers to serve as the output table when processing in place.
                const int channels = std::max(inputChannels(*plugin), outputChannels(*plugin));
                Channels in(channels, 128), out(channels, 128);
                std::vector<float> all;
                for (int call = 0; call < 16; ++call) {
                    in.noise(same);
                    // In place passes the input table as the output table, and the result is then
                    // read from in.
                    plugin->processReplacing(in.table(), inPlace ? in.table() : out.table(), 128);
                    const Channels& result = inPlace ? in : out;
                    for (int c = 0; c < plugin->record()->numOutputs; ++c) {
                        const float* channel = result.channel(c);
                        all.insert(all.end(), channel, channel + 128);
                    }
                }
                outputs.push_back(all);
            }
            return sameBits(outputs[0], outputs[1])
                       ? pass("processing in place gives the same output as separate buffers")
                       : fail("processing in place gives another output than separate buffers");
        });

        checkInstance("processing.frame-counts", 5, [&](Plugin& plugin) -> Verdict {
            plugin.setSampleRate(44100.0f);
            plugin.setBlockSize(512);
            plugin.resume();
            const int capacity = 4096;
            for (Entry entry : entries(plugin)) {
                // No frames, or a negative count: nothing may be written.
                for (int frames : {0, -1, std::numeric_limits<std::int32_t>::min()}) {
                    // For 0, -1 and the int32 minimum, inputs and outputs, marks included, must
                    // match their copies bit for bit after the call.
                    Channels in(inputChannels(plugin), capacity), out(outputChannels(plugin), capacity);
                    in.noise(random);
                    const std::vector<float> before = out.all();
                    const std::vector<float> input = in.all();
                    // Called directly rather than through processBlock, so process gets its marked
                    // outputs without zeroing and any write shows.
                    if (entry == Entry::replacing) {
                        plugin.processReplacing(in.table(), out.table(), frames);
                    } else {
                        plugin.process(in.table(), out.table(), frames);
                    }
                    if (!sameBits(out.all(), before) || !sameBits(in.all(), input)) {
                        return fail(std::string(entryName(entry)) + " with " +
                                    std::to_string(frames) + " frames wrote samples");
                    }
                }
                // Exactly the frames asked for, also beyond the announced
                // block size: every one of them, and nothing after.
                for (int frames : {100, 512, capacity}) {
                    // 100 frames is below the announced block size, 512 equals it, and 4096 is
                    // eight times it. Buffers always hold 4096 frames, so every sample from index
                    // frames up to 4095 must keep the mark.
                    Channels in(inputChannels(plugin), capacity), out(outputChannels(plugin), capacity);
                    in.noise(random);
                    if (entry == Entry::accumulating) {
                        for (int c = 0; c < out.count(); ++c) {
                            // Only the frames to be processed are zeroed; the rest keep the mark,
                            // so a write past them shows.
                            std::fill(out.channel(c), out.channel(c) + frames, 0.0f);
                        }
                        plugin.process(in.table(), out.table(), frames);
                    } else {
                        plugin.processReplacing(in.table(), out.table(), frames);
                    }
                    const std::string where = std::string(entryName(entry)) + " with " +
                                              std::to_string(frames) + " frames (block size 512)";
                    if (!out.guardsIntact()) {
                        return fail(where + " wrote outside its buffers");
                    }
                    for (int c = 0; c < plugin.record()->numOutputs; ++c) {
                        const float* y = out.channel(c);
                        if (!std::all_of(y + frames, y + capacity, isMark)) {
                            return fail(where + " wrote past the last frame");
                        }
                        // Only processReplacing must write every frame. process was handed zeros,
                        // and adding nothing to them is allowed.
                        if (entry == Entry::replacing && std::any_of(y, y + frames, isMark)) {
                            return fail(where + " left frames unwritten");
                        }
                    }
                }
            }
            return pass("no frames, negative counts, and blocks beyond the announced size");
        });
    }

    // ---- 6. real-time safety ---------------------------------------------------

    void realtime() {
        check("realtime.no-allocation", 6, [&]() -> Verdict {
            // When alloc::available() answers false, the check is skipped rather than passed.
            if (!alloc::available()) {
                return skip("heap use cannot be seen in this build");
            }
            auto plugin = create();
            if (!plugin) {
                return fail("main answered null");
            }
            plugin->setSampleRate(44100.0f);
            plugin->setBlockSize(512);
            plugin->resume();
            Channels in(inputChannels(*plugin), 512), out(outputChannels(*plugin), 512);
            in.noise(random);
            // With both entries, even calls go through processReplacing and odd ones through
            // process, chosen by call % used.size().
            const std::vector<Entry> used = entries(*plugin);
            const int calls = 64;
            // The count starts after the instance, buffers and noise are ready, so only the 64
            // processing calls and processBlock's zeroing fall inside it.
            const alloc::Counts before = alloc::threadCounts();
            for (int call = 0; call < calls; ++call) {
                processBlock(*plugin, used[static_cast<std::size_t>(call) % used.size()], in, out, 512);
            }
            const std::int64_t events = alloc::threadCounts().events - before.events;
            if (events != 0) {
                return fail(std::to_string(events) + " heap allocations or frees in " +
                            std::to_string(calls) + " processing calls");
            }
            return pass("no heap allocation or free in " + std::to_string(calls) +
                        " processing calls");
        });

        checkInstance("realtime.automation", 6, [&](Plugin& plugin) -> Verdict {
            if (plugin.numParams() == 0) {
                return skip("the plug-in has no parameters");
            }
            // Values whose halves both differ, so a torn write reads as neither.
            const float a = 0.2f, b = 0.7f;
            plugin.setParameter(0, a);
            // A read is compared with the values read back, not the ones set, so a plug-in that
            // rounds what it stores is not counted as torn.
            const float readA = plugin.parameter(0);
            plugin.setParameter(0, b);
            const float readB = plugin.parameter(0);
            plugin.setSampleRate(44100.0f);
            plugin.setBlockSize(64);
            plugin.resume();
            // done and torn are atomics because the automation thread and this one both touch
            // them.
            std::atomic<bool> done{false};
            std::atomic<int> torn{0};
            const int rounds = 2000 * options.strictness;
            // A second thread alternates a and b on parameter 0, at least 12000 times since the
            // check needs strictness 6, while this thread keeps processing and reading the
            // parameter back.
            std::thread automation([&] {
                for (int round = 0; round < rounds; ++round) {
                    plugin.setParameter(0, round % 2 == 0 ? a : b);
                }
                done = true;
            });
            Channels in(inputChannels(plugin), 64), out(outputChannels(plugin), 64);
            in.noise(random);
            int blocks = 0;
            // The blocks == 0 condition keeps the loop going for at least one block, even if the
            // other thread has finished before the loop starts.
            while (!done || blocks == 0) {
                processBlock(plugin, entries(plugin)[0], in, out, 64);
                const float seen = plugin.parameter(0);
                if (seen != readA && seen != readB) {
                    ++torn;
                }
                ++blocks;
            }
            // Joined before any verdict is returned, because a std::thread that is still joinable
            // when destroyed ends the program.
            automation.join();
            if (torn != 0) {
                return fail(std::to_string(torn.load()) + " reads of parameter 0 were neither value set");
            }
            return pass(std::to_string(rounds) + " changes from another thread during " +
                        std::to_string(blocks) + " blocks");
        });
    }

    // ---- 7. lifecycle ---------------------------------------------------------

    void lifecycle() {
        check("lifecycle.two-instances", 7, [&]() -> Verdict {
            auto first = create();
            auto second = create();
            if (!first || !second) {
                return fail("main answered null");
            }
            // Two creations must give both distinct records and distinct objects.
            if (first->record() == second->record() ||
                first->record()->object == second->record()->object) {
                return fail("two instances share a record");
            }
            for (std::int32_t i = 0; i < first->numParams(); ++i) {
                // Sets 0.2 on the first instance and 0.7 on the second, then compares the first
                // against its own read-back, so rounding by the plug-in does not count against it.
                first->setParameter(i, 0.2f);
                const float kept = first->parameter(i);
                second->setParameter(i, 0.7f);
                if (first->parameter(i) != kept) {
                    return fail("setting parameter " + std::to_string(i) +
                                " of one instance changed the other");
                }
            }
            // Only with two or more programs. The first instance selects its last program, and the
            // second's program number must not move.
            if (first->numPrograms() > 1) {
                const std::int32_t before = second->program();
                first->setProgram(first->numPrograms() - 1);
                if (second->program() != before) {
                    return fail("selecting a program in one instance changed the other");
                }
            }
            return pass("parameters and programs of two instances are independent");
        });

        check("lifecycle.create-close-cycles", 7, [&]() -> Verdict {
            if (!alloc::available()) {
                return skip("heap use cannot be seen in this build");
            }
            // At least 700 cycles, since the check needs strictness 7. Each cycle's instance ends
            // when the lambda returns.
            const int cycles = 100 * options.strictness;
            auto cycle = [&]() -> bool {
                auto plugin = create();
                if (!plugin) {
                    return false;
                }
                plugin->open();
                plugin->setSampleRate(44100.0f);
                plugin->setBlockSize(64);
                plugin->resume();
                Channels in(inputChannels(*plugin), 64), out(outputChannels(*plugin), 64);
                processBlock(*plugin, entries(*plugin)[0], in, out, 64);
                plugin->suspend();
                return true;
            };
            // Five cycles run uncounted and their results are ignored, so heap blocks kept after
            // first use are not counted as growth.
            for (int i = 0; i < 5; ++i) {
                cycle();  // first-use setup of the runtimes settles
            }
            const std::int64_t before = alloc::heapBlocks();
            for (int i = 0; i < cycles; ++i) {
                if (!cycle()) {
                    return fail("main answered null in cycle " + std::to_string(i));
                }
            }
            // Growth of up to two heap blocks is tolerated; anything more fails.
            const std::int64_t growth = alloc::heapBlocks() - before;
            if (growth > 2) {
                return fail("the heap grew by " + std::to_string(growth) + " blocks over " +
                            std::to_string(cycles) + " create/close cycles");
            }
            return pass(std::to_string(cycles) + " create/close cycles without growth");
        });
    }

    // ---- 8. cost ---------------------------------------------------------------

    void cost() {
        check("cost.ns-per-frame", 8, [&]() -> Verdict {
            if (!options.timing) {
                return skip("timing turned off");
            }
            auto plugin = create();
            if (!plugin) {
                return fail("main answered null");
            }
            const int block = 512;
            plugin->setSampleRate(48000.0f);
            plugin->setBlockSize(block);
            plugin->resume();
            Channels in(inputChannels(*plugin), block), out(outputChannels(*plugin), block);
            in.noise(random);
            const Entry entry = entries(*plugin)[0];
            // 50 blocks are run before any reading and are not measured.
            for (int i = 0; i < 50; ++i) {
                processBlock(*plugin, entry, in, out, block);
            }
            // Many blocks per clock reading: a clock read can cost more than a
            // block (under wine, several times more), and must not be what
            // is measured.
            constexpr int kBlocksPerReading = 64;
            std::vector<double> perFrame;
            for (int i = 0; i < 101; ++i) {
                const auto start = std::chrono::steady_clock::now();
                for (int b = 0; b < kBlocksPerReading; ++b) {
                    processBlock(*plugin, entry, in, out, block);
                }
                const std::chrono::duration<double, std::nano> took =
                    std::chrono::steady_clock::now() - start;
                // Each reading covers 64 blocks of 512, that is 32768 frames, so the nanoseconds
                // taken are divided by 32768.
                perFrame.push_back(took.count() / (block * kBlocksPerReading));
            }
            // With 101 readings, nth_element puts the median at index 50, with 50 readings on
            // either side, and only that value is reported.
            std::nth_element(perFrame.begin(), perFrame.begin() + 50, perFrame.end());
            return pass(format("%.3f ns per frame (median of 101 runs of 64 blocks of 512, ",
                               perFrame[50]) +
                        entryName(entry) + ")");
        });
    }

    // Held by reference: runBattery keeps the library alive for the battery's whole run.
    const CheckOptions& options;
    Reporter& reporter;
    const PluginLibrary& library;
    // One host for every instance create() makes. Checks that need another host version build
    // their own.
    Host host;
    // Seeded from options.seed. Checks that need the same sequence twice seed a generator of their
    // own instead.
    std::mt19937 random;
};

}  // namespace

// The library is loaded and reported as loading.library before any check. If it fails to load,
// nothing else runs.
void runBattery(const CheckOptions& options, Reporter& reporter) {
    reporter.entering("loading.library");
    std::string error;
    auto library = PluginLibrary::load(options.plugin, error);
    if (library == nullptr) {
        reporter.record("loading.library", fail(error));
        return;
    }
    // The library's module is handed to alloc::watchModule before any instance is created.
    alloc::watchModule(library->nativeHandle());
    reporter.record("loading.library", pass(binaryPlatform(options.plugin) + " plug-in, main found"));
    // The battery is a temporary that runs and ends within this call, while library is still
    // alive.
    Battery(options, reporter, *library).run();
}

}  // namespace ostrel
