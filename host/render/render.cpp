// Offline rendering, as a sequence of stages: open the input, configure
// the plug-in, stream the audio through it, commit the output. The stages
// run in a child process under a watch (watched_run.h), so that nothing the
// plug-in does can leave a partial file or a lying exit code, and the output
// has no name until it is complete (output_file.h).
#include "ostrel/render/render.h"

#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>

#include "ostrel/host/binary_format.h"
#include "ostrel/host/host.h"
#include "ostrel/host/plugin.h"
#include "ostrel/host/plugin_library.h"
#include "output_file.h"
#include "sample_format.h"
#include "sound_file.h"
#include "watched_run.h"

namespace ostrel {

namespace {

// Bytes each sample of an encoding takes in a file.
int bytesPerSample(int format) {
    // Masks off the file type and keeps only the encoding. Every encoding not listed, 32-bit PCM
    // and float included, counts as 4 bytes.
    switch (format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8:
    case SF_FORMAT_ULAW:
    case SF_FORMAT_ALAW: return 1;
    case SF_FORMAT_PCM_16: return 2;
    case SF_FORMAT_PCM_24: return 3;
    case SF_FORMAT_DOUBLE: return 8;
    default: return 4;
    }
}

// Compares device and inode, so another spelling of the same path or a hard link still matches. It
// answers false when either path cannot be stat'ed, for instance a target that does not exist yet.
bool sameFile(const std::string& a, const std::string& b) {
    struct stat sa, sb;
    return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

// Each character goes through unsigned char before tolower, because passing a negative char to
// tolower is undefined.
std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// The file type that OUTPUT's extension names, among those libsndfile
// writes; 0 when none does.
int majorFormatFor(const std::string& path) {
    const auto dot = path.rfind('.');
    // The dot must lie in the last path component. In "out.d/take", the '/' after the dot gives 0
    // rather than the extension "d/take".
    if (dot == std::string::npos || path.find('/', dot) != std::string::npos) {
        return 0;
    }
    const std::string extension = lower(path.substr(dot + 1));
    // These extensions are mapped by hand before the libsndfile table is consulted; everything
    // else has to match an extension in that table.
    if (extension == "aif" || extension == "aifc") {
        return SF_FORMAT_AIFF;
    }
    if (extension == "ogg") {
        return SF_FORMAT_OGG;
    }
    int count = 0;
    // Asks libsndfile how many major formats it knows, then looks each one up by index. The match
    // is case-blind, so ".WAV" and ".wav" give the same type.
    sf_command(nullptr, SFC_GET_FORMAT_MAJOR_COUNT, &count, sizeof count);
    for (int i = 0; i < count; ++i) {
        SF_FORMAT_INFO format{};
        format.format = i;
        sf_command(nullptr, SFC_GET_FORMAT_MAJOR, &format, sizeof format);
        if (extension == lower(format.extension)) {
            // Only the type bits are returned; the encoding is chosen later by outputFormat.
            return format.format & SF_FORMAT_TYPEMASK;
        }
    }
    return 0;
}

int subformatNamed(const std::string& name) {
    if (name == "float") {
        return SF_FORMAT_FLOAT;
    }
    // Any name other than "float" and "pcm16" gives 24-bit PCM.
    return name == "pcm16" ? SF_FORMAT_PCM_16 : SF_FORMAT_PCM_24;
}

// The output's full format: the file type, and the encoding asked for or,
// failing that, the input's, or else the first of a few that the type
// takes. 0 when the encoding asked for cannot go into that type.
int outputFormat(int major, const RenderOptions& options, const SF_INFO& input) {
    // The probe is always checked with two channels and the input's sample rate. It only asks
    // whether the type accepts the encoding, not the real channel count.
    SF_INFO probe{};
    probe.samplerate = input.samplerate;
    probe.channels = 2;
    auto fits = [&](int subformat) {
        probe.format = major | subformat;
        return sf_format_check(&probe) != 0;
    };
    if (options.format) {
        // An encoding named with --format is never replaced by another. If it does not fit, 0
        // reports the refusal.
        return fits(subformatNamed(*options.format)) ? probe.format : 0;
    }
    // Candidates are tried in this order. A 16-bit WAV going to .flac keeps PCM_16. For .ogg the
    // PCM and float tries fail the check and Vorbis is taken.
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
    // Each known bit is named and then cleared, so only unnamed bits remain in the loop's
    // leftover. For example, hasVu plus bit 0x200 prints "hasVu 0x200".
    for (const auto& n : names) {
        if ((flags & n.bit) != 0) {
            text += (text.empty() ? "" : " ") + std::string(n.name);
            flags &= ~n.bit;
        }
    }
    if (flags != 0) {
        char rest[32];
        std::snprintf(rest, sizeof rest, "0x%X", static_cast<unsigned>(flags));
        text += (text.empty() ? "" : " ") + std::string(rest);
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
        // When show is true, total is above five seconds' worth of frames, so the division never
        // divides by zero.
        const int percent = static_cast<int>(done * 100 / total);
        // The bar is redrawn only when the whole percentage changes, so a long file writes at most
        // 101 updates.
        if (percent == shown) {
            return;
        }
        shown = percent;
        const int width = 40;
        // For example, 37% fills 14 of the 40 columns with '#', and the field width pads the
        // remaining 26 with spaces. The '\r' redraws over the same line.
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

// ---- stage 1: the input --------------------------------------------------------

struct Input {
    SoundFile file;
    int channels = 0;
    // SF_COUNT_MAX stands for a length that is not known. Progress and the short-file warning are
    // both skipped in that case.
    sf_count_t declared = SF_COUNT_MAX;  // frames the header gives, if it does
};

// The frames a file's header gives. libsndfile shortens a WAV or AIFF file's
// length to what is really there, and notes the header's own figure in its
// log ("data : 7352 (should be 5352)"): that figure is the header's.
sf_count_t declaredFrames(const SoundFile& file) {
    // The log is read into a fixed buffer, and only its "data" or "SSND" line is used.
    char log[8192] = {};
    sf_command(file.handle, SFC_GET_LOG_INFO, log, sizeof log);
    // Bytes per frame. For example, stereo 16-bit gives 4.
    const int frameBytes = file.info.channels * bytesPerSample(file.info.format);
    for (const char* line = log; line != nullptr && *line != '\0';) {
        long long bytes = 0, real = 0;
        char tag[8] = {};
        // "%7s" keeps the tag inside its 8-byte buffer. The line must parse all three fields, and
        // frameBytes must be positive so the division is defined.
        if (std::sscanf(line, "%7s : %lld (should be %lld)", tag, &bytes, &real) == 3 &&
            (std::strcmp(tag, "data") == 0 || std::strcmp(tag, "SSND") == 0) && frameBytes > 0) {
            // An AIFF SSND chunk begins with 8 bytes of offset and block size before the samples,
            // so they are taken off. For example, a WAV "data : 7352" in stereo 16-bit gives 7352
            // / 4 = 1838 frames.
            const long long header = std::strcmp(tag, "SSND") == 0 ? 8 : 0;
            // Never less than libsndfile's own count, so a header that claims less than is present
            // does not shorten the render.
            return std::max<sf_count_t>(file.info.frames, (bytes - header) / frameBytes);
        }
        line = std::strchr(line, '\n');
        line = line != nullptr ? line + 1 : nullptr;
    }
    return file.info.frames;
}

bool openInput(const RenderOptions& options, Input& input, std::string& error) {
    struct stat status;
    // The stat happens before sf_open so that a missing file gets errno's text and a folder gets
    // its own message, rather than libsndfile's generic one.
    if (stat(options.input.c_str(), &status) != 0) {
        error = "cannot read " + options.input + ": " + std::strerror(errno);
        return false;
    }
    if (S_ISDIR(status.st_mode)) {
        error = "cannot read " + options.input + ": it is a folder, not an audio file";
        return false;
    }
    input.file.handle = sf_open(options.input.c_str(), SFM_READ, &input.file.info);
    if (input.file.handle == nullptr) {
        error =
            "cannot read " + options.input + " as audio (libsndfile: " + sf_strerror(nullptr) + ")";
        return false;
    }
    input.channels = input.file.info.channels;
    input.declared = declaredFrames(input.file);
    return true;
}

// ---- stage 2: the plug-in -------------------------------------------------------

// How file channels meet the plug-in, as hosts arrange it: mono feeds every
// input; a file of several channels into a plug-in of one input and one
// output runs one instance per channel; otherwise channel c feeds input c,
// and inputs beyond the file's channels hear silence.
struct Plan {
    // Greater than 1 only in per-channel mode, where it equals the file's channel count.
    int instances = 1;
    int inputs = 0;  // per instance, as the record declares
    int outputs = 0;
    // Either --channels or everything that is available; never more than that.
    int outChannels = 0;  // written to the file
    bool perChannel = false;
    // Chooses processReplacing over process.
    bool replacing = true;
};

struct Rig {
    std::unique_ptr<PluginLibrary> library;
    Host host;
    std::vector<std::unique_ptr<Plugin>> instances;
    Plan plan;
};

// A record the renderer can drive, or an error naming the field that
// makes it unusable.
// Parameter and program counts a loop over them can take; both --list and
// a render refuse others.
bool sensibleCounts(const RenderOptions& options, const AEffect& r, std::string& error) {
    // Negative counts or counts above kMostParams are refused, so loops that run to numParams or
    // numPrograms stay bounded. The --list path calls this check on its own.
    if (r.numParams < 0 || r.numParams > kMostParams || r.numPrograms < 0 ||
        r.numPrograms > kMostParams) {
        error = options.plugin + ": numParams " + std::to_string(r.numParams) +
                " and numPrograms " + std::to_string(r.numPrograms) + ": more than " +
                std::to_string(kMostParams) + " is absurd";
        return false;
    }
    return true;
}

bool usableRecord(const RenderOptions& options, const AEffect& r, std::string& error) {
    const auto refuse = [&](const std::string& what) {
        error = options.plugin + ": " + what;
        return false;
    };
    // The checks run in this order, and the first failure sets `error`. Channel limits come first
    // because makePlan and the buffers are sized from these counts.
    if (r.numInputs < 0 || r.numInputs > kMostChannels || r.numOutputs < 0 ||
        r.numOutputs > kMostChannels) {
        return refuse("numInputs " + std::to_string(r.numInputs) + " and numOutputs " +
                      std::to_string(r.numOutputs) + ": 0 to " + std::to_string(kMostChannels) +
                      " of each can be rendered");
    }
    // A plug-in with no outputs leaves nothing for renderBlock to copy into the file.
    if (r.numOutputs == 0) {
        return refuse("numOutputs is 0: the plug-in makes no audio to write");
    }
    if (!sensibleCounts(options, r, error)) {
        return false;
    }
    if (r.process == nullptr && r.processReplacing == nullptr) {
        return refuse("the record's process and processReplacing entries are both null");
    }
    // setParameter is required only when --param settings are present.
    if (!options.parameters.empty() && r.setParameter == nullptr) {
        return refuse("the record's setParameter entry is null, so --param cannot be used");
    }
    return true;
}

// The index of a parameter given by index or by its full name; -1 with
// `error` set, also when several parameters share the name.
std::int32_t parameterIndex(Plugin& plugin, const ParameterSetting& setting,
                            const std::string& pluginPath, std::string& error) {
    const std::int32_t count = plugin.numParams();
    // A name made only of digits is taken as an index.
    if (setting.name.find_first_not_of("0123456789") == std::string::npos) {
        const long index = std::strtol(setting.name.c_str(), nullptr, 10);
        // Ten or more digits are refused before the cast, which keeps the value within the range
        // of int32. The value cannot be negative because a '-' is not a digit.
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
        // Names must match exactly. The full list is gathered as the loop runs so that a miss can
        // print every name.
        const std::string name = plugin.parameterName(i);
        if (name == setting.name) {
            matches.push_back(i);
        }
        names += (names.empty() ? "" : ", ") + name;
    }
    // Exactly one match is accepted. Several matches are refused along with their indices, because
    // any choice among them would be a guess.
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

bool makePlan(const RenderOptions& options, const Input& input, const AEffect& r, Plan& plan,
              std::string& error) {
    plan.inputs = r.numInputs;
    plan.outputs = r.numOutputs;
    // For example, a stereo file into a plug-in with 1 input and 1 output runs 2 instances, and
    // the left channel feeds instance 0.
    plan.perChannel = input.channels > 1 && r.numInputs == 1 && r.numOutputs == 1;
    plan.instances = plan.perChannel ? input.channels : 1;
    // In per-channel mode each instance gives one channel, so the file's channel count is
    // available. Otherwise it is the record's outputs.
    const int available = plan.perChannel ? input.channels : r.numOutputs;
    // A file with more channels than the plug-in has inputs is refused. Mono files, per-channel
    // plans and plug-ins with no inputs pass, because mono is fed to every input and a plug-in
    // with no inputs takes none.
    if (!plan.perChannel && input.channels > 1 && input.channels > r.numInputs && r.numInputs > 0) {
        error = options.input + " has " + std::to_string(input.channels) + " channels but " +
                options.plugin + " takes " + std::to_string(r.numInputs) + " inputs";
        return false;
    }
    if (options.channels && *options.channels > available) {
        error = "--channels " + std::to_string(*options.channels) + ": " + options.plugin +
                " gives " + std::to_string(available) + " output channels here";
        return false;
    }
    plan.outChannels = options.channels ? *options.channels : available;
    // Replacing needs both the flag and a non-null entry. --accumulating forces process even when
    // both are present.
    const bool canReplace = (r.flags & effFlagsCanReplacing) != 0 && r.processReplacing != nullptr;
    plan.replacing = canReplace && !options.accumulating;
    // Once the choice falls back to process, that entry must exist. The hint to drop
    // --accumulating is added only when replacing would have worked.
    if (!plan.replacing && r.process == nullptr) {
        error = options.plugin + ": the record's process entry is null" +
                (canReplace ? "; leave out --accumulating" : "");
        return false;
    }
    return true;
}

bool configurePlugin(const RenderOptions& options, const Input& input, Rig& rig, Watch& watch,
                     std::string& error) {
    // Each phase is set before the step it names, so `watch` already holds that step while the
    // step runs.
    watch.phase = Watch::loading;
    rig.library = PluginLibrary::load(options.plugin, error);
    if (rig.library == nullptr) {
        return false;
    }
    // One instance, then as many more as the plan asks for.
    auto addInstance = [&] {
        watch.phase = Watch::creating;
        // The first instance is created before the plan because the plan is computed from its
        // record. The others come from the same library and Host.
        AEffect* effect = rig.library->create(rig.host, error);
        if (effect != nullptr) {
            rig.instances.push_back(std::make_unique<Plugin>(effect, rig.host));
        }
        watch.phase = Watch::configuring;
        return effect != nullptr;
    };
    if (!addInstance()) {
        return false;
    }
    const AEffect& first = *rig.instances[0]->record();
    if (!usableRecord(options, first, error) || !makePlan(options, input, first, rig.plan, error)) {
        return false;
    }
    // Only per-channel plans add instances here; otherwise the plan asks for exactly one.
    while (static_cast<int>(rig.instances.size()) < rig.plan.instances) {
        if (!addInstance()) {
            return false;
        }
    }
    // Every instance gets the same setup, in the same order: revision, open, rate, block size,
    // then program before parameters. A program change would otherwise come after the --param
    // values.
    for (auto& plugin : rig.instances) {
        plugin->revision();
        plugin->open();
        plugin->setSampleRate(static_cast<float>(input.file.info.samplerate));
        plugin->setBlockSize(options.blockSize);
        if (options.program) {
            // The program index is checked against each instance's own count before setProgram is
            // called.
            if (*options.program >= plugin->numPrograms()) {
                error = options.plugin + " has " + std::to_string(plugin->numPrograms()) +
                        " programs; there is no program " + std::to_string(*options.program);
                return false;
            }
            plugin->setProgram(*options.program);
        }
        for (const ParameterSetting& setting : options.parameters) {
            const std::int32_t index = parameterIndex(*plugin, setting, options.plugin, error);
            if (index < 0) {
                return false;
            }
            plugin->setParameter(index, setting.value);
        }
    }
    return true;
}

// ---- stage 3: streaming -----------------------------------------------------------

// The output file, open for writing: its format, and its refusal of sizes
// its header cannot count.
bool openOutput(const RenderOptions& options, const Input& input, const Plan& plan,
                const std::string& target, OutputFile& file, SoundFile& out, Watch& watch,
                std::string& error) {
    // checkPaths has already refused a 0 here, so `major` names a writable type.
    const int major = majorFormatFor(options.output);
    out.info.samplerate = input.file.info.samplerate;
    out.info.channels = plan.outChannels;
    out.info.format = outputFormat(major, options, input.file.info);
    if (out.info.format == 0) {
        error = options.output + ": that file type cannot hold " +
                (options.format ? "--format " + *options.format : std::string("this audio"));
        return false;
    }
    // A length the header does not give is taken as unbounded.
    const double frames =
        input.declared != SF_COUNT_MAX ? static_cast<double>(input.declared) : 1e18;
    // The size check runs before the file is opened, so a refusal leaves no file behind.
    const int container = containerFor(out.info.format, frames, plan.outChannels);
    if (container == 0) {
        error = options.output + ": this file type cannot hold more than 4 GiB of audio; " +
                "use .wav (RF64 when that large), .w64, .caf or .flac";
        return false;
    }
    const int fd = file.open(target, error);
    if (fd < 0) {
        return false;
    }
    std::snprintf(watch.pending, sizeof watch.pending, "%s", file.pendingName().c_str());
    out.info.format = container;
    // SF_FALSE tells libsndfile not to close the descriptor, which remains owned by OutputFile.
    out.handle = sf_open_fd(fd, SFM_WRITE, &out.info, SF_FALSE);
    if (out.handle == nullptr) {
        error = "cannot write " + options.output + " (libsndfile: " + sf_strerror(nullptr) + ")";
        return false;
    }
    // RF64 is chosen for a WAV of unknown length too; such a file that stays
    // small becomes plain WAV again.
    sf_command(out.handle, SFC_RF64_AUTO_DOWNGRADE, nullptr, SF_TRUE);
    // A file too large for the process's limit fails its write instead of
    // ending the program.
    std::signal(SIGXFSZ, SIG_IGN);
    // SIG_IGN stays in effect for the rest of the process.
    return true;
}

// Channel buffers of one block for one instance.
struct Buffers {
    // Each channel holds one block, so a block of n frames fits as long as n is no larger than the
    // block size.
    std::vector<std::vector<float>> inputs, outputs;
    std::vector<float*> inputPointers, outputPointers;
    Buffers(int inputCount, int outputCount, std::size_t block)
        : inputs(static_cast<std::size_t>(std::max(inputCount, 2)), std::vector<float>(block)),
          outputs(static_cast<std::size_t>(std::max(outputCount, 2)), std::vector<float>(block)) {
        for (auto& channel : inputs) {
            inputPointers.push_back(channel.data());
        }
        for (auto& channel : outputs) {
            outputPointers.push_back(channel.data());
        }
    }
};

// One block of `n` frames: the file's interleaved channels into each
// instance's inputs as the plan maps them, the instances run, and their
// outputs interleaved into the file's frames.
void renderBlock(Rig& rig, std::vector<Buffers>& buffers, const float* from,
                 std::size_t fileChannels, float* to, std::size_t n) {
    const Plan& plan = rig.plan;
    for (int k = 0; k < plan.instances; ++k) {
        Buffers& b = buffers[static_cast<std::size_t>(k)];
        for (std::size_t c = 0; c < b.inputs.size(); ++c) {
            // Per-channel mode feeds instance k from file channel k. A mono file feeds channel 0
            // to every input. Otherwise input c takes file channel c.
            const std::size_t source = plan.perChannel     ? static_cast<std::size_t>(k)
                                       : fileChannels == 1 ? 0
                                                           : c;
            // Inputs beyond the file's channels, or beyond those the record declares, such as the
            // padding up to two, are given zeros.
            const bool fed = source < fileChannels && static_cast<int>(c) < plan.inputs;
            for (std::size_t i = 0; i < n; ++i) {
                b.inputs[c][i] = fed ? from[i * fileChannels + source] : 0.0f;
            }
        }
        Plugin& plugin = *rig.instances[static_cast<std::size_t>(k)];
        if (plan.replacing) {
            plugin.processReplacing(b.inputPointers.data(), b.outputPointers.data(),
                                    static_cast<std::int32_t>(n));
        } else {
            // process adds to its outputs, so they are zeroed first. Otherwise the previous
            // block's output would be summed in.
            for (auto& channel : b.outputs) {
                std::fill(channel.begin(), channel.end(), 0.0f);
            }
            plugin.process(b.inputPointers.data(), b.outputPointers.data(),
                           static_cast<std::int32_t>(n));
        }
    }
    const auto outChannels = static_cast<std::size_t>(plan.outChannels);
    for (std::size_t c = 0; c < outChannels; ++c) {
        // In per-channel mode, file channel c is output 0 of instance c; otherwise it is output c
        // of the single instance.
        const std::vector<float>& y =
            plan.perChannel ? buffers[c].outputs[0] : buffers[0].outputs[c];
        for (std::size_t i = 0; i < n; ++i) {
            to[i * outChannels + c] = y[i];
        }
    }
}

bool stream(const RenderOptions& options, Input& input, Rig& rig, SoundFile& out, Watch& watch,
            sf_count_t& done, std::string& error) {
    const Plan& plan = rig.plan;
    const std::size_t block = static_cast<std::size_t>(options.blockSize);
    const auto fileChannels = static_cast<std::size_t>(input.channels);
    const auto outChannels = static_cast<std::size_t>(plan.outChannels);
    SampleReader reader(input.file.info.format, input.channels);
    SampleWriter writer(out.info.format, plan.outChannels);
    // Files move in chunks of many blocks, so that a small block size costs
    // no more system calls than a large one; memory stays the same however
    // long the file is.
    const std::size_t chunk = block * std::max<std::size_t>(1, 16384 / block);
    std::vector<float> fileIn(chunk * fileChannels);
    std::vector<float> fileOut(chunk * outChannels);
    // Integer scratch space shared by the reader and writer, sized for whichever of the two uses
    // more.
    std::vector<std::int32_t> integers(std::max(fileIn.size(), fileOut.size()));
    std::vector<Buffers> buffers;
    for (int i = 0; i < plan.instances; ++i) {
        buffers.emplace_back(plan.inputs, plan.outputs, block);
    }

    // The bar appears only on a terminal, without --quiet, for a known length of more than five
    // seconds.
    Progress progress(!options.quiet && isatty(STDERR_FILENO) && input.declared != SF_COUNT_MAX &&
                          input.declared > 5 * static_cast<sf_count_t>(input.file.info.samplerate),
                      input.declared);
    watch.blockFrames = options.blockSize;
    // Every instance is resumed before the first block and suspended after the last.
    for (auto& plugin : rig.instances) {
        plugin->resume();
    }
    watch.phase = Watch::processing;
    long long blockIndex = 0;
    for (;;) {
        const sf_count_t got = reader.read(input.file.handle, fileIn.data(), integers.data(),
                                           static_cast<sf_count_t>(chunk));
        // A zero or negative count ends the loop both at end of file and on a read error. sf_error
        // below tells the two apart.
        if (got <= 0) {
            break;
        }
        for (std::size_t first = 0; first < static_cast<std::size_t>(got); first += block) {
            watch.block = blockIndex++;
            renderBlock(rig, buffers, fileIn.data() + first * fileChannels, fileChannels,
                        fileOut.data() + first * outChannels,
                        std::min(block, static_cast<std::size_t>(got) - first));
        }
        // A short write is an error; output is never left partly written without being reported.
        if (writer.write(out.handle, fileOut.data(), integers.data(), got) != got) {
            error = "cannot write " + options.output + ": " + sf_strerror(out.handle);
            return false;
        }
        done += got;
        progress.update(done);
    }
    watch.phase = Watch::writing;
    for (auto& plugin : rig.instances) {
        plugin->suspend();
    }
    if (sf_error(input.file.handle) != SF_ERR_NO_ERROR) {
        error = "cannot read " + options.input + " (libsndfile: " + sf_strerror(input.file.handle) +
                ")";
        return false;
    }
    return true;
}

// ---- stage 4: commit ------------------------------------------------------------

bool commit(const RenderOptions& options, SoundFile& out, OutputFile& file, std::string& error) {
    // The file is synced and closed before it is committed, so its header is final before the file
    // takes OUTPUT's name.
    sf_write_sync(out.handle);
    const int closed = out.close();
    if (closed != 0) {
        error = "cannot write " + options.output + ": " + sf_error_number(closed);
        return false;
    }
    return file.commit(error);
}

// What may be refused before anything is loaded.
bool checkPaths(const RenderOptions& options, std::string& target, std::string& error) {
    // The symlink is resolved first, so the comparisons below check the file that will really be
    // replaced.
    if (!OutputFile::resolve(options.output, target, error)) {
        return false;
    }
    if (sameFile(options.input, target)) {
        error = options.output + " is the input file; refusing to write over it";
        return false;
    }
    if (sameFile(options.plugin, target)) {
        error = options.output + " is the plug-in file; refusing to write over it";
        return false;
    }
    // The extension is checked here so that a bad extension is refused before the plug-in is
    // loaded.
    if (majorFormatFor(options.output) == 0) {
        error = options.output + ": the extension names no file type that can be written " +
                "(use .wav, .aiff, .flac or .ogg, for instance)";
        return false;
    }
    return true;
}

// The stages, in the watched child.
bool renderStages(const RenderOptions& options, const std::string& target, Watch& watch,
                  std::string& error) {
    Input input;
    if (!openInput(options, input, error)) {
        return false;
    }
    Rig rig;
    if (!configurePlugin(options, input, rig, watch, error)) {
        return false;
    }
    OutputFile file;
    SoundFile out;
    sf_count_t done = 0;
    // Short-circuit evaluation keeps the order: no streaming without an open output, and no commit
    // after a failed stream.
    if (!openOutput(options, input, rig.plan, target, file, out, watch, error) ||
        !stream(options, input, rig, out, watch, done, error) ||
        !commit(options, out, file, error)) {
        return false;
    }
    // A file cut short is still rendered and committed; only a warning is printed.
    if (input.declared != SF_COUNT_MAX && done < input.declared) {
        std::fprintf(stderr,
                     "ostrel-render: warning: %s's header gives %lld frames, but only %lld "
                     "could be read (the file is cut short); rendered %lld\n",
                     options.input.c_str(), static_cast<long long>(input.declared),
                     static_cast<long long>(done), static_cast<long long>(done));
    }
    if (!options.quiet) {
        std::fprintf(
            stderr,
            "ostrel-render: wrote %s: %lld frames, %d channels at %d Hz through %s (%s%s)\n",
            options.output.c_str(), static_cast<long long>(done), rig.plan.outChannels,
            input.file.info.samplerate, options.plugin.c_str(),
            rig.plan.replacing ? "processReplacing" : "process",
            rig.plan.perChannel ? ", one instance per channel" : "");
    }
    return true;
}

// ---- --list ---------------------------------------------------------------------

// A text longer than the interface allows, marked so.
std::string marked(const std::string& text, std::size_t allowed) {
    // `allowed` counts the terminating NUL. With allowed 8, an 8-character text is marked as
    // longer than the 7 allowed.
    return text.size() + 1 > allowed
               ? text + "  [longer than the " + std::to_string(allowed - 1) + " characters allowed]"
               : text;
}

bool list(const RenderOptions& options, std::string& error) {
    auto library = PluginLibrary::load(options.plugin, error);
    if (library == nullptr) {
        return false;
    }
    Host host;
    AEffect* effect = library->create(host, error);
    if (effect == nullptr) {
        return false;
    }
    Plugin plugin(effect, host);
    const AEffect& r = *effect;
    // Listing checks only the counts its loops use. A record the renderer could not drive can
    // still be listed.
    if (!sensibleCounts(options, r, error)) {
        return false;
    }
    plugin.revision();
    plugin.open();
    std::printf("plug-in     %s (entry %s)\n", options.plugin.c_str(), library->entryName());
    std::printf("identifier  %s (%s), version %d\n", fourCharText(r.uniqueID).c_str(),
                hexText(static_cast<std::uint32_t>(r.uniqueID)).c_str(), r.version);
    std::printf("channels    %d in, %d out\n", r.numInputs, r.numOutputs);
    std::printf("flags       %s\n", flagNames(r.flags).c_str());
    std::printf("programs    %d\n", r.numPrograms);
    // The current program is saved because listing names calls setProgram for each program. It is
    // restored only if there was at least one.
    const std::int32_t current = plugin.program();
    for (std::int32_t p = 0; p < r.numPrograms; ++p) {
        plugin.setProgram(p);
        std::printf("  %d  %s\n", p, marked(plugin.programName(), kProgramNameSize).c_str());
    }
    if (r.numPrograms > 0) {
        plugin.setProgram(current);
    }
    std::printf("parameters  %d\n", r.numParams);
    for (std::int32_t i = 0; i < r.numParams; ++i) {
        // Each parameter's line shows its name, its value as a float, the plug-in's display text
        // and its label.
        std::printf("  %d  %s %f = \"%s\" %s\n", i,
                    marked(plugin.parameterName(i), kParameterTextSize).c_str(),
                    static_cast<double>(plugin.parameter(i)), plugin.parameterDisplay(i).c_str(),
                    plugin.parameterLabel(i).c_str());
    }
    return true;
}

}  // namespace

int containerFor(int format, double frames, int channels) {
    // The encoding bits are kept, and only the type is changed or refused.
    const int major = format & SF_FORMAT_TYPEMASK;
    const double bytes = frames * channels * bytesPerSample(format);
    // 2^32 − 1 bytes minus 64 KiB left for header chunks.
    constexpr double kMost32 = 4294967295.0 - 65536.0;  // room for the header
    // For example, 1e9 stereo frames of 24-bit audio are 6e9 bytes. A WAV of that size becomes
    // RF64, and an AIFF of that size is refused with 0.
    if (major == SF_FORMAT_WAV && bytes > kMost32) {
        return (format & ~SF_FORMAT_TYPEMASK) | SF_FORMAT_RF64;
    }
    const bool sizedIn32Bits = major == SF_FORMAT_AIFF || major == SF_FORMAT_AU ||
                               major == SF_FORMAT_WAVEX || major == SF_FORMAT_SVX ||
                               major == SF_FORMAT_IRCAM || major == SF_FORMAT_VOC;
    // Types not listed, and WAV within the limit, keep their format unchanged.
    return sizedIn32Bits && bytes > kMost32 ? 0 : format;
}

bool render(const RenderOptions& options, std::string& error) {
    // --list needs no output, so the path checks are skipped.
    if (options.list) {
        return list(options, error);
    }
    std::string target;
    if (!checkPaths(options, target, error)) {
        return false;
    }
    // Without isolation the stages run in this process, with a local Watch that nothing else
    // reads.
    if (!options.isolate) {
        Watch unwatched;
        return renderStages(options, target, unwatched, error);
    }
    return runWatched(
        [&](Watch& watch, std::string& failure) {
            return renderStages(options, target, watch, failure);
        },
        options.timeout, error);
}

}  // namespace ostrel
