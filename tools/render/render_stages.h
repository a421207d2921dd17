// The renderer's parts, as the stages of one render call them: the plug-in
// set up in its bridge, one file rendered, a batch of files, and --list.
#pragma once

#include <sndfile.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ostrel/host/bridge.h"
#include "ostrel/host/events.h"
#include "ostrel/render/loaded_plugin.h"
#include "ostrel/render/render.h"

namespace ostrel {

// The plug-in started in its bridge: for its binary kind, or the program
// the options name, or this one. Where beginBridge started it, its answer.
bool startBridge(const RenderOptions& options, BridgedPlugin& plugin, std::string& error);
// The bridge started and asked for the plug-in, without waiting: it loads
// the plug-in while the tool reads the input. False where that failed, and
// `plugin` then holds the failure; startBridge in a fresh one meets it
// again in its place among the render's checks, and says it.
bool beginBridge(const RenderOptions& options, BridgedPlugin& plugin);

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
    // The plug-in's answer to effGetTailSize; 0: not asked, or not known.
    std::int64_t tailSize = 0;
    // --midi's events are sent to it: it takes them (manners.h).
    bool takesEvents = false;
    int available = 0;  // output channels the instances give
    RecordInfo record;  // what the first instance says of itself
};

// --midi: a Standard MIDI File's channel messages (notes, controllers,
// programs, pressure, pitch bend) at their frames, handed out chunk by
// chunk as the render goes. Empty without --midi.
class MidiFeed {
public:
    MidiFeed() { packed.reserve(kMostChunkEvents); }
    // The file read at `rate` frames a second; `error` says why it was not.
    bool read(const std::string& path, int rate, std::string& error);
    // These messages instead, at `rate` frames a second, in the order of
    // their times; as long as the last. False, with `error`, for one that
    // is no channel message.
    bool take(const std::vector<TimedMessage>& messages, int rate, std::string& error);
    // `frames`, or fewer (whole blocks) where more events would fall in
    // the chunk than it carries.
    int fit(int frames, int blockSize) const;
    // The events of the next `frames` frames, packed for the bridge (in
    // memory the feed keeps, taken once).
    const std::vector<std::int64_t>& take(int frames);
    // No events and no length: for a plug-in that takes none.
    void forget() { *this = MidiFeed(); }
    // Frames to the file's end from where the render is.
    sf_count_t remaining() const { return std::max<sf_count_t>(length - position, 0); }
    sf_count_t frames() const { return length; }
    std::size_t eventCount() const { return events.size(); }
    // Events left out, beyond what one block carries.
    long long droppedEvents() const { return dropped; }

private:
    struct Event {
        sf_count_t frame;
        std::uint32_t bytes;
    };
    std::vector<Event> events;
    std::vector<std::int64_t> packed;
    sf_count_t length = 0;
    std::size_t next = 0;
    sf_count_t position = 0;
    long long dropped = 0;
};

// How much of what the plug-in gives after the input's end (silence in)
// the output keeps: a fixed number of frames, or as long as it sounds, that
// is up to the last frame above -120 dBFS before two seconds below it (a
// sample that is not a number is no sound), and
// never more than a minute.
class Tail {
public:
    static constexpr double kQuietLevel = 1e-6;  // -120 dBFS
    static constexpr int kQuietSeconds = 2;
    static constexpr int kMostSeconds = 60;

    // The fixed length: `seconds` where given (--tail), else what the
    // plug-in says of its tail (its answer to effGetTailSize), at most a
    // minute; none when it does not say.
    static std::optional<sf_count_t> fixedLength(std::optional<double> seconds,
                                                 std::int64_t pluginSays, int rate);
    // The frames a tail of `fixed` length (or of unknown length, as long as
    // it sounds) takes the plug-in at least: its length, or the quiet that
    // ends it.
    static sf_count_t leastFrames(std::optional<sf_count_t> fixed, int rate) {
        return fixed.value_or(static_cast<sf_count_t>(rate) * kQuietSeconds);
    }

    Tail(std::optional<sf_count_t> fixed, int rate, int channels);
    // Writes out what is kept of `frames` more frames, `channels` planes.
    using Write = std::function<bool(const float* const* planes, int frames)>;
    bool take(const float* const* planes, int frames, const Write& write);
    // Frames the plug-in is still to be asked for; 0 once the tail is whole.
    sf_count_t wanted() const;
    // The quiet frames after which the tail would be whole, as long as the
    // plug-in stays quiet; 0 for a fixed tail.
    sf_count_t quietMissing() const { return fixed ? 0 : quietFrames - quietRun; }
    sf_count_t kept() const { return keptFrames; }
    // The minute ran out while the plug-in still sounded.
    bool cut() const { return !fixed && !quiet() && seen >= most; }

private:
    bool quiet() const { return quietRun >= quietFrames; }
    bool takePiece(const float* const* planes, int frames, const Write& write);
    void hold(const float* const* planes, int from, int to);
    bool writeHeld(const Write& write);

