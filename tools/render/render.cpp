// One render, as a sequence of stages: settle the paths, open the input,
// set the plug-in up in its bridge, stream the audio through it (the input
// read on this thread, the output written on another, the plug-in working
// in its own process meanwhile), let the plug-in finish its life, and only
// then commit the output.
#include "ostrel/render/render.h"

#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <thread>

#include "ostrel/audio/audio_file.h"
#include "ostrel/audio/audio_source.h"
#include "ostrel/audio/file_types.h"
#include "ostrel/host/events.h"
#include "ostrel/host/sandbox.h"
#include "ostrel/tool/replaced_file.h"
#include "ostrel/tool/sandbox_note.h"
#include "ostrel/tool/text.h"
#include "render_stages.h"
#include "status_line.h"

namespace ostrel {

namespace {

const char* const kTool = "ostrel-render";

// ---- stage 1: the paths ---------------------------------------------------------------

// The type OUTPUT is written as, and what may be refused before anything is
// loaded.
const FileType* settlePaths(const RenderOptions& options, const std::string& input,
                            const std::string& output, ReplacedFile& file, RenderReport& report,
                            std::string& error) {
    const FileType* type = options.type ? fileTypeNamed(*options.type) : fileTypeOf(output);
    if (namesNothing(input)) {
        misuse(report, error, input + ": no such file");
    } else if (sameFile(input, output)) {
        misuse(report, error, output + " is the input file; refusing to write over it");
    } else if (sameFile(options.plugin, output)) {
        misuse(report, error, output + " is the plug-in file; refusing to write over it");
    } else if (type == nullptr) {
        misuse(report, error,
               output == "-" ? "standard output needs --type (" + pipeTypeNames() + ")"
                             : output + ": the extension names no file type that can be written " +
                                   "(use .wav, .flac, .ogg or .mp3, for instance, or --type)");
    } else if (!file.prepare(output, true, error)) {
        return nullptr;
    } else if (file.kind() == ReplacedFile::Kind::stream && !type->pipes) {
        misuse(report, error,
               output + " is a pipe or a device, and " + type->description +
                   " cannot be written into one as it goes (its header is written again at the "
                   "end); use --type " +
                   pipeTypeNames());
    } else {
        return type;
    }
    return nullptr;
}

// ---- stage 2: the notes, then the plug-in (plugin_setup.cpp) ------------------------------

// --midi's file, read at the rate the plug-in runs at. One that is not
// there is a mistake in the command line.
bool readNotes(const RenderOptions& options, int rate, MidiFeed& notes, RenderReport& report,
               std::string& error) {
    if (namesNothing(options.midi)) {
        return misuse(report, error, "--midi " + options.midi + ": no such file");
    }
    return notes.read(options.midi, rate, error);
}

// ---- stage 3: the output ---------------------------------------------------------------

// The frames a render gives before its tail: the input's, or the notes'
// where they outlast it; SF_COUNT_MAX where the input does not say.
sf_count_t framesBeforeTail(const AudioSource& input, const MidiFeed& notes) {
    return input.declaredFrames() == SF_COUNT_MAX
               ? SF_COUNT_MAX
               : std::max(input.declaredFrames(), notes.frames());
}

// The output file, open for writing: its format, and its refusal of sizes
// its header cannot count.
bool openOutput(const RenderOptions& options, const std::string& output, const FileType& type,
                const AudioSource& input, const MidiFeed& notes, const Plan& plan,
                ReplacedFile& file, AudioWriter& writer, RenderReport& report, std::string& error) {
    if (options.quality && type.codec == 0) {
        return misuse(report, error,
                      "--quality: " + type.description +
                          " is not a lossy type, so it has no quality; leave out --quality");
    }
    SF_INFO info{};
    info.samplerate = input.info().samplerate;
    info.channels = plan.outChannels;
    info.format = outputFormat(type, options.format, input.info(), plan.outChannels, error);
    if (info.format == 0) {
        // The type asked for cannot hold the encoding, the rate or the
        // channels asked for: the command line names another.
        return misuse(report, error, output + ": " + error);
    }
    // A length the header does not give is taken as unbounded, but for WAV,
    // which becomes RF64 at its end if it must. (A stream's header says
    // what it can up front, and stays as it is: the output's length, where
    // the tail's is known, else nothing.)
    const sf_count_t declared = framesBeforeTail(input, notes);
    const std::optional<sf_count_t> tail =
        Tail::fixedLength(options.tail, plan.tailSize, info.samplerate);
    const sf_count_t most = tail.value_or(sf_count_t{info.samplerate} * Tail::kMostSeconds);
    const double frames = declared != SF_COUNT_MAX ? static_cast<double>(declared + most)
                          : AudioWriter::growsIntoRf64(info.format) ? 0.0
                                                                    : 1e18;
    const bool stream = file.kind() == ReplacedFile::Kind::stream;
    info.format = stream ? info.format : containerFor(info.format, frames, plan.outChannels);
    if (info.format == 0) {
        error = output + ": " + type.description + " cannot hold more than 4 GiB of audio" +
                (declared == SF_COUNT_MAX ? ", and the input does not say how long it is" : "") +
                "; use .wav (RF64 when that large), .w64, .caf or .flac";
        return false;
    }
    WriteOptions how;
    how.quality = options.quality.value_or(-1.0);
    how.stream = stream;
    how.frames = declared == SF_COUNT_MAX ? declared
                 : tail                   ? declared + *tail
                 : stream                 ? SF_COUNT_MAX
                                          : declared + most;
    const int fd = file.open(error, options.timeout > 0 ? options.timeout : -1.0);
    return fd >= 0 && writer.open(fd, output, info, how, error);
}

// ---- stage 4: streaming ---------------------------------------------------------------

// Looks at and writes processed slots on a thread of its own, in the order
// handed over, and tells which slots it is done with. Samples are encoded
// here too (as raw bytes, or by libsndfile): the reading thread then only
// reads and converts, and the two share the work of a file evenly.
class WriterThread : public StreamSink {
public:
    WriterThread(AudioWriter& writer, SoundWatch& sound, const BridgedPlugin& plugin, int channels,
                 int slots)
        : writer(writer),
          sound(sound),
          plugin(plugin),
          channels(channels),
          busy(static_cast<std::size_t>(slots)) {
        thread = std::thread([this] { run(); });
    }
    ~WriterThread() override { finish(nullptr); }

