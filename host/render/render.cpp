#include "render.h"

#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "host.h"
#include "plugin.h"
#include "plugin_library.h"
#include "sample_format.h"

namespace ostrel {

namespace {

// ---- the temporary output -------------------------------------------------

// Where the output is written until it is complete. A signal that ends the
// program removes it, so that no partial file is ever left behind.
char pendingPath[4096];

extern "C" void removePendingAndStop(int signal) {
    if (pendingPath[0] != '\0') {
        unlink(pendingPath);
    }
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

class PendingFile {
public:
    // Creates an empty file beside `target`, readable as the user's umask
    // allows, and answers its descriptor, or -1.
    int create(const std::string& target) {
        const auto slash = target.rfind('/');
        const std::string dir = slash == std::string::npos ? "." : target.substr(0, slash);
        const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
        std::string name = dir + "/." + base + ".partial-XXXXXX";
        if (name.size() >= sizeof pendingPath) {
            errno = ENAMETOOLONG;
            return -1;
        }
        const int fd = mkstemp(name.data());
        if (fd < 0) {
            return -1;
        }
        path = name;
        const mode_t mask = umask(0);
        umask(mask);
        fchmod(fd, 0666 & ~mask);
        std::memcpy(pendingPath, path.c_str(), path.size() + 1);
        for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
            std::signal(signal, removePendingAndStop);
        }
        return fd;
    }
    // Moves the complete file to `target`.
    bool commit(const std::string& target) {
        if (std::rename(path.c_str(), target.c_str()) != 0) {
            return false;
        }
        forget();
        return true;
    }
    ~PendingFile() {
        if (!path.empty()) {
            unlink(path.c_str());
            forget();
        }
    }

private:
    void forget() {
        pendingPath[0] = '\0';
        path.clear();
    }
    std::string path;
};

// ---- files -----------------------------------------------------------------

struct SoundFile {
    SNDFILE* handle = nullptr;
    SF_INFO info{};
    ~SoundFile() {
        if (handle != nullptr) {
            sf_close(handle);
        }
    }
};

bool sameFile(const std::string& a, const std::string& b) {
    struct stat sa, sb;
    return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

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

std::string fourCharText(std::int32_t code) {
    std::string text;
    for (int shift = 24; shift >= 0; shift -= 8) {
        const auto c = static_cast<char>((static_cast<std::uint32_t>(code) >> shift) & 0xFF);
        text += (c >= 32 && c < 127) ? c : '?';
    }
    return text;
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
        char rest[32];
        std::snprintf(rest, sizeof rest, "0x%X", static_cast<unsigned>(flags));
        text += (text.empty() ? "" : " ") + std::string(rest);
    }
    return text.empty() ? "none" : text;
}

void list(Plugin& plugin, const std::string& path) {
    const AEffect& r = *plugin.record();
    std::printf("plug-in     %s\n", path.c_str());
    std::printf("identifier  %s (0x%08X), version %d\n", fourCharText(r.uniqueID).c_str(),
                static_cast<unsigned>(r.uniqueID), r.version);
    std::printf("channels    %d in, %d out\n", r.numInputs, r.numOutputs);
    std::printf("flags       %s\n", flagNames(r.flags).c_str());
    std::printf("programs    %d\n", r.numPrograms);
    const std::int32_t current = plugin.program();
    for (std::int32_t p = 0; p < r.numPrograms; ++p) {
        plugin.setProgram(p);
        std::printf("  %d  %s\n", p, plugin.programName().c_str());
    }
    if (r.numPrograms > 0) {
        plugin.setProgram(current);
    }
    std::printf("parameters  %d\n", r.numParams);
    for (std::int32_t i = 0; i < r.numParams; ++i) {
        std::printf("  %d  %s %f = \"%s\" %s\n", i, plugin.parameterName(i).c_str(),
                    static_cast<double>(plugin.parameter(i)), plugin.parameterDisplay(i).c_str(),
                    plugin.parameterLabel(i).c_str());
    }
}

// The index of a parameter given by name or by index; -1 with `error` set.
std::int32_t parameterIndex(Plugin& plugin, const ParameterSetting& setting,
                            const std::string& pluginPath, std::string& error) {
    const bool digits = setting.name.find_first_not_of("0123456789") == std::string::npos;
    if (digits) {
        const long index = std::strtol(setting.name.c_str(), nullptr, 10);
        if (setting.name.size() < 10 && index < plugin.numParams()) {
            return static_cast<std::int32_t>(index);
        }
        error = pluginPath + " has " + std::to_string(plugin.numParams()) +
                " parameters; there is no parameter " + setting.name;
        return -1;
    }
    std::string names;
    for (std::int32_t i = 0; i < plugin.numParams(); ++i) {
        const std::string name = plugin.parameterName(i);
        if (name == setting.name) {
            return i;
        }
        names += (names.empty() ? "" : ", ") + name;
    }
    error = pluginPath + " has no parameter named '" + setting.name + "'; its parameters are: " +
            (names.empty() ? "none" : names);
    return -1;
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
        std::fprintf(stderr, "\r[%.*s%*s] %3d%%", filled, "########################################",
                     width - filled, "", percent);
        if (percent == 100) {
            std::fputc('\n', stderr);
        }
    }

private:
    bool show;
    sf_count_t total;
    int shown = -1;
};

}  // namespace