    std::optional<sf_count_t> fixed;
    sf_count_t quietFrames, most;
    sf_count_t seen = 0, keptFrames = 0, quietRun = 0;
    // The quiet frames since the last sound: `heldZeros` frames of zeros,
    // then those in `held`.
    sf_count_t heldFrames = 0, heldZeros = 0;
    std::vector<std::vector<float>> held;
    std::vector<const float*> shifted;  // the planes from a piece's first frame
};

// A sample's bits, and its magnitude as the bits of a float without its
// sign: magnitudes order as the numbers do, also as signed integers (which
// vector registers compare), with infinity and then NaN above every number.
inline std::int32_t bitsOf(float x) {
    std::int32_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    return bits;
}
inline std::int32_t magnitudeOf(float x) { return bitsOf(x) & 0x7FFFFFFF; }
constexpr std::int32_t kInfinityBits = 0x7F800000;

// What the plug-in's output held that is not sound, frame by frame as it
// is written.
struct SoundCounts {
    long long nans = 0, infinite = 0;
    long long first = -1;  // the frame of the first of them
    long long over = 0;    // finite samples beyond full scale
    double peak = 0.0;     // the largest finite magnitude
};
// What the counts say of samples that are not numbers, or infinite: "the
// plug-in's output holds 3 NaN samples (not a number), the first at frame
// 12". For counts that have some.
std::string notSound(const SoundCounts& sound);
class SoundWatch {
public:
    void scan(const float* const* planes, int channels, int frames);
    const SoundCounts& counts() const { return totals; }

private:
    SoundCounts totals;
    long long seen = 0;
};

// How the output lines up with the input: the latency the plug-in reported
// and whether it was taken off, and the tail's length.
struct Alignment {
    std::int64_t latency = 0;
    bool compensated = false;
    sf_count_t tail = 0;
};

// Frames done so far of `total` (SF_COUNT_MAX when the input does not say).
using ProgressWatch = std::function<void(sf_count_t done, sf_count_t total)>;

// The ring's layout for the plan: file channels in, written channels out,
// for a stream of `frames` (its tail's too) where the input says how long
// it is. A ring that is `kept` serves the files of a batch's process one
// after another, its pages touched once for them all.
StreamLayout layoutFor(const Plan& plan, int fileChannels, int blockSize,
                       sf_count_t frames = SF_COUNT_MAX, bool kept = false);

// A mistake in the command line, found only once a file or the plug-in is
// known: `what` is the error, and the exit code 2, as for one found at the
// start. Answers false.
bool misuse(RenderReport& report, std::string& error, const std::string& what);

// The plug-in started in `plugin` (unless it is ready from an earlier
// file) for audio like `audio` (read from
// `input`), with as many instances as the plan needs, each set to the
// program and the parameters asked for. What the plug-in did not take is a
// warning in `report`, or, with --strict, an error.
bool setUpPlugin(const RenderOptions& options, const std::string& input, const SF_INFO& audio,
                 BridgedPlugin& plugin, Plan& plan, RenderReport& report, std::string& error);

// A record the tools can drive: counts within reason, some output. Else
// `error` says what is wrong, naming `plugin`.
bool drivableRecord(const std::string& plugin, const RecordInfo& info, std::string& error);
// The plan's instances and channels for audio of `fileChannels` channels
// through a plug-in of `info`'s (not its output channels or entry). False
// where the audio has more channels than the plug-in takes.
bool planChannels(int fileChannels, const RecordInfo& info, Plan& plan);
// The index of a parameter given by index or by its full name; -1 with
// `error` set, also when several parameters share the name (a mistake of
// whoever asked, in `report`), or where the plug-in failed.
std::int32_t parameterIndex(BridgedPlugin& plugin, std::int32_t count,
                            const ParameterSetting& setting, const std::string& pluginPath,
                            RenderReport& report, std::string& error);
// Whether --midi's notes go to the plug-in (plan.takesEvents); what it
// will not take, or an instrument without notes, is a warning.
bool settleEvents(const RenderOptions& options, const RecordInfo& info, BridgedPlugin& plugin,
                  Plan& plan, RenderReport& report, std::string& error);
// plan.tailSize, where the plug-in's revision can say it.
bool askTailSize(const RecordInfo& info, BridgedPlugin& plugin, Plan& plan);

// The name of each program of instance 0, which is left at the program it
// was at.
bool programNames(const RecordInfo& info, BridgedPlugin& plugin, std::vector<std::string>& names);