    void push(int slot, int first, int frames) override {
        std::lock_guard<std::mutex> lock(mutex);
        busy[static_cast<std::size_t>(slot)] = true;
        queue.push_back({slot, first, frames});
        changed.notify_all();
    }
    bool isFree(int slot) override {
        std::lock_guard<std::mutex> lock(mutex);
        return !busy[static_cast<std::size_t>(slot)];
    }
    bool waitFree(int slot) override {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock,
                     [&] { return !busy[static_cast<std::size_t>(slot)] || !failure.empty(); });
        return failure.empty();
    }
    bool failed(std::string& error) override {
        std::lock_guard<std::mutex> lock(mutex);
        error = failure;
        return !failure.empty();
    }
    bool finish(std::string* error) override {
        {
            std::lock_guard<std::mutex> lock(mutex);
            ending = true;
            changed.notify_all();
        }
        if (thread.joinable()) {
            thread.join();
        }
        if (error != nullptr && !failure.empty()) {
            *error = failure;
        }
        return failure.empty();
    }

private:
    struct Part {
        int slot, first, frames;
    };

    bool write(const Part& part, std::string& error) {
        std::vector<const float*> planes(static_cast<std::size_t>(channels));
        for (int c = 0; c < channels; ++c) {
            planes[static_cast<std::size_t>(c)] = plugin.outputPlane(part.slot, c) + part.first;
        }
        sound.scan(planes.data(), channels, part.frames);
        if (!writer.raw()) {
            return writer.write(planes.data(), part.frames, error);
        }
        writer.encode(planes.data(), part.frames, encoded);
        return writer.writeBytes(encoded.data(), encoded.size(), error);
    }
    void run() {
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            changed.wait(lock, [&] { return !queue.empty() || ending; });
            if (queue.empty() || !failure.empty()) {
                return;
            }
            const Part part = queue.front();
            lock.unlock();
            std::string error;
            const bool ok = write(part, error);
            lock.lock();
            queue.pop_front();
            busy[static_cast<std::size_t>(part.slot)] = false;
            if (!ok) {
                failure = error;
            }
            changed.notify_all();
        }
    }