bool render(const RenderOptions& options, std::string& error) {
    SoundFile in;
    if (!options.list) {
        in.handle = sf_open(options.input.c_str(), SFM_READ, &in.info);
        if (in.handle == nullptr) {
            error = "cannot read " + options.input + ": " + sf_strerror(nullptr);
            return false;
        }
        if (in.info.channels > 2) {
            error = options.input + " has " + std::to_string(in.info.channels) +
                    " channels; only mono and stereo input can be rendered";
            return false;
        }
        if (sameFile(options.input, options.output)) {
            error = options.output + " is the input file; refusing to write over it";
            return false;
        }
    }
    const int major = options.list ? 0 : majorFormatFor(options.output);
    if (!options.list && major == 0) {
        error = options.output + ": the extension names no file type that can be written " +
                "(use .wav, .aiff, .flac or .ogg, for instance)";
        return false;
    }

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
    plugin.open();

    if (options.list) {
        list(plugin, options.plugin);
        return true;
    }

    const int numInputs = effect->numInputs;
    const int numOutputs = effect->numOutputs;
    if (numInputs < 1 || numOutputs < 1 || numInputs > 64 || numOutputs > 64) {
        error = options.plugin + " declares " + std::to_string(numInputs) + " inputs and " +
                std::to_string(numOutputs) + " outputs; 1 to 64 of each can be rendered";
        return false;
    }
    if (in.info.channels > numInputs) {
        error = options.input + " has " + std::to_string(in.info.channels) + " channels but " +
                options.plugin + " takes " + std::to_string(numInputs) + " input";
        return false;
    }

    SF_INFO outInfo{};
    outInfo.samplerate = in.info.samplerate;
    outInfo.channels = numOutputs;
    outInfo.format = outputFormat(major, options, in.info);
    if (outInfo.format == 0) {
        error = options.output + ": that file type cannot hold " +
                (options.format ? "--format " + *options.format : std::string("this audio"));
        return false;
    }

    plugin.setSampleRate(static_cast<float>(in.info.samplerate));
    plugin.setBlockSize(options.blockSize);
    if (options.program) {
        if (*options.program >= plugin.numPrograms()) {
            error = options.plugin + " has " + std::to_string(plugin.numPrograms()) +
                    " programs; there is no program " + std::to_string(*options.program);
            return false;
        }
        plugin.setProgram(*options.program);
    }
    for (const ParameterSetting& setting : options.parameters) {
        const std::int32_t index = parameterIndex(plugin, setting, options.plugin, error);
        if (index < 0) {
            return false;
        }
        plugin.setParameter(index, setting.value);
    }

    PendingFile pending;
    const int fd = pending.create(options.output);
    if (fd < 0) {
        error = "cannot write beside " + options.output + ": " + std::strerror(errno);
        return false;
    }
    SoundFile out;
    out.info = outInfo;
    out.handle = sf_open_fd(fd, SFM_WRITE, &out.info, SF_TRUE);
    if (out.handle == nullptr) {
        close(fd);
        error = "cannot write " + options.output + ": " + sf_strerror(nullptr);
        return false;
    }
    // A file too large for the process's limit fails its write instead of
    // ending the program with the partial file in place.
    std::signal(SIGXFSZ, SIG_IGN);

    const bool replacing = plugin.canReplace() && !options.accumulating;
    const std::size_t block = static_cast<std::size_t>(options.blockSize);
    const int fileChannels = in.info.channels;
    SampleReader reader(in.info.format, fileChannels);
    SampleWriter writer(outInfo.format, numOutputs);
    // Files move in chunks of many blocks, so that a small block size costs
    // no more system calls than a large one; memory stays the same however
    // long the file is.
    const std::size_t chunk = block * std::max<std::size_t>(1, 16384 / block);
    const auto outChannels = static_cast<std::size_t>(numOutputs);
    std::vector<float> fileIn(chunk * static_cast<std::size_t>(fileChannels));
    std::vector<float> fileOut(chunk * outChannels);
    std::vector<std::int32_t> integers(std::max(fileIn.size(), fileOut.size()));
    std::vector<std::vector<float>> inputs(static_cast<std::size_t>(std::max(numInputs, 2)),
                                           std::vector<float>(block));
    std::vector<std::vector<float>> outputs(std::max<std::size_t>(outChannels, 2),
                                            std::vector<float>(block));
    std::vector<float*> inputPointers, outputPointers;
    for (auto& channel : inputs) {
        inputPointers.push_back(channel.data());
    }
    for (auto& channel : outputs) {
        outputPointers.push_back(channel.data());
    }

    Progress progress(!options.quiet && isatty(STDERR_FILENO) &&
                          in.info.frames != SF_COUNT_MAX &&
                          in.info.frames > 5 * static_cast<sf_count_t>(in.info.samplerate),
                      in.info.frames);
    plugin.resume();
    sf_count_t done = 0;
    for (;;) {
        const sf_count_t got = reader.read(in.handle, fileIn.data(), integers.data(),
                                           static_cast<sf_count_t>(chunk));
        if (got <= 0) {
            break;
        }
        for (std::size_t first = 0; first < static_cast<std::size_t>(got); first += block) {
            const std::size_t n = std::min(block, static_cast<std::size_t>(got) - first);
            const float* from = fileIn.data() + first * static_cast<std::size_t>(fileChannels);
            // Mono feeds every input; stereo feeds the first two, the rest hear silence.
            for (std::size_t c = 0; c < inputs.size(); ++c) {
                for (std::size_t i = 0; i < n; ++i) {
                    inputs[c][i] = fileChannels == 1 ? from[i]
                                   : c < 2          ? from[i * 2 + c]
                                                    : 0.0f;
                }
            }
            if (replacing) {
                plugin.processReplacing(inputPointers.data(), outputPointers.data(),
                                        static_cast<std::int32_t>(n));
            } else {
                for (auto& channel : outputs) {
                    std::fill(channel.begin(), channel.end(), 0.0f);
                }
                plugin.process(inputPointers.data(), outputPointers.data(),
                               static_cast<std::int32_t>(n));
            }
            float* to = fileOut.data() + first * outChannels;
            for (std::size_t i = 0; i < n; ++i) {
                for (std::size_t c = 0; c < outChannels; ++c) {
                    to[i * outChannels + c] = outputs[c][i];
                }
            }
        }
        if (writer.write(out.handle, fileOut.data(), integers.data(), got) != got) {
            error = "cannot write " + options.output + ": " + sf_strerror(out.handle);
            return false;
        }
        done += got;
        progress.update(done);
    }
    plugin.suspend();
    if (sf_error(in.handle) != SF_ERR_NO_ERROR) {
        error = "cannot read " + options.input + ": " + sf_strerror(in.handle);
        return false;
    }
    sf_write_sync(out.handle);
    const int closed = sf_close(out.handle);
    out.handle = nullptr;
    if (closed != 0) {
        error = "cannot write " + options.output + ": " + sf_error_number(closed);
        return false;
    }
    if (!pending.commit(options.output)) {
        error = "cannot write " + options.output + ": " + std::strerror(errno);
        return false;
    }
    if (!options.quiet) {
        std::fprintf(stderr, "ostrel-render: wrote %s: %lld frames at %d Hz through %s (%s)\n",
                     options.output.c_str(), static_cast<long long>(done), in.info.samplerate,
                     options.plugin.c_str(), replacing ? "processReplacing" : "process");
    }
    return true;
}

}  // namespace ostrel