// --program and every --param, set in each of the plan's instances and
// read back: what the plug-in did not take is a warning in `report` (with
// --strict, an error), and each value set is said in `report.settings`.
bool setChoices(const RenderOptions& options, const RecordInfo& info, const Plan& plan,
                BridgedPlugin& plugin, RenderReport& report, std::string& error);

// --load-state: the file read (or the state given in the options) and
// given to each of the plan's instances; a file that does not read, or a
// state from another plug-in, is a mistake in the command line.
bool loadState(const RenderOptions& options, const RecordInfo& info, const Plan& plan,
               BridgedPlugin& plugin, RenderReport& report, std::string& error);
// The state of the first instance, asked of the plug-in.
bool readState(const RecordInfo& info, BridgedPlugin& plugin, PluginState& state);
// `state` given to instances `first` to `last` - 1: its program, then its
// chunk or its parameters' values.
bool giveState(const PluginState& state, const RecordInfo& info, int first, int last,
               BridgedPlugin& plugin);
// The state into `path`, replaced whole.
bool saveState(const std::string& path, const PluginState& state, std::string& error);

// Where a stream's input comes from: planes of its channels, front to back.
class StreamSource {
public:
    virtual ~StreamSource() = default;
    virtual int channels() const = 0;
    virtual int rate() const = 0;
    // Up to `frames` frames, one plane per channel: the frames read, 0 at
    // the end, -1 on an error (error() says which).
    virtual sf_count_t read(float* const* planes, sf_count_t frames) = 0;
    virtual std::string error() const = 0;
    // The frames it holds as far as known (SF_COUNT_MAX where not), for
    // progress.
    virtual sf_count_t declaredFrames() const = 0;
};

// Where a stream's chunks go as they come back while the input streams:
// frames `first` to `first + frames` of a slot of the ring. A sink may work
// on a thread of its own, and says when it is done with a slot.
class StreamSink {
public:
    virtual ~StreamSink() = default;
    virtual void push(int slot, int first, int frames) = 0;
    virtual bool isFree(int slot) = 0;
    // Until the sink is done with `slot`; false if it failed.
    virtual bool waitFree(int slot) = 0;
    virtual bool failed(std::string& error) = 0;
    // Takes what is left and stops; false, with `error`, if it failed.
    virtual bool finish(std::string* error) = 0;
};

// A stream's two ends: the source, the sink while the input streams, and
// where the frames past the input's end go (the sink having finished).
struct StreamIo {
    StreamSource& source;
    StreamSink& sink;
    Tail::Write after;
    ProgressWatch progress;
    // The first chunks small, so that a sink that writes files starts soon.
    bool rampUp = true;
};

// The source through the plug-in, in a stream the bridge has started with
// `layout`, and then the frames owed and the tail: the output as long as
// the input and the notes, its latency taken off unless the options keep
// it, and the tail the options ask for. The stream stays open. `done`
// counts the frames given to the sink and to `after`. What is not as asked
// (a latency that is none, or changed; notes, samples or tail lost) is a
// warning in `report`. A stop asked of the bridge (stopAsked) ends it with
// the error "interrupted", the bridge still in step where it answered.
bool stream(const RenderOptions& options, const StreamLayout& layout, StreamIo& io, MidiFeed& notes,
            BridgedPlugin& plugin, const Plan& plan, sf_count_t& done, Alignment& alignment,
            RenderReport& report, std::string& error);

// The plug-in's process for renders: started by the first render that
// needs one. A batch's worker keeps it for its next file, with fresh
// instances, as long as nothing went wrong and the plug-in left no process
// of its own running; otherwise the next file starts a fresh process.
struct PluginProcess {
    std::unique_ptr<BridgedPlugin> bridge;
    bool keep = false;  // the next render is to use this process too
    // A stop the caller can ask for, given to each process (stopWhen).
    std::function<bool()> stop;
};

// `input` through the plug-in into `output`. On failure OUTPUT (a file) is
// exactly as it was.
bool renderOne(const RenderOptions& options, const std::string& input, const std::string& output,
               PluginProcess& process, const ProgressWatch& progress, RenderReport& report,
               std::string& error);

// Every input into the output folder, several at once. Answers the exit code.
int renderBatch(const RenderOptions& options);

// The latency as a render meets it: what the plug-in reports once it has
// processed a block of silence (some say it only then), which leaves it
// suspended. None for a plug-in without the entry to process with.
bool measureLatency(const RecordInfo& info, bool accumulating, int blockSize, BridgedPlugin& plugin,
                    std::optional<std::int64_t>& latency);

// --list: the plug-in described, on standard output, with the program
// and the parameter values the options set.
bool listPlugin(const RenderOptions& options, RenderReport& report, std::string& error);
// Prints every file type OUTPUT can be: name, other extensions, what it is.
void listFileTypes();

}  // namespace ostrel