    AudioWriter& writer;
    SoundWatch& sound;
    const BridgedPlugin& plugin;
    const int channels;
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<Part> queue;
    std::vector<bool> busy;
    std::vector<unsigned char> encoded;  // this thread's alone
    bool ending = false;
    std::string failure;
    std::thread thread;
};

// The input file as a stream's source.
class FileSource : public StreamSource {
public:
    explicit FileSource(AudioSource& input) : input(input) {}
    int channels() const override { return input.info().channels; }
    int rate() const override { return input.info().samplerate; }
    sf_count_t read(float* const* planes, sf_count_t frames) override {
        return input.read(planes, frames);
    }
    std::string error() const override { return input.error(); }
    sf_count_t declaredFrames() const override { return input.declaredFrames(); }

private:
    AudioSource& input;
};

// The input file through the plug-in into the output file: the input read
// on this thread, the output written on another while the input streams,
// and here past its end.
bool streamFile(const RenderOptions& options, AudioSource& input, MidiFeed& notes,
                BridgedPlugin& plugin, bool ringKept, const Plan& plan, AudioWriter& writer,
                SoundWatch& sound, const ProgressWatch& progress, sf_count_t& done,
                Alignment& alignment, RenderReport& report, std::string& error) {
    // The ring fits the tail as well: a short file's tail would otherwise
    // be asked for in slots sized for the file, a request per block.
    const sf_count_t before = framesBeforeTail(input, notes);
    const int rate = input.info().samplerate;
    const sf_count_t tail =
        Tail::leastFrames(Tail::fixedLength(options.tail, plan.tailSize, rate), rate);
    const StreamLayout layout =
        layoutFor(plan, input.info().channels, options.blockSize,
                  before == SF_COUNT_MAX ? before : before + tail, ringKept);
    if (!plugin.startStream(layout)) {
        error = plugin.error();
        return false;
    }
    FileSource source(input);
    WriterThread during(writer, sound, plugin, plan.outChannels, layout.slots);
    StreamIo io{source, during,
                [&](const float* const* planes, int frames) {
                    sound.scan(planes, plan.outChannels, frames);
                    return writer.write(planes, frames, error);
                },
                progress};
    if (!stream(options, layout, io, notes, plugin, plan, done, alignment, report, error)) {
        return false;
    }
    if (!plugin.endStream()) {
        error = plugin.error();
        return false;
    }
    return true;
}

// ---- stage 5: the plug-in's end, then the output's commit --------------------------------

std::string decibels(double level) {
    if (std::isinf(level)) {
        return "+inf";
    }
    char text[32];
    std::snprintf(text, sizeof text, "%+.1f", 20.0 * std::log10(level));
    return text;
}

// What the output holds that is not sound, a warning each: samples that
// are not numbers or infinite, samples an integer output could not hold
// (clipped, or NaN written as 0), samples beyond full scale in an output
// that keeps them. With --clip error, samples an integer output could not
// hold are a failure.
bool judgeSound(const RenderOptions& options, const AudioWriter& writer, const SoundCounts& sound,
                long long samples, RenderReport& report, std::string& error) {
    std::vector<std::string> said;
    if (sound.nans + sound.infinite > 0) {
        said.push_back(notSound(sound) +
                       (!writer.integer()     ? "; written as they are"
                        : sound.infinite == 0 ? "; written as 0"
                        : sound.nans == 0     ? "; written at full scale"
                                          : "; written as 0 (NaN) and at full scale (infinity)"));
    }
    const long long clipped = writer.integer() ? writer.clips().clipped : 0;
    if (clipped > 0) {
        said.push_back(std::to_string(clipped) + " of " + std::to_string(samples) +
                       " samples clipped at full scale (peak " + decibels(writer.clips().peak) +
                       " dBFS); use --format float, or lower the level");
    } else if (!writer.integer() && sound.over > 0) {
        said.push_back(std::to_string(sound.over) + " of " + std::to_string(samples) +
                       " samples beyond full scale (peak " + decibels(sound.peak) +
                       " dBFS): the file keeps them, but they clip where it is played or made "
                       "integer; lower the level");
    }
    const bool lost = writer.integer() && clipped + sound.nans > 0;
    if (lost && options.clip.value_or("warn") == "error") {
        error = said[0] + " (--clip error)";
        return false;
    }
    report.warnings.insert(report.warnings.end(), said.begin(), said.end());
    return true;
}

