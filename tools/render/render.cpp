// Offline rendering, as a sequence of stages: settle the paths, open the
// input, start the plug-in in its bridge and configure it, stream the audio
// through it, let it finish its life, and only then commit the output.
#include "ostrel/render/render.h"

#include <sndfile.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <deque>
#include <memory>

#include "ostrel/audio/audio_file.h"
#include "ostrel/host/binary_format.h"
#include "ostrel/host/bridge.h"
#include "ostrel/host/sandbox.h"
#include "ostrel/tool/replaced_file.h"
#include "ostrel/tool/text.h"

namespace ostrel {

namespace {

const char* const kTool = "ostrel-render";

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// The file type that OUTPUT's extension names, among those libsndfile
// writes; 0 when none does.
int majorFormatFor(const std::string& path) {
    const auto dot = path.rfind('.');
    if (dot == std::string::npos || path.find('/', dot) != std::string::npos) {
        return 0;
    }
    const std::string extension = lower(path.substr(dot + 1));
    if (extension == "aif" || extension == "aifc") {
        return SF_FORMAT_AIFF;
    }
    if (extension == "ogg") {
        return SF_FORMAT_OGG;
    }
    int count = 0;
    sf_command(nullptr, SFC_GET_FORMAT_MAJOR_COUNT, &count, sizeof count);
    for (int i = 0; i < count; ++i) {
        SF_FORMAT_INFO format{};
        format.format = i;
        sf_command(nullptr, SFC_GET_FORMAT_MAJOR, &format, sizeof format);
        if (extension == lower(format.extension)) {
            return format.format & SF_FORMAT_TYPEMASK;
        }
    }
    return 0;
}

int subformatNamed(const std::string& name) {
    if (name == "float") {
        return SF_FORMAT_FLOAT;
    }
    return name == "pcm16" ? SF_FORMAT_PCM_16 : SF_FORMAT_PCM_24;
}

// The output's full format: the file type, and the encoding asked for or,
// failing that, the input's, or else the first of a few that the type
// takes. 0 when the encoding asked for cannot go into that type.
int outputFormat(int major, const RenderOptions& options, const SF_INFO& input) {
    SF_INFO probe{};
    probe.samplerate = input.samplerate;
    probe.channels = 2;
    auto fits = [&](int subformat) {
        probe.format = major | subformat;
        return sf_format_check(&probe) != 0;
    };
    if (options.format) {
        return fits(subformatNamed(*options.format)) ? probe.format : 0;
    }
    for (int subformat : {input.format & SF_FORMAT_SUBMASK, int{SF_FORMAT_FLOAT},
                          int{SF_FORMAT_PCM_24}, int{SF_FORMAT_VORBIS}, int{SF_FORMAT_PCM_16}}) {
        if (fits(subformat)) {
            return probe.format;
        }
    }
    return 0;
}

std::string flagNames(std::int32_t flags) {
    const struct {
        std::int32_t bit;
        const char* name;
    } names[] = {{effFlagsHasEditor, "hasEditor"},
                 {effFlagsHasClip, "hasClip"},
                 {effFlagsHasVu, "hasVu"},
                 {effFlagsCanMono, "canMono"},
                 {effFlagsCanReplacing, "canReplacing"}};
    std::string text;
    for (const auto& n : names) {
        if ((flags & n.bit) != 0) {
            text += (text.empty() ? "" : " ") + std::string(n.name);
            flags &= ~n.bit;
        }
    }
    if (flags != 0) {
        text += (text.empty() ? "" : " ") + hexText(static_cast<std::uint32_t>(flags));
    }
    return text.empty() ? "none" : text;
}

class Progress {
public:
    Progress(bool show, sf_count_t total) : show(show), total(total) {}
    void update(sf_count_t done) {
        if (!show) {
            return;
        }
        const int percent = static_cast<int>(done * 100 / total);
        if (percent == shown) {
            return;
        }
        shown = percent;
        const int width = 40;
        const int filled = percent * width / 100;
        std::fprintf(stderr, "\r[%.*s%*s] %3d%%", filled,
                     "########################################", width - filled, "", percent);
        if (percent == 100) {
            std::fputc('\n', stderr);
        }
    }

private:
    bool show;
    sf_count_t total;
    int shown = -1;
};

// The program the plug-in runs in: the one asked for, or this one.
std::string bridgeProgram(const RenderOptions& options) {
    if (!options.bridge.empty()) {
        return options.bridge;
    }
    char path[4096];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    return length > 0 ? std::string(path, static_cast<std::size_t>(length)) : "";
}

// ---- stage 1: the paths ---------------------------------------------------------------

// What may be refused before anything is loaded.
bool settlePaths(const RenderOptions& options, ReplacedFile& output, std::string& error) {
    if (sameFile(options.input, options.output)) {
        error = options.output + " is the input file; refusing to write over it";
        return false;
    }
    if (sameFile(options.plugin, options.output)) {
        error = options.output + " is the plug-in file; refusing to write over it";
        return false;
    }
    if (majorFormatFor(options.output) == 0) {
        error = options.output + ": the extension names no file type that can be written " +
                "(use .wav, .aiff, .flac or .ogg, for instance)";
        return false;
    }
    return output.prepare(options.output, true, error);
}

// ---- stage 2: the plug-in ---------------------------------------------------------------

// How file channels meet the plug-in, as hosts arrange it: mono feeds every
// input; a file of several channels into a plug-in of one input and one
// output runs one instance per channel; otherwise channel c feeds input c,
// and inputs beyond the file's channels hear silence.
struct Plan {
    int instances = 1;
    int inputs = 0;  // per instance, as the record declares
    int outputs = 0;
    int outChannels = 0;  // written to the file
    bool perChannel = false;
    Entry entry = Entry::replacing;
};

// A record the renderer can drive, or an error naming what makes it
// unusable.
bool usableRecord(const RenderOptions& options, const RecordInfo& info, std::string& error) {
    const AEffect r = info.asRecord();
    const std::string absurd = absurdCounts(r);
    if (!absurd.empty()) {
        error = options.plugin + ": " + absurd;
        return false;
    }
    if (r.numOutputs == 0) {
        error = options.plugin + ": numOutputs is 0: the plug-in makes no audio to write";
        return false;
    }
    if (!options.parameters.empty() && r.setParameter == nullptr) {
        error =
            options.plugin + ": the record's setParameter entry is null, so --param cannot be used";
        return false;
    }
    return true;
}

bool makePlan(const RenderOptions& options, int fileChannels, const RecordInfo& info, Plan& plan,
              std::string& error) {
    plan.inputs = info.numInputs;
    plan.outputs = info.numOutputs;
    plan.perChannel = fileChannels > 1 && info.numInputs == 1 && info.numOutputs == 1;
    plan.instances = plan.perChannel ? fileChannels : 1;
    const int available = plan.perChannel ? fileChannels : info.numOutputs;
    if (!plan.perChannel && fileChannels > 1 && fileChannels > info.numInputs &&
        info.numInputs > 0) {
        error = options.input + " has " + std::to_string(fileChannels) + " channels but " +
                options.plugin + " takes " + std::to_string(info.numInputs) + " inputs";
        return false;
    }
    if (options.channels && *options.channels > available) {
        error = "--channels " + std::to_string(*options.channels) + ": " + options.plugin +
                " gives " + std::to_string(available) + " output channels here";
        return false;
    }
    plan.outChannels = options.channels ? *options.channels : available;
    if (!chooseEntry(info.asRecord(), options.accumulating, plan.entry, error)) {
        error = options.plugin + ": " + error +
                (options.accumulating ? "; leave out --accumulating" : "");
        return false;
    }
    return true;
}

// The index of a parameter given by index or by its full name; -1 with
// `error` set, also when several parameters share the name.
std::int32_t parameterIndex(BridgedPlugin& plugin, std::int32_t count,
                            const ParameterSetting& setting, const std::string& pluginPath,
                            std::string& error) {
    if (setting.name.find_first_not_of("0123456789") == std::string::npos) {
        const long index = std::strtol(setting.name.c_str(), nullptr, 10);
        if (setting.name.size() < 10 && index < count) {
            return static_cast<std::int32_t>(index);
        }
        error = pluginPath + " has " + std::to_string(count) +
                " parameters; there is no parameter " + setting.name;
        return -1;
    }
    std::vector<std::int32_t> matches;
    std::string names;
    for (std::int32_t i = 0; i < count; ++i) {
        std::string name, fault;
        if (!plugin.text(0, effGetParamName, i, kParameterTextSize, name, fault)) {
            error = plugin.error();
            return -1;
        }
        if (name == setting.name) {
            matches.push_back(i);
        }
        names += (names.empty() ? "" : ", ") + safeText(name);
    }
    if (matches.size() == 1) {
        return matches[0];
    }
    if (matches.empty()) {
        error = pluginPath + " has no parameter named '" + setting.name +
                "'; its parameters are: " + (names.empty() ? "none" : names);
    } else {
        std::string indices;
        for (std::int32_t i : matches) {
            indices += (indices.empty() ? "" : ", ") + std::to_string(i);
        }
        error = pluginPath + " has " + std::to_string(matches.size()) + " parameters named '" +
                setting.name + "' (indices " + indices + "); give the index instead";
    }
    return -1;
}

// The plug-in started in its bridge with as many instances as the plan
// asks for, each with the program and the parameters asked for.
bool configure(const RenderOptions& options, const SF_INFO& input, BridgedPlugin& plugin,
               Plan& plan, std::string& error) {
    const float rate = static_cast<float>(input.samplerate);
    RecordInfo info;
    if (!plugin.start(bridgeProgram(options), options.plugin, options.timeout) ||
        !plugin.create(1, rate, options.blockSize, info)) {
        error = plugin.error();
        return false;
    }
    if (!usableRecord(options, info, error) ||
        !makePlan(options, input.channels, info, plan, error)) {
        return false;
    }
    RecordInfo more;
    if (plan.instances > 1 && !plugin.create(plan.instances - 1, rate, options.blockSize, more)) {
        error = plugin.error();
        return false;
    }
    if (options.program && *options.program >= info.numPrograms) {
        error = options.plugin + " has " + std::to_string(info.numPrograms) +
                " programs; there is no program " + std::to_string(*options.program);
        return false;
    }
    std::vector<std::int32_t> indices;
    for (const ParameterSetting& setting : options.parameters) {
        indices.push_back(parameterIndex(plugin, info.numParams, setting, options.plugin, error));
        if (indices.back() < 0) {
            return false;
        }
    }
    for (int k = 0; k < plan.instances; ++k) {
        std::intptr_t ignored = 0;
        if (options.program &&
            !plugin.dispatch(k, effSetProgram, 0, *options.program, 0.0f, ignored)) {
            error = plugin.error();
            return false;
        }
        for (std::size_t p = 0; p < indices.size(); ++p) {
            if (!plugin.setParameter(k, indices[p], options.parameters[p].value)) {
                error = plugin.error();
                return false;
            }
        }
    }
    return true;
}

// ---- stage 3: streaming ---------------------------------------------------------------

// The ring's layout for the plan: file channels in, written channels out.
StreamLayout layoutFor(const Plan& plan, int fileChannels, int blockSize) {
    StreamLayout layout;
    layout.blockSize = blockSize;
    // Files move in chunks of many blocks, so that a small block size costs
    // no more messages than a large one.
    layout.slotFrames = blockSize * std::max(1, 16384 / blockSize);
    layout.inPlanes = fileChannels;
    layout.outPlanes = plan.outChannels;
    layout.entry = plan.entry;
    // Memory stays within 64 MB, however many channels.
    const std::size_t perSlot = static_cast<std::size_t>(fileChannels + plan.outChannels) *
                                static_cast<std::size_t>(layout.slotFrames) * sizeof(float);
    layout.slots = static_cast<int>(
        std::clamp<std::size_t>((64u << 20) / std::max<std::size_t>(perSlot, 1), 2, 4));
    for (int k = 0; k < plan.instances; ++k) {
        std::vector<int> in, out;
        for (int c = 0; c < std::max(plan.inputs, 2); ++c) {  // hosts hand over a pair at least
            const int source = plan.perChannel ? k : fileChannels == 1 ? 0 : c;
            in.push_back(c < plan.inputs && source < fileChannels && (!plan.perChannel || c == 0)
                             ? source
                             : -1);
        }
        for (int c = 0; c < std::max(plan.outputs, 2); ++c) {
            const int target = plan.perChannel ? (c == 0 ? k : -1) : c;
            out.push_back(target >= 0 && target < plan.outChannels ? target : -1);
        }
        layout.inputs.push_back(in);
        layout.outputs.push_back(out);
    }
    return layout;
}

// The output file, open for writing: its format, and its refusal of sizes
// its header cannot count.
bool openOutput(const RenderOptions& options, const AudioReader& input, const Plan& plan,
                ReplacedFile& file, AudioWriter& writer, std::string& error) {
    SF_INFO info{};
    info.samplerate = input.info().samplerate;
    info.channels = plan.outChannels;
    info.format = outputFormat(majorFormatFor(options.output), options, input.info());
    if (info.format == 0) {
        error = options.output + ": that file type cannot hold " +
                (options.format ? "--format " + *options.format : std::string("this audio"));
        return false;
    }
    // A length the header does not give is taken as unbounded.
    const sf_count_t declared = input.declaredFrames();
    const double frames = declared != SF_COUNT_MAX ? static_cast<double>(declared) : 1e18;
    info.format = containerFor(info.format, frames, plan.outChannels);
    if (info.format == 0) {
        error = options.output + ": this file type cannot hold more than 4 GiB of audio; " +
                "use .wav (RF64 when that large), .w64, .caf or .flac";
        return false;
    }
    const int fd = file.open(error, options.timeout > 0 ? options.timeout : -1.0);
    return fd >= 0 && writer.open(fd, options.output, info, -1.0, error);
}

bool stream(const RenderOptions& options, AudioReader& input, BridgedPlugin& plugin,
            const Plan& plan, AudioWriter& writer, sf_count_t& done, std::string& error) {
    const int fileChannels = input.info().channels;
    const StreamLayout layout = layoutFor(plan, fileChannels, options.blockSize);
    if (!plugin.startStream(layout)) {
        error = plugin.error();
        return false;
    }
    const sf_count_t declared = input.declaredFrames();
    Progress progress(!options.quiet && isatty(STDERR_FILENO) && declared != SF_COUNT_MAX &&
                          declared > 5 * static_cast<sf_count_t>(input.info().samplerate),
                      declared);
    std::vector<float*> in(static_cast<std::size_t>(fileChannels));
    std::vector<const float*> out(static_cast<std::size_t>(plan.outChannels));
    std::deque<std::pair<int, int>> inFlight;  // slot and frames, in order
    int next = 0;
    for (bool more = true;;) {
        // Chunks go ahead while the bridge works on earlier ones.
        while (more && static_cast<int>(inFlight.size()) < layout.slots) {
            if (sandboxesInterrupted()) {
                error = "interrupted";
                return false;
            }
            for (int c = 0; c < fileChannels; ++c) {
                in[static_cast<std::size_t>(c)] = plugin.inputPlane(next, c);
            }
            const sf_count_t got = input.read(in.data(), layout.slotFrames);
            if (got < 0) {
                error = input.error();
                return false;
            }
            if (got == 0) {
                more = false;
                break;
            }
            if (!plugin.submit(next, static_cast<int>(got))) {
                error = plugin.error();
                return false;
            }
            inFlight.emplace_back(next, static_cast<int>(got));
            next = (next + 1) % layout.slots;
        }
        if (inFlight.empty()) {
            break;
        }
        int slot = 0;
        if (!plugin.collect(slot)) {
            error = plugin.error();
            return false;
        }
        const auto [expected, frames] = inFlight.front();
        inFlight.pop_front();
        if (slot != expected) {
            error = "the plug-in's process answered out of turn while processing";
            return false;
        }
        for (int c = 0; c < plan.outChannels; ++c) {
            out[static_cast<std::size_t>(c)] = plugin.outputPlane(slot, c);
        }
        if (!writer.write(out.data(), frames, error)) {
            return false;
        }
        done += frames;
        progress.update(done);
    }
    if (!plugin.endStream()) {
        error = plugin.error();
        return false;
    }
    return true;
}

// ---- stages 4 and 5: the plug-in's end, then the output's commit -----------------------------

bool finishAndCommit(BridgedPlugin& plugin, AudioWriter& writer, ReplacedFile& file,
                     std::string& error) {
    if (!writer.close(error)) {
        return false;
    }
    if (!plugin.finish()) {
        error = plugin.error();
        return false;
    }
    return file.commit(error);
}

// A plug-in's failure, with what became of OUTPUT.
std::string withOutcome(const std::string& error, const ReplacedFile& output) {
    if (error == "interrupted") {
        return error;
    }
    return error + (output.kind() == ReplacedFile::Kind::stream
                        ? "; the output stream is incomplete"
                        : "; nothing was written");
}

bool renderFile(const RenderOptions& options, std::string& error) {
    ReplacedFile output;
    if (!settlePaths(options, output, error)) {
        return false;
    }
    AudioReader input;
    if (!input.open(options.input, options.timeout > 0 ? options.timeout : -1.0, error)) {
        return false;
    }
    BridgedPlugin plugin;
    Plan plan;
    AudioWriter writer;
    sf_count_t done = 0;
    if (!configure(options, input.info(), plugin, plan, error)) {
        return false;
    }
    if (!openOutput(options, input, plan, output, writer, error)) {
        return false;
    }
    if (!stream(options, input, plugin, plan, writer, done, error) ||
        !finishAndCommit(plugin, writer, output, error)) {
        error = withOutcome(error, output);
        return false;
    }
    const sf_count_t declared = input.declaredFrames();
    if (declared != SF_COUNT_MAX && done < declared) {
        std::fprintf(stderr,
                     "%s: warning: %s's header gives %lld frames, but only %lld could be read "
                     "(the file is cut short); rendered %lld\n",
                     kTool, safeText(options.input).c_str(), static_cast<long long>(declared),
                     static_cast<long long>(done), static_cast<long long>(done));
    }
    if (!options.quiet) {
        if (plugin.strays() > 0) {
            std::fprintf(stderr, "%s: note: the plug-in left %d %s running; ended\n", kTool,
                         plugin.strays(), plugin.strays() == 1 ? "process" : "processes");
        }
        std::fprintf(stderr, "%s: wrote %s: %lld frames, %d channels at %d Hz through %s (%s%s)\n",
                     kTool, safeText(options.output).c_str(), static_cast<long long>(done),
                     plan.outChannels, input.info().samplerate, safeText(options.plugin).c_str(),
                     entryName(plan.entry), plan.perChannel ? ", one instance per channel" : "");
    }
    return true;
}

// ---- --list ---------------------------------------------------------------------

// A text longer than the interface allows, marked so.
std::string marked(const std::string& text, std::size_t allowed) {
    return safeText(text) +
           (text.size() + 1 > allowed
                ? "  [longer than the " + std::to_string(allowed - 1) + " characters allowed]"
                : "");
}

// The plug-in described, gathered whole before a line is printed: a plug-in
// that fails halfway gives an error, never a list cut short.
bool describe(const RenderOptions& options, BridgedPlugin& plugin, std::string& listing,
              std::string& error) {
    RecordInfo r;
    if (!plugin.start(bridgeProgram(options), options.plugin, options.timeout) ||
        !plugin.create(1, 44100.0f, 512, r)) {
        error = plugin.error();
        return false;
    }
    const std::string absurd = absurdCounts(r.asRecord());
    if (!absurd.empty()) {
        error = options.plugin + ": " + absurd;
        return false;
    }
    char line[512];
    auto add = [&](const std::string& text) { listing += text + "\n"; };
    add("plug-in     " + safeText(options.plugin) + " (entry " + plugin.entryName() + ")");
    add("identifier  " + safeText(fourCharText(r.uniqueID)) + " (" +
        hexText(static_cast<std::uint32_t>(r.uniqueID)) + "), version " +
        std::to_string(r.version));
    add("channels    " + std::to_string(r.numInputs) + " in, " + std::to_string(r.numOutputs) +
        " out");
    add("flags       " + flagNames(r.flags));
    add("programs    " + std::to_string(r.numPrograms));
    std::intptr_t current = 0, ignored = 0;
    std::string text, fault;
    auto failed = [&] {
        error = plugin.error();
        return false;
    };
    if (!plugin.dispatch(0, effGetProgram, 0, 0, 0.0f, current)) {
        return failed();
    }
    for (std::int32_t p = 0; p < r.numPrograms; ++p) {
        if (!plugin.dispatch(0, effSetProgram, 0, p, 0.0f, ignored) ||
            !plugin.text(0, effGetProgramName, 0, kProgramNameSize, text, fault)) {
            return failed();
        }
        add("  " + std::to_string(p) + "  " + marked(text, kProgramNameSize));
    }
    if (r.numPrograms > 0 && !plugin.dispatch(0, effSetProgram, 0, current, 0.0f, ignored)) {
        return failed();
    }
    add("parameters  " + std::to_string(r.numParams));
    for (std::int32_t i = 0; i < r.numParams; ++i) {
        std::string name, display, label;
        float value = 0.0f;
        if (!plugin.text(0, effGetParamName, i, kParameterTextSize, name, fault) ||
            !plugin.parameter(0, i, value) ||
            !plugin.text(0, effGetParamDisplay, i, kParameterTextSize, display, fault) ||
            !plugin.text(0, effGetParamLabel, i, kParameterTextSize, label, fault)) {
            return failed();
        }
        std::snprintf(line, sizeof line, "  %d  %s %f = \"%s\" %s", i,
                      marked(name, kParameterTextSize).c_str(), static_cast<double>(value),
                      safeText(display).c_str(), safeText(label).c_str());
        add(line);
    }
    if (!plugin.finish()) {
        return failed();
    }
    return true;
}

bool list(const RenderOptions& options, std::string& error) {
    BridgedPlugin plugin;
    std::string listing;
    if (!describe(options, plugin, listing, error)) {
        return false;
    }
    std::fputs(listing.c_str(), stdout);
    return true;
}

}  // namespace

int containerFor(int format, double frames, int channels) {
    const int major = format & SF_FORMAT_TYPEMASK;
    const double bytes = frames * channels * bytesPerSample(format);
    constexpr double kMost32 = 4294967295.0 - 65536.0;  // room for the header
    if (major == SF_FORMAT_WAV && bytes > kMost32) {
        return (format & ~SF_FORMAT_TYPEMASK) | SF_FORMAT_RF64;
    }
    const bool sizedIn32Bits = major == SF_FORMAT_AIFF || major == SF_FORMAT_AU ||
                               major == SF_FORMAT_WAVEX || major == SF_FORMAT_SVX ||
                               major == SF_FORMAT_IRCAM || major == SF_FORMAT_VOC;
    return sizedIn32Bits && bytes > kMost32 ? 0 : format;
}

bool render(const RenderOptions& options, std::string& error) {
    return options.list ? list(options, error) : renderFile(options, error);
}

}  // namespace ostrel