// The plug-in's part of the render ends: its instances closed and, unless
// the process serves the next file, its library unloaded and the process
// ended with everything it started. A process that started others is not
// kept: they end with it, and are counted, as after a render of its own.
bool endPlugin(PluginProcess& process) {
    BridgedPlugin& plugin = *process.bridge;
    if (process.keep) {
        if (!plugin.closeInstances()) {
            return false;
        }
        if (!plugin.othersRunning()) {
            return true;
        }
    }
    return plugin.finish();
}

// What the wrote line says of latency and tail, where there was any.
std::string alignmentText(const Alignment& alignment, int rate) {
    std::string text;
    if (alignment.latency > 0) {
        text += "; latency " + counted(alignment.latency, "frame") +
                (alignment.compensated ? ", compensated" : ", not compensated");
    }
    if (alignment.tail > 0) {
        char seconds[32];
        std::snprintf(seconds, sizeof seconds, "%.3f", static_cast<double>(alignment.tail) / rate);
        text += "; tail " + counted(alignment.tail, "frame") + " (" + seconds + " s)";
    }
    return text;
}

// The last line of a render that succeeded: what was written, how, and
// what went into it besides INPUT.
std::string wroteLine(const RenderOptions& options, const std::string& outputPath,
                      const AudioSource& input, const MidiFeed& notes, const Plan& plan,
                      sf_count_t done, const Alignment& alignment) {
    const int rate = input.info().samplerate;
    const int fileRate = input.file().info().samplerate;
    return "wrote " + outputPath + ": " + counted(done, "frame") + ", " +
           counted(plan.outChannels, "channel") + " at " + std::to_string(rate) + " Hz" +
           (rate != fileRate ? " (resampled from " + std::to_string(fileRate) + " Hz)" : "") +
           " through " + options.plugin + " (" + entryName(plan.entry) +
           (plan.perChannel ? ", one instance per channel" : "") + ")" +
           (notes.eventCount() > 0
                ? "; " + counted(static_cast<long long>(notes.eventCount()), "MIDI event") +
                      " from " + options.midi
                : "") +
           alignmentText(alignment, rate);
}

// A failure, with what became of OUTPUT.
std::string withOutcome(const std::string& error, const ReplacedFile& output) {
    if (error == "interrupted") {
        return error;
    }
    return error + (output.kind() == ReplacedFile::Kind::stream
                        ? "; the output stream is incomplete"
                        : "; nothing was written");
}

// ---- one render, and what runs them ------------------------------------------------------

// The render's progress, drawn again whenever its percentage moves.
class ProgressBar {
public:
    explicit ProgressBar(bool show) : line(show) {}
    void update(sf_count_t done, sf_count_t total) {
        if (total == SF_COUNT_MAX || total <= 0) {
            return;
        }
        const int percent = static_cast<int>(std::min<sf_count_t>(done * 100 / total, 100));
        if (percent == shown) {
            return;
        }
        shown = percent;
        char text[8];
        std::snprintf(text, sizeof text, "%3d%%", percent);
        const int width = 40;
        line.draw(percent * width / 100, width, text);
    }
    void end() { line.end(); }

private:
    StatusLine line;
    int shown = -1;
};

bool isFolder(const std::string& path) {
    struct stat status;
    return stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

int renderSingle(const RenderOptions& options) {
    if (isFolder(options.inputs[0])) {
        return failure(
            kTool, options.inputs[0] + " is a folder; render a folder with --output-dir DIR", 2);
    }
    ProgressBar bar(!options.quiet && isatty(STDERR_FILENO) && options.output != "-");
    RenderReport report;
    std::string error;
    PluginProcess process;
    const bool ok = renderOne(
        options, options.inputs[0], options.output, process,
        [&](sf_count_t done, sf_count_t total) {
            // A short file is not worth a progress line.
            if (total > 250000) {
                bar.update(done, total);
            }
        },
        report, error);
    bar.end();
    for (const std::string& what : report.warnings) {
        warning(kTool, what);
    }
    sayMissingProtection(kTool);
    if (!ok) {
        return failure(kTool, error, report.usage ? 2 : 1);
    }
    if (!options.quiet) {
        for (const std::string& setting : report.settings) {
            std::fprintf(stderr, "%s: %s\n", kTool, setting.c_str());
        }
        for (const std::string& note : report.notes) {
            std::fprintf(stderr, "%s: note: %s\n", kTool, safeText(note).c_str());
        }
        std::fprintf(stderr, "%s: %s\n", kTool, safeText(report.written).c_str());
    }
    return 0;
}

}  // namespace

namespace {

// A new bridge for `process`, not started yet.
BridgedPlugin* newBridge(PluginProcess& process) {
    process.bridge = std::make_unique<BridgedPlugin>();
    process.bridge->stopWhen(process.stop);
    return process.bridge.get();
}

// renderOne's stages, in order.
bool renderStages(const RenderOptions& options, const std::string& inputPath,
                  const std::string& outputPath, PluginProcess& process,
                  const ProgressWatch& progress, RenderReport& report, std::string& error) {
    // A process that served a file before, or will serve the next, keeps
    // its ring. A fresh one starts first, and loads the plug-in while this
    // thread opens the sound library, the input and the output.
    const bool fresh = process.bridge == nullptr || !process.bridge->ready();
    const bool ringKept = process.keep || !fresh;
    if (fresh && !beginBridge(options, *newBridge(process))) {
        newBridge(process);
    }
    BridgedPlugin& plugin = *process.bridge;
    ReplacedFile output;
    const FileType* type = settlePaths(options, inputPath, outputPath, output, report, error);
    if (type == nullptr) {
        return false;
    }
    AudioSource input;
    if (!input.open(inputPath, options.timeout > 0 ? options.timeout : -1.0, options.source,
                    error)) {
        return false;
    }
    if (!input.arrange(options.source, error)) {
        return misuse(report, error, error);
    }
    MidiFeed notes;
    if (!options.midi.empty() &&
        !readNotes(options, input.info().samplerate, notes, report, error)) {
        return false;
    }
    Plan plan;
    if (!setUpPlugin(options, inputPath, input.info(), plugin, plan, report, error)) {
        return false;
    }
    if (!plan.takesEvents) {
        notes.forget();
    }
    AudioWriter writer;
    sf_count_t done = 0;
    if (!openOutput(options, outputPath, *type, input, notes, plan, output, writer, report,
                    error)) {
        return false;
    }
    Alignment alignment;
    SoundWatch sound;
    if (!streamFile(options, input, notes, plugin, ringKept, plan, writer, sound, progress, done,
                    alignment, report, error) ||
        !writer.close(error) ||
        !judgeSound(options, writer, sound.counts(), done * plan.outChannels, report, error)) {
        error = withOutcome(error, output);
        return false;
    }
    PluginState state;
    if (!options.saveState.empty() && !readState(plan.record, plugin, state)) {
        error = withOutcome(plugin.error(), output);
        return false;
    }
    if (!endPlugin(process)) {
        error = withOutcome(plugin.error(), output);
        return false;
    }
    if ((!options.saveState.empty() && !saveState(options.saveState, state, error)) ||
        !output.commit(error)) {
        return false;
    }
    const sf_count_t declared = input.file().declaredFrames();
    if (declared != SF_COUNT_MAX && input.fileFramesRead() < declared) {
        report.warnings.push_back(inputPath + "'s header gives " + counted(declared, "frame") +
                                  ", but only " + std::to_string(input.fileFramesRead()) +
                                  " could be read (the file is cut short); rendered " +
                                  counted(done, "frame"));
    }
    if (plugin.strays() > 0) {
        report.notes.push_back("the plug-in left " +
                               counted(plugin.strays(), "process", "processes") +
                               " running; ended");
    }
    report.written = wroteLine(options, outputPath, input, notes, plan, done, alignment);
    return true;
}

}  // namespace

StreamLayout layoutFor(const Plan& plan, int fileChannels, int blockSize, sf_count_t frames,
                       bool kept) {
    StreamLayout layout;
    layout.blockSize = blockSize;
    layout.inPlanes = fileChannels;
    layout.outPlanes = plan.outChannels;
    layout.entry = plan.entry;
    // Files move in chunks of many blocks, so that a small block size costs
    // no more messages than a large one; three slots, one each for reading,
    // processing and writing to overlap, in at most 64 MB however many
    // channels, and within what the tool may share (a file-size limit holds
    // it): slots of fewer blocks where that is small. No more slots than
    // the three: both processes touch every page of every slot, and where
    // a page's first touch is dear (in a virtual machine, some 12 us) eight
    // slots cost a 3-minute render a fifth of its time.
    const std::size_t budget = std::min<std::size_t>(64u << 20, sharedMemoryLimit());
    const std::size_t perFrame =
        static_cast<std::size_t>(std::max(fileChannels + plan.outChannels, 1)) * sizeof(float);
    constexpr int kStages = 3;
    const std::size_t fitting = budget / (kStages * perFrame) / blockSize * blockSize;
    constexpr std::size_t kAlignmentSlack = 64;  // frames a plane may be rounded up by
    layout.slotFrames = static_cast<int>(std::max<std::size_t>(
        blockSize,
        std::min<std::size_t>(static_cast<std::size_t>(blockSize) * std::max(1, 65536 / blockSize),
                              fitting > kAlignmentSlack ? fitting - kAlignmentSlack : 0) /
            blockSize * blockSize));
    // A file of known length gets slots to fit it. Each chunk costs a
    // request and its answer, each page of the ring a first touch in both
    // processes; for n frames the two balance near slots of sqrt(256·n)
    // frames (measured from one second to three minutes: 4096 frames for
    // one second, 16384 for ten, 65536 for three minutes). A kept ring's
    // pages are paid for once, so its files take the fewest chunks. No slot
    // holds more than a third of the file, so that the three still
    // overlap. Whole blocks, a power of two of them, so that the files of a
    // batch share one ring.
    if (frames != SF_COUNT_MAX) {
        const sf_count_t third = (frames + kStages - 1) / kStages;
        const auto balanced =
            static_cast<sf_count_t>(std::sqrt(256.0 * static_cast<double>(frames)));
        const sf_count_t wanted = kept ? third : std::min(third, balanced);
        int fitted = blockSize;
        while (fitted < wanted && fitted < layout.slotFrames) {
            fitted *= 2;
        }
        layout.slotFrames = std::min(fitted, layout.slotFrames);
    }
    layout.slots = kStages;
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

bool renderOne(const RenderOptions& options, const std::string& inputPath,
               const std::string& outputPath, PluginProcess& process, const ProgressWatch& progress,
               RenderReport& report, std::string& error) {
    if (renderStages(options, inputPath, outputPath, process, progress, report, error)) {
        return true;
    }
    // A render that failed may leave instances open in a process that still
    // runs (a file refused after they were made, an output that could not be
    // written): the next file starts a process of its own.
    process.bridge.reset();
    return false;
}

RenderFault faultOf(const BridgedPlugin& plugin) {
    switch (plugin.fault()) {
    case BridgeFault::ended: return RenderFault::crashed;
    case BridgeFault::hung: return RenderFault::hung;
    case BridgeFault::refused: return RenderFault::refused;
    case BridgeFault::interrupted: return RenderFault::interrupted;
    case BridgeFault::tool: return RenderFault::other;
    case BridgeFault::none: break;
    }
    return plugin.stopAsked() ? RenderFault::interrupted : RenderFault::other;
}

bool renderQuietly(const RenderOptions& options, RenderReport& report, std::string& error,
                   RenderFault& fault, const std::function<bool()>& stop) {
    PluginProcess process;
    process.stop = stop;
    fault = RenderFault::none;
    if (renderStages(options, options.inputs[0], options.output, process, nullptr, report, error)) {
        return true;
    }
    fault = report.usage     ? RenderFault::value
            : process.bridge ? faultOf(*process.bridge)
                             : RenderFault::other;
    return false;
}

bool misuse(RenderReport& report, std::string& error, const std::string& what) {
    report.usage = true;
    error = what;
    return false;
}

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

int render(const RenderOptions& options) {
    if (options.listTypes) {
        listFileTypes();
        return 0;
    }
    if (options.list) {
        std::string error;
        RenderReport report;
        const bool listed = listPlugin(options, report, error);
        for (const std::string& what : report.warnings) {
            warning(kTool, what);
        }
        sayMissingProtection(kTool);
        return listed ? 0 : failure(kTool, error, report.usage ? 2 : 1);
    }
    if (!options.outputDir.empty()) {
        return renderBatch(options);
    }
    return renderSingle(options);
}

}  // namespace ostrel
